/* A channel's symbol timing: where symbol boundary i lies, and copies of a timing. */
#include <string.h>

#include "vorlig_internal.h"

void vorlig_timing_release(const vorlig_alloc_ctx *a, vorlig_symbol_timing *t) {
  vorlig_release(a, t->block_centres);
  vorlig_release(a, t->block_offsets);
  memset(t, 0, sizeof *t);
}

int vorlig_timing_copy(const vorlig_alloc_ctx *a, const vorlig_symbol_timing *from, vorlig_symbol_timing *to) {
  *to = *from;
  to->block_centres = NULL;
  to->block_offsets = NULL;
  if (from->block_count == 0) return VORLIG_OK;
  to->block_centres = (double *)vorlig_alloc_array(a, from->block_count, sizeof(double));
  to->block_offsets = (double *)vorlig_alloc_array(a, from->block_count, sizeof(double));
  if (to->block_centres == NULL || to->block_offsets == NULL) {
    vorlig_timing_release(a, to);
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
