// Native dialogs: where they open and which window they belong to.
#pragma once

#include <string>

#include "shell/paths.h"
#include "shell/shell.h"

namespace kestrine::shell {

// Where a file or folder chooser opens: the folder asked for (or the one holding the file
// asked for), else the Downloads folder, else the home; never GTK's "Recent" list.
std::string chooser_start_folder(const std::string& default_path, const AppPaths& paths);

// The platform window (a GtkWindow) of the window labelled `window_label`, which a native
// dialog that window asked for is made a modal child of; nullptr where there is none
// (headless, or the window is gone). Main context only.
void* dialog_parent(const AppHandle& app, const std::string& window_label);

}  // namespace kestrine::shell
