// The drum-voice synthesiser: set-up laws checked against closed forms, and rendered
// hits measured by code of the test's own (a Goertzel scan, peaks, envelopes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <utility>
#include <vector>

#include "pocketwire.h"
#include "synth_approx.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A plain sine hit: no attack, a 0.32 s decay, no modulation, oscillator only, -21 dB.
pw_params base_voice() {
  pw_params p;
  pw_patch_clear(&p);
  p.values[PW_PARAM_OSC_WAVE] = 0.0f;
  p.values[PW_PARAM_OSC_FREQ] = 0.5f;
  p.values[PW_PARAM_OSC_DCY] = 0.5f;
  p.values[PW_PARAM_MOD_AMT] = 0.5f;
  p.values[PW_PARAM_NFIL_FRQ] = 0.5f;
  p.values[PW_PARAM_NFIL_Q] = 0.2f;
  p.values[PW_PARAM_NENV_DCY] = 0.3f;
  p.values[PW_PARAM_EQ_FREQ] = 0.5f;
  p.values[PW_PARAM_EQ_GAIN] = 0.5f;
  p.values[PW_PARAM_LEVEL] = 0.5f;
  return p;
}

pw_params with(pw_params p, std::initializer_list<std::pair<int, float>> changes) {
  for (const auto& [index, value] : changes) p.values[index] = value;
  return p;
}

pw_voice setup(const pw_params& p, uint32_t rate = 44100, int velocity = 127, float seconds = 1.0f) {
  pw_voice v;
  pw_voice_setup(&v, rate, &p, velocity, seconds);
  return v;
}

std::vector<float> render(const pw_params& p, uint32_t rate = 44100, int velocity = 127, float seconds = 1.0f) {
  pw_synth h;
  pw_synth_init(&h, rate);
  std::vector<float> out(pw_synth_sample_count(&h, seconds));
  uint64_t written = 12345;
  EXPECT_EQ(pw_synth_render(&h, &p, velocity, seconds, out.data(), out.size(), &written), 0);
  EXPECT_EQ(written, out.size());
  return out;
}

float peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
  float m = 0.0f;
  for (size_t i = from; i < x.size() && i < to; ++i) m = std::max(m, std::fabs(x[i]));
  return m;
}

