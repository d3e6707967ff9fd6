// The one router for every IPC request: bare names go to the application's command
// handler, "plugin:<plugin>|<command>" to the registered plugin of that name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace kestrine::shell {

// "Command {} not found", "plugin {} not found", "Command {} not allowed by ACL".
std::string command_not_found(std::string_view command);
std::string plugin_not_found(std::string_view plugin);
std::string not_allowed_by_acl(std::string_view key);

// Decides whether a caller may use a plugin command, by its full key
// ("plugin:fs|read_file"). Bare application commands never reach it.
using AccessCheck = std::function<bool(std::string_view key, const Caller& caller)>;

// A split "plugin:<plugin>|<command>" name; `ok` is false when the name is not one.
struct PluginCommand {
  bool ok = false;
  std::string_view plugin;
  std::string_view command;
};
PluginCommand parse_plugin_command(std::string_view name);

class Router {
 public:
  // Plugins answer in registration order of their names; the order is kept for set-up.
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  // Until an access check is set every plugin command is allowed.
  void set_access_check(AccessCheck check) { access_ = std::move(check); }

  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  Plugin* find_plugin(std::string_view name) const;

  // Routes `req` (whose `command` is the full name as the page sent it). Every request
  // is answered exactly once: by its command, or here with the router's own error.
  void dispatch(Request req) const;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  AccessCheck access_;
};

}  // namespace kestrine::shell
