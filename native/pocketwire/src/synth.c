/* Drum-voice synthesiser: one hit of a pitched oscillator plus filtered noise.
 * Everything is single precision; the per-sample loop uses only the tables, a phase
 * accumulator and a rotating phasor, so two runs give the same bits. */
#include <math.h>

#include "pocketwire.h"
#include "pocketwire_internal.h"
#include "synth_approx.h"

#define SYNTH_NOISE_SEED 123456789u

/* Written as the two comparisons min and max instructions implement, so the compiler
 * emits them instead of branches on the signal; NaN passes through. */
static float clampf(float x, float lo, float hi) {
  float t = hi < x ? hi : x;
  return lo > t ? lo : t;
}
static float minf(float a, float b) { return b < a ? b : a; }

/* Decaying state (envelopes, the EQ's memory) is set to 0 below 1e-30 (-600 dB, far
 * under anything audible): left alone it sinks through the subnormal range, where
 * every multiply costs the CPU tens of times more. A plain comparison rather than the
 * thread's flush-to-zero mode keeps the bits the same on every platform. */
#define SYNTH_TINY 1e-30f
static float flush_tiny(float x) { return synth_absf(x) < SYNTH_TINY ? 0.0f : x; }

static uint64_t count_samples(uint32_t rate, float seconds) {
  if (rate == 0 || !(seconds > 0.0f)) return 0;
  float product = (float)rate * seconds;
  if (!(product < 18446744073709551616.0f)) return 0;
  return (uint64_t)product;
}

void pw_synth_init(pw_synth *handle, uint32_t rate) {
  if (handle) handle->rate = rate;
}

uint64_t pw_synth_sample_count(const pw_synth *handle, float seconds) {
  if (!handle) return 0;
  return count_samples(handle->rate, seconds);
}

static uint32_t noise_next(uint32_t state) { return state * 1103515245u + 12345u; }

/* A draw in -1..1 from the generator's low 31 bits. */
static float noise_value(uint32_t state) { return ((float)(state & 0x7FFFFFFFu) * 0x1p-31f) * 2.0f - 1.0f; }

/* Velocity law: e = (127 - vel) / 63 scaled by the sensitivity, then a 37 dB curve. */
static float velocity_gain(float e, float sensitivity) {
  float g = clampf(1.0f - e * sensitivity, 0.0f, 1.0f);
  return synth_pow10(37.0f * (g - 1.0f) / 20.0f) * g;
}

static void setup_noise_filter(pw_voice *v, const float *p, float r) {
  float fn = minf(0.45f * r, 20.0f * approx_pow(1000.0f, p[PW_PARAM_NFIL_FRQ]));
  float q = 0.1f * approx_pow(100000.0f, p[PW_PARAM_NFIL_Q]);
  float w = SYNTH_TWO_PI * fn / r;
  float sn = approx_sin(w);
  float cs = approx_sin(w + SYNTH_HALF_PI);
  float alpha = sn / (2.0f * q);
  float a0 = 1.0f + alpha;
  float b0, b1, b2;
  if (v->filter == PW_SYNTH_FILTER_LOW_PASS) {
    b0 = (1.0f - cs) / 2.0f;
    b1 = 1.0f - cs;
    b2 = (1.0f - cs) / 2.0f;
  } else if (v->filter == PW_SYNTH_FILTER_BAND_PASS) {
    b0 = alpha;
    b1 = 0.0f;
    b2 = -alpha;
  } else {
    b0 = (1.0f + cs) / 2.0f;
    b1 = -(1.0f + cs);
    b2 = (1.0f + cs) / 2.0f;
  }
  v->nf_b0 = b0 / a0;
  v->nf_b1 = b1 / a0;
  v->nf_b2 = b2 / a0;
  v->nf_a1 = -2.0f * cs / a0;
  v->nf_a2 = (1.0f - alpha) / a0;
}

static void setup_eq(pw_voice *v, const float *p, float r, float gain_db) {
  float a = synth_pow10(gain_db / 40.0f);
  float fe = minf(0.45f * r, 20.0f * approx_pow(1000.0f, p[PW_PARAM_EQ_FREQ]));
  float w = SYNTH_TWO_PI * fe / r;
  float sn = approx_sin(w);
  float cs = approx_sin(w + SYNTH_HALF_PI);
  float alpha = sn / 2.0f;
  float a0 = 1.0f + alpha / a;
  v->eq_b0 = (1.0f + alpha * a) / a0;
  v->eq_b1 = -2.0f * cs / a0;
  v->eq_b2 = (1.0f - alpha * a) / a0;
  v->eq_a1 = -2.0f * cs / a0;
  v->eq_a2 = (1.0f - alpha / a) / a0;
}

