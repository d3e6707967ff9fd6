// Start-up: assembles the shell in its fixed order, builds the application context on
// its own thread, then runs the event loop on the main thread until the process ends.
#pragma once

#include "shell/builder.h"

namespace kestrine::app {

// Never returns while the program runs; the result is the process's exit code.
int run(int argc, char** argv);

// The set-up hook, called once when the event loop is ready.
void setup_app(shell::Shell& shell);

}  // namespace kestrine::app
