// The recycle bin's commands: listing, restore and undo, pin, delete for good, empty,
// the expiry purge, device captures and their restore planning, app items and their
// restore, and the legacy import.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "command_frame.h"
#include "commands.h"
#include "library/bin_ops.h"
#include "library/commit.h"
#include "library/commit_flows.h"
#include "library/hash.h"
#include "library/kinds_names.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "library/journal.h"
#include "library/json_writer.h"
#include "library/queries.h"
#include "library/record_io.h"
#include "library/recovery.h"
#include "library/restore_plan.h"
#include "readers.h"
#include "replies.h"
#include "service.h"

namespace kestrine::libsvc {

using namespace frame;    // NOLINT: the frame's helpers
using namespace replies;  // NOLINT: the shared reply writers
namespace lib = kestrine::library;
using shell::Reply;
using A = LibraryAccess;

namespace {

// 30 days in milliseconds (30 * 86,400,000). It applies where an entry has no expiry of its own,
// both in the purge and in the legacy import.
constexpr std::uint64_t kBinLifetimeMs = 2592000000ULL;
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

// Tests against kU64Max - b first, so the sum itself can't wrap: with a = max - 5 and b = 10, a is
// greater than max - 10 and the result is max. A wrapped sum would be a tiny expiry, and the purge
// would take the entry at once.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// Compares as unsigned bytes, so a UTF-8 byte such as 0xC3 sorts after 'z' whether or not plain
// char is signed. This keeps id order the same on each platform.
bool bytes_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// --- record readers of this family ---

struct Fields {
  // Borrowed, not owned: the Json must outlive this struct, and it must be set before get(), which
  // dereferences it unchecked.
  const Json* obj = nullptr;
  // An explicit null counts as an absent key. A required field sent as null is therefore reported
  // as missing, and an optional one keeps its default.
  const Json* get(const char* key) const {
    auto it = obj->find(key);
    return it == obj->end() || it->is_null() ? nullptr : &*it;
  }
};

// The field readers here share one convention: nullopt means success, a value is the error to pass
// on.
std::optional<ReadError> need_object(const Json& v, const char* what) {
  if (!v.is_object()) return ReadError(type_error(v, what));
  return std::nullopt;
}

ReadError missing(const char* key) { return ReadError(std::string("missing field `") + key + "`"); }

// When an optional field is absent, out is left as it was and the call still succeeds.
std::optional<ReadError> text_field(const Fields& f, const char* key, std::string& out, bool required = true) {
  const Json* v = f.get(key);
  if (!v) return required ? std::optional<ReadError>(missing(key)) : std::nullopt;
  if (!v->is_string()) return ReadError(type_error(*v, "a string"));
  out = v->get<std::string>();
  return std::nullopt;
}

// out stays empty when an optional field is absent, so the caller can tell that from a sent 0.
std::optional<ReadError> u64_field(const Fields& f, const char* key, std::optional<std::uint64_t>& out,
                                   bool required) {
  const Json* v = f.get(key);
  if (!v) return required ? std::optional<ReadError>(missing(key)) : std::nullopt;
  if (!v->is_number_unsigned()) {
    // A non-negative number may still be held as a signed integer, so it is converted here. -1 and
    // 1.5 both fall through to the type error.
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
      out = std::uint64_t(v->get<std::int64_t>());
      return std::nullopt;
    }
    return ReadError(type_error(*v, "u64"));
  }
  out = v->get<std::uint64_t>();
  return std::nullopt;
}

std::optional<ReadError> members_field(const Fields& f, std::vector<lib::MemberInput>& out,
                                       const common::RepeatedKeys& repeats) {
  const Json* v = f.get("members");
  if (!v) return missing("members");
  auto r = read_member_inputs(*v, repeats);
  // Alternative 1 of a Read result is the error, alternative 0 the value. The readers below test
  // index() in the same way.
  if (r.index() == 1) return std::get<1>(r);
  out = std::move(std::get<0>(r));
  return std::nullopt;
}

// Optional: without the key, out keeps the default of the record being filled.
std::optional<ReadError> completeness_field(const Fields& f, lib::Completeness& out) {
  const Json* v = f.get("completeness");
  if (!v) return std::nullopt;
  auto r = read_completeness(*v);
  if (r.index() == 1) return std::get<1>(r);
  out = std::get<0>(r);
  return std::nullopt;
}

// Both parts of the origin are required, as matching_app_item compares both to recognise a record
// that was sent before.
std::optional<ReadError> origin_field(const Fields& f, lib::AppOrigin& out) {
  const Json* v = f.get("origin");
  if (!v) return missing("origin");
  if (auto e = need_object(*v, "struct AppOrigin")) return e;
  Fields o{v};
  if (auto e = text_field(o, "appStore", out.appStore)) return e;
  if (auto e = text_field(o, "recordId", out.recordId)) return e;
  return std::nullopt;
}

// Returns the error from the enclosing reader, whose Read result takes a ReadError directly. It
// expands to a bare if, so give it braces wherever an else follows.
#define READ_OR_FAIL(expr) \
  if (auto e_ = (expr)) return *e_

// Fields are read in a fixed order and the first failure ends the read, so a request with several
// faults reports only the earliest one.
Read<lib::CaptureRequest> read_capture_request(const Json& v, const common::RepeatedKeys& repeats) {
  READ_OR_FAIL(need_object(v, "struct CaptureRequest"));
  Fields f{&v};
  lib::CaptureRequest r;
  READ_OR_FAIL(text_field(f, "kind", r.kind));
  READ_OR_FAIL(text_field(f, "name", r.name));
  READ_OR_FAIL(text_field(f, "deviceInstanceId", r.deviceInstanceId));
  const Json* t = f.get("restoreTarget");
  if (!t) return missing("restoreTarget");
  auto target = read_restore_target(*t, repeats);
  if (target.index() == 1) return std::get<1>(target);
  r.restoreTarget = std::get<0>(target);
  READ_OR_FAIL(members_field(f, r.members, repeats));
  // Metadata is taken as whatever JSON was sent, with no check of its shape here.
  if (const Json* m = f.get("metadata")) r.metadata = *m;
  READ_OR_FAIL(completeness_field(f, r.completeness));
  return r;
}

Read<lib::AppItemRequest> read_app_item_request(const Json& v, const common::RepeatedKeys& repeats) {
  READ_OR_FAIL(need_object(v, "struct AppItemRequest"));
  Fields f{&v};
  lib::AppItemRequest r;
  READ_OR_FAIL(text_field(f, "kind", r.kind));
  READ_OR_FAIL(text_field(f, "name", r.name));
  READ_OR_FAIL(origin_field(f, r.origin));
  READ_OR_FAIL(members_field(f, r.members, repeats));
  if (const Json* m = f.get("metadata")) r.metadata = *m;
  READ_OR_FAIL(completeness_field(f, r.completeness));
  return r;
}

// One legacy entry as sent: an app item, or a device capture.
struct LegacyArg {
  lib::LegacyEntry entry;
};

// The fields common to both types come first. Then `type` decides whether an origin or a device
// capture is required, and the closing optional fields apply to both.
Read<LegacyArg> read_legacy_entry(const Json& v, const common::RepeatedKeys& repeats) {
  READ_OR_FAIL(need_object(v, "struct LegacyEntry"));
  Fields f{&v};
  LegacyArg a;
  lib::LegacyEntry& r = a.entry;
  READ_OR_FAIL(text_field(f, "legacyKey", r.legacyKey));
  READ_OR_FAIL(text_field(f, "kind", r.kind));
  READ_OR_FAIL(text_field(f, "name", r.name));
  std::optional<std::uint64_t> deleted, expires;
  READ_OR_FAIL(u64_field(f, "deletedAt", deleted, true));
  // deleted has a value here, because the required read above would have returned otherwise.
  r.deletedAt = *deleted;
  READ_OR_FAIL(members_field(f, r.members, repeats));
  if (const Json* m = f.get("metadata")) r.metadata = *m;
  std::string type;
  READ_OR_FAIL(text_field(f, "type", type));
  if (type == "app-item") {
    READ_OR_FAIL(origin_field(f, r.origin));
  } else if (type == "device-capture") {
    lib::DeviceCapture capture;
    READ_OR_FAIL(text_field(f, "deviceInstanceId", capture.deviceInstanceId));
    const Json* t = f.get("restoreTarget");
    if (!t) return missing("restoreTarget");
    auto target = read_restore_target(*t, repeats);
    if (target.index() == 1) return std::get<1>(target);
    capture.restoreTarget = std::get<0>(target);
    // capture is set only for a device capture; for an app item it stays empty and origin is
    // filled instead.
    r.capture = std::move(capture);
  } else {
    return ReadError("unknown variant `" + type + "`, expected `app-item` or `device-capture`");
  }
  READ_OR_FAIL(u64_field(f, "expiresAt", expires, false));
  // 0 stands for "no expiry given", and import_legacy_with_outcome reads it so. A sent 0 therefore
  // means the same as leaving the key out.
  r.expiresAt = expires.value_or(0);
  if (const Json* p = f.get("pinned")) {
    if (!p->is_boolean()) return ReadError(type_error(*p, "a boolean"));
    r.pinned = p->get<bool>();
  }
  READ_OR_FAIL(completeness_field(f, r.completeness));
  return a;
}

// One malformed entry fails the whole list. Per-entry outcomes exist only for entries that could
// be read.
Read<std::vector<LegacyArg>> read_legacy_entries(const Json& v, const common::RepeatedKeys& repeats) {
  if (!v.is_array()) return ReadError(type_error(v, "a sequence"));
  std::vector<LegacyArg> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = read_legacy_entry(e, repeats);
    if (r.index() == 1) return std::get<1>(r);
    out.push_back(std::move(std::get<0>(r)));
  }
  return out;
}

