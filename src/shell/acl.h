// The capability check and the file and address scopes of granted plugin commands.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/paths.h"
#include "shell/router.h"

namespace kestrine::shell {

// Whether `key` ("plugin:fs|read_file") is granted to the caller's window and page.
bool capability_grants(const Capability& cap, std::string_view key, const Caller& caller);
AccessCheck make_access_check(const Capability& cap);

// '*' matches a run of characters within one path segment, '**' as a whole segment
// matches any number of segments (none included); every other character is literal.
bool path_glob_match(std::string_view pattern, std::string_view path);
// '*' matches any rest, '/' included; every other character is literal.
bool url_glob_match(std::string_view pattern, std::string_view url);

// An absolute path with "." segments and repeated separators removed. Refuses (nullopt)
// a relative path and any ".." segment: the scopes are matched on text, and a ".."
// would walk out of a folder that the text seems to stay in.
std::optional<std::string> normalize_scope_path(std::string_view path);

// Paths the user picked in a dialog: allowed to the file-system commands for the run.
class PickedPaths {
 public:
  void add_file(const std::string& path);
  void add_folder(const std::string& path, bool recursive);
  bool allows(const std::string& normalized) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> patterns_;
};

// The path scope of one command, the plugin's global scope joined in, with the base
// folder variables ($APPDATA, $APPLOCALDATA, $APPLOG, $DOCUMENT, $DOWNLOAD) resolved.
class PathScope {
 public:
  PathScope(const Capability& cap, std::string_view key, const AppPaths& paths);
  // True when the path (normalised, and again with every link resolved) matches an
  // allowed entry or a picked path, and no denied entry.
  bool allows(std::string_view path, const PickedPaths* picked = nullptr) const;
  // For a place already resolved (`real`, no links left, e.g. an opened folder joined
  // with a name) that was reached through `requested`: true when `real` matches an
  // allowed entry and no denied one, or `requested` was picked and still resolves to `real`.
  bool allows_real(std::string_view real, std::string_view requested, const PickedPaths* picked) const;

 private:
  struct Patterns {
    std::vector<std::string> allow, deny;
  };
  Patterns raw_, canonical_;
};

// The address scope of one command: allowed when an entry matches and none is denied.
bool url_scope_allows(const Capability& cap, std::string_view key, std::string_view url);

}  // namespace kestrine::shell
