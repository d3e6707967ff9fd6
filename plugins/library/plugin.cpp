// The "fenwright-library" plugin: its set-up, and the dispatcher that finds a command in the
// families' tables and runs it with the library's state.
#include <filesystem>
#include <memory>
#include <variant>

#include "command_frame.h"
#include "commands.h"
#include "library/clock.h"
#include "library/library_plugin.h"
#include "service.h"
#include "shell/plugins/env.h"

#ifdef KESTRINE_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace kestrine::libsvc {

namespace fs = std::filesystem;
namespace lib = kestrine::library;
using shell::Request;
using namespace frame;  // NOLINT: the frame's helpers

namespace {

using Table = std::span<const Command> (*)();

// Held as functions and called on each lookup. find_command walks them in this order, so the
// earlier family would win if two listed the same name.
constexpr Table kTables[] = {status_commands,  staging_commands,  asset_commands,    device_commands,
                             journal_commands, recycle_commands, save_copy_commands};

// Exact, case-sensitive match. The result points into the storage behind a family's span, so that
// storage must outlive the lookup.
const Command* find_command(std::string_view name) {
  for (Table table : kTables)
    for (const Command& c : table())
      if (c.name == name) return &c;
  return nullptr;
}

class LibraryPlugin final : public shell::Plugin {
 public:
  explicit LibraryPlugin(LibraryPluginConfig config) : config_(std::move(config)) {}
  std::string_view name() const override { return "fenwright-library"; }

  void setup(shell::AppHandle& app) override {
    std::shared_ptr<lib::Clock> clock = std::make_shared<lib::SystemClock>();
    // A copy, so changes made for this set-up leave config_ as the constructor got it.
    LibraryPluginConfig config = config_;
#ifdef KESTRINE_TEST_HOOKS
    apply_test_environment(config, clock);
#endif
    // Holds either the library's folder or the text saying why there is none; set-up carries on in
    // both cases and hands it to build_library_state. An override wins even when env is missing.
    std::variant<fs::path, std::string> root;
    std::string app_id, app_version;
    auto env = shell::plugin_env(app);
    if (config.root_override) {
      root = *config.root_override;
    } else if (!env || env->paths.app_data.empty()) {
      root = std::string("the app data folder couldn't be found: no per-user data folder is known");
    } else {
      root = env->paths.app_data / "library";
    }
    if (env && env->context) {
      app_id = env->context->identifier;
      app_version = env->context->version;
    }
    auto state = build_library_state(config, std::move(root), std::move(app_id), std::move(app_version), clock);
#ifdef KESTRINE_TEST_HOOKS
    apply_test_state(*state);
#endif
    // A state registered before stays; this one (and the library it opened) is released.
    if (!app.state->try_get<LibraryState>()) app.state->manage(std::move(state));
  }

  // False means the name is unknown, and req is then left untouched. True means only that a task
  // was spawned: the command's outcome comes later, through its reply.
  bool invoke(Request& req) override {
    const Command* cmd = find_command(req.command);
    if (!cmd) return false;
    // Read before the capture below moves req away. The task owns the request and a copy of run,
    // so it needs nothing from this call's frame.
    shell::Runtime* runtime = req.app.runtime;
    runtime->spawn([run = cmd->run, req = std::move(req)]() mutable {
      Call c{std::move(req), nullptr};
      // Looked up when the task runs, not when it is spawned. Null covers both an app without a
      // state store and one without a LibraryState.
      c.state = c.req.app.state ? c.req.app.state->try_get<LibraryState>() : nullptr;
      if (!c.state) {
        return reply_arg_error(c, "state not managed for field `" +
                                      std::string(c.req.command == "journal_advance" ? "library" : "state") +
                                      "` on command `" + c.req.command +
                                      "`. You must call `.manage()` before using this command");
      }
      run(std::move(c));
    });
    return true;
  }

 private:
  LibraryPluginConfig config_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_library_plugin(LibraryPluginConfig config) {
  return std::make_unique<LibraryPlugin>(std::move(config));
}

}  // namespace kestrine::libsvc