// Goertzel power at one frequency over a Hann-windowed block.
double power_at(const std::vector<float>& x, size_t n, double freq, double rate) {
  double w = 2.0 * kPi * freq / rate, coeff = 2.0 * std::cos(w), s1 = 0.0, s2 = 0.0;
  for (size_t i = 0; i < n; ++i) {
    double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (n - 1));
    double s0 = x[i] * hann + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

double spectral_peak(const std::vector<float>& x, size_t n, double rate, double lo, double hi) {
  double best = lo, best_power = -1.0;
  for (double f = lo; f <= hi; f += 1.0) {
    double pw = power_at(x, n, f, rate);
    if (pw > best_power) best_power = pw, best = f;
  }
  double centre = best;
  for (double f = centre - 1.0; f <= centre + 1.0; f += 0.005) {
    double pw = power_at(x, n, f, rate);
    if (pw > best_power) best_power = pw, best = f;
  }
  return best;
}

// The envelope at a crest near sample `centre` of a sine voice at `freq`: the sample
// divided by the sine the phase accumulator should have reached there.
struct EnvelopeAt {
  size_t index;
  double value;
};
EnvelopeAt envelope_at(const std::vector<float>& x, size_t centre, double freq, double rate, double gain) {
  size_t best = centre;
  double best_s = 0.0;
  for (size_t i = centre - 40; i <= centre + 40; ++i) {
    double s = std::sin(2 * kPi * std::fmod((i + 1) * freq / rate, 1.0));
    if (std::fabs(s) > std::fabs(best_s)) best_s = s, best = i;
  }
  return {best, x[best] / (gain * best_s)};
}

TEST(SynthSampleCount, Table) {
  pw_synth h44, h100, h0, hmax;
  pw_synth_init(&h44, 44100);
  pw_synth_init(&h100, 100);
  pw_synth_init(&h0, 0);
  pw_synth_init(&hmax, 4294967295u);
  pw_synth_init(nullptr, 44100);  // no crash
  struct Case {
    const pw_synth* h;
    float seconds;
    uint64_t want;
  } cases[] = {
      {&h44, 10.0f, 441000}, {&h44, 0.5f, 22050}, {&h44, 0.0001f, 4},  {&h100, 10.0f, 1000},
      {&h0, 10.0f, 0},       {&h44, 0.0f, 0},     {&h44, -1.0f, 0},    {&h44, NAN, 0},
      {nullptr, 10.0f, 0},   {&h44, INFINITY, 0}, {&hmax, 4.3e9f, 0}, {&hmax, 1.0f, 4294967296u},
  };
  for (const auto& c : cases) EXPECT_EQ(pw_synth_sample_count(c.h, c.seconds), c.want) << c.seconds;
}

TEST(SynthRender, MissingPointersAndZeroRate) {
  pw_synth h;
  pw_synth_init(&h, 44100);
  pw_params p = base_voice();
  float out[4];
  uint64_t written = 99;
  EXPECT_EQ(pw_synth_render(nullptr, &p, 127, 1.0f, out, 4, &written), -1);
  EXPECT_EQ(pw_synth_render(&h, nullptr, 127, 1.0f, out, 4, &written), -1);
  EXPECT_EQ(pw_synth_render(&h, &p, 127, 1.0f, nullptr, 4, &written), -1);
  EXPECT_EQ(pw_synth_render(&h, &p, 127, 1.0f, out, 4, nullptr), -1);
  EXPECT_EQ(pw_voice_render(nullptr, out, 4, &written), -1);

  pw_synth_init(&h, 0);
  EXPECT_EQ(pw_synth_render(&h, &p, 127, 1.0f, out, 4, &written), 0);
  EXPECT_EQ(written, 0u);

  // Capacity limits the hit; the rest of the buffer is untouched.
  pw_synth_init(&h, 44100);
  float small[8];
  std::fill(std::begin(small), std::end(small), 7.0f);
  EXPECT_EQ(pw_synth_render(&h, &p, 127, 1.0f, small, 5, &written), 0);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(small[5], 7.0f);
}

TEST(SynthRender, SameInputsSameBitsAndSlicesMatchOneShot) {
  // Noise on, noise modulation, distortion and EQ, so every stateful path is exercised.
  pw_params p = with(base_voice(), {{PW_PARAM_MIX, 0.5f}, {PW_PARAM_MOD_MODE, 1.0f}, {PW_PARAM_MOD_RATE, 0.4f},
                                 {PW_PARAM_MOD_AMT, 0.8f}, {PW_PARAM_DIST_AMT, 0.3f}, {PW_PARAM_EQ_GAIN, 0.7f},
                                 {PW_PARAM_NFIL_MOD, 0.5f}, {PW_PARAM_NENV_MOD, 1.0f}});
  auto a = render(p, 44100, 100, 0.5f);
  auto b = render(p, 44100, 100, 0.5f);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);

  pw_voice v;
  pw_voice_setup(&v, 44100, &p, 100, 0.5f);
  std::vector<float> sliced;
  float chunk[1000];
  uint64_t written = 0;
  size_t step = 1;
  do {
    ASSERT_EQ(pw_voice_render(&v, chunk, step, &written), 0);
    sliced.insert(sliced.end(), chunk, chunk + written);
    step = step * 3 % 997 + 1;
  } while (written > 0);
  ASSERT_EQ(sliced.size(), a.size());
  EXPECT_EQ(std::memcmp(a.data(), sliced.data(), a.size() * sizeof(float)), 0);
}

TEST(SynthRender, SineAtOscFreqHalfPeaksAt632Hz) {
  // 20 x 1000^0.5 = 632.456 Hz; a long decay keeps the tone steady over the window.
  pw_params p = with(base_voice(), {{PW_PARAM_OSC_DCY, 1.0f}});
  for (uint32_t rate : {44100u, 48000u}) {
    auto x = render(p, rate, 127, 1.0f);
    double f = spectral_peak(x, x.size(), rate, 500.0, 800.0);
    EXPECT_NEAR(f, 632.456, 0.02) << rate;
  }
  // Other frequencies follow the same curve: 20 Hz x 1000^0.25 and 0.75.
  auto low = render(with(p, {{PW_PARAM_OSC_FREQ, 0.25f}}));
  EXPECT_NEAR(spectral_peak(low, low.size(), 44100, 80.0, 140.0), 112.468, 0.02);
  auto high = render(with(p, {{PW_PARAM_OSC_FREQ, 0.75f}}));
  EXPECT_NEAR(spectral_peak(high, high.size(), 44100, 3400.0, 3700.0), 3556.559, 0.05);
}

TEST(SynthRender, LevelLawSetsThePeak) {
  // A full-scale sine with a 10 s decay: at its first crest the sample is the level's
  // gain times the (known) envelope.
  const double f = 20.0 * std::sqrt(1000.0);
  struct Case {
    float level;
    double db;
  } cases[] = {{0.5f, -21.0}, {0.25f, -38.0}, {0.75f, -5.333333}, {0.1f, -53.0}};
  for (const auto& c : cases) {
    auto x = render(with(base_voice(), {{PW_PARAM_OSC_DCY, 1.0f}, {PW_PARAM_LEVEL, c.level}}), 44100, 127, 0.05f);
    auto e = envelope_at(x, 50, f, 44100, 1.0);
    double gain = e.value / std::pow(0.001, e.index / 44100.0 / 10.0);
    EXPECT_NEAR(gain, std::pow(10.0, c.db / 20.0), std::pow(10.0, c.db / 20.0) * 2e-5) << c.level;
    EXPECT_LE(peak(x), std::pow(10.0, c.db / 20.0) * 1.00001) << c.level;
  }
  // +10 dB drives a full-scale sine into the output clamp.
  auto loud = render(with(base_voice(), {{PW_PARAM_LEVEL, 1.0f}}), 44100, 127, 0.05f);
  EXPECT_EQ(peak(loud), 1.0f);
  size_t at_limit = 0;
  for (float s : loud) at_limit += std::fabs(s) == 1.0f;
  EXPECT_GT(at_limit, 10u);
}

