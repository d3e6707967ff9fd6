/*
 * Opens a library folder and loads its records into memory. open_library_folder takes the lock
 * first, then makes the subfolders, reads or creates the info file, and fills a Library from the
 * five record folders. Each of those loads goes through load_folder, which lists the candidate
 * files, parses them with the reader it is given and keys them by id. A bad record is noted in the
 * library's damage lists and skipped, while a folder that can't be listed fails the whole open.
 * The lock has to come before the loads, because listing a folder also deletes temporary files.
 */
#include "library/library_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs_ops.h"
#include "library/json_reader.h"
#include "library/paths_names.h"
#include "library/record_io.h"

namespace kestrine::library {

// Does not wait: if another open descriptor holds the lock, the caller gets the locked error at
// once. The lock lasts as long as the returned LockFile owns the descriptor.
Result<LockFile> lock_library(const std::filesystem::path& root) {
  // Never O_TRUNC: the file's content is nobody's business, only its lock.
  int fd = ::open((root / std::string(kLockFileName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return LibraryError::io(errno);
  // Owns the descriptor from here on, so each error return below closes it.
  LockFile lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A signal interrupted the call, which says nothing about the lock; try again.
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LibraryError::locked();
    return LibraryError::io(errno);
  }
  return lock;
}

namespace {

struct Candidate {
  std::string name;  // as text
  std::filesystem::path path;
};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Lists the folder: deletes ".tmp-" leftovers and returns the regular "*.json" files
// sorted by name bytes. Only regular files count: a FIFO, socket or device named
// like a record would block or mislead the read.
Result<std::vector<Candidate>> list_candidates(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return LibraryError::io(errno);
  // Closes the folder on every return path; dfd belongs to it and is valid only as long as it is.
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  const int dfd = ::dirfd(dir);
  std::vector<Candidate> out;
  while (true) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // clearing it first is what tells the two apart.
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (!ent) {
      if (errno != 0) return LibraryError::io(errno);
      break;
    }
    std::string_view raw(ent->d_name);
    // Shorter names can't start with ".tmp-" or be a record file; this also drops "." and "..".
    if (raw.size() < 5) continue;
    if (raw.substr(0, 5) == ".tmp-") {
      ::unlinkat(dfd, ent->d_name, 0);
      continue;
    }
    if (raw.front() == '.' || !ends_with(raw, ".json")) continue;
    bool regular = ent->d_type == DT_REG;
    // Some file systems do not report a type, so ask for it. Without following symlinks, a link is
    // refused here just as it is when the type is known.
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = ::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    // The name may have had bytes replaced to make it valid text, so the path is built from the
    // raw bytes and still opens the file.
    out.push_back({fsops::lossy_utf8(raw), folder / std::string(raw)});
  }
  // A fixed order makes the damage lists come out the same whatever order the file system returns.
  std::sort(out.begin(), out.end(),
            [](const Candidate& a, const Candidate& b) { return a.path.native() < b.path.native(); });
  return out;
}

// Returns an error only when the folder can't be listed. Anything wrong with a single file goes
// through damage() and the loop moves on, so one bad record does not keep the others from loading.
template <class R, class Reader>
Result<std::unordered_map<std::string, R>> load_folder(Library& lib, RecordFolder folder, Reader read) {
  const std::string fname(folder_name(folder));
  auto listed = list_candidates(lib.root / fname);
  if (!listed) return listed.take_error();
  std::unordered_map<std::string, R> map;
  map.reserve(listed->size());
  auto damage = [&](std::string name, std::string reason) {
    lib.damaged.push_back(name);
    lib.damagedFiles.push_back({std::move(name), std::move(reason)});
  };
  for (const auto& cand : *listed) {
    const std::string shown = fname + "/" + cand.name;
    // A record is only ever written as "<canonical uuid>.json"; any other name could
    // never be rewritten or removed, so it is listed instead of loaded.
    const std::string stem = record_file_stem(cand.name);
    // The stem drops repeated extensions, so the size test is needed as well: a uuid followed by
    // ".json.json" has a 36-byte stem but is 46 bytes long, not 41.
    if (!is_canonical_uuid(stem) || cand.name.size() != stem.size() + 5) {
      damage(shown, "the file name is not a record id");
      continue;
    }
    auto bytes = read_regular_file(cand.path);
    if (!bytes) {
      damage(shown, "cannot be read: " + bytes.error().message());
      continue;
    }
    auto record = read(*bytes);
    if (!record) {
      damage(shown, record.error().text());
      continue;
    }
    // From here on the id stands for the file name, so a record copied or renamed to another id
    // must not be loaded under either one.
    if (record->id != stem) {
      damage(shown, "record id " + record->id + " does not match the file name");
      continue;
    }
    // Older and equal schemas load. A newer record gets this far only if the reader could parse
    // it; otherwise it has been listed above with the reader's own reason.
    if (record->schemaVersion > kSchemaVersion) {
      damage(fname + "/" + record->id + ".json",
             "written by a newer version (schema " + std::to_string(record->schemaVersion) + ")");
      continue;
    }
    std::string id = record->id;
    map.insert_or_assign(std::move(id), std::move(*record));
  }
  return map;
}

}  // namespace

Result<std::unordered_map<std::string, AssetManifest>> load_assets(Library& lib) {
  return load_folder<AssetManifest>(lib, RecordFolder::Assets, read_asset_manifest);
}
Result<std::unordered_map<std::string, RecycleEntry>> load_recycle_entries(Library& lib) {
  return load_folder<RecycleEntry>(lib, RecordFolder::Recycle, read_recycle_entry);
}
Result<std::unordered_map<std::string, Op>> load_ops(Library& lib) {
  return load_folder<Op>(lib, RecordFolder::Journal, read_op);
}
Result<std::unordered_map<std::string, DeviceInstance>> load_devices(Library& lib) {
  return load_folder<DeviceInstance>(lib, RecordFolder::Devices, read_device_instance);
}
Result<std::unordered_map<std::string, LegacyMarker>> load_legacy_markers(Library& lib) {
  return load_folder<LegacyMarker>(lib, RecordFolder::Legacy, read_legacy_marker);
}

Result<std::unique_ptr<Library>> open_library_folder(const std::filesystem::path& root, std::string appId,
                                                     std::string appVersion, std::shared_ptr<Clock> clock) {
  if (auto s = fsops::make_folders(root); !s) return s.take_error();
  auto lock = lock_library(root);
  if (!lock) return lock.take_error();
  for (const char* sub : {"assets", "recycle", "journal", "devices", "legacy", "staging", "staging/uploads",
                          "objects/sha256"})
    if (auto s = fsops::make_folders(root / sub); !s) return s.take_error();

  // Read the time now, since clock is moved into the library further down.
  const std::uint64_t now = clock->now_ms();
  LibraryInfo info;
  const auto info_path = root / std::string(kInfoFileName);
  auto bytes = read_regular_file(info_path);
  if (!bytes) {
    // Only a missing file means a new library. Treating other read errors that way would give an
    // existing library a new id.
    if (bytes.error().os_error() != ENOENT) return bytes.take_error();
    info.schemaVersion = kSchemaVersion;
    info.libraryId = new_uuid_v4();
    info.createdAt = now;
    if (auto s = write_library_info(root, info); !s) return s.take_error();
  } else {
    auto parsed = read_library_info(*bytes);
    if (!parsed) return LibraryError::corrupt("library.json: " + parsed.error().text());
    // Unlike a single newer record, which is skipped, a newer info file stops the open before any
    // record folder is read or cleaned.
    if (parsed->schemaVersion > kSchemaVersion)
      return LibraryError::invalid("this library was written by a newer version (schema " +
                                   std::to_string(parsed->schemaVersion) + ")");
    info = std::move(*parsed);
  }

  auto lib = std::make_unique<Library>();
  lib->root = root;
  lib->appId = std::move(appId);
  lib->appVersion = std::move(appVersion);
  lib->clock = std::move(clock);
  lib->info = std::move(info);
  // The library now owns the lock; until this point an early return released it through the local
  // result.
  lib->lock = std::move(*lock);

  auto assets = load_assets(*lib);
  if (!assets) return assets.take_error();
  lib->assets = std::move(*assets);
  auto recycle = load_recycle_entries(*lib);
  if (!recycle) return recycle.take_error();
  lib->recycle = std::move(*recycle);
  auto ops = load_ops(*lib);
  if (!ops) return ops.take_error();
  lib->journal = std::move(*ops);
  auto devices = load_devices(*lib);
  if (!devices) return devices.take_error();
  lib->devices = std::move(*devices);
  auto legacy = load_legacy_markers(*lib);
  if (!legacy) return legacy.take_error();
  lib->legacy = std::move(*legacy);
  lib->openReport.libraryId = lib->info.libraryId;
  // Must come after all five loads, since each of them can add to the damaged list.
  lib->openReport.corrupt = lib->damaged;
  return lib;
}

}  // namespace kestrine::library
