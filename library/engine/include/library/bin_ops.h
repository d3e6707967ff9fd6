// The engine's recycle-bin operations: restoring an entry as an asset, filing an app item
// (or a legacy entry) into the bin with its members committed, the app restore's journal
// operation, and deleting entries for good with the objects nobody needs any more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/commit.h"
#include "library/kinds_names.h"
#include "library/library.h"
#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

struct AssetOutcome {
  AssetManifest asset;
  std::optional<std::string> renamedFrom;
};

struct BinDeleteReport {
  std::vector<std::string> deleted;
  std::vector<std::string> held;
  std::vector<std::string> pinned;
  std::vector<std::string> notFound;
  std::uint64_t objectsRemoved = 0;
  std::uint64_t bytesFreed = 0;
};

// Brings a bin entry back as an asset (the same id for a library entry, a new one otherwise).
Result<AssetOutcome> restore_from_bin(Library& lib, std::string_view entry_id, NameClash on_clash);
// The write phase of a restore: writing, the asset record, the entry record gone, committed.
Status commit_restore(Library& lib, Op& op, const AssetManifest& asset, std::string_view entry_id);

// Invalid "an app item names its app store and record" unless both are non-empty when trimmed.
Status check_app_origin(const AppOrigin& origin);
// A planned operation that names the entry and carries the moves before any file moves.
Result<Op> begin_op_with_moves(Library& lib, OpKind kind, std::string_view entry_id, std::vector<MoveRecord> moves);
// Writing, members committed, verifying, objects checked, the entry written, committed.
Status put_app_item_in_bin(Library& lib, Op& op, const std::vector<MemberInput>& members, RecycleEntry& entry);
// Deletes moved-out files still in place with their recorded bytes; notes the others.
void note_left_in_place(Op& op);

// The unsettled app-restore operation a finish or cancel names.
Result<Op> get_app_restore_op(const Library& lib, std::string_view op_id);

// Deletes the entries for good (the caller has sorted out held, pinned and unknown ids)
// and then the objects that nothing references any more.
Result<BinDeleteReport> delete_from_bin(Library& lib, std::vector<std::string> entry_ids, BinDeleteReport report);

// --- whole flows of the bin commands ---

struct AppItemRequest {
  std::string kind;
  std::string name;
  AppOrigin origin;
  std::vector<MemberInput> members;
  JsonValue metadata;
  Completeness completeness = Completeness::Complete;
};

// Files an app item into the bin; its move sources leave the user's folders.
Result<RecycleEntry> put_app_item(Library& lib, const AppItemRequest& req);

// One legacy entry of the old storage, as an app item.
struct LegacyEntry {
  std::string legacyKey;
  std::string kind;
  std::string name;
  AppOrigin origin;
  std::vector<MemberInput> members;
  JsonValue metadata;
  Completeness completeness = Completeness::Complete;
  std::uint64_t deletedAt = 0;
  std::uint64_t expiresAt = 0;
  bool pinned = false;
  // Set for a device capture; `origin` is then unused.
  std::optional<DeviceCapture> capture;
};

// Brings one legacy entry into the bin once: a key imported before answers with the entry
// id its marker names and writes nothing.
Result<std::string> import_legacy_entry(Library& lib, const LegacyEntry& legacy);

// The app restore: begin (the entry's use generation raised, an app-restore op in writing),
// finish (the entry leaves the bin), cancel (the entry stays).
Result<Op> begin_app_restore(Library& lib, std::string_view entry_id);
Status finish_app_restore(Library& lib, std::string_view entry_id, std::string_view op_id);
Status cancel_app_restore(Library& lib, std::string_view op_id);

}  // namespace kestrine::library
