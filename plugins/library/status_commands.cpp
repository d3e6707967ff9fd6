// The library as a whole: its status after opening, the kinds apps register, and the
// collection of unreferenced objects and stale staging.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "command_frame.h"
#include "commands.h"
#include "library/json_writer.h"
#include "library/kinds_names.h"
#include "library/paths_names.h"
#include "library/queries.h"
#include "library/record_enums.h"
#include "readers.h"
#include "replies.h"
#include "service.h"

namespace kestrine::libsvc {

namespace fs = std::filesystem;
namespace lib = kestrine::library;
using shell::Reply;
using namespace frame;    // NOLINT: the frame's helpers
using namespace replies;  // NOLINT: the shared reply writers

namespace {

using A = LibraryAccess;

// One day in milliseconds, the unit of the library's clock, so gc_body can subtract it from now_ms
// directly. It is the age at which staged uploads become collectable.
constexpr std::uint64_t kDayMs = 86400000;

// ---------------------------------------------------------------------------------------
// Status and garbage collection.

std::string status_json(const lib::Library& l) {
  // The reply mixes two sources: libraryId, recovered and pruned come from the report made at
  // opening, while recoveryRequired and corrupt are read from the library's present journal and
  // damaged list. An entry under corrupt also means that gc will decline to run.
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
  std::vector<std::string> required;
  for (const auto& [id, op] : l.journal)
    if (op.state == lib::OpState::RecoveryRequired) required.push_back(id);
  // Sorted so the reply lists the ids in the same order however the journal iterates.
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

// What one collection did. When skipped is set the counts are all zero, because gc_body gives up
// before removing anything; stagingRemoved counts operation folders and upload files together.
struct GcReport {
  std::uint64_t objectsRemoved = 0;
  std::uint64_t bytesFreed = 0;
  std::uint64_t stagingRemoved = 0;
  std::optional<std::string> skipped;
};

// An empty string passes, so callers check the length as well. Upper-case digits fail.
bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

// Entries of a folder; Io when it cannot be listed.
Result<std::vector<fs::directory_entry>> list_folder(const fs::path& dir) {
  // The whole listing is taken before anything is returned, so gc_body can delete entries while
  // walking the result without disturbing a live directory iterator. A folder that doesn't exist
  // is an error here, not an empty list.
  std::error_code ec;
  std::vector<fs::directory_entry> out;
  fs::directory_iterator it(dir, ec);
  if (ec) return LibraryError::io(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return LibraryError::io(ec.value());
    out.push_back(*it);
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop before its
  // own check runs. Without this test a partly read folder would pass for a complete one.
  if (ec) return LibraryError::io(ec.value());
  return out;
}

Result<GcReport> gc_body(lib::Library& l) {
  GcReport rep;
  // With an unreadable record the set of referenced objects can't be known, so nothing is removed,
  // staging included. This is a successful result that carries a reason, not an error.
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
  const auto referenced = lib::referenced_objects(l);
  auto shards = list_folder(l.root / "objects" / "sha256");
  if (!shards) return shards.take_error();
  for (const auto& shard : *shards) {
    const std::string sname = shard.path().filename().string();
    struct stat st {};
    // The cheap name tests come first, and lstat doesn't follow links, so a symlink to a directory
    // is passed over like any other stray entry.
    if (sname.size() != 2 || !is_lower_hex(sname) || ::lstat(shard.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      continue;
    auto files = list_folder(shard.path());
    if (!files) return files.take_error();
    for (const auto& f : *files) {
      const std::string fname = f.path().filename().string();
      // Only names an object can have are candidates: 64 lower-case hex digits that begin with the
      // shard's own two, so a file starting "cd" inside shard "ab" is left alone. Such a leftover
      // also keeps its shard folder from being removed.
      if (fname.size() != 64 || !is_lower_hex(fname) || fname.compare(0, 2, sname) != 0) continue;
      struct stat fst {};
      if (::lstat(f.path().c_str(), &fst) != 0) return LibraryError::io(errno);
      if (S_ISDIR(fst.st_mode) || S_ISLNK(fst.st_mode)) continue;
      if (referenced.count(fname)) continue;
      // The counts grow only after the unlink succeeds. A failure ends the run with an error
      // instead of a report, though objects removed earlier stay removed.
      if (::unlink(f.path().c_str()) != 0) return LibraryError::io(errno);
      ++rep.objectsRemoved;
      rep.bytesFreed += std::uint64_t(fst.st_size);
    }
    ::rmdir(shard.path().c_str());  // only an emptied shard goes
  }
  auto staging = list_folder(l.root / "staging");
  if (!staging) return staging.take_error();
  for (const auto& e : *staging) {
    const std::string name = e.path().filename().string();
    struct stat st {};
    if (name == "uploads" || ::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Staging folders are matched to journal operations by name. One whose operation is not yet
    // settled is kept; one that is settled, or that the journal doesn't know, goes.
    auto op = l.journal.find(name);
    if (op != l.journal.end() && !lib::is_settled(op->second.state)) continue;
    std::error_code ec;
    fs::remove_all(e.path(), ec);
    if (ec) return LibraryError::io(ec.value());
    ++rep.stagingRemoved;
  }
  const std::uint64_t now = l.now_ms();
  // The subtraction is unsigned, so a clock reading under one day would wrap to a huge cutoff and
  // condemn every upload. With 0 instead, nothing is old enough.
  const std::uint64_t cutoff = now > kDayMs ? now - kDayMs : 0;
  auto uploads = list_folder(l.root / "staging" / "uploads");
  if (!uploads) return uploads.take_error();
  for (const auto& e : *uploads) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // a failed stage_bytes (which runs beside this) took its file back
      return LibraryError::io(errno);
    }
    // Times before the epoch count as 0, since a negative value cast to unsigned would look far in
    // the future. Otherwise 12 s and 345678901 ns become 12345 ms.
    std::uint64_t mtime_ms = st.st_mtim.tv_sec < 0 ? 0
                                                   : std::uint64_t(st.st_mtim.tv_sec) * 1000 +
                                                         std::uint64_t(st.st_mtim.tv_nsec) / 1000000;
    // With now at 100000000 the cutoff is 13600000: a file stamped 13599999 is removed and one
    // stamped 13600000 stays. stage_finish_body renews the timestamp, so a finished upload gets a
    // full day from then.
    if (mtime_ms >= cutoff) continue;
    if (::unlink(e.path().c_str()) != 0) return LibraryError::io(errno);
    ++rep.stagingRemoved;
  }
  return rep;
}

Reply gc_reply(const GcReport& r) {
  return written_reply([&](Writer& w) {
    w.begin_object();
    w.key("objectsRemoved");
    w.u64_value(r.objectsRemoved);
    w.key("bytesFreed");
    w.u64_value(r.bytesFreed);
    w.key("stagingRemoved");
    w.u64_value(r.stagingRemoved);
    // The key is left out altogether when the collection ran, so its presence alone tells a caller
    // that nothing was collected.
    if (r.skipped) {
      w.key("skipped");
      w.string_value(*r.skipped);
    }
    w.end_object();
  });
}

// ---------------------------------------------------------------------------------------
// Kinds.

bool is_white_space(char32_t c) {
  // These are the code points with Unicode's White_Space property. U+200B, the zero width space,
  // isn't among them, so the range stops at U+200A.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes UTF-8 leniently (a bad byte stands for itself) for the kind-id check.
bool has_space_or_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c = b;
    std::size_t n = 1;
    // The lead byte gives the sequence length and the high bits, and each following byte adds six
    // more. C2 A0 becomes (2 << 6) | 0x20 = 0xA0, a no-break space, which is refused. A sequence
    // cut off by the end of the string falls through with n = 1, and its lead byte is tested as a
    // character.
    if (b >= 0xC0 && b < 0xE0 && i + 1 < s.size()) c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F), n = 2;
    else if (b >= 0xE0 && b < 0xF0 && i + 2 < s.size())
      c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F), n = 3;
    else if (b >= 0xF0 && i + 3 < s.size())
      c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F), n = 4;
    // Beyond white space this refuses the control ranges below 0x20 and from 0x7F to 0x9F.
    if (is_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    i += n;
  }
  return false;
}

Result<bool> register_kinds_body(lib::Library& l, const std::vector<lib::KindRegistration>& kinds) {
  for (const auto& k : kinds) {
    // The trim test is what catches an empty id, as has_space_or_control finds nothing wrong with
    // one.
    if (lib::trim_white_space(k.id).empty() || has_space_or_control(k.id))
      return LibraryError::invalid("kind id " + lib::quoted_escaped(k.id));
    // An absent limit is accepted; only an explicit 0 is refused, as no name could fit it.
    if (k.maxNameBytes && *k.maxNameBytes == 0) return LibraryError::invalid("kind " + k.id + " has maxNameBytes 0");
  }
  // Storing starts only once every kind has passed, so one bad entry leaves the registered kinds
  // as they were. A known id is replaced, and if an id appears twice in one call the later entry
  // wins.
  for (const auto& k : kinds) l.kinds[k.id] = k;
  return true;
}

// ---------------------------------------------------------------------------------------
// The commands.

void cmd_status(Call&& c) {
  guarded<std::string>(
      std::move(c), A::Read, [](lib::Library& l) -> Result<std::string> { return status_json(l); },
      [](std::string& s) { return json_reply(std::move(s)); });
}

void cmd_gc(Call&& c) {
  guarded<GcReport>(std::move(c), A::Delete, gc_body, [](GcReport& r) { return gc_reply(r); });
}

void cmd_register_kinds(Call&& c) {
  auto kinds = arg_record<std::vector<lib::KindRegistration>>(c, "kinds", read_kind_registrations);
  if (!kinds) return;
  guarded<bool>(
      std::move(c), A::Read, [k = std::move(*kinds)](lib::Library& l) { return register_kinds_body(l, k); },
      [](bool&) { return null_reply(); });
}

}  // namespace

// The span points into a static table, so it stays valid after the call returns.
std::span<const Command> status_commands() {
  static constexpr Command kTable[] = {
      {"status", cmd_status},
      {"register_kinds", cmd_register_kinds},
      {"gc", cmd_gc},
  };
  return kTable;
}

}  // namespace kestrine::libsvc
