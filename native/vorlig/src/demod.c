/* The backup demodulator: active span, per-channel differential four-phase demodulation
 * with adaptive or prefix-frozen symbol timing, the start-packet search and the stream walk. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "vorlig_internal.h"

static const double VL_PI = 3.14159265358979323846;

#define NOMINAL_CARRIER 7812.1
#define CARRIER_HALF_WIDTH 60.0
#define RESIDUAL_HALF_WIDTH 30.0
#define ESTIMATE_MAX_FRAMES 1048576u
#define DEFAULT_SEARCH_LIMIT 32000u
#define DEFAULT_MAX_SECONDS 360.0
#define TIMING_BLOCK 2048u
#define TIMING_GROUP 8u
#define INTEGRATION_BLOCK 16384u
#define PHASE_BLOCK 256u
#define FINE_BLOCK 128u       /* symbols per block of the adaptive timing handed out */
#define TRACK_SYMBOLS 16.0    /* symbols per window of the carrier track */
#define TRACK_START 128u      /* windows the loop pulls in over before it starts */
#define TRACK_ALPHA 0.42      /* loop gains: natural frequency 0.3 rad per window, damping 0.7 */
#define TRACK_BETA 0.09
#define TRACK_POWER_GATE 0.3  /* windows weaker than this share of the running power coast, */
#define TRACK_COHERENCE_GATE 0.25 /* and so do windows whose fourth powers do not agree */
#define TRACK_COAST 32u      /* quiet windows the loop coasts at its speed; after more it holds */
#define TRACK_REACQUIRE 16u  /* windows whose step sets the speed when the signal returns */
#define TRACK_SLEW 0.004      /* fastest speed change a group's sum range allows for */
#define TURN_CHUNK 16u        /* symbols that share one turn of the timing metric */
#define FROZEN_FIRST 400u
#define FROZEN_LAST 8000u
#define MIN_COHERENCE 0.02
/* The coherence reported for telling a smearing codec from damage: measured over stretches of
 * SMEAR_BLOCK symbols, leaving out quiet symbols (a gap, a dropout) and SMEAR_MARGIN symbols
 * either side of them, and taken as the median stretch, so that a cut or a skip, which upsets
 * only the symbols around it, does not count either. */
#define SMEAR_BLOCK 512u
#define SMEAR_MARGIN 32u
#define SMEAR_QUIET 0.25 /* of the mean symbol level */
#define START_NIBBLES 10

/* ---- Complex helpers ---- */

static vl_complex cx(double re, double im) {
  vl_complex c = {re, im};
  return c;
}
static vl_complex cmul(vl_complex a, vl_complex b) { return cx(a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re); }
static double cabs_(vl_complex a) { return sqrt(a.re * a.re + a.im * a.im); }
static vl_complex cnorm(vl_complex a) {
  double m = cabs_(a) + 1e-9;
  return cx(a.re / m, a.im / m);
}
static vl_complex cpow4(vl_complex a) {
  vl_complex b = cmul(a, a);
  return cmul(b, b);
}

/* ---- Call context ---- */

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

typedef struct demod_ctx {
  vorlig_alloc_ctx a;
  const float *left;
  const float *right;
  uint64_t stride;
  uint64_t frames;
  double rate;
  uint32_t mode;
  uint32_t order;
  uint64_t search_limit;
  vorlig_progress_fn progress;
  void *progress_user;
  vorlig_progress_stage stage;
  int reported;
  vorlig_decode_report *report;

  uint64_t span_start;
  uint64_t span_length;

  /* analytic-signal blocks */
  vl_bandpass channel_bp;
  uint64_t d;
  vl_complex *fft;
  uint64_t fft_cap;
  vl_complex *twiddles; /* shared by every transform of the call; see ensure_twiddles */
  uint64_t twiddles_n;
  double *filtered;
  double *filter_work;

  /* running sums of the baseband: the current range and the one before it */
  sum_buffer sum;
  sum_buffer previous;

  /* Carrier track of the current channel (adaptive timing): fourth-power sums of the
   * baseband over windows of track_window frames, followed by a phase-locked loop. */
  int track_collect;      /* cumulative_baseband adds to the windows while set */
  uint64_t track_window;
  uint64_t track_done;    /* frames added so far */
  vl_complex track_acc;   /* the window being filled */
  double track_acc_power;
  vl_complex *track_sums; /* one per complete window: sum of s^4 / |s|^2 */
  double *track_power;    /* and of |s|^2 */
  double *track_phase;    /* the loop's phase per window (fourth-power radians, unwrapped) */
  uint8_t *track_heard;   /* 1 where the loop took the window (not quiet) */
  uint64_t track_cap;
  uint64_t track_count;   /* complete windows */
  uint64_t track_locked;  /* windows the loop has run over */
  double track_theta;     /* the loop's phase for the next window */
  double track_omega;     /* and its step per window */
  double track_level;     /* running power of the windows the loop took */
  uint64_t track_quiet;   /* quiet windows in a row */

  /* current channel */
  const float *channel;
  double carrier;
  double residual;
  double sps;

  /* decoding target */
  int want_take;
  vorlig_backup *backup;
  kept_stream kept;
  uint64_t candidates;
} demod_ctx;

/* ---- Progress ---- */

static void stage_begin(demod_ctx *c, int stage, uint64_t index, uint64_t total) {
  c->stage.stage = stage;
  c->stage.index = index;
  c->stage.total = total;
  c->stage.last_fraction = 0;
  c->stage.packets_walked = 0;
  c->reported = 0;
}

static int report_progress(demod_ctx *c, double fraction) {
  if (c->progress == NULL) return VORLIG_OK;
  if (!(fraction >= c->stage.last_fraction)) fraction = c->stage.last_fraction;
  if (fraction > 1) fraction = 1;
  /* Clamped to [last reported, 1]; called first in a stage, then on reaching 1 or on a
   * step of at least 0.01. */
  double last = c->stage.last_fraction;
  int call = !c->reported || (fraction != last && (fraction == 1 || fraction - last >= 0.01));
  if (!call) return VORLIG_OK;
  c->reported = 1;
  c->stage.last_fraction = fraction;
  return c->progress(&c->stage, c->progress_user, fraction) != 0 ? VORLIG_ERR_CANCELLED : VORLIG_OK;
}

/* ---- Timings ---- */

static void timing_release(const vorlig_alloc_ctx *a, vorlig_symbol_timing *t) {
  vorlig_release(a, t->block_centres);
  vorlig_release(a, t->block_offsets);
  memset(t, 0, sizeof *t);
}

static int timing_copy(const vorlig_alloc_ctx *a, const vorlig_symbol_timing *from, vorlig_symbol_timing *to) {
  *to = *from;
  to->block_centres = NULL;
  to->block_offsets = NULL;
  if (from->block_count == 0) return VORLIG_OK;
  to->block_centres = (double *)vorlig_alloc_array(a, from->block_count, sizeof(double));
  to->block_offsets = (double *)vorlig_alloc_array(a, from->block_count, sizeof(double));
  if (to->block_centres == NULL || to->block_offsets == NULL) {
    timing_release(a, to);
    return VORLIG_ERR_NO_MEMORY;
  }
  memcpy(to->block_centres, from->block_centres, (size_t)from->block_count * sizeof(double));
  memcpy(to->block_offsets, from->block_offsets, (size_t)from->block_count * sizeof(double));
  return VORLIG_OK;
}

/* Offset of boundary i in samples. */
double vorlig_symbol_timing_offset(const vorlig_symbol_timing *t, double i) {
  if (t->frozen) return t->frozen_offset;
  uint64_t n = t->block_count;
  if (n == 0) return 0;
  if (n == 1 || i <= t->block_centres[0]) return t->block_offsets[0];
  if (i >= t->block_centres[n - 1]) return t->block_offsets[n - 1];
  /* Blocks have equal width except the last, so the index is found directly, then nudged. */
  double width = t->block_centres[1] - t->block_centres[0];
  uint64_t b = width > 0 ? (uint64_t)((i - t->block_centres[0]) / width) : 0;
  if (b > n - 2) b = n - 2;
  while (b > 0 && i < t->block_centres[b]) b--;
  while (b < n - 2 && i >= t->block_centres[b + 1]) b++;
  double c0 = t->block_centres[b], c1 = t->block_centres[b + 1];
  double f = (i - c0) / (c1 - c0);
  return t->block_offsets[b] + (t->block_offsets[b + 1] - t->block_offsets[b]) * f;
}

static void sums_release(demod_ctx *c) {
  vorlig_release(&c->a, c->sum.v);
  vorlig_release(&c->a, c->previous.v);
  memset(&c->sum, 0, sizeof c->sum);
  memset(&c->previous, 0, sizeof c->previous);
}

/* ---- Analytic signal in blocks ---- */

static void blocks_release(demod_ctx *c) {
  vorlig_release(&c->a, c->fft);
  vorlig_release(&c->a, c->filtered);
  vorlig_release(&c->a, c->filter_work);
  c->fft = NULL;
  c->filtered = NULL;
  c->filter_work = NULL;
}

/* One table serves every transform up to its length, so it is made once per call. */
static int ensure_twiddles(demod_ctx *c, uint64_t n) {
  if (c->twiddles_n >= n) return VORLIG_OK;
  vorlig_release(&c->a, c->twiddles);
  c->twiddles = (vl_complex *)vorlig_alloc_array(&c->a, n, sizeof(vl_complex));
  c->twiddles_n = c->twiddles ? n : 0;
  if (c->twiddles == NULL) return VORLIG_ERR_NO_MEMORY;
  vorlig_fft_twiddles(c->twiddles, n);
  return VORLIG_OK;
}

static int blocks_prepare(demod_ctx *c) {
  if (c->fft != NULL) return VORLIG_OK;
  /* A block never holds more than 16d frames, nor more than the span. */
  uint64_t cap = vorlig_next_pow2(16 * c->d < c->span_length ? 16 * c->d : c->span_length);
  if (cap < 2) cap = 2;
  uint64_t pad = 6 * (uint64_t)c->channel_bp.sections + 3;
  c->fft_cap = cap;
  int rc = ensure_twiddles(c, cap);
  if (rc != VORLIG_OK) return rc;
  c->fft = (vl_complex *)vorlig_alloc_array(&c->a, cap, sizeof(vl_complex));
  c->filtered = (double *)vorlig_alloc_array(&c->a, cap, sizeof(double));
  c->filter_work = (double *)vorlig_alloc_array(&c->a, cap + 2 * pad, sizeof(double));
  if (c->fft == NULL || c->filtered == NULL || c->filter_work == NULL) {
    blocks_release(c);
    return VORLIG_ERR_NO_MEMORY;
  }
  return VORLIG_OK;
}

