/*
 * Answers the page's notification commands and shows texts through the session bus. Permission
 * queries are answered as granted without asking anyone, and list queries return an empty array.
 * Sending is asynchronous: the page's request is resolved as soon as the bus lookup has started,
 * so a null answer does not prove that anything appeared.
 */
#include <gio/gio.h>

#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

// Sends one notification to the desktop's notification service; best effort: with no
// service on the session bus nothing is shown and nothing fails.
void send_notification(const std::string& title, const std::string& body) {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
        // Takes back ownership of the pair allocated for g_bus_get, so it is freed on the early
        // return too. The callback runs after send_notification has returned, which is why the
        // texts are copied rather than referenced.
        std::unique_ptr<std::pair<std::string, std::string>> text(static_cast<std::pair<std::string, std::string>*>(data));
        GDBusConnection* bus = g_bus_get_finish(res, nullptr);
        if (!bus) return;
        // The 0 replaces no earlier notification, the two null pointers build empty arrays, and -1
        // leaves the expiry to the service. With no callback, the reply and any error are dropped.
        g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify",
                               g_variant_new("(susssasa{sv}i)", "Kestrine", 0u, "", text->first.c_str(),
                                             text->second.c_str(), nullptr, nullptr, -1),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
        g_object_unref(bus);
      },
      new std::pair<std::string, std::string>(title, body));
}

// A missing key or a non-string value gives an empty string, so a notification without a title or
// body is still sent.
std::string text_of(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  bool invoke(Request& req) override {
    const std::string& c = req.command;
    if (c == "is_permission_granted") {
      req.resolver.resolve(Json(true));
    } else if (c == "request_permission" || c == "permission_state") {
      req.resolver.resolve(Json("granted"));
    } else if (c == "check_permissions") {
      req.resolver.resolve(Json{{"display", "granted"}});
    } else if (c == "notify" || c == "show") {
      // The fields may sit under "options" or directly in the arguments. If the chosen value is
      // not an object, nothing is sent and the request still resolves.
      Json o = req.args.contains("options") ? req.args["options"] : req.args;
      if (o.is_object()) send_notification(text_of(o, "title"), text_of(o, "body"));
      req.resolver.resolve(Json(nullptr));
    } else if (c == "batch") {
      if (auto it = req.args.find("notifications"); it != req.args.end() && it->is_array()) {
        // Entries that are not objects are skipped without failing the rest of the batch.
        for (const auto& n : *it) {
          if (n.is_object()) send_notification(text_of(n, "title"), text_of(n, "body"));
        }
      }
      req.resolver.resolve(Json(nullptr));
    } else if (c == "get_active" || c == "get_pending" || c == "list_channels") {
      req.resolver.resolve(Json::array());
    } else if (c == "cancel" || c == "remove_active" || c == "create_channel" || c == "delete_channel" ||
               c == "register_action_types" || c == "register_listener") {
      // Nothing is scheduled, kept or grouped on this desktop.
      req.resolver.resolve(Json(nullptr));
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace kestrine::shell
