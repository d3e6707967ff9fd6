/*
 * Sends each request to a plugin or to the application's handler according to its name, and
 * answers itself when nobody takes it. A handler that returns false must not have answered,
 * because the router then rejects the request.
 */
#include "shell/router.h"

#include <stdexcept>

namespace kestrine::shell {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
}

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}
std::string plugin_not_found(std::string_view plugin) {
  return "plugin " + std::string(plugin) + " not found";
}
std::string not_allowed_by_acl(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

// Splits at the first bar: "plugin:window|show" gives "window" and "show", while "plugin:window"
// stays not ok. The parts are views into `name`, which must outlive them.
PluginCommand parse_plugin_command(std::string_view name) {
  PluginCommand out;
  if (name.substr(0, kPluginPrefix.size()) != kPluginPrefix) return out;
  std::string_view rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return out;
  out.ok = true;
  out.plugin = rest.substr(0, bar);
  out.command = rest.substr(bar + 1);
  return out;
}

void Router::add_plugin(std::unique_ptr<Plugin> plugin) {
  // Lookup returns the first match, so a second plugin of the same name could never be reached.
  if (find_plugin(plugin->name())) {
    throw std::logic_error("plugin " + std::string(plugin->name()) + " is already registered");
  }
  plugins_.push_back(std::move(plugin));
}

Plugin* Router::find_plugin(std::string_view name) const {
  for (const auto& p : plugins_) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

void Router::dispatch(Request req) const {
  // A copy, because req.command is overwritten below while the parsed views still point into the
  // full name.
  const std::string full = req.command;
  if (full.substr(0, kPluginPrefix.size()) == kPluginPrefix) {
    PluginCommand pc = parse_plugin_command(full);
    if (!pc.ok) {
      req.resolver.reject_text(command_not_found(full));
      return;
    }
    // The capability check comes first: a refused call never reaches the plugin, and
    // does not reveal whether the plugin exists.
    if (access_ && !access_(full, req.caller)) {
      req.resolver.reject_text(not_allowed_by_acl(full));
      return;
    }
    Plugin* plugin = find_plugin(pc.plugin);
    if (!plugin) {
      req.resolver.reject_text(plugin_not_found(pc.plugin));
      return;
    }
    const std::string command(pc.command);
    req.command = command;
    if (!plugin->invoke(req)) req.resolver.reject_text(command_not_found(command));
    return;
  }
  if (!handler_ || !handler_(req)) req.resolver.reject_text(command_not_found(full));
}

}  // namespace kestrine::shell
