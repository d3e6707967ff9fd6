/* Drum-voice synthesiser: one hit of a pitched oscillator plus filtered noise.
 * Everything is single precision; the per-sample loop uses only the tables, a phase
 * accumulator and a rotating phasor, so two runs give the same bits. */
#include <math.h>

#include "pocketwire.h"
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

void synth_init(SynthHandle *handle, uint32_t rate) {
  if (handle) handle->rate = rate;
}

uint64_t synth_sample_count(const SynthHandle *handle, float seconds) {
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

static void setup_noise_filter(SynthVoice *v, const float *p, float r) {
  float fn = minf(0.45f * r, 20.0f * approx_pow(1000.0f, p[PARAM_NFIL_FRQ]));
  float q = 0.1f * approx_pow(100000.0f, p[PARAM_NFIL_Q]);
  float w = SYNTH_TWO_PI * fn / r;
  float sn = approx_sin(w);
  float cs = approx_sin(w + SYNTH_HALF_PI);
  float alpha = sn / (2.0f * q);
  float a0 = 1.0f + alpha;
  float b0, b1, b2;
  if (v->filter == SYNTH_FILTER_LOW_PASS) {
    b0 = (1.0f - cs) / 2.0f;
    b1 = 1.0f - cs;
    b2 = (1.0f - cs) / 2.0f;
  } else if (v->filter == SYNTH_FILTER_BAND_PASS) {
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

static void setup_eq(SynthVoice *v, const float *p, float r, float gain_db) {
  float a = synth_pow10(gain_db / 40.0f);
  float fe = minf(0.45f * r, 20.0f * approx_pow(1000.0f, p[PARAM_EQ_FREQ]));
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

void voice_setup(SynthVoice *v, uint32_t rate, const Params *params, int velocity, float seconds) {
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

  float fo = 20.0f * approx_pow(1000.0f, p[PARAM_OSC_FREQ]);
  v->phase_step = fo / r;

  v->osc_attack = synth_attack_seconds(p[PARAM_OSC_ATK]);
  v->osc_decay = synth_decay_seconds(p[PARAM_OSC_DCY]);
  v->noise_attack = synth_attack_seconds(p[PARAM_NENV_ATK]);
  v->noise_decay = synth_decay_seconds(p[PARAM_NENV_DCY]);
  v->osc_attack_on = v->osc_attack > 0.0f;
  v->noise_attack_on = v->noise_attack > 0.0f;

  /* The envelope switch compares the other way round: exactly 1/3 is Exp there, while
   * it is the triangle and sine modulation for the other two. */
  float wave = p[PARAM_OSC_WAVE];
  v->waveform = wave < SYNTH_THIRD ? SYNTH_WAVE_SINE : (wave < SYNTH_TWO_THIRDS ? SYNTH_WAVE_TRIANGLE : SYNTH_WAVE_SAW);
  float mod_mode = p[PARAM_MOD_MODE];
  v->decay_mode = mod_mode < SYNTH_THIRD;
  v->sine_mode = !v->decay_mode && mod_mode < SYNTH_TWO_THIRDS;
  float nenv_mode = p[PARAM_NENV_MOD];
  v->noise_mod = nenv_mode > SYNTH_TWO_THIRDS;
  v->noise_lin = !v->noise_mod && nenv_mode > SYNTH_THIRD;
  float fil_mode = p[PARAM_NFIL_MOD];
  v->filter = fil_mode < SYNTH_THIRD ? SYNTH_FILTER_LOW_PASS
                                     : (fil_mode < SYNTH_TWO_THIRDS ? SYNTH_FILTER_BAND_PASS : SYNTH_FILTER_HIGH_PASS);
  int noise_mode = !v->decay_mode && !v->sine_mode;

  float e = (127.0f - (float)velocity) / 63.0f;
  v->osc_vel_gain = velocity_gain(e, p[PARAM_OSC_VEL]);
  v->noise_vel_gain = velocity_gain(e, p[PARAM_N_VEL]);
  float mod_vel = velocity_gain(e, p[PARAM_MOD_VEL]);

  float a = 2.0f * p[PARAM_MOD_AMT] - 1.0f;
  float depth = synth_absf(a) * a * (v->decay_mode ? 96.0f : 48.0f) * mod_vel;
  v->mod_depth = depth * 0.083333336f;
  v->mod_active = depth != 0.0f;

  float mod_rate = p[PARAM_MOD_RATE];
  float fm = noise_mode ? mod_rate * 20000.0f * synth_pow10(4.0f * (mod_rate - 1.0f))
                        : mod_rate * 2000.0f * synth_pow10(3.5f * (mod_rate - 1.0f));
  if (v->sine_mode) {
    sincos_steps(SYNTH_TWO_PI * fm / r, &v->mod_rot_sin, &v->mod_rot_cos);
  } else if (noise_mode) {
    float y = -(SYNTH_TWO_PI * fm / r);
    v->mod_w = clampf(1.0f - approx_exp2(y * 1.442695f), 0.0f, 1.0f);
    v->mod_w1 = 1.0f - v->mod_w;
  } else {
    /* The modulation falls to 0.001 after (1.03 - modRate) / (3 modRate) seconds. */
    v->mod_decay_factor = mod_rate > 0.0f ? approx_pow(0.001f, 3.0f * mod_rate / ((1.03f - mod_rate) * r)) : 1.0f;
  }

  setup_noise_filter(v, p, r);

  float eq_db = 80.0f * (p[PARAM_EQ_GAIN] - 0.5f);
  v->eq_on = synth_absf(eq_db) > 0.5f;
  if (v->eq_on) setup_eq(v, p, r, eq_db);

  float level = p[PARAM_LEVEL];
  if (level < 0.0001f) {
    v->out_gain = 0.0f;
  } else {
    float level_db = 60.0f * level - 49.0f - 1.0f / level;
    v->out_gain = level_db < -500.0f ? 0.0f : synth_pow10(level_db / 20.0f);
  }
  /* Half of an EQ boost is taken back so a boosted band does not just make it louder. */
  if (eq_db > 0.0f) v->out_gain *= synth_pow10(-eq_db / 40.0f);

  float m = 2.0f * p[PARAM_MIX] - 1.0f;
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

  float nenv_dcy = p[PARAM_NENV_DCY];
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

  v->dist_amt = p[PARAM_DIST_AMT];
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

/* Exp envelope: growth during the attack, then from the first decay sample a fresh
 * 0.001^((t - attack) / decay) scaled by the decay factor each sample. Time only
 * grows, so once the decay has started t is no longer looked at. */
static float exp_envelope(float t, float attack, int attack_on, float growth, float decay, float decay_factor,
                          float *value, int *decay_started) {
  float e;
  if (!*decay_started) {
    if (attack_on && t < attack) {
      e = *value;
      *value = *value * growth;
      return e;
    }
    *decay_started = 1;
    *value = decay > 0.0f ? approx_pow(0.001f, (t - attack) / decay) : 0.0f;
  }
  e = *value;
  *value = flush_tiny(*value * decay_factor);
  return e;
}

static float soft_clip_f(float z) { return (synth_absf(z) - z * z + 1.0f) * z + 0.4074074f; }
static float hard_limit(float z) { return (synth_absf(z + 1.0f) - synth_absf(z - 1.0f)) / 2.0f; }

static float distort(const SynthVoice *v, float x) {
  float k = v->dist_k;
  if (k < 1.0f) {
    float c = clampf(x - SYNTH_THIRD, -v->dist_s, v->dist_s);
    return (((synth_absf(c) - c * c) * k + 1.0f) * c + SYNTH_THIRD + k * 0.074074075f) * v->dist_scale;
  }
  float kx = k * x;
  return (soft_clip_f(hard_limit(kx - SYNTH_THIRD)) - soft_clip_f(hard_limit(-kx - SYNTH_THIRD))) / 2.0f *
         v->dist_scale;
}

int voice_render(SynthVoice *voice, float *out, uint64_t capacity, uint64_t *written) {
  if (!voice || !out || !written) return -1;
  uint64_t remaining = voice->total_samples - voice->samples_produced;
  uint64_t n = capacity < remaining ? capacity : remaining;
  *written = n;
  /* Work on a local copy: stores to `out` could otherwise alias the state, forcing
   * every field to be reloaded from memory on every sample. */
  SynthVoice state = *voice;
  SynthVoice *const v = &state;
  const float r = v->rate_f;
  const uint64_t start = v->samples_produced;
  int lin_done = 0; /* the Lin envelope has reached its end: 0 from here on */
  for (uint64_t i = 0; i < n; i++) {
    /* Time is needed only while an envelope has yet to start its decay, or shapes
     * itself by time (Lin, the Mod wobble); it never decreases, so past those points
     * the comparisons are settled and the division is skipped. */
    int need_t = !v->osc_decay_started ||
                 (v->noise_lin ? !lin_done : (!v->noise_decay_started || (v->noise_mod && v->mod_period_inv > 0.0f)));
    float t = need_t ? (float)(int64_t)(start + i) / r : 0.0f; /* counts stay far below 2^63 */

    float eo = exp_envelope(t, v->osc_attack, v->osc_attack_on, v->osc_growth, v->osc_decay, v->osc_decay_factor,
                            &v->osc_env, &v->osc_decay_started);

    float b;
    if (v->decay_mode) {
      b = v->mod_env;
      v->mod_env = flush_tiny(v->mod_env * v->mod_decay_factor);
    } else if (v->sine_mode) {
      b = v->mod_x;
      float x = v->mod_x * v->mod_rot_cos + v->mod_y * v->mod_rot_sin;
      float y = v->mod_y * v->mod_rot_cos - v->mod_x * v->mod_rot_sin;
      v->mod_x = x;
      v->mod_y = y;
    } else {
      v->noise_state = noise_next(v->noise_state);
      b = noise_value(v->noise_state) * v->mod_w + v->mod_w1 * v->mod_noise;
      v->mod_noise = b;
    }

    float factor = v->mod_active ? approx_exp2(b * v->mod_depth) : 1.0f;
    v->osc_phase = synth_frac(v->osc_phase + factor * v->phase_step);

    float phase = v->osc_phase;
    float wave;
    if (v->waveform == SYNTH_WAVE_SINE) {
      wave = synth_sin_lookup(phase * 2048.0f);
    } else if (v->waveform == SYNTH_WAVE_SAW) {
      wave = 2.0f * phase - 1.0f;
    } else {
      wave = 2.0f * synth_absf(2.0f * phase - 1.0f) - 1.0f;
    }

    float en;
    if (v->noise_lin) {
      if (lin_done) {
        en = 0.0f;
      } else if (t < v->lin_attack) {
        en = t * v->lin_attack_inv;
      } else if (t < v->lin_attack + v->lin_decay) {
        en = 1.0f - (t - v->lin_attack) * v->lin_decay_inv;
      } else {
        lin_done = 1;
        en = 0.0f;
      }
    } else if (v->noise_mod) {
      if (!v->noise_decay_started && t < v->noise_attack) {
        en = 1.0f;
      } else {
        /* Shares the Exp decay; the attack part is flat instead of growing. */
        en = exp_envelope(t, v->noise_attack, 0, 1.0f, v->noise_decay, v->noise_decay_factor, &v->noise_env,
                          &v->noise_decay_started);
        if (v->mod_period_inv > 0.0f) {
          float u = synth_frac((t - v->noise_attack) * v->mod_period_inv);
          float c = approx_sin((1.0f - 2.0f * synth_absf(u - 0.5f)) * SYNTH_PI + SYNTH_HALF_PI);
          en = en * (c * v->mod_amp);
        }
      }
    } else {
      en = exp_envelope(t, v->noise_attack, v->noise_attack_on, v->noise_growth, v->noise_decay,
                        v->noise_decay_factor, &v->noise_env, &v->noise_decay_started);
    }

    v->noise_state = noise_next(v->noise_state);
    float nz = noise_value(v->noise_state);
    float y = v->nf_b0 * nz + v->nf_s1;
    v->nf_s1 = v->nf_b1 * nz - v->nf_a1 * y + v->nf_s2;
    v->nf_s2 = v->nf_b2 * nz - v->nf_a2 * y;

    float x = y * en * v->noise_gain * v->noise_vel_gain + wave * eo * v->osc_gain * v->osc_vel_gain;

    if (v->dist_on) x = distort(v, x);

    if (v->eq_on) {
      float ye = v->eq_b0 * x + v->eq_s1;
      v->eq_s1 = flush_tiny(v->eq_b1 * x - v->eq_a1 * ye + v->eq_s2);
      v->eq_s2 = flush_tiny(v->eq_b2 * x - v->eq_a2 * ye);
      x = ye;
    }

    /* Absurd parameter values (infinite gains, a zero Q) can make 0 x inf somewhere;
     * such a sample is written as silence rather than as NaN audio. */
    float o = x * v->out_gain;
    out[i] = o == o ? clampf(o, -1.0f, 1.0f) : 0.0f;
  }
  v->samples_produced = start + n;
  *voice = state;
  return 0;
}

int synth_render(const SynthHandle *handle, const Params *params, int velocity, float seconds, float *out,
                 uint64_t capacity, uint64_t *written) {
  if (!handle || !params || !out || !written) return -1;
  SynthVoice voice;
  voice_setup(&voice, handle->rate, params, velocity, seconds);
  return voice_render(&voice, out, capacity, written);
}
