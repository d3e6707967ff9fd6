/* DPSK modulator: a rotating phasor carrier whose sign flips at the first sample of every
 * symbol that carries a 0 bit. No trigonometry per sample, single precision throughout. */
#include <string.h>

#include "pocketwire.h"
#include "pocketwire_internal.h"

/* Renders bytes as a phase-keyed carrier, in one call or in slices. pw_modulator_init must come
   first: it sets the carrier's rotation per sample through pw_sincos_steps and the total length
   through pw_render_sample_count. Each pw_modulator_render call then resumes from the saved state,
   so slices join without a seam. */
void pw_sincos_steps(float x, float *out_sin, float *out_cos) {
  /* The polynomials are accurate near zero, so they work on an eighth of the angle and three
     doublings restore it: 0.8 becomes 0.1, then 0.2, 0.4, 0.8. */
  const float y = x * 0.125f;
  const float a = y * y;
  float s = y * (((0.008333334f - a * 0.0001984127f) * a - 0.16666667f) * a + 1.0f);
  float c = ((0.041666668f - a * 0.0013888889f) * a - 0.5f) * a + 1.0f;
  for (int i = 0; i < 3; ++i) {
    const float s2 = 2.0f * s * c;
    const float c2 = c * c - s * s;
    s = s2;
    c = c2;
  }
  if (out_sin) *out_sin = s;
  if (out_cos) *out_cos = c;
}

uint64_t pw_render_sample_count(uint64_t byte_count, uint32_t rate) {
  if (rate == 0) return 0;
  const float q = (float)rate / PW_SYMBOL_RATE;
  const float x = q * (float)(byte_count * 8u);
  /* beyond what a u64 can hold no buffer can exist either */
  if (!(x < 18446744073709551616.0f)) return UINT64_MAX;
  uint64_t n = (uint64_t)x;
  /* Rounds a partial sample up: 10.25 gives 11. */
  if ((float)n < x) ++n;
  return n;
}

void pw_modulator_init(pw_modulator *m, const uint8_t *bytes, uint64_t byte_count, uint32_t rate) {
  if (!m) return;
  memset(m, 0, sizeof *m);
  if (!bytes || rate == 0) return;
  /* The bytes are borrowed and must outlive rendering. After a null input or zero rate this stays
     null, and render returns PW_ERR_ARG. */
  m->bytes = bytes;
  m->byte_count = byte_count;
  m->total_bits = byte_count * 8u;
  m->total_samples = pw_render_sample_count(byte_count, rate);
  m->rate = (float)rate;
  /* Starting at 1 makes the first step cross the boundary, so sample 0 already applies bit 0. */
  m->phase = 1.0f;
  m->phase_step = PW_SYMBOL_RATE / m->rate;
  m->osc_s = 0.0f;
  m->osc_c = 1.0f;
  pw_sincos_steps(m->phase_step * PW_SIX_PI, &m->rot_s, &m->rot_c);
  m->polarity = 0;
}

int pw_modulator_render(pw_modulator *m, float *out, uint64_t capacity, uint64_t *out_written) {
  if (out_written) *out_written = 0;
  if (!m || !out || !out_written || !m->bytes || !(m->rate > 0.0f)) return PW_ERR_ARG;
  const uint64_t left = m->total_samples - m->produced;
  const uint64_t n = capacity < left ? capacity : left;

  /* Locals so the loop keeps its state in registers; stored back for slice rendering. */
  const uint8_t *bytes = m->bytes;
  const uint64_t total_bits = m->total_bits;
  uint64_t next_bit = m->next_bit;
  float phase = m->phase;
  const float step = m->phase_step;
  float s = m->osc_s, c = m->osc_c;
  const float rs = m->rot_s, rc = m->rot_c;
  uint32_t polarity = m->polarity;
  float sign = polarity ? 1.0f : -1.0f;

  for (uint64_t k = 0; k < n; ++k) {
    phase = phase + step;
    if (phase >= 1.0f) {
      phase = phase - 1.0f;
      uint32_t bit = 0;
      /* Bits go lowest first: bit 10 is bit 2 of byte 1. Past the end a 0 is used. */
      if (next_bit < total_bits) bit = (bytes[next_bit >> 3] >> (next_bit & 7u)) & 1u;
      polarity ^= bit ^ 1u;
      sign = polarity ? 1.0f : -1.0f;
      ++next_bit;
    }
    const float s1 = rs * c + rc * s;
    const float c1 = rc * c - rs * s;
    /* One correction step pulls the phasor back to length 1 and stops rounding drift: a squared
       length of 1.02 gives g = 0.99. */
    const float g = 1.5f - 0.5f * (s1 * s1 + c1 * c1);
    s = g * s1;
    c = g * c1;
    out[k] = sign * s;
  }

  m->next_bit = next_bit;
  m->phase = phase;
  m->osc_s = s;
  m->osc_c = c;
  m->polarity = polarity;
  m->produced += n;
  *out_written = n;
  return PW_OK;
}

int pw_render_dpsk_f32(const uint8_t *bytes, uint64_t byte_count, uint32_t rate, float *out, uint64_t capacity) {
  if (!bytes || !out || rate == 0) return PW_ERR_ARG;
  const uint64_t needed = pw_render_sample_count(byte_count, rate);
  /* Too small a buffer is refused before anything is written. */
  if (capacity < needed) return PW_ERR_SPACE;
  pw_modulator m;
  pw_modulator_init(&m, bytes, byte_count, rate);
  uint64_t written = 0;
  if (pw_modulator_render(&m, out, needed, &written) != PW_OK) return PW_ERR_ARG;
  if (written != needed) return PW_ERR_FORMAT;
  return PW_OK;
}