// Each top-level field is optional and keeps its default when absent. Inside a slot bank, however,
// id and slots are required.
Read<lib::RestoreContext> read_restore_context(const Json& v) {
  READ_OR_FAIL(need_object(v, "struct RestoreContext"));
  Fields f{&v};
  lib::RestoreContext r;
  if (const Json* x = f.get("occupiedLocators")) {
    auto t = read_texts(*x);
    if (t.index() == 1) return std::get<1>(t);
    r.occupiedLocators = std::move(std::get<0>(t));
  }
  if (const Json* x = f.get("occupiedSlots")) {
    auto t = read_texts(*x);
    if (t.index() == 1) return std::get<1>(t);
    r.occupiedSlots = std::move(std::get<0>(t));
  }
  if (const Json* x = f.get("connectedDeviceInstanceId")) {
    if (!x->is_string()) return ReadError(type_error(*x, "a string"));
    r.connectedDeviceInstanceId = x->get<std::string>();
  }
  if (const Json* x = f.get("slotBanks")) {
    if (!x->is_array()) return ReadError(type_error(*x, "a sequence"));
    for (const auto& b : *x) {
      // Each bank is read through its own Fields over the array element, so its missing-field
      // errors refer to the bank's keys and not to the context's.
      READ_OR_FAIL(need_object(b, "struct SlotBank"));
      Fields bf{&b};
      lib::SlotBank bank;
      READ_OR_FAIL(text_field(bf, "id", bank.id));
      const Json* slots = bf.get("slots");
      if (!slots) return missing("slots");
      auto t = read_texts(*slots);
      if (t.index() == 1) return std::get<1>(t);
      bank.slots = std::move(std::get<0>(t));
      if (const Json* ro = bf.get("readOnly")) {
        if (!ro->is_boolean()) return ReadError(type_error(*ro, "a boolean"));
        bank.readOnly = ro->get<bool>();
      }
      r.slotBanks.push_back(std::move(bank));
    }
  }
  if (const Json* x = f.get("onSlotTaken")) {
    if (!x->is_string()) return ReadError(type_error(*x, "a string"));
    // An unknown word is refused and not mapped to a default, so a misspelt `replace` or `refuse`
    // can't silently pick another rule.
    std::string s = x->get<std::string>();
    if (s == "refuse") r.onSlotTaken = lib::OnSlotTaken::Refuse;
    else if (s == "next-free-slot") r.onSlotTaken = lib::OnSlotTaken::NextFreeSlot;
    else if (s == "replace") r.onSlotTaken = lib::OnSlotTaken::Replace;
    else return ReadError("unknown variant `" + s + "`, expected one of `refuse`, `next-free-slot`, `replace`");
  }
  return r;
}

