// The ops journal as apps drive it: beginning a device op, attaching the capture that can
// undo it, advancing, failing, resolving and listing ops.
#include <algorithm>
#include <unordered_set>

#include "command_frame.h"
#include "commands.h"
#include "library/bin_ops.h"
#include "library/journal.h"
#include "library/record_io.h"
#include "library/records.h"
#include "readers.h"
#include "replies.h"
#include "service.h"

namespace kestrine::libsvc {

namespace lib = kestrine::library;
using shell::Reply;
using namespace frame;    // NOLINT: the frame's helpers
using namespace replies;  // NOLINT: the shared reply writers

namespace {

using A = LibraryAccess;

// ---------------------------------------------------------------------------------------
// Journal.

Result<lib::Op> journal_begin_body(lib::Library& l, const OpBegin& b) {
  using K = lib::OpKind;
  // Every refusal comes before the generation bump and begin_op, so a rejected request neither
  // touches the entry nor begins an op.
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
    // Only a restore has to fit the entry to the device it names; other kinds may name an entry
    // without this check.
    if (b.kind == K::DeviceRestore) {
      if (auto st = lib::check_capture_for_device(l, *b.entryId, b.deviceInstanceId); !st) return st.take_error();
    }
    // An entry serves one unfinished op at a time. This has to be asked before begin_op, which is
    // given the same entry id.
    if (lib::held_entry_ids(l).count(*b.entryId)) {
      return LibraryError::held("recycle entry " + *b.entryId + " is held by an unfinished op");
    }
  }
  // Only destructive ops are refused for an asset in an unsettled import; others may go ahead.
  if (b.assetId && b.destructive && lib::assets_in_unsettled_imports(l).count(*b.assetId)) {
    return LibraryError::held("asset " + *b.assetId + " is waiting on recovery");
  }
  // Gathers the hashes the op refers to, each once and in first-seen order: asset members a, b and
  // entry members b, c give a, b, c.
  std::vector<std::string> objects;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::vector<lib::Member>& members) {
    for (const auto& m : members)
      if (seen.insert(m.hash).second) objects.push_back(m.hash);
  };
  // An asset id that is not in the library is no error here, unlike a missing recycle entry; it
  // just adds no objects.
  if (b.assetId) {
    if (auto a = l.assets.find(*b.assetId); a != l.assets.end()) add(a->second.members);
  }
  // Read before the bump below, since entry points into the recycle map and the bump rewrites that
  // entry.
  if (entry) add(lib::content_members(entry->content));
  // Stays empty when the op names no entry; otherwise it ties the op to the generation that this
  // use produced.
  std::optional<std::uint64_t> generation;
  if (b.entryId) {
    auto g = lib::bump_use_generation(l, *b.entryId);
    if (!g) return g.take_error();
    generation = *g;
  }
  auto op = lib::begin_op(l, b.kind, b.assetId, b.entryId);
  if (!op) return op.take_error();
  // The remaining fields are set on the op in memory and reach the journal through the write_op
  // call below.
  op->entryGeneration = generation;
  op->destructive = b.destructive;
  op->deviceInstanceId = b.deviceInstanceId;
  op->target = b.target;
  op->objects = std::move(objects);
  op->detail = b.detail;
  if (auto st = lib::write_op(l, *op); !st) return st.take_error();
  return op;
}

