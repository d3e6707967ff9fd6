/* Signal building blocks of the demodulator: band-pass design, zero-phase filtering,
 * radix-2 FFT and phase helpers. All in double precision over f32 input. */
#include <math.h>
#include <string.h>

#include "vorlig_internal.h"

/* Provides the filter and transform arithmetic for the demodulator. A band-pass is designed as
   second-order sections, then run over the samples forwards and backwards so that its delays
   cancel. The transforms share one twiddle table, which must be built first and also serves
   smaller powers of two. The forward transform leaves its output in bit-reversed order and the
   inverse expects that order, so a pair can skip the reordering; the radix-2 entry point adds it.
   The inverse is not scaled, so a round trip multiplies the data by n. */
uint64_t vorlig_next_pow2(uint64_t v) {
  uint64_t p = 1;
  while (p < v && p < ((uint64_t)1 << 62)) p <<= 1;
  return p;
}

/* For positive b the result lies in [0, b): -1 with b = 4 gives 3. A tiny negative remainder can
   round up to b when b is added, hence the last test. */
double vorlig_wrap_positive(double a, double b) {
  double r = fmod(a, b);
  if (r < 0) r += b;
  if (r == b) r = 0;
  return r;
}

/* Replaces jumps of half a turn or more by their equivalent within half a turn and carries the
   correction forward. Going from 3.0 to -3.0 is a jump of -6, taken as +0.283, so the second value
   becomes 3.283. Differences use the raw values, so previous is saved before v[i] changes. */
void vorlig_unwrap_phase(double *v, uint64_t n) {
  double correction = 0;
  double previous = n > 0 ? v[0] : 0;
  for (uint64_t i = 1; i < n; i++) {
    double d = v[i] - previous;
    previous = v[i];
    double w = vorlig_wrap_positive(d + VL_PI, 2 * VL_PI) - VL_PI;
    if (w == -VL_PI && d > 0) w = VL_PI;
    if (fabs(d) >= VL_PI) correction += w - d;
    v[i] += correction;
  }
}

int vorlig_bandpass_design(int sections, double f1, double f2, double rate, vl_bandpass *out) {
  if (sections < 2 || sections > VL_MAX_SECTIONS || (sections & 1)) return VORLIG_ERR_ARG;
  if (!(rate > 0) || !(f1 > 0) || !(f1 < f2) || !(f2 < rate / 2)) return VORLIG_ERR_RANGE;
  int n = sections;
  /* Bends the edges to match the bilinear map z = (4 + s) / (4 - s) below, so they land exactly on
     f1 and f2. */
  double w1 = 4 * tan(VL_PI * f1 / rate);
  double w2 = 4 * tan(VL_PI * f2 / rate);
  double w0sq = w1 * w2;
  double bw = w2 - w1;
  vl_complex analog[2 * VL_MAX_SECTIONS];
  int count = 0;
  for (int k = 0; k < n; k++) {
    /* Spaces the low-pass prototype's poles evenly on the left half circle; for n = 2 the angles
       are -45 and +45 degrees. Each then splits into two band-pass poles, the roots of s^2 - 2qs +
       w0sq. */
    double t = VL_PI * (2.0 * k - n + 1) / (2.0 * n);
    vl_complex q = vl_cx(-(bw / 2) * cos(t), -(bw / 2) * sin(t));
    vl_complex q2 = vl_cmul(q, q);
    vl_complex r = vl_csqrt(vl_cx(q2.re - w0sq, q2.im));
    analog[count++] = vl_cx(q.re + r.re, q.im + r.im);
    analog[count++] = vl_cx(q.re - r.re, q.im - r.im);
  }
  int made = 0;
  for (int i = 0; i < count; i++) {
    vl_complex s = analog[i];
    vl_complex z = vl_cdiv(vl_cx(4 + s.re, s.im), vl_cx(4 - s.re, -s.im));
    /* Keeps one pole of each conjugate pair, as a section with real coefficients covers both. Its
       zeros sit at 0 Hz and half the rate. Real poles leave fewer than n sections, which is
       refused below. */
    if (z.im > 0) {
      if (made >= n) return VORLIG_ERR_RANGE;
      vl_sos *sec = &out->sos[made++];
      sec->b0 = 1;
      sec->b1 = 0;
      sec->b2 = -1;
      sec->a1 = -2 * z.re;
      sec->a2 = z.re * z.re + z.im * z.im;
    }
  }
  if (made != n) return VORLIG_ERR_RANGE;
  vl_complex prod = vl_cx(1, 0);
  for (int i = 0; i < count; i++) prod = vl_cmul(prod, vl_cx(4 - analog[i].re, -analog[i].im));
  vl_complex g = vl_cdiv(vl_cx(pow(4.0, n), 0), prod);
  /* Conjugate pairs make the product real apart from rounding, so only g.re is used. The first
     section carries the gain of the whole chain. */
  double gain = g.re * pow(bw, n);
  out->sos[0].b0 *= gain;
  out->sos[0].b1 *= gain;
  out->sos[0].b2 *= gain;
  out->sections = n;
  return VORLIG_OK;
}

