// The command tables of the "fenwright-library" plugin, one per family; the plugin's
// dispatcher (plugin.cpp) looks a command up in them in this order.
#pragma once

#include <span>
#include <string_view>

namespace kestrine::libsvc {

struct Call;

using CommandFn = void (*)(Call&&);

struct Command {
  std::string_view name;
  CommandFn run;
};

// status, register_kinds, gc (status_commands.cpp).
std::span<const Command> status_commands();
// Staged uploads and object reads (staging_commands.cpp).
std::span<const Command> staging_commands();
// Import, listing, renaming, updating, deleting and exporting assets (asset_commands.cpp).
std::span<const Command> asset_commands();
// Device instances (device_commands.cpp).
std::span<const Command> device_commands();
// The ops journal as apps drive it (journal_commands.cpp).
std::span<const Command> journal_commands();
// The recycle bin and the expiry purge (recycle_commands.cpp).
std::span<const Command> recycle_commands();
// Save a Copy (save_copy.cpp).
std::span<const Command> save_copy_commands();

}  // namespace kestrine::libsvc
