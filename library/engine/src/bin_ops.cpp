/*
 * Moves items into and out of the recycle bin as journaled operations, so that an interrupted one
 * can be recovered. A flow checks its request first, then writes the op to the journal, then makes
 * its changes and marks the op committed as the last step. When a step fails after that, most
 * flows ask the recovery whether the change counts as done, and report the step's error only if it
 * does not. Restoring to an app is split over calls: one begins the op, and a later one finishes
 * or cancels it. The flows work on the library's maps of entries, assets and ops.
 */
#include "library/bin_ops.h"

#include <algorithm>
#include <set>

#include "fault_points.h"
#include "library/journal.h"
#include "library/paths_names.h"
#include "library/record_io.h"
#include "library/recovery.h"

namespace kestrine::library {
namespace {

// Runs a journaled step; on failure the immediate recovery decides whether it counts.
// True when the step succeeded or recovery found the operation committed.
bool settled_committed(Library& lib, const Op& op, const Status& step) {
  if (step) return true;
  return recover_op_after_failure(lib, op.id, step.error());
}

// The fault points of one flow that files an item into the bin.
struct BinPoints {
  const char* writing;
  const char* members_committed;
  const char* verifying;
  const char* checked;
  const char* entry_written;
  const char* marker_written;
  const char* noted;
};
// The names are matched to the fields by position, so a new field in BinPoints needs its name at
// the same place in both tables.
constexpr BinPoints kAppItemPoints{"app-item.writing", "app-item.members-committed", "app-item.verifying",
                                   "app-item.checked", "app-item.entry-written", "app-item.marker-written",
                                   "app-item.noted"};
constexpr BinPoints kLegacyPoints{"legacy.writing",  "legacy.members-committed", "legacy.verifying",
                                  "legacy.checked",  "legacy.entry-written",     "legacy.marker-written",
                                  "legacy.noted"};

Status file_into_bin(Library& lib, Op& op, const std::vector<MemberInput>& members, RecycleEntry& entry,
                     const BinPoints& at);

}  // namespace

// Writes the asset before it removes the bin entry, so a stop between the two leaves the item in
// both places and never in neither. An early return leaves the op unsettled for the caller to
// recover.
Status commit_restore(Library& lib, Op& op, const AssetManifest& asset, std::string_view entry_id) {
  if (auto st = transition_op(lib, op, OpState::Writing); !st) return st;
  LIBRARY_FAULT_POINT("restore.writing");
  if (auto st = write_asset(lib, asset); !st) return st;
  LIBRARY_FAULT_POINT("restore.asset-written");
  if (auto st = remove_recycle_entry_record(lib, entry_id); !st) return st;
  LIBRARY_FAULT_POINT("restore.entry-removed");
  return transition_op(lib, op, OpState::Committed);
}

// Turns a bin entry back into a library asset. All checks and the choice of name come before
// begin_op, so a refusal leaves no op behind.
Result<AssetOutcome> restore_from_bin(Library& lib, std::string_view entry_id, NameClash on_clash) {
  auto it = lib.recycle.find(std::string(entry_id));
  if (it == lib.recycle.end()) return LibraryError::not_found("recycle entry " + std::string(entry_id));
  // A copy, because commit_restore removes the entry from the map while its id and name are still
  // needed afterwards.
  const RecycleEntry entry = it->second;
  if (held_entry_ids(lib).contains(entry.id)) {
    return LibraryError::held("recycle entry " + entry.id + " is in use by an unfinished op");
  }
  auto reg = kind_policy(lib, entry.kind);
  if (!reg) return reg.take_error();
  const auto type = content_type(entry.content);
  // An app item may become a library asset only when the policy of its kind allows it; otherwise
  // it goes back through begin_app_restore.
  if (type == RecycleType::AppItem && !reg->appItemsToLibrary) {
    return LibraryError::invalid("entry " + entry.id + " goes back to its app: use the app restore");
  }
  if (auto st = check_object_size(lib.root, content_members(entry.content)); !st) return st.take_error();
  auto chosen = choose_free_name(asset_name_taken(lib, *reg), *reg, entry.name, on_clash);
  if (!chosen) return chosen.take_error();
  const std::uint64_t now = lib.now_ms();

  AssetManifest asset;
  // A binned asset keeps its id, creation time and provenance; only its name and update time
  // change. Any other content becomes a new asset with a new id and the provenance Restored.
  if (const auto* binned = std::get_if<AssetManifest>(&entry.content)) {
    asset = *binned;
    asset.name = chosen->name;
    asset.updatedAt = now;
  } else {
    asset.schemaVersion = kSchemaVersion;
    asset.id = new_uuid_v4();
    asset.kind = entry.kind;
    asset.name = chosen->name;
    asset.members = content_members(entry.content);
    asset.metadata = content_metadata(entry.content);
    asset.completeness = content_completeness(entry.content);
    asset.provenance.method = ProvenanceMethod::Restored;
    asset.provenance.at = now;
    asset.provenance.appId = lib.appId;
    asset.provenance.appVersion = lib.appVersion;
    if (const auto* cap = std::get_if<DeviceCapture>(&entry.content)) {
      // The unassigned marker is no real device, so the provenance then names none; the locator is
      // kept either way.
      if (cap->deviceInstanceId != kUnassignedDevice) asset.provenance.deviceInstanceId = cap->deviceInstanceId;
      asset.provenance.sourceLocator = cap->restoreTarget.locator;
    }
    asset.createdAt = now;
    asset.updatedAt = now;
  }
  // A binned asset returns under its old id, and writing it would replace a live asset with that
  // id.
  if (lib.assets.contains(asset.id)) return LibraryError::invalid("asset " + asset.id + " already exists");

  auto op = begin_op(lib, OpKind::RestoreFromBin, asset.id, entry.id);
  if (!op) return op.take_error();
  LIBRARY_FAULT_POINT("restore.begun");
  auto st = commit_restore(lib, *op, asset, entry.id);
  if (!settled_committed(lib, *op, st)) return st.take_error();
  AssetOutcome out;
  // After a failed step that recovery found committed, the answer comes from the library's map and
  // not from the local copy. If the asset is not there, the step's error is returned after all.
  if (st) {
    out.asset = asset;
  } else {
    auto stored = lib.assets.find(asset.id);
    if (stored == lib.assets.end()) return st.take_error();
    out.asset = stored->second;
  }
  if (chosen->renamed) out.renamedFrom = entry.name;
  return out;
}

// Both texts must hold more than white space: a store of "  " trims to nothing and is refused.
Status check_app_origin(const AppOrigin& origin) {
  if (trim_white_space(origin.appStore).empty() || trim_white_space(origin.recordId).empty()) {
    return LibraryError::invalid("an app item names its app store and record");
  }
  return {};
}

// Writes the op with its moves before any member is committed, so the journal already knows the
// old places of the files. Each hash is listed once, in order of first use: moves with hashes a,
// b, a give the objects a, b.
Result<Op> begin_op_with_moves(Library& lib, OpKind kind, std::string_view entry_id, std::vector<MoveRecord> moves) {
  Op op = new_op(*lib.clock, kind, std::nullopt, std::string(entry_id));
  for (const auto& m : moves) {
    if (std::find(op.objects.begin(), op.objects.end(), m.hash) == op.objects.end()) op.objects.push_back(m.hash);
  }
  op.moves = std::move(moves);
  if (auto st = write_op(lib, op); !st) return st.take_error();
  return op;
}

// A file that cannot be cleared from its old place does not fail the op; it is only noted. Two
// problems read "left in place: <from>: <problem>; <from>: <problem>". This sets only the op in
// memory, so it has to run before the transition that ends the flow.
void note_left_in_place(Op& op) {
  auto problems = binned_file_problems(op.moves);
  if (problems.empty()) return;
  std::string text = "left in place: ";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i) text += "; ";
    text += problems[i];
  }
  op.error = std::move(text);
}

