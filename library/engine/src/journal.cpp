/*
 * Moves ops through their states and tells which entries and assets unsettled ops still hold. The
 * app-facing calls share one path: get_app_op hands out a copy, the requested move is checked, and
 * transition_op stamps the copy and writes it. A refused move therefore leaves the journal as it
 * was. The remaining functions check recycle entries and their recovery copies before a restore or
 * a deletion.
 */
#include "library/journal.h"

#include <algorithm>

#include "library/object_store.h"
#include "library/record_io.h"

namespace kestrine::library {

Result<Op> begin_op(Library& lib, OpKind kind, std::optional<std::string> assetId,
                    std::optional<std::string> entryId) {
  Op op = new_op(*lib.clock, kind, std::move(assetId), std::move(entryId));
  // The op is returned only once its record is written, so no caller starts work on an op that the
  // journal does not know.
  if (auto st = write_op(lib, op); !st) return st.take_error();
  return op;
}

// The op is changed before the write, so after a failed write the caller's object already shows
// the new state.
Status transition_op(Library& lib, Op& op, OpState state) {
  advance_op(lib, op, state);
  return write_op(lib, op);
}

void advance_op(const Library& lib, Op& op, OpState state) {
  // One clock reading serves both updatedAt and the history line, so the two agree.
  std::uint64_t now = lib.now_ms();
  op.state = state;
  op.updatedAt = now;
  op.history.push_back({state, now});
}

Result<Op> get_app_op(const Library& lib, std::string_view id) {
  auto it = lib.journal.find(std::string(id));
  if (it == lib.journal.end()) return LibraryError::not_found("op " + std::string(id));
  // This refusal keeps advance, fail and resolve away from local ops, as all three fetch their op
  // here.
  if (is_local_kind(it->second.kind)) {
    return LibraryError::invalid("op " + std::string(id) + " is a local op; only the library moves it");
  }
  return it->second;
}

std::vector<Op> list_ops(const Library& lib, bool unsettled_only) {
  std::vector<Op> out;
  for (const auto& [id, op] : lib.journal) {
    if (unsettled_only && is_settled(op.state)) continue;
    out.push_back(op);
  }
  std::stable_sort(out.begin(), out.end(), [](const Op& a, const Op& b) {
    if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
    // The id breaks ties between equal creation times, so the order does not depend on how the map
    // iterates.
    return a.id < b.id;
  });
  return out;
}

std::unordered_set<std::string> held_entry_ids(const Library& lib) {
  std::unordered_set<std::string> out;
  for (const auto& [id, op] : lib.journal) {
    if (is_settled(op.state)) continue;
    if (op.entryId) out.insert(*op.entryId);
    if (op.recoveryEntryId) out.insert(*op.recoveryEntryId);
    // A BinDelete op can cover many entries, so its list is added to the single ids above.
    if (op.kind == OpKind::BinDelete) {
      for (auto& e : string_list_at(op, "entryIds")) out.insert(std::move(e));
    }
  }
  return out;
}

bool damaged_journal_record_exists(const std::vector<std::string>& damaged) {
  return std::any_of(damaged.begin(), damaged.end(),
                     [](const std::string& d) { return d.starts_with("journal/"); });
}

// A damaged journal record cannot say which entries it held, so while one exists every entry
// counts as held.
bool entry_held_for_deletion(const Library& lib, std::string_view entry_id) {
  return damaged_journal_record_exists(lib.damaged) || held_entry_ids(lib).contains(std::string(entry_id));
}

std::unordered_set<std::string> assets_in_unsettled_imports(const Library& lib) {
  std::unordered_set<std::string> out;
  for (const auto& [id, op] : lib.journal) {
    if (op.kind == OpKind::Import && !is_settled(op.state) && op.assetId) out.insert(*op.assetId);
  }
  return out;
}

Result<std::uint64_t> bump_use_generation(Library& lib, std::string_view entry_id) {
  auto it = lib.recycle.find(std::string(entry_id));
  if (it == lib.recycle.end()) return LibraryError::not_found("recycle entry " + std::string(entry_id));
  // The count is raised on a copy, so a failed write does not leave a raised count in the entry
  // found here.
  RecycleEntry copy = it->second;
  copy.useGeneration += 1;
  if (auto st = write_recycle_entry(lib, copy); !st) return st.take_error();
  return copy.useGeneration;
}

Status check_capture_for_device(const Library& lib, std::string_view entry_id,
                                const std::optional<std::string>& deviceInstanceId) {
  auto it = lib.recycle.find(std::string(entry_id));
  if (it == lib.recycle.end()) return LibraryError::not_found("recycle entry " + std::string(entry_id));
  const auto* cap = std::get_if<DeviceCapture>(&it->second.content);
  if (cap == nullptr) return LibraryError::invalid("entry " + std::string(entry_id) + " is not a device capture");
  // A capture with no assigned device is refused even when the caller passes that same placeholder
  // id.
  if (cap->deviceInstanceId == kUnassignedDevice || !deviceInstanceId ||
      *deviceInstanceId != cap->deviceInstanceId) {
    return LibraryError::restore_refused(RestoreRefusal::DeviceNotConnected);
  }
  return {};
}

Status verify_members(const std::filesystem::path& root, const std::vector<Member>& members) {
  for (const auto& m : members) {
    if (auto st = verify_member(root, m); !st) return st;
  }
  return {};
}

// A passed check goes through unchanged; a failure of whatever kind becomes recovery_invalid, with
// the entry id put before the first message.
Status recovery_copy_error(Status check, std::string_view entry_id) {
  if (check) return check;
  return LibraryError::recovery_invalid("entry " + std::string(entry_id) + ": " + check.error().message());
}

// Two absent values are equal, but an absent value and an empty string differ.
bool option_string_differs(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return true;
  return a && *a != *b;
}

std::optional<RestoreTarget> clone_optional_restore_target(const std::optional<RestoreTarget>& t) { return t; }

// The app may move an op one step forward at a time: Planned to Verifying, for example, is
// refused. A destructive op cannot go from Planned to Writing; it has to be in RecoveryVerified
// first, and no app request can put it there, because that request falls through to the invalid
// transition.
Status check_app_advance(const Op& op, OpState requested) {
  switch (op.state) {
    case OpState::Planned:
      if (requested == OpState::Writing) {
        if (op.destructive) return LibraryError::recovery_not_verified();
        return {};
      }
      break;
    case OpState::RecoveryVerified:
      if (requested == OpState::Writing) return {};
      break;
    case OpState::Writing:
      if (requested == OpState::Verifying) return {};
      break;
    case OpState::Verifying:
      if (requested == OpState::Committed) return {};
      break;
    default: break;
  }
  return LibraryError::invalid_transition(op.state, requested);
}

Result<Op> advance_app_op(Library& lib, std::string_view op_id, OpState requested, std::optional<JsonValue> detail) {
  auto op = get_app_op(lib, op_id);
  if (!op) return op.take_error();
  if (auto st = check_app_advance(*op, requested); !st) return st.take_error();
  // Set before the transition, so the detail and the new state go into the same write. Without a
  // new detail the old one stays.
  if (detail) op->detail = std::move(*detail);
  if (auto st = transition_op(lib, *op, requested); !st) return st.take_error();
  return op;
}

Result<Op> fail_app_op(Library& lib, std::string_view op_id, std::string error_text, bool outcomeKnown) {
  auto op = get_app_op(lib, op_id);
  if (!op) return op.take_error();
  // An unknown outcome goes to RecoveryRequired, which check_app_advance never leaves;
  // resolve_app_op is the way on from there.
  OpState target = outcomeKnown ? OpState::Interrupted : OpState::RecoveryRequired;
  if (is_settled(op->state)) return LibraryError::invalid_transition(op->state, target);
  op->error = std::move(error_text);
  if (auto st = transition_op(lib, *op, target); !st) return st.take_error();
  return op;
}

// Settles an op whose outcome was unknown: it must be in RecoveryRequired, and the answer may only
// be Committed or Interrupted.
Result<Op> resolve_app_op(Library& lib, std::string_view op_id, OpState resolution) {
  auto op = get_app_op(lib, op_id);
  if (!op) return op.take_error();
  if (resolution != OpState::Committed && resolution != OpState::Interrupted) {
    return LibraryError::invalid_transition(op->state, resolution);
  }
  if (op->state != OpState::RecoveryRequired) return LibraryError::invalid_transition(op->state, resolution);
  if (auto st = transition_op(lib, *op, resolution); !st) return st.take_error();
  return op;
}

}  // namespace kestrine::library
