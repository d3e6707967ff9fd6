/* The two symbol-timing strategies: prefix-frozen (one offset from the first symbols) and
 * adaptive (the carrier track plus a residual offset per block, integrating as it goes). */
#include <math.h>
#include <string.h>

#include "vorlig_internal.h"

#define TIMING_BLOCK 2048u
#define TIMING_GROUP 8u
#define FINE_BLOCK 128u       /* symbols per block of the adaptive timing handed out */
#define TRACK_SLEW 0.004      /* fastest speed change a group's sum range allows for */
#define FROZEN_FIRST 400u
#define FROZEN_LAST 8000u

/* Coherence of the fourth power of the symbol integrals with boundary i at base[i] + offset,
 * over count symbols; when turn is given, symbols i of chunk i / TURN_CHUNK are turned by
 * turn[chunk] (the carrier track's fourth-power phase taken out, so that a wandering carrier
 * does not cancel the sum). The fast path is vl_sum_at unrolled for boundaries inside the sum. */
static double timing_metric(const demod_ctx *c, const sum_buffer *sb, const double *base, const vl_complex *turn,
                            uint64_t count, double offset) {
  if (!vl_sum_covers(sb, base[0] + offset, base[count] + offset) ||
      base[count] + offset > (double)(c->span_length - 1)) {
    vl_complex acc = vl_cx(0, 0);
    vl_complex prev = vl_sum_at(c, sb, base[0] + offset);
    for (uint64_t i = 0; i < count; i++) {
      vl_complex next = vl_sum_at(c, sb, base[i + 1] + offset);
      vl_complex w4 = vl_cpow4(vl_cnorm(vl_cx(next.re - prev.re, next.im - prev.im)));
      if (turn != NULL) w4 = vl_cmul(w4, turn[i / TURN_CHUNK]);
      acc.re += w4.re;
      acc.im += w4.im;
      prev = next;
    }
    return vl_cabs(acc) / (double)count;
  }
  const vl_complex *v = sb->v;
  const double origin = (double)sb->a;
  double acc_re = 0, acc_im = 0;
  /* Boundaries here are not negative, so truncation is floor. */
  double t = base[0] + offset;
  double fl = (double)(uint64_t)t;
  uint64_t k = (uint64_t)(fl - origin);
  double f = t - fl;
  double prev_re = v[k].re + (v[k + 1].re - v[k].re) * f;
  double prev_im = v[k].im + (v[k + 1].im - v[k].im) * f;
  double part_re = 0, part_im = 0; /* the current chunk, before its turn */
  for (uint64_t i = 0; i < count; i++) {
    t = base[i + 1] + offset;
    fl = (double)(uint64_t)t;
    k = (uint64_t)(fl - origin);
    f = t - fl;
    double next_re = v[k].re + (v[k + 1].re - v[k].re) * f;
    double next_im = v[k].im + (v[k + 1].im - v[k].im) * f;
    double dr = next_re - prev_re, di = next_im - prev_im;
    /* (d / (|d| + 1e-9))^4 with one division. */
    double m = sqrt(dr * dr + di * di) + 1e-9;
    double m2 = m * m;
    double inv = 1.0 / (m2 * m2);
    double sr = dr * dr - di * di, si = 2 * dr * di;
    part_re += (sr * sr - si * si) * inv;
    part_im += (2 * sr * si) * inv;
    if (turn != NULL && ((i + 1) % TURN_CHUNK == 0 || i + 1 == count)) {
      const vl_complex r = turn[i / TURN_CHUNK];
      acc_re += part_re * r.re - part_im * r.im;
      acc_im += part_re * r.im + part_im * r.re;
      part_re = part_im = 0;
    }
    prev_re = next_re;
    prev_im = next_im;
  }
  acc_re += part_re;
  acc_im += part_im;
  return sqrt(acc_re * acc_re + acc_im * acc_im) / (double)count;
}

int vorlig_prefix_frozen_timing(demod_ctx *c, uint64_t n, vorlig_symbol_timing *t) {
  if (n < FROZEN_LAST) return VORLIG_ERR_NO_SIGNAL;
  double x = c->sps;
  int rc = vorlig_cumulative_baseband(c, &c->sum, (uint64_t)floor(FROZEN_FIRST * x),
                               (uint64_t)ceil(FROZEN_LAST * x + x) + 2, 0);
  if (rc != VORLIG_OK) return rc;
  uint64_t count = FROZEN_LAST - FROZEN_FIRST;
  double *base = (double *)vorlig_alloc_array(&c->a, count + 1, sizeof(double));
  if (base == NULL) return VORLIG_ERR_NO_MEMORY;
  for (uint64_t i = 0; i <= count; i++) base[i] = (double)(FROZEN_FIRST + i) * x;
  double best = -1, best_offset = 0;
  for (int k = 0; k < 48; k++) {
    double o = k * x / 48;
    double v = timing_metric(c, &c->sum, base, NULL, count, o);
    if (v > best) {
      best = v;
      best_offset = o;
    }
  }
  vorlig_release(&c->a, base);
  memset(t, 0, sizeof *t);
  t->samples_per_symbol = x;
  t->frozen = 1;
  t->frozen_offset = best_offset;
  return VORLIG_OK;
}

