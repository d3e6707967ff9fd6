// The shell's own page-facing plugins.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/shell.h"

namespace kestrine::shell {

// Registered by the shell ahead of the application's plugins.
std::vector<std::unique_ptr<Plugin>> core_plugins(const AppContext& context);

// "app": the application's identity as the page asks for it.
std::unique_ptr<Plugin> make_app_plugin(const AppContext& context);

// A plugin that is registered under its real name but offers no command yet (or,
// like "fenwright-insets", none at all on this platform).
std::unique_ptr<Plugin> make_empty_plugin(std::string name);

#ifdef KESTRINE_TEST_HOOKS
// "kestrine-test": `emit` {name, payload} raises a native event; `echo` answers the raw
// body back as raw bytes, or the JSON arguments back as JSON.
std::unique_ptr<Plugin> make_test_plugin();
#endif

}  // namespace kestrine::shell