TEST(SynthRender, SilentBelowLevelFloor) {
  // Below 0.0001, and wherever 60x - 49 - 1/x falls under -500 dB (x < 0.00222).
  for (float level : {0.0f, 0.00009f, -1.0f, 0.0001f, 0.0022f}) {
    auto x = render(with(base_voice(), {{PW_PARAM_LEVEL, level}, {PW_PARAM_MIX, 0.5f}}), 44100, 127, 0.2f);
    EXPECT_EQ(peak(x), 0.0f) << level;
  }
  EXPECT_GT(peak(render(with(base_voice(), {{PW_PARAM_LEVEL, 0.003f}}), 44100, 127, 0.2f)), 0.0f);
}

TEST(SynthRender, OscillatorDecayFollowsItsCurve) {
  // The envelope falls from 1 to 0.001 over the decay time 0.01 x 1000^p.
  const double f = 20.0 * std::sqrt(1000.0), gain = std::pow(10.0, -21.0 / 20.0);
  for (float dcy : {0.3f, 0.5f, 0.7f}) {
    double decay = 0.01 * std::pow(1000.0, dcy);
    auto x = render(with(base_voice(), {{PW_PARAM_OSC_DCY, dcy}}), 44100, 127, static_cast<float>(decay * 1.2));
    for (double at : {0.1, 0.5, 1.0}) {
      auto e = envelope_at(x, static_cast<size_t>(decay * at * 44100), f, 44100, gain);
      double want = std::pow(0.001, e.index / 44100.0 / decay);
      EXPECT_NEAR(e.value, want, want * 0.003) << dcy << " at " << at;
    }
  }
}

TEST(SynthRender, AttackRisesFromAThousandthToFull) {
  // oscAtk 0.5: 0.32 s from 0.001 to 1, then the decay starts at 1.
  pw_params p = with(base_voice(), {{PW_PARAM_OSC_ATK, 0.5f}, {PW_PARAM_OSC_DCY, 1.0f}});
  pw_voice v = setup(p);
  double attack = 0.5 * std::pow(10.0, 1.2) * 0.039810717;
  EXPECT_NEAR(v.osc_attack, attack, 1e-5);
  EXPECT_EQ(v.osc_attack_on, 1);
  auto x = render(p, 44100, 127, 0.5f);
  const double f = 20.0 * std::sqrt(1000.0), gain = std::pow(10.0, -21.0 / 20.0);
  for (double at : {0.01, 0.25, 0.5, 0.9}) {
    auto e = envelope_at(x, static_cast<size_t>(attack * at * 44100), f, 44100, gain);
    double want = 0.001 * std::pow(1000.0, e.index / 44100.0 / attack);
    EXPECT_NEAR(e.value, want, want * 0.003) << at;
  }
  // Just after the attack the decay starts from 1 (a 10 s decay barely moves).
  auto e = envelope_at(x, static_cast<size_t>(attack * 44100) + 60, f, 44100, gain);
  EXPECT_NEAR(e.value, 1.0, 0.003);
}

TEST(SynthSetup, ModeThresholds) {
  struct Case {
    int param;
    float value;
    int field_want;
  };
  // oscWave, modMode and nfilMod switch at "< 1/3" and "< 2/3"; the noise envelope at
  // "> 2/3" and "> 1/3", so exactly 1/3 lands differently.
  const float third = 0.33333334f, two_thirds = 0.6666667f;
  const float below = std::nextafter(third, 0.0f);
  for (auto [value, want] : {std::pair{0.0f, PW_SYNTH_WAVE_SINE}, {below, PW_SYNTH_WAVE_SINE}, {third, PW_SYNTH_WAVE_TRIANGLE},
                             {0.5f, PW_SYNTH_WAVE_TRIANGLE}, {two_thirds, PW_SYNTH_WAVE_SAW}, {1.0f, PW_SYNTH_WAVE_SAW}}) {
    EXPECT_EQ(setup(with(base_voice(), {{PW_PARAM_OSC_WAVE, value}})).waveform, want) << value;
  }
  for (auto [value, want] :
       {std::pair{below, PW_SYNTH_FILTER_LOW_PASS}, {third, PW_SYNTH_FILTER_BAND_PASS}, {two_thirds, PW_SYNTH_FILTER_HIGH_PASS}}) {
    EXPECT_EQ(setup(with(base_voice(), {{PW_PARAM_NFIL_MOD, value}})).filter, want) << value;
  }
  struct ModCase {
    float value;
    int decay, sine;
  } mods[] = {{0.0f, 1, 0}, {below, 1, 0}, {third, 0, 1}, {two_thirds, 0, 0}, {1.0f, 0, 0}};
  for (const auto& c : mods) {
    pw_voice v = setup(with(base_voice(), {{PW_PARAM_MOD_MODE, c.value}}));
    EXPECT_EQ(v.decay_mode, c.decay) << c.value;
    EXPECT_EQ(v.sine_mode, c.sine) << c.value;
  }
  struct EnvCase {
    float value;
    int lin, mod;
  } envs[] = {{0.0f, 0, 0}, {third, 0, 0}, {std::nextafter(third, 1.0f), 1, 0}, {two_thirds, 1, 0},
              {std::nextafter(two_thirds, 1.0f), 0, 1}, {1.0f, 0, 1}};
  for (const auto& c : envs) {
    pw_voice v = setup(with(base_voice(), {{PW_PARAM_NENV_MOD, c.value}}));
    EXPECT_EQ(v.noise_lin, c.lin) << c.value;
    EXPECT_EQ(v.noise_mod, c.mod) << c.value;
  }
}

