// Transport A: the main window as a GTK window with a WebKitGTK view. The page comes
// from the embedded assets on a custom scheme registered as secure (web storage,
// getUserMedia and AudioWorklet need a secure context) whose origin is the same at
// every launch; IPC goes to the "ipc" scheme with the same request and reply form as
// the loopback transport. A thin adapter over the shell's router.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tray.h"
#include "shell/builder.h"
#include "shell/plugins/window.h"

namespace kestrine::desktop {

// "<scheme>://localhost"
std::string app_origin(const std::string& scheme);

// Whether a page of `origin` may open the microphone: only the application's own
// origins, and only for audio.
struct MicrophoneAllowList {
  std::vector<std::string> origins;
  bool allows(const std::string& origin, bool audio, bool video) const;
};

// Size, position and states of a window, kept in ".window-state.json" under its label.
// Visibility is never kept: the set-up hook shows the window.
struct WindowState {
  int width = 0, height = 0, x = 0, y = 0;
  bool has_position = false, maximized = false, fullscreen = false, decorated = true;
};
std::optional<WindowState> read_window_state(const std::string& file, const std::string& label);
// Replaces the label's entry, keeping the others; written through a temporary file.
void write_window_state(const std::string& file, const std::string& label, const WindowState& state);

// The origin ("scheme://host[:port]") of a URI; empty when it has none.
std::string origin_of(const std::string& uri);

class WebkitWindow final : public WindowControl {
 public:
  // Registers the schemes on the window's web context and creates the window hidden,
  // with its saved size, position and states restored from `state_file`. The page's web
  // storage and caches live in `web_data_dir` (WebKit's default place when empty). With
  // `automation` the context accepts a WebDriver session, which is handed this window's
  // view (made as controlled by automation) rather than a new one.
  WebkitWindow(shell::Shell& shell, const shell::WindowConfig& config, std::string state_file,
               std::string web_data_dir = {}, bool automation = false);
  ~WebkitWindow() override;

  bool exists() override;
  bool is_visible() override;
  void show() override;
  void hide() override;
  void focus() override;

  // Allows the microphone for these origins from now on; logs one line per origin.
  void grant_microphone(const std::vector<std::string>& origins);

  // Loads the configured page (after the set-up hook has run).
  void load();

  // The window as the page's window commands see it.
  std::shared_ptr<shell::WindowOps> ops();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrine::desktop
