#include "library/record_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fault_points.h"
#include "fs_ops.h"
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

Status write_record_file(const std::filesystem::path& folder, std::string_view file_name, std::string_view bytes,
                         Durability durability) {
  std::vector<RecordWrite> one{{folder, std::string(file_name), std::string(bytes)}};
  return std::move(write_record_files(one, durability).front());
}

std::vector<Status> write_record_files(const std::vector<RecordWrite>& writes, Durability durability) {
  // Each record goes through the same steps as a lone write, in the same order; only the
  // flushes are taken together: all temporary files are written before the first is
  // flushed, so one pass of the file system's log carries them all.
  struct Pending {
    std::filesystem::path tmp;
    fsops::Fd fd;
  };
  std::vector<Status> out(writes.size());
  std::vector<Pending> pending(writes.size());
  auto fail = [&](std::size_t i, LibraryError e) {
    pending[i].fd.reset();
    if (!pending[i].tmp.empty()) ::unlink(pending[i].tmp.c_str());
    out[i] = std::move(e);
  };
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (auto s = fsops::make_folders(writes[i].folder); !s) {
      out[i] = std::move(s);
      continue;
    }
    auto tmp = writes[i].folder / (".tmp-" + new_uuid_v4());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      out[i] = LibraryError::io(errno);
      continue;
    }
    pending[i].tmp = std::move(tmp);
    pending[i].fd.reset(fd);
    const auto& bytes = writes[i].bytes;
    if (auto w = write_all_retrying(fd, bytes.data(), bytes.size()); !w) fail(i, w.take_error());
  }
  // Start the writeback of every file before waiting on any: the flushes below then find
  // the data on its way and share the file system's commits.
  if (writes.size() > 1) {
    for (const auto& p : pending) {
      if (p.fd.get() >= 0) (void)::sync_file_range(p.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (pending[i].fd.get() < 0) continue;
    if (::fsync(pending[i].fd.get()) != 0) {
      fail(i, LibraryError::io(errno));
      continue;
    }
    if (auto c = fsops::close_fd(pending[i].fd.release()); !c) fail(i, c.take_error());
  }
  std::vector<const std::filesystem::path*> renamed_in;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (!out[i]) continue;
    // Crash tests stop here: the new record is complete beside its target, not yet in place.
    if (auto h = faults::hit("record.before-rename"); h != faults::Hit::none) {
      fail(i, faults::point_error(h, "record.before-rename"));
      continue;
    }
    const auto target = writes[i].folder / writes[i].file_name;
    if (::rename(pending[i].tmp.c_str(), target.c_str()) != 0) {
      fail(i, LibraryError::io(errno));
      continue;
    }
    bool seen = false;
    for (const auto* f : renamed_in) seen = seen || *f == writes[i].folder;
    if (!seen) renamed_in.push_back(&writes[i].folder);
  }
  if (durability == Durability::FlushAndFolder) {
    // A record is in place once renamed; a failing folder flush cannot undo that, so it
    // is not reported as a failed write (the map must follow the file).
    for (const auto* f : renamed_in) (void)fsops::sync_folder(*f);
  }
  return out;
}

namespace {

template <class R, class WriteFn, class Map>
std::vector<Status> store_many(Library& lib, RecordFolder folder, const std::vector<const R*>& records, WriteFn write,
                               Map& map) {
  std::vector<Status> out(records.size());
  std::vector<RecordWrite> writes;
  std::vector<std::size_t> written;  // index in `records` of each write
  for (std::size_t i = 0; i < records.size(); ++i) {
    const R& record = *records[i];
    auto name = record_file_name(record.id);
    if (!name) {
      out[i] = name.take_error();
      continue;
    }
    RecordWriter w;
    write(w, record);
    if (!w.ok()) {
      out[i] = LibraryError::json("a text of record " + record.id + " is not valid UTF-8");
      continue;
    }
    writes.push_back({lib.folder(folder), std::move(*name), w.buffer()});
    written.push_back(i);
  }
  auto results = write_record_files(writes);
  for (std::size_t k = 0; k < written.size(); ++k) {
    const std::size_t i = written[k];
    out[i] = std::move(results[k]);
    if (out[i]) map.insert_or_assign(records[i]->id, *records[i]);
  }
  return out;
}

template <class R, class WriteFn, class Map>
Status store(Library& lib, RecordFolder folder, const R& record, WriteFn write, Map& map) {
  return std::move(store_many<R>(lib, folder, {&record}, write, map).front());
}

}  // namespace

Status write_asset(Library& lib, const AssetManifest& r) {
  return store(lib, RecordFolder::Assets, r, write_asset_manifest, lib.assets);
}

std::vector<Status> write_assets(Library& lib, const std::vector<const AssetManifest*>& assets) {
  return store_many(lib, RecordFolder::Assets, assets, write_asset_manifest, lib.assets);
}

std::vector<Status> write_ops(Library& lib, const std::vector<const Op*>& ops) {
  return store_many(lib, RecordFolder::Journal, ops, write_op_object, lib.journal);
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
