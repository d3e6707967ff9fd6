/*
 * Lets the page release a resource it holds by number: "close" drops the entry from the shared
 * resource table, and other commands are left unhandled by returning false.
 */
#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool invoke(Request& req) override {
    if (req.command != "close") return false;
    std::string error;
    auto rid = arg_u32(req, "rid", error);
    if (!rid) {
      req.resolver.reject_text(error);
      return true;
    }
    auto env = plugin_env(req.app);
    // Missing plugin state and an unknown number give the same answer.
    if (!env || !env->resources.close(*rid)) {
      req.resolver.reject_text(invalid_resource(*rid));
      return true;
    }
    req.resolver.resolve(Json(nullptr));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace kestrine::shell