namespace {

// Commits the members, checks them, and only then writes the entry that refers to them, so no
// entry is written for members that failed the check. Old files are dealt with after the entry
// exists. `entry` is filled in place, and any failure returns at once with the op unsettled.
Status file_into_bin(Library& lib, Op& op, const std::vector<MemberInput>& members, RecycleEntry& entry,
                     const BinPoints& at) {
  if (auto st = transition_op(lib, op, OpState::Writing); !st) return st;
  LIBRARY_FAULT_POINT(at.writing);
  auto committed = commit_members(lib, op.id, members, op.moves);
  if (!committed) return committed.take_error();
  LIBRARY_FAULT_POINT(at.members_committed);
  // Replaces the hashes taken from the moves with those of all committed members, before the
  // transition hands the op on.
  op.objects = member_hashes(*committed);
  if (auto st = transition_op(lib, op, OpState::Verifying); !st) return st;
  LIBRARY_FAULT_POINT(at.verifying);
  if (auto st = check_object_size(lib.root, *committed); !st) return st;
  LIBRARY_FAULT_POINT(at.checked);
  // The entry was made with an empty member list; this is where it gets its members.
  content_members(entry.content) = *committed;
  if (auto st = write_recycle_entry(lib, entry); !st) return st;
  LIBRARY_FAULT_POINT(at.entry_written);
  // Only an imported entry has a key. The marker follows the entry, so it never names one that was
  // not written.
  if (entry.legacyKey) {
    if (auto st = write_legacy_marker(lib, *entry.legacyKey, entry.id); !st) return st;
    LIBRARY_FAULT_POINT(at.marker_written);
  }
  note_left_in_place(op);
  LIBRARY_FAULT_POINT(at.noted);
  return transition_op(lib, op, OpState::Committed);
}

}  // namespace

