/* Integration of a channel's symbols between the boundaries its timing gives. */
#include <math.h>

#include "vorlig_internal.h"

#define INTEGRATION_BLOCK 16384u

static double boundary(const demod_ctx *c, const vorlig_symbol_timing *t, uint64_t k) {
  double tk = (double)k * c->sps + vorlig_symbol_timing_offset(t, (double)k);
  double top = (double)c->span_length - 1.001;
  if (tk < 0) tk = 0;
  if (tk > top) tk = top;
  return tk;
}

/* z[k] for k in [i, e): the baseband summed between boundaries k and k + 1. The running sum
 * already made for the timing of these symbols is used when it holds every boundary. */
int vorlig_integrate_block(demod_ctx *c, const vorlig_symbol_timing *t, uint64_t i, uint64_t e, vl_complex *z,
                           const sum_buffer *cached, sum_buffer *scratch) {
  double lo = 0, hi = 0;
  for (uint64_t k = i; k <= e; k++) {
    double tk = boundary(c, t, k);
    if (k == i || tk < lo) lo = tk;
    if (k == i || tk > hi) hi = tk;
  }
  const sum_buffer *sb = cached;
  if (cached == NULL || !vl_sum_covers(cached, lo, hi)) {
    int rc = vorlig_cumulative_baseband(c, scratch, (uint64_t)floor(lo), (uint64_t)floor(hi) + 2, 0);
    if (rc != VORLIG_OK) return rc;
    sb = scratch;
  }
  vl_complex prev = vl_sum_at(c, sb, boundary(c, t, i));
  for (uint64_t k = i; k < e; k++) {
    vl_complex next = vl_sum_at(c, sb, boundary(c, t, k + 1));
    z[k] = vl_cx(next.re - prev.re, next.im - prev.im);
    prev = next;
  }
  return VORLIG_OK;
}

int vorlig_integrate_symbols(demod_ctx *c, const vorlig_symbol_timing *t, uint64_t n, vl_complex *z) {
  for (uint64_t i = 0; i < n; i += INTEGRATION_BLOCK) {
    uint64_t e = i + INTEGRATION_BLOCK < n ? i + INTEGRATION_BLOCK : n;
    int rc = vorlig_integrate_block(c, t, i, e, z, NULL, &c->sum);
    if (rc != VORLIG_OK) return rc;
    rc = vorlig_report_progress(c, 0.5 + 0.45 * ((double)e / (double)n));
    if (rc != VORLIG_OK) return rc;
  }
  return VORLIG_OK;
}
