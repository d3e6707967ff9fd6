// A recorder's damage is not compression. Band-limited takes of a 108-packet backup are damaged
// the way a recording is, by code that knows nothing of the symbols: exact zeros from any
// sample on, the end cut off anywhere, input skips, white noise, a clock that runs fast or
// slow. None of them is called compressed: a whole file is not found, and a take, whose start
// the decoder found, is kept for a later take to fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "po33/po33.h"
#include "recorded_take.h"
#include "synth_backup.h"

namespace kestrine::po33 {
namespace {

// One recording's damage. Positions are fractions of the backup's sound, from its first
// packet to the end of its last.
struct Damage {
  const char *name;
  double rate = 0;       // 0: at 44.1 and at 48 kHz
  double ms = 0;         // stretches of this length, lost
  double at = 0;         // the first one starting here
  int times = 1;         // how many, 7.1 % of the sound apart
  bool skipped = false;  // the samples are gone (an input skip), not zeros (a dropout)
  double cut_at = 0;     // the recording stops here (0: it does not)
  double snr_db = 0;     // white noise at this ratio to the sound (0: none)
  double ppm = 0;        // the recorder's clock runs this much fast (+) or slow (-)
};

struct Answer {
  std::string code;  // "ok" for a read, else the error's code
  bool kept = false;
  std::string detail;
};

std::string text(const Answer &a) {
  return a.code + (a.kept ? " (take kept)" : "") + (a.detail.empty() ? "" : ": " + a.detail);
}

// The recording read through a clock `ppm` fast: sample n is the old one at n / (1 + ppm / 1e6),
// by windowed-sinc interpolation.
std::vector<float> reclock(const std::vector<float> &s, double ppm) {
  const double step = 1 / (1 + ppm * 1e-6);
  const std::size_t frames = s.size() / 2;
  const auto out_frames = std::size_t(double(frames - 1) / step);
  std::vector<float> out(2 * out_frames);
  constexpr int kTaps = 16;
  for (std::size_t n = 0; n < out_frames; n++) {
    const double t = double(n) * step;
    const auto i0 = std::int64_t(std::floor(t));
    double acc[2] = {0, 0};
    for (std::int64_t i = std::max<std::int64_t>(0, i0 - kTaps + 1); i <= i0 + kTaps && i < std::int64_t(frames); i++) {
      const double x = t - double(i);
      const double sinc = x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
      const double window = 0.5 + 0.5 * std::cos(M_PI * x / kTaps);
      for (int ch = 0; ch < 2; ch++) acc[ch] += s[2 * std::size_t(i) + ch] * sinc * window;
    }
    for (int ch = 0; ch < 2; ch++) out[2 * n + ch] = float(acc[ch]);
  }
  return out;
}

// White noise at snr_db below each channel's power over frames [first, last).
void add_noise(std::vector<float> &s, std::size_t first, std::size_t last, double snr_db, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (int ch = 0; ch < 2; ch++) {
    double power = 0;
    for (std::size_t f = first; f < last; f++) power += double(s[2 * f + ch]) * s[2 * f + ch];
    power /= double(last - first);
    std::normal_distribution<double> noise(0, std::sqrt(power / std::pow(10, snr_db / 10)));
    for (std::size_t i = ch; i < s.size(); i += 2) s[i] = float(s[i] + noise(rng));
  }
}

std::vector<float> damaged(const RecordedTake &take, const Damage &d, double rate, std::uint32_t seed) {
  std::vector<float> s = d.ppm != 0 ? reclock(take.samples, d.ppm) : take.samples;
  const double scale = 1 + d.ppm * 1e-6;
  const double first = take.packets.front().first * scale;
  const double length = take.packets.back().second * scale - first;
  if (d.snr_db != 0) add_noise(s, std::size_t(first), std::size_t(first + length), d.snr_db, seed);
  // From the last stretch back, so that a skip does not move the ones before it.
  for (int k = d.ms > 0 ? d.times - 1 : -1; k >= 0; k--) {
    const auto from = std::size_t(std::llround(first + (d.at + 0.071 * k) * length));
    const auto to = std::min(s.size() / 2, from + std::size_t(std::llround(d.ms * 1e-3 * rate)));
    const auto a = s.begin() + std::ptrdiff_t(2 * from), b = s.begin() + std::ptrdiff_t(2 * to);
    if (d.skipped) s.erase(a, b);
    else std::fill(a, b, 0.0f);
  }
  if (d.cut_at > 0) s.resize(2 * std::size_t(std::llround(first + d.cut_at * length)));
  return s;
}

WavRecording wav(std::vector<float> s, double rate) {
  WavRecording r;
  r.frames = s.size() / 2;
  r.samples = std::move(s);
  r.sample_rate = std::uint32_t(rate);
  return r;
}

class DamageReasons : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    const synth_body_options bo = body_options(21, 4, 3, 24000);  // about 6 s of backup sound
    ASSERT_EQ(synth_body_make(&bo, &body), 0);
    ASSERT_EQ(body.packet_count, 108u);
  }
  void TearDown() override { synth_body_free(&body); }

  RecordedTake take(std::uint32_t seed) {
    synth_take_options to;
    synth_take_options_init(&to, GetParam());
    to.seed = seed;
    to.lead_seconds = 0.5;
    to.trail_seconds = 0.5;
    return recorded_take(body, to);
  }

