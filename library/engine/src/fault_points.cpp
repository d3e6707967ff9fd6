/*
 * Keeps one process-wide list of armed points and one trace of passed names, both guarded by a
 * single mutex, so arming and passing may happen on different threads.
 */
#include "fault_points.h"

#ifdef KESTRINE_TEST_HOOKS
#include <unistd.h>

#include <mutex>
#include <optional>

namespace kestrine::library::faults {
namespace {

struct Armed {
  std::optional<std::string> name;  // absent: any point
  Action action;
  unsigned remaining;
};

std::mutex g_mutex;
std::vector<Armed> g_armed;
std::vector<std::string> g_passed;

}  // namespace

void arm(const std::string& name, Action action, unsigned nth) {
  std::lock_guard lock(g_mutex);
  // A count of 0 is stored as 1, because hit() decrements before it compares and an unsigned 0
  // would wrap round instead of firing.
  g_armed.push_back({name, action, nth == 0 ? 1 : nth});
}

void arm_any(unsigned nth, Action action) {
  std::lock_guard lock(g_mutex);
  g_armed.push_back({std::nullopt, action, nth == 0 ? 1 : nth});
}

void reset() {
  std::lock_guard lock(g_mutex);
  g_armed.clear();
  g_passed.clear();
}

std::vector<std::string> passed() {
  std::lock_guard lock(g_mutex);
  return g_passed;
}

Hit hit(const char* name) {
  // The action is copied out under the lock, since erase destroys the armed item, and carried out
  // after the lock is released.
  std::optional<Action> act;
  {
    std::lock_guard lock(g_mutex);
    g_passed.emplace_back(name);
    for (auto it = g_armed.begin(); it != g_armed.end(); ++it) {
      if (it->name && *it->name != name) continue;
      if (--it->remaining == 0) {
        act = it->action;
        g_armed.erase(it);
        break;
      }
    }
  }
  if (!act) return Hit::none;
  switch (*act) {
    case Action::fault: return Hit::fault;
    case Action::io: return Hit::io;
    case Action::raise: throw Injected(name);
    case Action::kill: _exit(kKillStatus);
  }
  return Hit::none;
}

}  // namespace kestrine::library::faults
#endif
