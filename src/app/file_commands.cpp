/*
 * Answers the page's file commands: one returns a file's bytes as a JSON array of numbers, another
 * gathers audio files from a list of paths, walking folders recursively. Both build a check from
 * the file-system scopes and refuse a forbidden path before opening it, and the walk puts the
 * entries it meets to the same check. The walking helpers return a failure as text, empty on
 * success, which the handler turns into a rejection. Two smaller commands print a path and start
 * the desktop's sound settings.
 */
#include "app/file_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "shell/acl.h"
#include "shell/plugins/env.h"

extern char** environ;

namespace kestrine::app {

namespace {

// For example, 2 gives "No such file or directory (os error 2)".
std::string os_error(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

// Used to keep out file names that could not stand as text in a JSON answer. Empty input is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // `n` counts the continuation bytes and `cp` starts with the lead byte's payload bits. For
      // C3 A9, n is 1 and cp is 3; the loop below then makes (3 << 6) | 0x29 = 0xE9.
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n, so a sequence cut off by the end of the text is
    // refused before it is read.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::string join(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

using FolderId = std::pair<dev_t, ino_t>;

// Goes depth first and appends matches to `out`. `on_path` holds the device and inode of the
// folders from the root down to this one, not of all those visited, so loops are cut while a
// folder reachable by two separate routes is listed under both. An empty `allowed` sets no limit.
std::string walk(const std::string& folder, std::vector<std::string>& out, std::set<FolderId>& on_path,
                 const PathCheck& allowed) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return "Failed to read directory '" + folder + "': " + os_error(errno);
  struct stat self;
  bool have_self = ::fstat(::dirfd(d), &self) == 0;
  if (have_self) on_path.insert({self.st_dev, self.st_ino});
  std::string failure;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each pass because the calls below may leave it set.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) failure = "Failed to read entry: " + os_error(errno);
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = join(folder, e->d_name);
    // stat follows links, so a linked file or folder is treated as its target.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;  // a dangling link is neither folder nor file
    // An entry outside the scope (a link out of a granted folder) is skipped like any other.
    if (allowed && !allowed(path)) continue;
    if (S_ISDIR(st.st_mode)) {
      // A link back into a folder being walked would make the walk endless.
      if (on_path.count({st.st_dev, st.st_ino})) continue;
      failure = walk(path, out, on_path, allowed);
      // A failure in a subfolder ends the whole walk, but by break, so this folder is still closed
      // and taken off the path.
      if (!failure.empty()) break;
    } else if (S_ISREG(st.st_mode) && is_audio_extension(path_extension(path)) && valid_utf8(path)) {
      out.push_back(std::move(path));
    }
  }
  ::closedir(d);
  if (have_self) on_path.erase({self.st_dev, self.st_ino});
  return failure;
}

// The page may read through these commands only what the file-system plugin's reading
// commands may: their scopes, the global deny list and the paths picked in dialogs.
PathCheck read_scope(const shell::Request& req, std::initializer_list<std::string_view> keys) {
  auto env = shell::plugin_env(req.app);
  // Without an environment or context the check refuses every path.
  if (!env || !env->context) return [](const std::string&) { return false; };
  std::vector<std::shared_ptr<shell::PathScope>> scopes;
  for (auto key : keys) scopes.push_back(std::make_shared<shell::PathScope>(env->context->capability, key, env->paths));
  return [env, scopes = std::move(scopes)](const std::string& path) {
    // One scope that allows the path is enough. The lambda holds the scopes and `env` itself
    // because it is called after read_scope has returned.
    return std::any_of(scopes.begin(), scopes.end(),
                       [&](const auto& scope) { return scope->allows(path, &env->picked); });
  };
}

std::string forbidden(const std::string& path) { return "forbidden path: " + path; }

}  // namespace

// The result is a view into `path`, without the dot. "a/b.tar.gz" gives "gz" and "b.wav/" gives
// "wav"; "kit/.wav" gives nothing, because the dot is at position 0 of the name.
std::string_view path_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool is_audio_extension(std::string_view extension) {
  if (extension.empty() || !valid_utf8(extension)) return false;
  return std::any_of(std::begin(kAudioExtensions), std::end(kAudioExtensions), [&](std::string_view want) {
    return want.size() == extension.size() &&
           std::equal(want.begin(), want.end(), extension.begin(), [](char a, char b) {
             // Only the given extension is lowered, and only in ASCII, so the entries of
             // kAudioExtensions must be in lower case to match.
             return a == ((b >= 'A' && b <= 'Z') ? char(b - 'A' + 'a') : b);
           });
  });
}

