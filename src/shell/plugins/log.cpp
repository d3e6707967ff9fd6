/*
 * Passes a page's "log" command to the sink given at construction. The level is checked before the
 * message, and a bad argument rejects the request with its error text. Other commands return false
 * with the resolver untouched.
 */
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

class LogPlugin final : public Plugin {
 public:
  explicit LogPlugin(PageLogSink sink) : sink_(std::move(sink)) {}
  std::string_view name() const override { return "log"; }
  bool invoke(Request& req) override {
    if (req.command != "log") return false;
    std::string error;
    auto level = arg_u8(req, "level", error);
    if (level && (*level < 1 || *level > 5)) {
      error = invalid_args("level", req.command,
                           "invalid value: integer `" + std::to_string(*level) + "`, expected a level from 1 to 5");
      // Clearing the level sends 0 or 6 down the same rejection path as an unreadable one, and
      // keeps *level valid below, since a message is read only when a level exists.
      level.reset();
    }
    auto message = level ? arg_string(req, "message", error) : std::nullopt;
    if (!message) {
      req.resolver.reject_text(error);
      return true;
    }
    // Page lines carry the target "webview", with the page's location when it sent one.
    std::string target = "webview";
    if (auto it = req.args.find("location"); it != req.args.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      target += ":" + it->get<std::string>();
    }
    // An empty sink drops the line, but the page still gets success.
    if (sink_) sink_(target, *level, *message);
    req.resolver.resolve(Json(nullptr));
    return true;
  }

 private:
  PageLogSink sink_;
};

}  // namespace

std::unique_ptr<Plugin> make_log_plugin(PageLogSink sink) { return std::make_unique<LogPlugin>(std::move(sink)); }

}  // namespace kestrine::shell
