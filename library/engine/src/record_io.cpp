#include "library/record_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>

#include "fault_points.h"
#include "fs_ops.h"
#include "library/flush.h"
#include "library/hash.h"
#include "library/json_writer.h"
#include "library/paths_names.h"

namespace kestrine::library {

Result<std::string> record_file_name(std::string_view id) {
  // Only the canonical text names a file: upper case, braces, URN prefixes and
  // missing hyphens would give a second name for the same record.
  if (!is_canonical_uuid(id)) return LibraryError::corrupt("record id " + std::string(id) + " is not a UUID");
  return std::string(id) + ".json";
}

namespace {

// The folder, file name and bytes of one record as its writer makes them.
template <class R, class WriteFn>
Result<RecordWrite> record_write(const Library& lib, RecordFolder folder, const R& record, WriteFn write) {
  auto name = record_file_name(record.id);
  if (!name) return name.take_error();
  RecordWriter w;
  write(w, record);
  if (!w.ok()) return LibraryError::json("a text of record " + record.id + " is not valid UTF-8");
  return RecordWrite{lib.folder(folder), std::move(*name), w.buffer()};
}

}  // namespace

Status write_record_file(const std::filesystem::path& folder, std::string_view file_name, std::string_view bytes,
                         Durability durability) {
  std::vector<RecordStep> one{{{{folder, std::string(file_name), std::string(bytes)}}, durability == Durability::FlushAndFolder}};
  return std::move(write_record_steps(one).front().front());
}

std::vector<std::vector<Status>> write_record_steps(const std::vector<RecordStep>& steps, const StepGate& go,
                                                    const std::vector<std::filesystem::path>& folders) {
  // Each record goes through the same steps as a lone write, in the same order; only the
  // flushes are taken together: all temporary files are written before the first is
  // flushed, so one pass of the file system's log carries them all.
  struct Pending {
    std::filesystem::path tmp;
    fsops::Fd fd;
  };
  std::vector<std::vector<Status>> out(steps.size());
  std::vector<std::vector<Pending>> pending;
  pending.reserve(steps.size());
  for (std::size_t s = 0; s < steps.size(); ++s) {
    out[s].resize(steps[s].writes.size());
    pending.emplace_back(steps[s].writes.size());
  }
  auto fail = [&](std::size_t s, std::size_t i, LibraryError e) {
    pending[s][i].fd.reset();
    if (!pending[s][i].tmp.empty()) ::unlink(pending[s][i].tmp.c_str());
    out[s][i] = std::move(e);
  };
  std::size_t files = 0;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    for (std::size_t i = 0; i < steps[s].writes.size(); ++i) {
      const RecordWrite& w = steps[s].writes[i];
      if (auto st = fsops::make_folders(w.folder); !st) {
        out[s][i] = std::move(st);
        continue;
      }
      auto tmp = w.folder / (".tmp-" + new_uuid_v4());
      int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        out[s][i] = LibraryError::io(errno);
        continue;
      }
      pending[s][i].tmp = std::move(tmp);
      pending[s][i].fd.reset(fd);
      ++files;
      if (auto wr = write_all_retrying(fd, w.bytes.data(), w.bytes.size()); !wr) fail(s, i, wr.take_error());
    }
  }
  // Start the writeback of every file before waiting on any: the flushes below then find
  // the data on its way and share the file system's commits.
  if (files > 1) {
    for (const auto& step : pending) {
      for (const auto& p : step) {
        if (p.fd.get() >= 0) (void)::sync_file_range(p.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      }
    }
  }
  // The flushes themselves run side by side (flush_files), the folders' with the files'.
  std::optional<LibraryError> folder_error;
  std::deque<fsops::Fd> folder_fds;
  for (const auto& f : folders) {
    int fd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      folder_error = LibraryError::io(errno);
      break;
    }
    folder_fds.emplace_back(fd);
  }
  std::vector<int> fds;
  for (const auto& f : folder_fds) fds.push_back(f.get());
  std::vector<std::pair<std::size_t, std::size_t>> owners;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    for (std::size_t i = 0; i < pending[s].size(); ++i) {
      if (pending[s][i].fd.get() < 0) continue;
      fds.push_back(pending[s][i].fd.get());
      owners.emplace_back(s, i);
    }
  }
  if (folder_error) fds.resize(folder_fds.size());  // nothing will be put in place
  const std::vector<int> flushed = flush_files(fds);
  for (std::size_t k = 0; k < folder_fds.size() && !folder_error; ++k) {
    if (flushed[k] != 0) folder_error = LibraryError::io(flushed[k]);
  }
  if (folder_error) {
    for (std::size_t s = 0; s < steps.size(); ++s) {
      for (std::size_t i = 0; i < pending[s].size(); ++i) {
        if (out[s][i]) fail(s, i, *folder_error);
      }
    }
  }
  for (std::size_t k = 0; k < owners.size() && !folder_error; ++k) {
    const auto [s, i] = owners[k];
    const int flush_error = flushed[folder_fds.size() + k];
    if (flush_error != 0) {
      fail(s, i, LibraryError::io(flush_error));
      continue;
    }
    if (auto c = fsops::close_fd(pending[s][i].fd.release()); !c) fail(s, i, c.take_error());
  }
  // Folders with a rename not yet flushed.
  std::vector<std::filesystem::path> unflushed;
  std::vector<int> replaced_fds;
  auto flush_folders = [&] {
    // A record is in place once renamed; a failing folder flush cannot undo that, so it
    // is not reported as a failed write (the map must follow the file).
    for (const auto& f : unflushed) (void)fsops::sync_folder(f);
    unflushed.clear();
  };
  for (std::size_t s = 0; s < steps.size(); ++s) {
    for (std::size_t i = 0; i < steps[s].writes.size(); ++i) {
      if (!out[s][i]) continue;
      if (s > 0 && (!out[s - 1][i] || !go(s, i))) {
        fail(s, i, out[s - 1][i] ? LibraryError::invalid("an earlier step ended") : out[s - 1][i].error());
        continue;
      }
      // Crash tests stop here: the new record is complete beside its target, not yet in place.
      if (auto h = faults::hit("record.before-rename"); h != faults::Hit::none) {
        fail(s, i, faults::point_error(h, "record.before-rename"));
        continue;
      }
      const RecordWrite& w = steps[s].writes[i];
      const auto target = w.folder / w.file_name;
      // The record this one replaces stays open through the rename, so that its inode is
      // freed by close_later rather than inside the rename, between this batch's flushes.
      const int replaced = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (::rename(pending[s][i].tmp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        if (replaced >= 0) ::close(replaced);
        fail(s, i, LibraryError::io(e));
        continue;
      }
      if (replaced >= 0) replaced_fds.push_back(replaced);
      if (std::find(unflushed.begin(), unflushed.end(), w.folder) == unflushed.end()) unflushed.push_back(w.folder);
    }
    if (steps[s].flush) flush_folders();
  }
  close_later(std::move(replaced_fds));
  return out;
}