TEST(SynthSetup, VelocityLaw) {
  struct Case {
    int velocity;
    float sensitivity;
    double want;
  } cases[] = {
      {127, 1.0f, 1.0},                                    // full velocity never attenuates
      {127, 0.0f, 1.0},          {0, 0.0f, 1.0},           // no sensitivity
      {64, 1.0f, 0.0},                                     // e = 1: silent
      {64, 0.5f, std::pow(10.0, -0.925) * 0.5},            // g = 0.5
      {0, 0.25f, std::pow(10.0, 37.0 * (1.0 - 127.0 / 63.0 * 0.25 - 1.0) / 20.0) * (1.0 - 127.0 / 63.0 * 0.25)},
      {0, 1.0f, 0.0},            {200, 1.0f, 1.0},         // beyond 127 clamps to 1
  };
  for (const auto& c : cases) {
    pw_voice v = setup(with(base_voice(), {{PW_PARAM_OSC_VEL, c.sensitivity}, {PW_PARAM_N_VEL, c.sensitivity}}), 44100,
                         c.velocity);
    EXPECT_NEAR(v.osc_vel_gain, c.want, 1e-6 + c.want * 2e-6) << c.velocity << " " << c.sensitivity;
    EXPECT_EQ(v.noise_vel_gain, v.osc_vel_gain);
  }
  // Extreme velocities from a C caller must not overflow.
  EXPECT_EQ(setup(with(base_voice(), {{PW_PARAM_OSC_VEL, 1.0f}}), 44100, INT32_MIN).osc_vel_gain, 0.0f);
}

TEST(SynthSetup, ModulationDepthAndRate) {
  struct Case {
    float mode, amt, modvel;
    int velocity;
    double octaves;
  } cases[] = {
      {0.0f, 1.0f, 0.0f, 127, 8.0},   // decay mode: 96 semitones
      {0.0f, 0.0f, 0.0f, 127, -8.0},  //
      {0.5f, 1.0f, 0.0f, 127, 4.0},   // sine mode: 48
      {1.0f, 0.75f, 0.0f, 127, 1.0},  // noise mode: 0.5 x 0.5 x 48 = 12 semitones
      {0.0f, 0.5f, 0.0f, 127, 0.0},   // centre: off
      {0.0f, 1.0f, 0.5f, 64, 8.0 * std::pow(10.0, -0.925) * 0.5},
  };
  for (const auto& c : cases) {
    pw_voice v = setup(
        with(base_voice(), {{PW_PARAM_MOD_MODE, c.mode}, {PW_PARAM_MOD_AMT, c.amt}, {PW_PARAM_MOD_VEL, c.modvel}}), 44100,
        c.velocity);
    EXPECT_NEAR(v.mod_depth, c.octaves, 1e-5) << c.mode << " " << c.amt;
    EXPECT_EQ(v.mod_active, c.octaves != 0.0) << c.mode << " " << c.amt;
  }

  // Sine mode: a rotation by 2 pi f_m / r, f_m = 2000 x modRate x 10^(3.5 (modRate - 1)).
  pw_voice s = setup(with(base_voice(), {{PW_PARAM_MOD_MODE, 0.5f}, {PW_PARAM_MOD_RATE, 0.6f}, {PW_PARAM_MOD_AMT, 1.0f}}));
  double fm = 0.6 * 2000.0 * std::pow(10.0, 3.5 * (0.6 - 1.0));
  EXPECT_NEAR(s.mod_rot_sin, std::sin(2 * kPi * fm / 44100), 1e-6);
  EXPECT_NEAR(s.mod_rot_cos, std::cos(2 * kPi * fm / 44100), 1e-6);

  // Noise mode: the smoother's weight, and the generator advanced once at set-up.
  pw_voice n = setup(with(base_voice(), {{PW_PARAM_MOD_MODE, 1.0f}, {PW_PARAM_MOD_RATE, 0.5f}}));
  double fn = 0.5 * 20000.0 * std::pow(10.0, 4.0 * (0.5 - 1.0));
  EXPECT_NEAR(n.mod_w, 1.0 - std::exp(-2 * kPi * fn / 44100), 1e-6);
  EXPECT_EQ(n.mod_w1, 1.0f - n.mod_w);
  EXPECT_EQ(n.noise_state, 231794730u);
  EXPECT_NEAR(n.mod_noise, -0.7841243f, 1e-7f);
  EXPECT_EQ(s.noise_state, 123456789u);
  EXPECT_EQ(s.mod_noise, 0.0f);

  // Decay mode: 0.001 after (1.03 - p) / (3p) seconds.
  pw_voice d = setup(with(base_voice(), {{PW_PARAM_MOD_MODE, 0.0f}, {PW_PARAM_MOD_RATE, 0.5f}}));
  double seconds = (1.03 - 0.5) / 1.5;
  EXPECT_NEAR(std::pow(static_cast<double>(d.mod_decay_factor), seconds * 44100), 0.001, 0.001 * 0.01);
  EXPECT_EQ(setup(with(base_voice(), {{PW_PARAM_MOD_RATE, 0.0f}})).mod_decay_factor, 1.0f);
}