/* Analytic signal of n filtered samples held in c->filtered, into c->fft. */
static int analytic_signal(demod_ctx *c, uint64_t n) {
  uint64_t k = vorlig_next_pow2(n);
  if (k > c->fft_cap) return VORLIG_ERR_SPACE;
  vl_complex *f = c->fft;
  for (uint64_t i = 0; i < n; i++) f[i] = cx(c->filtered[i], 0);
  for (uint64_t i = n; i < k; i++) f[i] = cx(0, 0);
  /* The spectrum stays in bit-reversed order between the two transforms. */
  vorlig_fft_forward_bitrev(f, k, c->twiddles);
  uint64_t half = k / 2;
  for (uint64_t p = 0, b = 0; p < k; p++) {
    if (b != 0 && b != half) {
      if (b < half) {
        f[p].re *= 2;
        f[p].im *= 2;
      } else {
        f[p] = cx(0, 0);
      }
    }
    uint64_t bit = k >> 1;
    while (bit && (b & bit)) {
      b ^= bit;
      bit >>= 1;
    }
    b |= bit;
  }
  vorlig_fft_inverse_from_bitrev(f, k, c->twiddles);
  double scale = 1.0 / (double)k;
  for (uint64_t i = 0; i < n; i++) {
    f[i].re *= scale;
    f[i].im *= scale;
  }
  return VORLIG_OK;
}

/* Analytic signal of span frames [a, b) of the current channel into out[0 .. b-a). */
static int analytic_blocks(demod_ctx *c, uint64_t a, uint64_t b, vl_complex *out) {
  int rc = blocks_prepare(c);
  if (rc != VORLIG_OK) return rc;
  uint64_t block = 14 * c->d;
  for (uint64_t bs = a; bs < b; bs += block) {
    uint64_t be = bs + block < b ? bs + block : b;
    uint64_t fs = bs > c->d ? bs - c->d : 0;
    uint64_t fe = be + c->d < c->span_length ? be + c->d : c->span_length;
    const float *src = c->channel + (c->span_start + fs) * c->stride;
    rc = vorlig_zero_phase_filter(&c->channel_bp, src, c->stride, fe - fs, c->filtered, c->filter_work);
    if (rc != VORLIG_OK) return rc;
    rc = analytic_signal(c, fe - fs);
    if (rc != VORLIG_OK) return rc;
    memcpy(out + (bs - a), c->fft + (bs - fs), (size_t)(be - bs) * sizeof(vl_complex));
  }
  return VORLIG_OK;
}

/* Multiplies sample k (span frame first + k) by exp(-j 2 pi f (first + k) / rate). A phasor
 * steps between exact re-anchors every 1,024 frames to keep the cost of sin and cos low. */
static void mix_down(vl_complex *s, uint64_t n, uint64_t first, double f, double rate) {
  double step_angle = -2 * VL_PI * f / rate;
  vl_complex step = cx(cos(step_angle), sin(step_angle));
  for (uint64_t k = 0; k < n; k += 1024) {
    double cycles = f * (double)(first + k) / rate;
    cycles -= floor(cycles);
    double angle = -2 * VL_PI * cycles;
    vl_complex w = cx(cos(angle), sin(angle));
    uint64_t e = k + 1024 < n ? k + 1024 : n;
    for (uint64_t i = k; i < e; i++) {
      s[i] = cmul(s[i], w);
      w = cmul(w, step);
    }
  }
}

/* ---- Carrier track ----
 * The carrier runs one cycle per symbol, so the phase of the baseband tells both the
 * carrier's wander and how far the symbol clock has moved: a quarter turn of the
 * fourth-power phase is a quarter symbol. Speed that wobbles moves both faster than fixed
 * estimates and wide timing blocks follow; the loop follows them window by window. */

static void track_release(demod_ctx *c) {
  vorlig_release(&c->a, c->track_sums);
  vorlig_release(&c->a, c->track_power);
  vorlig_release(&c->a, c->track_phase);
  vorlig_release(&c->a, c->track_heard);
  c->track_heard = NULL;
  c->track_sums = NULL;
  c->track_power = NULL;
  c->track_phase = NULL;
  c->track_cap = 0;
  c->track_count = 0;
  c->track_locked = 0;
  c->track_quiet = 0;
  c->track_done = 0;
  c->track_collect = 0;
  c->track_acc = cx(0, 0);
  c->track_acc_power = 0;
}

static int track_prepare(demod_ctx *c) {
  track_release(c);
  double w = nearbyint(TRACK_SYMBOLS * c->sps);
  c->track_window = w < 8 ? 8 : (uint64_t)w;
  c->track_cap = c->span_length / c->track_window + 1;
  c->track_sums = (vl_complex *)vorlig_alloc_array(&c->a, c->track_cap, sizeof(vl_complex));
  c->track_power = (double *)vorlig_alloc_array(&c->a, c->track_cap, sizeof(double));
  c->track_phase = (double *)vorlig_alloc_array(&c->a, c->track_cap, sizeof(double));
  c->track_heard = (uint8_t *)vorlig_alloc_array(&c->a, c->track_cap, 1);
  if (c->track_sums == NULL || c->track_power == NULL || c->track_phase == NULL || c->track_heard == NULL) {
    track_release(c);
    return VORLIG_ERR_NO_MEMORY;
  }
  return VORLIG_OK;
}

/* Adds the baseband of span frames [a, a + n) to the windows; frames skipped since the last
 * range count as silence, frames already added are not added again. */
static void track_add(demod_ctx *c, const vl_complex *s, uint64_t a, uint64_t n) {
  uint64_t w = c->track_window;
  uint64_t f = c->track_done;
  uint64_t end = a + n;
  if (f >= end) return;
  vl_complex acc = c->track_acc;
  double power = c->track_acc_power;
  uint64_t left = w - f % w; /* frames until the window closes */
  /* About four frames a symbol are plenty: every step-th frame is read. */
  const uint64_t step = c->sps >= 8 ? (uint64_t)(c->sps / 4) : 1;
  uint64_t wait = (step - f % step) % step; /* frames until the next one read */
  for (; f < end; f++) {
    int read = wait == 0;
    wait = read ? step - 1 : wait - 1;
    if (f >= a && read) {
      /* s^4 / |s|^2: weighted by power, so that silence adds nothing. */
      double re = s[f - a].re, im = s[f - a].im;
      double m = re * re + im * im;
      if (m > 0) {
        double sr = re * re - im * im, si = 2 * re * im;
        double inv = 1.0 / m;
        acc.re += (sr * sr - si * si) * inv;
        acc.im += 2 * sr * si * inv;
        power += m;
      }
    }
    if (--left == 0) {
      if (c->track_count < c->track_cap) {
        c->track_sums[c->track_count] = acc;
        c->track_power[c->track_count++] = power;
      }
      acc = cx(0, 0);
      power = 0;
      left = w;
    }
  }
  c->track_done = f;
  c->track_acc = acc;
  c->track_acc_power = power;
}

static double wrap_pi(double a) { return vorlig_wrap_positive(a + VL_PI, 2 * VL_PI) - VL_PI; }

static int track_heard(const demod_ctx *c, uint64_t w, double level) {
  const vl_complex q = c->track_sums[w];
  double power = c->track_power[w];
  return power > 0 && power >= TRACK_POWER_GATE * level && cabs_(q) >= TRACK_COHERENCE_GATE * power;
}

/* One step of the loop at window w: returns the window's phase and moves theta and omega on
 * to the next window. Weak or disagreeing windows coast at the loop's speed for a while; a
 * longer quiet holds the phase instead, since a speed carried on through seconds of silence
 * ends up wherever its small error takes it (and each channel's somewhere else). When the
 * signal comes back after such a quiet, the loop starts again from the window's own phase,
 * taken nearest the held one, and from the speed of the windows that follow. */
static double track_step(demod_ctx *c, uint64_t w, uint64_t end, double *theta, double *omega, double *level,
                         uint64_t *quiet) {
  const vl_complex q = c->track_sums[w];
  double phase = *theta;
  if (track_heard(c, w, *level)) {
    double e = wrap_pi(atan2(q.im, q.re) - *theta);
    if (*quiet > TRACK_COAST) {
      vl_complex lag = cx(0, 0);
      for (uint64_t k = w; k + 1 < end && k < w + TRACK_REACQUIRE; k++) {
        if (!track_heard(c, k + 1, *level)) break;
        const vl_complex a = c->track_sums[k], b = c->track_sums[k + 1];
        lag = cx(lag.re + b.re * a.re + b.im * a.im, lag.im + b.im * a.re - b.re * a.im);
      }
      phase = *theta + e;
      *omega = lag.re != 0 || lag.im != 0 ? atan2(lag.im, lag.re) : 0;
    } else {
      phase = *theta + TRACK_ALPHA * e;
      *omega += TRACK_BETA * e;
    }
    *level = 0.99 * *level + 0.01 * c->track_power[w];
    *quiet = 0;
  } else {
    /* A fade lowers the level slowly; silence keeps the loop coasting. */
    *level *= 0.9995;
    if (++*quiet > TRACK_COAST) {
      *theta = phase;
      return phase;
    }
  }
  *theta = phase + *omega;
  return phase;
}

/* Runs the loop over the windows added since. It starts once TRACK_START windows are in (or
 * no more will come): a first run backwards over them pulls the loop in, so that the forward
 * run begins locked at the first window. */
static void track_run(demod_ctx *c, int final) {
  const vl_complex *q = c->track_sums;
  uint64_t n = c->track_count;
  if (c->track_locked == 0) {
    if (n == 0 || (n < TRACK_START && !final)) return;
    uint64_t m = n < TRACK_START ? n : TRACK_START;
    vl_complex lag = cx(0, 0);
    double level = 0;
    for (uint64_t w = 0; w < m; w++) {
      if (c->track_power[w] > level) level = c->track_power[w];
      if (w + 1 < m) lag = cx(lag.re + q[w + 1].re * q[w].re + q[w + 1].im * q[w].im,
                              lag.im + q[w + 1].im * q[w].re - q[w + 1].re * q[w].im);
    }
    double omega = m > 1 ? -atan2(lag.im, lag.re) : 0;
    double theta = atan2(q[m - 1].im, q[m - 1].re);
    double phase = theta;
    uint64_t quiet = 0;
    /* The pull-in run coasts through any quiet (it only has to reach the first window). */
    for (uint64_t w = m; w-- > 0; quiet = 0) phase = track_step(c, w, 0, &theta, &omega, &level, &quiet);
    c->track_theta = phase;
    c->track_omega = -omega;
    c->track_level = level;
    c->track_quiet = 0;
  }
  double theta = c->track_theta, omega = c->track_omega, level = c->track_level;
  uint64_t quiet = c->track_quiet;
  for (uint64_t w = c->track_locked; w < n; w++) {
    c->track_phase[w] = track_step(c, w, n, &theta, &omega, &level, &quiet);
    c->track_heard[w] = quiet == 0;
  }
  c->track_theta = theta;
  c->track_omega = omega;
  c->track_level = level;
  c->track_quiet = quiet;
  c->track_locked = n;
}

