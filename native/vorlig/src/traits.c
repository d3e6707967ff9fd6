/* What a recording's spectrum and channels say about why no backup could be read from it:
 * measured over its loudest stretches, with plain power spectra. */
#include <math.h>
#include <string.h>

#include "vorlig_internal.h"

/* Measures how a stereo recording's power is spread over frequency and how alike its channels are.
   Blocks are first rated by loudness; a spread of the loud ones is then windowed and transformed,
   and both channels' power is summed per bin. Band means become ratios, mostly against the 6000 to
   9500 Hz band, while the correlation comes from the unwindowed samples of the same blocks. */
#define TRAITS_BLOCK 4096u
#define TRAITS_MAX_BLOCKS 256u

static const double TRAITS_PI = 3.14159265358979323846;

/* Mean power of the bins from f1 to f2 Hz (0 when the band lies above the recording's). */
static double band_power(const double *power, uint64_t n, double rate, double f1, double f2) {
  /* Rounding inward keeps only bins inside the band: at 44100 Hz, 6000 to 9500 Hz is bins 558 to
     882, a mean over 325. */
  uint64_t lo = (uint64_t)ceil(f1 * n / rate), hi = (uint64_t)floor(f2 * n / rate);
  if (hi > n / 2) hi = n / 2;
  if (lo > hi) return 0;
  double sum = 0;
  for (uint64_t k = lo; k <= hi; k++) sum += power[k];
  return sum / (double)(hi - lo + 1);
}

int vorlig_recording_traits(const float *left, const float *right, uint64_t frames, uint64_t stride,
                            double sample_rate, const vorlig_allocator *allocator, vorlig_recording_traits_t *out) {
  if (out != NULL) memset(out, 0, sizeof *out);
  if (left == NULL || right == NULL || out == NULL || stride == 0) return VORLIG_ERR_ARG;
  /* Keeps the largest sample index, (frames - 1) * stride, well within 64 bits. */
  if (frames > 0 && (frames - 1 > (((uint64_t)1 << 62) - 2) / stride)) return VORLIG_ERR_ARG;
  /* The negated comparison also rejects NaN. */
  if (!(sample_rate > 36000) || sample_rate > 192000) return VORLIG_ERR_RANGE;
  vorlig_alloc_ctx a;
  if (vorlig_allocator_resolve(allocator, &a) != VORLIG_OK) return VORLIG_ERR_ARG;
  const uint64_t n = TRAITS_BLOCK;
  /* A tail shorter than a block is ignored: 10000 frames give 2 blocks. */
  const uint64_t blocks = frames / n;
  if (blocks == 0) return VORLIG_ERR_NO_SIGNAL;
  /* Block loudness first, so that silence before and after the backup does not count. */
  double *rms = vorlig_alloc_array(&a, blocks, sizeof(double));
  double *power = vorlig_alloc_array_zeroed(&a, n, sizeof(double));
  vl_complex *table = vorlig_alloc_array(&a, n, sizeof(vl_complex));
  vl_complex *data = vorlig_alloc_array(&a, n, sizeof(vl_complex));
  if (rms == NULL || power == NULL || table == NULL || data == NULL) {
    vorlig_release(&a, rms);
    vorlig_release(&a, power);
    vorlig_release(&a, table);
    vorlig_release(&a, data);
    return VORLIG_ERR_NO_MEMORY;
  }
  double loudest = 0;
  for (uint64_t b = 0; b < blocks; b++) {
    double sum = 0;
    for (uint64_t i = b * n; i < (b + 1) * n; i++) {
      const double l = left[i * stride], r = right[i * stride];
      if (isfinite(l) && isfinite(r)) sum += l * l + r * r;
    }
    rms[b] = sqrt(sum / (double)(2 * n));
    if (rms[b] > loudest) loudest = rms[b];
  }
  int status = VORLIG_OK;
  /* From here a failure only sets status; the loops below then skip themselves and the buffers are
     released at the end. */
  if (!(loudest > 1e-5)) status = VORLIG_ERR_NO_SIGNAL;
  uint64_t loud = 0;
  for (uint64_t b = 0; status == VORLIG_OK && b < blocks; b++) loud += rms[b] >= 0.2 * loudest;
  /* At most TRAITS_MAX_BLOCKS of the loud blocks, spread evenly. */
  const uint64_t every = loud > TRAITS_MAX_BLOCKS ? (loud + TRAITS_MAX_BLOCKS - 1) / TRAITS_MAX_BLOCKS : 1;
  double sll = 0, srr = 0, slr = 0;
  vorlig_fft_twiddles(table, n);
  for (uint64_t b = 0, seen = 0; status == VORLIG_OK && b < blocks; b++) {
    if (rms[b] < 0.2 * loudest) continue;
    if (seen++ % every != 0) continue;
    for (int ch = 0; ch < 2; ch++) {
      const float *x = ch == 0 ? left : right;
      for (uint64_t i = 0; i < n; i++) {
        double v = x[(b * n + i) * stride];
        /* A single NaN or infinity would otherwise spread through the transform into the bins. */
        if (!isfinite(v)) v = 0;
        /* A Hann window, so that strong tones leak less into the other bands. */
        const double w = 0.5 - 0.5 * cos(2 * TRAITS_PI * (double)i / (double)n);
        data[i].re = v * w;
        data[i].im = 0;
      }
      vorlig_fft_radix2(data, n, 0, table, n);
      /* The input is real, so the bins above n / 2 only mirror these. */
      for (uint64_t k = 0; k <= n / 2; k++) power[k] += data[k].re * data[k].re + data[k].im * data[k].im;
    }
    for (uint64_t i = b * n; i < (b + 1) * n; i++) {
      double l = left[i * stride], r = right[i * stride];
      if (!isfinite(l) || !isfinite(r)) continue;
      sll += l * l;
      srr += r * r;
      slr += l * r;
    }
  }
  if (status == VORLIG_OK) {
    const double core = band_power(power, n, sample_rate, 6000, 9500);
    double total = 0;
    /* Starts at bin 1 to leave out any constant offset. */
    for (uint64_t k = 1; k <= n / 2; k++) total += power[k];
    total /= (double)(n / 2);
    /* This compares mean powers, not sums, so a flat spectrum gives about 1 and a concentrated one
       can exceed it. */
    out->carrier_share = total > 0 ? core / total : 0;
    out->upper_band = core > 0 ? band_power(power, n, sample_rate, 12500, 15000) / core : 0;
    out->null_band = core > 0 ? band_power(power, n, sample_rate, 15450, 15800) / core : 0;
    out->top_band = core > 0 ? band_power(power, n, sample_rate, 16500, 19500) / core : 0;
    /* Equal channels give 1, inverted ones -1, and a silent channel 0. */
    out->channel_correlation = sll > 0 && srr > 0 ? slr / sqrt(sll * srr) : 0;
  }
  vorlig_release(&a, rms);
  vorlig_release(&a, power);
  vorlig_release(&a, table);
  vorlig_release(&a, data);
  return status;
}
