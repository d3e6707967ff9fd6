// Signal building blocks: transforms, phase helpers, band-pass design and zero-phase filtering.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "vorlig_internal.h"

namespace {

// Checks the signal routines against answers worked out independently: transforms against a direct
// sum, phase helpers against known values, the band-pass against its own transfer function, and
// the zero-phase filter against the sine fed into it. Each test also pins down edge cases, either
// a refusal by its status code or the exact result. The filter test designs its band-pass first
// and passes that design to every filter call.
TEST(VorligDsp, TransformsMatchTheDefinition) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  const uint64_t table_n = 4096;  // one table serves every shorter transform
  std::vector<vl_complex> table(table_n);
  vorlig_fft_twiddles(table.data(), table_n);
  for (uint64_t n : {2u, 4u, 8u, 64u, 1024u, 4096u}) {
    std::vector<vl_complex> x(n);
    for (auto &v : x) v = {u(rng), u(rng)};
    for (int inverse = 0; inverse < 2; inverse++) {
      std::vector<vl_complex> y = x;
      ASSERT_EQ(vorlig_fft_radix2(y.data(), n, inverse, table.data(), table_n), 0);
      double worst = 0;
      // The direct sum costs n steps per bin, so longer transforms are sampled. A step of 7 still
      // visits both odd and even bins.
      for (uint64_t k = 0; k < n; k += (n > 64 ? 7 : 1)) {
        std::complex<double> want = 0;
        for (uint64_t j = 0; j < n; j++) {
          // Reducing j * k modulo n in integers keeps the angle within one turn, so no precision
          // is lost at large indices. The inverse only flips the sign: there is no division by n.
          double a = (inverse ? 2 : -2) * M_PI * static_cast<double>(j * k % n) / static_cast<double>(n);
          want += std::complex<double>(x[j].re, x[j].im) * std::polar(1.0, a);
        }
        worst = std::max(worst, std::abs(want - std::complex<double>(y[k].re, y[k].im)));
      }
      EXPECT_LT(worst, 1e-9 * static_cast<double>(n)) << n << " " << inverse;
    }
  }
  std::vector<vl_complex> odd(6);
  EXPECT_EQ(vorlig_fft_radix2(odd.data(), 6, 0, table.data(), table_n), -2);
  EXPECT_EQ(vorlig_fft_radix2(odd.data(), 1, 0, table.data(), table_n), 0);
  // With 8 entries an index has three bits: 1 is 001 and reverses to 100, 6 is 110 and reverses to
  // 011.
  EXPECT_EQ(vorlig_bit_reverse(1, 8), 4u);
  EXPECT_EQ(vorlig_bit_reverse(6, 8), 3u);
}

TEST(VorligDsp, WrapAndUnwrap) {
  const struct {
    // The result must stay below b: -1e-20 + 4 rounds to exactly 4 in a double, so that case has
    // to come back as 0.
    double a, b, want;
  } wraps[] = {{5, 4, 1}, {-1, 4, 3}, {-4, 4, 0}, {0, 4, 0}, {3.5, 4, 3.5}, {-1e-20, 4, 0}};
  for (const auto &w : wraps) EXPECT_DOUBLE_EQ(vorlig_wrap_positive(w.a, w.b), w.want) << w.a;
  // A phase that keeps turning comes out as a straight line.
  std::vector<double> v;
  // The remainder folds each phase into -pi..pi: i = 4 gives 3.6, stored as about -2.683, and
  // unwrapping must add the turn back.
  for (int i = 0; i < 40; i++) v.push_back(std::remainder(0.9 * i, 2 * M_PI));
  vorlig_unwrap_phase(v.data(), v.size());
  for (int i = 0; i < 40; i++) EXPECT_NEAR(v[i], 0.9 * i, 1e-9) << i;
  // Steps below pi are left alone.
  std::vector<double> small = {0, 3, 0, -3};
  vorlig_unwrap_phase(small.data(), small.size());
  EXPECT_EQ(small, (std::vector<double>{0, 3, 0, -3}));
}

TEST(VorligDsp, BandpassDesign) {
  vl_bandpass bp;
  EXPECT_EQ(vorlig_bandpass_design(3, 1000, 2000, 48000, &bp), -1);
  EXPECT_EQ(vorlig_bandpass_design(18, 1000, 2000, 48000, &bp), -1);
  EXPECT_EQ(vorlig_bandpass_design(4, 2000, 1000, 48000, &bp), -2);
  EXPECT_EQ(vorlig_bandpass_design(4, 0, 1000, 48000, &bp), -2);
  EXPECT_EQ(vorlig_bandpass_design(4, 1000, 24000, 48000, &bp), -2);
  ASSERT_EQ(vorlig_bandpass_design(6, 1500, 18000, 48000, &bp), 0);
  ASSERT_EQ(bp.sections, 6);
  // Multiplies the sections' responses at one point of the unit circle. No separate gain is
  // applied, so the b coefficients must carry it.
  auto gain = [&](double f) {
    std::complex<double> z = std::polar(1.0, 2 * M_PI * f / 48000), h = 1;
    for (int k = 0; k < bp.sections; k++) {
      const vl_sos &s = bp.sos[k];
      h *= (s.b0 + s.b1 / z + s.b2 / (z * z)) / (1.0 + s.a1 / z + s.a2 / (z * z));
    }
    return std::abs(h);
  };
  EXPECT_NEAR(gain(7812.5), 1.0, 0.01);
  EXPECT_NEAR(gain(1500), std::sqrt(0.5), 0.01);  // -3 dB at the edges
  EXPECT_NEAR(gain(18000), std::sqrt(0.5), 0.01);
  EXPECT_LT(gain(200), 1e-4);
}

TEST(VorligDsp, ZeroPhaseFilterKeepsPhaseAndRefusesShortInput) {
  vl_bandpass bp;
  ASSERT_EQ(vorlig_bandpass_design(4, 6000, 9500, 48000, &bp), 0);
  const uint64_t n = 4800;
  std::vector<float> in(2 * n);
  for (uint64_t i = 0; i < n; i++) {
    in[2 * i] = static_cast<float>(std::sin(2 * M_PI * 7812.5 * i / 48000));
    in[2 * i + 1] = 100;  // the other channel of the stride
  }
  std::vector<double> out(n), work(n + 2 * 27);
  ASSERT_EQ(vorlig_zero_phase_filter(&bp, in.data(), 2, n, out.data(), work.data()), 0);
  // Only the middle half is compared, away from the ends. The sine advances about 1 radian per
  // sample, so even a one-sample delay would break the 0.02 tolerance.
  for (uint64_t i = n / 4; i < 3 * n / 4; i++) EXPECT_NEAR(out[i], in[2 * i], 0.02) << i;
  EXPECT_EQ(vorlig_zero_phase_filter(&bp, in.data(), 2, 27, out.data(), work.data()), -10);
  // Samples that are not finite count as silence.
  std::vector<float> bad(2 * n, NAN);
  ASSERT_EQ(vorlig_zero_phase_filter(&bp, bad.data(), 2, n, out.data(), work.data()), 0);
  for (double v : out) EXPECT_EQ(v, 0.0);
}

}  // namespace
