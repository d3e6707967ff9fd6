/* Demodulation of one channel: its carrier, its symbol timing, the integrated symbols with
 * the carrier taken out, and the decision of each step between two symbols. */
#include <math.h>

#include "vorlig_internal.h"

/* Turns one channel's samples into the quarter-turn steps between neighbouring symbols. The
   carrier is estimated once and kept in the output struct, so a second call with the other timing
   strategy reuses it. The carrier sets the symbol length, the timing sets the boundaries, and the
   integrated symbols then pass through phase tracking to the decisions. Buffers stay local until
   the last check has passed, and only then replace the decisions, soft values and timing held in
   the output. */
#define NOMINAL_CARRIER 7812.1
#define CARRIER_HALF_WIDTH 60.0
#define RESIDUAL_HALF_WIDTH 30.0
#define MIN_COHERENCE 0.02

int vorlig_demodulate_channel(demod_ctx *c, const float *samples, int frozen_timing, channel_symbols *out,
                              int progress_index, int progress_total) {
  vorlig_stage_begin(c, 1, (uint64_t)progress_index, (uint64_t)progress_total);
  int rc = vorlig_report_progress(c, 0);
  if (rc != VORLIG_OK) return rc;
  c->channel = samples;
  uint64_t l = c->span_length;
  rc = vorlig_blocks_design(c);
  if (rc != VORLIG_OK) return rc;
  if (!out->carrier_known) {
    uint64_t m = l < ESTIMATE_MAX_FRAMES ? l : ESTIMATE_MAX_FRAMES;
    rc = vorlig_ensure_twiddles(c, vorlig_next_pow2(m)); /* also covers every block transform */
    if (rc != VORLIG_OK) return rc;
    vl_complex *head = (vl_complex *)vorlig_alloc_array(&c->a, m, sizeof(vl_complex));
    if (head == NULL) return VORLIG_ERR_NO_MEMORY;
    rc = vorlig_analytic_blocks(c, 0, m, head);
    vorlig_blocks_release(c); /* the carrier search needs the room */
    double coarse = 0, residual = 0;
    if (rc == VORLIG_OK) rc = vorlig_estimate_carrier(c, head, m, NOMINAL_CARRIER, CARRIER_HALF_WIDTH, &coarse);
    if (rc == VORLIG_OK) {
      /* With the coarse carrier mixed out, the second search is centred on 0 and finds only the
         remainder; the carrier is the sum of both. */
      vorlig_mix_down(head, m, 0, coarse, c->rate);
      rc = vorlig_estimate_carrier(c, head, m, 0, RESIDUAL_HALF_WIDTH, &residual);
    }
    vorlig_release(&c->a, head);
    if (rc != VORLIG_OK) return rc;
    out->coarse = coarse;
    out->residual = residual;
    out->carrier_known = 1;
  }
  c->carrier = out->coarse;
  c->residual = out->residual;
  /* One symbol lasts one carrier cycle: at 48000 Hz and 7812.1 Hz, about 6.144 samples. */
  double x = c->rate / (out->coarse + out->residual);
  if (!(x > 1) || !isfinite(x)) return VORLIG_ERR_NO_SIGNAL;
  c->sps = x;
  out->samples_per_symbol = x;
  double nd = trunc(((double)l - 2 * x) / x);
  /* The negated test also refuses NaN and negative counts before the cast to unsigned. It
     guarantees n - 1 is at least 15 below. */
  if (!(nd >= 16)) return VORLIG_ERR_NO_SIGNAL;
  uint64_t n = (uint64_t)nd;
  rc = vorlig_report_progress(c, 0.1);
  if (rc != VORLIG_OK) return rc;

  vl_complex *z = (vl_complex *)vorlig_alloc_array(&c->a, n, sizeof(vl_complex));
  if (z == NULL) return VORLIG_ERR_NO_MEMORY;
  vorlig_symbol_timing timing;
  if (frozen_timing) {
    rc = vorlig_prefix_frozen_timing(c, n, &timing);
    if (rc == VORLIG_OK) {
      rc = vorlig_integrate_symbols(c, &timing, n, z);
      /* The failure exit below frees only z, so timing already built must be released here. */
      if (rc != VORLIG_OK) vorlig_timing_release(&c->a, &timing);
    }
  } else {
    rc = vorlig_adaptive_timing(c, n, &timing, z);
  }
  vorlig_sums_release(c);
  vorlig_blocks_release(c);
  if (rc != VORLIG_OK) {
    vorlig_release(&c->a, z);
    return rc;
  }
  if (!frozen_timing) {
    /* The carrier track takes out the wander; the blocks below find what is left. */
    for (uint64_t e0 = 0; e0 < n; e0 += TURN_CHUNK) {
      uint64_t e1 = e0 + TURN_CHUNK < n ? e0 + TURN_CHUNK : n;
      double p0 = 0, p1 = 0;
      vorlig_track_at(c, (double)e0 + 0.5, NULL, &p0);
      vorlig_track_at(c, (double)e1 + 0.5, NULL, &p1);
      /* The track's phase is divided by 4 to get the symbols' rotation. If it rises by 0.4 over
         100 symbols, each symbol turns 0.001 rad further back than the one before. */
      double step = -(p1 - p0) / 4 / (double)(e1 - e0);
      vl_complex w = vl_cx(cos(-p0 / 4), sin(-p0 / 4)), dw = vl_cx(cos(step), sin(step));
      for (uint64_t i = e0; i < e1; i++) {
        z[i] = vl_cmul(z[i], w);
        w = vl_cmul(w, dw);
      }
    }
  }
  vorlig_track_release(c);
  double *angles = NULL;
  uint64_t blocks = 0;
  if (rc == VORLIG_OK) rc = vorlig_track_carrier_phase(c, z, n, &angles, &blocks);
  uint8_t *decisions = NULL, *soft = NULL;
  if (rc == VORLIG_OK) {
    decisions = (uint8_t *)vorlig_alloc(&c->a, (size_t)(n - 1));
    if (!frozen_timing) soft = (uint8_t *)vorlig_alloc(&c->a, (size_t)n);
    if (decisions == NULL || (!frozen_timing && soft == NULL)) rc = VORLIG_ERR_NO_MEMORY;
  }
  double level = 0;
  coherence_report smear;
  if (rc == VORLIG_OK) {
    for (uint64_t i = 0; i < n; i++) level += vl_cabs(z[i]);
    /* Reciprocal of the mean magnitude. It is 0 for pure silence, which makes each symbol count as
       quiet and its trust 0. */
    level = level > 0 ? (double)n / level : 0;
    rc = vorlig_coherence_begin(&c->a, &smear, z, n, level);
  }
  if (rc != VORLIG_OK) {
    vorlig_release(&c->a, z);
    vorlig_release(&c->a, angles);
    vorlig_release(&c->a, decisions);
    vorlig_release(&c->a, soft);
    vorlig_timing_release(&c->a, &timing);
    return rc;
  }
  vl_complex acc = vl_cx(0, 0);
  vl_complex prev_v = vl_cx(0, 0);
  int prev_a = 0;
  for (uint64_t i = 0; i < n; i++) {
    double p = vorlig_phase_at(angles, blocks, n, i);
    vl_complex rot = vl_cx(cos(-p), sin(-p));
    vl_complex zi = z[i];
    double m = vl_cabs(zi) + 1e-9;
    vl_complex u = vl_cmul(zi, rot);
    u.re /= m;
    u.im /= m;
    /* The fourth power turns quarter-turn data into whole turns, so acc grows with phase agreement
       whatever was sent. */
    vl_complex u4 = vl_cpow4(u);
    acc.re += u4.re;
    acc.im += u4.im;
    vl_coherence_add(&smear, i, u4);
    if (frozen_timing) {
      vl_complex v = vl_cx(zi.re / m, zi.im / m);
      if (i >= 1) {
        /* v times the conjugate of prev_v, whose angle is the turn between them, so the tracked
           phase is not needed. A turn of 85 degrees rounds to step 1; -90 degrees gives -1,
           wrapped to 3. */
        vl_complex q = vl_cx(v.re * prev_v.re + v.im * prev_v.im, v.im * prev_v.re - v.re * prev_v.im);
        double step = nearbyint(atan2(q.im, q.re) / (VL_PI / 2));
        decisions[i - 1] = (uint8_t)vorlig_wrap_positive(step, 4);
      }
      prev_v = v;
    } else {
      /* Each symbol decided on its own quarter of the circle, then the step between two:
       * a constant quarter-turn ambiguity cancels in the step. */
      double angle = atan2(u.im, u.re);
      double quarter = nearbyint(angle / (VL_PI / 2));
      int a = (int)vorlig_wrap_positive(quarter, 4);
      if (i >= 1) decisions[i - 1] = (uint8_t)((a - prev_a + 4) & 3);
      prev_a = a;
      /* Uses the unwrapped quarter so that off stays within an eighth of a turn: angle -3.0 gives
         quarter -2 and off 0.14, while a is 2. */
      double off = angle - quarter * (VL_PI / 2);
      double amp = m * level < 2 ? m * level : 2;
      /* Trust falls to 0 midway between two quarters. A mean-level symbol dead on its quarter gets
         63, one at twice the level or more 127; the top bit of the byte carries the sign of off. */
      double trust = (1 - fabs(off) / (VL_PI / 4)) * amp * 63.5;
      soft[i] = (uint8_t)((trust < 127 ? (trust > 0 ? (int)trust : 0) : 127) | (off < 0 ? 0x80 : 0));
    }
  }
  vorlig_release(&c->a, z);
  vorlig_release(&c->a, angles);
  const double coherence = vl_cabs(acc) / (double)n;
  out->coherence = vorlig_coherence_end(&c->a, &smear, coherence);
  if (coherence < MIN_COHERENCE) {
    vorlig_release(&c->a, decisions);
    vorlig_release(&c->a, soft);
    vorlig_timing_release(&c->a, &timing);
    return VORLIG_ERR_NO_SIGNAL;
  }
  rc = vorlig_report_progress(c, 1.0);
  if (rc != VORLIG_OK) {
    vorlig_release(&c->a, decisions);
    vorlig_release(&c->a, soft);
    vorlig_timing_release(&c->a, &timing);
    return rc;
  }
  /* The previous results are freed only now that the new ones are complete. Ownership moves to
     out; soft is NULL for frozen timing and otherwise holds one entry more than count. */
  vorlig_release(&c->a, out->decisions);
  vorlig_release(&c->a, out->soft);
  vorlig_timing_release(&c->a, &out->timing);
  out->decisions = decisions;
  out->soft = soft;
  out->count = n - 1;
  out->timing = timing;
  return VORLIG_OK;
}
