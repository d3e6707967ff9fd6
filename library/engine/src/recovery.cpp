/*
 * Settles operations that stopped midway, judging the library's own kinds by the records and files
 * found on disk. recover_op switches on the kind, rereads the record that the operation writes or
 * removes, and then finishes the remaining steps or leaves the operation interrupted; binned files
 * are put back through put_back_move when their entry was never completed. The outcome gathers in
 * a Handling and goes to the journal last, so a stop during recovery leaves the old state there
 * and the next pass starts again. recover_op_after_failure takes the same path for an operation
 * that failed while the process runs on.
 */
#include "library/recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fault_points.h"
#include "library/commit.h"
#include "library/hash.h"
#include "library/journal.h"
#include "library/json_reader.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "library/queries.h"
#include "library/record_io.h"

namespace kestrine::library {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The system's own text of an errno, without the "io: " of the Io message.
std::string os_text(int e) {
  std::string m = LibraryError::io(e).message();
  return m.starts_with("io: ") ? m.substr(4) : m;
}

// lstat does not follow a link, so a symbolic link in the staging folder does not count as a
// staged file. The variant below follows links and is used for objects.
bool is_plain_file_nofollow(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_plain_file_follow(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Also true for a dangling symbolic link, so a name held by one is not taken as free.
bool can_look(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

template <class T, class Reader>
std::optional<T> reread(const std::filesystem::path& folder, std::string_view id, Reader read) {
  auto name = record_file_name(id);
  if (!name) return std::nullopt;
  auto bytes = read_regular_file(folder / *name);
  if (!bytes) return std::nullopt;
  auto rec = read(*bytes);
  if (!rec) return std::nullopt;
  if (rec->id != id || rec->schemaVersion > kSchemaVersion) return std::nullopt;
  return std::move(rec).value();
}

// Links `temp` to `target` (never over anything), then drops `temp`.
Status link_temp_to_target(const std::filesystem::path& temp, const std::filesystem::path& target) {
  // link fails with EEXIST where a plain rename would replace the target, and both names must be
  // on one file system, which is why put_back_move makes its temporary file beside the target.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    if (::unlink(temp.c_str()) == 0 || errno == ENOENT) return {};
    int e = errno;
    ::unlink(temp.c_str());
    return LibraryError::io(e);
  }
  int e = errno;
  if (e == EEXIST) {
    ::unlink(temp.c_str());
    return LibraryError::io(e);
  }
  // Reached when link failed for a reason other than a taken name, such as a file system without
  // hard links. The temporary file is dropped on failure here too.
  if (auto st = rename_no_replace(temp, target); !st) {
    ::unlink(temp.c_str());
    return st;
  }
  return {};
}

// What one pass found out. The defaults matter: a case in recover_op that breaks out early,
// because its record could not be reread, ends as Interrupted with no notes.
struct Handling {
  OpState state = OpState::Interrupted;
  std::vector<std::string> notes;
  std::string_view label = kUnverifiedLabel;
  std::optional<std::string> left_in_place;
};

// Re-reads a record the operation writes and takes its members' verdict.
void take_members(Library& lib, Op& op, const std::vector<Member>& members, Handling& h) {
  op.objects = member_hashes(members);
  h.notes = unverified_members(lib, members);
  // One member that fails to verify is enough for RecoveryRequired; the notes then become the
  // error text.
  h.state = h.notes.empty() ? OpState::Committed : OpState::RecoveryRequired;
}

// The recycle entry decides the direction. If it can be reread, the binning is carried forward:
// marker written, originals removed. If not, the moves are undone one by one.
Status handle_binned(Library& lib, Op& op, Handling& h) {
  auto entry = reread_recycle_entry(lib.root, op.entryId.value_or(""));
  if (entry) {
    lib.recycle[entry->id] = *entry;
    take_members(lib, op, content_members(entry->content), h);
    // Must come before binned_file_problems, which deletes originals: while a member is
    // unverified, the file at its old place may be the last good copy.
    if (h.state != OpState::Committed) return {};
    if (entry->legacyKey) {
      if (auto st = write_legacy_marker(lib, *entry->legacyKey, entry->id); !st) return st;
    }
    // Files that could not be removed do not change the Committed state; they are only named in
    // the error text.
    auto problems = binned_file_problems(op.moves);
    if (!problems.empty()) h.left_in_place = "left in place: " + join(problems, "; ");
    return {};
  }
  h.state = OpState::Interrupted;
  if (op.moves.empty()) return {};
  h.label = kNotPutBackLabel;
  for (const auto& m : op.moves) {
    auto st = put_back_move(lib, op, m);
    if (st) continue;
    // A fault stands for a stop of the process and ends the pass at once. Other errors are noted
    // and the loop goes on, so one file that cannot go back does not hold up the rest.
    if (st.error().is(ErrorVariant::Fault)) return st;
    h.notes.push_back(m.from + ": " + st.error().message());
  }
  if (!h.notes.empty()) h.state = OpState::RecoveryRequired;
  return {};
}

}  // namespace

std::optional<AssetManifest> reread_asset_record(const std::filesystem::path& root, std::string_view id) {
  return reread<AssetManifest>(root / "assets", id, read_asset_manifest);
}

std::optional<RecycleEntry> reread_recycle_entry(const std::filesystem::path& root, std::string_view id) {
  return reread<RecycleEntry>(root / "recycle", id, read_recycle_entry);
}

std::vector<std::string> unverified_members(const Library& lib, const std::vector<Member>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) {
    if (auto st = verify_member(lib.root, m); !st) out.push_back(member_failure_text(m, st.error()));
  }
  return out;
}

bool file_has_hash(const std::filesystem::path& path, std::string_view hash) {
  auto h = hash_file(path);
  // A file that cannot be hashed counts as not matching.
  return h && content_hash(h->digest) == hash;
}

// Checks and also deletes: nullopt means that the file is gone, either before the call or by it,
// and a text says why it was left.
std::optional<std::string> check_binned_file(const std::filesystem::path& path, std::string_view hash) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return os_text(errno);
  }
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return std::string("no longer a plain file");
  auto h = hash_file(path);
  if (!h) return h.error().message();
  // Changed content is not what the bin holds, so deleting it would lose the newer bytes.
  if (content_hash(h->digest) != hash) return std::string("changed since it was binned");
  if (auto r = remove_record_file(path); !r) return r.error().message();
  return std::nullopt;
}