Result<RecordWrite> record_write_of(const Library& lib, const Op& op) {
  return record_write(lib, RecordFolder::Journal, op, write_op_object);
}

Result<RecordWrite> record_write_of(const Library& lib, const AssetManifest& asset) {
  return record_write(lib, RecordFolder::Assets, asset, write_asset_manifest);
}

namespace {

template <class R, class WriteFn, class Map>
Status store(Library& lib, RecordFolder folder, const R& record, WriteFn write, Map& map) {
  auto w = record_write(lib, folder, record, write);
  if (!w) return w.take_error();
  if (auto s = write_record_file(w->folder, w->file_name, w->bytes); !s) return s;
  map.insert_or_assign(record.id, record);
  return {};
}

}  // namespace

Status write_asset(Library& lib, const AssetManifest& r) {
  return store(lib, RecordFolder::Assets, r, write_asset_manifest, lib.assets);
}

Status write_recycle_entry(Library& lib, const RecycleEntry& r) {
  return store(lib, RecordFolder::Recycle, r, write_recycle_entry_object, lib.recycle);
}

Status write_op(Library& lib, const Op& r) { return store(lib, RecordFolder::Journal, r, write_op_object, lib.journal); }

Status write_device(Library& lib, const DeviceInstance& r) {
  return store(lib, RecordFolder::Devices, r, write_device_instance, lib.devices);
}

Status write_legacy_marker(Library& lib, std::string_view legacyKey, std::string_view entryId) {
  std::string id = legacy_record_id(legacyKey);
  if (lib.legacy.count(id)) return {};
  LegacyMarker m;
  m.id = std::move(id);
  m.legacyKey = std::string(legacyKey);
  m.entryId = std::string(entryId);
  m.importedAt = lib.now_ms();
  return store(lib, RecordFolder::Legacy, m, write_legacy_marker_object, lib.legacy);
}

Status write_library_info(const std::filesystem::path& root, const LibraryInfo& info) {
  RecordWriter w;
  write_library_info_object(w, info);
  if (!w.ok()) return LibraryError::json("the library id is not valid UTF-8");
  return write_record_file(root, "library.json", w.buffer());
}

Status remove_record(Library& lib, RecordFolder folder, std::string_view id) {
  auto name = record_file_name(id);
  if (!name) return name.take_error();
  auto path = lib.folder(folder) / *name;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return LibraryError::io(errno);
  std::string key(id);
  switch (folder) {
    case RecordFolder::Assets: lib.assets.erase(key); break;
    case RecordFolder::Recycle: lib.recycle.erase(key); break;
    case RecordFolder::Journal: lib.journal.erase(key); break;
    case RecordFolder::Devices: lib.devices.erase(key); break;
    case RecordFolder::Legacy: lib.legacy.erase(key); break;
  }
  return {};
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return LibraryError::io(errno);
  fsops::Fd guard(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return LibraryError::io(errno);
  if (!S_ISREG(st.st_mode)) return LibraryError::io_text("not a regular file");
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) out.resize(out.size() + 4096);  // the file may have grown
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LibraryError::io(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace kestrine::library
