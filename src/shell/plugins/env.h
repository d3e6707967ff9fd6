// What the shell's page-facing plugins share: the application context, the per-user
// folders, the paths picked in dialogs this run, and the table of open resources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/acl.h"
#include "shell/context.h"
#include "shell/paths.h"
#include "shell/shell.h"

namespace kestrine::shell {

// Something the page holds by a resource id ("rid") until it closes it.
class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the page closes the id.
  virtual void on_close() {}
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(std::uint32_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  // False when the id is not open.
  bool close(std::uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
};

// "resource id {} is invalid"
std::string invalid_resource(std::uint32_t rid);

struct PluginEnv {
  const AppContext* context = nullptr;
  AppPaths paths;
  PickedPaths picked;
  ResourceTable resources;
};

// Managed by the "app" plugin's set-up, the first of all; nullptr before that.
std::shared_ptr<PluginEnv> plugin_env(const AppHandle& app);

// The system's text of an error number: "No such file or directory (os error 2)".
std::string os_error(int error_number);
std::string os_error(const std::error_code& ec);

// The folder of a base-directory number as the page's path wrappers send it (6
// Document, 7 Download, 14 AppData, 15 AppLocalData, 17 AppLog, ...); nullopt for one
// this platform does not have.
std::optional<std::filesystem::path> base_directory(const AppPaths& paths, std::int64_t directory);

// Writes all of `n` bytes; false with `err` set when the system refuses.
bool write_all(int fd, const std::uint8_t* p, std::size_t n, int& err);
// A path the system cannot hold as given: a NUL, an over-long name or path.
bool impossible_path(std::string_view path);
// Makes the Downloads folder when `path` names a file straight in it and the folder is
// missing; empty, or the error text naming the folder.
std::string make_download_folder(const PluginEnv& env, const std::string& path);
// Sixteen random hexadecimal digits, for temporary names.
std::string random_suffix();

// A file's folder, opened, so the file is reached from the folder that was checked and
// not from whatever its path names a moment later.
struct Parent {
  int fd = -1;
  std::string name;  // the last component
  Parent() = default;
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;
  ~Parent();
};

// Opens the folder of `path` and checks the folder it really is (every link resolved),
// joined with the last component, against the scope. Returns an errno, or -1 when the
// real place is outside the scope.
int open_parent(const std::string& path, const PathScope& scope, const PickedPaths& picked, Parent& out);

}  // namespace kestrine::shell
