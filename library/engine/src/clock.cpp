/*
 * Turns wall-clock readings, either 100 ns ticks counted from 1601 or Unix seconds and
 * nanoseconds, into milliseconds since 1970, with earlier times clamped to 0.
 */
#include "library/clock.h"

#include <time.h>

namespace kestrine::library {

namespace {
constexpr std::uint64_t kTicksTo1970 = 116444736000000000ULL;
}

std::uint64_t SystemClock::ms_from_1601_ticks(std::uint64_t ticks) {
  // Ticks before 1970 would wrap the unsigned subtraction.
  return ticks < kTicksTo1970 ? 0 : (ticks - kTicksTo1970) / 10000;
}

std::uint64_t SystemClock::ms_from_unix(long long seconds, long nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1000000;
}

std::uint64_t SystemClock::now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ms_from_unix(ts.tv_sec, ts.tv_nsec);
}

}  // namespace kestrine::library
