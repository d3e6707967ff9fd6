// po33_resample's work on long sources, which it cuts into pieces resampled side by side:
// the pieces must join into what one soxr pass gives, and keep a tone at its frequency.
#include <gtest/gtest.h>

#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <vector>

#include "po33/po33.h"

namespace kestrine::po33 {
namespace {

PcmFormat s16(unsigned channels) { return {PcmFormat::Sample::s16, channels}; }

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
      {1000, 768000, 48000, 6},  // taken far down: the filter reaches far back in the input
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
      EXPECT_FALSE(store_resample_part(uploads, {"src", frames, s16(channels), k, count}, part_bytes(k))) << k;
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
      {"a part of the wrong length", {"a", 1000, s16(2), 0, 2}, 499 * 4, "not the part's frames"},
      {"an index past the count", {"a", 1000, s16(2), 2, 2}, 500 * 4, "bad po33-part header"},
      {"no parts", {"a", 1000, s16(2), 0, 0}, 0, "bad po33-part header"},
      {"33 channels", {"a", 1000, s16(33), 0, 2}, 500 * 66, "bad channel count"},
  };
  for (const Case& c : refused) {
    auto e = store_resample_part(uploads, c.part, shell::Bytes(c.bytes));
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->detail, c.detail) << c.name;
  }
  ASSERT_FALSE(store_resample_part(uploads, {"a", 1000, s16(2), 0, 2}, half));
  auto twice = store_resample_part(uploads, {"a", 1000, s16(2), 0, 2}, half);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->detail, "a part sent twice");
  auto other = store_resample_part(uploads, {"a", 1000, s16(1), 1, 2}, shell::Bytes(500 * 2));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->detail, "a part that does not fit its source");
  auto missing = take_resample_gather(uploads, "a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail, "a source to resample that is missing parts");

  for (const char* token : {"b", "c", "d"}) ASSERT_FALSE(store_resample_part(uploads, {token, 2, s16(1), 0, 1}, shell::Bytes(4)));
  EXPECT_FALSE(take_resample_gather(uploads, "b")) << "dropped for a third source";
  EXPECT_TRUE(take_resample_gather(uploads, "c"));
  EXPECT_TRUE(take_resample_gather(uploads, "d"));
}


// Every kind of frame the page sends becomes the floats its WAV reader makes: each sample as
// f32 (integers over 2^15, 2^23 or 2^31), the channels added in f32, then divided by their count.
TEST(Po33Resample, PcmFramesOfEveryKindBecomeThePagesMonoFloats) {
  struct Case {
    const char* format;
    PcmFormat::Sample sample;
    unsigned channels;
  };
  const Case cases[] = {
      {"s16le/1", PcmFormat::Sample::s16, 1}, {"s16le/2", PcmFormat::Sample::s16, 2}, {"s16le/6", PcmFormat::Sample::s16, 6},
      {"s24le/1", PcmFormat::Sample::s24, 1}, {"s24le/2", PcmFormat::Sample::s24, 2}, {"s24le/3", PcmFormat::Sample::s24, 3},
      {"s32le/2", PcmFormat::Sample::s32, 2}, {"s32le/5", PcmFormat::Sample::s32, 5}, {"f32le/1", PcmFormat::Sample::f32, 1},
      {"f32le/2", PcmFormat::Sample::f32, 2}, {"f32le/4", PcmFormat::Sample::f32, 4},
  };
  const std::size_t frames = 257;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const auto format = parse_pcm_format(c.format);
    ASSERT_TRUE(format);
    ASSERT_EQ(format->sample, c.sample);
    ASSERT_EQ(format->channels, c.channels);
    const std::size_t width = format->block() / c.channels;
    shell::Bytes body(frames * format->block());
    std::vector<float> want(frames);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (unsigned ch = 0; ch < c.channels; ++ch) {
        seed = seed * 1664525u + 1013904223u;
        std::uint8_t* at = &body[i * format->block() + ch * width];
        // The extremes first, then noise: a sign or scale wrong by a bit shows.
        const bool low = i == 0, high = i == 1;
        double v = 0;
        if (c.sample == PcmFormat::Sample::f32) {
          const float f = low ? -1.0f : high ? 1.0f : float(std::int32_t(seed)) / 2147483648.0f * 1.5f;
          std::memcpy(at, &f, 4);
          v = f;
        } else {
          const std::int64_t top = std::int64_t(1) << (8 * width - 1);
          const std::int64_t x = low ? -top : high ? top - 1 : std::int64_t(std::int32_t(seed)) >> (32 - 8 * width);
          for (std::size_t b = 0; b < width; ++b) at[b] = std::uint8_t((std::uint64_t(x) >> (8 * b)) & 0xff);
          v = double(x) / double(top);
        }
        sum += float(v);
      }
      want[i] = float(double(sum) / double(c.channels));
    }
    auto mono = mono_f32_from_pcm(std::move(body), *format);
    ASSERT_TRUE(mono);
    const std::vector<float> got = floats_of(*mono);
    ASSERT_EQ(got.size(), frames);
    for (std::size_t i = 0; i < frames; ++i) ASSERT_EQ(std::memcmp(&got[i], &want[i], 4), 0) << "frame " << i << ": " << got[i] << " vs " << want[i];
  }
  for (const char* bad : {"s8le/1", "s16le", "s16le/0", "s16le/33", "s24le/x", "f64le/1", "f32le/"}) EXPECT_FALSE(parse_pcm_format(bad)) << bad;
  auto odd = mono_f32_from_pcm(shell::Bytes(7), {PcmFormat::Sample::s24, 2});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().detail, "not a whole number of 24-bit frames");
}

