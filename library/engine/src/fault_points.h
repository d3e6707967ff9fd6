// Named fault points for the crash-consistency harness. They exist only in builds with
// test hooks; a release build compiles every point down to nothing.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "library/errors.h"

namespace kestrine::library::faults {

enum class Action {
  fault,  // the step fails with the `Fault` error naming the point
  raise,  // the step throws `Injected` (an abnormal end of the work)
  kill,   // the process ends on the spot with _exit(kKillStatus), like a crash
  io,     // the step fails with an ordinary Io error (the immediate recovery then runs)
};

// What a passed point asks of its step.
enum class Hit { none, fault, io };

inline constexpr int kKillStatus = 86;

struct Injected : std::runtime_error {
  explicit Injected(const std::string& point) : std::runtime_error("injected throw at " + point) {}
};

#ifdef KESTRINE_TEST_HOOKS
// Arms the point `name` to act on its nth pass from now (1 = the next one).
void arm(const std::string& name, Action action, unsigned nth = 1);
// Arms whatever point is passed nth from now, whatever its name (random-kill loops).
void arm_any(unsigned nth, Action action);
// Clears every armed point and the trace of passed points.
void reset();
// The names of the points passed since the last reset, in order.
std::vector<std::string> passed();
// Called at a point: records the pass and acts when armed (throws for `raise`, ends the
// process for `kill`).
Hit hit(const char* name);
#else
inline Hit hit(const char*) { return Hit::none; }
#endif

// The error a point's step fails with.
inline LibraryError point_error(Hit h, const char* name) {
  return h == Hit::fault ? LibraryError::fault(name) : LibraryError::io(5 /* EIO */);
}

}  // namespace kestrine::library::faults

// Fails the enclosing step with `Fault` when the named point is armed to do so.
#define LIBRARY_FAULT_POINT(name)                                                              \
  do {                                                                                         \
    if (auto h_ = ::kestrine::library::faults::hit(name); h_ != ::kestrine::library::faults::Hit::none) \
      return ::kestrine::library::faults::point_error(h_, name);                              \
  } while (0)