Result<lib::Op> attach_recovery_body(lib::Library& l, const std::string& op_id, const std::string& entry_id) {
  auto op = lib::get_app_op(l, op_id);
  if (!op) return op.take_error();
  // Recovery can be attached only once: success moves the op out of Planned, so a second attach is
  // refused here.
  if (op->state != lib::OpState::Planned) {
    return LibraryError::invalid_transition(op->state, lib::OpState::RecoveryVerified);
  }
  auto it = l.recycle.find(entry_id);
  if (it == l.recycle.end()) return LibraryError::not_found("recycle entry " + entry_id);
  // Gives null when the entry holds any other kind of content, which cannot undo a device op.
  const auto* cap = std::get_if<lib::DeviceCapture>(&it->second.content);
  if (!cap) return LibraryError::recovery_invalid("entry " + entry_id + " is not a device capture");
  // A mismatch is reported only when both sides name a real device. A capture with no assigned
  // device passes this test, but is refused below if the op is destructive.
  const bool unassigned = cap->deviceInstanceId == lib::kUnassignedDevice;
  if (op->deviceInstanceId && !unassigned && cap->deviceInstanceId != *op->deviceInstanceId) {
    return LibraryError::recovery_invalid("entry " + entry_id + " was captured from another device");
  }
  const bool has_target = cap->restoreTarget.locator || cap->restoreTarget.slot;
  // A destructive op needs a capture that can put back exactly what it destroys: same assigned
  // device, same locator and same slot. Other ops only need the capture to have some restore
  // target.
  if (op->destructive) {
    if (unassigned) return LibraryError::recovery_invalid("entry " + entry_id + " has no device");
    if (!has_target) return LibraryError::recovery_invalid("entry " + entry_id + " has no restore target");
    if (!op->deviceInstanceId || *op->deviceInstanceId != cap->deviceInstanceId) {
      return LibraryError::recovery_invalid("op " + op_id + " names no device or another one");
    }
    // An op without a target is compared as an empty one. The capture has a locator or a slot by
    // now, so the two differ and the op is refused.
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
  // The captured members are verified under the library root before anything changes, so a damaged
  // copy leaves the op Planned and its entry unbumped.
  if (auto st = lib::recovery_copy_error(lib::verify_members(l.root, cap->members), entry_id); !st) {
    return st.take_error();
  }
  const auto members = cap->members;  // the bump below rewrites the entry
  if (auto g = lib::bump_use_generation(l, entry_id); !g) return g.take_error();
  op->recoveryEntryId = entry_id;
  // Adds the capture's hashes to those the op already lists, skipping repeats: a, b plus b, c
  // becomes a, b, c.
  for (const auto& m : members)
    if (std::find(op->objects.begin(), op->objects.end(), m.hash) == op->objects.end()) op->objects.push_back(m.hash);
  // The entry id and objects set above travel with the op into this transition, so it must come
  // last.
  if (auto st = lib::transition_op(l, *op, lib::OpState::RecoveryVerified); !st) return st.take_error();
  return op;
}

Result<lib::Op> journal_fail_body(lib::Library& l, const std::string& op_id, std::string error, bool known,
                                  const std::optional<LibraryError>& refusal) {
  // A refused caller may still report that an op failed, except when the op is in
  // RecoveryRequired; then the refusal is the answer and the op is left as it is. Searching the
  // unsettled ops is enough to find that state.
  if (refusal) {
    for (const auto& op : lib::list_ops(l, true)) {
      if (op.id == op_id && op.state == lib::OpState::RecoveryRequired) return *refusal;
    }
  }
  return lib::fail_app_op(l, op_id, std::move(error), known);
}

Reply ops_reply(const std::vector<lib::Op>& ops) {
  return written_reply([&](Writer& w) {
    w.begin_array();
    for (const auto& op : ops) lib::write_op_object(w, op);
    w.end_array();
  });
}

// ---------------------------------------------------------------------------------------
// The commands.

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
  // Stays empty when the argument is absent. The value is copied out because the call is moved
  // away before the work runs.
  std::optional<lib::JsonValue> detail;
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
  // The refusal is kept as a value and carried into journal_fail_body, which needs the op's state
  // to decide whether it applies. This is why the command does not go through guarded like the
  // others.
  if (auto st = check_access(c.state->access_hook, A::Write); !st) refusal = st.error();
  // Must run while c is still whole; the handle it returns goes to run_work along with the moved
  // call.
  auto shared = pass_open_guard(c);
  if (!shared) return;
  run_work<lib::Op>(
      std::move(c), std::move(shared),
      [op = std::move(*op), e = std::move(*error), k = *known, r = std::move(refusal)](lib::Library& l) {
        return journal_fail_body(l, op, e, k, r);
      },
      op_reply);
}

// The resolution is read by its own reader, read_op_resolution, not the read_op_state used for
// advancing, though both yield an OpState.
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
      [](std::vector<lib::Op>& ops) { return ops_reply(ops); });
}

}  // namespace

// Static storage keeps the returned span valid for as long as the dispatcher holds it.
std::span<const Command> journal_commands() {
  static constexpr Command kTable[] = {
      {"journal_begin", cmd_journal_begin},
      {"journal_attach_recovery", cmd_journal_attach_recovery},
      {"journal_advance", cmd_journal_advance},
      {"journal_fail", cmd_journal_fail},
      {"journal_resolve", cmd_journal_resolve},
      {"journal_list", cmd_journal_list},
  };
  return kTable;
}

}  // namespace kestrine::libsvc
