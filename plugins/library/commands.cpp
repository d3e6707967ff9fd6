// The plugin, its dispatcher with the one table of every command, and the commands of the
// library service other than those of the recycle bin and Save a Copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <system_error>
#include <unordered_set>

#include "base64.h"
#include "command_frame.h"
#include "commands.h"
#include "library/bin_ops.h"
#include "library/commit.h"
#include "library/commit_flows.h"
#include "library/export.h"
#include "library/hash.h"
#include "library/journal.h"
#include "library/json_writer.h"
#include "library/kinds_names.h"
#include "library/library_plugin.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "library/queries.h"
#include "library/record_io.h"
#include "library/recovery.h"
#include "read_hash.h"
#include "readers.h"
#include "service.h"
#include "shell/plugins/env.h"

#ifdef KESTRINE_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace kestrine::libsvc {

namespace fs = std::filesystem;
namespace lib = kestrine::library;
using shell::Reply;
using shell::Request;
using namespace frame;  // NOLINT: the frame's helpers

namespace {

// Counted in decoded bytes, 1 MiB. It bounds one appended piece, one chunk read back, and the
// element count of a JSON array handed to stage_bytes.
constexpr std::uint64_t kPieceLimit = 1048576;
// The base64 length of one full piece: 1048576 bytes make 349526 groups of three (the last one
// partial), and 349526 * 4 = 1398104 characters. Change it together with kPieceLimit.
constexpr std::uint64_t kPieceTextLimit = 1398104;
// Ceiling for an upload built from pieces, 512 MiB. A total of exactly this size still passes,
// since the check in stage_append_body is a strict "greater than".
constexpr std::uint64_t kUploadLimit = 536870912;
// One day in milliseconds (24 * 60 * 60 * 1000), the age at which garbage collection takes a
// staged upload.
constexpr std::uint64_t kDayMs = 86400000;
// Step size for writing and hashing in stage_bytes_body, and also the size up to which that
// function hashes without a second thread.
constexpr std::size_t kWriteChunk = 262144;

std::string fmt_u64(std::uint64_t v) { return std::to_string(v); }

// Takes text that is already JSON; nothing here escapes or checks it, so callers must build it
// from json_string or the library's own writers.
Reply json_reply(std::string text) { return Reply::json_raw(std::move(text)); }
Reply null_reply() { return Reply::json_raw("null"); }

// ---------------------------------------------------------------------------------------
// Reply writers.

std::string asset_json(const lib::AssetManifest& a) { return lib::asset_manifest_json(a, lib::JsonLayout::Compact); }

// The renamedFrom key is left out rather than sent as null when the asset kept the name that was
// asked for.
std::string outcome_json(const lib::AssetOutcome& o) {
  std::string out = "{\"asset\":" + asset_json(o.asset);
  if (o.renamedFrom) out += ",\"renamedFrom\":" + json_string(*o.renamedFrom);
  out += '}';
  return out;
}

std::string op_text(const lib::Op& op) { return lib::op_json(op, lib::JsonLayout::Compact); }
std::string device_json(const lib::DeviceInstance& d) {
  return lib::device_instance_json(d, lib::JsonLayout::Compact);
}

// What both ways of staging, in one body or in pieces, hand back: the id a later request refers
// to, and the proven content of the file.
struct StagedObject {
  std::string id;
  // The bare hex digest, as the hasher yields it. Replies pass it through content_hash first, so
  // the two forms must not be compared with each other.
  std::string digest;
  std::uint64_t bytes = 0;
};

Reply staged_reply(const StagedObject& s) {
  return json_reply("{\"id\":" + json_string(s.id) + ",\"hash\":" + json_string(lib::content_hash(s.digest)) +
                    ",\"bytes\":" + fmt_u64(s.bytes) + "}");
}

// ---------------------------------------------------------------------------------------
// Status and garbage collection.

std::string status_json(const lib::Library& l) {
  // Key order follows the order of the calls below, and each begin needs its matching end before
  // take().
  lib::RecordWriter w(lib::JsonLayout::Compact);
  w.begin_object();
  w.key("libraryId");
  w.string_value(l.openReport.libraryId);
  w.key("recovered");
  w.begin_array();
  for (const auto& r : l.openReport.recovered) {
    w.begin_object();
    w.key("id");
    w.string_value(r.id);
    w.key("kind");
    w.string_value(lib::spelling(r.kind));
    w.key("from");
    w.string_value(lib::spelling(r.from));
    w.key("to");
    w.string_value(lib::spelling(r.to));
    w.end_object();
  }
  w.end_array();
  // Collected from the live journal, not from the open report, so an op that has been resolved
  // since the library opened no longer shows up here. The ids are sorted to give the same reply
  // whatever order the journal map iterates in.
  std::vector<std::string> required;
  for (const auto& [id, op] : l.journal)
    if (op.state == lib::OpState::RecoveryRequired) required.push_back(id);
  std::sort(required.begin(), required.end());
  w.key("recoveryRequired");
  w.begin_array();
  for (const auto& id : required) w.string_value(id);
  w.end_array();
  w.key("corrupt");
  w.begin_array();
  for (const auto& d : l.damaged) w.string_value(d);
  w.end_array();
  w.key("pruned");
  w.u64_value(l.openReport.pruned);
  w.end_object();
  return w.take();
}

// Totals of one collection. stagingRemoved counts leftover op folders and aged upload files
// together; skipped holds the reason when nothing was collected at all.
struct GcReport {
  std::uint64_t objectsRemoved = 0;
  std::uint64_t bytesFreed = 0;
  std::uint64_t stagingRemoved = 0;
  std::optional<std::string> skipped;
};

// True for an empty string too, so callers check the length as well.
bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

// Entries of a folder; Io when it cannot be listed.
Result<std::vector<fs::directory_entry>> list_folder(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::directory_entry> out;
  // The error_code forms keep a listing failure from being thrown. A failed increment also moves
  // the iterator to the end, which leaves the loop, so the check after the loop is what reports
  // it.
  fs::directory_iterator it(dir, ec);
  if (ec) return LibraryError::io(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return LibraryError::io(ec.value());
    out.push_back(*it);
  }
  if (ec) return LibraryError::io(ec.value());
  return out;
}

Result<GcReport> gc_body(lib::Library& l) {
  GcReport rep;
  // An unreadable record may hold the last reference to an object, and that can't be told from
  // here. Collection therefore stops before deleting anything, staging included, and says why in a
  // successful reply rather than an error.
  if (!l.damaged.empty()) {
    std::string names;
    for (std::size_t i = 0; i < l.damaged.size(); ++i) {
      if (i) names += ", ";
      names += l.damaged[i];
    }
    rep.skipped = std::to_string(l.damaged.size()) +
                  " record(s) could not be read, and one of them might reference any object: " + names;
    return rep;
  }
  // Taken once, before the first unlink. The sweep relies on no new reference appearing while it
  // runs.
  const auto referenced = lib::referenced_objects(l);
  auto shards = list_folder(l.root / "objects" / "sha256");
  if (!shards) return shards.take_error();
  for (const auto& shard : *shards) {
    const std::string sname = shard.path().filename().string();
    struct stat st {};
    // Only real two-character lowercase hex folders count as shards. lstat is used so that a
    // symlink is not followed out of the object store; whatever else lies in the folder is passed
    // over untouched.
    if (sname.size() != 2 || !is_lower_hex(sname) || ::lstat(shard.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      continue;
    auto files = list_folder(shard.path());
    if (!files) return files.take_error();
    for (const auto& f : *files) {
      const std::string fname = f.path().filename().string();
      // An object file is named by its full 64-character digest and sits in the shard of its first
      // two characters: a name starting "ab" is considered in shard "ab" and ignored in shard
      // "cd". Files that don't fit are left alone, as they can't be matched against the referenced
      // set.
      if (fname.size() != 64 || !is_lower_hex(fname) || fname.compare(0, 2, sname) != 0) continue;
      struct stat fst {};
      if (::lstat(f.path().c_str(), &fst) != 0) return LibraryError::io(errno);
      if (S_ISDIR(fst.st_mode) || S_ISLNK(fst.st_mode)) continue;
      if (referenced.count(fname)) continue;
      // A failure here ends the run with an error, and objects already removed stay removed.
      // Running it again is fine, as the sweep starts over from the current references.
      if (::unlink(f.path().c_str()) != 0) return LibraryError::io(errno);
      ++rep.objectsRemoved;
      rep.bytesFreed += std::uint64_t(fst.st_size);
    }
    ::rmdir(shard.path().c_str());  // only an emptied shard goes
  }
  // The second part clears working folders in staging. Each is looked up in the journal by its
  // folder name, taken as an op id.
  auto staging = list_folder(l.root / "staging");
  if (!staging) return staging.take_error();
  for (const auto& e : *staging) {
    const std::string name = e.path().filename().string();
    struct stat st {};
    // The uploads folder belongs to no op and has its own rule by age below; removing it here
    // would drop uploads still waiting to be used.
    if (name == "uploads" || ::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto op = l.journal.find(name);
    // An unsettled op may still need its staged files for recovery. A folder whose name the
    // journal doesn't know, or whose op is settled, is free to go.
    if (op != l.journal.end() && !lib::is_settled(op->second.state)) continue;
    std::error_code ec;
    fs::remove_all(e.path(), ec);
    if (ec) return LibraryError::io(ec.value());
    ++rep.stagingRemoved;
  }
  const std::uint64_t now = l.now_ms();
  // The guard avoids unsigned wrap-around when the clock reads less than a day: now = 100000000
  // gives a cutoff of 13600000, while now = 50000000 gives 0, and then no file counts as old.
  const std::uint64_t cutoff = now > kDayMs ? now - kDayMs : 0;
  auto uploads = list_folder(l.root / "staging" / "uploads");
  if (!uploads) return uploads.take_error();
  for (const auto& e : *uploads) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) return LibraryError::io(errno);
    // Seconds and nanoseconds become milliseconds, so 1700 s and 250000000 ns give 1700250. A time
    // before 1970 counts as 0, because the cast to unsigned would otherwise turn it into a huge,
    // seemingly fresh one.
    std::uint64_t mtime_ms = st.st_mtim.tv_sec < 0 ? 0
                                                   : std::uint64_t(st.st_mtim.tv_sec) * 1000 +
                                                         std::uint64_t(st.st_mtim.tv_nsec) / 1000000;
    // A file exactly one day old is kept. Appending and finishing both renew the modification
    // time, so the age runs from the last activity on the upload.
    if (mtime_ms >= cutoff) continue;
    if (::unlink(e.path().c_str()) != 0) return LibraryError::io(errno);
    ++rep.stagingRemoved;
  }
  return rep;
}

Reply gc_reply(const GcReport& r) {
  std::string out = "{\"objectsRemoved\":" + fmt_u64(r.objectsRemoved) + ",\"bytesFreed\":" + fmt_u64(r.bytesFreed) +
                    ",\"stagingRemoved\":" + fmt_u64(r.stagingRemoved);
  // Present only when collection was skipped; the three counts are then 0.
  if (r.skipped) out += ",\"skipped\":" + json_string(*r.skipped);
  out += '}';
  return json_reply(std::move(out));
}

// ---------------------------------------------------------------------------------------
// Kinds.

bool is_white_space(char32_t c) {
  // The code points Unicode lists as White_Space, written out so that the result does not depend
  // on the process locale.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes UTF-8 leniently (a bad byte stands for itself) for the kind-id check.
bool has_space_or_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c = b;
    std::size_t n = 1;
    // Sequence length is chosen from the lead byte alone, and continuation bytes are masked
    // without being checked. A sequence cut off at the end of the text falls through with n = 1.
    // For example C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space, which is refused.
    if (b >= 0xC0 && b < 0xE0 && i + 1 < s.size()) c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F), n = 2;
    else if (b >= 0xE0 && b < 0xF0 && i + 2 < s.size())
      c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F), n = 3;
    else if (b >= 0xF0 && i + 3 < s.size())
      c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F), n = 4;
    // Covers the C0 controls, DEL and the C1 controls besides white space. A stray byte from 0x80
    // to 0x9F that stands for itself lands in the C1 range and is refused too.
    if (is_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    i += n;
  }
  return false;
}

