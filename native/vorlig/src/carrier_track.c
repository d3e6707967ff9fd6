/* The carrier track, a phase-locked loop over the fourth-power baseband, window by window.
 * The carrier runs one cycle per symbol, so the phase of the baseband tells both the
 * carrier's wander and how far the symbol clock has moved: a quarter turn of the
 * fourth-power phase is a quarter symbol. Speed that wobbles moves both faster than fixed
 * estimates and wide timing blocks follow; the loop follows them window by window. */
#include <math.h>
#include <string.h>

#include "vorlig_internal.h"

#define TRACK_SYMBOLS 16.0    /* symbols per window of the carrier track */
#define TRACK_START 128u      /* windows the loop pulls in over before it starts */
#define TRACK_ALPHA 0.42      /* loop gains: natural frequency 0.3 rad per window, damping 0.7 */
#define TRACK_BETA 0.09
#define TRACK_POWER_GATE 0.3  /* windows weaker than this share of the running power coast, */
#define TRACK_COHERENCE_GATE 0.25 /* and so do windows whose fourth powers do not agree */
#define TRACK_COAST 32u      /* quiet windows the loop coasts at its speed; after more it holds */
#define TRACK_REACQUIRE 16u  /* windows whose step sets the speed when the signal returns */

void vorlig_track_release(demod_ctx *c) {
  vorlig_release(&c->a, c->track.sums);
  vorlig_release(&c->a, c->track.power);
  vorlig_release(&c->a, c->track.phase);
  vorlig_release(&c->a, c->track.heard);
  memset(&c->track, 0, sizeof c->track);
}

int vorlig_track_prepare(demod_ctx *c) {
  vorlig_track_release(c);
  double w = nearbyint(TRACK_SYMBOLS * c->sps);
  c->track.window = w < 8 ? 8 : (uint64_t)w;
  c->track.cap = c->span_length / c->track.window + 1;
  c->track.sums = (vl_complex *)vorlig_alloc_array(&c->a, c->track.cap, sizeof(vl_complex));
  c->track.power = (double *)vorlig_alloc_array(&c->a, c->track.cap, sizeof(double));
  c->track.phase = (double *)vorlig_alloc_array(&c->a, c->track.cap, sizeof(double));
  c->track.heard = (uint8_t *)vorlig_alloc_array(&c->a, c->track.cap, 1);
  if (c->track.sums == NULL || c->track.power == NULL || c->track.phase == NULL || c->track.heard == NULL) {
    vorlig_track_release(c);
    return VORLIG_ERR_NO_MEMORY;
  }
  return VORLIG_OK;
}

/* Adds the baseband of span frames [a, a + n) to the windows; frames skipped since the last
 * range count as silence, frames already added are not added again. */
void vorlig_track_add(demod_ctx *c, const vl_complex *s, uint64_t a, uint64_t n) {
  uint64_t w = c->track.window;
  uint64_t f = c->track.done;
  uint64_t end = a + n;
  if (f >= end) return;
  vl_complex acc = c->track.acc;
  double power = c->track.acc_power;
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
      if (c->track.count < c->track.cap) {
        c->track.sums[c->track.count] = acc;
        c->track.power[c->track.count++] = power;
      }
      acc = vl_cx(0, 0);
      power = 0;
      left = w;
    }
  }
  c->track.done = f;
  c->track.acc = acc;
  c->track.acc_power = power;
}

static double wrap_pi(double a) { return vorlig_wrap_positive(a + VL_PI, 2 * VL_PI) - VL_PI; }

static int track_heard(const demod_ctx *c, uint64_t w, double level) {
  const vl_complex q = c->track.sums[w];
  double power = c->track.power[w];
  return power > 0 && power >= TRACK_POWER_GATE * level && vl_cabs(q) >= TRACK_COHERENCE_GATE * power;
}

/* One step of the loop at window w: returns the window's phase and moves theta and omega on
 * to the next window. Weak or disagreeing windows coast at the loop's speed for a while; a
 * longer quiet holds the phase instead, since a speed carried on through seconds of silence
 * ends up wherever its small error takes it (and each channel's somewhere else). When the
 * signal comes back after such a quiet, the loop starts again from the window's own phase,
 * taken nearest the held one, and from the speed of the windows that follow. */