void pw_voice_setup(pw_voice *v, uint32_t rate, const pw_params *params, int velocity, float seconds) {
  if (!v) return;
  memset(v, 0, sizeof *v);
  v->osc_env = 0.001f;
  v->noise_env = 0.001f;
  v->mod_env = 1.0f;
  v->mod_x = 1.0f;
  v->rate = rate;
  if (!params || rate == 0) return;
  v->total_samples = count_samples(rate, seconds);

  const float *p = params->values;
  float r = (float)rate;
  v->rate_f = r;
  v->inv_rate = 1.0f / r;

  float fo = 20.0f * approx_pow(1000.0f, p[PW_PARAM_OSC_FREQ]);
  v->phase_step = fo / r;

  v->osc_attack = synth_attack_seconds(p[PW_PARAM_OSC_ATK]);
  v->osc_decay = synth_decay_seconds(p[PW_PARAM_OSC_DCY]);
  v->noise_attack = synth_attack_seconds(p[PW_PARAM_NENV_ATK]);
  v->noise_decay = synth_decay_seconds(p[PW_PARAM_NENV_DCY]);
  v->osc_attack_on = v->osc_attack > 0.0f;
  v->noise_attack_on = v->noise_attack > 0.0f;

  /* The envelope switch compares the other way round: exactly 1/3 is Exp there, while
   * it is the triangle and sine modulation for the other two. */
  float wave = p[PW_PARAM_OSC_WAVE];
  v->waveform = wave < SYNTH_THIRD ? PW_SYNTH_WAVE_SINE : (wave < SYNTH_TWO_THIRDS ? PW_SYNTH_WAVE_TRIANGLE : PW_SYNTH_WAVE_SAW);
  float mod_mode = p[PW_PARAM_MOD_MODE];
  v->decay_mode = mod_mode < SYNTH_THIRD;
  v->sine_mode = !v->decay_mode && mod_mode < SYNTH_TWO_THIRDS;
  float nenv_mode = p[PW_PARAM_NENV_MOD];
  v->noise_mod = nenv_mode > SYNTH_TWO_THIRDS;
  v->noise_lin = !v->noise_mod && nenv_mode > SYNTH_THIRD;
  float fil_mode = p[PW_PARAM_NFIL_MOD];
  v->filter = fil_mode < SYNTH_THIRD ? PW_SYNTH_FILTER_LOW_PASS
                                     : (fil_mode < SYNTH_TWO_THIRDS ? PW_SYNTH_FILTER_BAND_PASS : PW_SYNTH_FILTER_HIGH_PASS);
  int noise_mode = !v->decay_mode && !v->sine_mode;

  float e = (127.0f - (float)velocity) / 63.0f;
  v->osc_vel_gain = velocity_gain(e, p[PW_PARAM_OSC_VEL]);
  v->noise_vel_gain = velocity_gain(e, p[PW_PARAM_N_VEL]);
  float mod_vel = velocity_gain(e, p[PW_PARAM_MOD_VEL]);

  float a = 2.0f * p[PW_PARAM_MOD_AMT] - 1.0f;
  float depth = synth_absf(a) * a * (v->decay_mode ? 96.0f : 48.0f) * mod_vel;
  v->mod_depth = depth * 0.083333336f;
  v->mod_active = depth != 0.0f;

  float mod_rate = p[PW_PARAM_MOD_RATE];
  float fm = noise_mode ? mod_rate * 20000.0f * synth_pow10(4.0f * (mod_rate - 1.0f))
                        : mod_rate * 2000.0f * synth_pow10(3.5f * (mod_rate - 1.0f));
  if (v->sine_mode) {
    pw_sincos_steps(SYNTH_TWO_PI * fm / r, &v->mod_rot_sin, &v->mod_rot_cos);
  } else if (noise_mode) {
    float y = -(SYNTH_TWO_PI * fm / r);
    v->mod_w = clampf(1.0f - approx_exp2(y * 1.442695f), 0.0f, 1.0f);
    v->mod_w1 = 1.0f - v->mod_w;
  } else {
    /* The modulation falls to 0.001 after (1.03 - modRate) / (3 modRate) seconds. */
    v->mod_decay_factor = mod_rate > 0.0f ? approx_pow(0.001f, 3.0f * mod_rate / ((1.03f - mod_rate) * r)) : 1.0f;
  }

  setup_noise_filter(v, p, r);

  float eq_db = 80.0f * (p[PW_PARAM_EQ_GAIN] - 0.5f);
  v->eq_on = synth_absf(eq_db) > 0.5f;
  if (v->eq_on) setup_eq(v, p, r, eq_db);

  float level = p[PW_PARAM_LEVEL];
  if (level < 0.0001f) {
    v->out_gain = 0.0f;
  } else {
    float level_db = 60.0f * level - 49.0f - 1.0f / level;
    v->out_gain = level_db < -500.0f ? 0.0f : synth_pow10(level_db / 20.0f);
  }
  /* Half of an EQ boost is taken back so a boosted band does not just make it louder. */
  if (eq_db > 0.0f) v->out_gain *= synth_pow10(-eq_db / 40.0f);

  float m = 2.0f * p[PW_PARAM_MIX] - 1.0f;
  v->osc_gain = m < 0.0f ? 1.0f : synth_pow10(-25.0f * m / 20.0f) * (1.0f - m);
  v->noise_gain = m >= 0.0f ? 1.0f : synth_pow10(25.0f * m / 20.0f) * (1.0f + m);

  v->osc_growth = v->osc_attack_on ? approx_pow(999.99994f, 1.0f / (r * v->osc_attack)) : 1.0f;
  v->osc_decay_factor = approx_pow(0.001f, 1.0f / (r * v->osc_decay));
  v->noise_growth = v->noise_attack_on ? approx_pow(999.99994f, 1.0f / (r * v->noise_attack)) : 1.0f;
  v->noise_decay_factor = approx_pow(0.001f, 1.0f / (r * v->noise_decay));
  v->lin_attack = v->noise_attack * SYNTH_TWO_THIRDS;
  v->lin_decay = v->noise_decay * SYNTH_TWO_THIRDS;
  v->lin_attack_inv = v->lin_attack > 0.0f ? 1.0f / v->lin_attack : 0.0f;
  v->lin_decay_inv = v->lin_decay > 0.0f ? 1.0f / v->lin_decay : 0.0f;

  float nenv_dcy = p[PW_PARAM_NENV_DCY];
  if (v->noise_mod && nenv_dcy > 0.0001f) {
    float d = approx_pow(10000.0f, nenv_dcy) * nenv_dcy / r;
    if (d < 0.0015f) {
      v->mod_period = 8.0f * d;
      v->mod_amp = approx_sqrt(0.5f / (8.0f * d));
    } else {
      v->mod_period = 2.0f * d;
      v->mod_amp = 1.0f;
    }
    v->mod_period_inv = v->mod_period > 0.0f ? 1.0f / v->mod_period : 0.0f;
  }

  v->dist_amt = p[PW_PARAM_DIST_AMT];
  v->dist_on = v->dist_amt > 0.01f;
  if (v->dist_on) {
    float k = 200.0f * (v->dist_amt * v->dist_amt * v->dist_amt);
    v->dist_k = k;
    if (k < 1.0f) {
      v->dist_s = (sqrtf((k + 3.0f) / k) + 1.0f) / 3.0f;
      v->dist_scale = 1.0f - k * 0.033333335f;
    } else {
      v->dist_scale = 0.2f / (k - 0.48275861f) + 0.58f;
    }
  }

  v->noise_state = SYNTH_NOISE_SEED;
  if (noise_mode) {
    /* The smoother starts at the first draw rather than at 0. */
    v->noise_state = noise_next(v->noise_state);
    v->mod_noise = noise_value(v->noise_state);
  }
}

