// The open library: its root, clock, identity, record maps, damaged files and the
// held "library.lock". Callers serialise all access (the service's library mutex).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/asset_map.h"
#include "library/clock.h"
#include "library/records.h"

namespace kestrine::library {

enum class Relocation : std::uint8_t { KeepBoth, None, InPlaceShorter };

// An item kind registered by an app, with its naming policy. Held only in memory.
struct KindRegistration {
  std::string id;
  std::string label;
  Relocation relocation = Relocation::KeepBoth;
  std::optional<std::uint32_t> maxNameBytes;
  bool caseInsensitiveNames = true;
  bool appItemsToLibrary = false;
  bool operator==(const KindRegistration&) const = default;
};

// The record folders, in loading order.
enum class RecordFolder : std::uint8_t { Assets, Recycle, Journal, Devices, Legacy };
std::string_view folder_name(RecordFolder f);  // "assets", "recycle", "journal", "devices", "legacy"

// An exclusive flock on "library.lock", released when destroyed.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  LockFile& operator=(LockFile&& o) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

// A record file that the loaders could not use: its name ("assets/<file>") and why.
struct DamagedFile {
  std::string name;
  std::string reason;
};

struct Library {
  std::filesystem::path root;
  std::string appId;
  std::string appVersion;
  std::shared_ptr<Clock> clock;
  LibraryInfo info;

  std::unordered_map<std::string, KindRegistration> kinds;
  AssetMap assets;
  std::unordered_map<std::string, RecycleEntry> recycle;
  std::unordered_map<std::string, Op> journal;
  std::unordered_map<std::string, DeviceInstance> devices;
  std::unordered_map<std::string, LegacyMarker> legacy;

  // Names of damaged record files, folder order then file-name order.
  std::vector<std::string> damaged;
  // The same files with the reason each was refused, in the same order.
  std::vector<DamagedFile> damagedFiles;

  StatusReport openReport;
  LockFile lock;

  std::uint64_t now_ms() const { return clock->now_ms(); }
  std::filesystem::path folder(RecordFolder f) const { return root / folder_name(f); }
};

}  // namespace kestrine::library
