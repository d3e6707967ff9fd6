/* DPSK demodulator and transfer parser. The local carrier runs at the nominal frequency
 * from phase 0 whatever the recording's timing: the bit decision compares consecutive
 * symbols, so the absolute carrier phase never matters. */
#include <float.h>
#include <math.h>
#include <string.h>

#include "pocketwire.h"
#include "pocketwire_internal.h"

/* The demodulator stages, used only here.
 *
 * pw_decode_f32 runs three separable stages, each a function over the pw_demodulator record:
 *   pw_demod_sample     symbol timing: the local carrier phasor (started at phase 0, as the
 *                    modulator's), correlation sums per half symbol and the symbol clock;
 *                    a boundary falls where the clock wraps and its sample belongs to the
 *                    ending symbol;
 *   pw_demod_decide     per-bit decision: the symbol's signed amplitude along the carrier axis
 *                    (least squares over its window), compared with the previous symbol's
 *                    (same sign: 1, opposite: 0); the clock is nudged by 0.01 x t at phase
 *                    reversals and, while hunting, jumps half a symbol when the windows
 *                    straddle the reversals;
 *   pw_demod_push_bit   sync-word hunt and byte assembly;
 *   pw_parser_push_byte packet acceptance: unwhitening, tag/length check, rolling check, end
 *                    marker; every accepted packet goes to the callback.
 * A damaged packet sends the demodulator back to hunting for a new lead-in. */

#define PW_PARSER_BUFFER 280u
#define PW_TIMING_BLOCK 32u /* symbols per block of the half-symbol check while hunting */

/* Correlation sums of half a symbol window: with the local carrier's cosine (i) and sine
 * (q), the window's Gram matrix (ss, cc, sc) and its energy (xx). */
typedef struct pw_demod_half {
  float i;
  float q;
  float ss;
  float cc;
  float sc;
  float xx;
} pw_demod_half;

typedef struct pw_demodulator {
  float rate;
  float osc_s;   /* local carrier phasor, starts at (0, 1) */
  float osc_c;
  float rot_s;
  float rot_c;
  pw_demod_half half[2]; /* early and late half of the current symbol */
  float prev_amp;    /* signed amplitude of the previous symbol along the carrier axis */
  float prev_late;   /* ... and of its late half */
  float axis_i;      /* carrier axis (unit length) against the local carrier */
  float axis_q;
  float timing_inside;     /* block sum of (early - late)^2: reversals inside windows */
  float timing_across;     /* block sum of (previous late - early)^2: reversals at boundaries */
  uint32_t timing_symbols; /* symbols in the current block */
  uint32_t half_off_blocks; /* consecutive blocks that found the boundaries half a symbol off */
  float phase;       /* symbol phase, starts at 1 */
  float phase_step;
  uint32_t have_prev;
  uint64_t shift;    /* last 64 bits, newest at bit 63 */
  uint64_t sync_word;
  uint32_t synced;
  uint8_t bit_buffer;
  uint8_t bit_count;
  uint64_t bytes_since_sync;
  uint16_t parser_state; /* rolling check state of the parser */
  uint8_t packet[PW_PARSER_BUFFER];
  uint64_t packet_count; /* bytes in packet[] */
  uint32_t accepted;     /* packets accepted since the last sync */
  uint32_t end_seen;
  uint32_t stopped_by_callback;
  pw_end_record end;
  uint32_t stop;
  pw_packet_callback callback; /* may be null */
  void *user;
} pw_demodulator;

/* Clears the record and sets it up for rate (> 0, finite). */
static void pw_demodulator_init(pw_demodulator *demod, float rate, pw_packet_callback callback, void *user);
/* One sample: advance the phasor and the symbol clock, add to the half-symbol sums, and
 * run pw_demod_symbol at a symbol boundary (the boundary sample belongs to the ending symbol). */
static void pw_demod_sample(pw_demodulator *demod, float x);
/* The bit decision of the symbol just ended (with the timing corrections it implies):
 * 1 or 0, or -1 for the very first symbol, which has nothing to compare with. */
static int pw_demod_decide(pw_demodulator *demod);
/* One decided bit: sync-word hunt while hunting, else byte assembly into the parser. */
static void pw_demod_push_bit(pw_demodulator *demod, uint32_t bit);
/* pw_demod_decide, then pw_demod_push_bit with its bit. */
static void pw_demod_symbol(pw_demodulator *demod);
/* One received (whitened) byte while synced. */
static void pw_parser_push_byte(pw_demodulator *demod, uint8_t byte);

