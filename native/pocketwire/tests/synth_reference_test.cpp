// pw_voice_render against a plain per-sample loop kept here as the reference: the render is
// allowed to be restructured for speed, never to change a bit of the sound or of the
// state it leaves for the next slice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "pocketwire.h"
#include "synth_approx.h"

namespace {

// Advances two identically prepared voices, one through pw_voice_render and one through
// reference_render, then compares samples and carried state by bit pattern. In the reference, a
// sample passes through oscillator envelope, modulator, phase, noise envelope, noise filter,
// distortion, EQ and output gain, in that order. The order counts because the noise modulator and
// the audible noise draw from one generator state, and because float results depend on how
// operations are grouped. The tests cover mode combinations, random patches, extreme parameters,
// hand-edited states and long tails, mostly cut into slices of uneven length.
float clampf(float x, float lo, float hi) {
  float t = hi < x ? hi : x;
  return lo > t ? lo : t;
}
// Lets a decaying state reach exactly 0 instead of lingering among subnormals. A NaN fails the
// comparison and passes through unchanged.
float flush_tiny(float x) { return synth_absf(x) < 1e-30f ? 0.0f : x; }
// The unsigned product wraps modulo 2^32, and that wrap is part of the sequence.
uint32_t noise_next(uint32_t state) { return state * 1103515245u + 12345u; }
// Maps the low 31 bits to -1..1 and ignores the top bit: 0x40000000 gives 0.5 * 2 - 1 = 0.
float noise_value(uint32_t state) { return ((float)(state & 0x7FFFFFFFu) * 0x1p-31f) * 2.0f - 1.0f; }

// Returns the level for this sample and leaves the next sample's level in *value. Decay begins at
// the first call with t at or past the attack, or at once when attack_on is 0. Its starting level
// is taken from the time already elapsed, so with a decay of 0.5 s and 0.25 s gone it is
// 0.001^0.5, about 0.032. After that t is no longer read and the level is only multiplied.
float exp_envelope(float t, float attack, int attack_on, float growth, float decay, float decay_factor, float* value,
                   int* decay_started) {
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

// The constant is 11/27, which makes the curve 0 at z = -1/3, the point distort feeds it for
// silence.
float soft_clip_f(float z) { return (synth_absf(z) - z * z + 1.0f) * z + 0.4074074f; }
// Clamps to -1..1 without branching: z = 3 gives (4 - 2) / 2 = 1, and z = 0.5 gives (1.5 - 0.5) /
// 2 = 0.5.
float hard_limit(float z) { return (synth_absf(z + 1.0f) - synth_absf(z - 1.0f)) / 2.0f; }

// Below k = 1 a single clamped cubic is used, and its k * 0.074 term cancels the offset at x = 0,
// so silence stays near 0. From k = 1 up, the curve at -kx is subtracted from the curve at kx,
// which makes the shape symmetric. With kx = 2 the limiter yields 1 and -1, and the result is
// dist_scale.
float distort(const pw_voice* v, float x) {
  float k = v->dist_k;
  if (k < 1.0f) {
    float c = clampf(x - SYNTH_THIRD, -v->dist_s, v->dist_s);
    return (((synth_absf(c) - c * c) * k + 1.0f) * c + SYNTH_THIRD + k * 0.074074075f) * v->dist_scale;
  }
  float kx = k * x;
  return (soft_clip_f(hard_limit(kx - SYNTH_THIRD)) - soft_clip_f(hard_limit(-kx - SYNTH_THIRD))) / 2.0f *
         v->dist_scale;
}

// One sample at a time, every mode decided inside the loop. Returns the count written.
uint64_t reference_render(pw_voice* v, float* out, uint64_t capacity) {
  // The subtraction is unsigned, so samples_produced must not exceed total_samples. With 300
  // samples left, a capacity of 1000 writes 300.
  uint64_t remaining = v->total_samples - v->samples_produced;
  uint64_t n = capacity < remaining ? capacity : remaining;
  const float r = v->rate_f;
  const uint64_t start = v->samples_produced;
  // Local to the call: a new slice finds the end of the linear envelope again from t, which gives
  // the same zeros.
  int lin_done = 0;
  for (uint64_t i = 0; i < n; i++) {
    // True while some envelope branch below still reads t; otherwise t is left at 0 and goes
    // unused.
    int need_t = !v->osc_decay_started ||
                 (v->noise_lin ? !lin_done : (!v->noise_decay_started || (v->noise_mod && v->mod_period_inv > 0.0f)));
    // Time comes from the absolute sample index, not from a running sum, so slice boundaries
    // cannot shift it. Past 2^24 samples the conversion to float rounds, and the render has to
    // match that rounding too.
    float t = need_t ? (float)(int64_t)(start + i) / r : 0.0f;

    float eo = exp_envelope(t, v->osc_attack, v->osc_attack_on, v->osc_growth, v->osc_decay, v->osc_decay_factor,
                            &v->osc_env, &v->osc_decay_started);

    float b;
    if (v->decay_mode) {
      b = v->mod_env;
      v->mod_env = flush_tiny(v->mod_env * v->mod_decay_factor);
    } else if (v->sine_mode) {
      b = v->mod_x;
      // Rotates the pair by one step. Both new values need the old ones, hence the temporaries:
      // writing mod_x first would corrupt y.
      float x = v->mod_x * v->mod_rot_cos + v->mod_y * v->mod_rot_sin;
      float y = v->mod_y * v->mod_rot_cos - v->mod_x * v->mod_rot_sin;
      v->mod_x = x;
      v->mod_y = y;
    } else {
      // Takes an extra draw from the generator that also feeds the audible noise, so this mode
      // uses two draws per sample. It happens even when mod_active is 0; skipping it would change
      // the noise heard.
      v->noise_state = noise_next(v->noise_state);
      b = noise_value(v->noise_state) * v->mod_w + v->mod_w1 * v->mod_noise;
      v->mod_noise = b;
    }

    // The modulator works in octaves: b * mod_depth = 1 doubles the phase step and -1 halves it.
    float factor = v->mod_active ? approx_exp2(b * v->mod_depth) : 1.0f;
    // The phase moves before the waveform is read, so a voice at phase 0 with a step of 0.25 first
    // sounds at 0.25.
    v->osc_phase = synth_frac(v->osc_phase + factor * v->phase_step);

    float phase = v->osc_phase;
    float wave;
    if (v->waveform == PW_SYNTH_WAVE_SINE) {
      // One cycle spans 2048 table positions, so phase 0.25 lands on position 512, the peak.
      wave = synth_sin_lookup(phase * 2048.0f);
    } else if (v->waveform == PW_SYNTH_WAVE_SAW) {
      wave = 2.0f * phase - 1.0f;
    } else {
      // Triangle that starts at its top: phase 0 gives 1, 0.25 gives 0 and 0.5 gives -1.
      wave = 2.0f * synth_absf(2.0f * phase - 1.0f) - 1.0f;
    }

    float en;
    if (v->noise_lin) {
      if (lin_done) {
        en = 0.0f;
      } else if (t < v->lin_attack) {
        en = t * v->lin_attack_inv;
      } else if (t < v->lin_attack + v->lin_decay) {
        // Falls in a straight line from 1. With lin_attack 0.1 and lin_decay_inv 2.5, t = 0.3
        // gives 1 - 0.2 * 2.5 = 0.5.
        en = 1.0f - (t - v->lin_attack) * v->lin_decay_inv;
      } else {
        lin_done = 1;
        en = 0.0f;
      }
    } else if (v->noise_mod) {
      // Holds full level until the attack time without touching noise_env. After that, passing
      // attack_on as 0 starts the decay straight away.
      if (!v->noise_decay_started && t < v->noise_attack) {
        en = 1.0f;
      } else {
        en = exp_envelope(t, v->noise_attack, 0, 1.0f, v->noise_decay, v->noise_decay_factor, &v->noise_env,
                          &v->noise_decay_started);
        if (v->mod_period_inv > 0.0f) {
          float u = synth_frac((t - v->noise_attack) * v->mod_period_inv);
          // The triangle of u turns the sine into one cosine cycle per period: u = 0 gives 1, 0.25
          // gives 0 and 0.5 gives -1.
          float c = approx_sin((1.0f - 2.0f * synth_absf(u - 0.5f)) * SYNTH_PI + SYNTH_HALF_PI);
          // The brackets matter: multiplying en by c first could round differently, and would
          // change which infinities meet a zero.
          en = en * (c * v->mod_amp);
        }
      }
    } else {
      en = exp_envelope(t, v->noise_attack, v->noise_attack_on, v->noise_growth, v->noise_decay,
                        v->noise_decay_factor, &v->noise_env, &v->noise_decay_started);
    }

    v->noise_state = noise_next(v->noise_state);
    float nz = noise_value(v->noise_state);
    // The output uses the old nf_s1, and nf_s1 is then built from the old nf_s2, so these three
    // lines cannot be reordered. This filter's memory is not flushed to 0, unlike the EQ's below.
    float y = v->nf_b0 * nz + v->nf_s1;
    v->nf_s1 = v->nf_b1 * nz - v->nf_a1 * y + v->nf_s2;
    v->nf_s2 = v->nf_b2 * nz - v->nf_a2 * y;

    // The gains multiply from left to right. Folding them into one factor beforehand may change
    // the last bit.
    float x = y * en * v->noise_gain * v->noise_vel_gain + wave * eo * v->osc_gain * v->osc_vel_gain;
    if (v->dist_on) x = distort(v, x);
    if (v->eq_on) {
      float ye = v->eq_b0 * x + v->eq_s1;
      v->eq_s1 = flush_tiny(v->eq_b1 * x - v->eq_a1 * ye + v->eq_s2);
      v->eq_s2 = flush_tiny(v->eq_b2 * x - v->eq_a2 * ye);
      x = ye;
    }
    float o = x * v->out_gain;
    // Only a NaN differs from itself, so NaN becomes 0 while infinities clamp to 1 or -1. The EQ
    // state keeps its NaN, so later samples may be 0 as well.
    out[i] = o == o ? clampf(o, -1.0f, 1.0f) : 0.0f;
  }
  v->samples_produced = start + n;
  return n;
}

// Comparing bit patterns tells 0.0 from -0.0, which == treats as equal.
uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// The state a later slice continues from, compared bit for bit.
void expect_same_state(const pw_voice& got, const pw_voice& want) {
  EXPECT_EQ(got.samples_produced, want.samples_produced);
  EXPECT_EQ(got.noise_state, want.noise_state);
  EXPECT_EQ(got.osc_decay_started, want.osc_decay_started);
  EXPECT_EQ(got.noise_decay_started, want.noise_decay_started);
  const std::pair<const char*, std::pair<float, float>> floats[] = {
      {"osc_phase", {got.osc_phase, want.osc_phase}}, {"mod_noise", {got.mod_noise, want.mod_noise}},
      {"nf_s1", {got.nf_s1, want.nf_s1}},             {"nf_s2", {got.nf_s2, want.nf_s2}},
      {"eq_s1", {got.eq_s1, want.eq_s1}},             {"eq_s2", {got.eq_s2, want.eq_s2}},
      {"osc_env", {got.osc_env, want.osc_env}},       {"noise_env", {got.noise_env, want.noise_env}},
      {"mod_env", {got.mod_env, want.mod_env}},       {"mod_x", {got.mod_x, want.mod_x}},
      {"mod_y", {got.mod_y, want.mod_y}},
  };
  // Which NaN a sum of two NaNs keeps is the compiler's choice of operand order, not
  // the sound's: any NaN matches any NaN. Output samples never hold one.
  for (const auto& [name, pair] : floats) {
    if (std::isnan(pair.first) && std::isnan(pair.second)) continue;
    EXPECT_EQ(bits(pair.first), bits(pair.second)) << name;
  }
}

// One hit to render; all four fields go unchanged into the setup of both voices.
struct Hit {
  pw_params p;
  int velocity;
  uint32_t rate;
  float seconds;
};

// Renders the hit with both loops in the same slices; reports the first differing sample.
void expect_identical(const Hit& h, const std::vector<uint64_t>& slices) {
  pw_voice got, want;
  pw_voice_setup(&got, h.rate, &h.p, h.velocity, h.seconds);
  pw_voice_setup(&want, h.rate, &h.p, h.velocity, h.seconds);
  // The fill value 7 lies outside the -1..1 output range, and the extra last element is compared
  // too, so a sample left unwritten or a write just past the end shows up.
  std::vector<float> a(got.total_samples + 1, 7.0f), b(got.total_samples + 1, 7.0f);
  uint64_t at = 0;
  for (size_t s = 0; at < got.total_samples; ++s) {
    // The slice list repeats until the voice is finished, and an empty list asks for everything at
    // once. A step may exceed what is left, in which case both loops must stop at the same count.
    uint64_t step = slices.empty() ? got.total_samples : slices[s % slices.size()];
    uint64_t written = 0;
    ASSERT_EQ(pw_voice_render(&got, a.data() + at, step, &written), 0);
    ASSERT_EQ(reference_render(&want, b.data() + at, step), written);
    // Without this, a render that wrote nothing would loop forever.
    ASSERT_GT(written, 0u);
    at += written;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (bits(a[i]) != bits(b[i])) {
      FAIL() << "sample " << i << " of " << got.total_samples << ": " << a[i] << " want " << b[i];
    }
  }
  expect_same_state(got, want);
}

pw_params voice(float wave, float mod_mode, float nfil_mode, float nenv_mode, float dist, float eq_gain, float attack) {
  pw_params p;
  pw_patch_clear(&p);
  // The order follows the parameter indices. The attack argument fills slots 2 and 11, so one
  // value sets both.
  const float values[PW_PARAMS_COUNT] = {wave, 0.4f,      attack, 0.5f,  mod_mode, 0.4f, 0.8f,
                                      nfil_mode, 0.6f, 0.3f,   nenv_mode, attack, 0.4f, 0.5f,
                                      dist,      0.5f, eq_gain, 0.7f, 0.5f,  0.3f, 0.6f};
  std::memcpy(p.values, values, sizeof values);
  return p;
}

// Every combination of the mode switches, distortion (off, gentle, hard), EQ (off, boost,
// cut) and attack (none, some), at a low rate to keep the run short.
TEST(SynthReference, EveryModeCombination) {
  // One value in each third of the range, so the four switches alone give 81 combinations, and
  // 1458 with distortion, EQ and attack.
  const float modes[] = {0.0f, 0.5f, 1.0f};
  const float dists[] = {0.0f, 0.1f, 0.5f};
  const float eqs[] = {0.5f, 0.8f, 0.2f};
  const float attacks[] = {0.0f, 0.2f};
  for (float wave : modes)
    for (float mod : modes)
      for (float fil : modes)
        for (float nenv : modes)
          for (float dist : dists)
            for (float eq : eqs)
              for (float atk : attacks) {
                SCOPED_TRACE(testing::Message() << "wave " << wave << " mod " << mod << " filter " << fil << " nenv "
                                                << nenv << " dist " << dist << " eq " << eq << " attack " << atk);
                expect_identical({voice(wave, mod, fil, nenv, dist, eq, atk), 100, 11025, 0.4f}, {});
                // A fatal assertion only leaves expect_identical, so the loop has to check for
                // failure itself to stop at the first bad combination.
                if (HasFatalFailure() || HasNonfatalFailure()) return;
              }
}

// Random patches, the edges of the mode thresholds and values past 0..1, at several
// rates and velocities, in uneven slices.
TEST(SynthReference, RandomPatchesInSlices) {
  // The fixed seed repeats the same patches on each run. It must not be 0, because this xorshift
  // would then return 0 forever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed]() {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  // The shift keeps 24 bits, which a float holds exactly, and the scale maps them to 0 up to just
  // under 1.
  auto uniform = [&next](float lo, float hi) { return lo + (hi - lo) * (float)((next() >> 40) * 0x1p-24); };
  const float edges[] = {SYNTH_THIRD, SYNTH_TWO_THIRDS, 0.0f, 1.0f, 0.01f, 0.0001f, -0.25f, 1.25f};
  const uint32_t rates[] = {8000, 22050, 44100, 48000, 96000, 1000};
  for (int k = 0; k < 300; ++k) {
    Hit h;
    // About one value in six comes from the edge list, the rest from 0..1.
    for (float& value : h.p.values) value = (next() % 6 == 0) ? edges[next() % 8] : uniform(0.0f, 1.0f);
    h.velocity = (int)(next() % 128);
    h.rate = rates[next() % 6];
    h.seconds = uniform(0.01f, 0.3f);
    // The added 1 keeps a slice from being empty. Braces evaluate left to right, so the draws come
    // in a fixed order.
    std::vector<uint64_t> slices = {1 + next() % 700, 1 + next() % 3, 1 + next() % 5000};
    SCOPED_TRACE(testing::Message() << "patch " << k << " rate " << h.rate << " velocity " << h.velocity);
    expect_identical(h, k % 3 == 0 ? std::vector<uint64_t>{} : slices);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// Absurd values (infinities, huge or negative times) reach the 0 x inf and NaN paths.
TEST(SynthReference, WildValues) {
  const float wild[] = {-1e30f, -3.0f, 7.0f, 1e30f, INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN()};
  for (int k = 0; k < PW_PARAMS_COUNT; ++k)
    for (float w : wild)
      for (float mod : {0.0f, 0.5f, 1.0f}) {
        // k % 3 * 0.5 steps the noise envelope mode through 0, 0.5 and 1 as k advances. The wild
        // value is written afterwards, so it replaces whatever voice() put in that slot.
        pw_params p = voice(0.5f, mod, 0.5f, k % 3 * 0.5f, 0.3f, 0.7f, 0.05f);
        p.values[k] = w;
        SCOPED_TRACE(testing::Message() << "param " << k << " = " << w << " mod " << mod);
        expect_identical({p, 127, 8000, 0.05f}, {37});
        if (HasFatalFailure() || HasNonfatalFailure()) return;
      }
}

// States no patch reaches by chance, set by hand on both voices: phase sums landing
// exactly on 1, a phase outside 0..1, increments of a cycle or more, negative or NaN
// ones, modulation deep enough to leave 2^x's range, a wobble whose argument outgrows
// 2^23, a decay that starts past 2^31 samples, and silent parts whose zeros meet an
// infinity.
TEST(SynthReference, HandSetStates) {
  const pw_params base = voice(0.0f, 1.0f, 0.5f, 1.0f, 0.3f, 0.7f, 0.0f);
  struct Case {
    const char* name;
    pw_params p;
    uint32_t rate;
    float seconds;
    // Runs after setup, so it can force states that parameters would not produce.
    void (*edit)(pw_voice&);
  } cases[] = {
      {"quarter-cycle steps", voice(1.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f), 8000, 0.2f,
       [](pw_voice& v) { v.phase_step = 0.25f, v.mod_active = 0; }},
      {"phase just under 1", base, 8000, 0.1f, [](pw_voice& v) { v.osc_phase = 0.99999994f; }},
      {"phase past a cycle", base, 8000, 0.1f, [](pw_voice& v) { v.osc_phase = 1.75f; }},
      {"NaN phase", base, 8000, 0.1f, [](pw_voice& v) { v.osc_phase = std::nanf(""); }},
      {"whole-cycle steps", base, 8000, 0.1f, [](pw_voice& v) { v.phase_step = 1.0f; }},
      {"long steps", base, 8000, 0.1f, [](pw_voice& v) { v.phase_step = 3.5f; }},
      {"negative steps", base, 8000, 0.1f, [](pw_voice& v) { v.phase_step = -0.3f; }},
      {"NaN step", base, 8000, 0.1f, [](pw_voice& v) { v.phase_step = std::nanf(""); }},
      {"deep modulation", base, 8000, 0.2f, [](pw_voice& v) { v.mod_depth = 300.0f; }},
      {"infinite modulation", base, 8000, 0.1f, [](pw_voice& v) { v.mod_depth = INFINITY; }},
      {"fast wobble", base, 8000, 5.0f, [](pw_voice& v) { v.mod_period_inv = 3e6f; }},
      {"decay starting past 2^31 samples", base, 44100, 1e5f,
       [](pw_voice& v) {
         // The run crosses 2^31 after 3000 samples. An attack of 48696.2 s at 44100 Hz ends about
         // 18,800 samples beyond that, some 21,800 into the run and inside the 40000 compared. A
         // growth of 1 keeps the level flat until then.
         v.samples_produced = 2147483648ull - 3000;
         v.osc_attack_on = 1, v.osc_attack = 48696.2f, v.osc_growth = 1.0f;
       }},
      {"silent envelope, infinite factor", base, 8000, 0.1f,
       [](pw_voice& v) { v.osc_env = 0.0f, v.osc_decay_started = 1, v.osc_decay_factor = INFINITY; }},
      {"silent noise through an unstable filter", base, 8000, 0.2f,
       [](pw_voice& v) { v.noise_env = 0.0f, v.noise_decay_started = 1, v.nf_a1 = -2.1f; }},
      {"silent noise, infinite wobble", base, 8000, 0.1f,
       [](pw_voice& v) { v.noise_env = 0.0f, v.noise_decay_started = 1, v.mod_amp = INFINITY; }},
      {"settled modulation, infinite depth", voice(0.0f, 0.0f, 0.5f, 0.0f, 0.3f, 0.5f, 0.0f), 8000, 0.1f,
       [](pw_voice& v) { v.mod_env = 0.0f, v.mod_depth = INFINITY; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pw_voice got, want;
    pw_voice_setup(&got, c.rate, &c.p, 100, c.seconds);
    c.edit(got);
    // Copied after the edit, so both voices start from the same altered state.
    want = got;
    // The cap equals the three steps below, 1000 + 1 + 38999. For a shorter voice the later steps
    // shrink to 0, and the render must then succeed and report 0 written.
    uint64_t count = std::min<uint64_t>(got.total_samples - got.samples_produced, 40000);
    std::vector<float> a(count), b(count);
    uint64_t at = 0, written = 0;
    for (uint64_t step : {1000ull, 1ull, 38999ull}) {
      ASSERT_EQ(pw_voice_render(&got, a.data() + at, std::min(step, count - at), &written), 0);
      ASSERT_EQ(reference_render(&want, b.data() + at, std::min(step, count - at)), written);
      at += written;
    }
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << "sample " << i << ": " << a[i];
    expect_same_state(got, want);
  }
}

// Long hits, where envelopes, modulation and EQ memory fall to 0 and the tail is silence.
TEST(SynthReference, LongHitsToTheirTails) {
  const Hit hits[] = {
      {voice(0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f), 100, 44100, 10.0f},
      {voice(0.0f, 1.0f, 0.5f, 1.0f, 0.5f, 0.7f, 0.0f), 100, 44100, 10.0f},
      {voice(0.5f, 0.5f, 0.5f, 0.5f, 0.05f, 0.3f, 0.0f), 100, 44100, 10.0f},
      {voice(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f, 0.6f), 127, 48000, 10.0f},
      {voice(0.0f, 0.5f, 1.0f, 1.0f, 0.2f, 0.2f, 0.3f), 1, 96000, 5.0f},
  };
  for (const auto& h : hits) {
    SCOPED_TRACE(testing::Message() << "rate " << h.rate);
    expect_identical(h, {});
    // A single-sample slice between two large ones makes the state cross boundaries at uneven
    // points, deep into the tail as well.
    expect_identical(h, {4093, 1, 65536});
  }
}

}  // namespace