TEST(SynthRender, SineModulationSweepsThePitch) {
  // One octave of sine modulation held at its start (rate 0: the phasor does not turn),
  // so the pitch is a steady octave above the base.
  pw_params p = with(base_voice(), {{PW_PARAM_OSC_DCY, 1.0f}, {PW_PARAM_MOD_MODE, 0.5f}, {PW_PARAM_MOD_AMT, 0.5f + 0.5f * std::sqrt(0.25f)}});
  pw_voice v = setup(p);
  EXPECT_NEAR(v.mod_depth, 1.0, 1e-5);
  p.values[PW_PARAM_MOD_RATE] = 0.0f;
  auto x = render(p, 44100, 127, 0.5f);
  EXPECT_NEAR(spectral_peak(x, x.size(), 44100, 1100.0, 1400.0), 2 * 632.456, 0.05);
}

TEST(SynthSetup, NoiseFilterIsTheCookbookBiquad) {
  struct Case {
    float mode, frq, q;
  } cases[] = {{0.0f, 0.5f, 0.2f}, {0.5f, 0.3f, 0.6f}, {1.0f, 0.7f, 0.0f}, {0.0f, 1.0f, 0.5f}};
  for (const auto& c : cases) {
    pw_voice v = setup(with(base_voice(), {{PW_PARAM_NFIL_MOD, c.mode}, {PW_PARAM_NFIL_FRQ, c.frq}, {PW_PARAM_NFIL_Q, c.q}}));
    double f = std::min(0.45 * 44100, 20.0 * std::pow(1000.0, c.frq));  // 1.0 is capped at 19,845 Hz
    double q = 0.1 * std::pow(100000.0, c.q);
    double w = 2 * kPi * f / 44100, cs = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
    double b[3];
    if (c.mode < 0.3) {
      b[0] = (1 - cs) / 2, b[1] = 1 - cs, b[2] = (1 - cs) / 2;
    } else if (c.mode < 0.6) {
      b[0] = alpha, b[1] = 0, b[2] = -alpha;
    } else {
      b[0] = (1 + cs) / 2, b[1] = -(1 + cs), b[2] = (1 + cs) / 2;
    }
    const double tol = 2e-4;
    EXPECT_NEAR(v.nf_b0, b[0] / a0, tol) << c.mode;
    EXPECT_NEAR(v.nf_b1, b[1] / a0, tol) << c.mode;
    EXPECT_NEAR(v.nf_b2, b[2] / a0, tol) << c.mode;
    EXPECT_NEAR(v.nf_a1, -2 * cs / a0, tol) << c.mode;
    EXPECT_NEAR(v.nf_a2, (1 - alpha) / a0, tol) << c.mode;
  }
}

