/*
 * Serves the page's file commands and holds the low-level file helpers other plugins share. A
 * request's path is decoded, made absolute, checked for form and then against the command's scope
 * before any command touches it. Writing a whole file and opening one go further: they open the
 * target's folder, check where it really is, and reach the file only through that descriptor. An
 * opened file goes into the shared resource table, and later "write" requests name it by its id
 * instead of a path.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "shell/invoke_key.h"
#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

// The system may take fewer bytes than offered: if it takes 4 of 10, the loop goes on with the
// remaining 6. A signal that interrupts the call only causes a retry. On failure, some of the
// bytes may already have been written.
bool write_all(int fd, const std::uint8_t* p, std::size_t n, int& err) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

// A path the system cannot hold as given: a NUL (the system would stop reading there),
// a name longer than a folder entry may be, or a path longer than the system takes.
bool impossible_path(std::string_view path) {
  // PATH_MAX counts the closing NUL, so a path of exactly that length is already too long.
  if (path.find('\0') != std::string_view::npos || path.size() >= PATH_MAX) return true;
  std::size_t start = 0;
  // Measures each piece between slashes: "/ab/c" gives "", "ab" and "c". The last piece has no
  // slash after it, so the end of the text stands in for one, and the step past it ends the loop.
  // An empty path passes here.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash - start > NAME_MAX) return true;
    start = slash + 1;
  }
  return false;
}

// Opens the folder of `path` and checks the folder it really is (every link resolved),
// joined with the last component, against the scope. The last component itself is then
// opened with O_NOFOLLOW (a link there is refused or replaced, never followed). Returns
// an errno, or -1 when the real place is outside the scope.
Parent::~Parent() {
  if (fd >= 0) ::close(fd);
}

// Splits off the last component without resolving it: "/a/b/" gives folder "/a" and name "b", and
// "/x" gives folder "/" and name "x". A path without a slash is ENOENT, and "/" alone is EISDIR.
// Callers must tell the negative result from an errno before making an error text of it. Whatever
// the result, a folder that was opened is closed by `out`.
int open_parent(const std::string& path, const PathScope& scope, const PickedPaths& picked, Parent& out) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ENOENT;
  out.name = std::string(p.substr(slash + 1));
  // "." and ".." are refused because, joined to the checked folder, they would name that folder or
  // its parent and not an entry in it.
  if (out.name.empty() || out.name == "." || out.name == "..") return EISDIR;
  std::string folder(slash == 0 ? std::string_view("/") : p.substr(0, slash));
  out.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out.fd < 0) return errno;
  char link[64];
  // The kernel's link for the descriptor gives the real path of the folder that is open. The scope
  // is thus checked on the same folder the caller later hands to openat, even if the path is
  // pointed elsewhere in between.
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", out.fd);
  char real[PATH_MAX + 1];
  ssize_t n = ::readlink(link, real, PATH_MAX);
  if (n <= 0) return errno ? errno : EIO;
  // readlink writes no closing NUL, so the length must come from its result.
  std::string where(real, std::size_t(n));
  // Only the root already ends in a slash; without this test its entries would read "//x".
  if (where.back() != '/') where += '/';
  where += out.name;
  return scope.allows_real(where, path, &picked) ? 0 : -1;
}

// The Downloads folder is made the first time a file is saved straight into it, as the
// platform's known folder always exists elsewhere; a refusal names the folder.
std::string make_download_folder(const PluginEnv& env, const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // Appending an empty part gives both sides a trailing slash, so "/h/Downloads" and
  // "/h/Downloads/" compare equal. A file in a subfolder, such as "/h/Downloads/sub/a", does not
  // match and nothing is made for it.
  if ((folder / "").lexically_normal() != (env.paths.download / "").lexically_normal()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  if (auto err = create_private_folder(folder)) {
    return "failed to create the download folder " + folder.string() + " with error: " + os_error(err);
  }
  return {};
}

std::string random_suffix() {
  std::uint8_t bytes[8];
  os_random(bytes);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0xa7 becomes "a7".
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

namespace {

namespace fs = std::filesystem;

// Decodes "%2F" to 2 * 16 + 15 = 47, a slash. A percent sign without two hexadecimal digits after
// it is kept as it stands, so "100%" comes through unchanged, and "+" is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An open file held by a resource id ("open", then "write").
class OpenFile final : public Resource {
 public:
  // Takes ownership of the descriptor; the caller must not close it.
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() override { on_close(); }
  // Runs when the page closes the id and again from the destructor. Setting -1 makes the second
  // call harmless; otherwise it could close a descriptor whose number had been given out again.
  void on_close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string invalid_path(std::string_view path) {
  std::string shown;
  for (char c : path) {
    if (c == '\0') shown += "\\0";
    else shown += c;
  }
  return "invalid path: " + shown;
}

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool invoke(Request& req) override {
    const std::string& c = req.command;
    // Unknown commands are turned away before anything is answered, so the resolver is still
    // unused when false is returned.
    if (c != "exists" && c != "mkdir" && c != "open" && c != "read_dir" && c != "read_file" && c != "remove" &&
        c != "write" && c != "write_file")
      return false;
    auto env = plugin_env(req.app);
    if (!env || !env->context) return fail(req, "the fs plugin is not set up");
    // "write" carries a resource id and no path, so it skips the path checks below; the path was
    // checked when the file was opened.
    if (c == "write") return write(req, *env);

    // Arguments: {path, options} as JSON, or for write_file a raw body with the path and
    // options in request headers.
    std::string path_text;
    Json options = Json::object();
    if (req.raw_body) {
      const std::string* h = req.header("path");
      if (!h) return fail(req, "missing file path in the `path` header");
      path_text = percent_decode(*h);
      if (const std::string* o = req.header("options")) {
        options = parse_json_bounded(percent_decode(*o));
        if (options.is_discarded()) return fail(req, "invalid `options` header");
      }
    } else {
      std::string error;
      auto p = arg_string(req, "path", error);
      if (!p) return fail(req, error);
      path_text = *p;
      if (auto it = req.args.find("options"); it != req.args.end() && it->is_object()) options = *it;
    }
    if (impossible_path(path_text)) return fail(req, invalid_path(path_text));
    auto path = resolve_path(*env, path_text, options);
    if (!path) return fail(req, "forbidden path: " + path_text);
    if (impossible_path(*path)) return fail(req, invalid_path(*path));
    // The key includes the command, so "plugin:fs|remove" is looked up separately from
    // "plugin:fs|read_file".
    PathScope scope(env->context->capability, "plugin:fs|" + c, env->paths);
    if (!scope.allows(*path, &env->picked)) return fail(req, "forbidden path: " + *path);

    if (c == "exists") {
      struct stat st;
      // stat follows links, so a link whose target is gone answers false, as does any other
      // failure to reach the path.
      req.resolver.resolve(Json(::stat(path->c_str(), &st) == 0));
    } else if (c == "mkdir") {
      bool recursive = flag(options, "recursive");
      std::error_code ec;
      // With `recursive` a folder that is already there counts as success; the plain mkdir reports
      // it as an error.
      if (recursive) {
        fs::create_directories(*path, ec);
      } else if (::mkdir(path->c_str(), 0777) != 0) {
        ec = std::error_code(errno, std::system_category());
      }
      if (ec) return fail(req, "failed to create directory at path: " + *path + " with error: " + os_error(ec));
      req.resolver.resolve(Json(nullptr));
    } else if (c == "read_dir") {
      read_dir(req, *path);
    } else if (c == "read_file") {
      read_file(req, *path);
    } else if (c == "remove") {
      remove(req, *path, flag(options, "recursive"));
    } else if (c == "write_file") {
      // Must come before the write, because open_parent fails when the folder is missing.
      if (auto made = make_download_folder(*env, *path); !made.empty()) return fail(req, made);
      write_file(req, *env, scope, *path, options);
    } else if (c == "open") {
      if (auto made = make_download_folder(*env, *path); !made.empty()) return fail(req, made);
      open(req, *env, scope, *path, options);
    }
    return true;
  }

 private:
  static bool fail(Request& req, const std::string& text) {
    req.resolver.reject_text(text);
    return true;
  }
  // A missing option, or one that is not a JSON boolean, counts as false; the text "true" does
  // too.
  static bool flag(const Json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  }

  // An absolute path, a "file://" URL, or a path relative to the `baseDir` option.
  static std::optional<std::string> resolve_path(const PluginEnv& env, std::string text, const Json& options) {
    if (text.rfind("file://", 0) == 0) text = percent_decode(text.substr(7));
    if (auto b = options.find("baseDir"); b != options.end() && b->is_number_integer()) {
      auto base = base_directory(env.paths, b->get<std::int64_t>());
      if (!base) return std::nullopt;
      // Joining an absolute path would discard the base folder altogether, so it is refused.
      if (!text.empty() && text.front() == '/') return std::nullopt;
      return (*base / text).string();
    }
    if (text.empty() || text.front() != '/') return std::nullopt;
    return text;
  }

  static void read_dir(Request& req, const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) {
      req.resolver.reject_text("failed to read directory at path: " + path + " with error: " + os_error(errno));
      return;
    }
    Json out = Json::array();
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      bool is_dir = false, is_file = false, is_link = false;
      // Looks at the entry itself, so a link is listed as a link whatever it points to. An entry
      // that cannot be examined, perhaps because it has just been removed, is still listed with
      // all three flags false.
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        is_dir = S_ISDIR(st.st_mode);
        is_file = S_ISREG(st.st_mode);
        is_link = S_ISLNK(st.st_mode);
      }
      out.push_back(Json{{"name", name}, {"isDirectory", is_dir}, {"isFile", is_file}, {"isSymlink", is_link}});
    }
    ::closedir(d);
    req.resolver.resolve(out);
  }

  static void read_file(Request& req, const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      req.resolver.reject_text("failed to open file at path: " + path + " with error: " + os_error(errno));
      return;
    }
    Bytes bytes;
    std::uint8_t buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved first, since close may change errno.
        int err = errno;
        ::close(fd);
        req.resolver.reject_text("failed to read file at path: " + path + " with error: " + os_error(err));
        return;
      }
      if (n == 0) break;
      bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fd);
    req.resolver.resolve_bytes(std::move(bytes));
  }

  static void remove(Request& req, const std::string& path, bool recursive) {
    struct stat st;
    std::error_code ec;
    // lstat keeps a link to a folder out of the folder branch: the link itself is unlinked and the
    // folder's contents stay.
    if (::lstat(path.c_str(), &st) != 0) {
      ec = std::error_code(errno, std::system_category());
    } else if (S_ISDIR(st.st_mode)) {
      if (recursive) fs::remove_all(path, ec);
      else if (::rmdir(path.c_str()) != 0) ec = std::error_code(errno, std::system_category());
    } else if (::unlink(path.c_str()) != 0) {
      ec = std::error_code(errno, std::system_category());
    }
    if (ec) {
      req.resolver.reject_text("failed to remove path: " + path + " with error: " + os_error(ec));
      return;
    }
    req.resolver.resolve(Json(nullptr));
  }

  // The bytes to write: the raw body, or a JSON `data` array of byte values.
  static std::optional<Bytes> data_of(Request& req, std::string& error) {
    // Moves the body out of the request, so it can be taken only once.
    if (req.raw_body) return std::move(req.body);
    const Json* d = arg_value(req, "data", error);
    if (!d) return std::nullopt;
    Bytes out;
    if (d->is_string()) {
      // A JSON string is also accepted and written byte for byte.
      const std::string& s = d->get_ref<const std::string&>();
      return Bytes(s.begin(), s.end());
    }
    if (!d->is_array()) {
      error = invalid_args("data", req.command, json_type_reason(*d, "a sequence of bytes"));
      return std::nullopt;
    }
    for (const auto& v : *d) {
      // Refuses -1, 1.5 and 256 alike; the array [104, 105] becomes the two bytes of "hi".
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
        error = invalid_args("data", req.command, json_type_reason(v, "u8"));
        return std::nullopt;
      }
      out.push_back(std::uint8_t(v.get<std::uint64_t>()));
    }
    return out;
  }

  // A whole-file write goes to a new file beside the target, flushed, then renamed over
  // it: a failure (a full disk) leaves the old file as it was and no new half file.
  // Appending writes to the file itself. A link as the target is replaced, never followed.
  static void write_file(Request& req, PluginEnv& env, const PathScope& scope, const std::string& path,
                         const Json& options) {
    std::string error;
    auto data = data_of(req, error);
    if (!data) {
      req.resolver.reject_text(error);
      return;
    }
    auto failed = [&](int err) {
      if (err < 0) return req.resolver.reject_text("forbidden path: " + path);
      req.resolver.reject_text("failed to write file at path: " + path + " with error: " + os_error(err));
    };
    Parent parent;
    if (int err = open_parent(path, scope, env.picked, parent)) return failed(err);
    auto create = options.find("create");
    // Creating is the default; only an explicit `create: false` turns it off, and `createNew`
    // overrides even that.
    const bool may_create = create == options.end() || !create->is_boolean() || create->get<bool>();
    const bool create_new = flag(options, "createNew");
    int err = 0;
    if (flag(options, "append")) {
      int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_APPEND;
      if (may_create || create_new) flags |= O_CREAT;
      if (create_new) flags |= O_EXCL;
      int fd = ::openat(parent.fd, parent.name.c_str(), flags, 0644);
      if (fd < 0) return failed(errno);
      bool ok = write_all(fd, data->data(), data->size(), err);
      // close can report a write error that came late. It is recorded only if nothing failed
      // before, so the first error is the one shown.
      if (::close(fd) != 0 && ok) ok = false, err = errno;
      if (!ok) return failed(err);
      req.resolver.resolve(Json(nullptr));
      return;
    }
    struct stat old;
    // Does not follow links, so a link counts as an existing entry, even one with a missing
    // target, and the rename below replaces it.
    const bool exists = ::fstatat(parent.fd, parent.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return failed(errno);
    if (exists && create_new) return failed(EEXIST);
    if (!exists && !may_create && !create_new) return failed(ENOENT);
    if (exists && S_ISDIR(old.st_mode)) return failed(EISDIR);
    // The temporary file shares the target's folder because a rename cannot cross file systems.
    const std::string tmp = ".kestrine-write-" + random_suffix();
    int fd = ::openat(parent.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return failed(errno);
    bool ok = write_all(fd, data->data(), data->size(), err);
    // An overwritten file keeps its permissions.
    if (ok && exists && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) ok = false, err = errno;
    // Flushed before the rename; otherwise a crash could leave the target's name on a file whose
    // contents never reached the disk.
    if (ok && ::fsync(fd) != 0) ok = false, err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (ok) {
      // Another program may create the target after the check above; with `createNew` the rename
      // then fails with EEXIST and does not overwrite it.
      unsigned how = create_new ? RENAME_NOREPLACE : 0;
      if (::renameat2(parent.fd, tmp.c_str(), parent.fd, parent.name.c_str(), how) != 0) ok = false, err = errno;
    }
    if (!ok) {
      ::unlinkat(parent.fd, tmp.c_str(), 0);
      return failed(err);
    }
    ::fsync(parent.fd);
    req.resolver.resolve(Json(nullptr));
  }

  static void open(Request& req, PluginEnv& env, const PathScope& scope, const std::string& path,
                   const Json& options) {
    bool read = flag(options, "read"), write = flag(options, "write"), append = flag(options, "append");
    // Without any access option the file is opened for reading. `read` with `write` gives O_RDWR,
    // and `append` alone gives O_WRONLY with O_APPEND.
    if (!read && !write && !append) read = true;
    int flags = O_CLOEXEC | O_NOFOLLOW | ((write || append) ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
    if (append) flags |= O_APPEND;
    if (flag(options, "truncate")) flags |= O_TRUNC;
    if (flag(options, "create")) flags |= O_CREAT;
    if (flag(options, "createNew")) flags |= O_CREAT | O_EXCL;
    Parent parent;
    int fd = -1;
    if (int err = open_parent(path, scope, env.picked, parent); err < 0) {
      req.resolver.reject_text("forbidden path: " + path);
      return;
    } else if (err > 0) {
      // Puts the folder's error where the shared failure branch below reads it, as if openat
      // itself had failed.
      errno = err;
    } else {
      fd = ::openat(parent.fd, parent.name.c_str(), flags, 0644);
    }
    if (fd < 0) {
      req.resolver.reject_text("failed to open file at path: " + path + " with error: " + os_error(errno));
      return;
    }
    // From here the table's entry owns the descriptor; the folder's own descriptor closes on
    // return without affecting it.
    req.resolver.resolve(Json(env.resources.add(std::make_shared<OpenFile>(fd))));
  }

  static bool write(Request& req, PluginEnv& env) {
    std::optional<std::uint32_t> rid;
    std::string error;
    if (req.raw_body) {
      const std::string* h = req.header("rid");
      if (h) {
        char* end = nullptr;
        unsigned long v = std::strtoul(h->c_str(), &end, 10);
        // The number must run to the end of the header, so "12x" is refused. The upper bound stops
        // a larger value from being cut down to another id: 4294967297 would become 1.
        if (end && *end == '\0' && !h->empty() && v <= 0xffffffffUL) rid = std::uint32_t(v);
      }
      if (!rid) return fail(req, "missing or invalid `rid` header");
    } else {
      rid = arg_u32(req, "rid", error);
      if (!rid) return fail(req, error);
    }
    // Also null when the id is open but belongs to another kind of resource, such as a fetch.
    auto file = env.resources.get_as<OpenFile>(*rid);
    if (!file) return fail(req, invalid_resource(*rid));
    auto data = data_of(req, error);
    if (!data) return fail(req, error);
    int err = 0;
    if (!write_all(file->fd(), data->data(), data->size(), err)) {
      return fail(req, "failed to write to file with error: " + os_error(err));
    }
    // write_all either writes everything or fails, so the full size is the count written.
    req.resolver.resolve(Json(data->size()));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace kestrine::shell