static double track_step(demod_ctx *c, uint64_t w, uint64_t end, double *theta, double *omega, double *level,
                         uint64_t *quiet) {
  const vl_complex q = c->track.sums[w];
  double phase = *theta;
  if (track_heard(c, w, *level)) {
    double e = wrap_pi(atan2(q.im, q.re) - *theta);
    if (*quiet > TRACK_COAST) {
      vl_complex lag = vl_cx(0, 0);
      for (uint64_t k = w; k + 1 < end && k < w + TRACK_REACQUIRE; k++) {
        if (!track_heard(c, k + 1, *level)) break;
        const vl_complex a = c->track.sums[k], b = c->track.sums[k + 1];
        lag = vl_cx(lag.re + b.re * a.re + b.im * a.im, lag.im + b.im * a.re - b.re * a.im);
      }
      phase = *theta + e;
      *omega = lag.re != 0 || lag.im != 0 ? atan2(lag.im, lag.re) : 0;
    } else {
      phase = *theta + TRACK_ALPHA * e;
      *omega += TRACK_BETA * e;
    }
    *level = 0.99 * *level + 0.01 * c->track.power[w];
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
void vorlig_track_run(demod_ctx *c, int final) {
  const vl_complex *q = c->track.sums;
  uint64_t n = c->track.count;
  if (c->track.locked == 0) {
    if (n == 0 || (n < TRACK_START && !final)) return;
    uint64_t m = n < TRACK_START ? n : TRACK_START;
    vl_complex lag = vl_cx(0, 0);
    double level = 0;
    for (uint64_t w = 0; w < m; w++) {
      if (c->track.power[w] > level) level = c->track.power[w];
      if (w + 1 < m) lag = vl_cx(lag.re + q[w + 1].re * q[w].re + q[w + 1].im * q[w].im,
                              lag.im + q[w + 1].im * q[w].re - q[w + 1].re * q[w].im);
    }
    double omega = m > 1 ? -atan2(lag.im, lag.re) : 0;
    double theta = atan2(q[m - 1].im, q[m - 1].re);
    double phase = theta;
    uint64_t quiet = 0;
    /* The pull-in run coasts through any quiet (it only has to reach the first window). */
    for (uint64_t w = m; w-- > 0; quiet = 0) phase = track_step(c, w, 0, &theta, &omega, &level, &quiet);
    c->track.theta = phase;
    c->track.omega = -omega;
    c->track.level = level;
    c->track.quiet = 0;
  }
  double theta = c->track.theta, omega = c->track.omega, level = c->track.level;
  uint64_t quiet = c->track.quiet;
  for (uint64_t w = c->track.locked; w < n; w++) {
    c->track.phase[w] = track_step(c, w, n, &theta, &omega, &level, &quiet);
    c->track.heard[w] = quiet == 0;
  }
  c->track.theta = theta;
  c->track.omega = omega;
  c->track.level = level;
  c->track.quiet = quiet;
  c->track.locked = n;
}

/* Whether the loop heard the signal in at least a quarter of the windows over symbols [s0, s1). */
int vorlig_track_heard_over(const demod_ctx *c, uint64_t s0, uint64_t s1) {
  uint64_t n = c->track.locked;
  if (n == 0) return 1;
  double per = c->sps / (double)c->track.window;
  uint64_t w0 = (uint64_t)((double)s0 * per), w1 = (uint64_t)ceil((double)s1 * per);
  if (w1 > n) w1 = n;
  if (w0 >= w1) return 1;
  uint64_t heard = 0;
  for (uint64_t w = w0; w < w1; w++) heard += c->track.heard[w];
  return 4 * heard >= w1 - w0;
}

/* Timing offset (samples) the track puts at window w, and the symbol position of that window. */
static double track_window_offset(const demod_ctx *c, uint64_t w) {
  return -c->sps * (c->track.phase[w] - c->track.phase[0]) / (8 * VL_PI);
}
static double track_window_symbol(const demod_ctx *c, uint64_t w) {
  return (((double)w + 0.5) * (double)c->track.window - track_window_offset(c, w)) / c->sps;
}

/* The track at symbol position i: timing offset in samples and fourth-power phase, by linear
 * interpolation between windows and held beyond the first and last. */
void vorlig_track_at(const demod_ctx *c, double i, double *offset, double *phase) {
  uint64_t n = c->track.locked;
  if (n == 0) {
    if (offset) *offset = 0;
    if (phase) *phase = 0;
    return;
  }
  double g = i * c->sps / (double)c->track.window - 0.5;
  uint64_t w = g <= 0 ? 0 : g >= (double)(n - 1) ? n - 1 : (uint64_t)g;
  while (w > 0 && track_window_symbol(c, w) > i) w--;
  while (w + 1 < n && track_window_symbol(c, w + 1) <= i) w++;
  double k0 = track_window_symbol(c, w);
  if (w + 1 >= n || i <= k0) {
    if (offset) *offset = track_window_offset(c, w);
    if (phase) *phase = c->track.phase[w];
    return;
  }
  double k1 = track_window_symbol(c, w + 1);
  double f = (i - k0) / (k1 - k0);
  if (offset) *offset = track_window_offset(c, w) + (track_window_offset(c, w + 1) - track_window_offset(c, w)) * f;
  if (phase) *phase = c->track.phase[w] + (c->track.phase[w + 1] - c->track.phase[w]) * f;
}
