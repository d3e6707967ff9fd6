/* The active span: where the recording is loud in the carrier's band. */
#include <math.h>

#include "vorlig_internal.h"

/* Band-passes the left channel block by block, takes the RMS of each 5 ms window, and sets the
   span from the first to the last window above a fifth of the loudest. Quiet gaps between those
   two stay inside the span. The context's span and the report are written only on success. */
int vorlig_find_active_span(demod_ctx *c) {
  vorlig_stage_begin(c, 0, 1, 1);
  int rc = vorlig_report_progress(c, 0);
  if (rc != VORLIG_OK) return rc;
  uint64_t window = (uint64_t)trunc(c->rate * 0.005);
  if (window < 1) window = 1;
  uint64_t windows = c->frames / window;
  if (windows == 0) return VORLIG_ERR_NO_SIGNAL;
  vl_bandpass bp;
  rc = vorlig_bandpass_design(4, 6000, 9500, c->rate, &bp);
  if (rc != VORLIG_OK) return rc;
  uint64_t g = vorlig_next_pow2((uint64_t)trunc(c->rate * 0.02) + 64);
  /* At 48 kHz a window is 240 frames, so a block holds 262144 / 240 + 1 = 1093 windows, or 262320
     frames, which bounds the buffers however long the recording is. */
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
    /* Each block is filtered with up to g extra frames on both sides, clamped to the recording, so
       that filter edge effects fall outside the windows measured. */
    uint64_t from = j * window > g ? j * window - g : 0;
    uint64_t to = k * window + g < c->frames ? k * window + g : c->frames;
    rc = vorlig_zero_phase_filter(&bp, c->left + from * c->stride, c->stride, to - from, out, work);
    if (rc != VORLIG_OK) break;
    for (uint64_t w = j; w < k; w++) {
      /* out begins at frame from, not at the block's first window, hence the subtraction. */
      const double *p = out + (w * window - from);
      double sq = 0;
      for (uint64_t i = 0; i < window; i++) sq += p[i] * p[i];
      rms[w] = sqrt(sq / (double)window);
    }
    rc = vorlig_report_progress(c, (double)k / (double)windows);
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
  /* A NaN RMS never wins the comparison above, so all-NaN audio leaves loudest at 0 and ends here,
     as silence does; infinity is caught by isfinite. */
  if (!(loudest > 0) || !isfinite(loudest)) {
    vorlig_release(&c->a, rms);
    return VORLIG_ERR_NO_SIGNAL;
  }
  double threshold = 0.2 * loudest;
  uint64_t first = windows, last = 0;
  for (uint64_t w = 0; w < windows; w++) {
    if (rms[w] > threshold) {
      /* windows serves as the "none yet" value, since valid indices stop below it. */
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
