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

/* -- Demodulator stages --
 *
 * pw_decode_f32 runs three separable stages, each a function over the pw_demodulator record:
 *   pw_demod_sample     symbol timing: the local carrier phasor (started at phase 0, as the
 *                    modulator's), correlation sums per half symbol and the symbol clock;
 *                    a boundary falls where the clock wraps and its sample belongs to the
 *                    ending symbol;
 *   pw_demod_decide     per-bit decision: the symbol's signed amplitude along the carrier axis
 *                    (least squares over its window), compared with the previous symbol's
 *                    (same sign: 1, opposite: 0); the clock is nudged by 0.01 x t at phase
 *                    reversals and, while hunting, jumps half a symbol when the windows
 *                    straddle the reversals;
 *   pw_demod_push_bit   sync-word hunt and byte assembly;
 *   pw_parser_push_byte packet acceptance: unwhitening, tag/length check, rolling check, end
 *                    marker; every accepted packet goes to the callback.
 * A damaged packet sends the demodulator back to hunting for a new lead-in. */


#define PO32_PARSER_BUFFER 280u
#define PO32_TIMING_BLOCK 32u /* symbols per block of the half-symbol check while hunting */

/* Correlation sums of half a symbol window: with the local carrier's cosine (i) and sine
 * (q), the window's Gram matrix (ss, cc, sc) and its energy (xx). */
typedef struct pw_demod_half {
  float i;
  float q;
  float ss;
  float cc;
  float sc;
  float xx;
} pw_demod_half;

typedef struct pw_demodulator {
  float rate;
  float osc_s;   /* local carrier phasor, starts at (0, 1) */
  float osc_c;
  float rot_s;
  float rot_c;
  pw_demod_half half[2]; /* early and late half of the current symbol */
  float prev_amp;    /* signed amplitude of the previous symbol along the carrier axis */
  float prev_late;   /* ... and of its late half */
  float axis_i;      /* carrier axis (unit length) against the local carrier */
  float axis_q;
  float timing_inside;     /* block sum of (early - late)^2: reversals inside windows */
  float timing_across;     /* block sum of (previous late - early)^2: reversals at boundaries */
  uint32_t timing_symbols; /* symbols in the current block */
  uint32_t half_off_blocks; /* consecutive blocks that found the boundaries half a symbol off */
  float phase;       /* symbol phase, starts at 1 */
  float phase_step;
  uint32_t have_prev;
  uint64_t shift;    /* last 64 bits, newest at bit 63 */
  uint64_t sync_word;
  uint32_t synced;
  uint8_t bit_buffer;
  uint8_t bit_count;
  uint64_t bytes_since_sync;
  uint16_t parser_state; /* rolling check state of the parser */
  uint8_t packet[PO32_PARSER_BUFFER];
  uint64_t packet_count; /* bytes in packet[] */
  uint32_t accepted;     /* packets accepted since the last sync */
  uint32_t end_seen;
  uint32_t stopped_by_callback;
  pw_end_record end;
  uint32_t stop;
  pw_packet_callback callback; /* may be null */
  void *user;
} pw_demodulator;

/* Clears the record and sets it up for rate (> 0, finite). */
void pw_demodulator_init(pw_demodulator *demod, float rate, pw_packet_callback callback, void *user);
/* One sample: advance the phasor and the symbol clock, add to the half-symbol sums, and
 * run pw_demod_symbol at a symbol boundary (the boundary sample belongs to the ending symbol). */
void pw_demod_sample(pw_demodulator *demod, float x);
/* The bit decision of the symbol just ended (with the timing corrections it implies):
 * 1 or 0, or -1 for the very first symbol, which has nothing to compare with. */
int pw_demod_decide(pw_demodulator *demod);
/* One decided bit: sync-word hunt while hunting, else byte assembly into the parser. */
void pw_demod_push_bit(pw_demodulator *demod, uint32_t bit);
/* pw_demod_decide, then pw_demod_push_bit with its bit. */
void pw_demod_symbol(pw_demodulator *demod);
/* One received (whitened) byte while synced. */
void pw_parser_push_byte(pw_demodulator *demod, uint8_t byte);

/* Context of pw_decode_append_packet: the canonical image's builder and the first failing status. */
typedef struct pw_decode_context {
  pw_builder *builder;
  int32_t status;
} pw_decode_context;
int pw_decode_append_packet(const pw_packet *packet, void *context);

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
