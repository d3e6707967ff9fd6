// The Microtonic preset parser: line rules, number rules, and each parameter's
// conversion checked against closed forms of the synthesiser's curves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "pocketwire.h"

namespace {

struct Parsed {
  int status;
  pw_params p;
};

Parsed parse(const std::string& text) {
  Parsed r;
  std::memset(&r.p, 0x7F, sizeof r.p);  // garbage, so zeroing is visible
  r.status = pw_mtdrum_parse(text.data(), text.size(), &r.p);
  return r;
}

float value_of(const std::string& text, int index) {
  Parsed r = parse(text);
  EXPECT_EQ(r.status, 0) << text;
  return r.p.values[index];
}

bool all_zero(const pw_params& p) {
  for (float v : p.values)
    if (v != 0.0f) return false;
  return true;
}

// The forward curves, in double precision, for the inverse checks.
double freq_of(double p) { return 20.0 * std::pow(1000.0, p); }
double decay_ms_of(double p) { return 10.0 * std::pow(1000.0, p); }
double attack_ms_of(double p) { return 1000.0 * p * std::pow(10.0, 2.4 * p) * 0.039810717; }

TEST(MtdrumParse, MissingPointers) {
  pw_params p;
  EXPECT_EQ(pw_mtdrum_parse(nullptr, 3, &p), -1);
  EXPECT_EQ(pw_mtdrum_parse("Mix: 50", 7, nullptr), -1);
  pw_patch_clear(nullptr);  // no crash
}

TEST(MtdrumParse, FailuresLeaveTheRecordZeroed) {
  const char* texts[] = {
      "",                                            // nothing at all
      "Name: Kick\nColor: red\n# a comment\n",       // well formed, but no known parameter
      "OscFreq 200\nno colon anywhere",              // no ':' on a known name
      "oscfreq: 200\nOSCFREQ: 200\nOsc Freq: 200",   // names are exact
      "OscWave: sine",                               // words are case-sensitive
      "OscWave: Square",                             //
      "ModMode: decay",                              //
      "NFilMod: Notch",                              //
      "NEnvMod: Gate",                               //
      "OscWave:",                                    // empty word
      "OscFreq: 0",                                  // hertz must be above 0
      "OscFreq: -20Hz",                              //
      "NFilFrq: 0Hz", "EQFreq: 0", "NFilQ: 0",       //
      "OscDcy: 0ms", "NEnvDcy: -5ms",                //
      "Mix: 50%\nOscFreq: Hz",                       // a later bad line spoils the whole text
      "OscFreq: .", "OscFreq: -", "OscFreq: e5", "OscFreq: +-3",  // no digit in the run
      "ModRate: -1Hz\nModMode: Sine",                // hertz must be >= 0
      "ModRate: -3",                                 //
      "ModRate: 0ms",                                // a decay time must be above 0
      "ModMode: Decay\nModRate: 0",                  //
      "Level: -infinity and beyond\nLevel: loud",    // the second Level has no number
  };
  for (const char* t : texts) {
    Parsed r = parse(t);
    EXPECT_EQ(r.status, -5) << t;
    EXPECT_TRUE(all_zero(r.p)) << t;
  }
}

TEST(MtdrumParse, WordValues) {
  struct Case {
    const char* text;
    int index;
    float want;
  } cases[] = {
      {"OscWave: Sine", PW_PARAM_OSC_WAVE, 0.0f},       {"OscWave: Sinewave", PW_PARAM_OSC_WAVE, 0.0f},
      {"OscWave: Triangle", PW_PARAM_OSC_WAVE, 0.5f},   {"OscWave: Saw", PW_PARAM_OSC_WAVE, 1.0f},
      {"ModMode: Decay", PW_PARAM_MOD_MODE, 0.0f},      {"ModMode: Sine", PW_PARAM_MOD_MODE, 0.5f},
      {"ModMode: Noise", PW_PARAM_MOD_MODE, 1.0f},      {"NFilMod: LP", PW_PARAM_NFIL_MOD, 0.0f},
      {"NFilMod: BP", PW_PARAM_NFIL_MOD, 0.5f},         {"NFilMod: HP", PW_PARAM_NFIL_MOD, 1.0f},
      {"NEnvMod: Exp", PW_PARAM_NENV_MOD, 0.0f},        {"NEnvMod: Lin", PW_PARAM_NENV_MOD, 0.5f},
      {"NEnvMod: Mod", PW_PARAM_NENV_MOD, 1.0f},        {"NEnvMod: Modulated", PW_PARAM_NENV_MOD, 1.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(c.text, c.index), c.want) << c.text;
}

TEST(MtdrumParse, UnitConversions) {
  struct Case {
    const char* text;
    int index;
    double want;
    double tol;
  } cases[] = {
      {"OscFreq: 20Hz", PW_PARAM_OSC_FREQ, 0.0, 0.0},
      {"OscFreq: 20000Hz", PW_PARAM_OSC_FREQ, 1.0, 0.0},
      {"OscFreq: 99999Hz", PW_PARAM_OSC_FREQ, 1.0, 0.0},
      {"OscFreq: 5Hz", PW_PARAM_OSC_FREQ, 0.0, 0.0},
      {"OscFreq: 632.456Hz", PW_PARAM_OSC_FREQ, 0.5, 2e-6},
      {"OscFreq: 1e2Hz", PW_PARAM_OSC_FREQ, std::log(5.0) / std::log(1000.0), 2e-6},
      {"NFilFrq: 200 Hz", PW_PARAM_NFIL_FRQ, 1.0 / 3.0, 2e-6},
      {"EQFreq: 2000", PW_PARAM_EQ_FREQ, 2.0 / 3.0, 2e-6},
      {"OscDcy: 10ms", PW_PARAM_OSC_DCY, 0.0, 1e-6},
      {"OscDcy: 10000ms", PW_PARAM_OSC_DCY, 1.0, 1e-6},
      {"OscDcy: 316.2278ms", PW_PARAM_OSC_DCY, 0.5, 2e-6},
      {"OscDcy: 1ms", PW_PARAM_OSC_DCY, 0.0, 0.0},
      {"NEnvDcy: 100ms", PW_PARAM_NENV_DCY, 1.0 / 3.0, 2e-6},
      {"OscAtk: 0ms", PW_PARAM_OSC_ATK, 0.0, 0.0},
      {"OscAtk: -4ms", PW_PARAM_OSC_ATK, 0.0, 0.0},
      {"OscAtk: 10000ms", PW_PARAM_OSC_ATK, 1.0, 1e-6},
      {"OscAtk: 99999ms", PW_PARAM_OSC_ATK, 1.0, 1e-6},
      {"NFilQ: 0.1", PW_PARAM_NFIL_Q, 0.0, 1e-6},
      {"NFilQ: 10000", PW_PARAM_NFIL_Q, 1.0, 1e-6},
      {"NFilQ: 10", PW_PARAM_NFIL_Q, 0.4, 2e-6},
      {"NFilQ: 0.01", PW_PARAM_NFIL_Q, 0.0, 0.0},
      {"Mix: 100%", PW_PARAM_MIX, 0.0, 0.0},
      {"Mix: 0%", PW_PARAM_MIX, 1.0, 0.0},
      {"Mix: 25", PW_PARAM_MIX, 0.75, 0.0},
      {"Mix: 150", PW_PARAM_MIX, 0.0, 0.0},
      {"DistAmt: 50", PW_PARAM_DIST_AMT, 0.5, 0.0},
      {"DistAmt: 250%", PW_PARAM_DIST_AMT, 1.0, 0.0},
      {"DistAmt: -5", PW_PARAM_DIST_AMT, 0.0, 0.0},
      {"EQGain: 0dB", PW_PARAM_EQ_GAIN, 0.5, 0.0},
      {"EQGain: -40dB", PW_PARAM_EQ_GAIN, 0.0, 0.0},
      {"EQGain: 40dB", PW_PARAM_EQ_GAIN, 1.0, 0.0},
      {"EQGain: 8dB", PW_PARAM_EQ_GAIN, 0.6, 1e-7},
      {"OscVel: 100", PW_PARAM_OSC_VEL, 0.5, 0.0},
      {"NVel: 200%", PW_PARAM_N_VEL, 1.0, 0.0},
      {"ModVel: 50", PW_PARAM_MOD_VEL, 0.25, 0.0},
      {"ModVel: 400", PW_PARAM_MOD_VEL, 1.0, 0.0},
      {"Level: -inf", PW_PARAM_LEVEL, 0.0, 0.0},
      {"Level: -INF dB", PW_PARAM_LEVEL, 0.0, 0.0},
      {"Level: -Inf", PW_PARAM_LEVEL, 0.0, 0.0},
      {"Level: 10dB", PW_PARAM_LEVEL, 1.0, 0.0},
      {"Level: 30dB", PW_PARAM_LEVEL, 1.0, 0.0},
      {"Level: -21", PW_PARAM_LEVEL, 0.5, 1e-6},
      {"Level: -38dB", PW_PARAM_LEVEL, 0.25, 1e-6},
      {"Level: -500dB", PW_PARAM_LEVEL, 0.0, 0.0},
      {"Level: -9000", PW_PARAM_LEVEL, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    float got = value_of(c.text, c.index);
    if (c.tol == 0.0) {
      EXPECT_EQ(got, static_cast<float>(c.want)) << c.text;
    } else {
      EXPECT_NEAR(got, c.want, c.tol) << c.text;
    }
  }
  // Between 0.0001 and 1 the level solves 60x - 49 - 1/x = dB.
  float x = value_of("Level: -300dB", PW_PARAM_LEVEL);
  EXPECT_NEAR(60.0 * x - 49.0 - 1.0 / x, -300.0, 0.01);
}

TEST(MtdrumParse, InverseCurvesRoundTrip) {
  // Writing a normalised value in the preset's units and reading it back gives the value.
  for (int i = 1; i < 20; ++i) {
    double p = i / 20.0;
    char text[160];
    std::snprintf(text, sizeof text, "OscFreq: %.4fHz\nOscDcy: %.4fms\nOscAtk: %.4fms\nModMode: Sine\nModRate: %.5fHz",
                  freq_of(p), decay_ms_of(p), attack_ms_of(p), p * 2000.0 * std::pow(10.0, 3.5 * (p - 1.0)));
    Parsed r = parse(text);
    ASSERT_EQ(r.status, 0) << text;
    EXPECT_NEAR(r.p.values[PW_PARAM_OSC_FREQ], p, 1e-5) << text;
    EXPECT_NEAR(r.p.values[PW_PARAM_OSC_DCY], p, 1e-5) << text;
    EXPECT_NEAR(r.p.values[PW_PARAM_OSC_ATK], p, 1e-5) << text;
    EXPECT_NEAR(r.p.values[PW_PARAM_MOD_RATE], p, 1e-5) << text;
    std::snprintf(text, sizeof text, "ModMode: Noise\nModRate: %.5fHz", p * 20000.0 * std::pow(10.0, 4.0 * (p - 1.0)));
    EXPECT_NEAR(value_of(text, PW_PARAM_MOD_RATE), p, 1e-5) << text;
  }
}

TEST(MtdrumParse, ModulationDependsOnTheModeWhateverTheLineOrder) {
  struct Case {
    const char* text;
    int index;
    double want;
  } cases[] = {
      {"ModMode: Decay\nModAmt: -96", PW_PARAM_MOD_AMT, 0.0},
      {"ModAmt: -96\nModMode: Decay", PW_PARAM_MOD_AMT, 0.0},
      {"ModAmt: -96", PW_PARAM_MOD_AMT, 0.0},  // no mode: the decay range
      {"ModMode: Sine\nModAmt: 48", PW_PARAM_MOD_AMT, 1.0},
      {"ModAmt: 48\nModMode: Noise", PW_PARAM_MOD_AMT, 1.0},
      {"ModAmt: 48", PW_PARAM_MOD_AMT, 0.5 + 0.5 * std::sqrt(0.5)},
      {"ModAmt: 0", PW_PARAM_MOD_AMT, 0.5},
      {"ModMode: Sine\nModAmt: -12", PW_PARAM_MOD_AMT, 0.25},
      {"ModMode: Sine\nModAmt: 500", PW_PARAM_MOD_AMT, 1.0},
      {"ModMode: Decay\nModRate: inf", PW_PARAM_MOD_RATE, 0.0},
      {"ModRate: INFINITE\nModMode: Decay", PW_PARAM_MOD_RATE, 0.0},
      {"ModMode: Decay\nModRate: 250", PW_PARAM_MOD_RATE, 1.03 / 1.75},
      {"ModMode: Decay\nModRate: 250ms", PW_PARAM_MOD_RATE, 1.03 / 1.75},
      {"ModMode: Sine\nModRate: 250ms", PW_PARAM_MOD_RATE, 1.03 / 1.75},
      {"ModRate: 250ms\nModMode: Noise", PW_PARAM_MOD_RATE, 1.03 / 1.75},
      {"ModRate: 250ms", PW_PARAM_MOD_RATE, 1.03 / 1.75},
      {"ModMode: Decay\nModRate: 1ms", PW_PARAM_MOD_RATE, 1.0},
      {"ModMode: Sine\nModRate: 0Hz", PW_PARAM_MOD_RATE, 0.0},
      {"ModMode: Sine\nModRate: 2000Hz", PW_PARAM_MOD_RATE, 1.0},
      {"ModMode: Sine\nModRate: 5000Hz", PW_PARAM_MOD_RATE, 1.0},
      {"ModMode: Noise\nModRate: 0", PW_PARAM_MOD_RATE, 0.0},
      {"ModRate: 20000", PW_PARAM_MOD_RATE, 1.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(value_of(c.text, c.index), c.want, 2e-6) << c.text;
}

TEST(MtdrumParse, LinNoiseEnvelopeStretchesItsTimes) {
  // Under Lin both noise times read 1.5 times longer, also when the mode line comes last.
  const float exp_atk = value_of("NEnvAtk: 150ms\nNEnvDcy: 150ms", PW_PARAM_NENV_ATK);
  const float exp_dcy = value_of("NEnvAtk: 150ms\nNEnvDcy: 150ms", PW_PARAM_NENV_DCY);
  for (const char* t : {"NEnvMod: Lin\nNEnvAtk: 100ms\nNEnvDcy: 100ms", "NEnvAtk: 100ms\nNEnvDcy: 100ms\nNEnvMod: Lin"}) {
    Parsed r = parse(t);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.p.values[PW_PARAM_NENV_ATK], exp_atk) << t;
    EXPECT_EQ(r.p.values[PW_PARAM_NENV_DCY], exp_dcy) << t;
  }
  for (const char* t : {"NEnvMod: Exp\nNEnvAtk: 100ms\nNEnvDcy: 100ms", "NEnvAtk: 100ms\nNEnvDcy: 100ms\nNEnvMod: Mod"}) {
    Parsed r = parse(t);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.p.values[PW_PARAM_NENV_ATK], value_of("NEnvAtk: 100ms", PW_PARAM_NENV_ATK)) << t;
    EXPECT_EQ(r.p.values[PW_PARAM_NENV_DCY], value_of("NEnvDcy: 100ms", PW_PARAM_NENV_DCY)) << t;
  }
  EXPECT_LT(exp_atk, 1.0f);
  EXPECT_GT(exp_atk, value_of("NEnvAtk: 100ms", PW_PARAM_NENV_ATK));
}

TEST(MtdrumParse, NumberRules) {
  struct Case {
    const char* text;
    int status;
    double want;  // OscFreq's value, or (for OscDcy lines) the decay value
  } cases[] = {
      {"OscFreq: 200", 0, 1.0 / 3.0},
      {"OscFreq: +200Hz", 0, 1.0 / 3.0},
      {"OscFreq: 200.Hz", 0, 1.0 / 3.0},
      {"OscFreq: 0.2e3", 0, 1.0 / 3.0},
      {"OscFreq: 2000e-1", 0, 1.0 / 3.0},
      {"OscFreq: 2E+2 Hz", 0, 1.0 / 3.0},
      {"OscFreq: 20000000e-5", 0, 1.0 / 3.0},
      {"OscFreq: .2e3", 0, 1.0 / 3.0},
      {"OscFreq: 200.0.5", 0, 1.0 / 3.0},  // the run ends where the number does
      {"OscFreq: 200e", 0, 1.0 / 3.0},     // an exponent without digits is 0
      {"OscFreq: 1e39", 0, 1.0},           // past 10^38: the largest float
      {"OscFreq: 1e100000", 0, 1.0},       // exponent digits stop counting at 100
      {"OscFreq: -1e39", -5, 0.0},
      {"OscFreq: 0e50", -5, 0.0},          // no nonzero digit: 0, which the rule refuses
      {"OscDcy: 5e-40", 0, 0.0},           // 10^-39..10^-45 still leave a tiny positive value
      {"OscDcy: 5e-45", 0, 0.0},
      {"OscDcy: 5e-46", -5, 0.0},          // beyond 10^-45: 0
      {"OscDcy: 1e-3ms", 0, 0.0},
  };
  for (const auto& c : cases) {
    Parsed r = parse(c.text);
    EXPECT_EQ(r.status, c.status) << c.text;
    int index = std::strncmp(c.text, "OscDcy", 6) == 0 ? PW_PARAM_OSC_DCY : PW_PARAM_OSC_FREQ;
    EXPECT_NEAR(r.p.values[index], c.want, 2e-6) << c.text;
  }
  // A run of 63 characters is read; 64 are refused.
  const std::string d63 = std::string(60, '0') + "100";
  const std::string d64 = std::string(61, '0') + "100";
  EXPECT_EQ(value_of("OscVel: " + d63, PW_PARAM_OSC_VEL), 0.5f);
  EXPECT_EQ(parse("OscVel: " + d64).status, -5);
  EXPECT_EQ(parse("OscVel: " + d64 + "%").status, -5);
}

TEST(MtdrumParse, LineRules) {
  const std::string bare = "OscWave: Saw\nOscFreq: 200Hz\nLevel: -21dB\nModMode: Sine\nModAmt: 24\n";
  const Parsed want = parse(bare);
  ASSERT_EQ(want.status, 0);
  const char* same[] = {
      // CR LF endings
      "OscWave: Saw\r\nOscFreq: 200Hz\r\nLevel: -21dB\r\nModMode: Sine\r\nModAmt: 24\r\n",
      // JSON-like: quoted names and values, trailing commas, indentation, braces
      "{\n  \"OscWave\": \"Saw\",\n  \"OscFreq\": \"200Hz\",\n  \"Level\": \"-21dB\",\n"
      "  \"ModMode\": \"Sine\",\n  \"ModAmt\": \"24\"\n}\n",
      // spaces and tabs around everything, a comma with space before it, no final newline
      "\t OscWave :Saw \n OscFreq\t:\t200Hz ,\nLevel: -21dB\nModMode: Sine\nModAmt: 24",
      // other lines mixed in, and a parameter named twice takes the later line
      "Drum: Kick 1\nOscWave: Sine\nversion: 3\nOscWave: Saw\nOscFreq: 200Hz\n\n\nLevel: -21dB\nModMode: Sine\nModAmt: 24",
      // order does not matter for the mode
      "ModAmt: 24\nOscWave: Saw\nOscFreq: 200Hz\nLevel: -21dB\nModMode: Sine",
  };
  for (const char* t : same) {
    Parsed r = parse(t);
    ASSERT_EQ(r.status, 0) << t;
    for (int k = 0; k < PW_PARAMS_COUNT; ++k) EXPECT_EQ(r.p.values[k], want.p.values[k]) << t << " param " << k;
  }
  EXPECT_NEAR(want.p.values[PW_PARAM_MOD_AMT], 0.5 + 0.5 * std::sqrt(0.5), 2e-6);
  // Unnamed parameters stay 0.
  EXPECT_EQ(want.p.values[PW_PARAM_MIX], 0.0f);
  EXPECT_EQ(want.p.values[PW_PARAM_EQ_GAIN], 0.0f);
  // The value runs to the end of the line: a second colon belongs to it.
  EXPECT_EQ(parse("OscWave: Saw: extra").p.values[PW_PARAM_OSC_WAVE], 1.0f);
  // A lone quote is not stripped.
  EXPECT_EQ(parse("\"OscWave: Saw").status, -5);
}

TEST(MtdrumParse, LengthBoundsTheText) {
  // The text need not end in NUL: only `length` bytes are read.
  const char text[] = "OscFreq: 20000Hz";
  pw_params p;
  ASSERT_EQ(pw_mtdrum_parse(text, 12, &p), 0);  // "OscFreq: 200"
  EXPECT_NEAR(p.values[PW_PARAM_OSC_FREQ], 1.0 / 3.0, 2e-6);
  EXPECT_EQ(pw_mtdrum_parse(text, 7, &p), -5);  // "OscFreq" without its colon
  EXPECT_EQ(pw_mtdrum_parse(text, 0, &p), -5);
  // Bytes after a NUL are still part of the text.
  const char with_nul[] = "X: 1\0\nMix: 50";
  ASSERT_EQ(pw_mtdrum_parse(with_nul, sizeof with_nul - 1, &p), 0);
  EXPECT_EQ(p.values[PW_PARAM_MIX], 0.5f);
}

}  // namespace