/* Context of pw_decode_append_packet: the canonical image's builder and the first failing status. */
typedef struct pw_decode_context {
  pw_builder *builder;
  int32_t status;
} pw_decode_context;
static int pw_decode_append_packet(const pw_packet *packet, void *context);

static void pw_demodulator_init(pw_demodulator *d, float rate, pw_packet_callback callback, void *user) {
  if (!d) return;
  memset(d, 0, sizeof *d);
  d->rate = rate;
  d->phase_step = PW_SYMBOL_RATE / rate;
  pw_sincos_steps(d->phase_step * PW_SIX_PI, &d->rot_s, &d->rot_c);
  d->osc_s = 0.0f;
  d->osc_c = 1.0f;
  d->phase = 1.0f;
  d->sync_word = PW_SYNC_WORD;
  d->axis_i = 0.0f;
  d->axis_q = 1.0f;
  d->callback = callback;
  d->user = user;
}

static void lose_sync(pw_demodulator *d) {
  d->synced = 0;
  d->packet_count = 0;
}

static void pw_parser_push_byte(pw_demodulator *d, uint8_t byte) {
  if (!d) return;
  if (d->packet_count >= PW_PARSER_BUFFER) {
    lose_sync(d);
    return;
  }
  d->packet[d->packet_count++] = byte;
  const uint64_t n = d->packet_count;
  const uint16_t state = d->parser_state;

  if (pw_unwhiten_byte(state, d->packet[0]) == (PW_TAG_END & 0xFF)) {
    if (n < PW_END_MARKER_LENGTH) return;
    if (pw_read_end_marker(state, d->packet, n, &d->end, NULL) == PW_OK) {
      d->end_seen = 1;
      d->stop = 1;
    } else {
      lose_sync(d);
    }
    return;
  }

  if (n < 3) return;
  uint16_t s = state;
  const uint8_t t0 = pw_unwhiten_byte(s, d->packet[0]);
  s = pw_crc_step(s, t0);
  const uint8_t t1 = pw_unwhiten_byte(s, d->packet[1]);
  s = pw_crc_step(s, t1);
  const uint8_t length = pw_unwhiten_byte(s, d->packet[2]);
  if (!pw_tag_length_ok((uint16_t)(t0 | (t1 << 8)), length)) {
    lose_sync(d);
    return;
  }
  if (n < (uint64_t)length + PW_PACKET_OVERHEAD) return;

  pw_packet packet;
  uint64_t consumed = 0;
  uint16_t after = state;
  if (pw_packet_read(d->packet, n, &after, &consumed, &packet) != PW_OK) {
    lose_sync(d);
    return;
  }
  d->accepted++;
  d->packet_count = 0;
  packet.offset = d->bytes_since_sync - n + PW_LEAD_IN_LENGTH;
  d->parser_state = after;
  if (d->callback && d->callback(&packet, d->user) != 0) {
    d->stopped_by_callback = 1;
    d->stop = 1;
  }
}

/* Window sums of one half symbol: correlations with the local carrier and its Gram matrix. */
static void add_half(pw_demod_half *acc, const pw_demod_half *h) {
  acc->i += h->i;
  acc->q += h->q;
  acc->ss += h->ss;
  acc->cc += h->cc;
  acc->sc += h->sc;
  acc->xx += h->xx;
}

/* Least-squares carrier phasor of a window (x ~ q s + i c). Over whole carrier cycles the
 * Gram matrix is n/2 times the identity and this is the plain correlation up to scale; at
 * low rates (8 kHz: 6.66 samples, 2.2 cycles per symbol) the double-frequency products do
 * not cancel and the plain sums would wander with the window's position. */
static void window_phasor(const pw_demod_half *w, float *out_i, float *out_q) {
  const float det = w->ss * w->cc - w->sc * w->sc;
  const float scale = w->ss + w->cc;
  if (det > 0.01f * scale * scale) {
    *out_q = (w->cc * w->q - w->sc * w->i) / det;
    *out_i = (w->ss * w->i - w->sc * w->q) / det;
  } else {
    *out_i = w->i;
    *out_q = w->q;
  }
}

/* Signed amplitude of a window along the carrier axis, by least squares. */
static float window_amplitude(const pw_demodulator *d, const pw_demod_half *w) {
  const float ai = d->axis_i, aq = d->axis_q;
  const float den = ai * ai * w->cc + 2.0f * ai * aq * w->sc + aq * aq * w->ss;
  if (!(den > 0.0f)) return 0.0f;
  const float amp = (ai * w->i + aq * w->q) / den;
  return amp == amp ? amp : 0.0f;
}

