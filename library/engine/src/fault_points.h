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
};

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
// Called at a point: records the pass and acts when armed. True means the caller must
// fail the step with `Fault` naming the point.
bool hit(const char* name);
#else
inline bool hit(const char*) { return false; }
#endif

}  // namespace kestrine::library::faults

// Fails the enclosing step with `Fault` when the named point is armed to do so.
#define LIBRARY_FAULT_POINT(name)                                                              \
  do {                                                                                         \
    if (::kestrine::library::faults::hit(name)) return ::kestrine::library::LibraryError::fault(name); \
  } while (0)