/* Residual offset at symbol position i from the block offsets found so far (held beyond). */
static double residual_at(const double *centres, const double *offsets, uint64_t count, double i) {
  if (count == 0) return 0;
  if (count == 1 || i <= centres[0]) return offsets[0];
  if (i >= centres[count - 1]) return offsets[count - 1];
  uint64_t b = (uint64_t)((i - centres[0]) / TIMING_BLOCK);
  if (b > count - 2) b = count - 2;
  while (b > 0 && i < centres[b]) b--;
  while (b < count - 2 && i >= centres[b + 1]) b++;
  double f = (i - centres[b]) / (centres[b + 1] - centres[b]);
  return offsets[b] + (offsets[b + 1] - offsets[b]) * f;
}

/* Adaptive timing. The carrier track gives each symbol's boundary as the clock wanders; every
 * block of 2,048 symbols then searches the offset left over (24 steps of a symbol, a penalty
 * for moving away from the previous block, unwrapped across blocks). The timing handed out
 * joins both at every 128 symbols. The integration of each group of blocks is folded in: a
 * group's 16,384 symbols are integrated once the next group's first offset is known, from
 * the running sum the group's timing already made. */
int vorlig_adaptive_timing(demod_ctx *c, uint64_t n, vorlig_symbol_timing *t, vl_complex *z) {
  double x = c->sps;
  uint64_t blocks = (n + TIMING_BLOCK - 1) / TIMING_BLOCK;
  if (blocks == 0) blocks = 1;
  uint64_t fine = (n + FINE_BLOCK - 1) / FINE_BLOCK;
  if (fine == 0) fine = 1;
  memset(t, 0, sizeof *t);
  t->samples_per_symbol = x;
  t->block_centres = (double *)vorlig_alloc_array(&c->a, fine, sizeof(double));
  t->block_offsets = (double *)vorlig_alloc_array(&c->a, fine, sizeof(double));
  double *raw = (double *)vorlig_alloc_array(&c->a, blocks, sizeof(double));
  double *centres = (double *)vorlig_alloc_array(&c->a, blocks, sizeof(double));
  double *residual = (double *)vorlig_alloc_array(&c->a, blocks, sizeof(double));
  double *base = (double *)vorlig_alloc_array(&c->a, TIMING_BLOCK + 1, sizeof(double));
  vl_complex *turn = (vl_complex *)vorlig_alloc_array(&c->a, TIMING_BLOCK / TURN_CHUNK + 1, sizeof(vl_complex));
  int rc = VORLIG_OK;
  if (t->block_centres == NULL || t->block_offsets == NULL || raw == NULL || centres == NULL ||
      residual == NULL || base == NULL || turn == NULL)
    rc = VORLIG_ERR_NO_MEMORY;
  if (rc == VORLIG_OK) rc = vorlig_track_prepare(c);
  /* The running sum of the group before the current one. */
  sum_buffer previous;
  memset(&previous, 0, sizeof previous);
  /* While blocks are still being found, the timing only knows the blocks so far. */
  vorlig_symbol_timing partial = *t;
  partial.block_count = 0;
  uint64_t filled = 0;
  uint64_t groups = (blocks + TIMING_GROUP - 1) / TIMING_GROUP;
  for (uint64_t g = 0; g <= groups && rc == VORLIG_OK; g++) {
    if (g < groups) {
      uint64_t b0 = g * TIMING_GROUP;
      uint64_t b1 = b0 + TIMING_GROUP < blocks ? b0 + TIMING_GROUP : blocks;
      uint64_t first = TIMING_BLOCK * b0;
      uint64_t last = TIMING_BLOCK * b1 < n ? TIMING_BLOCK * b1 : n;
      /* The range reaches as far as the clock can have moved since the track last knew it. */
      double known = 0;
      vorlig_track_at(c, (double)first, &known, NULL);
      double reach = TRACK_SLEW * (double)(last - first) * x + 4 * x;
      double from = (double)first * x + known - reach;
      double to = (double)last * x + x + known + reach;
      if (from < 0) from = 0;
      /* The previous group's sum stays for its integration. */
      sum_buffer keep = previous;
      previous = c->sum;
      c->sum = keep;
      rc = vorlig_cumulative_baseband(c, &c->sum, (uint64_t)floor(from), (uint64_t)ceil(to) + 2, 1);
      if (rc != VORLIG_OK) break;
      vorlig_track_run(c, b1 == blocks);
      for (uint64_t b = b0; b < b1; b++) {
        uint64_t s0 = TIMING_BLOCK * b;
        uint64_t s1 = s0 + TIMING_BLOCK < n ? s0 + TIMING_BLOCK : n;
        /* The track at chunk edges, straight between (it is straight over a window). */
        for (uint64_t e0 = s0; e0 < s1; e0 += TURN_CHUNK) {
          uint64_t e1 = e0 + TURN_CHUNK < s1 ? e0 + TURN_CHUNK : s1;
          double p0 = 0, p1 = 0, phase = 0;
          vorlig_track_at(c, (double)e0, &p0, NULL);
          vorlig_track_at(c, (double)e1, &p1, NULL);
          for (uint64_t i = e0; i <= e1; i++)
            base[i - s0] = (double)i * x + p0 + (p1 - p0) * (double)(i - e0) / (double)(e1 - e0);
          vorlig_track_at(c, (double)(e0 + e1) / 2, NULL, &phase);
          turn[(e0 - s0) / TURN_CHUNK] = vl_cx(cos(-phase), sin(-phase));
        }
        /* Only symbols that end inside the span count; a block with too few of them keeps
         * the previous block's offset. */
        uint64_t usable = s1 - s0;
        while (usable > 0 && base[usable] + x > (double)c->span_length - 1.001) usable--;
        double best = 0, best_offset = b > 0 ? raw[b - 1] : 0;
        /* So does a block the loop found quiet: noise would walk the offset away, and the
         * signal that comes back is taken up nearest to where it stopped. */
        int hold = b > 0 && (usable < TIMING_BLOCK / 8 || !vorlig_track_heard_over(c, s0, s1));
        int have = 0;
        for (int k = 0; k < 24 && !hold && usable > 0; k++) {
          double o = k * x / 24;
          double v = timing_metric(c, &c->sum, base, turn, usable, o);
          if (b > 0) {
            double d = vorlig_wrap_positive(o - raw[b - 1] + x / 2, x) - x / 2;
            v -= 0.02 * fabs(d) / x;
          }
          if (!have || v > best) {
            best = v;
            best_offset = o;
            have = 1;
          }
        }
        raw[b] = best_offset;
        centres[b] = (double)(s0 + s1) / 2;
        if (b == 0) {
          residual[b] = best_offset;
        } else {
          double prev = residual[b - 1];
          residual[b] = vorlig_wrap_positive(best_offset - prev + x / 2, x) - x / 2 + prev;
        }
      }
      /* Fine blocks up to the last block centre found are final; the rest wait. */
      for (; filled < fine; filled++) {
        uint64_t s0 = filled * FINE_BLOCK;
        uint64_t s1 = s0 + FINE_BLOCK < n ? s0 + FINE_BLOCK : n;
        double centre = (double)(s0 + s1) / 2;
        if (b1 < blocks && centre >= centres[b1 - 1]) break;
        double p = 0;
        vorlig_track_at(c, centre, &p, NULL);
        t->block_centres[filled] = centre;
        t->block_offsets[filled] = p + residual_at(centres, residual, b1, centre);
      }
      partial.block_count = filled;
      t->block_count = filled;
    }
    if (g >= 1) {
      /* Integrate group g - 1 from the sum its timing made. */
      uint64_t i = (g - 1) * TIMING_GROUP * TIMING_BLOCK;
      uint64_t e = i + TIMING_GROUP * TIMING_BLOCK < n ? i + TIMING_GROUP * TIMING_BLOCK : n;
      /* The group before is integrated from its own sum, or else into that buffer, which
       * no later step needs. */
      sum_buffer *cached = g < groups ? &previous : &c->sum;
      rc = vorlig_integrate_block(c, &partial, i, e, z, cached, &previous);
      if (rc != VORLIG_OK) break;
    }
    if (rc == VORLIG_OK) rc = vorlig_report_progress(c, 0.1 + 0.85 * ((double)(g + 1) / (double)(groups + 1)));
  }
  vorlig_release(&c->a, raw);
  vorlig_release(&c->a, centres);
  vorlig_release(&c->a, residual);
  vorlig_release(&c->a, base);
  vorlig_release(&c->a, turn);
  vorlig_release(&c->a, previous.v);
  if (rc != VORLIG_OK) {
    vorlig_timing_release(&c->a, t);
    vorlig_track_release(c);
  }
  return rc;
}