// What no import can need is refused before any work, naming what was asked.
TEST(Po33Resample, RatesAndLengthsNoImportNeedsAreRefused) {
  struct Case {
    std::uint64_t frames;
    double in_rate, out_rate;
    const char* code;
    const char* detail;  // null: allowed
  };
  const Case cases[] = {
      {1, 1, 768000, "sample-rate", "po33-in-rate: 1 Hz is not supported (3,000 to 768,000 Hz)"},
      {1, 768000, 1, "sample-rate", "po33-out-rate: 1 Hz is not supported (3,000 to 768,000 Hz)"},
      {1, 0, 48000, "sample-rate", "po33-in-rate: 0 Hz is not supported (3,000 to 768,000 Hz)"},
      {1, -44100, 48000, "sample-rate", "po33-in-rate: -44100 Hz is not supported (3,000 to 768,000 Hz)"},
      {1, 44100, 800000, "sample-rate", "po33-out-rate: 800000 Hz is not supported (3,000 to 768,000 Hz)"},
      {1, NAN, 48000, "sample-rate", "po33-in-rate: nan Hz is not supported (3,000 to 768,000 Hz)"},
      {1, 3000, 768000, "sample-rate", "3000 Hz to 768000 Hz is not supported (at most 16 times up or down)"},
      {1, 768000, 47999, "sample-rate", "768000 Hz to 47999 Hz is not supported (at most 16 times up or down)"},
      {120 * 3000 + 1, 3000, 48000, "too-long", "longer than 120 s"},
      {120 * 768000 + 1, 768000, 48000, "too-long", "longer than 120 s"},
      // The page's own: any file rate it reads to 48 kHz, two minutes long, and Long Sample.
      {120 * 3000, 3000, 48000, nullptr, nullptr},
      {120 * 768000, 768000, 48000, nullptr, nullptr},
      {120 * 48000, 96000, 48000, nullptr, nullptr},
      {5'292'000, 44100, 48000, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate) + ", " + std::to_string(c.frames));
    const Status got = check_resample(c.frames, c.in_rate, c.out_rate);
    if (!c.detail) {
      EXPECT_FALSE(got) << got->detail;
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, c.code);
    EXPECT_EQ(got->detail, c.detail);
  }
  // The work itself refuses them too, without allocating the answer.
  auto far = resample_body(shell::Bytes(4), 1, 768000);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().code, "sample-rate");
}

// The flag is read between soxr's blocks while the work runs, not only before it.
TEST(Po33Resample, AResampleStopsWhenItsClientLeavesMidway) {
  std::atomic<bool> gone{false};
  std::jthread leaves([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gone = true;
  });
  // A minute at 192 kHz: far more than 5 ms of work.
  auto got = resample_body(bytes_of(tone(1000, 192000, 60, 0.5)), 192000, 48000, nullptr, nullptr, &gone);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().detail, "the client left");
}

// A resample whose client has left stops: every piece sees the flag between soxr's blocks.
TEST(Po33Resample, AResampleStopsOnceItsClientLeft) {
  std::atomic<bool> gone{true};
  for (const double seconds : {0.5, 60.0}) {  // one piece, and several side by side
    auto got = resample_body(bytes_of(tone(1000, 44100, seconds, 0.5)), 44100, 48000, nullptr, nullptr, &gone);
    ASSERT_FALSE(got) << seconds;
    EXPECT_EQ(got.error().detail, "the client left");
  }
  std::atomic<bool> here{false};
  std::vector<float> in = tone(1000, 44100, 0.5, 0.5);
  in[1234] = -0.75f;
  float in_peak = 0;
  float peak = 0;
  auto kept = resample_body(bytes_of(in), 44100, 48000, &peak, &in_peak, &here);
  ASSERT_TRUE(kept);
  EXPECT_EQ(in_peak, 0.75f) << "the input's own peak";
  EXPECT_NE(peak, in_peak) << "the answer's peak lies between samples";
}

}  // namespace
}  // namespace kestrine::po33
