// "fenwright-insets": safe-area insets on platforms that have them; on this desktop it
// registers no command and no hook, only its name.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace kestrine::insets {

std::unique_ptr<shell::Plugin> make_insets_plugin();

}  // namespace kestrine::insets
