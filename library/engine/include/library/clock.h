// The engine's only time source, injected by its caller.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrine::library {

// Three operations, each the current time in u64 milliseconds since 1970-01-01 UTC.
// Only now_ms is called; the first two keep the slot order of the interface.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t wall_ms() = 0;
  virtual std::uint64_t precise_ms() = 0;
  virtual std::uint64_t now_ms() = 0;
};

// The system's real-time clock; a time before 1970 reads as 0.
class SystemClock final : public Clock {
 public:
  std::uint64_t wall_ms() override { return now_ms(); }
  std::uint64_t precise_ms() override { return now_ms(); }
  std::uint64_t now_ms() override;

  // The conversion from a count of 100 ns ticks since 1601-01-01, kept for the
  // before-1970 rule: ticks below the 1970 epoch give 0.
  static std::uint64_t ms_from_1601_ticks(std::uint64_t ticks);
  // Seconds and nanoseconds since 1970 (negative seconds: before 1970) to ms, floored at 0.
  static std::uint64_t ms_from_unix(long long seconds, long nanoseconds);
};

// A clock that reads what it was set to; for tests and tools.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t start_ms = 0) : t_(start_ms) {}
  std::uint64_t wall_ms() override { return now_ms(); }
  std::uint64_t precise_ms() override { return now_ms(); }
  std::uint64_t now_ms() override { return t_.load(); }
  void set(std::uint64_t ms) { t_.store(ms); }
  void advance(std::uint64_t ms) { t_.fetch_add(ms); }

 private:
  std::atomic<std::uint64_t> t_;
};

}  // namespace kestrine::library
