#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

class AppPlugin final : public Plugin {
 public:
  explicit AppPlugin(const AppContext& context) : context_(context) {}
  std::string_view name() const override { return "app"; }
  bool invoke(Request& req) override {
    if (req.command == "version") {
      req.resolver.resolve(Json(context_.version));
    } else if (req.command == "name") {
      req.resolver.resolve(Json(context_.product_name));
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

std::vector<std::unique_ptr<Plugin>> core_plugins(const AppContext& context) {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(make_app_plugin(context));
  return out;
}

}  // namespace kestrine::shell
