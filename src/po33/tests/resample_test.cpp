// po33_resample's work on long sources, which it cuts into pieces resampled side by side:
// the pieces must join into what one soxr pass gives, and keep a tone at its frequency.
#include <gtest/gtest.h>

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "po33/po33.h"

namespace kestrine::po33 {
namespace {

std::vector<float> tone(double freq, double rate, double seconds, double amp) {
  std::vector<float> out(std::size_t(std::llround(rate * seconds)));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(amp * std::sin(2 * M_PI * freq * double(i) / rate));
  return out;
}

shell::Bytes bytes_of(const std::vector<float>& xs) {
  shell::Bytes b(xs.size() * sizeof(float));
  std::memcpy(b.data(), xs.data(), b.size());
  return b;
}

std::vector<float> floats_of(const shell::Bytes& b) {
  std::vector<float> xs(b.size() / sizeof(float));
  std::memcpy(xs.data(), b.data(), b.size());
  return xs;
}

// The reference: the whole input through one soxr pass at the same quality.
std::vector<float> one_pass(const std::vector<float>& in, double in_rate, double out_rate) {
  const auto want = std::size_t(std::floor(double(in.size()) * out_rate / in_rate));
  std::vector<float> out(want + 8192);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t err = nullptr;
  soxr_t s = soxr_create(in_rate, out_rate, 1, &err, &io, &quality, nullptr);
  EXPECT_EQ(err, nullptr);
  std::size_t pos = 0;
  std::size_t got = 0;
  for (;;) {
    const bool ending = pos >= in.size();
    const std::size_t len = ending ? 0 : std::min<std::size_t>(8192, in.size() - pos);
    std::size_t in_done = 0;
    std::size_t out_done = 0;
    soxr_process(s, ending ? nullptr : in.data() + pos, len, &in_done, out.data() + got, out.size() - got, &out_done);
    pos += in_done;
    got += out_done;
    if (ending && out_done == 0) break;
  }
  soxr_delete(s);
  out.resize(std::min(got, want));
  out.resize(want, 0.0f);
  return out;
}

TEST(Po33Resample, LongSourcesMatchOnePassAcrossThePieceJoins) {
  struct Case {
    double freq, in_rate, out_rate, seconds;
  };
  const Case cases[] = {
      {1000, 44100, 48000, 60},  // the import's common case, in four pieces
      {3000, 22050, 48000, 60},
      {440, 96000, 48000, 30},
      {5000, 48000, 44100, 40},
      {1000, 44100, 32000, 30},
      {1000, 768000, 8000, 6},  // taken far down: the filter reaches far back in the input
      // Rates with no short common period stay one pass.
      {1000, 44101, 48000, 30},
      {1000, 48000 * std::pow(2.0, 2.0 / 12), 48000, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate));
    // A sweep of tone and noise-like content, so a join misplaced by a frame shows.
    std::vector<float> in = tone(c.freq, c.in_rate, c.seconds, 0.5);
    std::uint32_t seed = 1;
    for (auto& x : in) {
      seed = seed * 1664525u + 1013904223u;
      x += float(seed >> 8) / float(1u << 24) * 0.2f - 0.1f;
    }
    float peak = -1;
    auto got = resample_body(bytes_of(in), c.in_rate, c.out_rate, &peak);
    ASSERT_TRUE(got);
    const std::vector<float> ours = floats_of(*got);
    float largest = 0;
    for (float x : ours) largest = std::max(largest, std::fabs(x));
    EXPECT_EQ(peak, largest) << "the answer's own peak, across every piece";
    const std::vector<float> ref = one_pass(in, c.in_rate, c.out_rate);
    ASSERT_EQ(ours.size(), ref.size());
    float worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const float d = std::fabs(ours[i] - ref[i]);
      if (d > worst) worst = d, at = i;
    }
    // soxr's own rounding (its FFT blocks fall elsewhere in a piece) is far below this; a
    // piece started a frame off, or a filter short of history, misses by the signal's size.
    EXPECT_LT(worst, 2e-6f) << "at output frame " << at;
  }
}

// A NaN sample gives a NaN peak (the command then tells none), as the page's own scan would.
TEST(Po33Resample, ANanSampleGivesANanPeak) {
  std::vector<float> in = tone(1000, 44100, 1, 0.5);
  in[300] = NAN;
  for (const double out_rate : {44100.0, 48000.0}) {
    float peak = 0;
    ASSERT_TRUE(resample_body(bytes_of(in), 44100, out_rate, &peak));
    EXPECT_TRUE(std::isnan(peak)) << out_rate;
  }
}

TEST(Po33Resample, ATonePassesWholeThroughEveryPiece) {
  const double in_rate = 44100;
  const double out_rate = 48000;
  auto got = resample_body(bytes_of(tone(1000, in_rate, 60, 0.5)), in_rate, out_rate);
  ASSERT_TRUE(got);
  const std::vector<float> out = floats_of(*got);
  float worst = 0;
  for (std::size_t i = 4800; i + 4800 < out.size(); ++i) {
    worst = std::max(worst, float(std::fabs(out[i] - 0.5 * std::sin(2 * M_PI * 1000 * double(i) / out_rate))));
  }
  EXPECT_LT(worst, 1e-4f);
}

