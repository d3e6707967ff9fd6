/* The analytic signal of a channel in bounded blocks (band-passed, zero phase), and mixing
 * it down by the carrier. */
#include <math.h>
#include <string.h>

#include "vorlig_internal.h"

int vorlig_blocks_design(demod_ctx *c) {
  /* A symbol is one carrier cycle, so its spectrum is wide: the band keeps most of it
   * (from 500 Hz up to 22 kHz or just under the recording's own limit). */
  double top = 0.49 * c->rate < 22000 ? 0.49 * c->rate : 22000;
  int rc = vorlig_bandpass_design(6, 500, top, c->rate, &c->blocks.bandpass);
  if (rc != VORLIG_OK) return rc;
  c->blocks.d = vorlig_next_pow2((uint64_t)trunc(c->rate * 0.12));
  return VORLIG_OK;
}

void vorlig_blocks_release(demod_ctx *c) {
  vorlig_release(&c->a, c->blocks.fft);
  vorlig_release(&c->a, c->blocks.filtered);
  vorlig_release(&c->a, c->blocks.filter_work);
  c->blocks.fft = NULL;
  c->blocks.filtered = NULL;
  c->blocks.filter_work = NULL;
}

/* One table serves every transform up to its length, so it is made once per call. */
int vorlig_ensure_twiddles(demod_ctx *c, uint64_t n) {
  if (c->twiddles_n >= n) return VORLIG_OK;
  vorlig_release(&c->a, c->twiddles);
  c->twiddles = (vl_complex *)vorlig_alloc_array(&c->a, n, sizeof(vl_complex));
  c->twiddles_n = c->twiddles ? n : 0;
  if (c->twiddles == NULL) return VORLIG_ERR_NO_MEMORY;
  vorlig_fft_twiddles(c->twiddles, n);
  return VORLIG_OK;
}

void vorlig_twiddles_release(demod_ctx *c) {
  vorlig_release(&c->a, c->twiddles);
  c->twiddles = NULL;
  c->twiddles_n = 0;
}

static int blocks_prepare(demod_ctx *c) {
  if (c->blocks.fft != NULL) return VORLIG_OK;
  /* A block never holds more than 16d frames, nor more than the span. */
  uint64_t cap = vorlig_next_pow2(16 * c->blocks.d < c->span_length ? 16 * c->blocks.d : c->span_length);
  if (cap < 2) cap = 2;
  uint64_t pad = 6 * (uint64_t)c->blocks.bandpass.sections + 3;
  c->blocks.fft_cap = cap;
  int rc = vorlig_ensure_twiddles(c, cap);
  if (rc != VORLIG_OK) return rc;
  c->blocks.fft = (vl_complex *)vorlig_alloc_array(&c->a, cap, sizeof(vl_complex));
  c->blocks.filtered = (double *)vorlig_alloc_array(&c->a, cap, sizeof(double));
  c->blocks.filter_work = (double *)vorlig_alloc_array(&c->a, cap + 2 * pad, sizeof(double));
  if (c->blocks.fft == NULL || c->blocks.filtered == NULL || c->blocks.filter_work == NULL) {
    vorlig_blocks_release(c);
    return VORLIG_ERR_NO_MEMORY;
  }
  return VORLIG_OK;
}

/* Analytic signal of n filtered samples held in c->blocks.filtered, into c->blocks.fft. */
static int analytic_signal(demod_ctx *c, uint64_t n) {
  uint64_t k = vorlig_next_pow2(n);
  if (k > c->blocks.fft_cap) return VORLIG_ERR_SPACE;
  vl_complex *f = c->blocks.fft;
  for (uint64_t i = 0; i < n; i++) f[i] = vl_cx(c->blocks.filtered[i], 0);
  for (uint64_t i = n; i < k; i++) f[i] = vl_cx(0, 0);
  /* The spectrum stays in bit-reversed order between the two transforms. */
  vorlig_fft_forward_bitrev(f, k, c->twiddles);
  uint64_t half = k / 2;
  for (uint64_t p = 0, b = 0; p < k; p++) {
    if (b != 0 && b != half) {
      if (b < half) {
        f[p].re *= 2;
        f[p].im *= 2;
      } else {
        f[p] = vl_cx(0, 0);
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
int vorlig_analytic_blocks(demod_ctx *c, uint64_t a, uint64_t b, vl_complex *out) {
  int rc = blocks_prepare(c);
  if (rc != VORLIG_OK) return rc;
  uint64_t block = 14 * c->blocks.d;
  for (uint64_t bs = a; bs < b; bs += block) {
    uint64_t be = bs + block < b ? bs + block : b;
    uint64_t fs = bs > c->blocks.d ? bs - c->blocks.d : 0;
    uint64_t fe = be + c->blocks.d < c->span_length ? be + c->blocks.d : c->span_length;
    const float *src = c->channel + (c->span_start + fs) * c->stride;
    rc = vorlig_zero_phase_filter(&c->blocks.bandpass, src, c->stride, fe - fs, c->blocks.filtered,
                                  c->blocks.filter_work);
    if (rc != VORLIG_OK) return rc;
    rc = analytic_signal(c, fe - fs);
    if (rc != VORLIG_OK) return rc;
    memcpy(out + (bs - a), c->blocks.fft + (bs - fs), (size_t)(be - bs) * sizeof(vl_complex));
  }
  return VORLIG_OK;
}

/* Multiplies sample k (span frame first + k) by exp(-j 2 pi f (first + k) / rate). A phasor
 * steps between exact re-anchors every 1,024 frames to keep the cost of sin and cos low. */
void vorlig_mix_down(vl_complex *s, uint64_t n, uint64_t first, double f, double rate) {
  double step_angle = -2 * VL_PI * f / rate;
  vl_complex step = vl_cx(cos(step_angle), sin(step_angle));
  for (uint64_t k = 0; k < n; k += 1024) {
    double cycles = f * (double)(first + k) / rate;
    cycles -= floor(cycles);
    double angle = -2 * VL_PI * cycles;
    vl_complex w = vl_cx(cos(angle), sin(angle));
    uint64_t e = k + 1024 < n ? k + 1024 : n;
    for (uint64_t i = k; i < e; i++) {
      s[i] = vl_cmul(s[i], w);
      w = vl_cmul(w, step);
    }
  }
}
