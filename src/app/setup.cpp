#include "app/run.h"

namespace kestrine::app {

void setup_app(shell::Shell&) {
  // The PO-33 interface check, the tray icon, showing the main window and the
  // microphone grant arrive with the desktop window; headless there is nothing to do.
}

}  // namespace kestrine::app
