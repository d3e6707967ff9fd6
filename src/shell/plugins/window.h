// The window's side of the "window" plugin: the desktop window attaches an implementation
// of WindowOps under its label; without one (headless) the plugin answers from the
// window's configuration and changes nothing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/shell.h"

namespace kestrine::shell {

struct Size {
  double width = 0, height = 0;
};
struct Position {
  double x = 0, y = 0;
};

// Everything the page can ask of a window, in one snapshot. Sizes and positions are in
// physical pixels, as the page's window wrapper expects them.
struct WindowStatus {
  bool visible = true, focused = true, minimized = false, maximized = false, fullscreen = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool always_on_top = false, enabled = true;
  double scale_factor = 1.0;
  std::string title;
  std::string theme;  // "light", "dark", or empty when unknown
  Size inner_size, outer_size;
  Position inner_position, outer_position;
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual WindowStatus status() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void close() = 0;
  virtual void set_decorations(bool decorated) = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual void set_size(Size logical) = 0;
  virtual void start_dragging() = 0;
  // The platform's own window object (a GtkWindow here) that dialogs are made children
  // of; nullptr where there is none. Main context only.
  virtual void* native_window() { return nullptr; }
};

// Managed by the window plugin's set-up; the desktop window attaches itself here.
class WindowRegistry {
 public:
  void attach(const std::string& label, std::shared_ptr<WindowOps> ops);
  void detach(const std::string& label);
  std::shared_ptr<WindowOps> find(const std::string& label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WindowOps>> windows_;
};

}  // namespace kestrine::shell