Result<bool> register_kinds_body(lib::Library& l, const std::vector<lib::KindRegistration>& kinds) {
  // All registrations are checked before the first is stored, so a bad one in the list leaves the
  // kinds as they were.
  for (const auto& k : kinds) {
    if (lib::trim_white_space(k.id).empty() || has_space_or_control(k.id))
      return LibraryError::invalid("kind id " + lib::quoted_escaped(k.id));
    // An absent maxNameBytes is accepted; a limit of 0 is not, since no name could satisfy it.
    if (k.maxNameBytes && *k.maxNameBytes == 0) return LibraryError::invalid("kind " + k.id + " has maxNameBytes 0");
  }
  // An id already registered is replaced, and of two entries with the same id in one call the
  // later one wins. This changes the table in memory; nothing is written to disk here.
  for (const auto& k : kinds) l.kinds[k.id] = k;
  return true;
}

// ---------------------------------------------------------------------------------------
// Staging and object reads.

LibraryError staged_not_found(std::string_view id) { return LibraryError::not_found("staged upload " + std::string(id)); }

// Succeeds when the folders already exist, so every stage call may go through it without asking
// first.
Status create_parents(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return LibraryError::io(ec.value());
  return {};
}

// Reads the written file back and proves it holds what was written.
Status verify_staged_file(const fs::path& path, const std::string& digest, std::uint64_t bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LibraryError::io(errno);
  auto read = read_and_hash(fd);
  ::close(fd);
  if (!read) return read.take_error();
  // The byte count is compared along with the digest, and either difference is reported as the
  // same hash mismatch.
  if (read->digest != digest || read->bytes != bytes) {
    return LibraryError::hash_mismatch("staged file changed between write and re-read (" + lib::content_hash(digest) + ")");
  }
  return {};
}

// Writes a whole body to a new file under a fresh id, flushes it, and accepts it only after
// reading it back with the same digest. The caller must keep data alive until this returns,
// because the hash may read it from another thread.
Result<StagedObject> stage_bytes_body(lib::Library& l, const std::uint8_t* data, std::size_t n) {
  StagedObject s;
  s.id = lib::new_uuid_v4();
  auto path = lib::staged_upload_path(l.root, s.id);
  if (!path) return path.take_error();
  std::error_code ec;
  // Remembered before anything is created, so that the cleanup in fail can't delete a file that
  // was there already.
  const bool existed = fs::exists(*path, ec);
  auto fail = [&](LibraryError e) -> Result<StagedObject> {
    if (!existed) ::unlink(path->c_str());
    return e;
  };
  if (auto st = create_parents(*path); !st) return fail(st.take_error());
  // O_EXCL makes creation fail if the name is taken, so an existing upload can't be overwritten.
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    if (e == EEXIST) return LibraryError::io(e);  // not ours: leave it
    return fail(LibraryError::io(e));
  }
  // The digest is computed beside the writes (the bytes are already in memory), so the
  // hash pass costs no time of its own; a body of one write is hashed here, as a thread
  // would cost more than its hash.
  auto hash = [data, n] {
    lib::Sha256 sha;
    for (std::size_t off = 0; off < n; off += kWriteChunk) sha.update(data + off, std::min(kWriteChunk, n - off));
    return sha.finish_hex();
  };
  // A body of exactly 262144 bytes is still deferred, and its hash runs on this thread at
  // digest.get(); one of 262145 bytes starts a thread that hashes while the loop below writes.
  auto digest = std::async(n <= kWriteChunk ? std::launch::deferred : std::launch::async, hash);
  for (std::size_t off = 0; off < n; off += kWriteChunk) {
    std::size_t len = std::min(kWriteChunk, n - off);
    if (auto st = lib::write_all_retrying(fd, data + off, len); !st) {
      ::close(fd);
      // The hash must be done with the caller's buffer before this function returns, on the
      // failure paths as well.
      digest.wait();
      return fail(st.take_error());
    }
  }
  // Flushed before the read-back, so a write error that the kernel reports late surfaces here and
  // not after the upload was announced as good.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    digest.wait();
    return fail(LibraryError::io(e));
  }
  if (::close(fd) != 0) {
    digest.wait();
    return fail(LibraryError::io(errno));
  }
  // Waits for the hash thread, or runs the deferred hash now.
  s.digest = digest.get();
  s.bytes = n;
  // The expected digest comes from memory and the other one from the file, so a difference means
  // the file does not hold what the caller sent.
  if (auto st = verify_staged_file(*path, s.digest, n); !st) return fail(st.take_error());
  return s;
}

