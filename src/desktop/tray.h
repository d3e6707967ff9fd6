// The tray icon "main": its menu, its two handlers and the tray state. The platform
// side (a StatusNotifierItem on the session bus) sits behind TrayHost so the handlers
// run the same with a stand-in where no tray host is running.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace kestrine::desktop {

// Which tray image is shown: only 0 (default) and 2 (alternate) ever occur.
enum class TrayState : std::uint8_t { default_image = 0, alternate = 2 };

// The managed `Mutex<TrayState>`.
struct TrayStateCell {
  std::mutex mutex;
  TrayState state = TrayState::default_image;
};

enum class TrayImage { default_image, alternate };

struct TrayMenuItem {
  enum class Kind { text, separator, submenu };
  Kind kind = Kind::text;
  std::string id;
  std::string text;
  std::string accelerator;
  std::vector<TrayMenuItem> children;
};

// The same English menu for every language.
std::vector<TrayMenuItem> build_tray_menu(std::string_view lang);

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "App Tooltip";

// The main window as the tray sees it.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool exists() = 0;
  virtual bool is_visible() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
};

// The platform's tray icon.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Puts up the icon; false when no tray host takes it.
  virtual bool create(TrayImage image, const std::vector<TrayMenuItem>& menu, std::string_view tooltip) = 0;
  virtual bool exists() = 0;
  virtual bool set_image(TrayImage image) = 0;
  // nullptr leaves the icon without a menu.
  virtual bool set_menu(const std::vector<TrayMenuItem>* menu) = 0;
};

enum class MouseButton { left, right, middle };
struct TrayMouseEvent {
  enum class Kind { click, double_click, other };
  Kind kind = Kind::other;
  MouseButton button = MouseButton::left;
  bool released = true;  // for clicks: the button went up over the icon
};

class Tray {
 public:
  Tray(TrayHost& host, WindowControl& window, shell::Events& events, std::function<void(int)> exit_process,
       std::ostream& out);

  // Puts up the icon (failures dropped silently) and registers the tray state.
  void create(shell::StateRegistry& state);
  void on_menu_event(std::string_view id);
  void on_icon_event(const TrayMouseEvent& event);
  // `tray_update_lang`: rebuilds the menu; answers null.
  void update_lang(std::string_view lang);

 private:
  TrayHost& host_;
  WindowControl& window_;
  shell::Events& events_;
  std::function<void(int)> exit_process_;
  std::ostream& out_;
  std::shared_ptr<TrayStateCell> state_;
};

}  // namespace kestrine::desktop
