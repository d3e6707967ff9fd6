// "fenwright-library": the library service plugin. Its set-up opens the library once;
// every command runs in one frame (arguments, access hook, open guard, work on the
// blocking pool under the library mutex, reply or {code, message}).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace kestrine::libsvc {

// What a command asks the access hook for.
enum class LibraryAccess : std::uint8_t { Read = 0, Delete = 1, Write = 2 };

struct AccessAnswer {
  enum class Kind { Allowed, Refused, Failed };
  Kind kind = Kind::Allowed;
  std::string text;  // the refusal's reason
};

using AccessHook = std::function<AccessAnswer(LibraryAccess)>;

AccessAnswer allow_all_access(LibraryAccess);

struct LibraryPluginConfig {
  std::optional<std::filesystem::path> root_override;
  std::chrono::milliseconds undo_window{10000};
  AccessHook access_hook = allow_all_access;
  bool open_at_setup = true;
};

std::unique_ptr<shell::Plugin> make_library_plugin(LibraryPluginConfig config = {});

}  // namespace kestrine::libsvc