/* The render runs in blocks. Each stage of a block is one loop over arrays: the stages
 * that carry state from sample to sample (envelopes, modulation, noise filter, phase,
 * EQ) stay tight serial loops, and the per-sample maths between them (2^x, the sine
 * table, distortion, the output clamp) runs as independent lanes the compiler can
 * vectorise. Every sample still sees the same operations in the same order. */
#define SYNTH_BLOCK 256

/* Eight generator steps at once: x -> A^8 x + C (A^7 + ... + 1), modulo 2^32. */
#define NOISE_A8 0xCFDDDF21u
#define NOISE_C8 0xCD1DCF18u

#define SYNTH_UNLIKELY(c) __builtin_expect(!!(c), 0)
#define SYNTH_INLINE static inline __attribute__((always_inline))

typedef struct SynthScratch {
  float t[SYNTH_BLOCK];    /* seconds since the hit, where an envelope still needs it */
  float nz[2][SYNTH_BLOCK]; /* noise draws for the filter, this block's and the next */
  float md[SYNTH_BLOCK];   /* noise draws for the modulation of the next block */
  float b[SYNTH_BLOCK];    /* modulation signal of the next block */
  float idle[2][SYNTH_BLOCK]; /* written by chains that have no envelope to follow */
  float eo[SYNTH_BLOCK];   /* oscillator envelope */
  float en[SYNTH_BLOCK];   /* noise envelope */
  float y[SYNTH_BLOCK];    /* filtered noise */
  float inc[SYNTH_BLOCK];  /* phase increment of this block */
  float ph[SYNTH_BLOCK];   /* oscillator phase */
  float x[2][SYNTH_BLOCK]; /* mixed signal of this block and of the one before */
  uint32_t u[2 * SYNTH_BLOCK];
} SynthScratch;

/* MOD_SETTLED: the decay modulation has reached +0 and stays there; MOD_NONE: no block
 * left to modulate. */
enum { MOD_DECAY, MOD_SINE, MOD_NOISE, MOD_SETTLED, MOD_NONE };

static void block_time(float *restrict t, uint64_t start, int m, float r) {
  if (start + (uint64_t)m <= (uint64_t)INT32_MAX) {
    /* Same value as the 64-bit conversion, in a form that vectorises. */
    int32_t s = (int32_t)start;
    for (int i = 0; i < m; i++) t[i] = (float)(s + i) / r;
  } else {
    for (int i = 0; i < m; i++) t[i] = (float)(int64_t)(start + (uint64_t)i) / r; /* far below 2^63 */
  }
}

/* The generator's next `count` states after `state`. */
static void block_noise(uint32_t *restrict u, int count, uint32_t state) {
  int head = count < 8 ? count : 8;
  for (int j = 0; j < head; j++) {
    state = noise_next(state);
    u[j] = state;
  }
  for (int j = 8; j < count; j++) u[j] = u[j - 8] * NOISE_A8 + NOISE_C8;
}

