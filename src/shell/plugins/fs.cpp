#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

namespace fs = std::filesystem;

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
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() override { on_close(); }
  void on_close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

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

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool invoke(Request& req) override {
    const std::string& c = req.command;
    if (c != "exists" && c != "mkdir" && c != "open" && c != "read_dir" && c != "read_file" && c != "remove" &&
        c != "write" && c != "write_file")
      return false;
    auto env = plugin_env(req.app);
    if (!env || !env->context) return fail(req, "the fs plugin is not set up");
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
        options = Json::parse(percent_decode(*o), nullptr, false);
        if (options.is_discarded()) return fail(req, "invalid `options` header");
      }
    } else {
      std::string error;
      auto p = arg_string(req, "path", error);
      if (!p) return fail(req, error);
      path_text = *p;
      if (auto it = req.args.find("options"); it != req.args.end() && it->is_object()) options = *it;
    }
    auto path = resolve_path(*env, path_text, options);
    if (!path) return fail(req, "forbidden path: " + path_text);
    PathScope scope(env->context->capability, "plugin:fs|" + c, env->paths);
    if (!scope.allows(*path, &env->picked)) return fail(req, "forbidden path: " + *path);

    if (c == "exists") {
      struct stat st;
      req.resolver.resolve(Json(::stat(path->c_str(), &st) == 0));
    } else if (c == "mkdir") {
      bool recursive = flag(options, "recursive");
      std::error_code ec;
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
      if (!make_download_folder(req, *env, *path)) return true;
      write_file(req, *path, options);
    } else if (c == "open") {
      if (!make_download_folder(req, *env, *path)) return true;
      open(req, *env, *path, options);
    }
    return true;
  }

 private:
  static bool fail(Request& req, const std::string& text) {
    req.resolver.reject_text(text);
    return true;
  }
  static bool flag(const Json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  }

  // The Downloads folder is made the first time a file is saved straight into it, as the
  // platform's known folder always exists elsewhere; a refusal names the folder.
  static bool make_download_folder(Request& req, const PluginEnv& env, const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    if ((folder / "").lexically_normal() != (env.paths.download / "").lexically_normal()) return true;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    if (auto err = create_private_folder(folder)) {
      req.resolver.reject_text("failed to create the download folder " + folder.string() + " with error: " +
                               os_error(err));
      return false;
    }
    return true;
  }

  // An absolute path, a "file://" URL, or a path relative to the `baseDir` option.
  static std::optional<std::string> resolve_path(const PluginEnv& env, std::string text, const Json& options) {
    if (text.rfind("file://", 0) == 0) text = percent_decode(text.substr(7));
    if (auto b = options.find("baseDir"); b != options.end() && b->is_number_integer()) {
      auto base = base_directory(env.paths, b->get<std::int64_t>());
      if (!base) return std::nullopt;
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
    if (req.raw_body) return std::move(req.body);
    const Json* d = arg_value(req, "data", error);
    if (!d) return std::nullopt;
    Bytes out;
    if (d->is_string()) {
      const std::string& s = d->get_ref<const std::string&>();
      return Bytes(s.begin(), s.end());
    }
    if (!d->is_array()) {
      error = invalid_args("data", req.command, json_type_reason(*d, "a sequence of bytes"));
      return std::nullopt;
    }
    for (const auto& v : *d) {
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
        error = invalid_args("data", req.command, json_type_reason(v, "u8"));
        return std::nullopt;
      }
      out.push_back(std::uint8_t(v.get<std::uint64_t>()));
    }
    return out;
  }

  static void write_file(Request& req, const std::string& path, const Json& options) {
    std::string error;
    auto data = data_of(req, error);
    if (!data) {
      req.resolver.reject_text(error);
      return;
    }
    int flags = O_WRONLY | O_CLOEXEC;
    flags |= flag(options, "append") ? O_APPEND : O_TRUNC;
    auto create = options.find("create");
    if (create == options.end() || !create->is_boolean() || create->get<bool>()) flags |= O_CREAT;
    if (flag(options, "createNew")) flags |= O_CREAT | O_EXCL;
    int fd = ::open(path.c_str(), flags, 0644);
    int err = 0;
    if (fd < 0 || !write_all(fd, data->data(), data->size(), err)) {
      if (fd < 0) err = errno;
      else ::close(fd);
      req.resolver.reject_text("failed to write file at path: " + path + " with error: " + os_error(err));
      return;
    }
    ::close(fd);
    req.resolver.resolve(Json(nullptr));
  }

  static void open(Request& req, PluginEnv& env, const std::string& path, const Json& options) {
    bool read = flag(options, "read"), write = flag(options, "write"), append = flag(options, "append");
    if (!read && !write && !append) read = true;
    int flags = O_CLOEXEC | ((write || append) ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
    if (append) flags |= O_APPEND;
    if (flag(options, "truncate")) flags |= O_TRUNC;
    if (flag(options, "create")) flags |= O_CREAT;
    if (flag(options, "createNew")) flags |= O_CREAT | O_EXCL;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
      req.resolver.reject_text("failed to open file at path: " + path + " with error: " + os_error(errno));
      return;
    }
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
        if (end && *end == '\0' && !h->empty() && v <= 0xffffffffUL) rid = std::uint32_t(v);
      }
      if (!rid) return fail(req, "missing or invalid `rid` header");
    } else {
      rid = arg_u32(req, "rid", error);
      if (!rid) return fail(req, error);
    }
    auto file = env.resources.get_as<OpenFile>(*rid);
    if (!file) return fail(req, invalid_resource(*rid));
    auto data = data_of(req, error);
    if (!data) return fail(req, error);
    int err = 0;
    if (!write_all(file->fd(), data->data(), data->size(), err)) {
      return fail(req, "failed to write to file with error: " + os_error(err));
    }
    req.resolver.resolve(Json(data->size()));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace kestrine::shell
