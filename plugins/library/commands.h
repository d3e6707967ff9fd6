// The recycle-bin, purge and Save a Copy commands of the "fenwright-library" plugin.
// The plugin's dispatcher offers each request here first.
#pragma once

#include "shell/shell.h"

namespace kestrine::libsvc {

// True when the command is one of this family (the request is then answered).
bool invoke_bin_command(shell::Request& req);

struct Call;

// Save a Copy's commands (save_copy.cpp); false when the name is not one of them.
bool run_save_copy_command(Call&& c);

}  // namespace kestrine::libsvc