// Needs an op already begun with the moves of these members. It does not recover from a failure
// itself; put_app_item does that.
Status put_app_item_in_bin(Library& lib, Op& op, const std::vector<MemberInput>& members, RecycleEntry& entry) {
  return file_into_bin(lib, op, members, entry, kAppItemPoints);
}

// Checks name, origin, members and moves before the op begins, then files the item and returns the
// entry as the library holds it.
Result<RecycleEntry> put_app_item(Library& lib, const AppItemRequest& req) {
  auto reg = kind_policy(lib, req.kind);
  if (!reg) return reg.take_error();
  auto name = validate_name(req.name, reg->maxNameBytes);
  if (!name) return name.take_error();
  if (auto st = check_app_origin(req.origin); !st) return st.take_error();
  if (auto st = plan_asset_members(lib.root, req.members, true); !st) return st.take_error();
  auto moves = record_moves(req.members);
  if (!moves) return moves.take_error();
  RecycleEntry entry = new_recycle_entry(*lib.clock, req.kind, *name,
                                         AppItem{req.origin, {}, req.metadata, req.completeness});
  if (held_entry_ids(lib).contains(entry.id)) {
    return LibraryError::held("recycle entry " + entry.id + " is held by an unfinished op");
  }
  auto op = begin_op_with_moves(lib, OpKind::BinAppItem, entry.id, std::move(*moves));
  if (!op) return op.take_error();
  LIBRARY_FAULT_POINT("app-item.begun");
  auto st = put_app_item_in_bin(lib, *op, req.members, entry);
  if (!settled_committed(lib, *op, st)) return st.take_error();
  clean_staging(lib.root, op->id, req.members);
  // Read back from the map, since the commit may have been settled by recovery and not by the
  // steps above.
  auto stored = lib.recycle.find(entry.id);
  if (stored == lib.recycle.end()) return LibraryError::not_found("recycle entry " + entry.id);
  return stored->second;
}

