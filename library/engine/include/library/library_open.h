// Opening a library folder: the exclusive lock, the folder layout, "library.json"
// and the five record loaders.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "library/library.h"
#include "library/result.h"

namespace kestrine::library {

inline constexpr std::string_view kLockFileName = "library.lock";
inline constexpr std::string_view kInfoFileName = "library.json";

// Opens "library.lock" (O_CLOEXEC, created if missing, never truncated) and takes
// flock(LOCK_EX|LOCK_NB): Locked when another holder has it, Io otherwise.
Result<LockFile> lock_library(const std::filesystem::path& root);

// Creates the root, takes the lock, creates the folders, reads or makes "library.json"
// and runs the five loaders in order. The journal pass (settle_journal_at_open) is the
// caller's next step; it is not run here. Any failure releases the lock.
Result<std::unique_ptr<Library>> open_library_folder(const std::filesystem::path& root, std::string appId,
                                                     std::string appVersion, std::shared_ptr<Clock> clock);

// The loaders: read every "<uuid>.json" regular file of their folder, delete ".tmp-" leftovers,
// and list unusable files in lib.damaged / lib.damagedFiles. Io when the folder cannot be listed.
Result<std::unordered_map<std::string, AssetManifest>> load_assets(Library& lib);
Result<std::unordered_map<std::string, RecycleEntry>> load_recycle_entries(Library& lib);
Result<std::unordered_map<std::string, Op>> load_ops(Library& lib);
Result<std::unordered_map<std::string, DeviceInstance>> load_devices(Library& lib);
Result<std::unordered_map<std::string, LegacyMarker>> load_legacy_markers(Library& lib);

}  // namespace kestrine::library