/* Exp envelope over a block for a voice whose decay has not started: the attack (growing,
 * or flat at 1 for the Mod noise envelope) while t < attack, then from the first decay
 * sample a fresh 0.001^((t - attack) / decay) scaled by the decay factor each sample.
 * Returns the index of the first decay sample (m if none). */
static int envelope_start(float *restrict e, const float *restrict t, int m, float attack, int attack_on, int flat,
                          float growth, float decay, float decay_factor, float *value, int *decay_started) {
  float val = *value;
  int i = 0;
  while (i < m && attack_on && t[i] < attack) {
    if (flat) {
      e[i] = 1.0f;
    } else {
      e[i] = val;
      val = val * growth;
    }
    i++;
  }
  int first = i;
  if (i < m) {
    *decay_started = 1;
    val = decay > 0.0f ? approx_pow(0.001f, (t[i] - attack) / decay) : 0.0f;
    for (; i < m; i++) {
      e[i] = val;
      val = flush_tiny(val * decay_factor);
    }
  }
  *value = val;
  return first;
}

static int is_tiny(float x) { return synth_absf(x) < SYNTH_TINY; }
static int is_finite(float x) { return synth_absf(x) <= FLT_MAX; }

/* One step of a decaying value. The flush is a branch, almost never taken, rather than
 * a select, so the recurrence waits for nothing but the multiply. */
SYNTH_INLINE float decay_step(float value, float factor) {
  float next = value * factor;
  if (SYNTH_UNLIKELY(is_tiny(next))) next = 0.0f;
  return next;
}

/* Once a decaying value is +0 and its factor finite, every later value is +0 too. */
static int settled_zero(float value, float factor) {
  return synth_float_to_bits(value) == 0u && is_finite(factor);
}

static void fill_zero(float *restrict e, int m) {
  for (int i = 0; i < m; i++) e[i] = 0.0f;
}

/* One EQ step; the flush is again a branch off the recurrence. */
SYNTH_INLINE float eq_step(float xi, float b0, float b1, float b2, float a1, float a2, float *s1, float *s2) {
  float ye = b0 * xi + *s1;
  float n1 = b1 * xi - a1 * ye + *s2;
  float n2 = b2 * xi - a2 * ye;
  if (SYNTH_UNLIKELY(is_tiny(n1) | is_tiny(n2))) {
    n1 = flush_tiny(n1);
    n2 = flush_tiny(n2);
  }
  *s1 = n1;
  *s2 = n2;
  return ye;
}

static void block_eq(pw_voice *restrict v, float *restrict x, int m) {
  const float b0 = v->eq_b0, b1 = v->eq_b1, b2 = v->eq_b2, a1 = v->eq_a1, a2 = v->eq_a2;
  float s1 = v->eq_s1, s2 = v->eq_s2;
  for (int i = 0; i < m; i++) x[i] = eq_step(x[i], b0, b1, b2, a1, a2, &s1, &s2);
  v->eq_s1 = s1;
  v->eq_s2 = s2;
}

/* With its memory at +0 and only zeros (of either sign) coming in, the EQ gives +0 and
 * keeps its memory at +0, as long as its coefficients are finite. */
static int eq_quiet(const pw_voice *v, const float *restrict x, int m) {
  if (synth_float_to_bits(v->eq_s1) != 0u || synth_float_to_bits(v->eq_s2) != 0u) return 0;
  const float c[5] = {v->eq_b0, v->eq_b1, v->eq_b2, v->eq_a1, v->eq_a2};
  for (int k = 0; k < 5; k++)
    if (!is_finite(c[k])) return 0;
  int zero = 1;
  for (int i = 0; i < m; i++) zero &= x[i] == 0.0f;
  return zero;
}

/* One step of the modulation source, the same in the serial loop and on its own. */
SYNTH_INLINE float mod_step(int mod_kind, const pw_voice *restrict v, float md, float *me, float *mx, float *my,
                            float *mn) {
  float b = 0.0f;
  if (mod_kind == MOD_DECAY) {
    b = *me;
    *me = decay_step(*me, v->mod_decay_factor);
  } else if (mod_kind == MOD_SINE) {
    b = *mx;
    float x = *mx * v->mod_rot_cos + *my * v->mod_rot_sin;
    float y = *my * v->mod_rot_cos - *mx * v->mod_rot_sin;
    *mx = x;
    *my = y;
  } else if (mod_kind == MOD_NOISE) {
    b = md * v->mod_w + v->mod_w1 * *mn;
    *mn = b;
  }
  return b;
}

/* The modulation of a block on its own (the first block of a render). */
static void block_modulation(pw_voice *restrict v, SynthScratch *restrict s, int m, int mod_kind) {
  float me = v->mod_env, mx = v->mod_x, my = v->mod_y, mn = v->mod_noise;
  if (mod_kind == MOD_DECAY) {
    for (int i = 0; i < m; i++) s->b[i] = mod_step(MOD_DECAY, v, 0.0f, &me, &mx, &my, &mn);
  } else if (mod_kind == MOD_SINE) {
    for (int i = 0; i < m; i++) s->b[i] = mod_step(MOD_SINE, v, 0.0f, &me, &mx, &my, &mn);
  } else if (mod_kind == MOD_NOISE) {
    for (int i = 0; i < m; i++) s->b[i] = mod_step(MOD_NOISE, v, s->md[i], &me, &mx, &my, &mn);
  }
  v->mod_env = me;
  v->mod_x = mx;
  v->mod_y = my;
  v->mod_noise = mn;
}