// --- replies ---

Reply report_reply(const lib::BinDeleteReport& r) {
  // All six keys are written on each reply, so a reader can rely on them even when nothing was
  // deleted.
  return written_reply([&](Writer& w) {
    w.begin_object();
    w.key("deleted");
    write_text_list(w, r.deleted);
    w.key("held");
    write_text_list(w, r.held);
    w.key("pinned");
    write_text_list(w, r.pinned);
    w.key("notFound");
    write_text_list(w, r.notFound);
    w.key("objectsRemoved");
    w.u64_value(r.objectsRemoved);
    w.key("bytesFreed");
    w.u64_value(r.bytesFreed);
    w.end_object();
  });
}

// The keys depend on the outcome: keep-both has a target but no name, and refused has a reason and
// neither of the two.
Reply plan_reply(const lib::RestorePlan& p) {
  return written_reply([&](Writer& w) {
    // These two helpers write a key together with its value, so each case below only chooses which
    // pairs to emit and in what order.
    auto name = [&] {
      w.key("name");
      w.string_value(p.name);
    };
    auto target = [&] {
      w.key("target");
      lib::write_restore_target(w, p.target);
    };
    w.begin_object();
    w.key("outcome");
    switch (p.outcome) {
      case lib::PlanOutcome::Original:
        w.string_value("original");
        name();
        target();
        break;
      case lib::PlanOutcome::KeepBoth:
        w.string_value("keep-both");
        target();
        break;
      case lib::PlanOutcome::NextFreeSlot:
        w.string_value("next-free-slot");
        name();
        target();
        w.key("fromReadOnly");
        w.bool_value(p.fromReadOnly);
        break;
      case lib::PlanOutcome::Replace:
        w.string_value("replace");
        name();
        target();
        break;
      case lib::PlanOutcome::Refused:
        w.string_value("refused");
        w.key("reason");
        w.string_value(lib::spelling(p.reason));
        // The key is left out when there is no free slot to offer; it is not written as null.
        if (p.nextFreeSlot) {
          w.key("nextFreeSlot");
          w.string_value(*p.nextFreeSlot);
        }
        break;
    }
    w.end_object();
  });
}

// --- held entries ---

struct HeldSet {
  std::unordered_set<std::string> ids;
  bool all = false;  // a journal record could not be read at open
  // With all set, each id counts as held, even one that isn't in the bin. An unreadable journal
  // record may name an entry in use, and nothing here can tell which one, so deletion holds back
  // from all of them.
  bool has(const std::string& id) const { return all || ids.count(id) != 0; }
};

// A snapshot of the library at the time of the call. Take it inside the locked work and before the
// loop that uses it, as the purge and the empty command do.
HeldSet held_for_deletion(const lib::Library& l) {
  return HeldSet{lib::held_entry_ids(l), lib::damaged_journal_record_exists(l.damaged)};
}

// Undo tokens survive failures whose cause the user can mend within the window.
bool keeps_token(const LibraryError& e) {
  // Matched by code, so a new kind of error leaves the token spent unless its code is added here.
  const std::string_view code = e.code();
  return code == "not-found" || code == "unknown-kind" || code == "invalid-name" || code == "name-taken" ||
         code == "held" || code == "invalid";
}

// --- the expiry purge, shared with the benchmark through the command ---

struct PurgeReport {
  // Ids whose records were removed, in byte order.
  std::vector<std::string> purged;
  // Ids that had expired but were kept because an unfinished op may still need them. They stay
  // candidates for a later purge.
  std::vector<std::string> held;
};

Result<PurgeReport> purge_expired_entries(lib::Library& l) {
  // Read once, so all entries are judged against the same moment.
  const std::uint64_t now = l.clock->now_ms();
  const HeldSet held = held_for_deletion(l);
  // Ids are collected first and removed in a second loop, so no removal runs while l.recycle is
  // being walked.
  std::vector<std::string> candidates;
  for (const auto& [id, e] : l.recycle) {
    if (e.pinned) continue;
    // An imported entry's own expiry replaces the 30 days and isn't added to them. Without one,
    // deletedAt 1,000 gives 2,592,001,000, and the entry is due from exactly that millisecond on.
    const std::uint64_t expiry = e.importExpiresAt ? *e.importExpiresAt : add_sat(e.deletedAt, kBinLifetimeMs);
    if (now >= expiry) candidates.push_back(id);
  }
  std::sort(candidates.begin(), candidates.end(), bytes_less);
  PurgeReport report;
  for (auto& id : candidates) {
    if (held.has(id)) {
      report.held.push_back(std::move(id));
      continue;
    }
    // A failure ends the purge and drops the report, including the ids already removed in this
    // run. The remaining candidates are not tried.
    if (auto st = lib::remove_recycle_entry_record(l, id); !st) return st.error();
    // The id is moved only now, as the removal above still needed it.
    report.purged.push_back(std::move(id));
  }
  return report;
}