// Safe to repeat: a key that already has a marker returns the entry it names, before the rest of
// the request is looked at.
Result<std::string> import_legacy_entry(Library& lib, const LegacyEntry& legacy) {
  const std::string key = trim_white_space(legacy.legacyKey);
  if (key.empty()) return LibraryError::invalid("a legacy entry needs a legacyKey");
  if (auto m = lib.legacy.find(legacy_record_id(legacy.legacyKey)); m != lib.legacy.end()) {
    return m->second.entryId;
  }
  auto reg = kind_policy(lib, legacy.kind);
  if (!reg) return reg.take_error();
  auto name = validate_name(legacy.name, reg->maxNameBytes);
  if (!name) return name.take_error();
  // A capture must name a known device or "unassigned"; the app origin is checked only when there
  // is no capture.
  if (legacy.capture) {
    const std::string& device = legacy.capture->deviceInstanceId;
    if (device != "unassigned" && !lib.devices.contains(device)) return LibraryError::not_found("device " + device);
  } else if (auto st = check_app_origin(legacy.origin); !st) {
    return st.take_error();
  }
  if (auto st = plan_asset_members(lib.root, legacy.members, true); !st) return st.take_error();
  auto moves = record_moves(legacy.members);
  if (!moves) return moves.take_error();
  RecycleContent content = AppItem{legacy.origin, {}, legacy.metadata, legacy.completeness};
  if (legacy.capture) {
    content = DeviceCapture{legacy.capture->deviceInstanceId, legacy.capture->restoreTarget, {}, legacy.metadata,
                            legacy.completeness};
  }
  RecycleEntry entry = new_recycle_entry(*lib.clock, legacy.kind, *name, std::move(content));
  // The earlier time wins, so a legacy date in the future cannot stand: with the new entry at
  // 3000, a legacy 5000 becomes 3000, while 1000 stays 1000.
  entry.deletedAt = std::min(legacy.deletedAt, entry.deletedAt);
  entry.expiresAt = legacy.expiresAt;
  entry.importExpiresAt = legacy.expiresAt;
  entry.pinned = legacy.pinned;
  // Having a key is what makes file_into_bin write the marker for this entry.
  entry.legacyKey = legacy.legacyKey;
  auto op = begin_op_with_moves(lib, OpKind::LegacyImport, entry.id, std::move(*moves));
  if (!op) return op.take_error();
  LIBRARY_FAULT_POINT("legacy.begun");
  auto st = file_into_bin(lib, *op, legacy.members, entry, kLegacyPoints);
  if (!settled_committed(lib, *op, st)) return st.take_error();
  clean_staging(lib.root, op->id, legacy.members);
  return entry.id;
}

// Returns a copy of an app restore that is still open. A settled op is refused, so a restore
// cannot be finished or cancelled again after it has settled.
Result<Op> get_app_restore_op(const Library& lib, std::string_view op_id) {
  auto it = lib.journal.find(std::string(op_id));
  if (it == lib.journal.end()) return LibraryError::not_found("op " + std::string(op_id));
  if (it->second.kind != OpKind::AppRestore) {
    return LibraryError::invalid("op " + std::string(op_id) + " is not an app restore");
  }
  if (is_settled(it->second.state)) return LibraryError::invalid_transition(it->second.state, OpState::Committed);
  return it->second;
}

// Leaves the op in Writing and the entry in the bin while the app takes the item back;
// finish_app_restore or cancel_app_restore ends it.
Result<Op> begin_app_restore(Library& lib, std::string_view entry_id) {
  const std::string id(entry_id);
  auto it = lib.recycle.find(id);
  if (it == lib.recycle.end()) return LibraryError::not_found("recycle entry " + id);
  if (content_type(it->second.content) != RecycleType::AppItem) {
    return LibraryError::invalid("entry " + id + " is not an app item");
  }
  if (held_entry_ids(lib).contains(id)) {
    return LibraryError::held("recycle entry " + id + " is held by an unfinished op");
  }
  // The app reads these objects next: they must be there, and the op keeps them alive.
  const auto& members = content_members(it->second.content);
  if (auto st = check_object_size(lib.root, members); !st) return st.take_error();
  // Copied out before the bump, so that nothing after it relies on the reference into the map.
  auto objects = member_hashes(members);
  auto generation = bump_use_generation(lib, entry_id);
  if (!generation) return generation.take_error();
  LIBRARY_FAULT_POINT("app-restore.bumped");
  Op op = new_op(*lib.clock, OpKind::AppRestore, std::nullopt, id);
  // Ties the op to this use of the entry: if the bump gives 5, finishing later requires the entry
  // to be at 5 still.
  op.entryGeneration = *generation;
  op.objects = std::move(objects);
  if (auto st = write_op(lib, op); !st) return st.take_error();
  LIBRARY_FAULT_POINT("app-restore.begun");
  if (auto st = transition_op(lib, op, OpState::Writing); !st) return st.take_error();
  return op;
}

