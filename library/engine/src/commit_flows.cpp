#include "library/commit_flows.h"

#include "fault_points.h"
#include "library/journal.h"
#include "library/paths_names.h"
#include "library/queries.h"
#include "library/record_io.h"
#include "library/recovery.h"

namespace kestrine::library {

Result<AssetOutcome> import_asset(Library& lib, const ImportRequest& req) {
  auto reg = kind_policy(lib, req.kind);
  if (!reg) return reg.take_error();
  auto clean = validate_name(req.name, reg->maxNameBytes);
  if (!clean) return clean.take_error();
  if (auto st = plan_asset_members(lib.root, req.members, false); !st) return st.take_error();
  auto chosen = choose_free_name(asset_name_taken(lib, *reg), *reg, *clean, req.onNameClash);
  if (!chosen) return chosen.take_error();

  const std::string asset_id = new_uuid_v4();
  auto op = begin_op(lib, OpKind::Import, asset_id, std::nullopt);
  if (!op) return op.take_error();
  LIBRARY_FAULT_POINT("import.begun");

  AssetManifest asset;
  auto work = [&]() -> Status {
    if (auto st = transition_op(lib, *op, OpState::Writing); !st) return st;
    LIBRARY_FAULT_POINT("import.writing");
    auto members = commit_members(lib, op->id, req.members, {});
    if (!members) return members.take_error();
    LIBRARY_FAULT_POINT("import.members-committed");
    op->objects = member_hashes(*members);
    if (auto st = transition_op(lib, *op, OpState::Verifying); !st) return st;
    LIBRARY_FAULT_POINT("import.verifying");
    if (auto st = check_object_size(lib.root, *members); !st) return st;
    LIBRARY_FAULT_POINT("import.checked");
    const std::uint64_t now = lib.now_ms();
    asset.id = asset_id;
    asset.kind = req.kind;
    asset.name = chosen->name;
    asset.members = std::move(*members);
    asset.metadata = req.metadata;
    asset.tags = req.tags;
    asset.completeness = req.completeness;
    asset.provenance = {req.method, now, req.appId, req.appVersion, req.deviceInstanceId,
                        redact_source_path(req.sourceLocator)};
    asset.createdAt = now;
    asset.updatedAt = now;
    if (auto st = write_asset(lib, asset); !st) return st;
    LIBRARY_FAULT_POINT("import.asset-written");
    return transition_op(lib, *op, OpState::Committed);
  };
  auto st = work();
  if (!st) {
    if (!recover_op_after_failure(lib, op->id, st.error())) return st.take_error();
    auto stored = get_asset_record(lib, asset_id);
    if (!stored) return st.take_error();
    asset = std::move(stored).value();
  }
  LIBRARY_FAULT_POINT("import.committed");
  clean_staging(lib.root, op->id, req.members);
  AssetOutcome out;
  out.asset = std::move(asset);
  out.renamedFrom = trimmed_or_none(chosen->renamed, req.name);
  return out;
}

Result<RecycleEntry> capture_to_bin(Library& lib, const CaptureRequest& req) {
  auto reg = kind_policy(lib, req.kind);
  if (!reg) return reg.take_error();
  auto name = validate_name(req.name, reg->maxNameBytes);
  if (!name) return name.take_error();
  if (auto st = plan_asset_members(lib.root, req.members, false); !st) return st.take_error();
  RecycleEntry entry = new_recycle_entry(
      *lib.clock, req.kind, *name,
      DeviceCapture{req.deviceInstanceId, req.restoreTarget, {}, req.metadata, req.completeness});
  auto op = begin_op(lib, OpKind::Capture, std::nullopt, entry.id);
  if (!op) return op.take_error();
  LIBRARY_FAULT_POINT("capture.begun");
  auto work = [&]() -> Status {
    if (auto st = transition_op(lib, *op, OpState::Writing); !st) return st;
    LIBRARY_FAULT_POINT("capture.writing");
    auto members = commit_members(lib, op->id, req.members, {});
    if (!members) return members.take_error();
    LIBRARY_FAULT_POINT("capture.members-committed");
    op->objects = member_hashes(*members);
    if (auto st = transition_op(lib, *op, OpState::Verifying); !st) return st;
    LIBRARY_FAULT_POINT("capture.verifying");
    if (auto st = check_object_size(lib.root, *members); !st) return st;
    LIBRARY_FAULT_POINT("capture.checked");
    content_members(entry.content) = std::move(*members);
    if (auto st = write_recycle_entry(lib, entry); !st) return st;
    LIBRARY_FAULT_POINT("capture.entry-written");
    return transition_op(lib, *op, OpState::Committed);
  };
  auto st = work();
  if (!st && !recover_op_after_failure(lib, op->id, st.error())) return st.take_error();
  clean_staging(lib.root, op->id, req.members);
  auto stored = lib.recycle.find(entry.id);
  if (stored == lib.recycle.end()) return LibraryError::not_found("recycle entry " + entry.id);
  return stored->second;
}

Result<RecycleEntry> delete_asset(Library& lib, std::string_view asset_id) {
  auto asset = get_asset_record(lib, asset_id);
  if (!asset) return asset.take_error();
  if (assets_in_unsettled_imports(lib).contains(asset->id)) {
    return LibraryError::held("asset " + asset->id + " is waiting on recovery");
  }
  RecycleEntry entry = new_recycle_entry(*lib.clock, asset->kind, asset->name, *asset);
  auto op = begin_op(lib, OpKind::DeleteToBin, asset->id, entry.id);
  if (!op) return op.take_error();
  LIBRARY_FAULT_POINT("delete.begun");
  auto work = [&]() -> Status {
    if (auto st = transition_op(lib, *op, OpState::Writing); !st) return st;
    LIBRARY_FAULT_POINT("delete.writing");
    if (auto st = write_recycle_entry(lib, entry); !st) return st;
    LIBRARY_FAULT_POINT("delete.entry-written");
    if (auto st = remove_asset_record(lib, asset->id); !st) return st;
    LIBRARY_FAULT_POINT("delete.asset-removed");
    return transition_op(lib, *op, OpState::Committed);
  };
  auto st = work();
  if (!st && !recover_op_after_failure(lib, op->id, st.error())) return st.take_error();
  return entry;
}

}  // namespace kestrine::library