/* The carrier axis follows the symbols' phasor directions (sign-aligned running mean), so
 * amplitudes are measured along the carrier whatever its phase against the local one. */
static void update_axis(pw_demodulator *d, const pw_demod_half *w) {
  float li, lq;
  window_phasor(w, &li, &lq);
  /* Only windows that one phasor explains: a window straddling a reversal fits badly and
   * its phasor points anywhere. */
  const float fitted = li * w->i + lq * w->q;
  if (!(fitted >= 0.75f * w->xx)) return;
  const float norm2 = li * li + lq * lq;
  if (!(norm2 > 0.0f) || norm2 > FLT_MAX) return;
  const float inv = 1.0f / sqrtf(norm2);
  float ui = li * inv, uq = lq * inv;
  if (d->axis_i * ui + d->axis_q * uq < 0.0f) {
    ui = -ui;
    uq = -uq;
  }
  const float ai = d->axis_i + 0.125f * ui, aq = d->axis_q + 0.125f * uq;
  const float an = ai * ai + aq * aq;
  if (an > 0.0f) {
    const float ainv = 1.0f / sqrtf(an);
    d->axis_i = ai * ainv;
    d->axis_q = aq * ainv;
  }
}

static int pw_demod_decide(pw_demodulator *d) {
  if (!d) return -1;
  pw_demod_half whole = d->half[0];
  add_half(&whole, &d->half[1]);
  update_axis(d, &whole);
  const float amp = window_amplitude(d, &whole);
  const float early = window_amplitude(d, &d->half[0]);
  const float late = window_amplitude(d, &d->half[1]);
  memset(d->half, 0, sizeof d->half);
  if (!d->have_prev) {
    d->have_prev = 1;
    d->prev_amp = amp;
    d->prev_late = late;
    return -1;
  }
  /* Equal phase keeps, opposite phase flips: a 1 bit keeps the polarity. */
  const uint32_t bit = (d->prev_amp * amp >= 0.0f) ? 1u : 0u;

  /* Timing, across a phase reversal: the late half of the previous symbol and the early
   * half of this one cancel when the boundary sits on the reversal. What is left, signed
   * by the previous polarity, says the boundary came early (the next one then moves later)
   * or late (earlier). */
  if (!bit) {
    const float sum = d->prev_late + early;
    const float mag = fabsf(d->prev_late) + fabsf(early);
    if (mag > 0.0f) {
      const float t = (d->prev_amp >= 0.0f ? -sum : sum) / mag;
      if (t == t) d->phase = d->phase + 0.01f * t;
    }
  }

  /* Half a symbol off, every window straddles a reversal and the rule above has nothing to
   * pull on. Then the halves differ inside windows more than across their boundaries; when
   * two blocks of symbols in a row say so while hunting, the boundaries jump by half a
   * symbol. */
  if (!d->synced) {
    const float inside = (early - late) * (early - late);
    const float across = (d->prev_late - early) * (d->prev_late - early);
    if (inside <= FLT_MAX && across <= FLT_MAX) {
      d->timing_inside += inside;
      d->timing_across += across;
    }
    if (++d->timing_symbols == PW_TIMING_BLOCK) {
      if (d->timing_inside > d->timing_across)
        d->half_off_blocks++;
      else
        d->half_off_blocks = 0;
      if (d->half_off_blocks == 2) {
        d->phase = d->phase - 0.5f;
        d->half_off_blocks = 0;
      }
      d->timing_symbols = 0;
      d->timing_inside = 0.0f;
      d->timing_across = 0.0f;
    }
  }

  d->prev_amp = amp;
  d->prev_late = late;
  return (int)bit;
}

static void pw_demod_push_bit(pw_demodulator *d, uint32_t bit) {
  if (!d) return;
  bit &= 1u;
  if (!d->synced) {
    d->shift = (d->shift >> 1) | ((uint64_t)bit << 63);
    if (d->shift == d->sync_word) {
      d->synced = 1;
      d->parser_state = PW_CHECK_INIT;
      d->bit_buffer = 0;
      d->bit_count = 0;
      d->bytes_since_sync = 0;
      d->packet_count = 0;
      d->accepted = 0;
    }
  } else {
    d->bit_buffer = (uint8_t)(d->bit_buffer | (bit << d->bit_count));
    d->bit_count++;
    if (d->bit_count == 8) {
      d->bytes_since_sync++;
      const uint8_t byte = d->bit_buffer;
      d->bit_buffer = 0;
      d->bit_count = 0;
      pw_parser_push_byte(d, byte);
    }
  }
}

