/* Operations shared by vorlig's translation units; not part of the public interface. */
#ifndef VORLIG_INTERNAL_H
#define VORLIG_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "pocketwire.h"
#include "vorlig.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Allocation ---- */

/* The allocator a call works with: the caller's record or the C heap. */
typedef struct vorlig_alloc_ctx {
  void *(*allocate)(void *user, size_t size);
  void (*free)(void *user, void *pointer);
  void *user;
} vorlig_alloc_ctx;

/* VORLIG_ERR_ARG for a record with a missing function. */
int vorlig_allocator_resolve(const vorlig_allocator *allocator, vorlig_alloc_ctx *out);
void *vorlig_alloc(const vorlig_alloc_ctx *a, size_t size);
void vorlig_release(const vorlig_alloc_ctx *a, void *pointer);
/* count x size with overflow check; null on overflow or when memory runs out. */
void *vorlig_alloc_array(const vorlig_alloc_ctx *a, uint64_t count, uint64_t size);
void *vorlig_alloc_array_zeroed(const vorlig_alloc_ctx *a, uint64_t count, uint64_t size);

/* ---- Packets and the stream walk ---- */

/* What the walk hands to its per-packet callback. */
typedef struct backup_packet_view {
  uint16_t tag;
  uint8_t length;
  uint16_t check;
  uint64_t offset;
  const uint8_t *payload; /* plain */
} backup_packet_view;

typedef int (*backup_packet_fn)(const backup_packet_view *packet, void *user);

/* One packet at *state; on success *state moves past it and *size = length + 5.
 * plain_out (may be null) receives the plain packet and needs length + 5 bytes. */
int vorlig_backup_packet_read(const uint8_t *bytes, uint64_t available, int whitened, uint16_t *state,
                              uint8_t *plain_out, uint64_t *size);
/* One packet written whitened from *state, which is advanced. */
int vorlig_backup_packet_encode(uint16_t *state, uint16_t tag, const uint8_t *payload, uint64_t length, uint8_t *out,
                                uint64_t capacity);

/* Per-packet progress of a walk (the demodulator's stage 3); may be null. */
typedef struct backup_walk_progress {
  int (*step)(void *user, uint64_t offset, uint64_t packets); /* non-zero cancels */
  void *user;
} backup_walk_progress;

int vorlig_backup_stream_parse(int device, const uint8_t *bytes, uint64_t length, int whitened, uint8_t *plain_out,
                               uint64_t capacity, backup_packet_fn callback, void *user, vorlig_parse_info *info);
/* The same walk with a progress hook; the hook's cancellation gives VORLIG_ERR_CANCELLED. */
int vorlig_backup_stream_parse_progress(int device, const uint8_t *bytes, uint64_t length, int whitened,
                                        uint8_t *plain_out, uint64_t capacity, backup_packet_fn callback, void *user,
                                        const backup_walk_progress *progress, vorlig_parse_info *info);

int vorlig_backup_build(const uint8_t *wire, uint64_t length, const vorlig_alloc_ctx *a, vorlig_backup **out,
                        vorlig_parse_info *info);

/* Offset in samples of symbol boundary i under a channel's timing. */
double vorlig_symbol_timing_offset(const vorlig_symbol_timing *t, double i);

/* ---- Signal building blocks ---- */

typedef struct vl_complex {
  double re;
  double im;
} vl_complex;

typedef struct vl_sos {
  double b0, b1, b2, a1, a2;
} vl_sos;

#define VL_MAX_SECTIONS 16

typedef struct vl_bandpass {
  int sections;
  vl_sos sos[VL_MAX_SECTIONS];
} vl_bandpass;

int vorlig_bandpass_design(int sections, double f1, double f2, double rate, vl_bandpass *out);
/* work needs n + 2 * (6 * sections + 3) doubles. */
int vorlig_zero_phase_filter(const vl_bandpass *bp, const float *in, uint64_t stride, uint64_t n, double *out,
                             double *work);
/* Radix-2 transforms over a twiddle table of a power-of-two length table_n >= n, made by
 * vorlig_fft_twiddles: entries [h, 2h) hold exp(-j pi k / h). Forward is negative-exponent; neither scales. */
void vorlig_fft_twiddles(vl_complex *table, uint64_t table_n);
int vorlig_fft_radix2(vl_complex *data, uint64_t n, int inverse, const vl_complex *table, uint64_t table_n);
/* Natural order in, bit-reversed order out. */
void vorlig_fft_forward_bitrev(vl_complex *data, uint64_t n, const vl_complex *table);
/* Bit-reversed order in, natural order out. */
void vorlig_fft_inverse_from_bitrev(vl_complex *data, uint64_t n, const vl_complex *table);
uint64_t vorlig_bit_reverse(uint64_t v, uint64_t n);
double vorlig_wrap_positive(double a, double b);
void vorlig_unwrap_phase(double *v, uint64_t n);
uint64_t vorlig_next_pow2(uint64_t v);

#ifdef __cplusplus
}
#endif

#endif /* VORLIG_INTERNAL_H */