/* The serial stages in one loop, so the latencies of these independent recurrences
 * overlap: the modulation of the next block, this block's envelopes, noise filter and
 * phase, and the EQ of the block before (in place in xq). Runs samples lo..hi of each;
 * specialised by the constant flags at each call. A chain with no envelope to follow
 * runs on 1 x 1 into an idle row. */
typedef struct SerialChains {
  int osc, noise; /* the envelope follows its chain */
  int phase;      /* the phase is simple (see block_phase) and runs here */
  int eq;
  float *xq;
} SerialChains;

SYNTH_INLINE void serial_stages(pw_voice *restrict v, SynthScratch *restrict s, const float *restrict nz,
                                int lo, int hi, int mod_kind, int phase_chain, int eq_chain,
                                const SerialChains *c) {
  float me = v->mod_env, mx = v->mod_x, my = v->mod_y, mn = v->mod_noise;
  float oe = c->osc ? v->osc_env : 1.0f, odf = c->osc ? v->osc_decay_factor : 1.0f;
  float ne = c->noise ? v->noise_env : 1.0f, ndf = c->noise ? v->noise_decay_factor : 1.0f;
  float *restrict eo = c->osc ? s->eo : s->idle[0];
  float *restrict en = c->noise ? s->en : s->idle[1];
  float s1 = v->nf_s1, s2 = v->nf_s2;
  const float b0 = v->nf_b0, b1 = v->nf_b1, b2 = v->nf_b2, a1 = v->nf_a1, a2 = v->nf_a2;
  float phase = v->osc_phase;
  float q1 = v->eq_s1, q2 = v->eq_s2;
  const float qb0 = v->eq_b0, qb1 = v->eq_b1, qb2 = v->eq_b2, qa1 = v->eq_a1, qa2 = v->eq_a2;
  float *restrict xq = c->xq;
  for (int i = lo; i < hi; i++) {
    if (mod_kind != MOD_NONE)
      s->b[i] = mod_step(mod_kind, v, mod_kind == MOD_NOISE ? s->md[i] : 0.0f, &me, &mx, &my, &mn);
    eo[i] = oe;
    oe = decay_step(oe, odf);
    en[i] = ne;
    ne = decay_step(ne, ndf);
    float z = nz[i];
    float y = b0 * z + s1;
    s1 = b1 * z - a1 * y + s2;
    s2 = b2 * z - a2 * y;
    s->y[i] = y;
    if (phase_chain) {
      float x = phase + s->inc[i];
      phase = x >= 1.0f ? x - 1.0f : x;
      s->ph[i] = phase;
    }
    if (eq_chain) xq[i] = eq_step(xq[i], qb0, qb1, qb2, qa1, qa2, &q1, &q2);
  }
  v->mod_env = me;
  v->mod_x = mx;
  v->mod_y = my;
  v->mod_noise = mn;
  if (c->osc) v->osc_env = oe;
  if (c->noise) v->noise_env = ne;
  v->nf_s1 = s1;
  v->nf_s2 = s2;
  if (phase_chain) v->osc_phase = phase;
  if (eq_chain) {
    v->eq_s1 = q1;
    v->eq_s2 = q2;
  }
}

static void serial_stages_any(pw_voice *v, SynthScratch *s, const float *nz, int lo, int hi, int mod_kind,
                              const SerialChains *c) {
#define STAGES_EQ(k, ph)                                  \
  if (c->eq) serial_stages(v, s, nz, lo, hi, k, ph, 1, c); \
  else serial_stages(v, s, nz, lo, hi, k, ph, 0, c);
#define STAGES_CASE(k)     \
  if (c->phase) {          \
    STAGES_EQ(k, 1)        \
  } else {                 \
    STAGES_EQ(k, 0)        \
  }
  switch (mod_kind) {
    case MOD_DECAY: STAGES_CASE(MOD_DECAY) break;
    case MOD_SINE: STAGES_CASE(MOD_SINE) break;
    case MOD_NOISE: STAGES_CASE(MOD_NOISE) break;
    default: STAGES_CASE(MOD_NONE) break;
  }
#undef STAGES_CASE
#undef STAGES_EQ
}

/* synth_frac with selects instead of early returns, for lanes: every operation runs on
 * every lane and the selects pick. Truncation is the floor except for negative values
 * with a fraction, where it is one above. */
SYNTH_INLINE float frac_lane(float x) {
  const float big = 8388608.0f;
  float xs = x > -big && x < big ? x : 0.0f;
  float whole = (float)(int32_t)xs;
  whole = whole > xs ? whole - 1.0f : whole;
  float f = xs - whole;
  return x > -big && x < big && f < 1.0f ? f : 0.0f;
}

