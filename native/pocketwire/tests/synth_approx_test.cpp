// The synthesiser's tables and approximations against the platform's long-double maths.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "pocketwire.h"
#include "pocketwire_internal.h"
#include "synth_approx.h"

namespace {

// Compares lookup tables and fast maths functions with the standard library's results. The tables
// are compared for exact equality, while the functions get absolute or relative tolerances, except
// at inputs whose result is pinned exactly. Those pinned cases fix what happens at zero, negative,
// infinite and NaN inputs.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

TEST(SynthTables, EveryEntryIsTheNearestFloat) {
  for (int i = 0; i < SYNTH_EXP2_SIZE; ++i) {
    // The reference is worked out in long double and converted to float at the end. Entry 512 must
    // be 2^0.5 here and log2(1.5) in the table below.
    EXPECT_EQ(pw_synth_exp2_table[i], static_cast<float>(std::exp2l(i / 1024.0L))) << "exp2 entry " << i;
    EXPECT_EQ(pw_synth_log2_table[i], static_cast<float>(std::log2l(1.0L + i / 1024.0L))) << "log2 entry " << i;
  }
  for (int i = 0; i < SYNTH_SIN_SIZE; ++i) {
    // Quadrant-reduced so the zeros and peaks are exact.
    int q = i / 512, k = i % 512;
    // Odd quadrants run backwards. For i = 700, q is 1 and k is 188, so the angle is 324/512 of a
    // quarter turn.
    long double s = ::sinl(kPi / 2 * ((q % 2) ? 512 - k : k) / 512.0L);
    if (q >= 2) s = -s;
    EXPECT_EQ(pw_synth_sin_table[i], static_cast<float>(s)) << "sin entry " << i;
  }
  EXPECT_EQ(pw_synth_sin_table[0], 0.0f);
  EXPECT_EQ(pw_synth_sin_table[512], 1.0f);
  EXPECT_EQ(pw_synth_sin_table[1024], 0.0f);
  EXPECT_EQ(pw_synth_sin_table[1536], -1.0f);
}

struct Exp2Case {
  float x;
  float want;
  // Relative tolerance; 0 demands exact equality.
  float rel;
};

TEST(SynthApprox, Exp2) {
  const Exp2Case cases[] = {
      {0.0f, 1.0f, 0.0f},           {1.0f, 2.0f, 0.0f},          {-1.0f, 0.5f, 0.0f},
      {10.0f, 1024.0f, 0.0f},       {-126.0f, 0x1p-126f, 0.0f},  {127.0f, 0x1p127f, 0.0f},
      {0.5f, 1.41421356f, 1e-6f},   {-0.25f, 0.84089642f, 1e-6f}, {3.321928f * 2.0f, 100.0f, 2e-6f},
      {-10.3f, 7.9321518e-4f, 1e-6f},
  };
  for (const auto& c : cases) {
    float got = approx_exp2(c.x);
    if (c.rel == 0.0f) {
      EXPECT_EQ(got, c.want) << c.x;
    } else {
      EXPECT_NEAR(got, c.want, c.want * c.rel) << c.x;
    }
  }
  // 2^-126.5 would still fit as a subnormal float, but results below 2^-126 are expected to be 0.
  // At the other end 2^127.5 is finite, yet the result saturates at FLT_MAX.
  EXPECT_EQ(approx_exp2(-126.5f), 0.0f);
  EXPECT_EQ(approx_exp2(-INFINITY), 0.0f);
  EXPECT_EQ(approx_exp2(127.5f), FLT_MAX);
  EXPECT_EQ(approx_exp2(INFINITY), FLT_MAX);
  EXPECT_TRUE(std::isnan(approx_exp2(NAN)));
  // Interpolation error stays under a few parts in 10^7 over a whole octave.
  for (int i = -2000; i <= 2000; ++i) {
    float x = i * 0.00731f;
    double want = std::exp2(static_cast<double>(x));
    EXPECT_NEAR(approx_exp2(x), want, want * 4e-7) << x;
  }
}

TEST(SynthApprox, Log2AndPow) {
  EXPECT_EQ(approx_log2(1.0f), 0.0f);
  EXPECT_EQ(approx_log2(2.0f), 1.0f);
  EXPECT_EQ(approx_log2(0.25f), -2.0f);
  EXPECT_NEAR(approx_log2(1000.0f), 9.9657843f, 2e-6f);
  // The last segment runs from log2(2047/1024) up to 1 without a table entry.
  EXPECT_NEAR(approx_log2(1.99999f), std::log2(1.99999), 2e-6);
  // Zero and negative inputs give minus infinity, not NaN. That fits approx_exp2(-INFINITY) being
  // 0 and the zero powers expected below.
  EXPECT_EQ(approx_log2(0.0f), -INFINITY);
  EXPECT_EQ(approx_log2(-3.0f), -INFINITY);
  for (int i = 1; i < 4000; ++i) {
    float a = i * 0.37f;
    EXPECT_NEAR(approx_log2(a), std::log2(static_cast<double>(a)), 3e-6) << a;
  }
  EXPECT_EQ(approx_pow(0.0f, 2.0f), 0.0f);
  // Unlike std::pow, which gives 64 here, a negative base yields 0.
  EXPECT_EQ(approx_pow(-8.0f, 2.0f), 0.0f);
  EXPECT_NEAR(approx_pow(1000.0f, 0.5f), 31.6227766f, 31.62f * 2e-6f);
  EXPECT_NEAR(approx_pow(0.001f, 1.0f), 0.001f, 0.001f * 2e-6f);
  EXPECT_NEAR(20.0f * approx_pow(1000.0f, 1.0f), 20000.0f, 20000.0f * 2e-6f);
  EXPECT_NEAR(synth_pow10(-21.0f / 20.0f), 0.0891250938f, 0.0891f * 2e-6f);
}

TEST(SynthApprox, SinCosAndSqrt) {
  const float xs[] = {0.0f, 0.1f, 1.0f, 1.5707964f, 3.1415927f, -1.5707964f, 4.0f, -7.5f, 100.0f, 12345.678f};
  for (float x : xs) {
    // The tolerance grows with |x| because float spacing does: near 12345 neighbouring floats are
    // about 0.001 apart, so adding a quarter turn already rounds.
    EXPECT_NEAR(approx_sin(x), std::sin(static_cast<double>(x)), 3e-6 + std::fabs(x) * 1e-7) << x;
    EXPECT_NEAR(approx_sin(x + 1.5707964f), std::cos(static_cast<double>(x)), 3e-6 + std::fabs(x) * 1e-7) << x;
  }
  EXPECT_EQ(approx_sin(3e10f), 0.0f);  // past 2^34 table positions every float is a whole turn
  EXPECT_TRUE(std::isnan(approx_sin(NAN)));

  for (float x : {0.001f, 0.05f, 0.3f, 0.7f, 1.2f}) {
    float s, c;
    pw_sincos_steps(x, &s, &c);
    EXPECT_NEAR(s, std::sin(x), 1e-6) << x;
    EXPECT_NEAR(c, std::cos(x), 1e-6) << x;
  }

  EXPECT_EQ(approx_sqrt(0.0f), 0.0f);
  EXPECT_EQ(approx_sqrt(-4.0f), 0.0f);
  for (float a : {1e-6f, 0.041666668f, 0.5f, 2.0f, 9.0f, 1234.5f}) {
    EXPECT_NEAR(approx_sqrt(a), std::sqrt(a), std::sqrt(a) * 5e-6f) << a;  // two Newton steps
  }
}

TEST(SynthApprox, TimeCurves) {
  EXPECT_EQ(synth_attack_seconds(0.0f), 0.0f);
  EXPECT_EQ(synth_attack_seconds(-0.5f), 0.0f);
  EXPECT_NEAR(synth_attack_seconds(1.0f), 10.0f, 1e-4f);
  // The curve is x * 10^(2.4x) * 0.0398, which gives about 0.315 here and 10 at x = 1.
  EXPECT_NEAR(synth_attack_seconds(0.5f), 0.5 * std::pow(10.0, 1.2) * 0.039810717, 1e-5);
  EXPECT_NEAR(synth_decay_seconds(0.0f), 0.01f, 1e-8f);
  // Decay spans three decades as 0.01 * 10^(3x), so the midpoint is 0.01 * 31.62.
  EXPECT_NEAR(synth_decay_seconds(0.5f), 0.316227766f, 1e-6f);
  EXPECT_NEAR(synth_decay_seconds(1.0f), 10.0f, 1e-4f);
}

}  // namespace