// Checks and rewrites the members' file and move sources before the library is touched.
bool pass_member_sources(Call& c, std::vector<lib::MemberInput>& members) {
  // Rewrites the members in place and sends the error reply itself, so on false the caller must
  // just return. It needs the Call intact, so run it before the Call is moved into work().
  if (auto st = resolve_member_sources(*c.state->allowed, members); !st) {
    reply_error(c, st.error());
    return false;
  }
  return true;
}

// The same record put into the bin again (a retried move) answers the entry already
// there: same kind, same origin, the same folded member paths with the same content.
Result<std::optional<lib::RecycleEntry>> matching_app_item(lib::Library& l, const lib::AppItemRequest& req) {
  // Only the ids that are really held are skipped here. A damaged journal record doesn't matter,
  // since a match deletes no entry.
  const auto held = lib::held_entry_ids(l);
  std::vector<const lib::RecycleEntry*> candidates;
  for (const auto& [id, e] : l.recycle) {
    const auto* item = std::get_if<lib::AppItem>(&e.content);
    if (!item || held.count(id) || e.kind != req.kind) continue;
    if (item->origin.appStore != req.origin.appStore || item->origin.recordId != req.origin.recordId) continue;
    candidates.push_back(&e);
  }
  // With no entry of the same kind and origin, the function ends before hashing a single file,
  // which is the costly part.
  if (candidates.empty()) return std::optional<lib::RecycleEntry>();
  using Key = std::pair<std::string, std::string>;
  // Each member becomes a pair of folded path and content hash, the form in which request and
  // stored entry are compared.
  std::vector<Key> wanted;
  for (const auto& m : req.members) {
    std::filesystem::path file;
    // A staged source names an upload that has to be resolved under the library root. For the
    // other kinds the value is already the file path.
    if (m.source.kind == lib::MemberSource::Kind::Staged) {
      auto p = lib::staged_upload_path(l.root, m.source.value);
      if (!p.ok()) return p.error();
      file = p.value();
    } else {
      file = m.source.value;
    }
    auto h = lib::hash_file(file);
    if (!h.ok()) return h.error();
    // The "sha256:" prefix is needed because the stored member hashes are compared as whole
    // strings; a bare digest would match none of them.
    wanted.emplace_back(lib::normalize_name(m.path, true), "sha256:" + h.value().digest);
  }
  // Sorting both sides makes member order irrelevant: a request listing b then a matches an entry
  // that holds a then b. The number of members must still agree.
  std::sort(wanted.begin(), wanted.end());
  for (const lib::RecycleEntry* e : candidates) {
    const auto& members = lib::content_members(e->content);
    std::vector<Key> have;
    for (const auto& m : members) have.emplace_back(lib::normalize_name(m.path, true), m.hash);
    std::sort(have.begin(), have.end());
    if (have != wanted) continue;
    bool intact = true;
    for (const auto& m : members) {
      // Equal records aren't enough; the stored content must verify as well. If it doesn't, the
      // next candidate is tried, and with none left the caller stores the item afresh from the
      // request's sources.
      if (!lib::verify_member(l.root, m)) {
        intact = false;
        break;
      }
    }
    if (!intact) continue;
    // Already in the bin: hand the request's sources back, ignoring failures.
    for (const auto& m : req.members) {
      if (m.source.kind == lib::MemberSource::Kind::Staged) {
        if (auto p = lib::staged_upload_path(l.root, m.source.value); p.ok()) {
          std::error_code ec;
          // The error_code overload reports a failed removal without throwing. The answer is the
          // existing entry either way.
          std::filesystem::remove(p.value(), ec);
        }
      } else if (m.source.kind == lib::MemberSource::Kind::Move) {
        // The two key lists matched, so the folded path is certain to be found among the entry's
        // members and hash is filled before the check below.
        std::string hash;
        const std::string folded = lib::normalize_name(m.path, true);
        for (const auto& cm : members)
          if (lib::normalize_name(cm.path, true) == folded) hash = cm.hash;
        (void)lib::check_binned_file(m.source.value, hash);
      }
    }
    // Returns a copy, as e points into l.recycle and must not outlive the locked work.
    return std::optional<lib::RecycleEntry>(*e);
  }
  return std::optional<lib::RecycleEntry>();
}

// Validates in full before looking for a match, so an invalid request is refused even when the
// same record is already in the bin. Only when there is no match does it reach put_app_item.
Result<lib::RecycleEntry> put_app_item_once(lib::Library& l, const lib::AppItemRequest& req) {
  auto reg = lib::kind_policy(l, req.kind);
  if (!reg.ok()) return reg.error();
  if (auto name = lib::validate_name(req.name, reg.value().maxNameBytes); !name.ok()) return name.error();
  if (auto st = lib::check_app_origin(req.origin); !st) return st.error();
  if (auto st = lib::plan_asset_members(l.root, req.members, true); !st) return st.error();
  auto found = matching_app_item(l, req);
  if (!found.ok()) return found.error();
  // The outer result holds an optional: empty means no match, a value is the entry to answer with.
  if (found.value()) return std::move(*found.value());
  return lib::put_app_item(l, req);
}

