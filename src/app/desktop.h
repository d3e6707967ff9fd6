// The desktop launch: the single-instance hand-over, the session log, the main window
// over WebKitGTK and the tray. Headless launches (--serve) use none of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/single_instance.h"
#include "desktop/tray.h"
#include "shell/builder.h"
#include "shell/paths.h"

namespace kestrine::app {

// Becomes the one running copy, or hands this launch's arguments and working folder to
// the running copy. Returns nullptr after a hand-over: the caller ends with exit code 0.
// Runs before the log file and the library are opened, so a second launch touches
// neither.
std::unique_ptr<desktop::SingleInstance> claim_single_instance(const std::string& identifier, int argc,
                                                               char** argv);

// A later launch handed over: raises "newInstance" {args, cwd} and passes its deep
// links on. The window and a served page (--serve) take it the same way.
void on_second_instance(shell::Shell& app, const desktop::HandOver& h);

// Opens "session.log" in the log folder (rotating a full one) for the whole run.
void open_session_log(const shell::AppPaths& paths);

// What the set-up hook reaches of the desktop; absent in headless runs.
struct DesktopState {
  desktop::WindowControl* window = nullptr;
  desktop::Tray* tray = nullptr;
  std::function<void(const std::vector<std::string>&)> grant_microphone;
};

// Origins whose pages may open the microphone: the page's own origin, the same host
// over http, and the development server's origin.
std::vector<std::string> microphone_origins(const std::string& app_scheme);

// `tray_update_lang` {lang}: rebuilds the tray menu (the same English menu for every
// language) and answers null; without a tray it only answers null.
void tray_update_lang(shell::Request& req);

// Creates the main window (hidden), runs the set-up hook and the GTK main loop until
// the window closes. `instance` forwards later launches as "newInstance". With
// `automation` (test builds) a WebDriver session drives the main window.
int run_desktop(shell::Shell& app, std::unique_ptr<desktop::SingleInstance> instance, bool automation = false);

}  // namespace kestrine::app