/* approx_exp2 with selects instead of early returns, for lanes. */
SYNTH_INLINE float exp2_lane(float x) {
  int in = (x >= -126.0f) & (x <= 127.0f);
  float xs = in ? x : 0.0f;
  int32_t n = (int32_t)xs;
  n -= (float)n > xs;
  float f = (xs - (float)n) * 1024.0f;
  int32_t i = (int32_t)f;
  i = i > SYNTH_EXP2_SIZE - 1 ? SYNTH_EXP2_SIZE - 1 : i;
  float frac = f - (float)i;
  int32_t j = i + 1 < SYNTH_EXP2_SIZE ? i + 1 : SYNTH_EXP2_SIZE - 1;
  float lo = pw_synth_exp2_table[i];
  float next = pw_synth_exp2_table[j];
  float hi = i + 1 < SYNTH_EXP2_SIZE ? next : 2.0f;
  float m = lo + (hi - lo) * frac;
  float r = m * synth_bits_to_float((uint32_t)(n + 127) << 23);
  int under = x < -126.0f, over = x > 127.0f, nan = x != x;
  r = under ? 0.0f : r;
  r = over ? FLT_MAX : r;
  return nan ? x : r;
}

/* Table sine at a position p in 0..2048. */
SYNTH_INLINE float sin_lane(float p) {
  int32_t i = (int32_t)p;
  float frac = p - (float)i;
  float lo = pw_synth_sin_table[i & (SYNTH_SIN_SIZE - 1)];
  float hi = pw_synth_sin_table[(i + 1) & (SYNTH_SIN_SIZE - 1)];
  return lo + (hi - lo) * frac;
}

static void block_increments(float *restrict inc, const float *restrict b, int m, int mod_active, float depth,
                             float step) {
  if (mod_active) {
    for (int i = 0; i < m; i++) inc[i] = exp2_lane(b[i] * depth) * step;
  } else {
    for (int i = 0; i < m; i++) inc[i] = 1.0f * step;
  }
}

/* The phase accumulator. With the phase in 0..1 and every increment in 0..1 the sum
 * stays below 2, where x - floor(x) is x or x - 1, both exact: that simple form runs in
 * the serial loop, anything else here. */
static int phase_simple(const float *restrict inc, int m, float phase) {
  int simple = (phase >= 0.0f) & (phase < 1.0f);
  for (int i = 0; i < m; i++) simple &= (inc[i] >= 0.0f) & (inc[i] < 1.0f);
  return simple;
}

static float block_phase(float *restrict ph, const float *restrict inc, int m, float phase) {
  for (int i = 0; i < m; i++) {
    phase = synth_frac(phase + inc[i]);
    ph[i] = phase;
  }
  return phase;
}

/* Lin noise envelope: up over the attack, down over the decay, then 0. */
static void block_lin(float *restrict en, const float *restrict t, int m, float attack, float attack_inv,
                      float decay_inv, float end) {
  for (int i = 0; i < m; i++) {
    float ti = t[i];
    float up = ti * attack_inv;
    float down = 1.0f - (ti - attack) * decay_inv;
    int rising = ti < attack, falling = ti < end;
    float e = falling ? down : 0.0f;
    en[i] = rising ? up : e;
  }
}

/* The Mod noise envelope's wobble: a raised triangle through the sine table. */
static void block_wobble(float *restrict en, const float *restrict t, int m, float attack, float period_inv,
                         float amp) {
  for (int i = 0; i < m; i++) {
    float u = frac_lane((t[i] - attack) * period_inv);
    /* The argument lies in pi/2..3pi/2, so approx_sin's reduction leaves it as it is. */
    float c = sin_lane(((1.0f - 2.0f * synth_absf(u - 0.5f)) * SYNTH_PI + SYNTH_HALF_PI) * 325.9493f);
    en[i] = en[i] * (c * amp);
  }
}

static float soft_clip_f(float z) { return (synth_absf(z) - z * z + 1.0f) * z + 0.4074074f; }
static float hard_limit(float z) { return (synth_absf(z + 1.0f) - synth_absf(z - 1.0f)) / 2.0f; }

static int block_finite(const float *restrict x, int m) {
  int all = 1;
  for (int i = 0; i < m; i++) all &= synth_absf(x[i]) <= FLT_MAX;
  return all;
}

/* Oscillator waveform, the mix of both sources and the distortion, into x. A source
 * marked silent gives a zero of some sign on every sample; the distortion gives the same
 * for either sign, so with it on such a source is left out of the sum. */
