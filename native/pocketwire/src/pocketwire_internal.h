/* pocketwire's internal steps, shared by its sources and tests; not part of the public
 * interface (pocketwire.h). */
#ifndef POCKETWIRE_INTERNAL_H
#define POCKETWIRE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "pocketwire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* sin and cos in single precision from a short series and three angle doublings; the
 * modulator and demodulator set up their phasor rotation with it. */
void pw_sincos_steps(float x, float *out_sin, float *out_cos);

/* How many of the end marker's five bytes at `bytes` read right at rolling state `state`
 * (5: the whole marker, and then *end is filled when given); the one end-marker reading,
 * which pw_read_end_marker and the take reader share. */
unsigned pw_end_marker_matched(uint16_t state, const uint8_t *bytes, pw_end_record *end);

/* 1 when the 128 bytes at `bytes` are the lead-in. */
int pw_lead_in_matches(const uint8_t *bytes);

/* -- The take reader (take.c, take_signal.c) and merge (merge.c); some pieces exposed for tests -- */

/* Allocation through the caller's allocator (null: the C heap). pw_grow doubles an array
 * (64 items at first), keeping its contents; 0 when the allocator gave nothing. */
void *pw_heap_allocate(void *user, size_t size);
void pw_heap_free(void *user, void *pointer);
void *pw_allocate(const pw_allocator *allocator, size_t size);
void pw_release(const pw_allocator *allocator, void *pointer);
int pw_grow(const pw_allocator *allocator, void **items, size_t *capacity, size_t item_size);

/* One symbol's carrier phasor by least squares, and the share of the window's energy it
 * leaves unexplained (take_signal.c). */
typedef struct pw_phasor {
  float i;
  float q;
  float misfit;
} pw_phasor;
static inline double pw_phasor_level(const pw_phasor *p) { return (double)p->i * p->i + (double)p->q * p->q; }
/* How far a bit decided between two symbols can be trusted against the typical level `ref`:
 * about 1 for a clean bit, NaN where a phasor is empty. */
double pw_reliability(const pw_phasor *before, const pw_phasor *after, uint8_t bit, double ref);

/* The first pass over a take: every sample once; bit p is decided between symbols p and p + 1. */
typedef struct pw_first_pass {
  uint8_t *bits;
  size_t bit_count, bit_capacity;
  pw_phasor *symbols;
  size_t symbol_count, symbol_capacity;
} pw_first_pass;
/* 0 when the allocator gave nothing (the caller frees what the record holds either way). */
int pw_first_pass_run(const float *samples, size_t count, double rate, const pw_allocator *allocator,
                      pw_first_pass *out);

/* Demodulation from a fractional start sample with a clock offset; resumable, so a longer
 * request continues the same bit sequence. */
typedef struct pw_redemodulator {
  const float *samples;
  size_t count;
  size_t index;
  double x, sw, cw, h;
  double c, s, i, q, pi, pq;
} pw_redemodulator;
typedef struct pw_bit_list {
  uint8_t *bits; /* room for every bit asked */
  size_t size;
} pw_bit_list;
void pw_redemodulator_init(pw_redemodulator *d, const float *samples, size_t count, double rate, double start,
                           double ppm);
/* Up to four re-demodulations of the same samples side by side, each until it has
 * targets[l] bits or runs out of samples. */
void pw_redemodulate_run(pw_redemodulator *const *lanes, pw_bit_list *const *outs, const size_t *targets, int n);
/* The phasors of a re-demodulation (symbol j closes bit j), at most `wanted`. */
size_t pw_redemodulated_phasors(const float *samples, size_t count, double rate, double start, double ppm,
                                size_t wanted, pw_phasor *out);

/* How far a packet read looks past its check bytes: not at all; at the next header, which
 * must not be a known tag with a wrong length (lenient), or must be a known tag with a
 * right length or a whole end marker (strict). */
enum pw_look_ahead { PW_LOOK_NONE = 0, PW_LOOK_LENIENT = 1, PW_LOOK_STRICT = 2 };

/* One bit per byte (bit 0 read) from `position` at rolling state `state`; on success fills
 * the packet's tag, payload and length, the position after its check bytes and the state
 * there. Returns 1 or 0. */
int pw_read_packet_bits(const uint8_t *bits, uint64_t length, uint64_t position, uint16_t state, int mode,
                        pw_packet *packet, uint64_t *next, uint16_t *state_after);
int pw_end_marker_at_bits(const uint8_t *bits, uint64_t length, uint64_t position, uint16_t state);

/* Re-demodulation from a fractional start sample with a clock offset in ppm: up to
 * `wanted` bits into out[k] for up to four offsets side by side (counts[k] bits each). */
void pw_redemodulate_lanes(const float *samples, uint64_t count, double rate, double start, const double *ppms,
                           int lanes, uint64_t wanted, uint8_t *const *out, uint64_t *counts);

/* The keyed packets of one take in order, and whether a gap lies before each (and after
 * the last: gap_before[key_count]). A key read twice with the same contents is kept once. */
typedef struct pw_take_sequence {
  uint64_t key_count;
  uint16_t slots[PW_KEY_SLOTS];
  uint64_t packet_indices[PW_KEY_SLOTS];
  uint8_t gap_before[PW_KEY_SLOTS + 1];
} pw_take_sequence;
/* 0, or PW_REFUSAL_REPEATED_IN_TAKE + 1 with the key when the take holds one key twice
 * with different contents. */
int pw_take_sequence_build(const pw_take *take, pw_take_sequence *seq, pw_packet_key *repeated);
uint16_t pw_key_slot(const pw_packet_key *key);
pw_packet_key pw_key_of_slot(uint16_t slot);

#ifdef __cplusplus
}
#endif

#endif /* POCKETWIRE_INTERNAL_H */