std::vector<std::string> binned_file_problems(const std::vector<MoveRecord>& moves) {
  std::vector<std::string> out;
  for (const auto& m : moves) {
    if (auto p = check_binned_file(m.from, m.hash)) out.push_back(m.from + ": " + *p);
  }
  return out;
}

std::filesystem::path restored_name_candidate(const std::filesystem::path& path, int n) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  std::string stem = name;
  std::string ext;
  // A leading dot is part of the name, not the start of an extension. With n = 1, "a.txt" becomes
  // "a (restored).txt" and ".conf" becomes ".conf (restored)"; with n = 2, "a.tar.gz" becomes
  // "a.tar (restored 2).gz".
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::string made = n == 1 ? stem + " (restored)" + ext : stem + " (restored " + std::to_string(n) + ")" + ext;
  return path.parent_path() / made;
}

// Reserves nothing: the name may be taken before it is used, so the later step must itself refuse
// to replace a file.
Result<std::filesystem::path> restored_name(const std::filesystem::path& path) {
  for (int n = 1; n <= kMaxRestoredNumber; ++n) {
    auto c = restored_name_candidate(path, n);
    if (!can_look(c)) return c;
  }
  return LibraryError::invalid("no free name beside " + path.string());
}

Status remove_asset_record(Library& lib, std::string_view asset_id) {
  auto name = record_file_name(asset_id);
  if (!name) return name.take_error();
  // File first, map second: if the removal fails, the map still shows the record that is on disk.
  if (auto st = remove_record_file(lib.root / "assets" / *name); !st) return st;
  lib.assets.erase(std::string(asset_id));
  return {};
}

Status remove_recycle_entry_record(Library& lib, std::string_view entry_id) {
  auto name = record_file_name(entry_id);
  if (!name) return name.take_error();
  if (auto st = remove_record_file(lib.root / "recycle" / *name); !st) return st;
  lib.recycle.erase(std::string(entry_id));
  return {};
}

