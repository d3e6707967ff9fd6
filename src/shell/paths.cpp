/*
 * Works out the per-user folders from environment variables, the user-dirs.dirs file and the
 * password database, and makes folders on request. The home folder is found first because the
 * data, config, document and download fallbacks are built on it; the config folder then says where
 * user-dirs.dirs is read. Resolving paths creates nothing on disk: create_private_folder is a
 * separate step.
 */
#include "shell/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrine::shell {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> process_env(const char* name, void*) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The XDG rules ignore a variable that is empty or not an absolute path.
std::optional<fs::path> absolute_var(EnvLookup env, void* user, const char* name) {
  auto v = env(name, user);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

fs::path home_folder(EnvLookup env, void* user) {
  if (auto h = absolute_var(env, user, "HOME")) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

}  // namespace

std::optional<fs::path> read_user_dir(std::string_view file_text, std::string_view key, const fs::path& home) {
  std::istringstream in{std::string(file_text)};
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view l(line);
    l.remove_prefix(start);
    // The key must be followed directly by '=', so a longer name that starts with the key does not
    // match.
    if (l.substr(0, key.size()) != key || l.size() <= key.size() || l[key.size()] != '=') continue;
    std::string_view value = l.substr(key.size() + 1);
    if (value.size() < 2 || value.front() != '"') continue;
    auto close = value.find('"', 1);
    if (close == std::string_view::npos) continue;
    value = value.substr(1, close - 1);
    std::string expanded;
    // With home /home/a, "$HOME/Music" becomes /home/a/Music.
    if (value.substr(0, 5) == "$HOME") {
      expanded = home.string() + std::string(value.substr(5));
    } else if (!value.empty() && value.front() == '/') {
      expanded = std::string(value);
    } else {
      // A relative value is skipped, so an earlier valid assignment stays in force.
      continue;
    }
    found = fs::path(expanded).lexically_normal();  // the last assignment wins, as in a shell
  }
  return found;
}

std::error_code create_private_folder(const fs::path& folder) {
  fs::path made;
  for (const auto& part : folder.lexically_normal()) {
    made /= part;
    if (part.empty() || part == made.root_path()) continue;
    // Creating first and looking afterwards leaves no gap in which another process could make the
    // folder between a check and the mkdir. For /a/b the calls are /a, then /a/b.
    if (::mkdir(made.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return {err, std::system_category()};
    std::error_code ec;
    // is_directory follows symbolic links, so a link to a folder passes; a failed lookup counts as
    // a non-folder.
    if (!fs::is_directory(made, ec)) return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

AppPaths resolve_app_paths(std::string_view identifier) { return resolve_app_paths(identifier, process_env, nullptr); }

AppPaths resolve_app_paths(std::string_view identifier, EnvLookup env, void* user) {
  AppPaths p;
  p.home = home_folder(env, user);
  fs::path data_home = absolute_var(env, user, "XDG_DATA_HOME").value_or(p.home / ".local/share");
  fs::path config_home = absolute_var(env, user, "XDG_CONFIG_HOME").value_or(p.home / ".config");
  const std::string id(identifier);
  p.app_data = data_home / id;
  p.app_config = config_home / id;
  p.app_local_data = p.app_data;
  p.app_log = p.app_data / "logs";

  std::string user_dirs;
  {
    // A missing file leaves user_dirs empty, and user_dir then moves on to its fallback.
    std::ifstream f(config_home / "user-dirs.dirs");
    if (f) {
      std::ostringstream ss;
      ss << f.rdbuf();
      user_dirs = ss.str();
    }
  }
  // The environment wins over the file, and the file over the fallback under home.
  auto user_dir = [&](const char* var, const char* fallback) {
    if (auto v = absolute_var(env, user, var)) return *v;
    if (auto v = read_user_dir(user_dirs, var, p.home)) return *v;
    return p.home / fallback;
  };
  p.document = user_dir("XDG_DOCUMENTS_DIR", "Documents");
  p.download = user_dir("XDG_DOWNLOAD_DIR", "Downloads");
  // There is no fallback: runtime stays nullopt when the variable is unset, empty or relative.
  if (auto rt = absolute_var(env, user, "XDG_RUNTIME_DIR")) p.runtime = *rt / id;
  return p;
}

}  // namespace kestrine::shell
