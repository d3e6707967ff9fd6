/*
 * Turns tray clicks into window actions, image swaps, events and printed lines. Menu clicks arrive
 * by item id and icon clicks as mouse events, and both act through the objects passed to the
 * constructor. create has to run before toggle-tray-icon can work, because it sets the state cell
 * that branch needs.
 */
#include "desktop/tray.h"

namespace kestrine::desktop {

// The ids are what on_menu_event compares against; the submenu's items match no branch there, so
// clicking them is only reported.
std::vector<TrayMenuItem> build_tray_menu(std::string_view /*lang*/) {
  using K = TrayMenuItem::Kind;
  TrayMenuItem sub{K::submenu, "", "Sub Menu!", "", {}};
  sub.children = {
      {K::text, "bf-sep", "Before Separator", "", {}},
      {K::separator, "", "", "", {}},
      {K::text, "af-sep", "After Separator", "", {}},
  };
  return {
      sub,
      {K::text, "toggle-visibility", "Hide Window", "Ctrl+Shift+T", {}},
      {K::text, "quit", "Quit", "Ctrl+Q", {}},
      {K::text, "toggle-tray-icon", "Toggle the tray icon", "", {}},
  };
}

Tray::Tray(TrayHost& host, WindowControl& window, shell::Events& events, std::function<void(int)> exit_process,
           std::ostream& out)
    : host_(host), window_(window), events_(events), exit_process_(std::move(exit_process)), out_(out) {}

void Tray::create(shell::StateRegistry& state) {
  host_.create(TrayImage::default_image, build_tray_menu("en"), kTrayTooltip);
  // A cell already registered is reused; otherwise a new one is shared with the registry.
  state_ = state.try_get<TrayStateCell>();
  if (!state_) {
    state_ = std::make_shared<TrayStateCell>();
    state.manage(state_);
  }
}

void Tray::on_menu_event(std::string_view id) {
  // Reported before acting, since the exit callback may not return.
  if (window_.exists()) events_.emit("systemTray", shell::Json{{"message", std::string(id)}});
  if (id == "toggle-visibility") {
    if (!window_.exists()) return;
    if (window_.is_visible()) {
      window_.hide();
    } else {
      window_.show();
    }
  } else if (id == "toggle-tray-icon") {
    if (!state_) return;
    // Held across set_image so the check, the swap and the update are one step for others who take
    // this mutex.
    std::lock_guard lock(state_->mutex);
    // The state changes only once the image did.
    if (state_->state == TrayState::default_image) {
      if (host_.set_image(TrayImage::alternate)) state_->state = TrayState::alternate;
    } else {
      if (host_.set_image(TrayImage::default_image)) state_->state = TrayState::default_image;
    }
  } else if (id == "quit") {
    exit_process_(0);
  }
}

void Tray::on_icon_event(const TrayMouseEvent& event) {
  // Presses are ignored, so a press and its release act once.
  if (event.kind == TrayMouseEvent::Kind::click && event.released) {
    if (event.button == MouseButton::left) {
      if (window_.exists()) {
        events_.emit("system-tray", shell::Json{{"message", "left-click"}});
        window_.show();
        window_.focus();
      }
      out_ << "system tray received a left click" << std::endl;
    } else if (event.button == MouseButton::right) {
      out_ << "system tray received a right click" << std::endl;
    }
  } else if (event.kind == TrayMouseEvent::Kind::double_click) {
    out_ << "system tray received a double click" << std::endl;
  }
}

void Tray::update_lang(std::string_view lang) {
  if (!host_.exists()) return;
  auto menu = build_tray_menu(lang);
  // The pointer is to a local, valid only during this call.
  host_.set_menu(&menu);
}

}  // namespace kestrine::desktop