/* Whether the loop heard the signal in at least a quarter of the windows over symbols [s0, s1). */
static int track_heard_over(const demod_ctx *c, uint64_t s0, uint64_t s1) {
  uint64_t n = c->track_locked;
  if (n == 0) return 1;
  double per = c->sps / (double)c->track_window;
  uint64_t w0 = (uint64_t)((double)s0 * per), w1 = (uint64_t)ceil((double)s1 * per);
  if (w1 > n) w1 = n;
  if (w0 >= w1) return 1;
  uint64_t heard = 0;
  for (uint64_t w = w0; w < w1; w++) heard += c->track_heard[w];
  return 4 * heard >= w1 - w0;
}

/* Timing offset (samples) the track puts at window w, and the symbol position of that window. */
static double track_window_offset(const demod_ctx *c, uint64_t w) {
  return -c->sps * (c->track_phase[w] - c->track_phase[0]) / (8 * VL_PI);
}
static double track_window_symbol(const demod_ctx *c, uint64_t w) {
  return (((double)w + 0.5) * (double)c->track_window - track_window_offset(c, w)) / c->sps;
}

/* The track at symbol position i: timing offset in samples and fourth-power phase, by linear
 * interpolation between windows and held beyond the first and last. */
static void track_at(const demod_ctx *c, double i, double *offset, double *phase) {
  uint64_t n = c->track_locked;
  if (n == 0) {
    if (offset) *offset = 0;
    if (phase) *phase = 0;
    return;
  }
  double g = i * c->sps / (double)c->track_window - 0.5;
  uint64_t w = g <= 0 ? 0 : g >= (double)(n - 1) ? n - 1 : (uint64_t)g;
  while (w > 0 && track_window_symbol(c, w) > i) w--;
  while (w + 1 < n && track_window_symbol(c, w + 1) <= i) w++;
  double k0 = track_window_symbol(c, w);
  if (w + 1 >= n || i <= k0) {
    if (offset) *offset = track_window_offset(c, w);
    if (phase) *phase = c->track_phase[w];
    return;
  }
  double k1 = track_window_symbol(c, w + 1);
  double f = (i - k0) / (k1 - k0);
  if (offset) *offset = track_window_offset(c, w) + (track_window_offset(c, w + 1) - track_window_offset(c, w)) * f;
  if (phase) *phase = c->track_phase[w] + (c->track_phase[w + 1] - c->track_phase[w]) * f;
}

/* ---- Carrier estimate ---- */

static int estimate_carrier(demod_ctx *c, const vl_complex *samples, uint64_t m, double f0, double h,
                            double *out) {
  if (m > ESTIMATE_MAX_FRAMES) m = ESTIMATE_MAX_FRAMES;
  if (m < 32) return VORLIG_ERR_NO_SIGNAL;
  double r = c->rate;
  uint64_t p = vorlig_next_pow2(m);
  double fine = 4.0 * (double)p;
  if (!(fine < 9.2233720368547758e18)) return VORLIG_ERR_RANGE;
  double spacing = r / fine;
  double centre = vorlig_wrap_positive(r / 2 + 4 * f0, r) - r / 2;
  double hw = 4 * h;
  double lo_d = floor((centre - hw) / spacing);
  double hi_d = ceil((centre + hw) / spacing);
  if (lo_d - 1 < -2.0 * (double)p || hi_d + 1 >= 2.0 * (double)p) return VORLIG_ERR_RANGE;
  int64_t lo = (int64_t)lo_d, hi = (int64_t)hi_d;
  uint64_t width = (uint64_t)(hi - lo + 3);
  double *mag = (double *)vorlig_alloc_array(&c->a, width, sizeof(double));
  int rc = ensure_twiddles(c, p);
  vl_complex *buf = (vl_complex *)vorlig_alloc_array(&c->a, p, sizeof(vl_complex));
  if (mag == NULL || buf == NULL || rc != VORLIG_OK) {
    vorlig_release(&c->a, mag);
    vorlig_release(&c->a, buf);
    return VORLIG_ERR_NO_MEMORY;
  }
  const vl_complex *tw = c->twiddles;
  int64_t total = (int64_t)(4 * p);
  for (int k = 0; k < 4; k++) {
    /* Rotating q[n] by exp(-j 2 pi n k / 4P) before a P-point FFT gives fine bins 4m + k.
     * The rotation steps by a phasor, set exactly every 1,024 samples. */
    double a0 = -2 * VL_PI * (double)k / fine;
    vl_complex step = cx(cos(a0), sin(a0));
    vl_complex w = cx(1, 0);
    for (uint64_t n = 0; n < m; n++) {
      if ((n & 1023) == 0) {
        double ang = a0 * (double)n;
        w = cx(cos(ang), sin(ang));
      }
      vl_complex q = cpow4(cnorm(samples[n]));
      buf[n] = k == 0 ? q : cmul(q, w);
      w = cmul(w, step);
    }
    for (uint64_t n = m; n < p; n++) buf[n] = cx(0, 0);
    vorlig_fft_forward_bitrev(buf, p, tw);
    for (int64_t j = lo - 1; j <= hi + 1; j++) {
      int64_t jj = ((j % total) + total) % total;
      if ((jj & 3) != k) continue;
      mag[j - (lo - 1)] = cabs_(buf[vorlig_bit_reverse((uint64_t)(jj >> 2), p)]);
    }
  }
  vorlig_release(&c->a, buf);
  int64_t best = 0;
  double best_mag = -1;
  int found = 0;
  for (int pass = 0; pass < 2; pass++) {
    for (int64_t j = lo; j <= hi; j++) {
      if (pass == 0 ? j < 0 : j >= 0) continue;
      if (!(fabs((double)j * spacing - centre) < hw)) continue;
      double v = mag[j - (lo - 1)];
      if (!found || v > best_mag) {
        best = j;
        best_mag = v;
        found = 1;
      }
    }
  }
  if (!found) {
    vorlig_release(&c->a, mag);
    return VORLIG_ERR_RANGE;
  }
  double av = mag[best - 1 - (lo - 1)], bv = mag[best - (lo - 1)], cv = mag[best + 1 - (lo - 1)];
  vorlig_release(&c->a, mag);
  double den = av - 2 * bv + cv;
  double delta = fabs(den) < 1e-12 ? 0 : 0.5 * (av - cv) / den;
  double f4 = ((double)best + delta) * spacing;
  *out = (nearbyint((4 * f0 - f4) / r) * r + f4) / 4;
  return VORLIG_OK;
}

/* ---- Running sum of the baseband ---- */

/* S over span frames [a, b): S[0] = 0, S[k + 1] = S[k] + baseband[a + k]. */
static int cumulative_baseband(demod_ctx *c, sum_buffer *out, uint64_t a, uint64_t b) {
  if (b > c->span_length) b = c->span_length;
  if (a >= b) return VORLIG_ERR_NO_SIGNAL;
  uint64_t n = b - a;
  if (out->cap < n + 1) {
    vorlig_release(&c->a, out->v);
    out->v = (vl_complex *)vorlig_alloc_array(&c->a, n + 1, sizeof(vl_complex));
    out->cap = out->v ? n + 1 : 0;
    if (out->v == NULL) return VORLIG_ERR_NO_MEMORY;
  }
  vl_complex *s = out->v;
  int rc = analytic_blocks(c, a, b, s + 1);
  if (rc != VORLIG_OK) return rc;
  mix_down(s + 1, n, a, c->carrier + c->residual, c->rate);
  if (c->track_collect) track_add(c, s + 1, a, n);
  s[0] = cx(0, 0);
  for (uint64_t k = 0; k < n; k++) {
    s[k + 1].re += s[k].re;
    s[k + 1].im += s[k].im;
  }
  out->a = a;
  out->b = b;
  return VORLIG_OK;
}

static vl_complex sum_at(const demod_ctx *c, const sum_buffer *sb, double t) {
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
  return cx(s0.re + (s1.re - s0.re) * f, s0.im + (s1.im - s0.im) * f);
}

/* Whether sum_at over [t0, t1] reads only what sb holds, without clamping. */
static int sum_covers(const sum_buffer *sb, double t0, double t1) {
  return sb->v != NULL && floor(t0) >= (double)sb->a && floor(t1) + 1 <= (double)sb->b;
}

/* Coherence of the fourth power of the symbol integrals with boundary i at base[i] + offset,
 * over count symbols; when turn is given, symbols i of chunk i / TURN_CHUNK are turned by
 * turn[chunk] (the carrier track's fourth-power phase taken out, so that a wandering carrier
 * does not cancel the sum). The fast path is sum_at unrolled for boundaries inside the sum. */
static double timing_metric(const demod_ctx *c, const sum_buffer *sb, const double *base, const vl_complex *turn,
                            uint64_t count, double offset) {
  if (!sum_covers(sb, base[0] + offset, base[count] + offset) ||
      base[count] + offset > (double)(c->span_length - 1)) {
    vl_complex acc = cx(0, 0);
    vl_complex prev = sum_at(c, sb, base[0] + offset);
    for (uint64_t i = 0; i < count; i++) {
      vl_complex next = sum_at(c, sb, base[i + 1] + offset);
      vl_complex w4 = cpow4(cnorm(cx(next.re - prev.re, next.im - prev.im)));
      if (turn != NULL) w4 = cmul(w4, turn[i / TURN_CHUNK]);
      acc.re += w4.re;
      acc.im += w4.im;
      prev = next;
    }
    return cabs_(acc) / (double)count;
  }
  const vl_complex *v = sb->v;
  const double origin = (double)sb->a;
  double acc_re = 0, acc_im = 0;
  /* Boundaries here are not negative, so truncation is floor. */
  double t = base[0] + offset;
  double fl = (double)(uint64_t)t;
  uint64_t k = (uint64_t)(fl - origin);
  double f = t - fl;
  double prev_re = v[k].re + (v[k + 1].re - v[k].re) * f;
  double prev_im = v[k].im + (v[k + 1].im - v[k].im) * f;
  double part_re = 0, part_im = 0; /* the current chunk, before its turn */
  for (uint64_t i = 0; i < count; i++) {
    t = base[i + 1] + offset;
    fl = (double)(uint64_t)t;
    k = (uint64_t)(fl - origin);
    f = t - fl;
    double next_re = v[k].re + (v[k + 1].re - v[k].re) * f;
    double next_im = v[k].im + (v[k + 1].im - v[k].im) * f;
    double dr = next_re - prev_re, di = next_im - prev_im;
    /* (d / (|d| + 1e-9))^4 with one division. */
    double m = sqrt(dr * dr + di * di) + 1e-9;
    double m2 = m * m;
    double inv = 1.0 / (m2 * m2);
    double sr = dr * dr - di * di, si = 2 * dr * di;
    part_re += (sr * sr - si * si) * inv;
    part_im += (2 * sr * si) * inv;
    if (turn != NULL && ((i + 1) % TURN_CHUNK == 0 || i + 1 == count)) {
      const vl_complex r = turn[i / TURN_CHUNK];
      acc_re += part_re * r.re - part_im * r.im;
      acc_im += part_re * r.im + part_im * r.re;
      part_re = part_im = 0;
    }
    prev_re = next_re;
    prev_im = next_im;
  }
  acc_re += part_re;
  acc_im += part_im;
  return sqrt(acc_re * acc_re + acc_im * acc_im) / (double)count;
}

