// The shell's own page-facing plugins.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/shell.h"

namespace kestrine::shell {

// The version of the shell itself, as "plugin:app|shell_version" reports it.
inline constexpr std::string_view kShellVersion = "1.0.0";

// Registered by the shell ahead of the application's plugins, in this order: app (whose
// set-up provides the shared plugin state), event, path, window, resources.
std::vector<std::unique_ptr<Plugin>> core_plugins(const AppContext& context);

// "app": the application's identity as the page asks for it.
std::unique_ptr<Plugin> make_app_plugin(const AppContext& context);
// "event": the page emits and listens to events.
std::unique_ptr<Plugin> make_event_plugin();
// "path": per-user folders and path text operations.
std::unique_ptr<Plugin> make_path_plugin();
// "window": the main window's operations (see window.h for the window's side).
std::unique_ptr<Plugin> make_window_plugin();
// "resources": closes a resource id (a loaded store, an open file).
std::unique_ptr<Plugin> make_resources_plugin();

// Writes one line of the page's log; level 1 trace .. 5 error.
using PageLogSink = std::function<void(std::string_view target, int level, std::string_view message)>;
// "log": the page's log channel.
std::unique_ptr<Plugin> make_log_plugin(PageLogSink sink);
// "opener": URLs and paths opened with the system's handler, within their scopes.
std::unique_ptr<Plugin> make_opener_plugin();
// "store": key-value JSON files in the application-data folder.
std::unique_ptr<Plugin> make_store_plugin();
// "process": exit and restart.
std::unique_ptr<Plugin> make_process_plugin();
// "dialog": native open, save, folder and message dialogs; picked paths join the
// file-system scope for the run.
std::unique_ptr<Plugin> make_dialog_plugin();

#ifdef KESTRINE_TEST_HOOKS
// The dialog stand-in of test builds, for every native dialog of the application: with
// KESTRINE_TEST_DIALOG_QUEUE set, a dialog takes its answer from the first non-empty line
// of that file (a path, a list of paths, null for cancel, or a message dialog's answer)
// and the line is removed. False when no queue is set; otherwise `error` is empty or
// says why there is no answer.
bool test_dialog_answer(Json& answer, std::string& error);
#endif
// "os": facts about the operating system.
std::unique_ptr<Plugin> make_os_plugin();
// "notification": desktop notifications, best effort.
std::unique_ptr<Plugin> make_notification_plugin();
// "fs": file-system access within the granted scopes.
std::unique_ptr<Plugin> make_fs_plugin();
// "http": the page's HTTP client; every address, redirect hops included, must be in the
// scope of "plugin:http|fetch".
std::unique_ptr<Plugin> make_http_plugin();
// An http(s) address as the scope check reads it: scheme and host in lower case, the
// default port dropped, "/" for an empty path, no fragment. nullopt for anything else,
// an address with a user part included.
std::optional<std::string> normalize_http_url(std::string_view url);
// Whether the normalised address is in the URL scope of `key`.
bool http_url_allowed(const Capability& cap, std::string_view key, std::string_view url);

// "deep-link": the application's URLs. `args` are the launch arguments; those with one
// of the context's deep-link schemes are the URLs that started the application.
std::unique_ptr<Plugin> make_deep_link_plugin(std::vector<std::string> args);

// The arguments that are URLs of one of the context's deep-link schemes, in order.
std::vector<std::string> deep_link_urls(const AppContext& context, const std::vector<std::string>& args);
// Records URLs handed over by a later launch and raises "deep-link://new-url" with them
// (nothing when there are none).
void deep_links_received(const AppHandle& app, const std::vector<std::string>& urls);

// A plugin that is registered under its real name but offers no command yet (or,
// like "fenwright-insets", none at all on this platform).
std::unique_ptr<Plugin> make_empty_plugin(std::string name);

#ifdef KESTRINE_TEST_HOOKS
// "kestrine-test": `emit` {name, payload} raises a native event; `echo` answers the raw
// body back as raw bytes, or the JSON arguments back as JSON.
std::unique_ptr<Plugin> make_test_plugin();
#endif

}  // namespace kestrine::shell
