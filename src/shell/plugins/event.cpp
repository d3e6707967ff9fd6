/*
 * Answers the page's event commands. Each one checks its arguments first, then replies through the
 * request's resolver, while an unknown command returns false with no reply. Listening records
 * nothing here but hands out an id, and emitting passes the name and payload to the application's
 * event hub.
 */
#include <atomic>

#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

// Event names travel as SSE field values and in script calls; keep them to plain text.
bool valid_event_name(std::string_view name) {
  // Letters and digits are ASCII only: "sync/done:1" passes, while "sync done", "sync.done" and an
  // empty name are refused.
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

constexpr std::string_view kBadName = "only alphanumeric, '-', '/', ':', '_' permitted for event names";

class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  bool invoke(Request& req) override {
    const std::string& c = req.command;
    std::string error;
    if (c == "listen") {
      // Native events reach every page listener through its transport; the id only
      // lets the page pair its unlisten.
      auto event = arg_string(req, "event", error);
      if (!event) return reject(req, error);
      if (!valid_event_name(*event)) return reject(req, std::string(kBadName));
      req.resolver.resolve(Json(next_id_++));
    } else if (c == "unlisten") {
      auto event = arg_string(req, "event", error);
      if (!event) return reject(req, error);
      // The id is checked for its form only, since listen kept no record to remove.
      if (!arg_u32(req, "eventId", error)) return reject(req, error);
      req.resolver.resolve(Json(nullptr));
    } else if (c == "emit" || c == "emit_to") {
      auto event = arg_string(req, "event", error);
      if (!event) return reject(req, error);
      if (!valid_event_name(*event)) return reject(req, std::string(kBadName));
      Json payload = nullptr;
      // An emit without a payload is sent on with null, not refused.
      if (auto it = req.args.find("payload"); it != req.args.end()) payload = *it;
      req.app.events->emit(*event, payload);
      req.resolver.resolve(Json(nullptr));
    } else {
      return false;
    }
    return true;
  }

 private:
  // Returns true because a refused command has still been answered; false is kept for commands
  // this plugin does not know.
  static bool reject(Request& req, const std::string& error) {
    req.resolver.reject_text(error);
    return true;
  }
  std::atomic<std::uint32_t> next_id_{1};
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace kestrine::shell