TEST(SynthSetup, EqSwitchAndGainTakeBack) {
  const float base_gain = setup(base_voice()).out_gain;
  EXPECT_NEAR(base_gain, std::pow(10.0, -21.0 / 20.0), 1e-6);
  struct Case {
    float eq_gain;
    int on;
    double gain_db;  // change of the output gain
  } cases[] = {{0.5f, 0, 0.0}, {0.503f, 0, -0.12}, {0.51f, 1, -0.4}, {0.7f, 1, -8.0}, {0.3f, 1, 0.0}, {0.0f, 1, 0.0}};
  for (const auto& c : cases) {
    pw_voice v = setup(with(base_voice(), {{PW_PARAM_EQ_GAIN, c.eq_gain}}));
    EXPECT_EQ(v.eq_on, c.on) << c.eq_gain;
    EXPECT_NEAR(20.0 * std::log10(v.out_gain / base_gain), c.gain_db, 0.002) << c.eq_gain;
  }
  // The peaking filter's gain at its centre frequency is G dB.
  pw_voice v = setup(with(base_voice(), {{PW_PARAM_EQ_GAIN, 0.7f}, {PW_PARAM_EQ_FREQ, 0.5f}}));
  double w = 2 * kPi * 632.456 / 44100;
  std::complex<double> z = std::polar(1.0, -w);
  std::complex<double> h = (double(v.eq_b0) + double(v.eq_b1) * z + double(v.eq_b2) * z * z) /
                           (1.0 + double(v.eq_a1) * z + double(v.eq_a2) * z * z);
  EXPECT_NEAR(20.0 * std::log10(std::abs(h)), 16.0, 0.01);
}

TEST(SynthSetup, MixGains) {
  struct Case {
    float mix;
    double osc, noise;
  } cases[] = {
      {0.0f, 1.0, 0.0},
      {0.25f, 1.0, std::pow(10.0, -12.5 / 20.0) * 0.5},
      {0.5f, 1.0, 1.0},
      {0.75f, std::pow(10.0, -12.5 / 20.0) * 0.5, 1.0},
      {1.0f, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    pw_voice v = setup(with(base_voice(), {{PW_PARAM_MIX, c.mix}}));
    EXPECT_NEAR(v.osc_gain, c.osc, 1e-6) << c.mix;
    EXPECT_NEAR(v.noise_gain, c.noise, 1e-6) << c.mix;
  }
  EXPECT_EQ(setup(with(base_voice(), {{PW_PARAM_MIX, 0.0f}})).noise_gain, 0.0f);
  EXPECT_EQ(setup(with(base_voice(), {{PW_PARAM_MIX, 1.0f}})).osc_gain, 0.0f);
}

TEST(SynthRender, MixZeroSilencesTheNoisePathEntirely) {
  // With the noise gain at exactly 0, no noise setting can change a single bit.
  pw_params p = with(base_voice(), {{PW_PARAM_MIX, 0.0f}});
  auto a = render(p, 44100, 127, 0.3f);
  auto b = render(with(p, {{PW_PARAM_NFIL_MOD, 1.0f}, {PW_PARAM_NFIL_FRQ, 0.9f}, {PW_PARAM_NENV_MOD, 0.5f}, {PW_PARAM_N_VEL, 0.3f}}),
                  44100, 127, 0.3f);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  // And mix 1 leaves only noise: the oscillator's pitch does not matter.
  pw_params n = with(base_voice(), {{PW_PARAM_MIX, 1.0f}});
  auto c = render(n, 44100, 127, 0.3f);
  auto d = render(with(n, {{PW_PARAM_OSC_FREQ, 0.9f}, {PW_PARAM_OSC_WAVE, 1.0f}}), 44100, 127, 0.3f);
  EXPECT_EQ(std::memcmp(c.data(), d.data(), c.size() * sizeof(float)), 0);
  EXPECT_GT(peak(c), 0.0f);
}

TEST(SynthRender, WaveformsFromThePhase) {
  // Slow saw and triangle at level ~0 dB: their shapes come straight from the phase.
  // A 20 Hz tone (oscFreq 0) at 8 kHz: 400 samples a cycle.
  pw_params p = with(base_voice(), {{PW_PARAM_OSC_FREQ, 0.0f}, {PW_PARAM_OSC_DCY, 1.0f}, {PW_PARAM_LEVEL, 0.5f}});
  const float gain = setup(p, 8000).out_gain;
  auto saw = render(with(p, {{PW_PARAM_OSC_WAVE, 1.0f}}), 8000, 127, 0.05f);
  auto tri = render(with(p, {{PW_PARAM_OSC_WAVE, 0.5f}}), 8000, 127, 0.05f);
  for (size_t i : {0u, 50u, 100u, 199u, 250u, 390u}) {
    double phase = std::fmod((i + 1) * 20.0 / 8000.0, 1.0);
    double env = std::pow(0.001, i / 8000.0 / 10.0);
    EXPECT_NEAR(saw[i], (2 * phase - 1) * env * gain, 2e-4) << i;
    EXPECT_NEAR(tri[i], (2 * std::fabs(2 * phase - 1) - 1) * env * gain, 2e-4) << i;
  }
}

TEST(SynthRender, LinNoiseEnvelopeEndsAtTwoThirdsOfItsTimes) {
  // Noise only, Lin envelope: up over 2/3 of the attack, down over 2/3 of the decay, then 0.
  pw_params p = with(base_voice(), {{PW_PARAM_MIX, 1.0f}, {PW_PARAM_NENV_MOD, 0.5f}, {PW_PARAM_NENV_ATK, 0.3f},
                                 {PW_PARAM_NENV_DCY, 0.4f}, {PW_PARAM_NFIL_MOD, 1.0f}, {PW_PARAM_NFIL_FRQ, 0.0f}});
  pw_voice v = setup(p);
  double attack = 0.3 * std::pow(10.0, 0.72) * 0.039810717, decay = 0.01 * std::pow(1000.0, 0.4);
  EXPECT_NEAR(v.lin_attack, attack * 2 / 3, 1e-6);
  EXPECT_NEAR(v.lin_decay, decay * 2 / 3, 1e-6);
  auto x = render(p, 44100, 127, 0.5f);
  size_t last = 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0.0f) last = i;
  EXPECT_NEAR(static_cast<double>(last), (attack + decay) * 2 / 3 * 44100, 2.0);
  EXPECT_EQ(x[0], 0.0f);  // the Lin ramp starts at 0
}