/* Transposed direct form II. All sections advance together sample by sample, so the
 * sections' recurrences overlap in the processor instead of running one after another. */
static void sos_filter(const vl_bandpass *bp, double *x, uint64_t n, const double *zi_unit, double scale) {
  int ns = bp->sections;
  double z1[VL_MAX_SECTIONS], z2[VL_MAX_SECTIONS];
  for (int k = 0; k < ns; k++) {
    z1[k] = zi_unit[2 * k] * scale;
    z2[k] = zi_unit[2 * k + 1] * scale;
  }
  const vl_sos *s = bp->sos;
  /* Same recurrence as the general loop below, with a constant section count for the common sizes;
     a change to one must be made in the other. */
  if (ns == 6 || ns == 4) {
    for (uint64_t i = 0; i < n; i++) {
      double v = x[i];
      for (int k = 0; k < (ns == 6 ? 6 : 4); k++) {
        double y = s[k].b0 * v + z1[k];
        /* The order matters: y needs the old z1, and z1 needs the old z2 before the next line
           overwrites it. */
        z1[k] = s[k].b1 * v - s[k].a1 * y + z2[k];
        z2[k] = s[k].b2 * v - s[k].a2 * y;
        v = y;
      }
      x[i] = v;
    }
    return;
  }
  for (uint64_t i = 0; i < n; i++) {
    double v = x[i];
    for (int k = 0; k < ns; k++) {
      double y = s[k].b0 * v + z1[k];
      z1[k] = s[k].b1 * v - s[k].a1 * y + z2[k];
      z2[k] = s[k].b2 * v - s[k].a2 * y;
      v = y;
    }
    x[i] = v;
  }
}

/* Finds the state each section settles into for a constant input of 1, so that a scaled copy
   starts the filter without a step transient. s is the constant reaching the section; a band-pass
   designed here blocks it in the first, so the later ones start at zero. */
static void steady_state(const vl_bandpass *bp, double *zi) {
  double s = 1;
  for (int k = 0; k < bp->sections; k++) {
    const vl_sos *q = &bp->sos[k];
    double den = 1 + q->a1 + q->a2;
    zi[2 * k] = s * (q->b1 - q->a1 * q->b0 + q->b2 - q->a2 * q->b0) / den;
    zi[2 * k + 1] = s * ((1 + q->a1) * (q->b2 - q->a2 * q->b0) - q->a2 * (q->b1 - q->a1 * q->b0)) / den;
    s *= (q->b0 + q->b1 + q->b2) / den;
  }
}

/* A single NaN or infinity would otherwise stay in the recursive filter's state and spoil the
   samples after it. */
static double finite_or_zero(float v) { return isfinite(v) ? (double)v : 0.0; }

/* Filters, reverses and filters again, which cancels the phase shift and squares the magnitude
   response. work must hold n + 2 * pad values; six sections give a pad of 39, so at least 40
   samples are needed. */
int vorlig_zero_phase_filter(const vl_bandpass *bp, const float *in, uint64_t stride, uint64_t n, double *out,
                             double *work) {
  if (bp->sections < 1 || bp->sections > VL_MAX_SECTIONS) return VORLIG_ERR_ARG;
  uint64_t pad = 6 * (uint64_t)bp->sections + 3;
  if (n <= pad) return VORLIG_ERR_NO_SIGNAL;
  uint64_t total = n + 2 * pad;
  double first = finite_or_zero(in[0]);
  double last = finite_or_zero(in[(n - 1) * stride]);
  /* Extends the signal by point reflection about its end sample, keeping level and slope: samples
     5, 7 are preceded by 3. */
  for (uint64_t i = 0; i < pad; i++) work[i] = 2 * first - finite_or_zero(in[(pad - i) * stride]);
  for (uint64_t i = 0; i < n; i++) work[pad + i] = finite_or_zero(in[i * stride]);
  for (uint64_t k = 1; k <= pad; k++) work[pad + n + k - 1] = 2 * last - finite_or_zero(in[(n - 1 - k) * stride]);
  double zi[2 * VL_MAX_SECTIONS];
  steady_state(bp, zi);
  sos_filter(bp, work, total, zi, work[0]);
  for (uint64_t i = 0, j = total - 1; i < j; i++, j--) {
    double t = work[i];
    work[i] = work[j];
    work[j] = t;
  }
  sos_filter(bp, work, total, zi, work[0]);
  /* work is still reversed after the second pass, so it is read from the back, past the padding. */
  for (uint64_t i = 0; i < n; i++) out[i] = work[total - 1 - pad - i];
  return VORLIG_OK;
}