static void pw_demod_symbol(pw_demodulator *d) {
  const int bit = pw_demod_decide(d);
  if (bit >= 0) pw_demod_push_bit(d, (uint32_t)bit);
}

static void pw_demod_sample(pw_demodulator *d, float x) {
  d->phase = d->phase + d->phase_step;
  const float s1 = d->rot_s * d->osc_c + d->rot_c * d->osc_s;
  const float c1 = d->rot_c * d->osc_c - d->rot_s * d->osc_s;
  const float g = 1.5f - 0.5f * (s1 * s1 + c1 * c1);
  const float s = g * s1, c = g * c1;
  d->osc_s = s;
  d->osc_c = c;
  /* the boundary sample belongs to the ending symbol, in its late half */
  pw_demod_half *h = &d->half[d->phase >= 0.5f];
  h->i = h->i + c * x;
  h->q = h->q + s * x;
  h->ss = h->ss + s * s;
  h->cc = h->cc + c * c;
  h->sc = h->sc + s * c;
  h->xx = h->xx + x * x;
  if (d->phase >= 1.0f) {
    d->phase = d->phase - 1.0f;
    pw_demod_symbol(d);
  }
}

static int pw_decode_append_packet(const pw_packet *packet, void *context) {
  pw_decode_context *ctx = (pw_decode_context *)context;
  if (!ctx || !ctx->builder || !packet || ctx->status != PW_OK) return 1;
  ctx->status = pw_builder_append(ctx->builder, packet);
  return ctx->status != PW_OK ? 1 : 0;
}

int pw_decode_f32(const float *samples, uint64_t sample_count, float rate, pw_transfer_summary *summary, uint8_t *image,
               uint64_t image_capacity, uint64_t *out_length) {
  if (summary) memset(summary, 0, sizeof *summary);
  if (out_length) *out_length = 0;
  if (!samples || sample_count == 0 || !(rate > 0.0f) || rate > FLT_MAX || !image || !out_length)
    return PW_ERR_ARG;
  if (image_capacity < PW_LEAD_IN_LENGTH) return PW_ERR_SPACE;

  pw_builder builder;
  pw_builder_init(&builder, image, image_capacity);
  pw_decode_context ctx = {&builder, PW_OK};
  pw_demodulator d;
  pw_demodulator_init(&d, rate, pw_decode_append_packet, &ctx);

  for (uint64_t k = 0; k < sample_count && !d.stop; ++k) pw_demod_sample(&d, samples[k]);

  /* A recording cut inside the last symbol still decides it once half of it arrived. */
  if (!d.stop && !d.end_seen && d.synced && d.phase >= 0.5f) pw_demod_symbol(&d);

  if (ctx.status != PW_OK) return ctx.status;
  if (!d.end_seen) {
    if (summary) summary->accepted = d.accepted;
    return PW_ERR_FORMAT;
  }
  uint64_t total = 0;
  const int status = pw_builder_finish(&builder, &total);
  if (status != PW_OK) return status;
  if (summary) {
    summary->accepted = d.accepted;
    summary->end_seen = 1;
    summary->end = d.end;
  }
  *out_length = total;
  return PW_OK;
}

int pw_transfer_parse(const uint8_t *bytes, uint64_t length, pw_packet_callback callback, void *user, pw_end_record *end) {
  if (!bytes || length < PW_LEAD_IN_LENGTH + PW_END_MARKER_LENGTH) return PW_ERR_ARG;
  if (!pw_lead_in_matches(bytes)) return PW_ERR_FORMAT;
  uint64_t offset = PW_LEAD_IN_LENGTH;
  uint16_t state = PW_CHECK_INIT;
  for (;;) {
    pw_end_record record;
    if (pw_read_end_marker(state, bytes + offset, length - offset, &record, NULL) == PW_OK) {
      if (end) *end = record;
      return PW_OK;
    }
    pw_packet packet;
    uint64_t consumed = 0;
    if (length - offset < PW_PACKET_OVERHEAD ||
        pw_packet_read(bytes + offset, length - offset, &state, &consumed, &packet) != PW_OK)
      return PW_ERR_FORMAT;
    packet.offset = offset;
    if (callback && callback(&packet, user) != 0) return PW_OK;
    offset += consumed;
    if (offset >= length) return PW_ERR_FORMAT;
  }
}