std::string collect_audio_files(const std::string& folder, std::vector<std::string>& out, const PathCheck& allowed) {
  std::set<FolderId> on_path;
  // On failure `out` keeps what was found before it, so look at the returned text first.
  return walk(folder, out, on_path, allowed);
}

// The file is not opened: the path is printed and the answer is a fixed text.
void process_file(shell::Request& req) {
  std::string error;
  auto path = shell::arg_string(req, "filepath", error);
  if (!path) {
    req.resolver.reject_text(error);
    return;
  }
  std::printf("Processing file: %s\n", path->c_str());
  std::fflush(stdout);
  req.resolver.resolve(shell::Json(std::string(kProcessFileGreeting)));
}

void read_file_bytes(shell::Request& req) {
  std::string error;
  auto path = shell::arg_string(req, "path", error);
  if (!path) {
    req.resolver.reject_text(error);
    return;
  }
  if (!read_scope(req, {"plugin:fs|read_file"})(*path)) {
    req.resolver.reject_text(forbidden(*path));
    return;
  }
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  // Saved at once, since later calls may overwrite errno.
  int failure = fd < 0 ? errno : 0;
  std::string text;
  struct stat st;
  // The answer takes about four times the file in memory: refuse big files before reading.
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > kMaxReadFileBytes) {
    ::close(fd);
    req.resolver.reject_text("Failed to read file '" + *path + "': the file is larger than " +
                             std::to_string(kMaxReadFileBytes >> 20) + " MiB");
    return;
  }
  if (fd >= 0) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        // A signal interrupted the read before it returned data, so it is tried again.
        if (errno == EINTR) continue;
        failure = errno;
        break;
      }
      if (n == 0) break;
      text.append(buf, std::size_t(n));
      if (text.size() > kMaxReadFileBytes) {  // grew while read, or not a regular file
        failure = EFBIG;
        break;
      }
    }
    ::close(fd);
  }
  if (failure) {
    req.resolver.reject_text("Failed to read file '" + *path + "': " + os_error(failure));
    return;
  }
  // Written by hand: a large file's array is built far faster than through JSON values.
  std::string json;
  // A byte takes at most three digits and a comma, and the brackets take two more. Bytes 0 and 255
  // give "[0,255]", 7 characters of the 10 reserved.
  json.reserve(text.size() * 4 + 2);
  json += '[';
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i) json += ',';
    // Without the cast, byte 255 would come out as -1 where char is signed.
    json += std::to_string(static_cast<unsigned char>(text[i]));
  }
  json += ']';
  req.resolver.respond(shell::Reply::json_raw(std::move(json)));
}

void get_audio_files_from_paths(shell::Request& req) {
  std::string error;
  auto paths = shell::arg_string_list(req, "paths", error);
  if (!paths) {
    req.resolver.reject_text(error);
    return;
  }
  PathCheck allowed = read_scope(req, {"plugin:fs|read_dir", "plugin:fs|read_file"});
  // The whole list is checked before any path is examined, so one forbidden path refuses the
  // request.
  for (const auto& p : *paths) {
    if (!allowed(p)) {
      req.resolver.reject_text(forbidden(p));
      return;
    }
  }
  std::vector<std::string> found;
  for (const auto& p : *paths) {
    struct stat st;
    // A path that is missing or cannot be examined is skipped, not reported.
    if (::stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      std::string failure = collect_audio_files(p, found, allowed);
      if (!failure.empty()) {
        req.resolver.reject_text(failure);
        return;
      }
    } else if (S_ISREG(st.st_mode) && is_audio_extension(path_extension(p))) {
      found.push_back(p);
    }
  }
  // readdir gives no fixed order, so sorting makes the answer repeatable. Duplicates stay: naming
  // a folder and a file inside it can list that file twice.
  std::sort(found.begin(), found.end());
  req.resolver.resolve(shell::Json(found));
}

void open_microphone_settings(shell::Request& req) {
  // The desktop's sound settings stand in for the system's microphone privacy page.
  char program[] = "gnome-control-center";
  // Arrays rather than literals, because argv takes pointers to non-const char.
  char page[] = "sound";
  char* argv[] = {program, page, nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, so `rc` goes straight into the
  // message.
  int rc = ::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) {
    req.resolver.reject_text("Failed to open microphone settings: " + os_error(rc));
    return;
  }
  // Not waited for; reaped when it ends so it leaves no zombie behind.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  req.resolver.resolve(shell::Json(nullptr));
}

}  // namespace kestrine::app
