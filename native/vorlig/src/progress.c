/* Progress of a demodulation: stages and the fractions handed to the caller's callback. */
#include "vorlig_internal.h"

/* Turns raw fractions into a non-decreasing series for each stage and hands them to the caller's
   callback, if there is one. A stage has to begin before its fractions are reported, because
   beginning it resets the last fraction and the flag that lets the first report through. */
void vorlig_progress_init(demod_ctx *c, const vorlig_decode_options *options) {
  c->progress.fn = options ? options->progress : NULL;
  c->progress.user = options ? options->progress_user : NULL;
}

int vorlig_progress_wanted(const demod_ctx *c) { return c->progress.fn != NULL; }

void vorlig_stage_begin(demod_ctx *c, int stage, uint64_t index, uint64_t total) {
  progress_state *p = &c->progress;
  p->stage.stage = stage;
  p->stage.index = index;
  p->stage.total = total;
  p->stage.last_fraction = 0;
  p->stage.packets_walked = 0;
  p->reported = 0;
}

int vorlig_report_progress(demod_ctx *c, double fraction) {
  progress_state *p = &c->progress;
  if (p->fn == NULL) return VORLIG_OK;
  /* Written as a negated comparison so that NaN is also replaced by the last fraction. */
  if (!(fraction >= p->stage.last_fraction)) fraction = p->stage.last_fraction;
  if (fraction > 1) fraction = 1;
  /* Clamped to [last reported, 1]; called first in a stage, then on reaching 1 or on a
   * step of at least 0.01. */
  double last = p->stage.last_fraction;
  /* After a call at 0.5, 0.505 is dropped and 0.52 goes through; dropped steps leave last_fraction
     alone, so small ones add up. */
  int call = !p->reported || (fraction != last && (fraction == 1 || fraction - last >= 0.01));
  if (!call) return VORLIG_OK;
  p->reported = 1;
  p->stage.last_fraction = fraction;
  return p->fn(&p->stage, p->user, fraction) != 0 ? VORLIG_ERR_CANCELLED : VORLIG_OK;
}

void vorlig_stage_nest(demod_ctx *c, progress_state *outer, int stage, uint64_t index, uint64_t total) {
  *outer = c->progress;
  vorlig_stage_begin(c, stage, index, total);
}

/* Restores the saved last fraction too, so the outer stage resumes where it stood. */
void vorlig_stage_unnest(demod_ctx *c, const progress_state *outer) {
  c->progress.stage = outer->stage;
  c->progress.reported = outer->reported;
}

int vorlig_report_walk(demod_ctx *c, uint64_t packets, double fraction) {
  c->progress.stage.packets_walked = packets;
  return vorlig_report_progress(c, fraction);
}
