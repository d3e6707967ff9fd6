/*
 * Gives tests two simple round trips through the shell: "emit" sends a named event with a payload
 * to the application's events, and "echo" returns what it was given.
 */
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

class TestPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "kestrine-test"; }
  bool invoke(Request& req) override {
    if (req.command == "emit") {
      std::string error;
      auto name = arg_string(req, "name", error);
      if (!name) {
        req.resolver.reject_text(error);
        return true;
      }
      // Both arguments are checked before the event goes out, so a rejected call emits nothing.
      const Json* payload = arg_value(req, "payload", error);
      if (!payload) {
        req.resolver.reject_text(error);
        return true;
      }
      req.app.events->emit(*name, *payload);
      req.resolver.resolve(Json(nullptr));
    } else if (req.command == "echo") {
      // The answer takes the form of the request: raw bytes come back as bytes, JSON arguments as
      // JSON.
      if (req.raw_body) {
        req.resolver.resolve_bytes(std::move(req.body));
      } else {
        req.resolver.resolve(req.args);
      }
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_test_plugin() { return std::make_unique<TestPlugin>(); }

}  // namespace kestrine::shell