Result<DroppedObjects> drop_unreferenced_objects(Library& lib, const std::vector<std::string>& hashes) {
  DroppedObjects out;
  // An unreadable record might reference any object.
  if (!lib.damaged.empty()) return out;
  // References are gathered from lib as it stands now, so the records being deleted must be gone
  // from it before this call, as the BinDelete case arranges.
  auto refs = referenced_objects(lib);
  for (const auto& h : hashes) {
    auto d = parse_hash(h);
    if (!d || refs.contains(std::string(*d))) continue;
    auto obj = object_path(lib.root, *d);
    struct stat st;
    // The size has to be read before the unlink. An object that is already gone is neither counted
    // nor an error, so a repeated pass runs through.
    std::uint64_t size = ::stat(obj.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (::unlink(obj.c_str()) == 0) {
      out.objects += 1;
      out.bytes += size;
    } else if (errno != ENOENT) {
      return LibraryError::io(errno);
    }
  }
  return out;
}

// Puts one moved file back without replacing anything. A free old place gets the file itself; if
// something else is there now, a "(restored)" name beside it is used. The bytes come from staging
// or from the object store, and finding them already back counts as success, so the call can be
// repeated.
Status put_back_move(Library& lib, const Op& op, const MoveRecord& m) {
  const auto staging = staging_folder(lib.root, op.id) / std::to_string(m.index);
  auto digest = parse_hash(m.hash);
  if (!digest) return digest.take_error();
  const auto object = object_path(lib.root, *digest);
  const std::filesystem::path from(m.from);
  // The name is built from the operation id and the move index, so a file left by an earlier
  // attempt has this same name and is removed by the next line.
  const auto temp = from.parent_path() / (".tmp-" + op.id + "-" + std::to_string(m.index));
  ::unlink(temp.c_str());
  LIBRARY_FAULT_POINT("recovery.put-back");

  const bool staged = is_plain_file_nofollow(staging);
  const bool object_held = is_plain_file_follow(object);
  std::filesystem::path target;
  bool from_staging = false;

  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) {
    if (errno != ENOENT) return LibraryError::io(errno);
    if (!staged && !object_held) return {};  // nothing left to put back
    // The old place is free. Staging is preferred as the source, and the object is used when
    // nothing is staged.
    target = from;
    from_staging = staged;
  } else {
    if (file_has_hash(from, m.hash)) return {};
    for (int n = 1; n <= kMaxRestoredNumber; ++n) {
      auto c = restored_name_candidate(from, n);
      // Restored names are handed out in order, so the first free one ends the search for a copy
      // made by an earlier attempt.
      if (!can_look(c)) break;
      if (file_has_hash(c, m.hash)) {
        ::unlink(staging.c_str());  // put back on an earlier attempt
        return {};
      }
    }
    // The old place is occupied, so the staged bytes are used only if they still have the recorded
    // hash; otherwise the object must supply them.
    if (staged && file_has_hash(staging, m.hash)) {
      from_staging = true;
    } else if (!object_held) {
      return {};
    }
    auto name = restored_name(from);
    if (!name) return name.take_error();
    target = *name;
  }

  {
    std::error_code ec;
    // The folder the file came from may have been removed since.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return LibraryError::io(ec.value());
  }

  if (from_staging) {
    if (!(object_held && is_plain_file_follow(object))) {
      // No object holds these bytes: the staging file itself goes back.
      if (::link(staging.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST) return LibraryError::io(EEXIST);
        if (auto r = rename_no_replace(staging, target); !r) return r;
      }
      ::unlink(staging.c_str());
      return {};
    }
    if (auto c = copy_file_synced(staging, temp); !c) {
      ::unlink(temp.c_str());
      return c;
    }
  } else {
    // The stored object is checked before it is copied out, so damaged content does not appear
    // under the user's file name.
    if (auto v = check_object_content(lib.root, *digest); !v) return v.take_error();
    if (auto c = copy_file_synced(object, temp); !c) {
      ::unlink(temp.c_str());
      return c;
    }
  }
  // The staged file is dropped only after the target is in place. A stop in between loses nothing:
  // the next attempt finds the hash at the target and returns early.
  if (auto l = link_temp_to_target(temp, target); !l) return l;
  ::unlink(staging.c_str());
  return {};
}

