/*
 * Answers the page's window commands from two sources: the configured windows decide which labels
 * exist, and a registry holds the native window attached under a label, if there is one. A request
 * for a known label first takes a status snapshot, from the native window or else made up from the
 * configuration. Queries are answered from that snapshot; changes are passed to the native window,
 * or just acknowledged when there is none. The plugin's set-up creates the registry and shares it
 * through the application's state, so it must run before a window can attach.
 */
#include "shell/plugins/window.h"

#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

// Attaching again under a label replaces the earlier window. Its last reference may be dropped
// while the lock is held, here and in detach, so a WindowOps destructor must not call the
// registry.
void WindowRegistry::attach(const std::string& label, std::shared_ptr<WindowOps> ops) {
  std::lock_guard lock(mutex_);
  windows_[label] = std::move(ops);
}
void WindowRegistry::detach(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}
// Hands out shared ownership, so the caller can go on using the window without the lock even if it
// is detached meanwhile.
std::shared_ptr<WindowOps> WindowRegistry::find(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

namespace {

Json size_json(Size s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(Position p) { return Json{{"x", p.x}, {"y", p.y}}; }

// What a configured window without a native one looks like (headless, or before the
// window exists): shown, focused, at its configured size.
WindowStatus configured_status(const WindowConfig& w) {
  // Fields not set below keep their defaults: visible, focused, scale 1.0, positions at zero and
  // no theme.
  WindowStatus s;
  s.title = w.title;
  s.decorated = w.decorations;
  s.resizable = w.resizable;
  s.maximizable = w.maximizable;
  s.minimizable = w.minimizable;
  s.closable = w.closable;
  // Without a native window no frame size is known, so both sizes are the configured one.
  s.inner_size = s.outer_size = Size{w.width, w.height};
  return s;
}

// {width, height} directly, under "value", or under the unit's tag ("Logical", or
// {type, data} as some callers send it).
std::optional<Size> read_size(const Json& args) {
  // For {"value": {"Logical": {"width": 640, "height": 480}}} the pointer moves from the arguments
  // to "value", then to "Logical", and 640x480 is read there. At most one tag is followed.
  const Json* v = &args;
  if (auto it = args.find("value"); it != args.end()) v = &*it;
  for (const char* tag : {"Logical", "Physical", "data"}) {
    if (v->is_object()) {
      if (auto it = v->find(tag); it != v->end()) {
        v = &*it;
        break;
      }
    }
  }
  if (!v->is_object()) return std::nullopt;
  auto w = v->find("width"), h = v->find("height");
  if (w == v->end() || h == v->end() || !w->is_number() || !h->is_number()) return std::nullopt;
  Size s{w->get<double>(), h->get<double>()};
  // Written as negations so that a NaN is refused as well as zero and negative sizes.
  if (!(s.width > 0) || !(s.height > 0)) return std::nullopt;
  return s;
}

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  void setup(AppHandle& app) override {
    registry_ = std::make_shared<WindowRegistry>();
    app.state->manage(registry_);
  }

  // False is returned only before the resolver has been used, since the router then sends its own
  // "not found" answer. Every path that returns true has answered once.
  bool invoke(Request& req) override {
    const std::string& c = req.command;
    auto env = plugin_env(req.app);
    // A missing label, or one that is not a string, means "main".
    std::string label = "main";
    if (auto it = req.args.find("label"); it != req.args.end() && it->is_string()) label = it->get<std::string>();

    // Lists configured labels whether or not a native window is attached, and ignores the label
    // argument.
    if (c == "get_all_windows") {
      Json labels = Json::array();
      if (env && env->context) {
        for (const auto& w : env->context->windows) labels.push_back(w.label);
      }
      req.resolver.resolve(labels);
      return true;
    }
    if (c == "activity_name" || c == "scene_identifier") {
      req.resolver.reject_text("window command " + c + " is not supported on this platform");
      return true;
    }
    // Has to come before the last branch below, which acknowledges whatever name reaches it. A new
    // command needs an entry in the list and a branch of its own; with the entry alone it would
    // answer null and do nothing.
    if (!known_command(c)) return false;

    const WindowConfig* config = nullptr;
    if (env && env->context) {
      for (const auto& w : env->context->windows) {
        // The loop runs on after a match, so of two windows with the same label the last one
        // counts.
        if (w.label == label) config = &w;
      }
    }
    // A window attached under a label that is not configured is not found either.
    if (!config) {
      req.resolver.reject_text("window not found");
      return true;
    }
    std::shared_ptr<WindowOps> ops = registry_ ? registry_->find(label) : nullptr;
    WindowStatus s = ops ? ops->status() : configured_status(*config);

    auto done = [&] { req.resolver.resolve(Json(nullptr)); };
    auto flag = [&](bool v) { req.resolver.resolve(Json(v)); };
    if (c == "is_visible") flag(s.visible);
    else if (c == "is_focused") flag(s.focused);
    else if (c == "is_minimized") flag(s.minimized);
    else if (c == "is_maximized") flag(s.maximized);
    else if (c == "is_fullscreen") flag(s.fullscreen);
    else if (c == "is_decorated") flag(s.decorated);
    else if (c == "is_resizable") flag(s.resizable);
    else if (c == "is_maximizable") flag(s.maximizable);
    else if (c == "is_minimizable") flag(s.minimizable);
    else if (c == "is_closable") flag(s.closable);
    else if (c == "is_always_on_top") flag(s.always_on_top);
    else if (c == "is_enabled") flag(s.enabled);
    else if (c == "scale_factor") req.resolver.resolve(Json(s.scale_factor));
    else if (c == "title") req.resolver.resolve(Json(s.title));
    else if (c == "theme") req.resolver.resolve(s.theme.empty() ? Json(nullptr) : Json(s.theme));
    else if (c == "inner_size") req.resolver.resolve(size_json(s.inner_size));
    else if (c == "outer_size") req.resolver.resolve(size_json(s.outer_size));
    else if (c == "inner_position") req.resolver.resolve(position_json(s.inner_position));
    else if (c == "outer_position") req.resolver.resolve(position_json(s.outer_position));
    else if (c == "cursor_position") req.resolver.resolve(position_json({}));
    else if (c == "current_monitor" || c == "primary_monitor" || c == "monitor_from_point")
      req.resolver.resolve(Json(nullptr));
    else if (c == "available_monitors") req.resolver.resolve(Json::array());
    else if (c == "set_decorations" || c == "set_fullscreen") {
      std::string error;
      auto value = arg_bool(req, "value", error);
      if (!value) {
        req.resolver.reject_text(error);
        return true;
      }
      // The argument was checked first, so a bad value is rejected even when there is no window to
      // change.
      if (ops) c == "set_decorations" ? ops->set_decorations(*value) : ops->set_fullscreen(*value);
      done();
    } else if (c == "set_size") {
      auto size = read_size(req.args);
      if (!size) {
        req.resolver.reject_text(invalid_args("value", c, "expected a size with a positive width and height"));
        return true;
      }
      if (ops) ops->set_size(*size);
      done();
    } else {
      // Changes of state; headless there is no window to change.
      if (ops) {
        // The toggles decide by the snapshot taken above: a window that was maximized then is
        // unmaximized, otherwise it is maximized.
        if (c == "show") ops->show();
        else if (c == "set_focus") ops->set_focus();
        else if (c == "minimize") ops->minimize();
        else if (c == "unminimize") ops->unminimize();
        else if (c == "maximize") ops->maximize();
        else if (c == "unmaximize") ops->unmaximize();
        else if (c == "toggle_maximize" || c == "internal_toggle_maximize")
          s.maximized ? ops->unmaximize() : ops->maximize();
        else if (c == "close") ops->close();
        else if (c == "start_dragging") ops->start_dragging();
        else if (c == "hide") ops->hide();
      }
      done();
    }
    return true;
  }

 private:
  static bool known_command(const std::string& c) {
    // get_all_windows, activity_name and scene_identifier are absent because invoke answers them
    // before it consults this list.
    static const char* const kCommands[] = {
        "available_monitors", "close", "current_monitor", "cursor_position", "hide", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "set_decorations", "set_focus",
        "set_fullscreen", "set_size", "show", "start_dragging", "theme", "title", "toggle_maximize",
        "unmaximize", "unminimize"};
    for (const char* k : kCommands) {
      if (c == k) return true;
    }
    return false;
  }
  // Null until setup has run; invoke then behaves as if no window were attached.
  std::shared_ptr<WindowRegistry> registry_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace kestrine::shell
