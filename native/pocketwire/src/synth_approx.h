/* Table-driven single-precision approximations shared by the synthesiser and the preset
 * parser. Their exact evaluation order is part of the sound, so they are written out
 * here once and inlined into the sample loop; nothing here calls the maths library. */
#ifndef POCKETWIRE_SYNTH_APPROX_H
#define POCKETWIRE_SYNTH_APPROX_H

#include <float.h>
#include <math.h> /* INFINITY and fabsf, which compilers inline as a bit mask */
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYNTH_EXP2_SIZE 1024
#define SYNTH_LOG2_SIZE 1024
#define SYNTH_SIN_SIZE 2048

extern const float pw_synth_exp2_table[SYNTH_EXP2_SIZE]; /* 2^(i/1024) */
extern const float pw_synth_log2_table[SYNTH_LOG2_SIZE]; /* log2(1 + i/1024) */
extern const float pw_synth_sin_table[SYNTH_SIN_SIZE];   /* sin(2 pi i / 2048) */

/* The single-precision thirds the mode switches compare against. */
#define SYNTH_THIRD 0.33333334f
#define SYNTH_TWO_THIRDS 0.6666667f
#define SYNTH_PI 3.1415927f
#define SYNTH_HALF_PI 1.5707964f
#define SYNTH_TWO_PI 6.2831855f
#define SYNTH_LOG2_10 3.321928f

static inline float synth_bits_to_float(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

static inline uint32_t synth_float_to_bits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

/* |x| by clearing the sign bit: no branch on the (random) sign of audio samples. */
static inline float synth_absf(float x) { return fabsf(x); }

/* x - floor(x) in 0..1. Floats of magnitude 2^23 and above are whole, and a NaN
 * or infinite phase restarts at 0 rather than poisoning every later sample. Below
 * 2^23, adding and taking away 2^23 rounds to a whole number exactly, which is
 * cheaper on the phase's per-sample path than two integer conversions. */
static inline float synth_frac(float x) {
  if (!(x > -8388608.0f && x < 8388608.0f)) return 0.0f;
  const float big = 8388608.0f;
  float whole = x >= 0.0f ? (x + big) - big : (x - big) + big;
  if (whole > x) whole -= 1.0f;
  float f = x - whole;
  return f < 1.0f ? f : 0.0f;
}

/* 2^x: table of 2^(i/1024) with linear interpolation, times 2^floor(x) built in the
 * exponent field. */
static inline float approx_exp2(float x) {
  if (x < -126.0f) return 0.0f;
  if (x > 127.0f) return FLT_MAX;
  if (x != x) return x;
  int32_t n = (int32_t)x;
  if ((float)n > x) n--;
  float f = (x - (float)n) * 1024.0f;
  int32_t i = (int32_t)f;
  if (i > SYNTH_EXP2_SIZE - 1) i = SYNTH_EXP2_SIZE - 1;
  float frac = f - (float)i;
  float lo = pw_synth_exp2_table[i];
  float hi = i + 1 < SYNTH_EXP2_SIZE ? pw_synth_exp2_table[i + 1] : 2.0f;
  float m = lo + (hi - lo) * frac;
  return m * synth_bits_to_float((uint32_t)(n + 127) << 23);
}

/* log2 a from the exponent field and a table over the top ten mantissa bits. Not
 * defined for a <= 0: answers minus infinity there, so 2^(b log2 a) comes out 0. */
static inline float approx_log2(float a) {
  if (a != a) return a;
  if (!(a > 0.0f)) return -INFINITY;
  uint32_t bits = synth_float_to_bits(a);
  int32_t exponent = (int32_t)((bits >> 23) & 0xFFu) - 127;
  uint32_t mantissa = bits & 0x7FFFFFu;
  uint32_t i = mantissa >> 13;
  float fraction = (float)(mantissa & 0x1FFFu) * (1.0f / 8192.0f);
  if (i >= SYNTH_LOG2_SIZE - 1) return (float)exponent + 0.9992954f + fraction * 0.0007045865f;
  float lo = pw_synth_log2_table[i];
  float hi = pw_synth_log2_table[i + 1];
  return (float)exponent + lo + (hi - lo) * fraction;
}

/* a^b for a > 0, else 0. */
static inline float approx_pow(float a, float b) {
  if (a <= 0.0f) return 0.0f;
  return approx_exp2(b * approx_log2(a));
}

/* 10^x */
static inline float synth_pow10(float x) { return approx_exp2(x * SYNTH_LOG2_10); }

/* Sine table lookup at a position p in 0..2048 (2048 wraps to 0). */
static inline float synth_sin_lookup(float p) {
  int32_t i = (int32_t)p;
  float frac = p - (float)i;
  float lo = pw_synth_sin_table[i & (SYNTH_SIN_SIZE - 1)];
  float hi = pw_synth_sin_table[(i + 1) & (SYNTH_SIN_SIZE - 1)];
  return lo + (hi - lo) * frac;
}

/* sin x through the table: the position x * 2048 / 2pi reduced modulo 2048. */
static inline float approx_sin(float x) {
  float p = x * 325.9493f;
  if (p != p) return p;
  /* From 2^34 up every float is a multiple of 2048, so it reduces to 0. */
  if (!(p > -17179869184.0f && p < 17179869184.0f)) return 0.0f;
  float q = p * (1.0f / 2048.0f);
  int64_t k = (int64_t)q;
  if ((float)k > q) k--;
  p = p - (float)k * 2048.0f;
  return synth_sin_lookup(p);
}

/* sqrt a by the bit-trick reciprocal square root and two Newton steps. */
static inline float approx_sqrt(float a) {
  if (!(a > 0.0f)) return 0.0f;
  float y = synth_bits_to_float(0x5F375A86u - synth_float_to_bits(a) / 2u);
  y = y * (1.5f - 0.5f * a * (y * y));
  y = y * (1.5f - 0.5f * a * (y * y));
  return a * y;
}

/* Attack time in seconds: x 10^(2.4x) 0.039810717 for x > 0 (10 s at 1, 0.32 s at 0.5). */
static inline float synth_attack_seconds(float x) {
  if (!(x > 0.0f)) return 0.0f;
  return x * synth_pow10(2.4f * x) * 0.039810717f;
}

/* Decay time in seconds: 0.01 1000^x. */
static inline float synth_decay_seconds(float x) { return 0.01f * approx_pow(1000.0f, x); }

#ifdef __cplusplus
}
#endif

#endif /* POCKETWIRE_SYNTH_APPROX_H */
