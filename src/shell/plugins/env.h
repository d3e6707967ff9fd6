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

}  // namespace kestrine::shell
