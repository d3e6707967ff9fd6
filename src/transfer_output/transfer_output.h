// Transfers played in the window through an output stream of the native side's own on the
// sound server (libpulse; PipeWire serves it too). A transfer wants every sample, not low
// latency: the stream holds seconds of sound on the server, so the program may stall for
// that long without a gap, and the server's own underflow reports say when a gap did happen.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace kestrine::transfer_output {

// Interleaved float samples to play.
struct Pcm {
  std::vector<float> samples;
  std::uint32_t rate = 44100;
  std::uint32_t channels = 1;
  std::uint64_t frames() const { return channels ? samples.size() / channels : 0; }
};

// The server's buffer for a transfer (ms): long stalls of a busy machine pass without a gap.
inline constexpr std::uint32_t kBufferMs = 2000;

// Transfers the native side rendered lately, kept so the page can play one by its token
// without sending the samples back. Bounded; the oldest go first.
class Rendered {
 public:
  static constexpr std::size_t kMaxEntries = 4;
  static constexpr std::size_t kMaxBytes = 256u << 20;
  explicit Rendered(std::size_t max_bytes = kMaxBytes);
  std::string keep(std::shared_ptr<const Pcm> pcm);
  std::shared_ptr<const Pcm> find(std::string_view token) const;

 private:
  mutable std::mutex mutex_;
  std::size_t max_bytes_;
  std::uint64_t next_ = 1;
  std::vector<std::pair<std::string, std::shared_ptr<const Pcm>>> entries_;
};

// Whether an underflow the server reported at `index` (bytes written when it ran dry; -1 not
// known) broke a transfer of `total` bytes: only one before its end did. Where the server
// does not say, one before the last sample was written counts.
bool underflow_breaks(std::int64_t index, std::uint64_t total, bool all_written);

// Tells a gap the device heard that underflow reports miss, as when the sound server itself
// stalled: it stopped reading, so the stream never ran dry, yet the device played on and ran
// out. Each sample is the server's clock of the transfer (what the device has played: the
// server already takes off what the sink holds) at the wall time the server read it; their
// difference is when the transfer started. That holds still while the device plays on and
// moves later by every gap, so the sink's buffer is never counted again. A sink that catches up
// after a stall (a null sink) moves it back, and nothing is told. A reading may come late (a
// device whose reader was held up reads its due at once and plays no gap): only a start that
// stays later over kSteadyUs of readings counts.
class StallWatch {
 public:
  // False for a sample taken before the device played anything (the clock reads 0 then).
  bool sample(std::int64_t at_us, std::int64_t played_us);
  // The gap the device heard so far.
  std::int64_t late_us() const;
  // A gap of kHeardGapUs or more.
  bool stalled() const;

 private:
  bool have_ = false;
  std::int64_t start_ = 0;  // the earliest start the samples gave
  std::deque<std::pair<std::int64_t, std::int64_t>> recent_;  // (wall time, start) of the latest readings
};

// The shortest gap a device hears as a broken transfer (us).
inline constexpr std::int64_t kHeardGapUs = 20000;
// How long a later start must hold before it counts as a gap (us), and how often the server's
// clock is read while a transfer plays.
inline constexpr std::int64_t kSteadyUs = 250000;
inline constexpr std::int64_t kTimingEveryUs = 50000;

enum class State { playing, ended, stopped, failed };
std::string_view state_name(State s);

struct Status {
  State state = State::playing;
  double position_s = 0;  // what the server has played of the transfer
  double duration_s = 0;
  std::uint32_t underflows = 0;  // gaps the output had before the transfer's end
};

// One transfer playing on the sound server. Thread-safe.
class Stream {
 public:
  // Connects and starts playing; nullptr with `error` set where no sound server answers.
  static std::unique_ptr<Stream> open(std::shared_ptr<const Pcm> pcm, std::string& error,
                                      std::uint32_t buffer_ms = kBufferMs);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Drops what the server still holds and ends the stream.
  void stop();
  Status status() const;
  // Stops feeding the server (tests stand in for a stalled program with it).
  void hold_feed(bool held);

 private:
  struct Impl;
  explicit Stream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The "transfer-output" plugin: play (a kept render by token, mono float samples as the raw
// body with their rate in kRateHeader, or a backup WAV as the raw body), stop and
// status of the one transfer stream.
std::unique_ptr<shell::Plugin> make_transfer_output_plugin();

// The reply header naming a kept render's token.
inline constexpr std::string_view kTokenHeader = "transfer-output-token";
// The request header giving a raw body of float samples its rate.
inline constexpr std::string_view kRateHeader = "transfer-output-rate";

}  // namespace kestrine::transfer_output