static void block_mix(const pw_voice *restrict v, const SynthScratch *restrict s, float *restrict x, int m,
                      int osc_silent, int noise_silent) {
  const float ng = v->noise_gain, nvg = v->noise_vel_gain, og = v->osc_gain, ovg = v->osc_vel_gain;
  const float *restrict ph = s->ph;
  const float *restrict y = s->y, *restrict en = s->en, *restrict eo = s->eo;
  if (osc_silent) {
    if (noise_silent) {
      fill_zero(x, m);
    } else {
      for (int i = 0; i < m; i++) x[i] = y[i] * en[i] * ng * nvg;
    }
  } else if (v->waveform == PW_SYNTH_WAVE_SINE) {
    for (int i = 0; i < m; i++) x[i] = sin_lane(ph[i] * 2048.0f);
  } else if (v->waveform == PW_SYNTH_WAVE_SAW) {
    for (int i = 0; i < m; i++) x[i] = 2.0f * ph[i] - 1.0f;
  } else {
    for (int i = 0; i < m; i++) x[i] = 2.0f * synth_absf(2.0f * ph[i] - 1.0f) - 1.0f;
  }
  if (osc_silent) {
    /* x holds the noise alone */
  } else if (noise_silent) {
    for (int i = 0; i < m; i++) x[i] = x[i] * eo[i] * og * ovg;
  } else {
    for (int i = 0; i < m; i++) x[i] = y[i] * en[i] * ng * nvg + x[i] * eo[i] * og * ovg;
  }
  if (!v->dist_on) return;
  const float k = v->dist_k, ds = v->dist_s, scale = v->dist_scale;
  if (k < 1.0f) {
    for (int i = 0; i < m; i++) {
      float c = clampf(x[i] - SYNTH_THIRD, -ds, ds);
      x[i] = (((synth_absf(c) - c * c) * k + 1.0f) * c + SYNTH_THIRD + k * 0.074074075f) * scale;
    }
  } else {
    for (int i = 0; i < m; i++) {
      float kx = k * x[i];
      x[i] = (soft_clip_f(hard_limit(kx - SYNTH_THIRD)) - soft_clip_f(hard_limit(-kx - SYNTH_THIRD))) / 2.0f * scale;
    }
  }
}

/* Absurd parameter values (infinite gains, a zero Q) can make 0 x inf somewhere; such a
 * sample is written as silence rather than as NaN audio. */
static void block_out(float *restrict out, const float *restrict x, int m, float gain) {
  for (int i = 0; i < m; i++) {
    float o = x[i] * gain;
    out[i] = o == o ? clampf(o, -1.0f, 1.0f) : 0.0f;
  }
}

/* Noise draws for one block: in the noise modulation mode each sample draws for the
 * modulation first. */
static void block_draws(pw_voice *restrict v, SynthScratch *restrict s, float *restrict nz, int m, int mod_kind) {
  if (mod_kind == MOD_NOISE) {
    block_noise(s->u, 2 * m, v->noise_state);
    v->noise_state = s->u[2 * m - 1];
    for (int i = 0; i < m; i++) {
      s->md[i] = noise_value(s->u[2 * i]);
      nz[i] = noise_value(s->u[2 * i + 1]);
    }
  } else {
    block_noise(s->u, m, v->noise_state);
    v->noise_state = s->u[m - 1];
    for (int i = 0; i < m; i++) nz[i] = noise_value(s->u[i]);
  }
}

/* The modulation kind for the next m samples: a decay settled at +0 needs no chain. */
static int block_mod_kind(const pw_voice *restrict v, SynthScratch *restrict s, int m, int mod_kind) {
  if (mod_kind == MOD_DECAY && settled_zero(v->mod_env, v->mod_decay_factor)) {
    fill_zero(s->b, m);
    return MOD_SETTLED;
  }
  return mod_kind;
}

/* Phase increments from the modulation in b; a settled decay modulation is +0
 * throughout, and 2^(+-0) is 1. */
static void next_increments(const pw_voice *restrict v, SynthScratch *restrict s, int m, int mod_kind) {
  int unmodulated = !v->mod_active || (mod_kind == MOD_SETTLED && is_finite(v->mod_depth));
  block_increments(s->inc, s->b, m, !unmodulated, v->mod_depth, v->phase_step);
}

/* Renders block k (m samples from `start`, noise draws in nz, increments in s->inc) into
 * x. Alongside it runs the modulation of block k+1 (mn samples, its draws into nz_next,
 * its increments left in s->inc) and the EQ of block k-1 (eq_n samples of xq, at least
 * m, since only the last block is short). */
