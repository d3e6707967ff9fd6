// Journal operations: beginning an operation, moving it through its states with a timed
// history, the lookups and listings of the service, and the entries and assets that
// unsettled operations hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/library.h"
#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

// A new planned operation, written before anything else changes. On a write error
// nothing of it exists.
Result<Op> begin_op(Library& lib, OpKind kind, std::optional<std::string> assetId,
                    std::optional<std::string> entryId);

// Sets the state and updatedAt from one clock reading, appends the history item and
// writes the op. No check of the move: callers own the rules. On a write error the
// caller's copy carries the new state while the file and the map keep the old one.
Status transition_op(Library& lib, Op& op, OpState state);
// The change transition_op makes to the op before writing it.
void advance_op(const Library& lib, Op& op, OpState state);

// A copy of a device operation: NotFound "op {}", Invalid "op {} is a local op; only
// the library moves it".
Result<Op> get_app_op(const Library& lib, std::string_view id);

// Copies of the operations (all, or only the unsettled ones) by createdAt, then id bytes.
std::vector<Op> list_ops(const Library& lib, bool unsettled_only);

// Entry ids held by unsettled operations: entryId, recoveryEntryId and, for a bin-delete,
// the texts of detail.entryIds.
std::unordered_set<std::string> held_entry_ids(const Library& lib);
// True when some journal file could not be read: it may hold any entry.
bool damaged_journal_record_exists(const std::vector<std::string>& damaged);
// The test of every caller that deletes entries for good (delete, empty, purge).
bool entry_held_for_deletion(const Library& lib, std::string_view entry_id);
// Assets whose import has not settled.
std::unordered_set<std::string> assets_in_unsettled_imports(const Library& lib);

// Raises the entry's use generation and rewrites its record; NotFound "recycle entry {}".
Result<std::uint64_t> bump_use_generation(Library& lib, std::string_view entry_id);

// NotFound "recycle entry {}"; Invalid "entry {} is not a device capture"; RestoreRefused
// DeviceNotConnected for an unassigned capture, no device, or another device.
Status check_capture_for_device(const Library& lib, std::string_view entry_id,
                                const std::optional<std::string>& deviceInstanceId);

// The first member that fails verify_member, in list order.
Status verify_members(const std::filesystem::path& root, const std::vector<Member>& members);
// RecoveryInvalid "entry {}: {}" around the message of a failed check.
Status recovery_copy_error(Status check, std::string_view entry_id);
bool option_string_differs(const std::optional<std::string>& a, const std::optional<std::string>& b);
std::optional<RestoreTarget> clone_optional_restore_target(const std::optional<RestoreTarget>& t);

// The moves that apps may ask of a device operation: planned to writing (refused with
// RecoveryNotVerified when destructive), recovery-verified to writing, writing to
// verifying, verifying to committed; any other pair is InvalidTransition.
Status check_app_advance(const Op& op, OpState requested);

// Moves a device operation as an app asks (the new detail replaces the old one when given).
Result<Op> advance_app_op(Library& lib, std::string_view op_id, OpState requested,
                          std::optional<JsonValue> detail = std::nullopt);
// An app's failure report: interrupted when the outcome is known, else recovery-required.
Result<Op> fail_app_op(Library& lib, std::string_view op_id, std::string error_text, bool outcomeKnown);
// Settles a device operation in recovery-required as committed or interrupted.
Result<Op> resolve_app_op(Library& lib, std::string_view op_id, OpState resolution);

}  // namespace kestrine::library
