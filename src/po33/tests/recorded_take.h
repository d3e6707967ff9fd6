// A generated take as a recording path keeps it: the generator keys its symbols with sharp
// steps, whose spectrum folds back into the band at the recording's rate, while a device's
// converter and a recorder's anti-alias filter keep every recording band-limited. So the take
// is rendered at four times the rate and brought down with soxr, as a recorder's converter
// would.
#pragma once

#include <soxr.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "synth_backup.h"

namespace kestrine::po33 {

struct RecordedTake {
  std::vector<float> samples;                       // interleaved stereo at the recording's rate
  std::vector<std::pair<double, double>> packets;  // frames each packet spans (-1: not recorded)
};

// A body of `patterns` patterns and `sounds` sounds, the sounds lengthened until it is about
// `length` bytes long.
inline synth_body_options body_options(std::uint32_t seed, std::uint32_t patterns, std::uint32_t sounds,
                                       std::size_t length) {
  synth_body_options o{};
  o.seed = seed;
  o.patterns = patterns;
  o.sounds = sounds;
  o.sound_bytes = 10;
  o.target_length = length;
  return o;
}

// `options.rate` is the recording's rate.
inline RecordedTake recorded_take(const synth_body &body, synth_take_options options) {
  constexpr int kOver = 4;
  const double rate = options.rate;
  options.rate = rate * kOver;
  synth_take take{};
  RecordedTake out;
  if (synth_take_make(&body, &options, &take) != 0) return out;
  out.samples.resize(2 * (take.frames / kOver + 1));
  std::size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  if (soxr_oneshot(options.rate, rate, 2, take.samples, take.frames, nullptr, out.samples.data(),
                   out.samples.size() / 2, &done, &io, &quality, nullptr) != nullptr) {
    done = 0;
  }
  out.samples.resize(2 * done);
  for (std::size_t p = 0; p < take.packet_count; p++) {
    const auto frame = [](double f) { return f < 0 ? -1.0 : f / kOver; };
    out.packets.emplace_back(frame(take.packets[p].start_frame), frame(take.packets[p].end_frame));
  }
  synth_take_free(&take);
  return out;
}

}  // namespace kestrine::po33
