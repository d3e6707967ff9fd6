/*
 * Brings up the graphical run and ties its parts together. run_desktop builds the window and the
 * tray, shares both with command handlers through a DesktopState, starts listening for later
 * launches, then readies the application, loads the page and stays in the GTK main loop. The order
 * matters: the state and the window's registry entry are in place before app.ready() runs, and the
 * page loads only after that has succeeded.
 */
#include "app/desktop.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iostream>

#include "desktop/session_log.h"
#include "desktop/sni_tray.h"
#include "desktop/webkit_window.h"
#include "shell/plugins/plugins.h"

namespace kestrine::app {

std::unique_ptr<desktop::SingleInstance> claim_single_instance(const std::string& identifier, int argc,
                                                               char** argv) {
  desktop::HandOver self;
  for (int i = 0; i < argc; ++i) self.args.emplace_back(argv[i]);
  char cwd[PATH_MAX];
  // When the folder cannot be read, `cwd` stays empty and the launch goes on.
  if (::getcwd(cwd, sizeof cwd)) self.cwd = cwd;
  std::unique_ptr<desktop::SingleInstance> instance;
  auto role = desktop::SingleInstance::acquire(desktop::SingleInstance::default_folder(identifier), self, &instance);
  if (role == desktop::SingleInstance::Role::handed_over) return nullptr;
  return instance;
}

void on_second_instance(shell::Shell& app, const desktop::HandOver& h) {
  app.events().emit("newInstance", shell::Json{{"args", h.args}, {"cwd", h.cwd}});
  // A later launch with one of the application's URLs hands it to the page's deep links.
  shell::deep_links_received(app.handle(), shell::deep_link_urls(app.context(), h.args));
}

void open_session_log(const shell::AppPaths& paths) {
  desktop::SessionLogOptions options;
  options.folder = paths.app_log;
  desktop::install_session_log(desktop::SessionLog::open(options));
}

std::vector<std::string> microphone_origins(const std::string& app_scheme) {
  return {desktop::app_origin(app_scheme), "http://localhost", "http://localhost:1422"};
}

void tray_update_lang(shell::Request& req) {
  std::string error;
  auto lang = shell::arg_string(req, "lang", error);
  if (!lang) {
    req.resolver.reject_text(error);
    return;
  }
  if (req.app.state) {
    if (auto state = req.app.state->try_get<DesktopState>(); state && state->tray) state->tray->update_lang(*lang);
  }
  req.resolver.resolve(shell::Json(nullptr));
}

int run_desktop(shell::Shell& app, std::unique_ptr<desktop::SingleInstance> instance, bool automation) {
  const shell::WindowConfig* config = nullptr;
  // Without a window labelled "main" the pointer stays null, and the run goes on with the tray
  // alone.
  for (const auto& w : app.context().windows)
    if (w.label == "main") config = &w;

  shell::AppPaths paths = shell::resolve_app_paths(app.context().identifier);
  std::unique_ptr<desktop::WebkitWindow> window;
  // The web view's own data sits in the app's local data folder, where the page's file
  // access is denied.
  if (config)
    window = std::make_unique<desktop::WebkitWindow>(app, *config, (paths.app_config / ".window-state.json").string(),
                                                     (paths.app_local_data / "EBWebView").string(), automation);

  // The tray runs the same handlers with or without a tray host on the desktop.
  struct NoWindow final : desktop::WindowControl {
    // Gives the tray something to call when there is no window: it reports that none exists, and
    // the actions do nothing.
    bool exists() override { return false; }
    bool is_visible() override { return false; }
    void show() override {}
    void hide() override {}
    void focus() override {}
  } no_window;
  // The cast gives both arms of the conditional one type; the two classes do not convert to each
  // other.
  desktop::WindowControl& control = window ? static_cast<desktop::WindowControl&>(*window) : no_window;
  desktop::SniTrayHost tray_host;
  // The exit callback ends the process on the spot: std::_Exit runs no destructors and no atexit
  // handlers.
  desktop::Tray tray(tray_host, control, app.events(), [](int code) { std::_Exit(code); }, std::cout);
  // Set afterwards because the two need each other: the tray is built from the host, and these
  // handlers refer to the tray.
  tray_host.set_handlers([&tray](std::string_view id) { tray.on_menu_event(id); },
                         [&tray](const desktop::TrayMouseEvent& e) { tray.on_icon_event(e); });

  if (window) {
    if (auto registry = app.state().try_get<shell::WindowRegistry>()) registry->attach("main", window->ops());
  }

  auto state = std::make_shared<DesktopState>();
  // Plain pointers to objects this function owns, so they hold only while it is running.
  state->window = window ? window.get() : nullptr;
  state->tray = &tray;
  state->grant_microphone = [&window](const std::vector<std::string>& origins) {
    if (window) window->grant_microphone(origins);
  };
  app.state().manage(state);

  if (instance) {
    // gtk_main below drives this default context, so hand-overs are taken in the same loop as the
    // window's events.
    instance->listen(g_main_context_default(), [&app](desktop::HandOver h) { on_second_instance(app, h); });
  }

  try {
    // If this throws, the page is not loaded and the main loop is not entered.
    app.ready();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrine: Failed to setup app: %s\n", e.what());
    return 101;
  }
  if (window) window->load();
  gtk_main();
  return 0;
}

}  // namespace kestrine::app
