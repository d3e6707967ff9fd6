#include <glib.h>

#include "app/desktop.h"
#include "app/run.h"
#include "desktop/session_log.h"
#include "po33/po33.h"

namespace kestrine::app {

void setup_app(shell::Shell& app) {
  // 1. The PO-33 decoder's interface: a mismatch is logged; PO-33 commands refuse on their own.
  if (auto line = po33::vorlig_abi_setup_line()) desktop::log_error("app_lib::po33", *line);

  auto desktop_state = app.state().try_get<DesktopState>();
  if (!desktop_state) return;  // headless: no tray, no window

  // 2. The tray icon and its state.
  if (desktop_state->tray) desktop_state->tray->create(app.state());

  // 3-4. Show the main window and give it the focus.
  desktop::WindowControl* window = desktop_state->window;
  if (!window || !window->exists()) return;
  window->show();
  window->focus();

  // 5. The microphone, for the page's own origins, as a job the main loop runs after
  // the hook has returned.
  struct Job {
    std::function<void(const std::vector<std::string>&)> grant;
    std::vector<std::string> origins;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (job->grant) job->grant(job->origins);
        return G_SOURCE_REMOVE;
      },
      new Job{desktop_state->grant_microphone, microphone_origins(app.context().app_scheme)},
      [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace kestrine::app
