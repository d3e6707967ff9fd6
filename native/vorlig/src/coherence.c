/* The coherence a channel reports, for telling a smearing codec from damage: measured over
 * stretches of SMEAR_BLOCK symbols, leaving out quiet symbols (a gap, a dropout) and
 * SMEAR_MARGIN symbols either side of them, and taken as the median stretch, so that a cut or
 * a skip, which upsets only the symbols around it, does not count either. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "vorlig_internal.h"

#define SMEAR_MARGIN 32u
#define SMEAR_QUIET 0.25 /* of the mean symbol level */

static int compare_doubles(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* Marks with 1 each symbol within SMEAR_MARGIN of a quiet one (level: 1 / mean |z|). */
static void mark_near_quiet(const vl_complex *z, uint64_t n, double level, uint8_t *near) {
  uint64_t last = UINT64_MAX;
  for (uint64_t i = 0; i < n; i++) {
    if (vl_cabs(z[i]) * level < SMEAR_QUIET) last = i;
    near[i] = last != UINT64_MAX && i - last <= SMEAR_MARGIN;
  }
  last = UINT64_MAX;
  for (uint64_t i = n; i-- > 0;) {
    if (vl_cabs(z[i]) * level < SMEAR_QUIET) last = i;
    if (last != UINT64_MAX && last - i <= SMEAR_MARGIN) near[i] = 1;
  }
}

int vorlig_coherence_begin(const vorlig_alloc_ctx *a, coherence_report *r, const vl_complex *z, uint64_t n,
                           double level) {
  memset(r, 0, sizeof *r);
  r->near = (uint8_t *)vorlig_alloc(a, (size_t)n);
  r->stretches = (double *)vorlig_alloc_array(a, n / SMEAR_BLOCK + 1, sizeof(double));
  if (r->near == NULL || r->stretches == NULL) {
    vorlig_release(a, r->near);
    vorlig_release(a, r->stretches);
    memset(r, 0, sizeof *r);
    return VORLIG_ERR_NO_MEMORY;
  }
  mark_near_quiet(z, n, level, r->near);
  r->n = n;
  return VORLIG_OK;
}

double vorlig_coherence_end(const vorlig_alloc_ctx *a, coherence_report *r, double whole) {
  vorlig_release(a, r->near);
  double out;
  if (r->stretch_count > 0) {
    qsort(r->stretches, (size_t)r->stretch_count, sizeof(double), compare_doubles);
    out = r->stretch_count % 2 ? r->stretches[r->stretch_count / 2]
                               : (r->stretches[r->stretch_count / 2 - 1] + r->stretches[r->stretch_count / 2]) / 2;
  } else {
    out = r->sounding > 0 ? vl_cabs(r->sounding_acc) / (double)r->sounding : whole;
  }
  vorlig_release(a, r->stretches);
  memset(r, 0, sizeof *r);
  return out;
}
