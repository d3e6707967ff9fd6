// Every command the main window's capability grants to the library plugin has its
// function in the plugin's table: none falls through as an unknown command.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "config/app_context.h"
#include "library/library_plugin.h"
#include "shell/runtime.h"

namespace kestrine::libsvc {
namespace {

constexpr std::string_view kPrefix = "plugin:fenwright-library|";

TEST(CommandTable, EveryGrantedCommandIsAnswered) {
  shell::StateRegistry state;
  shell::AsioRuntime runtime;
  LibraryPluginConfig config;
  config.open_at_setup = false;  // each command then answers without touching a folder
  auto plugin = make_library_plugin(config);
  shell::AppHandle app{&state, &runtime, nullptr};
  plugin->setup(app);

  int granted = 0;
  for (const auto& g : kestrine::config::main_capability().commands) {
    if (!g.key.starts_with(kPrefix)) continue;
    ++granted;
    shell::Request req;
    req.command = g.key.substr(kPrefix.size());
    req.args = shell::Json::object();
    std::promise<shell::Reply> done;
    auto answer = done.get_future();
    req.resolver = shell::Resolver([&done](shell::Reply r) { done.set_value(std::move(r)); });
    req.app = app;
    const std::string name = req.command;
    ASSERT_TRUE(plugin->invoke(req)) << name;
    const shell::Reply r = answer.get();
    EXPECT_EQ(r.json_text.find(std::string(shell::kDroppedResolverText)), std::string::npos) << name;
  }
  EXPECT_GT(granted, 0);
  shell::Request unknown;
  unknown.command = "no_such_command";
  unknown.app = app;
  EXPECT_FALSE(plugin->invoke(unknown));
}

}  // namespace
}  // namespace kestrine::libsvc