  Answer answer(const Result<shell::Bytes> &reply) {
    if (!reply) return {reply.error().code, reply.error().take.has_value(), reply.error().detail};
    // The framed reply ends with the body: it must be the one that was sent.
    const shell::Bytes &b = *reply;
    const std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
    if (shell::Bytes(b.begin() + 4 + n, b.end()) != shell::Bytes(body.bytes, body.bytes + body.length)) {
      return {"WRONG BODY", false, ""};
    }
    return {"ok", false, ""};
  }
  Answer decode_file(const std::vector<float> &s) {
    return answer(decode_wav_blocking(s.data(), s.size(), s.size() / 2, std::uint32_t(GetParam())));
  }
  Answer decode_take(std::vector<float> s, Store<Take> &store, const std::vector<std::uint32_t> &named = {}) {
    auto handle = std::shared_ptr<Store<Take>>(&store, [](Store<Take> *) {});
    return answer(decode_take_blocking(wav(std::move(s), GetParam()), named, handle));
  }

  synth_body body{};
};

TEST_P(DamageReasons, DamageLocalInTimeIsNeverCompression) {
  const double rate = GetParam();
  const Damage damages[] = {
      {"150 ms of zeros at 47 %", 0, 150, 0.47},
      {"cut at 70 %", 0, 0, 0, 1, false, 0.70},
      {"300 ms of zeros at 38 %, 30 dB SNR", 0, 300, 0.38, 1, false, 0, 30},
      {"80 ms of zeros at 52 %, clock +100 ppm", 0, 80, 0.52, 1, false, 0, 0, 100},
      {"5 ms of zeros at 31 %", 44100, 5, 0.31},
      {"80 ms of zeros at 83 %", 44100, 80, 0.83},
      {"500 ms of zeros at 64 %", 44100, 500, 0.64},
      {"20 ms of zeros at 56 %, 20 dB SNR", 44100, 20, 0.56, 1, false, 0, 20},
      {"cut at 50 %", 44100, 0, 0, 1, false, 0.50},
      {"cut at 90 %, 20 dB SNR", 44100, 0, 0, 1, false, 0.90, 20},
      {"150 ms of zeros at 29 %, clock -100 ppm, 40 dB SNR", 44100, 150, 0.29, 1, false, 0, 40, -100},
      {"12 input skips of 10 ms from 8 %", 44100, 10, 0.08, 12, true},
      {"20 ms of zeros at 56 %", 48000, 20, 0.56},
      {"300 ms of zeros at 38 %", 48000, 300, 0.38},
      {"80 ms of zeros at 12 %, 40 dB SNR", 48000, 80, 0.12, 1, false, 0, 40},
      {"500 ms of zeros at 21 %, 20 dB SNR", 48000, 500, 0.21, 1, false, 0, 20},
      {"cut at 90 %", 48000, 0, 0, 1, false, 0.90},
      {"cut at 50 %, 40 dB SNR", 48000, 0, 0, 1, false, 0.50, 40},
      {"cut at 70 %, clock -100 ppm", 48000, 0, 0, 1, false, 0.70, 0, -100},
      {"12 dropouts of 10 ms from 8 %, 20 dB SNR", 48000, 10, 0.08, 12, false, 0, 20},
  };
  const RecordedTake clean = take(5);
  // Band-limited on the way is no damage: the clean take reads, and reads right.
  EXPECT_EQ(decode_file(clean.samples).code, "ok");
  std::string table;
  std::uint32_t seed = 1;
  for (const Damage &d : damages) {
    if (d.rate != 0 && d.rate != rate) continue;
    SCOPED_TRACE(testing::Message() << d.name << " at " << rate << " Hz");
    const std::vector<float> s = damaged(clean, d, rate, seed++);
    const Answer whole = decode_file(s);
    Store<Take> store;
    const Answer take = decode_take(s, store);
    table += std::string("  ") + d.name + "\n    as a file: " + text(whole) + "\n    as a take: " + text(take) + "\n";
    EXPECT_EQ(whole.code, "not-found") << text(whole);
    // The decoder found the backup's start before the damage: the take waits for another.
    EXPECT_EQ(take.code, "body-invalid") << text(take);
    EXPECT_TRUE(take.kept) << text(take);
  }
  std::printf("Answers at %.0f Hz:\n%s", rate, table.c_str());
}

// Two takes that lost the same packet, each to its own dropout: the second is kept and says
// the two do not make the whole backup.
TEST_P(DamageReasons, TwoTakesThatShareALostPacketAreIncomplete) {
  const double rate = GetParam();
  const RecordedTake one = take(5), two = take(9);
  const auto at = [](const RecordedTake &t, std::size_t packet, double into) {
    const auto [start, end] = t.packets[packet];
    return (start + into * (end - start) - t.packets.front().first) /
           (t.packets.back().second - t.packets.front().first);
  };
  const Damage first{"20 ms of zeros early in packet 61", 0, 20, at(one, 61, 0.1)};
  const Damage second{"40 ms of zeros late in packet 61, 40 dB SNR", 0, 40, at(two, 61, 0.6), 1, false, 0, 40};
  Store<Take> store;
  const Answer a = decode_take(damaged(one, first, rate, 1), store);
  EXPECT_EQ(a.code, "body-invalid") << text(a);
  ASSERT_TRUE(a.kept) << text(a);
  const Answer b = decode_take(damaged(two, second, rate, 2), store, {1});
  EXPECT_EQ(b.code, "takes-incomplete") << text(b);
  EXPECT_TRUE(b.kept) << text(b);
  std::printf("Two takes at %.0f Hz: first %s; second %s\n", rate, text(a).c_str(), text(b).c_str());
}

INSTANTIATE_TEST_SUITE_P(Rates, DamageReasons, ::testing::Values(44100.0, 48000.0),
                         [](const auto &info) { return std::to_string(int(info.param)); });

}  // namespace
}  // namespace kestrine::po33
