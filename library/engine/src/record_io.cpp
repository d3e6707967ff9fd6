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
  if (auto s = fsops::make_folders(folder); !s) return s;
  const auto tmp = folder / (".tmp-" + new_uuid_v4());
  const auto target = folder / std::string(file_name);

  auto fail = [&](LibraryError e) -> Status {
    ::unlink(tmp.c_str());
    return e;
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return LibraryError::io(errno);
  fsops::Fd guard(fd);
  if (auto w = write_all_retrying(fd, bytes.data(), bytes.size()); !w) return fail(w.take_error());
  if (::fsync(fd) != 0) return fail(LibraryError::io(errno));
  if (auto c = fsops::close_fd(guard.release()); !c) return fail(c.take_error());
  // Crash tests stop here: the new record is complete beside its target, not yet in place.
  if (auto h = faults::hit("record.before-rename"); h != faults::Hit::none) {
    return fail(faults::point_error(h, "record.before-rename"));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(LibraryError::io(errno));
  if (durability == Durability::FlushAndFolder) {
    // The record is in place once renamed; a failing folder flush cannot undo that,
    // so it is not reported as a failed write (the map must follow the file).
    (void)fsops::sync_folder(folder);
  }
  return {};
}

namespace {

template <class R, class WriteFn, class Map>
Status store(Library& lib, RecordFolder folder, const R& record, WriteFn write, Map& map) {
  auto name = record_file_name(record.id);
  if (!name) return name.take_error();
  RecordWriter w;
  write(w, record);
  if (!w.ok()) return LibraryError::json("a text of record " + record.id + " is not valid UTF-8");
  if (auto s = write_record_file(lib.folder(folder), *name, w.buffer()); !s) return s;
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