/* ---- Integration ---- */

static double boundary(const demod_ctx *c, const vorlig_symbol_timing *t, uint64_t k) {
  double tk = (double)k * c->sps + vorlig_symbol_timing_offset(t, (double)k);
  double top = (double)c->span_length - 1.001;
  if (tk < 0) tk = 0;
  if (tk > top) tk = top;
  return tk;
}

/* z[k] for k in [i, e): the baseband summed between boundaries k and k + 1. The running sum
 * already made for the timing of these symbols is used when it holds every boundary. */
static int integrate_block(demod_ctx *c, const vorlig_symbol_timing *t, uint64_t i, uint64_t e, vl_complex *z,
                           const sum_buffer *cached, sum_buffer *scratch) {
  double lo = 0, hi = 0;
  for (uint64_t k = i; k <= e; k++) {
    double tk = boundary(c, t, k);
    if (k == i || tk < lo) lo = tk;
    if (k == i || tk > hi) hi = tk;
  }
  const sum_buffer *sb = cached;
  if (cached == NULL || !sum_covers(cached, lo, hi)) {
    int rc = cumulative_baseband(c, scratch, (uint64_t)floor(lo), (uint64_t)floor(hi) + 2);
    if (rc != VORLIG_OK) return rc;
    sb = scratch;
  }
  vl_complex prev = sum_at(c, sb, boundary(c, t, i));
  for (uint64_t k = i; k < e; k++) {
    vl_complex next = sum_at(c, sb, boundary(c, t, k + 1));
    z[k] = cx(next.re - prev.re, next.im - prev.im);
    prev = next;
  }
  return VORLIG_OK;
}

static int integrate_symbols(demod_ctx *c, const vorlig_symbol_timing *t, uint64_t n, vl_complex *z) {
  for (uint64_t i = 0; i < n; i += INTEGRATION_BLOCK) {
    uint64_t e = i + INTEGRATION_BLOCK < n ? i + INTEGRATION_BLOCK : n;
    int rc = integrate_block(c, t, i, e, z, NULL, &c->sum);
    if (rc != VORLIG_OK) return rc;
    rc = report_progress(c, 0.5 + 0.45 * ((double)e / (double)n));
    if (rc != VORLIG_OK) return rc;
  }
  return VORLIG_OK;
}

/* ---- Symbol timing strategies ---- */

static int prefix_frozen_timing(demod_ctx *c, uint64_t n, vorlig_symbol_timing *t) {
  if (n < FROZEN_LAST) return VORLIG_ERR_NO_SIGNAL;
  double x = c->sps;
  int rc = cumulative_baseband(c, &c->sum, (uint64_t)floor(FROZEN_FIRST * x),
                               (uint64_t)ceil(FROZEN_LAST * x + x) + 2);
  if (rc != VORLIG_OK) return rc;
  uint64_t count = FROZEN_LAST - FROZEN_FIRST;
  double *base = (double *)vorlig_alloc_array(&c->a, count + 1, sizeof(double));
  if (base == NULL) return VORLIG_ERR_NO_MEMORY;
  for (uint64_t i = 0; i <= count; i++) base[i] = (double)(FROZEN_FIRST + i) * x;
  double best = -1, best_offset = 0;
  for (int k = 0; k < 48; k++) {
    double o = k * x / 48;
    double v = timing_metric(c, &c->sum, base, NULL, count, o);
    if (v > best) {
      best = v;
      best_offset = o;
    }
  }
  vorlig_release(&c->a, base);
  memset(t, 0, sizeof *t);
  t->samples_per_symbol = x;
  t->frozen = 1;
  t->frozen_offset = best_offset;
  return VORLIG_OK;
}

/* Residual offset at symbol position i from the block offsets found so far (held beyond). */
static double residual_at(const double *centres, const double *offsets, uint64_t count, double i) {
  if (count == 0) return 0;
  if (count == 1 || i <= centres[0]) return offsets[0];
  if (i >= centres[count - 1]) return offsets[count - 1];
  uint64_t b = (uint64_t)((i - centres[0]) / TIMING_BLOCK);
  if (b > count - 2) b = count - 2;
  while (b > 0 && i < centres[b]) b--;
  while (b < count - 2 && i >= centres[b + 1]) b++;
  double f = (i - centres[b]) / (centres[b + 1] - centres[b]);
  return offsets[b] + (offsets[b + 1] - offsets[b]) * f;
}

/* Adaptive timing. The carrier track gives each symbol's boundary as the clock wanders; every
 * block of 2,048 symbols then searches the offset left over (24 steps of a symbol, a penalty
 * for moving away from the previous block, unwrapped across blocks). The timing handed out
 * joins both at every 128 symbols. The integration of each group of blocks is folded in: a
 * group's 16,384 symbols are integrated once the next group's first offset is known, from
 * the running sum the group's timing already made. */
static int adaptive_timing(demod_ctx *c, uint64_t n, vorlig_symbol_timing *t, vl_complex *z) {
  double x = c->sps;
  uint64_t blocks = (n + TIMING_BLOCK - 1) / TIMING_BLOCK;
  if (blocks == 0) blocks = 1;
  uint64_t fine = (n + FINE_BLOCK - 1) / FINE_BLOCK;
  if (fine == 0) fine = 1;
  memset(t, 0, sizeof *t);
  t->samples_per_symbol = x;
  t->block_centres = (double *)vorlig_alloc_array(&c->a, fine, sizeof(double));
  t->block_offsets = (double *)vorlig_alloc_array(&c->a, fine, sizeof(double));
  double *raw = (double *)vorlig_alloc_array(&c->a, blocks, sizeof(double));
  double *centres = (double *)vorlig_alloc_array(&c->a, blocks, sizeof(double));
  double *residual = (double *)vorlig_alloc_array(&c->a, blocks, sizeof(double));
  double *base = (double *)vorlig_alloc_array(&c->a, TIMING_BLOCK + 1, sizeof(double));
  vl_complex *turn = (vl_complex *)vorlig_alloc_array(&c->a, TIMING_BLOCK / TURN_CHUNK + 1, sizeof(vl_complex));
  int rc = VORLIG_OK;
  if (t->block_centres == NULL || t->block_offsets == NULL || raw == NULL || centres == NULL ||
      residual == NULL || base == NULL || turn == NULL)
    rc = VORLIG_ERR_NO_MEMORY;
  if (rc == VORLIG_OK) rc = track_prepare(c);
  /* While blocks are still being found, the timing only knows the blocks so far. */
  vorlig_symbol_timing partial = *t;
  partial.block_count = 0;
  uint64_t filled = 0;
  uint64_t groups = (blocks + TIMING_GROUP - 1) / TIMING_GROUP;
  for (uint64_t g = 0; g <= groups && rc == VORLIG_OK; g++) {
    if (g < groups) {
      uint64_t b0 = g * TIMING_GROUP;
      uint64_t b1 = b0 + TIMING_GROUP < blocks ? b0 + TIMING_GROUP : blocks;
      uint64_t first = TIMING_BLOCK * b0;
      uint64_t last = TIMING_BLOCK * b1 < n ? TIMING_BLOCK * b1 : n;
      /* The range reaches as far as the clock can have moved since the track last knew it. */
      double known = 0;
      track_at(c, (double)first, &known, NULL);
      double reach = TRACK_SLEW * (double)(last - first) * x + 4 * x;
      double from = (double)first * x + known - reach;
      double to = (double)last * x + x + known + reach;
      if (from < 0) from = 0;
      /* The previous group's sum stays for its integration. */
      sum_buffer keep = c->previous;
      c->previous = c->sum;
      c->sum = keep;
      c->track_collect = 1;
      rc = cumulative_baseband(c, &c->sum, (uint64_t)floor(from), (uint64_t)ceil(to) + 2);
      c->track_collect = 0;
      if (rc != VORLIG_OK) break;
      track_run(c, b1 == blocks);
      for (uint64_t b = b0; b < b1; b++) {
        uint64_t s0 = TIMING_BLOCK * b;
        uint64_t s1 = s0 + TIMING_BLOCK < n ? s0 + TIMING_BLOCK : n;
        /* The track at chunk edges, straight between (it is straight over a window). */
        for (uint64_t e0 = s0; e0 < s1; e0 += TURN_CHUNK) {
          uint64_t e1 = e0 + TURN_CHUNK < s1 ? e0 + TURN_CHUNK : s1;
          double p0 = 0, p1 = 0, phase = 0;
          track_at(c, (double)e0, &p0, NULL);
          track_at(c, (double)e1, &p1, NULL);
          for (uint64_t i = e0; i <= e1; i++)
            base[i - s0] = (double)i * x + p0 + (p1 - p0) * (double)(i - e0) / (double)(e1 - e0);
          track_at(c, (double)(e0 + e1) / 2, NULL, &phase);
          turn[(e0 - s0) / TURN_CHUNK] = cx(cos(-phase), sin(-phase));
        }
        /* Only symbols that end inside the span count; a block with too few of them keeps
         * the previous block's offset. */
        uint64_t usable = s1 - s0;
        while (usable > 0 && base[usable] + x > (double)c->span_length - 1.001) usable--;
        double best = 0, best_offset = b > 0 ? raw[b - 1] : 0;
        /* So does a block the loop found quiet: noise would walk the offset away, and the
         * signal that comes back is taken up nearest to where it stopped. */
        int hold = b > 0 && (usable < TIMING_BLOCK / 8 || !track_heard_over(c, s0, s1));
        int have = 0;
        for (int k = 0; k < 24 && !hold && usable > 0; k++) {
          double o = k * x / 24;
          double v = timing_metric(c, &c->sum, base, turn, usable, o);
          if (b > 0) {
            double d = vorlig_wrap_positive(o - raw[b - 1] + x / 2, x) - x / 2;
            v -= 0.02 * fabs(d) / x;
          }
          if (!have || v > best) {
            best = v;
            best_offset = o;
            have = 1;
          }
        }
        raw[b] = best_offset;
        centres[b] = (double)(s0 + s1) / 2;
        if (b == 0) {
          residual[b] = best_offset;
        } else {
          double prev = residual[b - 1];
          residual[b] = vorlig_wrap_positive(best_offset - prev + x / 2, x) - x / 2 + prev;
        }
      }
      /* Fine blocks up to the last block centre found are final; the rest wait. */
      for (; filled < fine; filled++) {
        uint64_t s0 = filled * FINE_BLOCK;
        uint64_t s1 = s0 + FINE_BLOCK < n ? s0 + FINE_BLOCK : n;
        double centre = (double)(s0 + s1) / 2;
        if (b1 < blocks && centre >= centres[b1 - 1]) break;
        double p = 0;
        track_at(c, centre, &p, NULL);
        t->block_centres[filled] = centre;
        t->block_offsets[filled] = p + residual_at(centres, residual, b1, centre);
      }
      partial.block_count = filled;
      t->block_count = filled;
    }
    if (g >= 1) {
      /* Integrate group g - 1 from the sum its timing made. */
      uint64_t i = (g - 1) * TIMING_GROUP * TIMING_BLOCK;
      uint64_t e = i + TIMING_GROUP * TIMING_BLOCK < n ? i + TIMING_GROUP * TIMING_BLOCK : n;
      /* The group before is integrated from its own sum, or else into that buffer, which
       * no later step needs. */
      sum_buffer *cached = g < groups ? &c->previous : &c->sum;
      rc = integrate_block(c, &partial, i, e, z, cached, &c->previous);
      if (rc != VORLIG_OK) break;
    }
    if (rc == VORLIG_OK) rc = report_progress(c, 0.1 + 0.85 * ((double)(g + 1) / (double)(groups + 1)));
  }
  vorlig_release(&c->a, raw);
  vorlig_release(&c->a, centres);
  vorlig_release(&c->a, residual);
  vorlig_release(&c->a, base);
  vorlig_release(&c->a, turn);
  vorlig_release(&c->a, c->previous.v);
  memset(&c->previous, 0, sizeof c->previous);
  if (rc != VORLIG_OK) {
    timing_release(&c->a, t);
    track_release(c);
  }
  return rc;
}