// 16-bit frames become the floats the page's WAV reader makes (integers over 2^15, two
// channels added and halved), and resample to the same bits as those floats sent as f32.
TEST(Po33Resample, SixteenBitFramesGiveThePagesFloats) {
  const std::vector<std::int16_t> ints = {-32768, -32767, -1, 0, 1, 12345, 32767, -12345, 32767, 0};
  for (const unsigned channels : {1u, 2u}) {
    std::vector<std::int16_t> frames;
    std::vector<float> want;
    for (std::size_t i = 0; i + channels <= ints.size(); i += channels) {
      frames.insert(frames.end(), ints.begin() + std::ptrdiff_t(i), ints.begin() + std::ptrdiff_t(i + channels));
      // The page: Math.fround(l / 32768 + r / 32768) / 2, or s / 32768.
      want.push_back(channels == 2 ? float(double(ints[i]) / 32768 + double(ints[i + 1]) / 32768) / 2 : float(double(ints[i]) / 32768));
    }
    shell::Bytes body(frames.size() * 2);
    for (std::size_t k = 0; k < frames.size(); ++k) {
      body[2 * k] = std::uint8_t(std::uint16_t(frames[k]) & 0xff);
      body[2 * k + 1] = std::uint8_t(std::uint16_t(frames[k]) >> 8);
    }
    auto mono = mono_f32_from_s16(body, channels);
    ASSERT_TRUE(mono);
    const std::vector<float> got = floats_of(*mono);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0) << channels << " channels, frame " << i;
  }
  auto odd = mono_f32_from_s16(shell::Bytes(6), 2);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().code, "body-invalid");
}

TEST(Po33Resample, SixteenBitStereoResamplesAsItsFloats) {
  const std::vector<float> left = tone(440, 44100, 30, 0.4);
  const std::vector<float> right = tone(660, 44100, 30, 0.3);
  shell::Bytes body(left.size() * 4);
  std::vector<float> mono(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    const auto l = std::int16_t(std::lround(left[i] * 32767));
    const auto r = std::int16_t(std::lround(right[i] * 32767));
    std::memcpy(&body[4 * i], &l, 2);
    std::memcpy(&body[4 * i + 2], &r, 2);
    mono[i] = float(double(l) / 32768 + double(r) / 32768) / 2;
  }
  auto from_s16 = mono_f32_from_s16(std::move(body), 2);
  ASSERT_TRUE(from_s16);
  auto a = resample_body(std::move(*from_s16), 44100, 48000);
  auto b = resample_body(bytes_of(mono), 44100, 48000);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_TRUE(*a == *b);
}

// A source sent as parts side by side, in any order, gathers into the floats of the whole
// body; parts that do not fit, come twice or are missing are refused, and a third source
// drops the oldest.
TEST(Po33Resample, PartsGatherIntoTheWholeSourcesFloats) {
  const std::size_t frames = 1001;
  for (const unsigned channels : {1u, 2u}) {
    shell::Bytes whole(frames * 2 * channels);
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = std::uint8_t((i * 7919 + channels) & 0xff);
    const unsigned count = 3;
    auto part_bytes = [&](unsigned k) {
      const std::size_t first = frames * k / count;
      const std::size_t end = frames * (k + 1) / count;
      return shell::Bytes(whole.begin() + std::ptrdiff_t(first * 2 * channels), whole.begin() + std::ptrdiff_t(end * 2 * channels));
    };
    Uploads uploads;
    for (const unsigned k : {2u, 0u, 1u}) {
      EXPECT_FALSE(store_resample_part(uploads, {"src", frames, channels, k, count}, part_bytes(k))) << k;
    }
    auto gathered = take_resample_gather(uploads, "src");
    ASSERT_TRUE(gathered);
    auto want = mono_f32_from_s16(whole, channels);
    ASSERT_TRUE(want);
    EXPECT_TRUE(*gathered == *want) << channels << " channels";
    EXPECT_FALSE(take_resample_gather(uploads, "src")) << "taken once";
  }

  Uploads uploads;
  const shell::Bytes half(500 * 4);
  struct Case {
    const char* name;
    ResamplePart part;
    std::size_t bytes;
    const char* detail;
  };
  const Case refused[] = {
      {"a part of the wrong length", {"a", 1000, 2, 0, 2}, 499 * 4, "not the part's 16-bit frames"},
      {"an index past the count", {"a", 1000, 2, 2, 2}, 500 * 4, "bad po33-part header"},
      {"no parts", {"a", 1000, 2, 0, 0}, 0, "bad po33-part header"},
      {"three channels", {"a", 1000, 3, 0, 2}, 500 * 6, "bad channel count"},
  };
  for (const Case& c : refused) {
    auto e = store_resample_part(uploads, c.part, shell::Bytes(c.bytes));
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->detail, c.detail) << c.name;
  }
  ASSERT_FALSE(store_resample_part(uploads, {"a", 1000, 2, 0, 2}, half));
  auto twice = store_resample_part(uploads, {"a", 1000, 2, 0, 2}, half);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->detail, "a part sent twice");
  auto other = store_resample_part(uploads, {"a", 1000, 1, 1, 2}, shell::Bytes(500 * 2));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->detail, "a part that does not fit its source");
  auto missing = take_resample_gather(uploads, "a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail, "a source to resample that is missing parts");

  for (const char* token : {"b", "c", "d"}) ASSERT_FALSE(store_resample_part(uploads, {token, 2, 1, 0, 1}, shell::Bytes(4)));
  EXPECT_FALSE(take_resample_gather(uploads, "b")) << "dropped for a third source";
  EXPECT_TRUE(take_resample_gather(uploads, "c"));
  EXPECT_TRUE(take_resample_gather(uploads, "d"));
}

}  // namespace
}  // namespace kestrine::po33
