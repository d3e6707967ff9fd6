// How Save a Copy finds its destination. A host may register, as managed state, a
// folder picker of its own or a share target; without either the shell's folder dialog
// is used. This application registers neither.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/errors.h"
#include "library/result.h"

namespace kestrine::libsvc {

// Blocks until the user has decided; a folder, or none when the picker was closed.
struct FolderPicker {
  std::function<std::optional<std::string>()> pick;
};

struct ShareAnswer {
  enum class Kind { Failed, Cancelled, Shared, Completed };
  Kind kind = Kind::Shared;
  std::string message;  // Failed
};

struct ShareTarget {
  std::function<library::Result<std::filesystem::path>()> base_folder;
  std::function<library::Result<ShareAnswer>(const std::vector<std::string>& files,
                                             const std::optional<std::string>& title)>
      share;
  // One share at a time; every lookup hands out the same flag.
  std::shared_ptr<std::atomic<std::uint8_t>> busy = std::make_shared<std::atomic<std::uint8_t>>(0);
};

// Removes the scratch folders this service made (UUID-named folders, not links) that were
// last written 24 hours ago or earlier. Other entries of the base are never touched, nor
// is a base that is itself a link. Never fails.
void prune_scratch_folders(const std::filesystem::path& base);
// Creates the base (and its parents), prunes it, and makes a new UUID-named folder in it.
library::Result<std::filesystem::path> fresh_scratch_folder(const std::filesystem::path& base);

}  // namespace kestrine::libsvc