static void render_block(pw_voice *restrict v, SynthScratch *restrict s, float *restrict x, uint64_t start, int m,
                         int mn, int mod_kind, const float *restrict nz, float *restrict nz_next,
                         float *restrict xq, int eq_n, int *lin_done) {
  int wobble = v->noise_mod && v->mod_period_inv > 0.0f;
  /* Time only grows, so once every envelope has started its decay (and the Lin one has
   * ended) it is no longer looked at. */
  int need_t = !v->osc_decay_started || (v->noise_lin ? !*lin_done : (!v->noise_decay_started || wobble));
  if (need_t) block_time(s->t, start, m, v->rate_f);
  if (mn > 0) block_draws(v, s, nz_next, mn, mod_kind);

  /* Envelopes still in their attack (or at the start of the decay) run on their own;
   * decaying ones join the serial loop; settled ones are zeros. */
  SerialChains c = {0, 0, 0, 0, xq};
  int osc_zero = 0, noise_zero = 0;
  if (!v->osc_decay_started) {
    envelope_start(s->eo, s->t, m, v->osc_attack, v->osc_attack_on, 0, v->osc_growth, v->osc_decay,
                   v->osc_decay_factor, &v->osc_env, &v->osc_decay_started);
  } else if (settled_zero(v->osc_env, v->osc_decay_factor)) {
    fill_zero(s->eo, m);
    osc_zero = 1;
  } else {
    c.osc = 1;
  }
  int attack_end = 0;
  if (!v->noise_lin) {
    if (!v->noise_decay_started) {
      attack_end = envelope_start(s->en, s->t, m, v->noise_attack, v->noise_attack_on, v->noise_mod,
                                  v->noise_growth, v->noise_decay, v->noise_decay_factor, &v->noise_env,
                                  &v->noise_decay_started);
    } else if (settled_zero(v->noise_env, v->noise_decay_factor)) {
      fill_zero(s->en, m);
      noise_zero = 1;
    } else {
      c.noise = 1;
    }
  }
  int next_kind = mn > 0 ? block_mod_kind(v, s, mn, mod_kind) : MOD_NONE;
  c.phase = phase_simple(s->inc, m, v->osc_phase);
  if (!c.phase) v->osc_phase = block_phase(s->ph, s->inc, m, v->osc_phase);
  if (eq_n > 0 && eq_quiet(v, xq, eq_n)) {
    fill_zero(xq, eq_n);
    eq_n = 0;
  }
  c.eq = eq_n > 0;
  serial_stages_any(v, s, nz, 0, mn, next_kind, &c);
  serial_stages_any(v, s, nz, mn, m, MOD_NONE, &c);
  if (eq_n > m) block_eq(v, xq + m, eq_n - m);
  if (mn > 0) next_increments(v, s, mn, next_kind);

  /* Silent sources: a settled envelope times finite signals and gains (the table
   * waveforms are always finite). */
  int osc_silent = v->dist_on && osc_zero && is_finite(v->osc_gain) && is_finite(v->osc_vel_gain);
  int noise_silent = v->dist_on && (noise_zero || (v->noise_lin && *lin_done)) && is_finite(v->noise_gain) &&
                     is_finite(v->noise_vel_gain) && (!wobble || is_finite(v->mod_amp)) && block_finite(s->y, m);

  if (v->noise_lin) {
    if (*lin_done) {
      fill_zero(s->en, m);
    } else {
      float end = v->lin_attack + v->lin_decay;
      block_lin(s->en, s->t, m, v->lin_attack, v->lin_attack_inv, v->lin_decay_inv, end);
      float last = s->t[m - 1];
      *lin_done = !(last < v->lin_attack) && !(last < end);
    }
  } else if (wobble && attack_end < m && !noise_silent) {
    block_wobble(s->en + attack_end, s->t + attack_end, m - attack_end, v->noise_attack, v->mod_period_inv,
                 v->mod_amp);
  }
  block_mix(v, s, x, m, osc_silent, noise_silent);
}

int pw_voice_render(pw_voice *voice, float *out, uint64_t capacity, uint64_t *written) {
  if (!voice || !out || !written) return -1;
  uint64_t remaining = voice->total_samples - voice->samples_produced;
  uint64_t n = capacity < remaining ? capacity : remaining;
  *written = n;
  if (n == 0) return 0;
  /* Work on a local copy: stores to `out` could otherwise alias the state. */
  pw_voice state = *voice;
  SynthScratch scratch;
  SynthScratch *const s = &scratch;
  int lin_done = 0;
  const uint64_t start = state.samples_produced;
  const float gain = state.out_gain;
  const int mod_kind = state.decay_mode ? MOD_DECAY : (state.sine_mode ? MOD_SINE : MOD_NOISE);

  /* The modulation runs a block ahead: the first block's goes first, on its own. */
  int m = n < SYNTH_BLOCK ? (int)n : SYNTH_BLOCK;
  block_draws(&state, s, s->nz[0], m, mod_kind);
  int first_kind = block_mod_kind(&state, s, m, mod_kind);
  block_modulation(&state, s, m, first_kind);
  next_increments(&state, s, m, first_kind);

  /* With the EQ on, a block's EQ and output wait for the next block's sources. */
  int held = 0, cur = 0;
  float *held_out = out;
  for (uint64_t done = 0; done < n;) {
    uint64_t after = n - done - (uint64_t)m;
    int mn = after < SYNTH_BLOCK ? (int)after : SYNTH_BLOCK;
    float *x = s->x[cur], *xq = s->x[cur ^ 1];
    render_block(&state, s, x, start + done, m, mn, mod_kind, s->nz[cur], s->nz[cur ^ 1], xq, held, &lin_done);
    if (held) block_out(held_out, xq, held, gain);
    if (state.eq_on) {
      held = m;
      held_out = out + done;
    } else {
      block_out(out + done, x, m, gain);
    }
    cur ^= 1;
    done += (uint64_t)m;
    m = mn;
  }
  if (held) {
    block_eq(&state, s->x[cur ^ 1], held);
    block_out(held_out, s->x[cur ^ 1], held, gain);
  }
  state.samples_produced = start + n;
  *voice = state;
  return 0;
}

int pw_synth_render(const pw_synth *handle, const pw_params *params, int velocity, float seconds, float *out,
                 uint64_t capacity, uint64_t *written) {
  if (!handle || !params || !out || !written) return -1;
  pw_voice voice;
  pw_voice_setup(&voice, handle->rate, params, velocity, seconds);
  return pw_voice_render(&voice, out, capacity, written);
}
