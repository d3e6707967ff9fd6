/* Operations shared by vorlig's translation units; not part of the public interface. */
#ifndef VORLIG_INTERNAL_H
#define VORLIG_INTERNAL_H

#include <math.h>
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

static const double VL_PI = 3.14159265358979323846;

typedef struct vl_complex {
  double re;
  double im;
} vl_complex;

/* The one set of complex helpers. */
static inline vl_complex vl_cx(double re, double im) {
  vl_complex c = {re, im};
  return c;
}
static inline vl_complex vl_cmul(vl_complex a, vl_complex b) {
  return vl_cx(a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re);
}
static inline vl_complex vl_cdiv(vl_complex a, vl_complex b) {
  double d = b.re * b.re + b.im * b.im;
  return vl_cx((a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d);
}
/* Principal square root. */
static inline vl_complex vl_csqrt(vl_complex a) {
  double m = hypot(a.re, a.im);
  double re = sqrt((m + a.re) / 2);
  double im = sqrt((m - a.re) / 2);
  if (a.im < 0) im = -im;
  return vl_cx(re, im);
}
static inline double vl_cabs(vl_complex a) { return sqrt(a.re * a.re + a.im * a.im); }
static inline vl_complex vl_cnorm(vl_complex a) {
  double m = vl_cabs(a) + 1e-9;
  return vl_cx(a.re / m, a.im / m);
}
static inline vl_complex vl_cpow4(vl_complex a) {
  vl_complex b = vl_cmul(a, a);
  return vl_cmul(b, b);
}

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


/* ---- The demodulator ----
 * One call's state is a demod_ctx. It holds what several jobs share (the call's input, report
 * and result, the active span, the channel being demodulated, the twiddle table and the
 * running sum) and, as members, the state each job keeps for itself (with the options only it
 * reads), declared in that job's section below. A job's file touches only its own member and
 * the shared fields. */

#define ESTIMATE_MAX_FRAMES 1048576u /* frames a carrier estimate looks at */
#define TURN_CHUNK 16u               /* symbols that share one turn of the timing metric */
#define SMEAR_BLOCK 512u             /* symbols per stretch of the coherence report */

typedef struct demod_ctx demod_ctx;

typedef struct channel_symbols {
  uint8_t *decisions;
  /* Per symbol (count + 1 of them; null under frozen timing): how far its quarter of the
   * circle can be trusted (bits 0-6, 0 on a boundary, about 63 for a clean symbol of typical
   * level) and on which side the next quarter lies (bit 7 set: below). */
  uint8_t *soft;
  uint64_t count;
  double coarse;
  double residual;
  double samples_per_symbol;
  double coherence;
  vorlig_symbol_timing timing;
  int carrier_known; /* the carrier estimate does not depend on the strategy */
} channel_symbols;

/* The stream a take keeps: found by the start search, handed to the caller by demod.c. */
typedef struct kept_stream {
  uint8_t *bytes;
  uint64_t length;
  uint64_t start_symbol;
  uint64_t packets;
  int status;
  int swapped;
  int timing_kind;
  vorlig_symbol_timing left;
  vorlig_symbol_timing right;
  int present;
} kept_stream;

typedef struct sum_buffer {
  vl_complex *v;
  uint64_t cap;
  uint64_t a; /* span frames [a, b) */
  uint64_t b;
} sum_buffer;

/* Progress (progress.c): the caller's callback and the stage it is told about. */
typedef struct progress_state {
  vorlig_progress_fn fn;
  void *user;
  vorlig_progress_stage stage;
  int reported; /* the stage's first call is made */
} progress_state;

void vorlig_progress_init(demod_ctx *c, const vorlig_decode_options *options);
/* Whether the caller asked to be told. */
int vorlig_progress_wanted(const demod_ctx *c);
void vorlig_stage_begin(demod_ctx *c, int stage, uint64_t index, uint64_t total);
/* VORLIG_ERR_CANCELLED when the callback asks to stop. */
int vorlig_report_progress(demod_ctx *c, double fraction);
/* A stage inside the current one (the walk of a candidate inside the start search) saves the
 * outer stage on beginning and hands it back on ending. */
void vorlig_stage_nest(demod_ctx *c, progress_state *outer, int stage, uint64_t index, uint64_t total);
void vorlig_stage_unnest(demod_ctx *c, const progress_state *outer);
/* Progress of a walk, with the packets walked so far. */
int vorlig_report_walk(demod_ctx *c, uint64_t packets, double fraction);

/* The analytic signal in blocks (analytic.c): the channel's band-pass and one block's buffers. */
typedef struct analytic_blocks {
  vl_bandpass bandpass;
  uint64_t d; /* a block keeps 14d frames, filtered with d more either side */
  vl_complex *fft;
  uint64_t fft_cap;
  double *filtered;
  double *filter_work;
} analytic_blocks;

/* Designs the band-pass and the block size at the call's rate. */
int vorlig_blocks_design(demod_ctx *c);
void vorlig_blocks_release(demod_ctx *c);
/* One twiddle table serves every transform up to its length, so it is made once per call. */
int vorlig_ensure_twiddles(demod_ctx *c, uint64_t n);
void vorlig_twiddles_release(demod_ctx *c);
/* Analytic signal of span frames [a, b) of the current channel into out[0 .. b-a). */
int vorlig_analytic_blocks(demod_ctx *c, uint64_t a, uint64_t b, vl_complex *out);
/* Multiplies sample k (span frame first + k) by exp(-j 2 pi f (first + k) / rate). */
void vorlig_mix_down(vl_complex *s, uint64_t n, uint64_t first, double f, double rate);

/* The carrier track of the current channel (carrier_track.c), for adaptive timing:
 * fourth-power sums of the baseband over windows of `window` frames, followed by a
 * phase-locked loop. */
typedef struct carrier_track {
  uint64_t window;
  uint64_t done;      /* frames added so far */
  vl_complex acc;     /* the window being filled */
  double acc_power;
  vl_complex *sums;   /* one per complete window: sum of s^4 / |s|^2 */
  double *power;      /* and of |s|^2 */
  double *phase;      /* the loop's phase per window (fourth-power radians, unwrapped) */
  uint8_t *heard;     /* 1 where the loop took the window (not quiet) */
  uint64_t cap;
  uint64_t count;     /* complete windows */
  uint64_t locked;    /* windows the loop has run over */
  double theta;       /* the loop's phase for the next window */
  double omega;       /* and its step per window */
  double level;       /* running power of the windows the loop took */
  uint64_t quiet;     /* quiet windows in a row */
} carrier_track;

void vorlig_track_release(demod_ctx *c);
int vorlig_track_prepare(demod_ctx *c);
/* Adds the baseband of span frames [a, a + n) to the track's windows. */
void vorlig_track_add(demod_ctx *c, const vl_complex *s, uint64_t a, uint64_t n);
/* Runs the loop over the windows added since (final: no more will come). */
void vorlig_track_run(demod_ctx *c, int final);
/* Whether the loop heard the signal in at least a quarter of the windows over symbols [s0, s1). */
int vorlig_track_heard_over(const demod_ctx *c, uint64_t s0, uint64_t s1);
/* The track at symbol position i: timing offset in samples and fourth-power phase (either may be null). */
void vorlig_track_at(const demod_ctx *c, double i, double *offset, double *phase);

/* The start-packet search (start_search.c): the call's channel orders and search limit, and
 * how many candidates it has walked. */
typedef struct start_search {
  uint32_t order;
  uint64_t limit; /* 0: the default */
  uint64_t candidates;
} start_search;

void vorlig_search_init(demod_ctx *c, const vorlig_decode_options *options);
void vorlig_kept_release(demod_ctx *c, kept_stream *k);
int vorlig_find_start_packet(demod_ctx *c, const channel_symbols *l, const channel_symbols *r, int timing_kind,
                             int strategy_index, int strategies);

struct demod_ctx {
  /* The call: allocator, input and report (demod.c sets them). */
  vorlig_alloc_ctx a;
  const float *left; /* the channel the active span is found on */
  uint64_t stride;
  uint64_t frames;
  double rate;
  vorlig_decode_report *report;

  /* What the call decodes to: a backup, or a take's stream (found by the start search). */
  int want_take;
  vorlig_backup *backup;
  kept_stream kept;

  /* The active span (found by active_span.c) */
  uint64_t span_start;
  uint64_t span_length;

  /* The channel being demodulated (set by channel.c) */
  const float *channel;
  double carrier;
  double residual;
  double sps;

  /* Buffers several jobs work in: the twiddle table (see vorlig_ensure_twiddles) and the
   * running sum of the baseband over the range in hand. */
  vl_complex *twiddles;
  uint64_t twiddles_n;
  sum_buffer sum;

  /* Each job's own state. */
  progress_state progress;
  analytic_blocks blocks;
  carrier_track track;
  start_search search;
};

/* Symbol timings (symbol_timing.c). */
void vorlig_timing_release(const vorlig_alloc_ctx *a, vorlig_symbol_timing *t);
int vorlig_timing_copy(const vorlig_alloc_ctx *a, const vorlig_symbol_timing *from, vorlig_symbol_timing *to);

/* The running sum of the baseband (baseband_sum.c). */
void vorlig_sums_release(demod_ctx *c);
/* S over span frames [a, b): S[0] = 0, S[k + 1] = S[k] + baseband[a + k]; the baseband also
 * goes to the carrier track's windows when feed_track is set. */
int vorlig_cumulative_baseband(demod_ctx *c, sum_buffer *out, uint64_t a, uint64_t b, int feed_track);

/* S at a real position t, clamped to the span and to what sb holds. */
static inline vl_complex vl_sum_at(const demod_ctx *c, const sum_buffer *sb, double t) {
  double fl = floor(t);
  double kk = fl;
  if (kk < 0) kk = 0;
  if (kk > (double)(c->span_length - 1)) kk = (double)(c->span_length - 1);
  int64_t k = (int64_t)kk - (int64_t)sb->a;
  int64_t top = (int64_t)(sb->b - sb->a) - 1;
  if (k < 0) k = 0;
  if (k > top) k = top;
  vl_complex s0 = sb->v[k], s1 = sb->v[k + 1];
  double f = t - fl;
  return vl_cx(s0.re + (s1.re - s0.re) * f, s0.im + (s1.im - s0.im) * f);
}

/* Whether vl_sum_at over [t0, t1] reads only what sb holds, without clamping. */
static inline int vl_sum_covers(const sum_buffer *sb, double t0, double t1) {
  return sb->v != NULL && floor(t0) >= (double)sb->a && floor(t1) + 1 <= (double)sb->b;
}

/* The carrier estimate near f0, within h Hz (carrier_estimate.c). */
int vorlig_estimate_carrier(demod_ctx *c, const vl_complex *samples, uint64_t m, double f0, double h, double *out);

/* Symbol timing strategies (timing_strategies.c). Adaptive timing integrates z as it goes. */
int vorlig_prefix_frozen_timing(demod_ctx *c, uint64_t n, vorlig_symbol_timing *t);
int vorlig_adaptive_timing(demod_ctx *c, uint64_t n, vorlig_symbol_timing *t, vl_complex *z);

/* Integration (integration.c): z[k] for k in [i, e), from cached when it holds every boundary,
 * else from a sum made in scratch. */
int vorlig_integrate_block(demod_ctx *c, const vorlig_symbol_timing *t, uint64_t i, uint64_t e, vl_complex *z,
                           const sum_buffer *cached, sum_buffer *scratch);
int vorlig_integrate_symbols(demod_ctx *c, const vorlig_symbol_timing *t, uint64_t n, vl_complex *z);

/* Carrier phase per symbol (carrier_phase.c): block angles, then the phase of symbol i. */
int vorlig_track_carrier_phase(demod_ctx *c, const vl_complex *z, uint64_t n, double **out_angles,
                               uint64_t *out_blocks);
double vorlig_phase_at(const double *angles, uint64_t blocks, uint64_t n, uint64_t i);

/* The coherence report (coherence.c): begun over the integrated symbols z (level: 1 / mean
 * |z|), fed each symbol's fourth power in order, ended with the whole recording's coherence
 * as the fallback; ending frees what beginning took. */
typedef struct coherence_report {
  uint8_t *near; /* 1 within a margin of a quiet symbol */
  double *stretches;
  uint64_t n;
  uint64_t stretch_count;
  uint64_t stretch_used;
  uint64_t sounding;
  vl_complex stretch_acc;
  vl_complex sounding_acc;
} coherence_report;

int vorlig_coherence_begin(const vorlig_alloc_ctx *a, coherence_report *r, const vl_complex *z, uint64_t n,
                           double level);
static inline void vl_coherence_add(coherence_report *r, uint64_t i, vl_complex u4) {
  if (!r->near[i]) {
    r->stretch_acc.re += u4.re;
    r->stretch_acc.im += u4.im;
    r->stretch_used++;
    r->sounding_acc.re += u4.re;
    r->sounding_acc.im += u4.im;
    r->sounding++;
  }
  if ((i + 1) % SMEAR_BLOCK == 0 || i + 1 == r->n) {
    if (r->stretch_used >= SMEAR_BLOCK / 2)
      r->stretches[r->stretch_count++] = vl_cabs(r->stretch_acc) / (double)r->stretch_used;
    r->stretch_acc = vl_cx(0, 0);
    r->stretch_used = 0;
  }
}
double vorlig_coherence_end(const vorlig_alloc_ctx *a, coherence_report *r, double whole);

/* One channel's symbols and decisions (channel.c). */
int vorlig_demodulate_channel(demod_ctx *c, const float *samples, int frozen_timing, channel_symbols *out,
                              int progress_index, int progress_total);

/* The active span (active_span.c). */
int vorlig_find_active_span(demod_ctx *c);

/* Retry of a failed packet (retry.c): the stream from its start packet, over nibbles and bytes
 * made from both channels' decisions, with their trust. */
typedef struct retry_ctx {
  uint8_t *nibbles;
  uint8_t *bytes;
  uint64_t count;  /* bytes */
  uint64_t first;  /* nibble of byte 0 */
  uint64_t symbols; /* soft entries per channel */
  const uint8_t *soft[2]; /* [0] the high channel, [1] the low one */
} retry_ctx;

/* Walks the stream from the start packet, retrying each packet that fails its check. */
void vorlig_retry_stream(retry_ctx *r);

#ifdef __cplusplus
}
#endif

#endif /* VORLIG_INTERNAL_H */