void vorlig_fft_twiddles(vl_complex *table, uint64_t n) {
  if (n < 2) return;
  table[0] = vl_cx(1, 0);
  /* The top level, exp(-j pi k / h) for k < h, from the first octant by symmetry;
   * every lower level is the one above it taken at even indices. */
  uint64_t h = n / 2;
  uint64_t q = h / 4;
  for (uint64_t k = 0; k <= q && k < h; k++) {
    double a = VL_PI * (double)k / (double)h;
    double c = cos(a), s = sin(a);
    table[h + k] = vl_cx(c, -s);
    if (h >= 4) {
      table[h + h / 2 - k] = vl_cx(s, -c);
      if (k > 0) table[h + h / 2 + k] = vl_cx(-s, -c);
      if (k > 0 && k <= q) table[h + h - k] = vl_cx(-c, -s);
    }
  }
  /* Below 4 there is no octant to mirror, so the entries are computed directly. */
  if (h < 4) {
    for (uint64_t k = 0; k < h; k++) {
      double a = -VL_PI * (double)k / (double)h;
      table[h + k] = vl_cx(cos(a), sin(a));
    }
  }
  for (uint64_t lv = h / 2; lv >= 1; lv >>= 1)
    for (uint64_t k = 0; k < lv; k++) table[lv + k] = table[2 * lv + 2 * k];
}

/* Reverses the log2(n) low bits: for n = 8, 3 (011) becomes 6 (110). */
uint64_t vorlig_bit_reverse(uint64_t v, uint64_t n) {
  uint64_t r = 0;
  for (uint64_t bit = 1; bit < n; bit <<= 1) {
    r <<= 1;
    if (v & bit) r |= 1;
  }
  return r;
}

/* Small transforms run stage by stage; larger ones split first so each half works in cache. */
#define FFT_ITERATIVE_MAX 2048u

static void dif_stage(vl_complex *x, uint64_t h, const vl_complex *t) {
  const vl_complex *w = t + h;
  for (uint64_t k = 0; k < h; k++) {
    vl_complex a = x[k], b = x[k + h];
    x[k] = vl_cx(a.re + b.re, a.im + b.im);
    double dr = a.re - b.re, di = a.im - b.im;
    x[k + h] = vl_cx(dr * w[k].re - di * w[k].im, dr * w[k].im + di * w[k].re);
  }
}

/* Undoes dif_stage by applying the conjugate twiddle before the sum and difference, leaving both
   values doubled. */
static void dit_inverse_stage(vl_complex *x, uint64_t h, const vl_complex *t) {
  const vl_complex *w = t + h;
  for (uint64_t k = 0; k < h; k++) {
    vl_complex a = x[k], b = x[k + h];
    double br = b.re * w[k].re + b.im * w[k].im;
    double bi = b.im * w[k].re - b.re * w[k].im;
    x[k] = vl_cx(a.re + br, a.im + bi);
    x[k + h] = vl_cx(a.re - br, a.im - bi);
  }
}

void vorlig_fft_forward_bitrev(vl_complex *x, uint64_t n, const vl_complex *table) {
  if (n < 2) return;
  if (n <= FFT_ITERATIVE_MAX) {
    for (uint64_t h = n / 2; h >= 1; h >>= 1)
      for (uint64_t i = 0; i < n; i += 2 * h) dif_stage(x + i, h, table);
    return;
  }
  /* After this stage the halves are independent transforms. The table is indexed by half length,
     so both use it unchanged. */
  dif_stage(x, n / 2, table);
  vorlig_fft_forward_bitrev(x, n / 2, table);
  vorlig_fft_forward_bitrev(x + n / 2, n / 2, table);
}

void vorlig_fft_inverse_from_bitrev(vl_complex *x, uint64_t n, const vl_complex *table) {
  if (n < 2) return;
  if (n <= FFT_ITERATIVE_MAX) {
    for (uint64_t h = 1; h < n; h <<= 1)
      for (uint64_t i = 0; i < n; i += 2 * h) dit_inverse_stage(x + i, h, table);
    return;
  }
  vorlig_fft_inverse_from_bitrev(x, n / 2, table);
  vorlig_fft_inverse_from_bitrev(x + n / 2, n / 2, table);
  dit_inverse_stage(x, n / 2, table);
}

static void bit_reverse_permute(vl_complex *data, uint64_t n) {
  /* j steps through the bit-reversed counterpart of i by carrying from the top bit down. Swapping
     only when i < j keeps a pair from being swapped back. */
  for (uint64_t i = 1, j = 0; i < n; i++) {
    uint64_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      vl_complex t = data[i];
      data[i] = data[j];
      data[j] = t;
    }
  }
}

/* Takes and returns natural order. n must be a power of two no larger than the table's size;
   lengths 0 and 1 are left as they are. */
int vorlig_fft_radix2(vl_complex *data, uint64_t n, int inverse, const vl_complex *table, uint64_t table_n) {
  if (n < 2) return VORLIG_OK;
  if (n & (n - 1)) return VORLIG_ERR_RANGE;
  if (table_n < n) return VORLIG_ERR_ARG;
  if (inverse) {
    bit_reverse_permute(data, n);
    vorlig_fft_inverse_from_bitrev(data, n, table);
  } else {
    vorlig_fft_forward_bitrev(data, n, table);
    bit_reverse_permute(data, n);
  }
  return VORLIG_OK;
}