TEST(SynthSetup, ModNoiseEnvelopePeriod) {
  struct Case {
    float dcy;
    bool short_period;
  } cases[] = {{0.1f, true}, {0.5f, true}, {0.6f, false}, {0.9f, false}};
  for (const auto& c : cases) {
    pw_voice v = setup(with(base_voice(), {{PW_PARAM_NENV_MOD, 1.0f}, {PW_PARAM_NENV_DCY, c.dcy}}));
    double d = std::pow(10000.0, c.dcy) * c.dcy / 44100;
    EXPECT_EQ(d < 0.0015, c.short_period);
    EXPECT_NEAR(v.mod_period, (c.short_period ? 8 : 2) * d, d * 1e-5) << c.dcy;
    double amp = c.short_period ? std::sqrt(0.5 / (8 * d)) : 1.0;
    EXPECT_NEAR(v.mod_amp, amp, amp * 1e-5) << c.dcy;
    EXPECT_NEAR(v.mod_period_inv, 1.0 / v.mod_period, 1e-3 / v.mod_period);
  }
  pw_voice none = setup(with(base_voice(), {{PW_PARAM_NENV_MOD, 1.0f}, {PW_PARAM_NENV_DCY, 0.0001f}}));
  EXPECT_EQ(none.mod_period, 0.0f);
  EXPECT_EQ(none.mod_period_inv, 0.0f);
}

TEST(SynthRender, DistortionSaturatesAtItsCeiling) {
  // distAmt 1: k = 200, the curve tops out at 0.2 / (k - 0.48275861) + 0.58.
  pw_params p = with(base_voice(), {{PW_PARAM_DIST_AMT, 1.0f}, {PW_PARAM_OSC_DCY, 1.0f}, {PW_PARAM_LEVEL, 0.5f}});
  pw_voice v = setup(p);
  EXPECT_EQ(v.dist_on, 1);
  double ceiling = 0.2 / (200 - 0.48275861) + 0.58;
  auto x = render(p, 44100, 127, 0.1f);
  EXPECT_NEAR(peak(x), ceiling * v.out_gain, 1e-4);
  // Odd symmetry for k >= 1: the positive and negative crests match.
  float hi = 0.0f, lo = 0.0f;
  for (float s : x) hi = std::max(hi, s), lo = std::min(lo, s);
  EXPECT_NEAR(hi, -lo, 1e-5);

  EXPECT_EQ(setup(with(base_voice(), {{PW_PARAM_DIST_AMT, 0.01f}})).dist_on, 0);
  // A light drive (k < 1) keeps silence silent: the curve passes through 0. Noise only
  // with a Lin envelope makes the first sample exactly 0 before the drive.
  pw_params light = with(base_voice(), {{PW_PARAM_DIST_AMT, 0.1f}, {PW_PARAM_MIX, 1.0f}, {PW_PARAM_NENV_MOD, 0.5f},
                                     {PW_PARAM_NENV_ATK, 0.3f}});
  pw_voice lv = setup(light);
  EXPECT_LT(lv.dist_k, 1.0f);
  EXPECT_EQ(lv.dist_on, 1);
  auto y = render(light, 44100, 127, 0.01f);
  EXPECT_NEAR(y[0], 0.0f, 1e-6f);
}

TEST(SynthRender, OutOfRangeValuesStillRender) {
  // Values beyond 0..1 extend the curves; nothing may leave -1..1, and where an absurd
  // value makes 0 x inf inside the voice the sample comes out as silence, not NaN.
  const float wild[] = {-1e30f, -3.0f, 1.5f, 7.0f, 1e30f, INFINITY, -INFINITY};
  for (int k = 0; k < PW_PARAMS_COUNT; ++k) {
    for (float w : wild) {
      pw_params p = with(base_voice(), {{PW_PARAM_MIX, 0.5f}, {k, w}});
      auto x = render(p, 8000, 127, 0.05f);
      size_t nans = 0;
      for (float s : x) {
        nans += std::isnan(s);
        if (!std::isnan(s)) {
          ASSERT_LE(std::fabs(s), 1.0f);
        }
      }
      EXPECT_EQ(nans, 0u) << "param " << k << " = " << w;
    }
  }
}

