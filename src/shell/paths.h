// The per-user folders, resolved in one place from the XDG variables so that tests can
// point every one of them at a temporary folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrine::shell {

struct AppPaths {
  std::filesystem::path home;
  std::filesystem::path app_data;        // $XDG_DATA_HOME/<identifier>
  std::filesystem::path app_config;      // $XDG_CONFIG_HOME/<identifier>
  std::filesystem::path app_local_data;  // where the web view keeps its own data
  std::filesystem::path app_log;         // app_data/logs
  std::filesystem::path document;        // XDG documents folder, else ~/Documents
  std::filesystem::path download;        // XDG download folder, else ~/Downloads
  std::optional<std::filesystem::path> runtime;  // $XDG_RUNTIME_DIR/<identifier>
};

// Reads an environment variable; a seam so tests can resolve without touching the
// process environment.
using EnvLookup = std::optional<std::string> (*)(const char* name, void* user);

AppPaths resolve_app_paths(std::string_view identifier);
AppPaths resolve_app_paths(std::string_view identifier, EnvLookup env, void* user);

// The value of one key of an XDG "user-dirs.dirs" file ("$HOME/Music" style, quoted),
// with $HOME expanded; nullopt when the key is absent or its value is not absolute.
std::optional<std::filesystem::path> read_user_dir(std::string_view file_text, std::string_view key,
                                                   const std::filesystem::path& home);

// Makes `folder` and any missing parents, each new one readable by its owner only (a
// fresh account or a minimal desktop has no Downloads folder until something saves
// there). An existing folder is left as it is; a non-folder in the way is an error.
std::error_code create_private_folder(const std::filesystem::path& folder);

}  // namespace kestrine::shell
