// Recovery of unsettled operations: decides from what is on disk whether an operation's
// change completed, did not happen, or needs a person, and makes the library whole on the
// way (finishing journaled deletions, putting moved user files back).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library.h"
#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

inline constexpr std::string_view kUnverifiedLabel = "members that don't verify";
inline constexpr std::string_view kNotPutBackLabel = "files not yet put back";
inline constexpr int kMaxRestoredNumber = 999;

// Recovers one operation (a copy of the map's) and writes the result back. A RecoveredOp
// when the state changed; nullopt when it did not.
Result<std::optional<RecoveredOp>> recover_op(Library& lib, Op op, std::optional<std::string> note);

// The immediate recovery after a failed step. True only when the operation turns out
// committed. A `Fault` leaves the operation exactly as the failed step left it.
bool recover_op_after_failure(Library& lib, std::string_view op_id, const LibraryError& error);

// The record as its file holds it now, or nothing (any failure counts as absent).
std::optional<AssetManifest> reread_asset_record(const std::filesystem::path& root, std::string_view id);
std::optional<RecycleEntry> reread_recycle_entry(const std::filesystem::path& root, std::string_view id);

// "<path>: <message>" for each member that does not verify, in member order.
std::vector<std::string> unverified_members(const Library& lib, const std::vector<Member>& members);

// The old place of a moved file once the bin entry exists: no problem when it is gone or
// when it still holds the recorded bytes (it is deleted then); else the problem's text.
std::optional<std::string> check_binned_file(const std::filesystem::path& path, std::string_view hash);
// "<from>: <problem>" per move with a problem.
std::vector<std::string> binned_file_problems(const std::vector<MoveRecord>& moves);
bool file_has_hash(const std::filesystem::path& path, std::string_view hash);

// Candidate n (1..999) beside a path: "kick (restored).wav", "kick (restored 2).wav", ...
std::filesystem::path restored_name_candidate(const std::filesystem::path& path, int n);
// The first free candidate, or Invalid "no free name beside {}".
Result<std::filesystem::path> restored_name(const std::filesystem::path& path);

// Copies to a new file in 8 KiB pieces and flushes it; a failed copy deletes the new file.
Status copy_file_synced(const std::filesystem::path& source, const std::filesystem::path& dest);
// Renames only when nothing stands at `dest` (an "exists" Io error otherwise).
Status rename_no_replace(const std::filesystem::path& source, const std::filesystem::path& dest);

struct DroppedObjects {
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;
};
// Deletes the objects no record references any more; nothing while any record is damaged.
Result<DroppedObjects> drop_unreferenced_objects(Library& lib, const std::vector<std::string>& hashes);

// Puts one moved file back at its old place or beside it, never over anything.
Status put_back_move(Library& lib, const Op& op, const MoveRecord& move);

// Deletes a file; a missing one counts as deleted.
Status remove_record_file(const std::filesystem::path& path);
// The record file, then the map entry (kept when the deletion fails).
Status remove_asset_record(Library& lib, std::string_view asset_id);
Status remove_recycle_entry_record(Library& lib, std::string_view entry_id);

}  // namespace kestrine::library
