/*
 * Provides the application's own facts to the page and assembles the list of core plugins. While
 * being set up, the app plugin also resolves the per-user paths and puts them, with the context,
 * into the managed state as a PluginEnv. A second kind of plugin claims a name but handles no
 * command.
 */
#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

// Keeps a reference to the caller's context, and setup stores the address of that same object in
// the PluginEnv, so the context must outlive both the plugin and the managed state.
class AppPlugin final : public Plugin {
 public:
  explicit AppPlugin(const AppContext& context) : context_(context) {}
  std::string_view name() const override { return "app"; }
  void setup(AppHandle& app) override {
    auto env = std::make_shared<PluginEnv>();
    env->context = &context_;
    env->paths = resolve_app_paths(context_.identifier);
    app.state->manage(env);
  }
  // Returns true once the request has been answered. For an unknown command it returns false and
  // leaves the resolver untouched, so the caller still has a request to answer.
  bool invoke(Request& req) override {
    const std::string& c = req.command;
    if (c == "version") {
      req.resolver.resolve(Json(context_.version));
    } else if (c == "name") {
      req.resolver.resolve(Json(context_.product_name));
    } else if (c == "identifier") {
      req.resolver.resolve(Json(context_.identifier));
    } else if (c == "shell_version") {
      req.resolver.resolve(Json(std::string(kShellVersion)));
    } else if (c == "bundle_type") {
      // Not installed from a bundle format the shell knows of.
      req.resolver.resolve(Json(nullptr));
    } else if (c == "supports_multiple_windows") {
      req.resolver.resolve(Json(true));
    } else if (c == "register_listener" || c == "remove_listener") {
      // App-level listeners (a mobile back button) have no source on this desktop.
      req.resolver.resolve(Json(nullptr));
    } else {
      return false;
    }
    return true;
  }

 private:
  const AppContext& context_;
};

class EmptyPlugin final : public Plugin {
 public:
  explicit EmptyPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool invoke(Request&) override { return false; }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin(const AppContext& context) { return std::make_unique<AppPlugin>(context); }

std::unique_ptr<Plugin> make_empty_plugin(std::string name) { return std::make_unique<EmptyPlugin>(std::move(name)); }

// The app plugin, whose setup publishes the PluginEnv, comes first in the list.
std::vector<std::unique_ptr<Plugin>> core_plugins(const AppContext& context) {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(make_app_plugin(context));
  out.push_back(make_event_plugin());
  out.push_back(make_path_plugin());
  out.push_back(make_window_plugin());
  out.push_back(make_resources_plugin());
  return out;
}

}  // namespace kestrine::shell
