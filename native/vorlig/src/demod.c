/* The backup demodulator's entry points: the checks, the active span, each timing strategy
 * over both channels and the start search, and what the caller gets back (a backup or a take). */
#include <math.h>
#include <string.h>

#include "vorlig_internal.h"

/* Runs the whole demodulation for two entry points, one returning a backup and one a take. Both
   zero a context, point it at a report and call the same worker, which checks the input, finds the
   active span and tries the timing strategies in turn until a start packet is found. For each
   strategy the left channel is demodulated before the right, and the start search needs both. The
   worker leaves its results in the context, and the entry point then hands them to the caller or
   releases them. */
#define DEFAULT_MAX_SECONDS 360.0

/* No options at all is valid and means the defaults. A max_seconds of 0 passes here because the
   worker replaces it with the default; negative, infinite and NaN values are refused. */
static int check_options(const vorlig_decode_options *o) {
  if (o == NULL) return VORLIG_OK;
  if (o->mode > 2 || o->channel_order > 2) return VORLIG_ERR_ARG;
  if (!isfinite(o->max_seconds) || o->max_seconds < 0) return VORLIG_ERR_ARG;
  return VORLIG_OK;
}

static int backup_demodulate_work(demod_ctx *c, const float *left, const float *right, uint64_t frames,
                                  uint64_t stride, double rate, const vorlig_decode_options *options);

/* Wraps the worker so that the twiddle table is released on each of its many return paths. */
static int backup_demodulate(demod_ctx *c, const float *left, const float *right, uint64_t frames,
                             uint64_t stride, double rate, const vorlig_decode_options *options) {
  int rc = backup_demodulate_work(c, left, right, frames, stride, rate, options);
  vorlig_twiddles_release(c);
  return rc;
}

static int backup_demodulate_work(demod_ctx *c, const float *left, const float *right, uint64_t frames,
                                  uint64_t stride, double rate, const vorlig_decode_options *options) {
  if (left == NULL || right == NULL || stride == 0) return VORLIG_ERR_ARG;
  int rc = check_options(options);
  if (rc != VORLIG_OK) return rc;
  /* Written as a negated range so that a NaN rate is refused too. */
  if (!(rate > 36000.0 && rate <= 192000.0)) return VORLIG_ERR_RANGE;
  if (frames == 0) return VORLIG_ERR_NO_SIGNAL;
  const uint64_t max_index = ((uint64_t)1 << 62) - 1;
  /* Dividing first keeps the product on the next line from overflowing. Zero frames were refused
     above, so frames - 1 cannot wrap, and a single frame skips the division by zero. */
  if (frames - 1 > 0 && stride > (max_index - 1) / (frames - 1)) return VORLIG_ERR_ARG;
  if (stride * (frames - 1) + 1 > max_index) return VORLIG_ERR_ARG;
  double max_seconds = options && options->max_seconds != 0 ? options->max_seconds : DEFAULT_MAX_SECONDS;
  /* With the default limit, 48000 Hz allows 17280000 frames. */
  if ((double)frames > max_seconds * rate) return VORLIG_ERR_TOO_LARGE;
  if (vorlig_allocator_resolve(options ? options->allocator : NULL, &c->a) != VORLIG_OK) return VORLIG_ERR_ARG;
  c->left = left;
  c->stride = stride;
  c->frames = frames;
  c->rate = rate;
  const uint32_t mode = options ? options->mode : 0;
  vorlig_progress_init(c, options);
  vorlig_search_init(c, options);

  rc = vorlig_find_active_span(c);
  if (rc != VORLIG_OK) return rc;

  int strategies[2];
  int count = 0;
  if (mode == VORLIG_MODE_AUTO || mode == VORLIG_MODE_ADAPTIVE) strategies[count++] = VORLIG_TIMING_ADAPTIVE;
  if (mode == VORLIG_MODE_AUTO || mode == VORLIG_MODE_PREFIX_FROZEN)
    strategies[count++] = VORLIG_TIMING_PREFIX_FROZEN;
  channel_symbols chan[2];
  /* Zeroed structs mean no buffers held and carrier_known unset, so the first strategy estimates
     the carrier. */
  memset(chan, 0, sizeof chan);
  int both_ever = 0;
  int last = VORLIG_ERR_NO_SIGNAL;
  int result = VORLIG_ERR_NO_SIGNAL;
  int finished = 0;
  for (int s = 0; s < count && !finished; s++) {
    int frozen = strategies[s] == VORLIG_TIMING_PREFIX_FROZEN;
    /* Progress counts channel passes from 1: with two strategies, left and right are 1 and 2 of 4
       in the first, 3 and 4 in the second. */
    rc = vorlig_demodulate_channel(c, left, frozen, &chan[0], 2 * s + 0 + 1, 2 * count);
    if (rc == VORLIG_OK) rc = vorlig_demodulate_channel(c, right, frozen, &chan[1], 2 * s + 1 + 1, 2 * count);
    vorlig_sums_release(c);
    vorlig_blocks_release(c);
    vorlig_track_release(c);
    if (rc == VORLIG_OK) {
      both_ever = 1;
      c->report->left_carrier = chan[0].coarse + chan[0].residual;
      c->report->right_carrier = chan[1].coarse + chan[1].residual;
      /* The best timing's: a strategy that fails on a drifting clock does not smear the symbols. */
      if (chan[0].coherence > c->report->left_coherence) c->report->left_coherence = chan[0].coherence;
      if (chan[1].coherence > c->report->right_coherence) c->report->right_coherence = chan[1].coherence;
      rc = vorlig_find_start_packet(c, &chan[0], &chan[1], strategies[s], s, count);
      if (rc == VORLIG_OK) {
        c->report->timing = strategies[s];
        result = VORLIG_OK;
        finished = 1;
        break;
      }
    }
    /* Cancellation and lack of memory end the whole run; other errors let the next strategy try. */
    if (rc == VORLIG_ERR_CANCELLED || rc == VORLIG_ERR_NO_MEMORY) {
      result = rc;
      finished = 1;
      break;
    }
    last = rc;
    /* A failed strategy leaves no stale decisions for the next one. */
    for (int k = 0; k < 2; k++) {
      /* The pointers are cleared because the next channel pass and the final loop release them
         again. The carrier fields are left alone, so the next strategy need not search for it. */
      vorlig_release(&c->a, chan[k].decisions);
      vorlig_release(&c->a, chan[k].soft);
      chan[k].decisions = NULL;
      chan[k].soft = NULL;
      chan[k].count = 0;
      vorlig_timing_release(&c->a, &chan[k].timing);
    }
  }
  /* Once both channels have demodulated under some strategy, the failure is a missing start, even
     if a later strategy found no signal. Otherwise the last strategy's error is returned. */
  if (!finished) result = both_ever ? VORLIG_ERR_NOT_FOUND : last;
  /* Reached after success as well, since the loop breaks out before its own cleanup. */
  for (int k = 0; k < 2; k++) {
    vorlig_release(&c->a, chan[k].decisions);
    vorlig_release(&c->a, chan[k].soft);
    vorlig_timing_release(&c->a, &chan[k].timing);
  }
  return result;
}