Result<std::optional<RecoveredOp>> recover_op(Library& lib, Op op, std::optional<std::string> note) {
  // Kept apart because the error text, the comparison before the write and the result need the
  // state from before recovery.
  const OpState old_state = op.state;
  Handling h;
  switch (op.kind) {
    case OpKind::Import: {
      // The manifest decides: without it the import ends as Interrupted, with it the members'
      // verification picks Committed or RecoveryRequired.
      auto a = reread_asset_record(lib.root, op.assetId.value_or(""));
      if (!a) break;
      lib.assets.insert_or_assign(a->id, *a);
      take_members(lib, op, a->members, h);
      break;
    }
    case OpKind::Capture: {
      auto e = reread_recycle_entry(lib.root, op.entryId.value_or(""));
      if (!e) break;
      lib.recycle[e->id] = *e;
      take_members(lib, op, content_members(e->content), h);
      break;
    }
    case OpKind::DeleteToBin: {
      auto e = reread_recycle_entry(lib.root, op.entryId.value_or(""));
      if (!e) break;
      lib.recycle[e->id] = *e;
      if (op.assetId) {
        // The entry was reread first, so the asset's record goes only when the bin's record
        // exists. RestoreFromBin below is the mirror image: manifest first, then the entry is
        // removed.
        if (auto st = remove_asset_record(lib, *op.assetId); !st) return st.take_error();
      }
      h.state = OpState::Committed;
      break;
    }
    case OpKind::RestoreFromBin: {
      auto a = reread_asset_record(lib.root, op.assetId.value_or(""));
      if (!a) break;
      lib.assets.insert_or_assign(a->id, *a);
      if (op.entryId) {
        if (auto st = remove_recycle_entry_record(lib, *op.entryId); !st) return st.take_error();
      }
      h.state = OpState::Committed;
      break;
    }
    case OpKind::BinDelete: {
      for (const auto& id : string_list_at(op, "entryIds")) {
        // Entries that an earlier pass removed are skipped.
        if (!lib.recycle.contains(id)) continue;
        if (auto st = remove_recycle_entry_record(lib, id); !st) return st.take_error();
        LIBRARY_FAULT_POINT("recovery.bin-entry-removed");
      }
      // Runs after the entries are gone, as they would otherwise still hold references to these
      // objects.
      auto dropped = drop_unreferenced_objects(lib, string_list_at(op, "objects"));
      if (!dropped) return dropped.take_error();
      h.state = OpState::Committed;
      break;
    }
    case OpKind::BinAppItem:
    case OpKind::LegacyImport:
      if (auto st = handle_binned(lib, op, h); !st) return st.take_error();
      break;
    case OpKind::AppRestore: {
      auto e = reread_recycle_entry(lib.root, op.entryId.value_or(""));
      // The test is reversed here: an entry that can still be reread leaves the restore
      // Interrupted, while a missing one means that it had finished.
      if (e) break;
      if (op.entryId) lib.recycle.erase(*op.entryId);
      h.state = OpState::Committed;
      break;
    }
    default:
      // For these kinds no record is consulted, so the last state decides: nothing was being
      // written yet in Planned or RecoveryVerified, while a stop in Writing or Verifying leaves
      // the result unknown.
      if (op.state == OpState::Planned || op.state == OpState::RecoveryVerified) {
        h.state = OpState::Interrupted;
      } else if (op.state == OpState::Writing || op.state == OpState::Verifying) {
        h.state = OpState::RecoveryRequired;
      } else {
        return std::optional<RecoveredOp>();  // only an app settles these
      }
      break;
  }

  // Staged files are kept while the state is not settled, since put_back_move may need them again.
  // With the error_code overload a failing removal does not throw, and recovery goes on.
  if (is_local_kind(op.kind) && is_settled(h.state)) {
    std::error_code ec;
    std::filesystem::remove_all(staging_folder(lib.root, op.id), ec);
  }

  if (h.notes.empty()) {
    if (note) {
      op.error = *note;
    } else if (h.state == OpState::Committed) {
      // Also clears an older error when no file was left in place.
      op.error = h.left_in_place;
    } else if (!op.error) {
      op.error = "stopped in " + std::string(display_name(old_state)) + " and recovered at open";
    }
  } else {
    std::string text = std::string(h.label) + ": " + join(h.notes, "; ");
    // With note "N", label "L" and notes a and b this gives "N; L: a; b".
    op.error = note ? *note + "; " + text : text;
  }

  LIBRARY_FAULT_POINT("recovery.before-write");
  // The state is unchanged, so the record is rewritten for its new error and objects without a
  // transition, and nothing is reported as recovered.
  if (h.state == old_state) {
    if (auto st = write_op(lib, op); !st) return st.take_error();
    return std::optional<RecoveredOp>();
  }
  if (auto st = transition_op(lib, op, h.state); !st) return st.take_error();
  return std::optional<RecoveredOp>(RecoveredOp{op.id, op.kind, old_state, h.state});
}

bool recover_op_after_failure(Library& lib, std::string_view op_id, const LibraryError& error) {
  // An injected fault stands for a stop of the process: the next open recovers.
  if (error.is(ErrorVariant::Fault)) return false;
  auto it = lib.journal.find(std::string(op_id));
  if (it == lib.journal.end()) return false;
  Op copy = it->second;
  // The failure's message becomes the note, so op.error keeps the original cause.
  auto r = recover_op(lib, std::move(copy), error.message());
  // True only if this pass moved the operation to Committed; a failed recovery or an unchanged
  // state gives false.
  return r && r->has_value() && (*r)->to == OpState::Committed;
}

}  // namespace kestrine::library
