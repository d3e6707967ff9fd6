/* The running sum of a channel's baseband over a range of the span, from which symbols are
 * integrated between any two boundaries. */
#include <string.h>

#include "vorlig_internal.h"

void vorlig_sums_release(demod_ctx *c) {
  vorlig_release(&c->a, c->sum.v);
  memset(&c->sum, 0, sizeof c->sum);
}

/* S over span frames [a, b): S[0] = 0, S[k + 1] = S[k] + baseband[a + k]. With feed_track
 * the baseband also goes to the carrier track's windows, so that it is made once. */
int vorlig_cumulative_baseband(demod_ctx *c, sum_buffer *out, uint64_t a, uint64_t b, int feed_track) {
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
  int rc = vorlig_analytic_blocks(c, a, b, s + 1);
  if (rc != VORLIG_OK) return rc;
  vorlig_mix_down(s + 1, n, a, c->carrier + c->residual, c->rate);
  if (feed_track) vorlig_track_add(c, s + 1, a, n);
  s[0] = vl_cx(0, 0);
  for (uint64_t k = 0; k < n; k++) {
    s[k + 1].re += s[k].re;
    s[k + 1].im += s[k].im;
  }
  out->a = a;
  out->b = b;
  return VORLIG_OK;
}
