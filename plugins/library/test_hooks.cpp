// Test builds read their hooks from the environment when the plugin is set up.
#include "test_hooks.h"

#include <cstdlib>
#include <stdexcept>

// The engine's named fault points, so crash tests can end the process inside a flow.
#include "../../library/engine/src/fault_points.h"

namespace kestrine::libsvc {

namespace fs = std::filesystem;
namespace lib = kestrine::library;

namespace {

// The library clock moved by a fixed offset, so tests can age what the library writes.
class OffsetClock final : public lib::Clock {
 public:
  explicit OffsetClock(std::int64_t offset) : offset_(offset) {}
  std::uint64_t wall_ms() override { return now_ms(); }
  std::uint64_t precise_ms() override { return now_ms(); }
  std::uint64_t now_ms() override {
    std::int64_t t = std::int64_t(base_.now_ms()) + offset_;
    return t < 0 ? 0 : std::uint64_t(t);
  }

 private:
  lib::SystemClock base_;
  std::int64_t offset_;
};

// The non-empty parts of a list in an environment variable.
std::vector<std::string> split_list(const char* text, char sep) {
  std::vector<std::string> out;
  std::string_view s(text);
  while (!s.empty()) {
    auto at = s.find(sep);
    std::string_view part = s.substr(0, at);
    if (!part.empty()) out.emplace_back(part);
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

}  // namespace

void apply_test_environment(LibraryPluginConfig& config, std::shared_ptr<lib::Clock>& clock) {
  if (const char* v = std::getenv("KESTRINE_TEST_CLOCK_OFFSET_MS"); v && *v)
    clock = std::make_shared<OffsetClock>(std::strtoll(v, nullptr, 10));
  if (const char* v = std::getenv("KESTRINE_TEST_UNDO_WINDOW_MS"); v && *v)
    config.undo_window = std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
  if (const char* v = std::getenv("KESTRINE_TEST_LIBRARY_NO_OPEN"); v && *v) config.open_at_setup = false;
  if (const char* v = std::getenv("KESTRINE_TEST_LIBRARY_HOOK"); v && *v) {
    std::string hook(v);
    if (hook == "fail") {
      config.access_hook = [](LibraryAccess) -> AccessAnswer { throw std::runtime_error("hook failed"); };
    } else if (hook.rfind("refuse:", 0) == 0) {
      std::string text = hook.substr(7);
      config.access_hook = [text](LibraryAccess) { return AccessAnswer{AccessAnswer::Kind::Refused, text}; };
    }
  }
}

void apply_test_state(LibraryState& state) {
  if (const char* v = std::getenv("KESTRINE_TEST_LIBRARY_ALLOWED"); v && *v) {
    const auto parts = split_list(v, ':');
    const std::vector<fs::path> folders(parts.begin(), parts.end());
    std::unique_lock lock(state.allowed->lock);
    state.allowed->copy_sources = folders;
    state.allowed->move_sources = folders;
    state.allowed->export_destinations = folders;
  }
  if (const char* v = std::getenv("KESTRINE_TEST_LIBRARY_PANIC"); v && *v) state.test.panic_command = v;
  // KESTRINE_TEST_LIBRARY_KILL_AT=<point>[,<point>...], armed once the library is open,
  // ends the process with the crash status when the engine passes one of those points.
  if (const char* v = std::getenv("KESTRINE_TEST_LIBRARY_KILL_AT"); v && *v) {
    for (const auto& point : split_list(v, ',')) lib::faults::arm(point, lib::faults::Action::kill);
  }
}

}  // namespace kestrine::libsvc
