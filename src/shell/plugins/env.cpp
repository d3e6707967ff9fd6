/*
 * Keeps the objects the page refers to by number, turns system errors into one text form and maps
 * the page's folder numbers to paths. An object enters the table through add, is found again
 * through get and leaves through close; one mutex guards both the map and the counter.
 */
#include "shell/plugins/env.h"

#include <cstring>

namespace kestrine::shell {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  std::uint32_t rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
  // The entry leaves the map under the lock, but on_close runs after the lock is released, so a
  // handler that calls back into the table cannot deadlock.
  std::shared_ptr<Resource> closed;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    if (it == items_.end()) return false;
    closed = std::move(it->second);
    items_.erase(it);
  }
  closed->on_close();
  return true;
}

std::string invalid_resource(std::uint32_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

std::shared_ptr<PluginEnv> plugin_env(const AppHandle& app) {
  return app.state ? app.state->try_get<PluginEnv>() : nullptr;
}

std::string os_error(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error(const std::error_code& ec) {
  // On Linux both categories carry errno values, so only these get the numbered form.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return os_error(ec.value());
  return ec.message();
}

std::optional<std::filesystem::path> base_directory(const AppPaths& paths, std::int64_t directory) {
  switch (directory) {
    case 6: return paths.document;
    case 7: return paths.download;
    case 13: return paths.app_config;
    case 14: return paths.app_data;
    case 15: return paths.app_local_data;
    case 17: return paths.app_log;
    case 21: return paths.home;
    case 22: return paths.runtime;
    default: return std::nullopt;
  }
}

}  // namespace kestrine::shell