// One result of the legacy import.
struct LegacyResult {
  std::string legacyKey;
  std::string outcome;  // imported, already-imported, failed
  // Empty on failure, and also for an already imported key whose entry has since left the bin.
  std::optional<std::string> entryId;
  // Set only when the outcome is failed.
  std::optional<LibraryError> error;
};

// entryId and error are left out when empty, so a reader must test for the key and not for null.
void write_legacy_result(Writer& w, const LegacyResult& r) {
  w.begin_object();
  w.key("legacyKey");
  w.string_value(r.legacyKey);
  w.key("outcome");
  w.string_value(r.outcome);
  if (r.entryId) {
    w.key("entryId");
    w.string_value(*r.entryId);
  }
  if (r.error) {
    w.key("error");
    write_library_error(w, *r.error);
  }
  w.end_object();
}

// The least time an imported entry gets in the bin, counted from the import and not from its
// deletion.
constexpr std::uint64_t kLegacyGraceMs = 604800000ULL;  // 7 days

// Only the six ASCII whitespace characters count, whatever the locale. An empty string is blank
// too, as the loop never runs.
bool blank(std::string_view s) {
  for (char ch : s)
    if (!(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v')) return false;
  return true;
}

LegacyResult import_legacy_with_outcome(lib::Library& l, const LegacyArg& a) {
  const lib::LegacyEntry& in = a.entry;
  // Starts out as failed, so the early error returns only have to fill in error.
  LegacyResult r{in.legacyKey, "failed", std::nullopt, std::nullopt};
  if (blank(in.legacyKey)) {
    r.error = LibraryError::invalid("a legacy entry needs a legacyKey");
    return r;
  }
  // The marker outlives the entry. A key imported once and then restored or purged is still
  // answered as already imported and doesn't come back.
  if (auto m = l.legacy.find(lib::legacy_record_id(in.legacyKey)); m != l.legacy.end()) {
    r.outcome = "already-imported";
    // The marker may name an entry that is gone, so the id is reported only if it is still in the
    // bin.
    if (l.recycle.count(m->second.entryId)) r.entryId = m->second.entryId;
    return r;
  }
  // An entry written before its marker was lost: write the marker now.
  for (const auto& [id, e] : l.recycle) {
    if (e.legacyKey && *e.legacyKey == in.legacyKey) {
      // If the marker can't be written, the result is failed although the entry exists. A later
      // import finds the entry here again and retries the marker.
      if (auto st = lib::write_legacy_marker(l, in.legacyKey, id); !st) {
        r.error = st.error();
        return r;
      }
      r.outcome = "already-imported";
      r.entryId = id;
      return r;
    }
  }
  const std::uint64_t now = l.clock->now_ms();
  // A deletion time in the future counts as now for the expiry below, so a wrong clock at the
  // source can't stretch the 30 days.
  const std::uint64_t deleted = std::min(in.deletedAt, now);
  const std::uint64_t given = in.expiresAt ? in.expiresAt : add_sat(deleted, kBinLifetimeMs);
  lib::LegacyEntry entry = in;
  // The later of the two wins. Deleted 40 days ago with no expiry given, the entry would have run
  // out 10 days ago, so it gets 7 days from now; deleted 10 days ago, it keeps its remaining 20.
  entry.expiresAt = std::max(given, add_sat(now, kLegacyGraceMs));
  auto res = lib::import_legacy_entry(l, entry);
  if (!res.ok()) {
    r.error = res.error();
    return r;
  }
  r.outcome = "imported";
  r.entryId = res.value();
  return r;
}

// --- commands ---

void cmd_recycle_list(Call&& c) {
  // The entries are written straight from the map under the lock: the reply is the same
  // as from a copy, without copying every member list and metadata value first.
  guarded<std::string>(
      std::move(c), A::Read,
      [](lib::Library& l) -> Result<std::string> {
        // Pointers into the map stay valid because nothing in this lambda changes l.recycle.
        std::vector<const lib::RecycleEntry*> order;
        order.reserve(std::max<std::size_t>(4, l.recycle.size()));
        for (const auto& [id, e] : l.recycle) order.push_back(&e);
        std::stable_sort(order.begin(), order.end(), [](const lib::RecycleEntry* a, const lib::RecycleEntry* b) {
          // Newest deletion first. Equal times fall back to the id, so the order doesn't depend on
          // how the map iterates.
          if (a->deletedAt != b->deletedAt) return a->deletedAt > b->deletedAt;
          return bytes_less(a->id, b->id);
        });
        Writer w(lib::JsonLayout::Compact);
        w.begin_array();
        for (const lib::RecycleEntry* e : order) lib::write_recycle_entry_object(w, *e);
        w.end_array();
        return w.take();
      },
      [](std::string& text) { return Reply::json_raw(std::move(text)); });
}

void cmd_recycle_restore(Call&& c) {
  // Arguments are read while c is still whole, since guarded() takes it over. An empty result ends
  // the command without a reply being written here.
  auto id = arg_text(c, "entryId");
  if (!id) return;
  auto clash = arg_name_clash(c);
  if (!clash) return;
  // Two layers of optional: the outer one was empty if the argument couldn't be read, the inner
  // one is empty if it wasn't sent, and then the kind's own rule applies.
  const lib::NameClash rule = clash->value_or(lib::NameClash::KindRule);
  guarded<lib::AssetOutcome>(
      std::move(c), A::Write, [id = *id, rule](lib::Library& l) { return lib::restore_from_bin(l, id, rule); },
      outcome_reply);
}

// Runs a command that may redeem an undo token: `body(library, redeemed)` does the work;
// a redeemed token is put back on a refusal and on the failures that keep it.
template <class T, class Body, class Write>
void with_undo_token(Call&& call, const std::string& entry_id, const std::optional<std::string>& token,
                     Body body, Write write) {
  using clock = std::chrono::steady_clock;
  // Holds the time the token was issued, not the time it was redeemed. Putting the token back with
  // it lets the window run on instead of starting again.
  std::optional<clock::time_point> issued;
  // Redeeming comes first because its result decides which access is asked for below. A token that
  // can't be redeemed leaves issued empty, and the command goes on as one without a token.
  if (token) issued = call.state->undo->redeem(entry_id, *token);
  // Holds its own copy of the state, as call is moved away further down. It does nothing when no
  // token was redeemed.
  auto put_back = [state = call.state, entry_id, token, issued] {
    if (issued) state->undo->put_back(entry_id, *token, *issued);
  };
  // A redeemed token is checked as a delete, the access under which the entry went into the bin;
  // without one it is an ordinary write.
  if (!pass_hook(call, issued ? A::Delete : A::Write)) return put_back();
  auto shared = pass_open_guard(call);
  if (!shared) return;  // the open guard's failures spend the token
  // The reply is sent from a callback that can run after this function has returned, so the
  // callback shares ownership of the Call.
  auto c = std::make_shared<Call>(std::move(call));
  const auto window = c->state->undo->window();
  run_locked<T>(
      c->req.app.runtime, std::move(shared), c->state.get(), c->req.command,
      [body = std::move(body), issued, window](lib::Library& l) -> Result<T> {
        // Checked again when the work starts, because waiting for the library may have used up the
        // window. The steady clock keeps wall-clock changes out of this.
        if (issued && clock::now() - *issued > window)
          return LibraryError::library_locked("the undo window has passed");
        return body(l, issued.has_value());
      },
      [c, write = std::move(write), put_back](Result<T> r) mutable {
        if (!r.ok()) {
          // The token goes back before the reply is sent, so a client that retries as soon as it
          // sees the error finds it again.
          if (keeps_token(r.error())) put_back();
          return reply_error(*c, r.error());
        }
        c->req.resolver.respond(write(r.value()));
      });
}

void cmd_recycle_undo_delete(Call&& c) {
  auto id = arg_text(c, "entryId");
  if (!id) return;
  auto token = arg_optional_text(c, "undoToken");
  if (!token) return;
  auto clash = arg_name_clash(c);
  if (!clash) return;
  const lib::NameClash rule = clash->value_or(lib::NameClash::KindRule);
  std::string entry = *id;
  with_undo_token<lib::AssetOutcome>(
      std::move(c), entry, *token,
      [entry, rule](lib::Library& l, bool redeemed) {
        // An undo must bring back what was there, so a redeemed token overrides the requested rule
        // with Refuse. If that fails with name-taken, the token is kept and the user can free the
        // name and try again.
        return lib::restore_from_bin(l, entry, redeemed ? lib::NameClash::Refuse : rule);
      },
      outcome_reply);
}

void cmd_recycle_pin(Call&& c) {
  auto id = arg_text(c, "entryId");
  if (!id) return;
  auto pinned = arg_flag(c, "pinned");
  if (!pinned) return;
  // Asks for delete access in both directions, since unpinning exposes the entry to the purge and
  // to emptying.
  guarded<lib::RecycleEntry>(
      std::move(c), A::Delete,
      [id = *id, pinned = *pinned](lib::Library& l) -> Result<lib::RecycleEntry> {
        auto e = lib::get_recycle_entry(l, id);
        if (!e.ok()) return e.error();
        // Changes a copy and writes the whole record back, so the other fields are carried over
        // and the reply shows what was written.
        lib::RecycleEntry entry = std::move(e).value();
        entry.pinned = pinned;
        if (auto st = lib::write_recycle_entry(l, entry); !st) return st.error();
        return entry;
      },
      entry_reply);
}

void cmd_recycle_delete(Call&& c) {
  auto id = arg_text(c, "entryId");
  if (!id) return;
  guarded<lib::BinDeleteReport>(
      std::move(c), A::Delete,
      [id = *id](lib::Library& l) -> Result<lib::BinDeleteReport> {
        // Looked up before the held test, so an unknown id gets the lookup's error even while a
        // damaged journal record marks everything as held.
        if (auto e = lib::get_recycle_entry(l, id); !e.ok()) return e.error();
        if (held_for_deletion(l).has(id)) return LibraryError::held("recycle entry " + id + " is in use by an unfinished op");
        return lib::delete_from_bin(l, {id}, lib::BinDeleteReport{});
      },
      report_reply);
}

void cmd_recycle_empty(Call&& c) {
  auto ids = arg_texts(c, "entryIds");
  if (!ids) return;
  guarded<lib::BinDeleteReport>(
      std::move(c), A::Delete,
      [ids = std::move(*ids)](lib::Library& l) mutable -> Result<lib::BinDeleteReport> {
        const HeldSet held = held_for_deletion(l);
        std::sort(ids.begin(), ids.end(), bytes_less);
        // unique() drops only neighbouring repeats, so it depends on the sort above. Without it an
        // id sent twice would reach the deletion twice.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        lib::BinDeleteReport report;
        std::vector<std::string> go;
        // Each id ends up in exactly one list, and the order of the tests decides which: an entry
        // both held and pinned is reported as held.
        for (auto& id : ids) {
          auto it = l.recycle.find(id);
          if (it == l.recycle.end()) report.notFound.push_back(std::move(id));
          else if (held.has(id)) report.held.push_back(std::move(id));
          else if (it->second.pinned) report.pinned.push_back(std::move(id));
          else go.push_back(std::move(id));
        }
        // The report already carries the skipped ids and goes along with the deletion, so one
        // reply covers them all.
        return lib::delete_from_bin(l, std::move(go), std::move(report));
      },
      report_reply);
}

void cmd_purge_expired(Call&& c) {
  guarded<PurgeReport>(std::move(c), A::Delete, purge_expired_entries, [](PurgeReport& r) {
    return written_reply([&](Writer& w) {
      w.begin_object();
      w.key("purged");
      write_text_list(w, r.purged);
      w.key("held");
      write_text_list(w, r.held);
      w.end_object();
    });
  });
}

void cmd_recycle_capture(Call&& c) {
  auto req = arg_record<lib::CaptureRequest>(c, "request", read_capture_request);
  if (!req) return;
  // The hook runs before the member sources are looked at, so a refused caller has no file checked
  // or rewritten on its behalf.
  if (!pass_hook(c, A::Write)) return;
  if (!pass_member_sources(c, req->members)) return;
  work<lib::RecycleEntry>(
      std::move(c),
      [req = std::move(*req)](lib::Library& l) -> Result<lib::RecycleEntry> {
        // The kind and the name come first, then the device, then the members.
        auto reg = lib::kind_policy(l, req.kind);
        if (!reg.ok()) return reg.error();
        if (auto name = lib::validate_name(req.name, reg.value().maxNameBytes); !name.ok()) return name.error();
        // "unassigned" is accepted without a known device; cmd_recycle_assign_device can fill in
        // the real one later.
        if (req.deviceInstanceId != "unassigned" && !l.devices.count(req.deviceInstanceId))
          return LibraryError::not_found("device " + req.deviceInstanceId);
        return lib::capture_to_bin(l, req);
      },
      entry_reply);
}

void cmd_recycle_assign_device(Call&& c) {
  auto id = arg_text(c, "entryId");
  if (!id) return;
  auto device = arg_text(c, "deviceInstanceId");
  if (!device) return;
  guarded<lib::RecycleEntry>(
      std::move(c), A::Write,
      [id = *id, device = *device](lib::Library& l) -> Result<lib::RecycleEntry> {
        auto e = lib::get_recycle_entry(l, id);
        if (!e.ok()) return e.error();
        if (!l.devices.count(device)) return LibraryError::not_found("device " + device);
        lib::RecycleEntry entry = std::move(e).value();
        // Null for an app item, which the next test turns into the same refusal as a capture that
        // already has a device.
        auto* capture = std::get_if<lib::DeviceCapture>(&entry.content);
        if (!capture || capture->deviceInstanceId != "unassigned")
          return LibraryError::invalid("entry " + id + " is not an unassigned device capture");
        // Alters only the local copy; the bin's record changes with the write below. Since only
        // "unassigned" is accepted above, a device can be set once and not swapped afterwards.
        capture->deviceInstanceId = device;
        if (auto st = lib::write_recycle_entry(l, entry); !st) return st.error();
        return entry;
      },
      entry_reply);
}

void cmd_recycle_plan_restore(Call&& c) {
  auto id = arg_text(c, "entryId");
  if (!id) return;
  auto ctx = arg_record<lib::RestoreContext>(c, "context", read_restore_context);
  if (!ctx) return;
  // The context is the caller's account of what is occupied on the device, so the plan is only as
  // current as that account.
  guarded<lib::RestorePlan>(
      std::move(c), A::Write,
      [id = *id, ctx = std::move(*ctx)](lib::Library& l) { return lib::plan_capture_restore(l, id, ctx); },
      plan_reply);
}

void cmd_recycle_finish_capture_restore(Call&& c) {
  auto id = arg_text(c, "entryId");
  if (!id) return;
  auto op_id = arg_text(c, "opId");
  if (!op_id) return;
  guarded<bool>(
      std::move(c), A::Write,
      [id = *id, op_id = *op_id](lib::Library& l) -> Result<bool> {
        auto e = lib::get_recycle_entry(l, id);
        if (!e.ok()) return e.error();
        auto it = l.journal.find(op_id);
        if (it == l.journal.end()) return LibraryError::not_found("op " + op_id);
        const lib::Op& op = it->second;
        // The op must be a device restore, be committed and belong to this very entry. Otherwise
        // the id of some other op could remove an entry that was never restored.
        if (op.kind != lib::OpKind::DeviceRestore || op.state != lib::OpState::Committed || op.entryId != id)
          return LibraryError::invalid("op " + op_id + " is not a committed device restore of entry " + id);
        if (auto st = lib::check_capture_for_device(l, id, op.deviceInstanceId); !st) return st.error();
        // This op is settled, but a second one may still be reading the same entry, and removing
        // the record would take it away midway.
        if (lib::held_entry_ids(l).count(id)) return LibraryError::held("entry " + id + " is still used by an unsettled op");
        // Compares the entry's use count with the one noted when the op began. If the op noted 3
        // and the entry now stands at 4, something else has used it since, and it stays. An op
        // that noted none is refused too.
        if (!op.entryGeneration || *op.entryGeneration != e.value().useGeneration)
          return LibraryError::invalid("entry " + id + " has been used since op " + op_id + " began, so it stays in the bin");
        if (auto st = lib::remove_recycle_entry_record(l, id); !st) return st.error();
        return true;
      },
      [](bool) { return null_reply(); });
}

void cmd_recycle_put_app_item(Call&& c) {
  auto req = arg_record<lib::AppItemRequest>(c, "request", read_app_item_request);
  if (!req) return;
  if (!pass_hook(c, A::Delete)) return;
  if (!pass_member_sources(c, req->members)) return;
  // Copied before c is moved, because the reply callback needs it to issue the undo token. A
  // retried request answered with an existing entry gets a token as well.
  auto state = c.state;
  work<lib::RecycleEntry>(
      std::move(c), [req = std::move(*req)](lib::Library& l) { return put_app_item_once(l, req); },
      [state](lib::RecycleEntry& e) { return entry_with_token_reply(e, state->undo->issue(e.id)); });
}

void cmd_recycle_begin_app_restore(Call&& c) {
  auto id = arg_text(c, "entryId");
  if (!id) return;
  auto token = arg_optional_text(c, "undoToken");
  if (!token) return;
  std::string entry = *id;
  // The body ignores whether a token was redeemed, as beginning the restore is the same either
  // way. The token still decides the access asked for and the check of the window.
  with_undo_token<lib::Op>(
      std::move(c), entry, *token, [entry](lib::Library& l, bool) { return lib::begin_app_restore(l, entry); },
      op_reply);
}

void cmd_recycle_finish_app_restore(Call&& c) {
  auto id = arg_text(c, "entryId");
  if (!id) return;
  auto op_id = arg_text(c, "opId");
  if (!op_id) return;
  work<bool>(
      std::move(c),
      [id = *id, op_id = *op_id](lib::Library& l) -> Result<bool> {
        if (auto st = lib::finish_app_restore(l, id, op_id); !st) return st.error();
        // The value carries nothing; work() needs a result type, and the reply is null on success.
        return true;
      },
      [](bool) { return null_reply(); });
}

void cmd_recycle_cancel_app_restore(Call&& c) {
  auto op_id = arg_text(c, "opId");
  if (!op_id) return;
  auto error = arg_optional_text(c, "error");
  if (!error) return;
  work<lib::Op>(
      std::move(c),
      [op_id = *op_id, error = *error](lib::Library& l) -> Result<lib::Op> {
        // Checked before the journal is touched, so an op that this lookup refuses keeps its error
        // text unchanged.
        auto op = lib::get_app_restore_op(l, op_id);
        if (!op.ok()) return op.error();
        auto it = l.journal.find(op_id);
        // Set before the cancel so that the reason is already on the op while it is being
        // cancelled. Without a reason from the app a fixed text is used.
        if (it != l.journal.end()) it->second.error = error.value_or("cancelled by the app");
        if (auto st = lib::cancel_app_restore(l, op_id); !st) return st.error();
        // Looked up afresh, because the cancel may have changed the journal and the earlier
        // iterator can't be relied on.
        auto after = l.journal.find(op_id);
        if (after == l.journal.end()) return LibraryError::not_found("op " + op_id);
        return after->second;
      },
      op_reply);
}

void cmd_recycle_import_legacy(Call&& c) {
  auto entries = arg_record<std::vector<LegacyArg>>(c, "entries", read_legacy_entries);
  if (!entries) return;
  if (!pass_hook(c, A::Delete)) return;
  // One slot per entry, matched by index. A filled slot means the entry failed before the library
  // was reached.
  std::vector<std::optional<LegacyResult>> early(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    auto& e = (*entries)[i];
    // A bad source fails only its own entry, unlike in the capture and app item commands, where it
    // ends the whole command.
    if (auto st = resolve_member_sources(*c.state->allowed, e.entry.members); !st)
      early[i] = LegacyResult{e.entry.legacyKey, "failed", std::nullopt, st.error()};
  }
  work<std::vector<LegacyResult>>(
      std::move(c),
      [entries = std::move(*entries), early = std::move(early)](lib::Library& l) -> Result<std::vector<LegacyResult>> {
        std::vector<LegacyResult> out;
        out.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
          // Entries that failed early never reach the importer, yet they keep their place, so the
          // results line up one to one with the entries sent.
          if (early[i]) {
            out.push_back(*early[i]);
            continue;
          }
          out.push_back(import_legacy_with_outcome(l, entries[i]));
        }
        return out;
      },
      [](std::vector<LegacyResult>& results) {
        return written_reply([&](Writer& w) {
          w.begin_array();
          for (const auto& r : results) write_legacy_result(w, r);
          w.end_array();
        });
      });
}

}  // namespace

