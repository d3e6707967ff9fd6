/* The carrier phase per symbol: the fourth-power phase of blocks of symbols, unwrapped and
 * interpolated. */
#include <math.h>

#include "vorlig_internal.h"

#define PHASE_BLOCK 256u

/* Block angles of the fourth-power carrier, unwrapped; the phase of symbol i interpolates them / 4. */
int vorlig_track_carrier_phase(demod_ctx *c, const vl_complex *z, uint64_t n, double **out_angles,
                               uint64_t *out_blocks) {
  uint64_t blocks = (n + PHASE_BLOCK - 1) / PHASE_BLOCK;
  if (blocks == 0) blocks = 1;
  double *angles = (double *)vorlig_alloc_array(&c->a, blocks, sizeof(double));
  if (angles == NULL) return VORLIG_ERR_NO_MEMORY;
  for (uint64_t b = 0; b < blocks; b++) {
    uint64_t s0 = b * PHASE_BLOCK;
    uint64_t s1 = s0 + PHASE_BLOCK < n ? s0 + PHASE_BLOCK : n;
    vl_complex acc = vl_cx(0, 0);
    for (uint64_t i = s0; i < s1; i++) {
      vl_complex q = vl_cpow4(vl_cnorm(z[i]));
      acc.re += q.re;
      acc.im += q.im;
    }
    angles[b] = atan2(acc.im, acc.re);
  }
  vorlig_unwrap_phase(angles, blocks);
  *out_angles = angles;
  *out_blocks = blocks;
  return VORLIG_OK;
}

double vorlig_phase_at(const double *angles, uint64_t blocks, uint64_t n, uint64_t i) {
  if (blocks == 1) return angles[0] / 4;
  /* Block b's centre is (start + end) / 2; only the last block may be short. */
  double pos = (double)i;
  double c0 = (double)(PHASE_BLOCK) / 2;
  double cl = ((double)((blocks - 1) * PHASE_BLOCK) + (double)n) / 2;
  double v;
  if (pos <= c0) v = angles[0];
  else if (pos >= cl) v = angles[blocks - 1];
  else {
    uint64_t b = (uint64_t)((pos - c0) / PHASE_BLOCK);
    if (b > blocks - 2) b = blocks - 2;
    double left = c0 + (double)b * PHASE_BLOCK;
    double right = b + 1 == blocks - 1 ? cl : left + PHASE_BLOCK;
    double f = (pos - left) / (right - left);
    v = angles[b] + (angles[b + 1] - angles[b]) * f;
  }
  return v / 4;
}