/* Block angles of the fourth-power carrier, unwrapped; the phase of symbol i interpolates them / 4. */
static int track_carrier_phase(demod_ctx *c, const vl_complex *z, uint64_t n, double **out_angles,
                               uint64_t *out_blocks) {
  uint64_t blocks = (n + PHASE_BLOCK - 1) / PHASE_BLOCK;
  if (blocks == 0) blocks = 1;
  double *angles = (double *)vorlig_alloc_array(&c->a, blocks, sizeof(double));
  if (angles == NULL) return VORLIG_ERR_NO_MEMORY;
  for (uint64_t b = 0; b < blocks; b++) {
    uint64_t s0 = b * PHASE_BLOCK;
    uint64_t s1 = s0 + PHASE_BLOCK < n ? s0 + PHASE_BLOCK : n;
    vl_complex acc = cx(0, 0);
    for (uint64_t i = s0; i < s1; i++) {
      vl_complex q = cpow4(cnorm(z[i]));
      acc.re += q.re;
      acc.im += q.im;
    }
    angles[b] = atan2(acc.im, acc.re);
  }
  vorlig_unwrap_phase(angles, blocks);
  *out_angles = angles;
  *out_blocks = blocks;
  return VORLIG_OK;
}

static double phase_at(const double *angles, uint64_t blocks, uint64_t n, uint64_t i) {
  if (blocks == 1) return angles[0] / 4;
  /* Block b's centre is (start + end) / 2; only the last block may be short. */
  double pos = (double)i;
  double c0 = (double)(PHASE_BLOCK) / 2;
  double cl = ((double)((blocks - 1) * PHASE_BLOCK) + (double)n) / 2;
  double v;
  if (pos <= c0) v = angles[0];
  else if (pos >= cl) v = angles[blocks - 1];
  else {
    uint64_t b = (uint64_t)((pos - c0) / PHASE_BLOCK);
    if (b > blocks - 2) b = blocks - 2;
    double left = c0 + (double)b * PHASE_BLOCK;
    double right = b + 1 == blocks - 1 ? cl : left + PHASE_BLOCK;
    double f = (pos - left) / (right - left);
    v = angles[b] + (angles[b + 1] - angles[b]) * f;
  }
  return v / 4;
}