// Decays of 0.75 s leave the envelopes near 1e-40 after 10 s, inside the subnormal
// range; the render sets decaying state to 0 below 1e-30 instead, so no state and no
// sample is ever subnormal (each subnormal multiply costs the CPU many times over).
TEST(SynthRender, DecayedStateEndsAtZeroNotSubnormal) {
  const pw_params slow = with(base_voice(), {{PW_PARAM_OSC_DCY, 0.625f},
                                          {PW_PARAM_NENV_DCY, 0.625f},
                                          {PW_PARAM_MOD_RATE, 0.317f},
                                          {PW_PARAM_MOD_AMT, 0.8f}});
  struct Case {
    const char* name;
    pw_params p;
  } cases[] = {
      {"oscillator, decay modulation", slow},
      {"both sources, EQ boost", with(slow, {{PW_PARAM_MIX, 0.5f}, {PW_PARAM_EQ_GAIN, 0.8f}})},
      {"noise, EQ cut", with(slow, {{PW_PARAM_MIX, 1.0f}, {PW_PARAM_EQ_GAIN, 0.2f}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pw_voice v = setup(c.p, 44100, 127, 10.0f);
    std::vector<float> out(441000);
    uint64_t written = 0;
    ASSERT_EQ(pw_voice_render(&v, out.data(), out.size(), &written), 0);
    ASSERT_EQ(written, out.size());
    EXPECT_EQ(v.osc_env, 0.0f);
    EXPECT_EQ(v.noise_env, 0.0f);
    EXPECT_EQ(v.mod_env, 0.0f);
    for (float s : {v.eq_s1, v.eq_s2}) EXPECT_NE(std::fpclassify(s), FP_SUBNORMAL) << s;
    auto sub = std::find_if(out.begin(), out.end(), [](float s) { return std::fpclassify(s) == FP_SUBNORMAL; });
    EXPECT_EQ(sub, out.end()) << "sample " << (sub - out.begin());
    EXPECT_EQ(out.back(), 0.0f);
  }
}

}  // namespace

namespace {

// The order of every single-precision operation is part of the sound, so the bits of a
// few hits are pinned; they agree between GCC and Clang at every optimisation level
// with contraction off. A change here is a change of the sound, never a refactoring.
TEST(SynthRender, PinnedBits) {
  auto fnv = [](const std::vector<float>& x) {
    std::uint64_t h = 1469598103934665603ull;
    const auto* b = reinterpret_cast<const unsigned char*>(x.data());
    for (std::size_t i = 0; i < x.size() * sizeof(float); ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
  };
  auto make = [](std::initializer_list<float> values) {
    pw_params p;
    std::copy(values.begin(), values.end(), p.values);
    return p;
  };
  struct Case {
    pw_params p;
    int velocity;
    uint32_t rate;
    float seconds;
    uint64_t hash;
  } cases[] = {
      {make({0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.2f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f,
             0.0f, 0.0f, 0.0f}),
       127, 44100, 1.0f, 0xeaaddf64d1cd60d2ull},
      {make({1.0f, 0.35f, 0.1f, 0.45f, 1.0f, 0.4f, 0.8f, 0.5f, 0.6f, 0.3f, 1.0f, 0.05f, 0.5f, 0.5f, 0.5f, 0.5f, 0.7f,
             0.7f, 0.5f, 0.3f, 0.2f}),
       100, 48000, 1.0f, 0x426f72f439c7ea24ull},
      {make({0.5f, 0.2f, 0.0f, 0.3f, 0.5f, 0.6f, 0.9f, 0.0f, 0.8f, 0.6f, 0.5f, 0.2f, 0.4f, 0.3f, 0.05f, 0.3f, 0.2f, 0.6f,
             0.0f, 0.0f, 0.7f}),
       64, 22050, 2.0f, 0xab60e2948a7c15a9ull},
      // Long enough for the envelopes and the EQ's memory to fall below 1e-30, where
      // they are set to 0 instead of sinking through the subnormals (far below hearing,
      // but it changes the tail's bits: this hash is of the flushed tail).
      {make({0.0f, 0.4f, 0.0f, 0.625f, 0.0f, 0.317f, 0.8f, 0.5f, 0.6f, 0.3f, 0.0f, 0.0f, 0.625f, 0.5f, 0.0f, 0.5f,
             0.7f, 0.5f, 0.0f, 0.0f, 0.0f}),
       100, 44100, 10.0f, 0x5c87fb6e458c8182ull},
  };
  for (const auto& c : cases) {
    auto x = render(c.p, c.rate, c.velocity, c.seconds);
    EXPECT_EQ(fnv(x), c.hash) << c.rate;
  }
}

}  // namespace
