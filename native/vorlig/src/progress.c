/* Progress of a demodulation: stages and the fractions handed to the caller's callback. */
#include "vorlig_internal.h"

void vorlig_stage_begin(demod_ctx *c, int stage, uint64_t index, uint64_t total) {
  c->stage.stage = stage;
  c->stage.index = index;
  c->stage.total = total;
  c->stage.last_fraction = 0;
  c->stage.packets_walked = 0;
  c->reported = 0;
}

int vorlig_report_progress(demod_ctx *c, double fraction) {
  if (c->progress == NULL) return VORLIG_OK;
  if (!(fraction >= c->stage.last_fraction)) fraction = c->stage.last_fraction;
  if (fraction > 1) fraction = 1;
  /* Clamped to [last reported, 1]; called first in a stage, then on reaching 1 or on a
   * step of at least 0.01. */
  double last = c->stage.last_fraction;
  int call = !c->reported || (fraction != last && (fraction == 1 || fraction - last >= 0.01));
  if (!call) return VORLIG_OK;
  c->reported = 1;
  c->stage.last_fraction = fraction;
  return c->progress(&c->stage, c->progress_user, fraction) != 0 ? VORLIG_ERR_CANCELLED : VORLIG_OK;
}
