// The application context as the shell reads it: identity, the main window, the page's
// security policy, the granted plugin commands and the embedded assets. Built once per
// launch (src/config/), read-only afterwards and shared by every thread without locking.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace kestrine::shell {

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
};
// Parses "MAJOR.MINOR.PATCH" (no pre-release or build part); nullopt otherwise.
std::optional<Version> parse_version(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string url;  // page of the embedded assets
  std::string title;
  double width = 0, height = 0;          // initial inner size, logical pixels
  double min_width = 0, min_height = 0;  // minimum inner size
  bool create_at_start = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true;
  bool drag_drop_handling = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool form_autofill = true;
};

// One scope entry of a granted command: {"path": pattern} or {"url": pattern}.
struct ScopeEntry {
  enum class Kind { path, url };
  Kind kind = Kind::path;
  std::string pattern;
};

struct GrantedCommand {
  std::string key;  // "plugin:<plugin>|<command>"
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// A plugin's scope for all its commands, joined to each command's own.
struct GlobalScope {
  std::string plugin;
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // window labels the grants are bound to
  bool local_pages_only = true;      // pages served from the embedded assets
  std::vector<GrantedCommand> commands;
  std::vector<GlobalScope> global_scopes;
};

struct AppContext {
  std::string product_name;
  std::string version;
  Version semver;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string app_scheme;  // the page's custom scheme in the desktop window
  std::string csp;         // sent with every HTML page
  std::vector<std::string> deep_link_schemes;
  std::vector<WindowConfig> windows;
  Capability capability;
  const AssetTable* assets = nullptr;
  // Service origins by role that replace the page's own settings (test builds only;
  // empty otherwise). The bootstrap hands them to the page.
  std::map<std::string, std::string> page_origins;
};

}  // namespace kestrine::shell
