/* The carrier estimate: the peak of the fourth-power spectrum near four times the nominal
 * carrier, on a four-times finer grid, refined between bins. */
#include <math.h>

#include "vorlig_internal.h"

int vorlig_estimate_carrier(demod_ctx *c, const vl_complex *samples, uint64_t m, double f0, double h,
                            double *out) {
  if (m > ESTIMATE_MAX_FRAMES) m = ESTIMATE_MAX_FRAMES;
  if (m < 32) return VORLIG_ERR_NO_SIGNAL;
  double r = c->rate;
  uint64_t p = vorlig_next_pow2(m);
  double fine = 4.0 * (double)p;
  /* The bound is 2^63, so the fine bin numbers below fit int64_t. */
  if (!(fine < 9.2233720368547758e18)) return VORLIG_ERR_RANGE;
  double spacing = r / fine;
  /* Four times f0, wrapped into [-r/2, r/2). With r = 44100 and f0 = 6000, 24000 becomes -20100. */
  double centre = vorlig_wrap_positive(r / 2 + 4 * f0, r) - r / 2;
  double hw = 4 * h;
  double lo_d = floor((centre - hw) / spacing);
  double hi_d = ceil((centre + hw) / spacing);
  if (lo_d - 1 < -2.0 * (double)p || hi_d + 1 >= 2.0 * (double)p) return VORLIG_ERR_RANGE;
  int64_t lo = (int64_t)lo_d, hi = (int64_t)hi_d;
  /* One extra bin on each side gives the later refinement its neighbours: lo = -5 and hi = 5 take
     13 entries, with j = -6 at index 0. */
  uint64_t width = (uint64_t)(hi - lo + 3);
  double *mag = (double *)vorlig_alloc_array(&c->a, width, sizeof(double));
  int rc = vorlig_ensure_twiddles(c, p);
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
    vl_complex step = vl_cx(cos(a0), sin(a0));
    vl_complex w = vl_cx(1, 0);
    for (uint64_t n = 0; n < m; n++) {
      if ((n & 1023) == 0) {
        double ang = a0 * (double)n;
        w = vl_cx(cos(ang), sin(ang));
      }
      vl_complex q = vl_cpow4(vl_cnorm(samples[n]));
      buf[n] = k == 0 ? q : vl_cmul(q, w);
      w = vl_cmul(w, step);
    }
    for (uint64_t n = m; n < p; n++) buf[n] = vl_cx(0, 0);
    vorlig_fft_forward_bitrev(buf, p, tw);
    for (int64_t j = lo - 1; j <= hi + 1; j++) {
      /* Negative bins wrap to the top. With p = 1024, j = -3 becomes 4093, which is filled in pass
         k = 1 from FFT bin 1023. */
      int64_t jj = ((j % total) + total) % total;
      if ((jj & 3) != k) continue;
      mag[j - (lo - 1)] = vl_cabs(buf[vorlig_bit_reverse((uint64_t)(jj >> 2), p)]);
    }
  }
  vorlig_release(&c->a, buf);
  int64_t best = 0;
  double best_mag = -1;
  int found = 0;
  /* Non-negative bins come first and only a strictly greater value replaces the best, so a tie
     keeps the earlier bin. */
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
  /* Fits a parabola through the peak and its neighbours: magnitudes 4, 6, 5 give den = -3 and
     delta = +0.17 bin. A flat top stays on the bin. */
  double den = av - 2 * bv + cv;
  double delta = fabs(den) < 1e-12 ? 0 : 0.5 * (av - cv) / den;
  /* This frequency is still wrapped, so the multiple of r that brings it nearest 4 * f0 is added
     back before dividing. With r = 44100 and f0 = 6000, -20000 becomes 24100, giving 6025. */
  double f4 = ((double)best + delta) * spacing;
  *out = (nearbyint((4 * f0 - f4) / r) * r + f4) / 4;
  return VORLIG_OK;
}