static int compare_doubles(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* Marks with 1 each symbol within SMEAR_MARGIN of a quiet one (level: 1 / mean |z|). */
static void mark_near_quiet(const vl_complex *z, uint64_t n, double level, uint8_t *near) {
  uint64_t last = UINT64_MAX;
  for (uint64_t i = 0; i < n; i++) {
    if (cabs_(z[i]) * level < SMEAR_QUIET) last = i;
    near[i] = last != UINT64_MAX && i - last <= SMEAR_MARGIN;
  }
  last = UINT64_MAX;
  for (uint64_t i = n; i-- > 0;) {
    if (cabs_(z[i]) * level < SMEAR_QUIET) last = i;
    if (last != UINT64_MAX && last - i <= SMEAR_MARGIN) near[i] = 1;
  }
}

static int demodulate_channel(demod_ctx *c, const float *samples, int frozen_timing, channel_symbols *out,
                              int progress_index, int progress_total) {
  stage_begin(c, 1, (uint64_t)progress_index, (uint64_t)progress_total);
  int rc = report_progress(c, 0);
  if (rc != VORLIG_OK) return rc;
  c->channel = samples;
  uint64_t l = c->span_length;
  /* A symbol is one carrier cycle, so its spectrum is wide: the band keeps most of it
   * (from 500 Hz up to 22 kHz or just under the recording's own limit). */
  double top = 0.49 * c->rate < 22000 ? 0.49 * c->rate : 22000;
  rc = vorlig_bandpass_design(6, 500, top, c->rate, &c->channel_bp);
  if (rc != VORLIG_OK) return rc;
  c->d = vorlig_next_pow2((uint64_t)trunc(c->rate * 0.12));
  if (!out->carrier_known) {
    uint64_t m = l < ESTIMATE_MAX_FRAMES ? l : ESTIMATE_MAX_FRAMES;
    rc = ensure_twiddles(c, vorlig_next_pow2(m)); /* also covers every block transform */
    if (rc != VORLIG_OK) return rc;
    vl_complex *head = (vl_complex *)vorlig_alloc_array(&c->a, m, sizeof(vl_complex));
    if (head == NULL) return VORLIG_ERR_NO_MEMORY;
    rc = analytic_blocks(c, 0, m, head);
    blocks_release(c); /* the carrier search needs the room */
    double coarse = 0, residual = 0;
    if (rc == VORLIG_OK) rc = estimate_carrier(c, head, m, NOMINAL_CARRIER, CARRIER_HALF_WIDTH, &coarse);
    if (rc == VORLIG_OK) {
      mix_down(head, m, 0, coarse, c->rate);
      rc = estimate_carrier(c, head, m, 0, RESIDUAL_HALF_WIDTH, &residual);
    }
    vorlig_release(&c->a, head);
    if (rc != VORLIG_OK) return rc;
    out->coarse = coarse;
    out->residual = residual;
    out->carrier_known = 1;
  }
  c->carrier = out->coarse;
  c->residual = out->residual;
  double x = c->rate / (out->coarse + out->residual);
  if (!(x > 1) || !isfinite(x)) return VORLIG_ERR_NO_SIGNAL;
  c->sps = x;
  out->samples_per_symbol = x;
  double nd = trunc(((double)l - 2 * x) / x);
  if (!(nd >= 16)) return VORLIG_ERR_NO_SIGNAL;
  uint64_t n = (uint64_t)nd;
  rc = report_progress(c, 0.1);
  if (rc != VORLIG_OK) return rc;

  vl_complex *z = (vl_complex *)vorlig_alloc_array(&c->a, n, sizeof(vl_complex));
  if (z == NULL) return VORLIG_ERR_NO_MEMORY;
  vorlig_symbol_timing timing;
  if (frozen_timing) {
    rc = prefix_frozen_timing(c, n, &timing);
    if (rc == VORLIG_OK) {
      rc = integrate_symbols(c, &timing, n, z);
      if (rc != VORLIG_OK) timing_release(&c->a, &timing);
    }
  } else {
    rc = adaptive_timing(c, n, &timing, z);
  }
  sums_release(c);
  blocks_release(c);
  if (rc != VORLIG_OK) {
    vorlig_release(&c->a, z);
    return rc;
  }
  if (!frozen_timing) {
    /* The carrier track takes out the wander; the blocks below find what is left. */
    for (uint64_t e0 = 0; e0 < n; e0 += TURN_CHUNK) {
      uint64_t e1 = e0 + TURN_CHUNK < n ? e0 + TURN_CHUNK : n;
      double p0 = 0, p1 = 0;
      track_at(c, (double)e0 + 0.5, NULL, &p0);
      track_at(c, (double)e1 + 0.5, NULL, &p1);
      double step = -(p1 - p0) / 4 / (double)(e1 - e0);
      vl_complex w = cx(cos(-p0 / 4), sin(-p0 / 4)), dw = cx(cos(step), sin(step));
      for (uint64_t i = e0; i < e1; i++) {
        z[i] = cmul(z[i], w);
        w = cmul(w, dw);
      }
    }
  }
  track_release(c);
  double *angles = NULL;
  uint64_t blocks = 0;
  if (rc == VORLIG_OK) rc = track_carrier_phase(c, z, n, &angles, &blocks);
  uint8_t *decisions = NULL, *soft = NULL;
  if (rc == VORLIG_OK) {
    decisions = (uint8_t *)vorlig_alloc(&c->a, (size_t)(n - 1));
    if (!frozen_timing) soft = (uint8_t *)vorlig_alloc(&c->a, (size_t)n);
    if (decisions == NULL || (!frozen_timing && soft == NULL)) rc = VORLIG_ERR_NO_MEMORY;
  }
  if (rc != VORLIG_OK) {
    vorlig_release(&c->a, z);
    vorlig_release(&c->a, angles);
    vorlig_release(&c->a, decisions);
    vorlig_release(&c->a, soft);
    timing_release(&c->a, &timing);
    return rc;
  }
  double level = 0;
  for (uint64_t i = 0; i < n; i++) level += cabs_(z[i]);
  level = level > 0 ? (double)n / level : 0;
  uint8_t *near = (uint8_t *)vorlig_alloc(&c->a, (size_t)n);
  double *stretches = (double *)vorlig_alloc_array(&c->a, n / SMEAR_BLOCK + 1, sizeof(double));
  if (near == NULL || stretches == NULL) {
    vorlig_release(&c->a, near);
    vorlig_release(&c->a, stretches);
    vorlig_release(&c->a, z);
    vorlig_release(&c->a, angles);
    vorlig_release(&c->a, decisions);
    vorlig_release(&c->a, soft);
    timing_release(&c->a, &timing);
    return VORLIG_ERR_NO_MEMORY;
  }
  mark_near_quiet(z, n, level, near);
  uint64_t stretch_count = 0, stretch_used = 0, sounding = 0;
  vl_complex stretch_acc = cx(0, 0), sounding_acc = cx(0, 0);
  vl_complex acc = cx(0, 0);
  vl_complex prev_v = cx(0, 0);
  int prev_a = 0;
  for (uint64_t i = 0; i < n; i++) {
    double p = phase_at(angles, blocks, n, i);
    vl_complex rot = cx(cos(-p), sin(-p));
    vl_complex zi = z[i];
    double m = cabs_(zi) + 1e-9;
    vl_complex u = cmul(zi, rot);
    u.re /= m;
    u.im /= m;
    vl_complex u4 = cpow4(u);
    acc.re += u4.re;
    acc.im += u4.im;
    if (!near[i]) {
      stretch_acc.re += u4.re;
      stretch_acc.im += u4.im;
      stretch_used++;
      sounding_acc.re += u4.re;
      sounding_acc.im += u4.im;
      sounding++;
    }
    if ((i + 1) % SMEAR_BLOCK == 0 || i + 1 == n) {
      if (stretch_used >= SMEAR_BLOCK / 2) stretches[stretch_count++] = cabs_(stretch_acc) / (double)stretch_used;
      stretch_acc = cx(0, 0);
      stretch_used = 0;
    }
    if (frozen_timing) {
      vl_complex v = cx(zi.re / m, zi.im / m);
      if (i >= 1) {
        vl_complex q = cx(v.re * prev_v.re + v.im * prev_v.im, v.im * prev_v.re - v.re * prev_v.im);
        double step = nearbyint(atan2(q.im, q.re) / (VL_PI / 2));
        decisions[i - 1] = (uint8_t)vorlig_wrap_positive(step, 4);
      }
      prev_v = v;
    } else {
      /* Each symbol decided on its own quarter of the circle, then the step between two:
       * a constant quarter-turn ambiguity cancels in the step. */
      double angle = atan2(u.im, u.re);
      double quarter = nearbyint(angle / (VL_PI / 2));
      int a = (int)vorlig_wrap_positive(quarter, 4);
      if (i >= 1) decisions[i - 1] = (uint8_t)((a - prev_a + 4) & 3);
      prev_a = a;
      double off = angle - quarter * (VL_PI / 2);
      double amp = m * level < 2 ? m * level : 2;
      double trust = (1 - fabs(off) / (VL_PI / 4)) * amp * 63.5;
      soft[i] = (uint8_t)((trust < 127 ? (trust > 0 ? (int)trust : 0) : 127) | (off < 0 ? 0x80 : 0));
    }
  }
  vorlig_release(&c->a, z);
  vorlig_release(&c->a, angles);
  vorlig_release(&c->a, near);
  const double coherence = cabs_(acc) / (double)n;
  if (stretch_count > 0) {
    qsort(stretches, (size_t)stretch_count, sizeof(double), compare_doubles);
    out->coherence = stretch_count % 2 ? stretches[stretch_count / 2]
                                       : (stretches[stretch_count / 2 - 1] + stretches[stretch_count / 2]) / 2;
  } else {
    out->coherence = sounding > 0 ? cabs_(sounding_acc) / (double)sounding : coherence;
  }
  vorlig_release(&c->a, stretches);
  if (coherence < MIN_COHERENCE) {
    vorlig_release(&c->a, decisions);
    vorlig_release(&c->a, soft);
    timing_release(&c->a, &timing);
    return VORLIG_ERR_NO_SIGNAL;
  }
  rc = report_progress(c, 1.0);
  if (rc != VORLIG_OK) {
    vorlig_release(&c->a, decisions);
    vorlig_release(&c->a, soft);
    timing_release(&c->a, &timing);
    return rc;
  }
  vorlig_release(&c->a, out->decisions);
  vorlig_release(&c->a, out->soft);
  timing_release(&c->a, &out->timing);
  out->decisions = decisions;
  out->soft = soft;
  out->count = n - 1;
  out->timing = timing;
  return VORLIG_OK;
}

/* ---- Active span ---- */

static int find_active_span(demod_ctx *c) {
  stage_begin(c, 0, 1, 1);
  int rc = report_progress(c, 0);
  if (rc != VORLIG_OK) return rc;
  uint64_t window = (uint64_t)trunc(c->rate * 0.005);
  if (window < 1) window = 1;
  uint64_t windows = c->frames / window;
  if (windows == 0) return VORLIG_ERR_NO_SIGNAL;
  vl_bandpass bp;
  rc = vorlig_bandpass_design(4, 6000, 9500, c->rate, &bp);
  if (rc != VORLIG_OK) return rc;
  uint64_t g = vorlig_next_pow2((uint64_t)trunc(c->rate * 0.02) + 64);
  uint64_t per_block = 262144 / window + 1;
  uint64_t cap = per_block * window + 2 * g;
  uint64_t pad = 6 * (uint64_t)bp.sections + 3;
  double *out = (double *)vorlig_alloc_array(&c->a, cap, sizeof(double));
  double *work = (double *)vorlig_alloc_array(&c->a, cap + 2 * pad, sizeof(double));
  double *rms = (double *)vorlig_alloc_array(&c->a, windows, sizeof(double));
  if (out == NULL || work == NULL || rms == NULL) {
    vorlig_release(&c->a, out);
    vorlig_release(&c->a, work);
    vorlig_release(&c->a, rms);
    return VORLIG_ERR_NO_MEMORY;
  }
  for (uint64_t j = 0; j < windows && rc == VORLIG_OK; j += per_block) {
    uint64_t k = j + per_block < windows ? j + per_block : windows;
    uint64_t from = j * window > g ? j * window - g : 0;
    uint64_t to = k * window + g < c->frames ? k * window + g : c->frames;
    rc = vorlig_zero_phase_filter(&bp, c->left + from * c->stride, c->stride, to - from, out, work);
    if (rc != VORLIG_OK) break;
    for (uint64_t w = j; w < k; w++) {
      const double *p = out + (w * window - from);
      double sq = 0;
      for (uint64_t i = 0; i < window; i++) sq += p[i] * p[i];
      rms[w] = sqrt(sq / (double)window);
    }
    rc = report_progress(c, (double)k / (double)windows);
  }
  vorlig_release(&c->a, out);
  vorlig_release(&c->a, work);
  if (rc != VORLIG_OK) {
    vorlig_release(&c->a, rms);
    return rc;
  }
  double loudest = 0;
  for (uint64_t w = 0; w < windows; w++)
    if (rms[w] > loudest) loudest = rms[w];
  if (!(loudest > 0) || !isfinite(loudest)) {
    vorlig_release(&c->a, rms);
    return VORLIG_ERR_NO_SIGNAL;
  }
  double threshold = 0.2 * loudest;
  uint64_t first = windows, last = 0;
  for (uint64_t w = 0; w < windows; w++) {
    if (rms[w] > threshold) {
      if (first == windows) first = w;
      last = w;
    }
  }
  vorlig_release(&c->a, rms);
  if (first == windows) return VORLIG_ERR_NO_SIGNAL;
  uint64_t start = first * window;
  uint64_t end = (last + 1) * window < c->frames ? (last + 1) * window : c->frames;
  if (start >= end) return VORLIG_ERR_NO_SIGNAL;
  c->span_start = start;
  c->span_length = end - start;
  c->report->active_start_frame = start;
  c->report->active_end_frame = end;
  return VORLIG_OK;
}

/* ---- Start search ---- */

static void kept_release(demod_ctx *c, kept_stream *k) {
  vorlig_release(&c->a, k->bytes);
  timing_release(&c->a, &k->left);
  timing_release(&c->a, &k->right);
  memset(k, 0, sizeof *k);
}

typedef struct walk_hook {
  demod_ctx *c;
  uint64_t length;
} walk_hook;

static int walk_step(void *user, uint64_t offset, uint64_t packets) {
  walk_hook *h = (walk_hook *)user;
  h->c->stage.packets_walked = packets;
  return report_progress(h->c, h->length ? (double)offset / (double)h->length : 1.0) != VORLIG_OK;
}

static int keep_stream(demod_ctx *c, const uint8_t *bytes, uint64_t length, uint64_t start, uint64_t packets,
                       int status, int swapped, int timing_kind, const channel_symbols *l,
                       const channel_symbols *r) {
  kept_stream k;
  memset(&k, 0, sizeof k);
  k.bytes = (uint8_t *)vorlig_alloc(&c->a, (size_t)length);
  if (k.bytes == NULL) return VORLIG_ERR_NO_MEMORY;
  memcpy(k.bytes, bytes, (size_t)length);
  if (timing_copy(&c->a, &l->timing, &k.left) != VORLIG_OK ||
      timing_copy(&c->a, &r->timing, &k.right) != VORLIG_OK) {
    kept_release(c, &k);
    return VORLIG_ERR_NO_MEMORY;
  }
  k.length = length;
  k.start_symbol = start;
  k.packets = packets;
  k.status = status;
  k.swapped = swapped;
  k.timing_kind = timing_kind;
  k.present = 1;
  kept_release(c, &c->kept);
  c->kept = k;
  return VORLIG_OK;
}

/* ---- Retry of a failed packet ----
 * Noise puts a symbol's errors where its phase lay near the edge of its quarter; each such
 * symbol changes the two steps it takes part in. A packet that fails its check is read again
 * with its least reliable symbols moved to their next quarter, one or two at a time. A retry
 * is kept only where it can be trusted: few doubtful symbols in the packet (a burst or a
 * dropout is beyond one or two moves), the packet's check passes, and the next packet reads
 * from the state it leaves (itself retried at most once more), or it is the finish packet. */

#define RETRY_SYMBOLS 8u     /* least reliable symbols tried, alone and in pairs */
#define RETRY_DOUBTFUL 20    /* a symbol below this trust is doubtful */
#define RETRY_DOUBTFUL_MAX 12u /* more doubtful symbols in a packet: no retry */
#define RETRY_PACKET 260u

typedef struct retry_ctx {
  uint8_t *nibbles;
  uint8_t *bytes;
  uint64_t count;  /* bytes */
  uint64_t first;  /* nibble of byte 0 */
  uint64_t symbols; /* soft entries per channel */
  const uint8_t *soft[2]; /* [0] the high channel, [1] the low one */
} retry_ctx;

/* Moves symbol i of channel ch (0 high, 1 low) by d quarters (or back with -d). */
static void retry_move(retry_ctx *r, int ch, uint64_t i, int d) {
  for (int k = 0; k < 2; k++) {
    if (i + (uint64_t)k < 1) continue;
    uint64_t q = i + (uint64_t)k - 1; /* steps i - 1 (gains d) and i (loses d) */
    if (q < r->first || q >= r->first + 2 * r->count) continue;
    int shift = ch == 0 ? 2 : 0;
    int field = (r->nibbles[q] >> shift) & 3;
    field = (field + (k == 0 ? d : -d) + 8) & 3;
    r->nibbles[q] = (uint8_t)((r->nibbles[q] & ~(3 << shift)) | (field << shift));
    uint64_t b = (q - r->first) / 2;
    r->bytes[b] = (uint8_t)(r->nibbles[r->first + 2 * b] | (r->nibbles[r->first + 2 * b + 1] << 4));
  }
}

static int retry_packet(retry_ctx *r, uint64_t off, uint16_t state, uint64_t index, int depth);

/* Whether the packet at off reads from state and the stream goes on well after it. */
static int retry_accepts(retry_ctx *r, uint64_t off, uint16_t state, uint64_t index, int depth) {
  uint8_t plain[RETRY_PACKET];
  uint64_t size = 0;
  if (vorlig_backup_packet_read(r->bytes + off, r->count - off, 1, &state, plain, &size) != VORLIG_OK) return 0;
  uint16_t tag = (uint16_t)(plain[0] | (plain[1] << 8));
  if (index == 0 && !(tag == VORLIG_TAG_START && plain[2] == 0)) return 0;
  if (index >= 1 && tag == VORLIG_TAG_FINISH && plain[2] == 0) return 1;
  uint16_t next = state;
  int rc = vorlig_backup_packet_read(r->bytes + off + size, r->count - off - size, 1, &next, NULL, NULL);
  if (rc == VORLIG_OK) return 1;
  return rc == VORLIG_ERR_CHECK && depth > 0 && retry_packet(r, off + size, state, index + 1, depth - 1);
}

typedef struct retry_symbol {
  uint8_t trust;
  uint8_t ch;
  int8_t d;
  uint64_t i;
} retry_symbol;

/* Retries the packet at byte off (read from state); on success the moves stay made. */
static int retry_packet(retry_ctx *r, uint64_t off, uint16_t state, uint64_t index, int depth) {
  if (r->count - off < 5) return 0;
  /* The packet's extent as its header reads (a move may change it; the next packet checks). */
  uint16_t s = state;
  uint8_t b0 = pw_unwhiten_byte(s, r->bytes[off]);
  s = pw_crc_step(s, b0);
  uint8_t b1 = pw_unwhiten_byte(s, r->bytes[off + 1]);
  s = pw_crc_step(s, b1);
  uint64_t span = (uint64_t)pw_unwhiten_byte(s, r->bytes[off + 2]) + 5;
  if (span > r->count - off) span = r->count - off;
  retry_symbol least[RETRY_SYMBOLS];
  unsigned kept = 0, doubtful = 0;
  /* Symbols i0..i1 make the packet's steps; the first is left alone, as moving it would
   * change the packet before, which has been read already. */
  uint64_t i0 = r->first + 2 * off + 1, i1 = r->first + 2 * (off + span);
  if (i1 >= r->symbols) i1 = r->symbols - 1;
  for (int ch = 0; ch < 2; ch++) {
    for (uint64_t i = i0; i <= i1; i++) {
      uint8_t v = r->soft[ch][i];
      retry_symbol x = {(uint8_t)(v & 0x7F), (uint8_t)ch, (int8_t)(v & 0x80 ? -1 : 1), i};
      if (x.trust < RETRY_DOUBTFUL && ++doubtful > RETRY_DOUBTFUL_MAX) return 0;
      /* Insertion into the few least trusted so far. */
      unsigned at = kept < RETRY_SYMBOLS ? kept++ : RETRY_SYMBOLS;
      if (at == RETRY_SYMBOLS) {
        if (x.trust >= least[RETRY_SYMBOLS - 1].trust) continue;
        at = RETRY_SYMBOLS - 1;
      }
      while (at > 0 && least[at - 1].trust > x.trust) {
        least[at] = least[at - 1];
        at--;
      }
      least[at] = x;
    }
  }
  for (unsigned a = 0; a < kept; a++) {
    retry_move(r, least[a].ch, least[a].i, least[a].d);
    if (retry_accepts(r, off, state, index, depth)) return 1;
    for (unsigned b = a + 1; b < kept; b++) {
      retry_move(r, least[b].ch, least[b].i, least[b].d);
      if (retry_accepts(r, off, state, index, depth)) return 1;
      retry_move(r, least[b].ch, least[b].i, -least[b].d);
    }
    retry_move(r, least[a].ch, least[a].i, -least[a].d);
  }
  return 0;
}

/* Walks the stream from the start packet, retrying each packet that fails its check. */
static void retry_stream(retry_ctx *r) {
  uint16_t state = VORLIG_INITIAL_STATE;
  uint64_t off = 0;
  for (uint64_t index = 0;; index++) {
    uint16_t s = state;
    uint8_t plain[RETRY_PACKET];
    uint64_t size = 0;
    int rc = vorlig_backup_packet_read(r->bytes + off, r->count - off, 1, &s, plain, &size);
    if (rc == VORLIG_ERR_CHECK && retry_packet(r, off, state, index, 1)) {
      s = state;
      rc = vorlig_backup_packet_read(r->bytes + off, r->count - off, 1, &s, plain, &size);
    }
    if (rc != VORLIG_OK) return;
    uint16_t tag = (uint16_t)(plain[0] | (plain[1] << 8));
    if (index == 0 && !(tag == VORLIG_TAG_START && plain[2] == 0)) return;
    if (index >= 1 && tag == VORLIG_TAG_FINISH && plain[2] == 0) return;
    state = s;
    off += size;
  }
}

static int find_start_packet(demod_ctx *c, const channel_symbols *l, const channel_symbols *r, int timing_kind,
                             int strategy_index, int strategies) {
  uint64_t n = l->count < r->count ? l->count : r->count;
  if (n < START_NIBBLES) return VORLIG_ERR_NOT_FOUND;
  uint8_t start_bytes[5];
  uint16_t st = VORLIG_INITIAL_STATE;
  vorlig_backup_packet_encode(&st, VORLIG_TAG_START, NULL, 0, start_bytes, sizeof start_bytes);
  uint8_t pattern[START_NIBBLES];
  for (int i = 0; i < 5; i++) {
    pattern[2 * i] = start_bytes[i] & 15;
    pattern[2 * i + 1] = start_bytes[i] >> 4;
  }
  uint64_t limit = c->search_limit ? c->search_limit : DEFAULT_SEARCH_LIMIT;
  if (limit > n) limit = n;
  uint8_t *nibbles = (uint8_t *)vorlig_alloc(&c->a, (size_t)n);
  uint8_t *bytes = (uint8_t *)vorlig_alloc(&c->a, (size_t)(n / 2));
  if (nibbles == NULL || bytes == NULL) {
    vorlig_release(&c->a, nibbles);
    vorlig_release(&c->a, bytes);
    return VORLIG_ERR_NO_MEMORY;
  }
  int orders[2];
  int order_count = 0;
  if (c->order == VORLIG_ORDER_BOTH || c->order == VORLIG_ORDER_AS_RECORDED) orders[order_count++] = 0;
  if (c->order == VORLIG_ORDER_BOTH || c->order == VORLIG_ORDER_SWAPPED) orders[order_count++] = 1;
  int rc = VORLIG_ERR_NOT_FOUND;
  int done = 0;
  for (int oi = 0; oi < order_count && !done; oi++) {
    int swapped = orders[oi];
    const uint8_t *hi = swapped ? r->decisions : l->decisions;
    const uint8_t *lo = swapped ? l->decisions : r->decisions;
    for (uint64_t i = 0; i < n; i++) nibbles[i] = (uint8_t)((hi[i] << 2) | lo[i]);
    stage_begin(c, 2, (uint64_t)strategy_index + 1, (uint64_t)strategies);
    int step = report_progress(c, (double)oi / order_count);
    if (step != VORLIG_OK) {
      rc = step;
      break;
    }
    for (uint64_t j = 0; j + START_NIBBLES <= limit; j++) {
      if ((j & 255) == 0 && j > 0) {
        step = report_progress(c, ((double)j / (double)limit + oi) / order_count);
        if (step != VORLIG_OK) {
          rc = step;
          done = 1;
          break;
        }
      }
      if (nibbles[j] != pattern[0] || memcmp(nibbles + j, pattern, START_NIBBLES) != 0) continue;
      c->report->start_matches++;
      uint64_t count = (n - j) / 2;
      for (uint64_t k = 0; k < count; k++)
        bytes[k] = (uint8_t)(nibbles[j + 2 * k] | (nibbles[j + 2 * k + 1] << 4));
      if (l->soft != NULL && r->soft != NULL) {
        retry_ctx retry = {nibbles, bytes, count, j, n + 1, {swapped ? r->soft : l->soft, swapped ? l->soft : r->soft}};
        retry_stream(&retry);
      }
      vorlig_progress_stage saved = c->stage;
      int saved_reported = c->reported;
      stage_begin(c, 3, ++c->candidates, 0);
      walk_hook hook = {c, count};
      backup_walk_progress wp = {walk_step, &hook};
      vorlig_parse_info info;
      int walk = vorlig_backup_stream_parse_progress(VORLIG_DEVICE_PO33, bytes, count, 1, NULL, 0, NULL, NULL,
                                                     c->progress ? &wp : NULL, &info);
      c->stage = saved;
      c->reported = saved_reported;
      if (walk == VORLIG_ERR_CANCELLED) {
        rc = walk;
        done = 1;
        break;
      }
      if (!c->want_take) {
        if (walk != VORLIG_OK) continue;
        vorlig_backup *b = NULL;
        int built = vorlig_backup_build(bytes, info.body_length, &c->a, &b, NULL);
        if (built == VORLIG_ERR_NO_MEMORY) {
          rc = built;
          done = 1;
          break;
        }
        if (built != VORLIG_OK) continue;
        step = report_progress(c, 1.0);
        if (step != VORLIG_OK) {
          vorlig_backup_free(b);
          rc = step;
          done = 1;
          break;
        }
        c->backup = b;
        c->report->packet_count = info.packet_count;
        c->report->body_bytes = info.body_length;
        c->report->channels_swapped = swapped;
        c->report->start_symbol = j;
        rc = VORLIG_OK;
        done = 1;
        break;
      }
      uint64_t packets = info.packet_count;
      if (!c->kept.present || walk == VORLIG_OK || packets > c->kept.packets) {
        int kr = keep_stream(c, bytes, count, j, packets, walk, swapped, timing_kind, l, r);
        if (kr != VORLIG_OK) {
          rc = kr;
          done = 1;
          break;
        }
      }
      if (walk == VORLIG_OK) {
        step = report_progress(c, 1.0);
        if (step != VORLIG_OK) {
          rc = step;
          done = 1;
          break;
        }
        c->report->packet_count = info.packet_count;
        c->report->body_bytes = info.body_length;
        c->report->channels_swapped = swapped;
        c->report->start_symbol = j;
        rc = VORLIG_OK;
        done = 1;
        break;
      }
    }
  }
  vorlig_release(&c->a, nibbles);
  vorlig_release(&c->a, bytes);
  return rc;
}

/* ---- Common body ---- */

static int check_options(const vorlig_decode_options *o) {
  if (o == NULL) return VORLIG_OK;
  if (o->mode > 2 || o->channel_order > 2) return VORLIG_ERR_ARG;
  if (!isfinite(o->max_seconds) || o->max_seconds < 0) return VORLIG_ERR_ARG;
  return VORLIG_OK;
}

static int backup_demodulate_work(demod_ctx *c, const float *left, const float *right, uint64_t frames,
                                  uint64_t stride, double rate, const vorlig_decode_options *options);

static int backup_demodulate(demod_ctx *c, const float *left, const float *right, uint64_t frames,
                             uint64_t stride, double rate, const vorlig_decode_options *options) {
  int rc = backup_demodulate_work(c, left, right, frames, stride, rate, options);
  if (c->twiddles != NULL) vorlig_release(&c->a, c->twiddles);
  c->twiddles = NULL;
  c->twiddles_n = 0;
  return rc;
}

static int backup_demodulate_work(demod_ctx *c, const float *left, const float *right, uint64_t frames,
                                  uint64_t stride, double rate, const vorlig_decode_options *options) {
  if (left == NULL || right == NULL || stride == 0) return VORLIG_ERR_ARG;
  int rc = check_options(options);
  if (rc != VORLIG_OK) return rc;
  if (!(rate > 36000.0 && rate <= 192000.0)) return VORLIG_ERR_RANGE;
  if (frames == 0) return VORLIG_ERR_NO_SIGNAL;
  const uint64_t max_index = ((uint64_t)1 << 62) - 1;
  if (frames - 1 > 0 && stride > (max_index - 1) / (frames - 1)) return VORLIG_ERR_ARG;
  if (stride * (frames - 1) + 1 > max_index) return VORLIG_ERR_ARG;
  double max_seconds = options && options->max_seconds != 0 ? options->max_seconds : DEFAULT_MAX_SECONDS;
  if ((double)frames > max_seconds * rate) return VORLIG_ERR_TOO_LARGE;
  if (vorlig_allocator_resolve(options ? options->allocator : NULL, &c->a) != VORLIG_OK) return VORLIG_ERR_ARG;
  c->left = left;
  c->right = right;
  c->stride = stride;
  c->frames = frames;
  c->rate = rate;
  c->mode = options ? options->mode : 0;
  c->order = options ? options->channel_order : 0;
  c->search_limit = options ? options->start_search_limit : 0;
  c->progress = options ? options->progress : NULL;
  c->progress_user = options ? options->progress_user : NULL;

  rc = find_active_span(c);
  if (rc != VORLIG_OK) return rc;

  int strategies[2];
  int count = 0;
  if (c->mode == VORLIG_MODE_AUTO || c->mode == VORLIG_MODE_ADAPTIVE) strategies[count++] = VORLIG_TIMING_ADAPTIVE;
  if (c->mode == VORLIG_MODE_AUTO || c->mode == VORLIG_MODE_PREFIX_FROZEN)
    strategies[count++] = VORLIG_TIMING_PREFIX_FROZEN;
  channel_symbols chan[2];
  memset(chan, 0, sizeof chan);
  int both_ever = 0;
  int last = VORLIG_ERR_NO_SIGNAL;
  int result = VORLIG_ERR_NO_SIGNAL;
  int finished = 0;
  for (int s = 0; s < count && !finished; s++) {
    int frozen = strategies[s] == VORLIG_TIMING_PREFIX_FROZEN;
    rc = demodulate_channel(c, left, frozen, &chan[0], 2 * s + 0 + 1, 2 * count);
    if (rc == VORLIG_OK) rc = demodulate_channel(c, right, frozen, &chan[1], 2 * s + 1 + 1, 2 * count);
    sums_release(c);
    blocks_release(c);
    track_release(c);
    if (rc == VORLIG_OK) {
      both_ever = 1;
      c->report->left_carrier = chan[0].coarse + chan[0].residual;
      c->report->right_carrier = chan[1].coarse + chan[1].residual;
      /* The best timing's: a strategy that fails on a drifting clock does not smear the symbols. */
      if (chan[0].coherence > c->report->left_coherence) c->report->left_coherence = chan[0].coherence;
      if (chan[1].coherence > c->report->right_coherence) c->report->right_coherence = chan[1].coherence;
      rc = find_start_packet(c, &chan[0], &chan[1], strategies[s], s, count);
      if (rc == VORLIG_OK) {
        c->report->timing = strategies[s];
        result = VORLIG_OK;
        finished = 1;
        break;
      }
    }
    if (rc == VORLIG_ERR_CANCELLED || rc == VORLIG_ERR_NO_MEMORY) {
      result = rc;
      finished = 1;
      break;
    }
    last = rc;
    /* A failed strategy leaves no stale decisions for the next one. */
    for (int k = 0; k < 2; k++) {
      vorlig_release(&c->a, chan[k].decisions);
      vorlig_release(&c->a, chan[k].soft);
      chan[k].decisions = NULL;
      chan[k].soft = NULL;
      chan[k].count = 0;
      timing_release(&c->a, &chan[k].timing);
    }
  }
  if (!finished) result = both_ever ? VORLIG_ERR_NOT_FOUND : last;
  for (int k = 0; k < 2; k++) {
    vorlig_release(&c->a, chan[k].decisions);
    vorlig_release(&c->a, chan[k].soft);
    timing_release(&c->a, &chan[k].timing);
  }
  return result;
}

void vorlig_decode_options_init(vorlig_decode_options *options) {
  if (options != NULL) memset(options, 0, sizeof *options);
}

int vorlig_decode_audio(const float *left, const float *right, uint64_t frames, uint64_t stride,
                        double sample_rate, const vorlig_decode_options *options, vorlig_backup **out_backup,
                        vorlig_decode_report *out_report) {
  vorlig_decode_report scratch;
  vorlig_decode_report *report = out_report ? out_report : &scratch;
  memset(report, 0, sizeof *report);
  if (out_backup == NULL) {
    report->status = VORLIG_ERR_ARG;
    return VORLIG_ERR_ARG;
  }
  *out_backup = NULL;
  demod_ctx c;
  memset(&c, 0, sizeof c);
  c.report = report;
  int rc = backup_demodulate(&c, left, right, frames, stride, sample_rate, options);
  if (rc == VORLIG_OK) *out_backup = c.backup;
  else vorlig_backup_free(c.backup);
  report->status = rc;
  return rc;
}

int vorlig_take_capture(const float *left, const float *right, uint64_t frames, uint64_t stride,
                        double sample_rate, const vorlig_decode_options *options, vorlig_take **out_take,
                        vorlig_decode_report *out_report) {
  vorlig_decode_report scratch;
  vorlig_decode_report *report = out_report ? out_report : &scratch;
  memset(report, 0, sizeof *report);
  if (out_take == NULL) {
    report->status = VORLIG_ERR_ARG;
    return VORLIG_ERR_ARG;
  }
  *out_take = NULL;
  demod_ctx c;
  memset(&c, 0, sizeof c);
  c.report = report;
  c.want_take = 1;
  int rc = backup_demodulate(&c, left, right, frames, stride, sample_rate, options);
  if (c.kept.present && (rc == VORLIG_OK || rc == VORLIG_ERR_NOT_FOUND)) {
    vorlig_take *t = (vorlig_take *)vorlig_alloc_array_zeroed(&c.a, 1, sizeof *t);
    if (t == NULL) {
      kept_release(&c, &c.kept);
      report->status = VORLIG_ERR_NO_MEMORY;
      return VORLIG_ERR_NO_MEMORY;
    }
    t->allocate = c.a.allocate;
    t->free = c.a.free;
    t->user = c.a.user;
    t->stream = c.kept.bytes;
    t->stream_length = c.kept.length;
    t->active_start_frame = c.span_start;
    t->start_symbol = c.kept.start_symbol;
    t->left = c.kept.left;
    t->right = c.kept.right;
    rc = c.kept.status;
    report->channels_swapped = c.kept.swapped;
    report->start_symbol = c.kept.start_symbol;
    report->timing = c.kept.timing_kind;
    report->packet_count = c.kept.packets;
    if (rc != VORLIG_OK) report->body_bytes = 0;
    memset(&c.kept, 0, sizeof c.kept);
    *out_take = t;
  } else if (c.kept.present) {
    kept_release(&c, &c.kept);
  }
  report->status = rc;
  return rc;
}

const uint8_t *vorlig_take_stream(const vorlig_take *take, uint64_t *out_length) {
  if (take == NULL) {
    if (out_length != NULL) *out_length = 0;
    return NULL;
  }
  if (out_length != NULL) *out_length = take->stream_length;
  return take->stream;
}

void vorlig_take_free(vorlig_take *take) {
  if (take == NULL) return;
  vorlig_alloc_ctx a = {take->allocate, take->free, take->user};
  timing_release(&a, &take->left);
  timing_release(&a, &take->right);
  vorlig_release(&a, take->stream);
  vorlig_release(&a, take);
}
