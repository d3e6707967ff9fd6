/*
 * Makes a plugin from the shell's empty one, adding only its name.
 */
#include "insets/insets.h"

#include "shell/plugins/plugins.h"

namespace kestrine::insets {

std::unique_ptr<shell::Plugin> make_insets_plugin() { return shell::make_empty_plugin("fenwright-insets"); }

}  // namespace kestrine::insets