// The table is static, so the returned span stays valid for the life of the program. A command can
// only be reached through its row here.
std::span<const Command> recycle_commands() {
  static constexpr Command kTable[] = {
      {"recycle_list", cmd_recycle_list},
      {"recycle_restore", cmd_recycle_restore},
      {"recycle_undo_delete", cmd_recycle_undo_delete},
      {"recycle_pin", cmd_recycle_pin},
      {"recycle_delete", cmd_recycle_delete},
      {"recycle_empty", cmd_recycle_empty},
      {"purge_expired", cmd_purge_expired},
      {"recycle_capture", cmd_recycle_capture},
      {"recycle_assign_device", cmd_recycle_assign_device},
      {"recycle_plan_restore", cmd_recycle_plan_restore},
      {"recycle_finish_capture_restore", cmd_recycle_finish_capture_restore},
      {"recycle_put_app_item", cmd_recycle_put_app_item},
      {"recycle_begin_app_restore", cmd_recycle_begin_app_restore},
      {"recycle_finish_app_restore", cmd_recycle_finish_app_restore},
      {"recycle_cancel_app_restore", cmd_recycle_cancel_app_restore},
      {"recycle_import_legacy", cmd_recycle_import_legacy},
  };
  return kTable;
}

}  // namespace kestrine::libsvc