/* Zeroed options choose the same mode, length limit and allocator as passing NULL. */
void vorlig_decode_options_init(vorlig_decode_options *options) {
  if (options != NULL) memset(options, 0, sizeof *options);
}

int vorlig_decode_audio(const float *left, const float *right, uint64_t frames, uint64_t stride,
                        double sample_rate, const vorlig_decode_options *options, vorlig_backup **out_backup,
                        vorlig_decode_report *out_report) {
  vorlig_decode_report scratch;
  vorlig_decode_report *report = out_report ? out_report : &scratch;
  memset(report, 0, sizeof *report);
  if (out_backup == NULL) {
    report->status = VORLIG_ERR_ARG;
    return VORLIG_ERR_ARG;
  }
  *out_backup = NULL;
  demod_ctx c;
  memset(&c, 0, sizeof c);
  c.report = report;
  int rc = backup_demodulate(&c, left, right, frames, stride, sample_rate, options);
  /* On success the caller owns the backup; on failure whatever was built is freed and the caller's
     pointer stays NULL. */
  if (rc == VORLIG_OK) *out_backup = c.backup;
  else vorlig_backup_free(c.backup);
  report->status = rc;
  return rc;
}

int vorlig_take_capture(const float *left, const float *right, uint64_t frames, uint64_t stride,
                        double sample_rate, const vorlig_decode_options *options, vorlig_take **out_take,
                        vorlig_decode_report *out_report) {
  vorlig_decode_report scratch;
  vorlig_decode_report *report = out_report ? out_report : &scratch;
  memset(report, 0, sizeof *report);
  if (out_take == NULL) {
    report->status = VORLIG_ERR_ARG;
    return VORLIG_ERR_ARG;
  }
  *out_take = NULL;
  demod_ctx c;
  memset(&c, 0, sizeof c);
  c.report = report;
  c.want_take = 1;
  int rc = backup_demodulate(&c, left, right, frames, stride, sample_rate, options);
  /* A kept stream is handed over even when no start was accepted. The return value then becomes
     the kept status, so a caller can receive a take together with an error code and must free it. */
  if (c.kept.present && (rc == VORLIG_OK || rc == VORLIG_ERR_NOT_FOUND)) {
    vorlig_take *t = (vorlig_take *)vorlig_alloc_array_zeroed(&c.a, 1, sizeof *t);
    if (t == NULL) {
      vorlig_kept_release(&c, &c.kept);
      report->status = VORLIG_ERR_NO_MEMORY;
      return VORLIG_ERR_NO_MEMORY;
    }
    /* The take carries its allocator, because the context is gone by the time it is freed. */
    t->allocate = c.a.allocate;
    t->free = c.a.free;
    t->user = c.a.user;
    t->stream = c.kept.bytes;
    t->stream_length = c.kept.length;
    t->active_start_frame = c.span_start;
    t->start_symbol = c.kept.start_symbol;
    t->left = c.kept.left;
    t->right = c.kept.right;
    rc = c.kept.status;
    /* These fields are rewritten so that the report describes the same start as the take. */
    report->channels_swapped = c.kept.swapped;
    report->start_symbol = c.kept.start_symbol;
    report->timing = c.kept.timing_kind;
    report->packet_count = c.kept.packets;
    if (rc != VORLIG_OK) report->body_bytes = 0;
    /* The stream and timings now belong to the take; clearing leaves them a single owner. */
    memset(&c.kept, 0, sizeof c.kept);
    *out_take = t;
  } else if (c.kept.present) {
    vorlig_kept_release(&c, &c.kept);
  }
  report->status = rc;
  return rc;
}

/* The returned bytes stay owned by the take and are valid only until it is freed. */
const uint8_t *vorlig_take_stream(const vorlig_take *take, uint64_t *out_length) {
  if (take == NULL) {
    if (out_length != NULL) *out_length = 0;
    return NULL;
  }
  if (out_length != NULL) *out_length = take->stream_length;
  return take->stream;
}

void vorlig_take_free(vorlig_take *take) {
  if (take == NULL) return;
  /* The allocator is copied out first, since the struct holding it is itself released last. */
  vorlig_alloc_ctx a = {take->allocate, take->free, take->user};
  vorlig_timing_release(&a, &take->left);
  vorlig_timing_release(&a, &take->right);
  vorlig_release(&a, take->stream);
  vorlig_release(&a, take);
}