// Opens an upload in pieces: an empty part file on disk plus a running digest in memory under the
// same id. The file is what makes the upload exist; the digest is an extra that later steps can do
// without.
Result<std::string> stage_begin_body(lib::Library& l, UploadDigests& digests) {
  std::string id = lib::new_uuid_v4();
  auto part = lib::staged_upload_part_path(l.root, id);
  if (!part) return part.take_error();
  if (auto st = create_parents(*part); !st) return st.take_error();
  // Created and closed at once. Each append opens the file again, so no descriptor stays open
  // between calls.
  int fd = ::open(part->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return LibraryError::io(errno);
  ::close(fd);
  digests[id] = std::make_unique<UploadDigest>();
  return id;
}

Result<std::uint64_t> stage_append_body(lib::Library& l, UploadDigests& digests, const std::string& id,
                                        std::uint64_t offset, std::vector<std::uint8_t> piece) {
  // The command has limited the text already, but 1398104 characters without padding decode to
  // 349526 * 3 = 1048578 bytes, two over the limit. This check catches those.
  if (piece.size() > kPieceLimit) {
    return LibraryError::too_large("a piece of " + fmt_u64(piece.size()) + " bytes is over the " +
                                   fmt_u64(kPieceLimit) + " byte limit");
  }
  auto part = lib::staged_upload_part_path(l.root, id);
  if (!part) return part.take_error();
  // No O_CREAT: an id that was never begun, or whose part file is gone, must come back as not
  // found instead of starting a new file. O_APPEND puts the data at the end of the file whatever
  // the descriptor's position.
  int fd = ::open(part->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? staged_not_found(id) : LibraryError::io(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return LibraryError::io(e);
  }
  const std::uint64_t size = std::uint64_t(st.st_size);
  // The caller states where its piece belongs, and that must be the current end. With 1048576
  // bytes in the file, a repeat of the first piece (offset 0) or a skipped one (offset 2097152) is
  // refused, and the message gives the real size to resume from. The upload itself stays intact.
  if (size != offset) {
    ::close(fd);
    return LibraryError::invalid("staged upload " + id + " has " + fmt_u64(size) + " bytes, not " + fmt_u64(offset));
  }
  // The sum can't overflow, because offset was just shown to equal the file size. Passing the
  // limit ends the upload for good: part file and digest both go, and later appends find nothing.
  if (offset + piece.size() > kUploadLimit) {
    ::close(fd);
    ::unlink(part->c_str());
    digests.erase(id);
    return LibraryError::too_large("an upload over " + fmt_u64(kUploadLimit) + " bytes");
  }
  // The running digest holds only while it has seen every byte of the file: one that
  // missed some (the file grew by other means, or this process did not begin the upload)
  // is dropped, and finishing then hashes the file alone.
  auto it = digests.find(id);
  if (it != digests.end() && it->second->bytes() != offset) {
    digests.erase(it);
    it = digests.end();
  }
  // At offset 0 no byte has been missed, so a digest can start even if this process has none for
  // the id. At a later offset it can't, and the upload goes on without one.
  if (it == digests.end() && offset == 0) it = digests.emplace(id, std::make_unique<UploadDigest>()).first;
  // A failed write may have left part of the piece in the file, so the digest no longer describes
  // it and is dropped. The part file stays, and the next append has to name its actual size.
  if (auto w = lib::write_all_retrying(fd, piece.data(), piece.size()); !w) {
    ::close(fd);
    if (it != digests.end()) digests.erase(it);
    return w.take_error();
  }
  // Start writing the piece out now, so the flush when the upload finishes has little left.
  ::sync_file_range(fd, off_t(offset), off_t(piece.size()), SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) {
    if (it != digests.end()) digests.erase(it);
    return LibraryError::io(errno);
  }
  // Worked out before the piece is moved away below, after which its size can't be relied on.
  const std::uint64_t size_after = offset + piece.size();
  // Added only once the write and close have succeeded, so that the digest's byte count keeps
  // matching the file's size. The piece is handed over, not copied.
  if (it != digests.end()) it->second->add(std::make_shared<const std::vector<std::uint8_t>>(std::move(piece)));
  return size_after;
}

// The ".part" becomes the finished upload by a rename rather than a copy: its bytes were
// hashed as they were appended, so the one re-read after the flush proves the file.
Result<StagedObject> stage_finish_body(lib::Library& l, UploadDigests& digests, const std::string& id) {
  auto part = lib::staged_upload_part_path(l.root, id);
  if (!part) return part.take_error();
  // The digest leaves the shared map at once, whatever happens next, so a failed finish leaves no
  // stale entry behind. It stays null when no digest covered the upload.
  std::unique_ptr<UploadDigest> running;
  if (auto it = digests.find(id); it != digests.end()) {
    running = std::move(it->second);
    digests.erase(it);
  }
  auto target = lib::staged_upload_path(l.root, id);
  if (!target) return target.take_error();
  int fd = ::open(part->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? staged_not_found(id) : LibraryError::io(errno);
  // The steps run in a lambda so that the close and the cleanup after it happen in one place for
  // every outcome.
  auto finished = [&]() -> Result<StagedObject> {
    // Flush before the rename: the final name should not appear before the data has reached the
    // disk.
    if (::fsync(fd) != 0) return LibraryError::io(errno);
    // Hashes the whole file from the start, as the descriptor was just opened. This gives the
    // digest that is returned, with or without a running one.
    auto read = read_and_hash(fd);
    if (!read) return read.take_error();
    // With a running digest the file is held against the bytes the caller sent. Without one there
    // is nothing to compare, and the result just states what the file holds.
    if (running) {
      std::string digest = running->finish_hex();
      if (read->digest != digest || read->bytes != running->bytes()) {
        return LibraryError::hash_mismatch("staged file changed between write and re-read (" +
                                           lib::content_hash(digest) + ")");
      }
    }
    // Finishing counts as writing it, for the age at which unclaimed uploads are collected.
    if (::futimens(fd, nullptr) != 0) return LibraryError::io(errno);
    // Never over an existing finished upload, as creating it anew would not.
    if (::renameat2(AT_FDCWD, part->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0)
      return LibraryError::io(errno);
    return StagedObject{id, std::move(read->digest), read->bytes};
  }();
  ::close(fd);
  // Any failure past opening the part file discards it, so the upload can't be finished again and
  // has to be begun anew. A finished file already under the target name is not touched.
  if (!finished) ::unlink(part->c_str());
  return finished;
}

Result<bool> stage_abort_body(lib::Library& l, UploadDigests& digests, const std::string& id) {
  auto part = lib::staged_upload_part_path(l.root, id);
  if (!part) return part.take_error();
  // Dropped before the file is removed, since no later append should go on with it even if the
  // unlink fails.
  digests.erase(id);
  // The usual case: the part file existed and is now gone.
  if (::unlink(part->c_str()) == 0) return true;
  if (errno != ENOENT) return LibraryError::io(errno);
  // Gone because a finish won the race (or came first): the upload stays, so saying it
  // was discarded would be false.
  auto target = lib::staged_upload_path(l.root, id);
  if (!target) return target.take_error();
  struct stat st;
  if (::lstat(target->c_str(), &st) == 0) return LibraryError::invalid("staged upload " + id + " is already finished");
  // Neither a part file nor a finished one exists, so there is nothing to discard. That counts as
  // success, which makes a repeated abort harmless.
  return true;
}

LibraryError object_not_found(std::string_view hash) { return LibraryError::not_found("object " + std::string(hash)); }

// The object is verified from its file and then sent from that same open file, piece by
// piece: no buffer of the object's size is written. Objects never change under their
// name, so what is sent is what was hashed.
Result<std::shared_ptr<const shell::FileBody>> read_object_body(lib::Library& l, const std::string& hash) {
  // Turns the public hash into the bare digest that names the file. Text that isn't a hash fails
  // here, before any path is built from it.
  auto digest = lib::parse_hash(hash);
  if (!digest) return digest.take_error();
  const fs::path path = lib::object_path(l.root, *digest);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file is reported as not found; other failures, such as denied access, keep
  // their system error.
  if (fd < 0) return errno == ENOENT ? object_not_found(hash) : LibraryError::io(errno);
  auto read = read_and_hash(fd);
  if (!read) {
    ::close(fd);
    return read.take_error();
  }
  // The descriptor passes to the body here. The paths below don't close it, so the close above
  // must stay limited to the case where no body exists yet.
  auto body = std::make_shared<const shell::FileBody>(fd, read->bytes);
  if (read->digest != *digest) return LibraryError::hash_mismatch("object " + hash);
  return body;
}

// One piece of an object together with the object's full size, which tells the reader when to
// stop.
struct ObjectChunk {
  std::vector<std::uint8_t> data;
  std::uint64_t total = 0;
};

Result<ObjectChunk> read_object_chunk_body(lib::Library& l, const std::string& hash, std::uint64_t offset,
                                           std::uint64_t len) {
  auto digest = lib::parse_hash(hash);
  if (!digest) return digest.take_error();
  const fs::path path = lib::object_path(l.root, *digest);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? object_not_found(hash) : LibraryError::io(errno);
  // Closes the descriptor on each of the many returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return LibraryError::io(errno);
  ObjectChunk chunk;
  chunk.total = std::uint64_t(st.st_size);
  // Only the read at offset 0 hashes the whole object; hashing it for every piece would make the
  // total work grow with the square of the size. A reader that wants the check has to begin at 0.
  if (offset == 0) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return LibraryError::io(errno);
    auto h = read_and_hash(fd);
    if (!h) return h.take_error();
    if (h->digest != *digest) return LibraryError::hash_mismatch("object " + hash);
  }
  // An offset equal to the size is allowed and yields an empty piece. Ruling out larger ones keeps
  // the subtraction below from wrapping.
  if (offset > chunk.total) {
    return LibraryError::invalid("offset " + fmt_u64(offset) + " is past the end of object " + hash + " (" +
                                 fmt_u64(chunk.total) + " bytes)");
  }
  // The smallest of what was asked for, the piece limit and what is left. For an object of 1500000
  // bytes, offset 1048576 and len 2000000 give 451424.
  const std::uint64_t want = std::min({len, kPieceLimit, chunk.total - offset});
  chunk.data.resize(want);
  std::uint64_t got = 0;
  while (got < want) {
    // pread takes its own position, so the earlier hash pass, which moved the descriptor to the
    // end, doesn't matter.
    ssize_t n = ::pread(fd, chunk.data.data() + got, want - got, off_t(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LibraryError::io(errno);
    }
    // The file ended sooner than its stated size. The resize after the loop then trims the buffer
    // to the bytes really read, so no zero filler is sent.
    if (n == 0) break;
    got += std::uint64_t(n);
  }
  chunk.data.resize(got);
  return chunk;
}

// ---------------------------------------------------------------------------------------
// Assets.

Result<lib::AssetOutcome> rename_body(lib::Library& l, const std::string& id, const std::string& wanted,
                                      std::optional<lib::NameClash> clash) {
  auto asset = lib::get_asset_record(l, id);
  if (!asset) return asset.take_error();
  auto reg = lib::kind_policy(l, asset->kind);
  if (!reg) return reg.take_error();
  // The name is validated before it is compared or stored; from here on the validated form is
  // used, not the caller's text.
  auto name = lib::validate_name(wanted, reg->maxNameBytes);
  if (!name) return name.take_error();
  if (reg->relocation == lib::Relocation::None) return LibraryError::relocation_refused(reg->label + " names are fixed");
  // Lengths are compared in bytes, not characters, against the current name. A name of equal
  // length passes.
  if (reg->relocation == lib::Relocation::InPlaceShorter && name->size() > asset->name.size()) {
    return LibraryError::relocation_refused(reg->label + " names can only stay the same length or get shorter");
  }
  // The asset's own id is passed along so that its present name need not count as taken by itself.
  // Without a clash choice from the caller, the rule of the kind decides.
  auto chosen = lib::choose_free_name(lib::asset_name_taken(l, *reg, asset->id), *reg, *name, clash.value_or(lib::NameClash::KindRule));
  if (!chosen) return chosen.take_error();
  // Work is done on a copy, so a failed write returns an error without this function having
  // altered the stored record.
  lib::AssetManifest updated = *asset;
  updated.name = chosen->name;
  updated.updatedAt = l.now_ms();
  if (auto st = lib::write_asset(l, updated); !st) return st.take_error();
  lib::AssetOutcome out{std::move(updated), std::nullopt};
  // Tells the caller that the name it asked for was in use; the asset itself carries the name that
  // was chosen.
  if (chosen->renamed) out.renamedFrom = *name;
  return out;
}

Result<lib::AssetManifest> update_body(lib::Library& l, const std::string& id, const AssetUpdate& u) {
  auto asset = lib::get_asset_record(l, id);
  if (!asset) return asset.take_error();
  lib::AssetManifest updated = *asset;
  // Each field is replaced whole when present and left as it is when absent. New tags, for
  // instance, take the place of the old list and are not merged into it.
  if (u.metadata) updated.metadata = *u.metadata;
  if (u.tags) updated.tags = *u.tags;
  if (u.completeness) updated.completeness = *u.completeness;
  updated.updatedAt = l.now_ms();
  if (auto st = lib::write_asset(l, updated); !st) return st.take_error();
  return updated;
}

Result<std::pair<std::vector<lib::AssetManifest>, std::uint64_t>> list_body(const lib::Library& l,
                                                                           lib::AssetQuery q) {
  // Search text and tag go through normalize_name before the query runs, so the lookup works on
  // the normalized form rather than on what was typed.
  if (q.search) q.search = lib::normalize_name(*q.search, true);
  if (q.tag) q.tag = lib::normalize_name(*q.tag, true);
  // 200 items when no limit is given and 1000 at most: a request for 5000 gets 1000. The total is
  // returned beside the page, so the caller can see that more exist.
  const std::uint64_t limit = q.limit ? std::min<std::uint64_t>(*q.limit, 1000) : 200;
  auto page = lib::list_assets_page(l, q, limit);
  return std::make_pair(std::move(page.items), page.total);
}

// ---------------------------------------------------------------------------------------
// Devices.

Result<lib::DeviceInstance> sighted_body(lib::Library& l, const DeviceSighting& s) {
  // Every name is validated before anything is looked up, so a bad sighting neither matches nor
  // creates a device.
  auto family = lib::validate_device_name("familyId", s.familyId);
  if (!family) return family.take_error();
  auto model = lib::validate_device_name("modelId", s.modelId);
  if (!model) return model.take_error();
  auto name = lib::validate_device_name("name", s.name);
  if (!name) return name.take_error();
  // A serial of nothing but white space counts as no serial.
  std::optional<std::string> serial;
  if (s.serial) {
    std::string t = lib::trim_white_space(*s.serial);
    if (!t.empty()) serial = std::move(t);
  }
  // Without a serial two devices of one model can't be told apart, so nothing is stored. The
  // caller gets a temporary record under the shared unassigned id, marked unresolved.
  if (!serial) {
    auto d = lib::new_device_instance(*l.clock, *family, *model, *name, std::nullopt, lib::DeviceIdentity::Unresolved);
    d.id = std::string(lib::kUnassignedDevice);
    return d;
  }
  // First choice is an exact match of family, model and serial. The pointer refers into l.devices,
  // so it has to be copied from before write_device runs.
  const lib::DeviceInstance* found = nullptr;
  for (const auto& [id, d] : l.devices) {
    if (d.serial && d.familyId == *family && *d.serial == *serial && d.modelId == *model) {
      found = &d;
      break;
    }
  }
  // The sighting names a specific model, so look for the same serial recorded with the family as
  // its model, which is how a device is stored when its model wasn't known. That record is taken
  // over instead of creating a second one.
  if (!found && *model != *family) {
    for (const auto& [id, d] : l.devices) {
      if (d.serial && d.familyId == *family && *d.serial == *serial && d.modelId == *family) {
        found = &d;
        break;
      }
    }
  } else if (!found) {
    // Here the sighting knows only the family. A device of that family with this serial is
    // accepted if it is the only one; with two, such as the same serial under different models,
    // picking one would be a guess, so a new record is made.
    int count = 0;
    for (const auto& [id, d] : l.devices) {
      if (lib::device_has_serial(d, *family, *serial)) {
        ++count;
        found = &d;
      }
    }
    if (count != 1) found = nullptr;
  }
  lib::DeviceInstance out;
  if (found) {
    out = *found;
    // A known device keeps its stored name and id; the name in the sighting is used for new
    // records only.
    out.lastSeenAt = l.now_ms();
    // Fills in the model once it is known. A record of family F and model F that is sighted as
    // model M becomes M, while a specific model is never turned back into the family.
    if (out.modelId == *family && *model != *family) out.modelId = *model;
  } else {
    out = lib::new_device_instance(*l.clock, *family, *model, *name, serial, lib::DeviceIdentity::Verified);
  }
  if (auto st = lib::write_device(l, out); !st) return st.take_error();
  return out;
}

Result<lib::DeviceInstance> bind_body(lib::Library& l, const std::string& f, const std::string& m,
                                      const std::string& n) {
  auto family = lib::validate_device_name("familyId", f);
  if (!family) return family.take_error();
  auto model = lib::validate_device_name("modelId", m);
  if (!model) return model.take_error();
  auto name = lib::validate_device_name("name", n);
  if (!name) return name.take_error();
  // Creates a new record on every call and looks for no existing one. It has no serial, so
  // sighted_body, which matches on serials, will not find it later.
  auto d = lib::new_device_instance(*l.clock, *family, *model, *name, std::nullopt, lib::DeviceIdentity::UserBound);
  if (auto st = lib::write_device(l, d); !st) return st.take_error();
  return d;
}

Result<lib::DeviceInstance> device_rename_body(lib::Library& l, const std::string& id, const std::string& n) {
  auto it = l.devices.find(id);
  if (it == l.devices.end()) return LibraryError::not_found("device " + id);
  auto name = lib::validate_device_name("name", n);
  if (!name) return name.take_error();
  // Edits a copy and stores that, so the entry in the map isn't changed here if the write fails.
  lib::DeviceInstance d = it->second;
  d.name = *name;
  if (auto st = lib::write_device(l, d); !st) return st.take_error();
  return d;
}

// ---------------------------------------------------------------------------------------
// Journal.

Result<lib::Op> journal_begin_body(lib::Library& l, const OpBegin& b) {
  using K = lib::OpKind;
  // The checks come first and the changes last: a request refused by any of them leaves no op
  // behind and no generation raised.
  if (lib::is_local_kind(b.kind)) {
    return LibraryError::invalid(std::string(lib::display_name(b.kind)) + " is a local op; apps can only begin device ops");
  }
  if (b.kind == K::DeviceDelete && !b.destructive) return LibraryError::invalid("a device delete is always destructive");
  if (b.kind == K::DeviceRestore && !b.entryId) {
    return LibraryError::invalid("a device restore names the capture it restores");
  }
  const lib::RecycleEntry* entry = nullptr;
  if (b.entryId) {
    auto it = l.recycle.find(*b.entryId);
    if (it == l.recycle.end()) return LibraryError::not_found("recycle entry " + *b.entryId);
    entry = &it->second;
    if (b.kind == K::DeviceRestore) {
      // The capture has to suit the device the op names; a restore to another device is stopped
      // before the op exists.
      if (auto st = lib::check_capture_for_device(l, *b.entryId, b.deviceInstanceId); !st) return st.take_error();
    }
    // An entry serves one unfinished op at a time, since two ops working from the same recovery
    // copy could undo each other's assumptions about it.
    if (lib::held_entry_ids(l).count(*b.entryId)) {
      return LibraryError::held("recycle entry " + *b.entryId + " is held by an unfinished op");
    }
  }
  // Only destructive ops are held back while an import of this asset is unsettled; others may go
  // ahead.
  if (b.assetId && b.destructive && lib::assets_in_unsettled_imports(l).count(*b.assetId)) {
    return LibraryError::held("asset " + *b.assetId + " is waiting on recovery");
  }
  // The hashes of the content this op depends on, each listed once and in the order first met: the
  // asset's members, then the entry's.
  std::vector<std::string> objects;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::vector<lib::Member>& members) {
    for (const auto& m : members)
      if (seen.insert(m.hash).second) objects.push_back(m.hash);
  };
  if (b.assetId) {
    // An asset id the library doesn't know is no error here; the op then simply lists no objects
    // for it.
    if (auto a = l.assets.find(*b.assetId); a != l.assets.end()) add(a->second.members);
  }
  // Must come before the generation is bumped, because that rewrites the entry this pointer refers
  // to.
  if (entry) add(lib::content_members(entry->content));
  std::optional<std::uint64_t> generation;
  if (b.entryId) {
    // The raised generation is stored in the op, which ties the op to this particular use of the
    // entry.
    auto g = lib::bump_use_generation(l, *b.entryId);
    if (!g) return g.take_error();
    generation = *g;
  }
  auto op = lib::begin_op(l, b.kind, b.assetId, b.entryId);
  if (!op) return op.take_error();
  op->entryGeneration = generation;
  op->destructive = b.destructive;
  op->deviceInstanceId = b.deviceInstanceId;
  op->target = b.target;
  op->objects = std::move(objects);
  op->detail = b.detail;
  // The fields above were filled in after begin_op returned, so this write is what records them.
  if (auto st = lib::write_op(l, *op); !st) return st.take_error();
  return op;
}

Result<lib::Op> attach_recovery_body(lib::Library& l, const std::string& op_id, const std::string& entry_id) {
  auto op = lib::get_app_op(l, op_id);
  if (!op) return op.take_error();
  // A recovery copy can be attached only to an op that is still planned. This also refuses a
  // second attachment, as a successful one moves the op on.
  if (op->state != lib::OpState::Planned) {
    return LibraryError::invalid_transition(op->state, lib::OpState::RecoveryVerified);
  }
  auto it = l.recycle.find(entry_id);
  if (it == l.recycle.end()) return LibraryError::not_found("recycle entry " + entry_id);
  // Null when the entry holds some other kind of content, which can't serve as a recovery copy for
  // a device op.
  const auto* cap = std::get_if<lib::DeviceCapture>(&it->second.content);
  if (!cap) return LibraryError::recovery_invalid("entry " + entry_id + " is not a device capture");
  const bool unassigned = cap->deviceInstanceId == lib::kUnassignedDevice;
  // A capture without a known device passes this test; the destructive case below is stricter and
  // turns it down.
  if (op->deviceInstanceId && !unassigned && cap->deviceInstanceId != *op->deviceInstanceId) {
    return LibraryError::recovery_invalid("entry " + entry_id + " was captured from another device");
  }
  const bool has_target = cap->restoreTarget.locator || cap->restoreTarget.slot;
  // A destructive op must be undoable, so its capture has to be of the very item it will change: a
  // known device, the same device as the op's, and the same locator and slot.
  if (op->destructive) {
    if (unassigned) return LibraryError::recovery_invalid("entry " + entry_id + " has no device");
    if (!has_target) return LibraryError::recovery_invalid("entry " + entry_id + " has no restore target");
    if (!op->deviceInstanceId || *op->deviceInstanceId != cap->deviceInstanceId) {
      return LibraryError::recovery_invalid("op " + op_id + " names no device or another one");
    }
    // An op without a target is compared as an empty one. The capture has at least a locator or a
    // slot at this point, so such an op can't match and is refused.
    lib::RestoreTarget target = op->target.value_or(lib::RestoreTarget{});
    if (target.locator != cap->restoreTarget.locator || target.slot != cap->restoreTarget.slot) {
      return LibraryError::recovery_invalid("entry " + entry_id + " is of another item");
    }
  } else if (!has_target) {
    return LibraryError::recovery_invalid("entry " + entry_id + " has no restore target");
  }
  if (lib::held_entry_ids(l).count(entry_id)) {
    return LibraryError::held("recycle entry " + entry_id + " is held by an unfinished op");
  }
  // The copy's members are checked on disk before the op may count on them. Doing this after the
  // transition would let an op go ahead with a damaged copy.
  if (auto st = lib::recovery_copy_error(lib::verify_members(l.root, cap->members), entry_id); !st) {
    return st.take_error();
  }
  const auto members = cap->members;  // the bump below rewrites the entry
  if (auto g = lib::bump_use_generation(l, entry_id); !g) return g.take_error();
  op->recoveryEntryId = entry_id;
  // Adds the copy's hashes to those the op already lists, skipping duplicates.
  for (const auto& m : members)
    if (std::find(op->objects.begin(), op->objects.end(), m.hash) == op->objects.end()) op->objects.push_back(m.hash);
  // The entry id and the added objects are set on the op beforehand, so they go along with the
  // change of state.
  if (auto st = lib::transition_op(l, *op, lib::OpState::RecoveryVerified); !st) return st.take_error();
  return op;
}

Result<lib::Op> journal_fail_body(lib::Library& l, const std::string& op_id, std::string error, bool known,
                                  const std::optional<LibraryError>& refusal) {
  // With access refused, an op that already needs recovery must not be altered, and the refusal is
  // returned. For any other op the failure is still recorded, so that a device op under way
  // doesn't stay open because access was withdrawn. An unknown id is left for fail_app_op to
  // answer.
  if (refusal) {
    for (const auto& op : lib::list_ops(l, true)) {
      if (op.id == op_id && op.state == lib::OpState::RecoveryRequired) return *refusal;
    }
  }
  return lib::fail_app_op(l, op_id, std::move(error), known);
}

std::string ops_json(const std::vector<lib::Op>& ops) {
  std::string out = "[";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i) out += ',';
    out += op_text(ops[i]);
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------------------
// The commands.

using A = LibraryAccess;

void cmd_status(Call&& c) {
  guarded<std::string>(
      std::move(c), A::Read, [](lib::Library& l) -> Result<std::string> { return status_json(l); },
      [](std::string& s) { return json_reply(std::move(s)); });
}

void cmd_gc(Call&& c) {
  guarded<GcReport>(std::move(c), A::Delete, gc_body, [](GcReport& r) { return gc_reply(r); });
}

void cmd_register_kinds(Call&& c) {
  // On a bad argument the helper has already replied, so the command just returns. The other
  // commands follow the same pattern.
  auto kinds = arg_record<std::vector<lib::KindRegistration>>(c, "kinds", read_kind_registrations);
  if (!kinds) return;
  guarded<bool>(
      std::move(c), A::Read, [k = std::move(*kinds)](lib::Library& l) { return register_kinds_body(l, k); },
      [](bool&) { return null_reply(); });
}

void cmd_stage_bytes(Call&& c) {
  // Access is settled before the body is looked at, so a refused caller causes no copying or
  // parsing.
  if (!pass_hook(c, A::Write)) return;
  // Shared rather than moved into the work, which lets the lambda be copied without copying the
  // bytes.
  auto input = std::make_shared<shell::Bytes>();
  if (c.req.raw_body) {
    *input = std::move(c.req.body);
  } else {
    const Json& v = c.req.args;
    // Checked on the element count before any element is read, which keeps a huge array from being
    // converted first. A raw body is not held to this limit.
    if (v.is_array() && v.size() > kPieceLimit) {
      return reply_error(c, LibraryError::too_large("a JSON byte array over " + fmt_u64(kPieceLimit) +
                                                    " bytes; stage it in pieces"));
    }
    bool ok = v.is_array();
    if (ok) {
      input->reserve(v.size());
      for (const auto& e : v) {
        // Each element must be an unsigned integer from 0 to 255; 256, -1 and 1.5 all make the
        // whole request invalid.
        if (!e.is_number_unsigned() || e.get<std::uint64_t>() > 255) {
          ok = false;
          break;
        }
        input->push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
      }
    }
    if (!ok) return reply_error(c, LibraryError::invalid("stage_bytes takes a binary body"));
  }
  auto shared = pass_open_guard(c);
  if (!shared) return;
  run_work<StagedObject>(
      std::move(c), std::move(shared),
      [input](lib::Library& l) { return stage_bytes_body(l, input->data(), input->size()); }, staged_reply);
}

void cmd_stage_begin(Call&& c) {
  if (!pass_hook(c, A::Write)) return;
  auto shared = pass_open_guard(c);
  if (!shared) return;
  // Fetched before shared is moved into run_work. The map lives inside that shared object, so the
  // pointer holds as long as the work keeps it.
  UploadDigests* digests = &shared->uploads;  // used under the library mutex only
  run_work<std::string>(
      std::move(c), std::move(shared), [digests](lib::Library& l) { return stage_begin_body(l, *digests); },
      [](std::string& id) { return json_reply(json_string(id)); });
}

void cmd_stage_append(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  auto offset = arg_count(c, "offset");
  if (!offset) return;
  // The piece is decoded where it lies in the arguments rather than from a copy of its
  // megabyte of text; the shell's reader still words a missing or mistyped one.
  const Json* chunk = arg_json(c, "chunk");
  if (!chunk) return;
  if (!chunk->is_string()) {
    (void)arg_text(c, "chunk");
    return;
  }
  // A reference into the request's arguments, so it must not be used after c is moved away below.
  const std::string& text = chunk->get_ref<const std::string&>();
  if (!pass_hook(c, A::Write)) return;
  // Turns down an oversized piece by its text length, before any decoding. The exact limit on
  // decoded bytes is applied in stage_append_body.
  if (text.size() > kPieceTextLimit) {
    return reply_error(c, LibraryError::too_large("a piece over " + fmt_u64(kPieceLimit) + " bytes"));
  }
  auto piece = base64_decode_strict(text);
  if (!piece) return reply_error(c, LibraryError::invalid("a staged piece isn't base64"));
  auto shared = pass_open_guard(c);
  if (!shared) return;
  UploadDigests* digests = &shared->uploads;
  run_work<std::uint64_t>(
      std::move(c), std::move(shared),
      [digests, id = std::move(*id), off = *offset, p = std::move(*piece)](lib::Library& l) mutable {
        return stage_append_body(l, *digests, id, off, std::move(p));
      },
      [](std::uint64_t& n) { return json_reply(fmt_u64(n)); });
}

void cmd_stage_finish(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  if (!pass_hook(c, A::Write)) return;
  auto shared = pass_open_guard(c);
  if (!shared) return;
  UploadDigests* digests = &shared->uploads;
  run_work<StagedObject>(
      std::move(c), std::move(shared),
      [digests, id = std::move(*id)](lib::Library& l) { return stage_finish_body(l, *digests, id); }, staged_reply);
}

void cmd_stage_abort(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  if (!pass_hook(c, A::Write)) return;
  auto shared = pass_open_guard(c);
  if (!shared) return;
  UploadDigests* digests = &shared->uploads;
  run_work<bool>(
      std::move(c), std::move(shared),
      [digests, id = std::move(*id)](lib::Library& l) { return stage_abort_body(l, *digests, id); },
      [](bool&) { return null_reply(); });
}

void cmd_read_object(Call&& c) {
  auto hash = arg_text(c, "hash");
  if (!hash) return;
  guarded<std::shared_ptr<const shell::FileBody>>(
      std::move(c), A::Read, [h = std::move(*hash)](lib::Library& l) { return read_object_body(l, h); },
      [](std::shared_ptr<const shell::FileBody>& body) { return Reply::raw_file(std::move(body)); });
}

void cmd_read_object_chunk(Call&& c) {
  auto hash = arg_text(c, "hash");
  if (!hash) return;
  auto offset = arg_count(c, "offset");
  if (!offset) return;
  auto len = arg_count(c, "len");
  if (!len) return;
  guarded<ObjectChunk>(
      std::move(c), A::Read,
      [h = std::move(*hash), o = *offset, n = *len](lib::Library& l) { return read_object_chunk_body(l, h, o, n); },
      [](ObjectChunk& ch) {
        // Base64 needs no JSON escaping, so the data goes between the quotes as it is.
        return json_reply("{\"data\":\"" + base64_encode(ch.data.data(), ch.data.size()) + "\",\"total\":" +
                          fmt_u64(ch.total) + "}");
      });
}

void cmd_import(Call&& c) {
  auto request = arg_record<lib::ImportRequest>(c, "request", read_import_request);
  if (!request) return;
  if (!pass_hook(c, A::Write)) return;
  // Done after the access check and before the library is touched: member sources that don't
  // resolve against the allowed places end the request here.
  if (auto st = resolve_member_sources(*c.state->allowed, request->members); !st) return reply_error(c, st.error());
  auto shared = pass_open_guard(c);
  if (!shared) return;
  run_work<lib::AssetOutcome>(
      std::move(c), std::move(shared), [r = std::move(*request)](lib::Library& l) { return lib::import_asset(l, r); },
      [](lib::AssetOutcome& o) { return json_reply(outcome_json(o)); });
}

void cmd_list_assets(Call&& c) {
  auto query = arg_record<lib::AssetQuery>(c, "query", read_asset_query);
  if (!query) return;
  using Page = std::pair<std::vector<lib::AssetManifest>, std::uint64_t>;
  guarded<Page>(
      std::move(c), A::Read, [q = std::move(*query)](lib::Library& l) { return list_body(l, q); },
      [](Page& p) {
        std::string out = "{\"items\":[";
        for (std::size_t i = 0; i < p.first.size(); ++i) {
          if (i) out += ',';
          out += asset_json(p.first[i]);
        }
        out += "],\"total\":" + fmt_u64(p.second) + "}";
        return json_reply(std::move(out));
      });
}

void cmd_get_asset(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  guarded<lib::AssetManifest>(
      std::move(c), A::Read, [id = std::move(*id)](lib::Library& l) { return lib::get_asset_record(l, id); },
      [](lib::AssetManifest& a) { return json_reply(asset_json(a)); });
}

void cmd_rename_asset(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  auto name = arg_text(c, "name");
  if (!name) return;
  auto clash = arg_name_clash(c);
  if (!clash) return;
  guarded<lib::AssetOutcome>(
      std::move(c), A::Write,
      [id = std::move(*id), n = std::move(*name), k = *clash](lib::Library& l) { return rename_body(l, id, n, k); },
      [](lib::AssetOutcome& o) { return json_reply(outcome_json(o)); });
}

void cmd_update_asset(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  auto update = arg_record<AssetUpdate>(c, "update", read_asset_update);
  if (!update) return;
  guarded<lib::AssetManifest>(
      std::move(c), A::Write,
      [id = std::move(*id), u = std::move(*update)](lib::Library& l) { return update_body(l, id, u); },
      [](lib::AssetManifest& a) { return json_reply(asset_json(a)); });
}

void cmd_delete_asset(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  // Kept aside because c is moved into guarded, while the reply step still needs the undo store.
  auto state = c.state;
  guarded<lib::RecycleEntry>(
      std::move(c), A::Delete, [id = std::move(*id)](lib::Library& l) { return lib::delete_asset(l, id); },
      [state](lib::RecycleEntry& e) {
        // The token is issued outside the library mutex, after the work succeeded.
        std::string token = state->undo->issue(e.id);
        std::string out = lib::recycle_entry_json(e, lib::JsonLayout::Compact);
        // Takes off the closing brace so that one more key can be added: {"id":"e1"} becomes
        // {"id":"e1","undoToken":"t"}. This relies on the compact layout ending in the brace with
        // nothing after it.
        out.pop_back();
        out += ",\"undoToken\":" + json_string(token) + "}";
        return json_reply(std::move(out));
      });
}

void cmd_export_asset(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  auto dest = arg_text(c, "destDir");
  if (!dest) return;
  auto clash = arg_name_clash(c);
  if (!clash) return;
  if (!pass_hook(c, A::Read)) return;
  Result<fs::path> folder = [&] {
    // The allowed list can change while the program runs, so it is read under a shared lock. The
    // lock ends with the lambda and is not held during the export.
    std::shared_lock lock(c.state->allowed->lock);
    return check_allowed_folder(*dest, c.state->allowed->export_destinations);
  }();
  if (!folder) return reply_error(c, folder.error());
  auto shared = pass_open_guard(c);
  if (!shared) return;
  // Only an explicit choice to refuse makes the export stop at a name clash; leaving the choice
  // out gives false.
  const bool refuse = *clash == lib::NameClash::Refuse;
  run_work<std::vector<std::string>>(
      std::move(c), std::move(shared),
      [id = std::move(*id), f = std::move(folder).value(), refuse](lib::Library& l) {
        return lib::export_asset_files(l, id, f, refuse);
      },
      [](std::vector<std::string>& files) {
        std::string out = "{\"files\":[";
        for (std::size_t i = 0; i < files.size(); ++i) {
          if (i) out += ',';
          out += json_string(files[i]);
        }
        out += "]}";
        return json_reply(std::move(out));
      });
}

void cmd_devices_list(Call&& c) {
  guarded<std::vector<lib::DeviceInstance>>(
      std::move(c), A::Read,
      [](lib::Library& l) -> Result<std::vector<lib::DeviceInstance>> {
        std::vector<lib::DeviceInstance> out;
        for (const auto& [id, d] : l.devices) out.push_back(d);
        // Oldest first, with the id deciding between devices created in the same millisecond, so
        // the list keeps its order from call to call.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
          return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
        });
        return out;
      },
      [](std::vector<lib::DeviceInstance>& ds) {
        std::string out = "[";
        for (std::size_t i = 0; i < ds.size(); ++i) {
          if (i) out += ',';
          out += device_json(ds[i]);
        }
        out += ']';
        return json_reply(std::move(out));
      });
}

auto device_reply = [](lib::DeviceInstance& d) { return json_reply(device_json(d)); };
auto op_reply = [](lib::Op& op) { return json_reply(op_text(op)); };

void cmd_device_sighted(Call&& c) {
  auto s = arg_record<DeviceSighting>(c, "sighting", read_device_sighting);
  if (!s) return;
  guarded<lib::DeviceInstance>(
      std::move(c), A::Write, [s = std::move(*s)](lib::Library& l) { return sighted_body(l, s); }, device_reply);
}

void cmd_device_bind(Call&& c) {
  auto f = arg_text(c, "familyId");
  if (!f) return;
  auto m = arg_text(c, "modelId");
  if (!m) return;
  auto n = arg_text(c, "name");
  if (!n) return;
  guarded<lib::DeviceInstance>(
      std::move(c), A::Write,
      [f = std::move(*f), m = std::move(*m), n = std::move(*n)](lib::Library& l) { return bind_body(l, f, m, n); },
      device_reply);
}

void cmd_device_rename(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  auto n = arg_text(c, "name");
  if (!n) return;
  guarded<lib::DeviceInstance>(
      std::move(c), A::Write,
      [id = std::move(*id), n = std::move(*n)](lib::Library& l) { return device_rename_body(l, id, n); },
      device_reply);
}

void cmd_journal_begin(Call&& c) {
  auto b = arg_record<OpBegin>(c, "begin", read_op_begin);
  if (!b) return;
  guarded<lib::Op>(
      std::move(c), A::Write, [b = std::move(*b)](lib::Library& l) { return journal_begin_body(l, b); }, op_reply);
}

void cmd_journal_attach_recovery(Call&& c) {
  auto op = arg_text(c, "opId");
  if (!op) return;
  auto entry = arg_text(c, "entryId");
  if (!entry) return;
  guarded<lib::Op>(
      std::move(c), A::Write,
      [op = std::move(*op), e = std::move(*entry)](lib::Library& l) { return attach_recovery_body(l, op, e); },
      op_reply);
}

void cmd_journal_advance(Call&& c) {
  auto op = arg_text(c, "opId");
  if (!op) return;
  auto state = arg_record<lib::OpState>(c, "state", read_op_state);
  if (!state) return;
  std::optional<lib::JsonValue> detail;
  // Copied out of the arguments, because the request is moved away before the work runs. It stays
  // empty when the caller gave no detail.
  if (const Json* d = arg_optional(c, "detail")) detail = *d;
  guarded<lib::Op>(
      std::move(c), A::Write,
      [op = std::move(*op), s = *state, d = std::move(detail)](lib::Library& l) {
        return lib::advance_app_op(l, op, s, d);
      },
      op_reply);
}

void cmd_journal_fail(Call&& c) {
  auto op = arg_text(c, "opId");
  if (!op) return;
  auto error = arg_text(c, "error");
  if (!error) return;
  auto known = arg_flag(c, "outcomeKnown");
  if (!known) return;
  // A refusal does not end this command; its work decides with it.
  std::optional<LibraryError> refusal;
  // Uses check_access rather than pass_hook, so a refusal is kept as a value and handed to
  // journal_fail_body instead of being sent as the reply.
  if (auto st = check_access(c.state->access_hook, A::Write); !st) refusal = st.error();
  auto shared = pass_open_guard(c);
  if (!shared) return;
  run_work<lib::Op>(
      std::move(c), std::move(shared),
      [op = std::move(*op), e = std::move(*error), k = *known, r = std::move(refusal)](lib::Library& l) {
        return journal_fail_body(l, op, e, k, r);
      },
      op_reply);
}

void cmd_journal_resolve(Call&& c) {
  auto op = arg_text(c, "opId");
  if (!op) return;
  auto res = arg_record<lib::OpState>(c, "resolution", read_op_resolution);
  if (!res) return;
  guarded<lib::Op>(
      std::move(c), A::Write,
      [op = std::move(*op), r = *res](lib::Library& l) { return lib::resolve_app_op(l, op, r); }, op_reply);
}

void cmd_journal_list(Call&& c) {
  auto unsettled = arg_flag(c, "unsettledOnly");
  if (!unsettled) return;
  guarded<std::vector<lib::Op>>(
      std::move(c), A::Write,
      [u = *unsettled](lib::Library& l) -> Result<std::vector<lib::Op>> { return lib::list_ops(l, u); },
      [](std::vector<lib::Op>& ops) { return json_reply(ops_json(ops)); });
}

using CommandFn = void (*)(Call&&);

// Pairs the name a request carries with the function that answers it.
struct Command {
  std::string_view name;
  CommandFn run;
};

// A name missing here is unknown to the plugin, even if its function exists. Order has no meaning
// as long as names are unique, since invoke takes the first match.
constexpr Command kCommands[] = {
    {"status", cmd_status},
    {"register_kinds", cmd_register_kinds},
    {"gc", cmd_gc},
    {"stage_bytes", cmd_stage_bytes},
    {"stage_begin", cmd_stage_begin},
    {"stage_append", cmd_stage_append},
    {"stage_finish", cmd_stage_finish},
    {"stage_abort", cmd_stage_abort},
    {"read_object", cmd_read_object},
    {"read_object_chunk", cmd_read_object_chunk},
    {"import", cmd_import},
    {"list_assets", cmd_list_assets},
    {"get_asset", cmd_get_asset},
    {"rename_asset", cmd_rename_asset},
    {"update_asset", cmd_update_asset},
    {"delete_asset", cmd_delete_asset},
    {"export_asset", cmd_export_asset},
    {"devices_list", cmd_devices_list},
    {"device_sighted", cmd_device_sighted},
    {"device_bind", cmd_device_bind},
    {"device_rename", cmd_device_rename},
    {"journal_begin", cmd_journal_begin},
    {"journal_attach_recovery", cmd_journal_attach_recovery},
    {"journal_advance", cmd_journal_advance},
    {"journal_fail", cmd_journal_fail},
    {"journal_resolve", cmd_journal_resolve},
    {"journal_list", cmd_journal_list},
    {"recycle_list", cmd_recycle_list},
    {"recycle_restore", cmd_recycle_restore},
    {"recycle_undo_delete", cmd_recycle_undo_delete},
    {"recycle_pin", cmd_recycle_pin},
    {"recycle_delete", cmd_recycle_delete},
    {"recycle_empty", cmd_recycle_empty},
    {"recycle_capture", cmd_recycle_capture},
    {"recycle_assign_device", cmd_recycle_assign_device},
    {"recycle_plan_restore", cmd_recycle_plan_restore},
    {"recycle_finish_capture_restore", cmd_recycle_finish_capture_restore},
    {"recycle_put_app_item", cmd_recycle_put_app_item},
    {"recycle_begin_app_restore", cmd_recycle_begin_app_restore},
    {"recycle_finish_app_restore", cmd_recycle_finish_app_restore},
    {"recycle_cancel_app_restore", cmd_recycle_cancel_app_restore},
    {"recycle_import_legacy", cmd_recycle_import_legacy},
    {"purge_expired", cmd_purge_expired},
    {"save_copy", cmd_save_copy},
    {"save_copy_entry", cmd_save_copy_entry},
    {"save_copy_entries", cmd_save_copy_entries},
    {"save_copy_available", cmd_save_copy_available},
};

// ---------------------------------------------------------------------------------------
// The plugin.

class LibraryPlugin final : public shell::Plugin {
 public:
  explicit LibraryPlugin(LibraryPluginConfig config) : config_(std::move(config)) {}
  std::string_view name() const override { return "fenwright-library"; }

  void setup(shell::AppHandle& app) override {
    std::shared_ptr<lib::Clock> clock = std::make_shared<lib::SystemClock>();
    // A copy, so that changes made for tests don't reach the stored configuration.
    LibraryPluginConfig config = config_;
#ifdef KESTRINE_TEST_HOOKS
    apply_test_environment(config, clock);
#endif
    // Holds either the library folder or the text saying why there is none. Setup goes on in both
    // cases, so the commands are still registered and can report the reason.
    std::variant<fs::path, std::string> root;
    std::string app_id, app_version;
    auto env = shell::plugin_env(app);
    // An override wins over the app data folder, and then a missing environment is no problem for
    // the root.
    if (config.root_override) {
      root = *config.root_override;
    } else if (!env || env->paths.app_data.empty()) {
      root = std::string("the app data folder couldn't be found: no per-user data folder is known");
    } else {
      root = env->paths.app_data / "library";
    }
    if (env && env->context) {
      app_id = env->context->identifier;
      app_version = env->context->version;
    }
    auto state = build_library_state(config, std::move(root), std::move(app_id), std::move(app_version), clock);
#ifdef KESTRINE_TEST_HOOKS
    apply_test_state(*state);
#endif
    // A state registered before stays; this one (and the library it opened) is released.
    if (!app.state->try_get<LibraryState>()) app.state->manage(std::move(state));
  }

  // Returns false for a command not in the table, with the request left unmoved, and true once the
  // command has been taken on. True says nothing about success: errors reach the caller through
  // the reply.
  bool invoke(Request& req) override {
    const Command* cmd = nullptr;
    for (const auto& c : kCommands) {
      if (c.name.size() == req.command.size() && c.name == req.command) {
        cmd = &c;
        break;
      }
    }
    if (!cmd) return false;
    // Read before the capture below moves req, after which req.app could no longer be relied on.
    shell::Runtime* runtime = req.app.runtime;
    runtime->spawn([run = cmd->run, req = std::move(req)]() mutable {
      Call c{std::move(req), nullptr};
      // Looked up on every call, so a missing state becomes an error reply instead of a null
      // pointer inside a command.
      c.state = c.req.app.state ? c.req.app.state->try_get<LibraryState>() : nullptr;
      if (!c.state) {
        return reply_arg_error(c, "state not managed for field `" +
                                      std::string(c.req.command == "journal_advance" ? "library" : "state") +
                                      "` on command `" + c.req.command +
                                      "`. You must call `.manage()` before using this command");
      }
      run(std::move(c));
    });
    return true;
  }

 private:
  LibraryPluginConfig config_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_library_plugin(LibraryPluginConfig config) {
  return std::make_unique<LibraryPlugin>(std::move(config));
}

}  // namespace kestrine::libsvc
