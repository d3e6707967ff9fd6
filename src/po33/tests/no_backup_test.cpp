// Recordings in which no backup can be read say why: compressed or filtered on the way, mono,
// or (white noise) a level to set. The damage is done here to generated recordings: band
// limits, a mono downmix, and codec-like damage (noise that follows the signal's own spectrum
// in short frames, with and without a lowpass, as lossy codecs leave it).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "po33/po33.h"
#include "synth_backup.h"

namespace kestrine::po33 {
namespace {

using cd = std::complex<double>;

void fft(std::vector<cd> &a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * M_PI / double(len) * (inverse ? 1 : -1);
    const cd step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      cd w(1);
      for (size_t k = 0; k < len / 2; k++, w *= step) {
        const cd u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  if (inverse)
    for (auto &x : a) x /= double(n);
}

// Each channel in frames of 2,048 (Hann, half overlapping, so the frames add back to the
// signal); `bin` changes a frame's bins given their frequency.
template <typename F>
void per_frame(std::vector<float> &s, double rate, F bin) {
  constexpr size_t N = 2048;
  const size_t frames = s.size() / 2;
  for (int ch = 0; ch < 2; ch++) {
    std::vector<double> out(frames + N, 0);
    for (size_t at = 0; at + N <= frames + N / 2; at += N / 2) {
      std::vector<cd> a(N);
      for (size_t i = 0; i < N; i++) {
        const size_t f = at + i;
        a[i] = f < frames ? s[2 * f + ch] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / N)) : 0;
      }
      fft(a, false);
      for (size_t k = 0; k <= N / 2; k++) {
        a[k] = bin(a[k], double(k) * rate / N);
        if (k > 0 && k < N / 2) a[N - k] = std::conj(a[k]);
      }
      fft(a, true);
      for (size_t i = 0; i < N; i++) out[at + i] += a[i].real();
    }
    for (size_t f = 0; f < frames; f++) s[2 * f + ch] = float(out[f]);
  }
}

struct Damage {
  const char *name;
  std::function<void(std::vector<float> &, double)> apply;
  const char *code;
  const char *detail;
};

TEST(Po33NoBackup, RecordingsSayWhyNoBackupIsInThem) {
  synth_body_options bo{};
  bo.seed = 3;
  bo.patterns = 2;
  bo.sounds = 3;
  bo.sound_bytes = 300;
  bo.target_length = 8000;
  synth_body body;
  ASSERT_EQ(synth_body_make(&bo, &body), 0);
  const auto band = [](double lo, double hi) {
    return [lo, hi](std::vector<float> &s, double rate) {
      per_frame(s, rate, [&](cd x, double f) { return f >= lo && f <= hi ? x : cd(0); });
    };
  };
  // Quantising noise at `snr_db` below each bin's own level, nothing above `cutoff`.
  const auto codec = [](double snr_db, double cutoff, uint32_t seed) {
    return [=](std::vector<float> &s, double rate) {
      std::mt19937 rng(seed);
      std::normal_distribution<double> g(0, std::pow(10, -snr_db / 20) / std::sqrt(2));
      per_frame(s, rate, [&](cd x, double f) { return f > cutoff ? cd(0) : x + std::abs(x) * cd(g(rng), g(rng)); });
    };
  };
  const auto mono = [](std::vector<float> &s, double) {
    for (size_t i = 0; i + 1 < s.size(); i += 2) s[i] = s[i + 1] = (s[i] + s[i + 1]) / 2;
  };
  const Damage damages[] = {
      {"a telephone band, 300-3,400 Hz", band(300, 3400), "compressed",
       "the recording holds nothing in the carrier's band"},
      {"a lowpass at 11 kHz", band(0, 11000), "compressed", "the recording lacks the upper band the carrier needs"},
      {"codec-like damage with a lowpass at 16 kHz (as MP3 or AAC at 128k)", codec(3, 16000, 1), "compressed",
       "the carrier is there, but its symbols are smeared without noise to explain it"},
      {"codec-like damage over the whole band (as Opus at 64k)", codec(2, 1e9, 2), "compressed",
       "the carrier is there, but its symbols are smeared without noise to explain it"},
      {"a mono downmix", mono, "same-channels", "both channels carry the same signal"},
      {"a mono downmix through a codec",
       [&](std::vector<float> &s, double rate) {
         mono(s, rate);
         codec(12, 16000, 3)(s, rate);
       },
       "same-channels", "both channels carry the same signal"},
  };
  for (double rate : {44100.0, 48000.0}) {
    for (int noisy = 0; noisy < 2; noisy++) {
      synth_take_options to;
      synth_take_options_init(&to, rate);
      to.seed = 5;
      to.noise_rms = noisy ? 0.5 : 0;  // white noise enough that nothing reads
      synth_take take{};
      ASSERT_EQ(synth_take_make(&body, &to, &take), 0);
      const std::vector<float> clean(take.samples, take.samples + 2 * take.frames);
      synth_take_free(&take);
      const auto decode = [&](const std::vector<float> &s) {
        return decode_wav_blocking(s.data(), s.size(), s.size() / 2, std::uint32_t(rate));
      };
      if (noisy) {
        // Too much noise, nothing compressed: the level message stays.
        auto r = decode(clean);
        ASSERT_FALSE(r) << rate;
        EXPECT_EQ(r.error().code, "not-found") << rate;
        continue;
      }
      ASSERT_TRUE(decode(clean)) << rate;
      for (const auto &d : damages) {
        SCOPED_TRACE(testing::Message() << d.name << " at " << rate << " Hz");
        std::vector<float> s = clean;
        d.apply(s, rate);
        auto r = decode(s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, d.code);
        EXPECT_EQ(r.error().detail, d.detail);
      }
    }
  }
  synth_body_free(&body);
}

}  // namespace
}  // namespace kestrine::po33