// Removes the entry once the app has its item, but only for the op that belongs to this entry and
// only if nothing has used the entry since.
Status finish_app_restore(Library& lib, std::string_view entry_id, std::string_view op_id) {
  auto op = get_app_restore_op(lib, op_id);
  if (!op) return op.take_error();
  const std::string id(entry_id);
  if (op->entryId != std::optional<std::string>(id)) {
    return LibraryError::invalid("op " + std::string(op_id) + " is not a restore of entry " + id);
  }
  auto it = lib.recycle.find(id);
  if (it == lib.recycle.end()) return LibraryError::not_found("recycle entry " + id);
  // An op begun at generation 5 is refused once another use has raised the entry to 6, and the
  // entry stays.
  if (op->entryGeneration != std::optional<std::uint64_t>(it->second.useGeneration)) {
    return LibraryError::invalid("entry " + id + " has been used since op " + std::string(op_id) +
                                 " began, so it stays in the bin");
  }
  // The entry goes before the op is marked committed, so a committed op never has its entry still
  // waiting to be removed. Both steps give one status for the recovery check.
  auto step = [&]() -> Status {
    if (auto st = remove_recycle_entry_record(lib, entry_id); !st) return st;
    LIBRARY_FAULT_POINT("app-restore.entry-removed");
    return transition_op(lib, *op, OpState::Committed);
  };
  auto st = step();
  if (!settled_committed(lib, *op, st)) return st;
  return {};
}

// The entry is not touched, and its raised use generation is not taken back.
Status cancel_app_restore(Library& lib, std::string_view op_id) {
  auto op = get_app_restore_op(lib, op_id);
  if (!op) return op.take_error();
  return transition_op(lib, *op, OpState::Interrupted);
}

// Deletes the entries and then the objects that nothing else needs. An empty list returns the
// report as it came, with no op. An unknown id fails the whole call before anything is deleted.
Result<BinDeleteReport> delete_from_bin(Library& lib, std::vector<std::string> ids, BinDeleteReport report) {
  if (ids.empty()) return report;
  std::sort(ids.begin(), ids.end());
  // A set, so an object shared by several of the entries is listed once.
  std::set<std::string> hashes;
  for (const auto& id : ids) {
    auto it = lib.recycle.find(id);
    if (it == lib.recycle.end()) return LibraryError::not_found("recycle entry " + id);
    for (const auto& m : content_members(it->second.content)) hashes.insert(m.hash);
  }
  Op op = new_op(*lib.clock, OpKind::BinDelete, std::nullopt, std::nullopt);
  op.detail = JsonValue::object();
  // The ids and hashes are journaled up front, because the hashes can no longer be read from the
  // entries once these are gone.
  op.detail["entryIds"] = ids;
  op.detail["objects"] = std::vector<std::string>(hashes.begin(), hashes.end());
  if (auto st = write_op(lib, op); !st) return st.take_error();
  LIBRARY_FAULT_POINT("bin-delete.begun");
  DroppedObjects dropped;
  auto step = [&]() -> Status {
    if (auto st = transition_op(lib, op, OpState::Writing); !st) return st;
    LIBRARY_FAULT_POINT("bin-delete.writing");
    for (const auto& id : ids) {
      if (auto st = remove_recycle_entry_record(lib, id); !st) return st;
      LIBRARY_FAULT_POINT("bin-delete.entry-removed");
    }
    // Has to follow the loop: an object still named by a record is kept, so the entries must be
    // gone first. One that an asset also uses stays.
    auto d = drop_unreferenced_objects(lib, op.detail["objects"].get<std::vector<std::string>>());
    if (!d) return d.take_error();
    dropped = *d;
    LIBRARY_FAULT_POINT("bin-delete.objects-dropped");
    return transition_op(lib, op, OpState::Committed);
  };
  auto st = step();
  if (!st) {
    if (!recover_op_after_failure(lib, op.id, st.error())) return st.take_error();
    // Recovery reports no counts here, so the deletion is reported as done with zero objects and
    // bytes, not with a partial figure.
    dropped = {};
  }
  // Only these three fields are set; whatever else the caller put in the report is passed through.
  report.deleted = ids;
  report.objectsRemoved = dropped.objects;
  report.bytesFreed = dropped.bytes;
  return report;
}

}  // namespace kestrine::library
