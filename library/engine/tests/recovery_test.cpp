/*
 * Tests how the library settles operations that were cut short: to Committed when the files show
 * that the deciding step was done, to Interrupted when it was not, and to RecoveryRequired when
 * contents cannot be verified or put back. The tests build what a stopped operation leaves behind
 * (journal op, records, objects, staging files), then either reopen the library, which recovers at
 * open, or call recovery on one op. Afterwards they compare the op's state, error text and history
 * with the files left on disk. The last tests exercise the helpers for restored names, binned
 * files, record removal and unreferenced objects.
 */
#include "library/recovery.h"

#include <gtest/gtest.h>

#include <functional>

#include "fault_points.h"
#include "lib2_fixture.h"
#include "library/bin_ops.h"
#include "library/commit_flows.h"
#include "library/journal.h"

namespace lib2test {
namespace {

namespace faults = kestrine::library::faults;

// The helpers are public because the table lambdas reach them through a RecoveryTest&. A TEST_F
// body lives in a derived class, and protected members could not be used there through a reference
// to the base.
class RecoveryTest : public LibFixture {
 public:
  // TableByKindAtOpen declares a local of the same name, so the lambdas in its table use that one
  // and not this field.
  Member kick;
 public:
  // Armed faults are dropped before the base class tears down, so that one left over from a test
  // cannot fire during the clean-up or in a later test.
  void TearDown() override {
#ifdef KESTRINE_TEST_HOOKS
    faults::reset();
#endif
    LibFixture::TearDown();
  }
  // Recovers one op in the open library, without a reopen. The id must be in the journal, since
  // at() throws otherwise. An ok result with an empty optional means the op's state did not
  // change, even if its error text did.
  Result<std::optional<RecoveredOp>> recover(const std::string& id, std::optional<std::string> note = std::nullopt) {
    return recover_op(*lib, lib->journal.at(id), std::move(note));
  }
  // The file name is the move's index: a MoveRecord with index 0 belongs to the staging file "0"
  // in the op's own folder.
  fs::path staging_file(const Op& op, std::uint64_t index) {
    return staging_folder(root, op.id) / std::to_string(index);
  }
  // A bin-app-item whose entry was never written and whose file `name` was moved into the
  // staging folder (as commit_members leaves it right after the rename).
  Op moved_but_not_binned(const std::string& name, std::string_view content) {
    // The file is never created at its old place, only named there in the MoveRecord. Together
    // with the staging copy written below, this gives the same picture as a finished rename.
    // EXPECT is used because gtest's ASSERT macros need a function that returns void.
    fs::path from = user / name;
    MoveRecord m{0, from.string(), hash_of(content), content.size()};
    auto op = begin_op_with_moves(*lib, OpKind::BinAppItem, new_uuid_v4(), {m});
    EXPECT_TRUE(op.ok());
    EXPECT_TRUE(transition_op(*lib, *op, OpState::Writing).ok());
    // Index 0 has to match the index in the MoveRecord above, or recovery would look for a staging
    // file that isn't there.
    write_text(staging_file(*op, 0), content);
    return *op;
  }
  AppItem app_item(std::vector<Member> members) {
    return AppItem{{"po32-library", "rec-1"}, std::move(members), nullptr, Completeness::Complete};
  }
};

// Each row of the recovery table as a fixture: the setup returns the op to recover.
struct Row {
  // setup returns an id and not an Op because the library is reopened before the op is looked at
  // again. error and check are functions so that they can use paths, ids and hashes that exist
  // only once setup has run.
  const char* label;
  std::function<std::string(RecoveryTest&)> setup;
  OpState want;
  std::function<std::optional<std::string>(RecoveryTest&, const Op&)> error;
  std::function<void(RecoveryTest&, const Op&)> check;
};

// For rows that must end without an error text, including those where an old text has to be
// cleared.
std::optional<std::string> none(RecoveryTest&, const Op&) { return std::nullopt; }
// Builds the expected text from the state the op had before recovery: stopped_in("Writing") gives
// "stopped in Writing and recovered at open".
std::function<std::optional<std::string>(RecoveryTest&, const Op&)> stopped_in(const char* state) {
  return [state](RecoveryTest&, const Op&) { return std::string("stopped in ") + state + " and recovered at open"; };
}
void nothing(RecoveryTest&, const Op&) {}

// Every row runs on an empty library: setup leaves an unfinished op, reopen() recovers it, and the
// op is compared in memory, on disk and in the open report. A second reopen then shows that
// recovery has settled on its answer.
TEST_F(RecoveryTest, TableByKindAtOpen) {
  // A row's setup stores ids here for its own error or check function, which runs after the
  // reopen. The lambdas capture these by reference, so a row must set a value before it reads one.
  std::string asset_id, entry_id;
  Member kick;
  const Row rows[] = {
      {"import, asset absent",
       [&](RecoveryTest& t) {
         // The op names an asset id that has no record, as when an import stops before the record
         // is written. The half-written staging file is then of no use and must go with its
         // folder.
         auto op = t.stored_op(OpKind::Import, OpState::Writing, new_uuid_v4());
         write_text(t.staging_file(op, 0), "half");
         return op.id;
       },
       OpState::Interrupted, stopped_in("Writing"),
       [](RecoveryTest& t, const Op& op) { EXPECT_FALSE(fs::exists(staging_folder(t.root, op.id))); }},
      {"import, asset present and whole",
       [&](RecoveryTest& t) {
         // With the asset record and both objects in place the import counts as done. The op's
         // object list is expected in member order, kick and then snare, although the stored op
         // was not given one here.
         auto a = t.stored_asset("Kick", {t.member("k.wav", "kick"), t.member("s.wav", "snare")});
         asset_id = a.id;
         t.lib->assets.erase(a.id);  // recovery reads the file, not memory
         auto op = t.stored_op(OpKind::Import, OpState::Verifying, a.id);
         // A finding from an earlier attempt must not outlive a successful recovery: this row
         // expects no error at all.
         op.error = "old text";
         EXPECT_TRUE(write_op(*t.lib, op).ok());
         return op.id;
       },
       OpState::Committed, none,
       [&](RecoveryTest& t, const Op& op) {
         EXPECT_TRUE(t.lib->assets.contains(asset_id));
         EXPECT_EQ(op.objects, (std::vector<std::string>{hash_of("kick"), hash_of("snare")}));
       }},
      {"import, a member's object missing",
       [&](RecoveryTest& t) {
         kick = t.member("k.wav", "kick");
         auto a = t.stored_asset("Kick", {kick});
         // Only the object goes; the asset record still names it. The path is built from
         // sha256_hex, while records and object lists use the form that hash_of returns.
         fs::remove(object_path(t.root, sha256_hex("kick")));
         auto op = t.stored_op(OpKind::Import, OpState::Writing, a.id);
         // With a member that doesn't verify, the staging folder has to survive, as it may hold
         // the last copy of the content.
         write_text(t.staging_file(op, 0), "kick");
         return op.id;
       },
       OpState::RecoveryRequired,
       [&](RecoveryTest&, const Op&) {
         return std::string("members that don't verify: k.wav: not found: object ") + kick.hash;
       },
       [](RecoveryTest& t, const Op& op) { EXPECT_TRUE(fs::exists(staging_folder(t.root, op.id))); }},
      {"import, asset record of schema 2",
       [&](RecoveryTest& t) {
         // An asset file exists, but with a schema version raised to 2. The import ends as if
         // there were no asset: Interrupted, and not RecoveryRequired.
         auto a = t.stored_asset("Kick", {});
         std::string text = read_text(t.root / "assets" / (a.id + ".json"));
         // 18 is the length of the replaced text: 15 characters for the quoted name, then the
         // colon, the space and the digit. The fixture's JSON must keep that spacing for find() to
         // hit.
         text.replace(text.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 2");
         write_text(t.root / "assets" / (a.id + ".json"), text);
         return t.stored_op(OpKind::Import, OpState::Writing, a.id).id;
       },
       OpState::Interrupted, stopped_in("Writing"), nothing},
      {"capture, entry absent",
       [&](RecoveryTest& t) { return t.stored_op(OpKind::Capture, OpState::Planned, std::nullopt, new_uuid_v4()).id; },
       OpState::Interrupted, stopped_in("Planned"), nothing},
      {"capture, entry present",
       [&](RecoveryTest& t) {
         // For a capture the recycle entry decides, as the asset does for an import. It is erased
         // from memory so that the reopen has to find it on disk.
         auto e = t.stored_entry(DeviceCapture{"dev-1", {}, {t.member("c.wav", "cap")}, nullptr, Completeness::Complete});
         t.lib->recycle.erase(e.id);
         entry_id = e.id;
         return t.stored_op(OpKind::Capture, OpState::Verifying, std::nullopt, e.id).id;
       },
       OpState::Committed, none,
       [&](RecoveryTest& t, const Op& op) {
         EXPECT_TRUE(t.lib->recycle.contains(entry_id));
         EXPECT_EQ(op.objects, (std::vector<std::string>{hash_of("cap")}));
       }},
      {"delete-to-bin, entry absent",
       [&](RecoveryTest& t) {
         // The op names an entry that was never written, so the asset is still the only record of
         // the item and its file must stay.
         auto a = t.stored_asset("Kick", {});
         asset_id = a.id;
         return t.stored_op(OpKind::DeleteToBin, OpState::Writing, a.id, new_uuid_v4()).id;
       },
       OpState::Interrupted, stopped_in("Writing"),
       [&](RecoveryTest& t, const Op&) { EXPECT_TRUE(fs::exists(t.root / "assets" / (asset_id + ".json"))); }},
      {"delete-to-bin, entry present",
       [&](RecoveryTest& t) {
         // Asset and entry both exist, as when a delete stops between writing the entry and
         // removing the asset. Recovery finishes the delete, on disk and in memory.
         auto a = t.stored_asset("Kick", {});
         asset_id = a.id;
         auto e = t.stored_entry(a);
         return t.stored_op(OpKind::DeleteToBin, OpState::Writing, a.id, e.id).id;
       },
       OpState::Committed, none,
       [&](RecoveryTest& t, const Op&) {
         EXPECT_FALSE(fs::exists(t.root / "assets" / (asset_id + ".json")));
         EXPECT_FALSE(t.lib->assets.contains(asset_id));
       }},
      {"restore-from-bin, asset absent",
       [&](RecoveryTest& t) {
         // The mirror image of delete-to-bin: here the asset decides. Without it the entry is the
         // only record left and must be kept.
         auto e = t.stored_entry(t.asset("Kick", {}));
         entry_id = e.id;
         return t.stored_op(OpKind::RestoreFromBin, OpState::Writing, new_uuid_v4(), e.id).id;
       },
       OpState::Interrupted, stopped_in("Writing"),
       [&](RecoveryTest& t, const Op&) { EXPECT_TRUE(t.lib->recycle.contains(entry_id)); }},
      {"restore-from-bin, asset present",
       [&](RecoveryTest& t) {
         // Asset and entry both exist, so the restore is completed by removing the entry.
         auto a = t.asset("Kick", {});
         auto e = t.stored_entry(a);
         entry_id = e.id;
         EXPECT_TRUE(write_asset(*t.lib, a).ok());
         return t.stored_op(OpKind::RestoreFromBin, OpState::Writing, a.id, e.id).id;
       },
       OpState::Committed, none,
       [&](RecoveryTest& t, const Op&) {
         EXPECT_FALSE(t.lib->recycle.contains(entry_id));
         EXPECT_FALSE(fs::exists(t.root / "recycle" / (entry_id + ".json")));
       }},
      {"bin-delete, one of two entries already gone",
       [&](RecoveryTest& t) {
         // The entry's two objects meet different ends: "only" is named by nothing else once the
         // entry is gone, while "shared" is also a member of the asset stored below.
         auto shared = t.member("shared.wav", "shared");
         auto e1 = t.stored_entry(t.app_item({shared, t.member("only.wav", "only")}));
         entry_id = e1.id;
         // An id without an entry, as if an earlier run had already deleted it. It must not stop
         // the rest of the delete, which is carried through even from Planned.
         std::string gone = new_uuid_v4();
         auto op = t.stored_op(OpKind::BinDelete, OpState::Planned);
         op.detail = JsonValue{{"entryIds", {e1.id, gone}}, {"objects", {hash_of("only"), hash_of("shared")}}};
         EXPECT_TRUE(write_op(*t.lib, op).ok());
         t.stored_asset("Keeps shared", {shared});
         return op.id;
       },
       OpState::Committed, none,
       [&](RecoveryTest& t, const Op&) {
         EXPECT_FALSE(t.lib->recycle.contains(entry_id));
         EXPECT_FALSE(t.object_exists(hash_of("only")));
         EXPECT_TRUE(t.object_exists(hash_of("shared")));  // an asset still names it
       }},
      {"bin-app-item, entry present, a member missing",
       [&](RecoveryTest& t) {
         // The entry exists, but an object it needs does not. Committing would claim the item is
         // recoverable from the bin, so the op stays open with the failing member named.
         kick = t.member("k.wav", "kick");
         auto e = t.stored_entry(t.app_item({kick}));
         fs::remove(object_path(t.root, sha256_hex("kick")));
         return t.stored_op(OpKind::BinAppItem, OpState::Verifying, std::nullopt, e.id).id;
       },
       OpState::RecoveryRequired,
       [&](RecoveryTest&, const Op&) {
         return std::string("members that don't verify: k.wav: not found: object ") + kick.hash;
       },
       nothing},
      {"bin-app-item, entry present, moved file still in place",
       [&](RecoveryTest& t) {
         auto e = t.stored_entry(t.app_item({t.member("k.wav", "kick")}));
         auto src = t.user_file("kick.wav", "kick");
         // The entry holds the content, yet the original is still at its old place. The move
         // records its hash and its size, 4 bytes for "kick"; as both still fit, recovery deletes
         // the file.
         auto op = t.stored_op(OpKind::BinAppItem, OpState::Verifying, std::nullopt, e.id);
         op.moves = {{0, src.string(), hash_of("kick"), 4}};
         EXPECT_TRUE(write_op(*t.lib, op).ok());
         return op.id;
       },
       OpState::Committed, none,
       [](RecoveryTest& t, const Op&) { EXPECT_FALSE(fs::exists(t.user / "kick.wav")); }},
      {"bin-app-item, entry present, moved file changed since",
       [&](RecoveryTest& t) {
         auto e = t.stored_entry(t.app_item({t.member("k.wav", "kick")}));
         // The file was edited after the op recorded it, so it no longer fits the recorded hash or
         // the size of 4. The op still commits, since the entry is whole, but the file stays and
         // the error text says so.
         auto src = t.user_file("kick.wav", "kick, edited");
         auto op = t.stored_op(OpKind::BinAppItem, OpState::Writing, std::nullopt, e.id);
         op.moves = {{0, src.string(), hash_of("kick"), 4}};
         EXPECT_TRUE(write_op(*t.lib, op).ok());
         return op.id;
       },
       OpState::Committed,
       [](RecoveryTest& t, const Op&) {
         return "left in place: " + (t.user / "kick.wav").string() + ": changed since it was binned";
       },
       [](RecoveryTest& t, const Op&) { EXPECT_EQ(read_text(t.user / "kick.wav"), "kick, edited"); }},
      {"legacy-import, entry present: the marker is written",
       [&](RecoveryTest& t) {
         // The entry carries a legacyKey. Completing the op also has to write the marker whose id
         // is derived from that key.
         auto e = new_recycle_entry(*t.clock, "po32.kit", "Old", t.app_item({t.member("k.wav", "kick")}));
         e.legacyKey = "po32:item:7";
         EXPECT_TRUE(write_recycle_entry(*t.lib, e).ok());
         return t.stored_op(OpKind::LegacyImport, OpState::Verifying, std::nullopt, e.id).id;
       },
       OpState::Committed, none,
       [](RecoveryTest& t, const Op&) { EXPECT_TRUE(t.lib->legacy.contains(legacy_record_id("po32:item:7"))); }},
      {"bin-app-item, entry absent, no moves",
       [&](RecoveryTest& t) { return t.stored_op(OpKind::BinAppItem, OpState::Writing, std::nullopt, new_uuid_v4()).id; },
       OpState::Interrupted, stopped_in("Writing"), nothing},
      {"bin-app-item, entry absent, moved file comes back",
       [&](RecoveryTest& t) { return t.moved_but_not_binned("kick.wav", "kick").id; }, OpState::Interrupted,
       stopped_in("Writing"),
       [](RecoveryTest& t, const Op& op) {
         EXPECT_EQ(read_text(t.user / "kick.wav"), "kick");
         EXPECT_FALSE(fs::exists(staging_folder(t.root, op.id)));
       }},
      {"app-restore, entry gone",
       [&](RecoveryTest& t) {
         // For an app-restore the meaning is reversed: a missing entry shows that the restore got
         // through, and an entry still present that it did not.
         auto e = t.stored_entry(t.app_item({}));
         entry_id = e.id;
         // Only the file is removed, so the copy in memory stays until the reopen.
         fs::remove(t.root / "recycle" / (e.id + ".json"));
         return t.stored_op(OpKind::AppRestore, OpState::Writing, std::nullopt, e.id).id;
       },
       OpState::Committed, none, [&](RecoveryTest& t, const Op&) { EXPECT_FALSE(t.lib->recycle.contains(entry_id)); }},
      {"app-restore, entry present",
       [&](RecoveryTest& t) {
         auto e = t.stored_entry(t.app_item({}));
         entry_id = e.id;
         return t.stored_op(OpKind::AppRestore, OpState::Writing, std::nullopt, e.id).id;
       },
       OpState::Interrupted, stopped_in("Writing"),
       [&](RecoveryTest& t, const Op&) { EXPECT_TRUE(t.lib->recycle.contains(entry_id)); }},
      {"device op, planned",
       [&](RecoveryTest& t) { return t.stored_op(OpKind::DevicePull, OpState::Planned).id; }, OpState::Interrupted,
       stopped_in("Planned"), nothing},
      {"device op, recovery-verified",
       [&](RecoveryTest& t) { return t.stored_op(OpKind::DeviceDelete, OpState::RecoveryVerified).id; },
       OpState::Interrupted, stopped_in("RecoveryVerified"), nothing},
      {"device op, writing",
       [&](RecoveryTest& t) { return t.stored_op(OpKind::DeviceSend, OpState::Writing).id; },
       OpState::RecoveryRequired, stopped_in("Writing"), nothing},
      {"device op, verifying with an error text kept",
       [&](RecoveryTest& t) {
         auto op = t.stored_op(OpKind::DeviceRename, OpState::Verifying);
         // A text already on the op is kept here and not replaced by "stopped in Verifying and
         // recovered at open".
         op.error = "the app said so";
         EXPECT_TRUE(write_op(*t.lib, op).ok());
         return op.id;
       },
       OpState::RecoveryRequired, [](RecoveryTest&, const Op&) { return std::string("the app said so"); }, nothing},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The library is closed before its files are deleted, and both folders are emptied, so that no
    // record, object or user file of one row can affect the next.
    close();
    fs::remove_all(root);
    fs::remove_all(user);
    fs::create_directories(user);
    open();
    register_kind(kit_kind());
    std::string id = row.setup(*this);
    // Moves the time on from setup, so that the check of the last history item can tell a
    // transition made by recovery from one made by setup.
    clock->advance(1000);
    reopen();
    const Op& after = lib->journal.at(id);
    EXPECT_EQ(after.state, row.want);
    // Memory and journal file must agree, or the next open would start from something else.
    EXPECT_EQ(op_on_disk(id), after);
    EXPECT_EQ(after.error, row.error(*this, after));
    // One history item for the state change, stamped now.
    EXPECT_EQ(after.history.back(), (OpTransition{row.want, clock->now_ms()}));
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(lib->openReport.recovered.empty());
    EXPECT_EQ(lib->openReport.recovered.back().id, id);
    EXPECT_EQ(lib->openReport.recovered.back().to, row.want);
    row.check(*this, after);
    // A second open finds nothing more to do for this operation.
    Op before_second = lib->journal.at(id);
    reopen();
    EXPECT_EQ(lib->journal.at(id).state, before_second.state);
    EXPECT_EQ(lib->journal.at(id).history, before_second.history);
    // An op missing from the second report was not changed again, even one that stays in
    // RecoveryRequired.
    for (const auto& r : lib->openReport.recovered) EXPECT_NE(r.id, id);
  }
}

// Comparing the raw bytes of the journal file shows that the op is unchanged in every field, its
// times included.
TEST_F(RecoveryTest, SettledAndAppHeldDeviceOpsAreNotTouched) {
  for (OpState s : {OpState::Committed, OpState::Interrupted, OpState::RecoveryRequired}) {
    auto op = stored_op(OpKind::DeviceSend, s);
    auto bytes = read_text(root / "journal" / (op.id + ".json"));
    auto r = recover(op.id);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(read_text(root / "journal" / (op.id + ".json")), bytes);
  }
}

// The op is already in the state recovery arrives at, so there is no transition to record. The
// clock moves on by 5000, yet history and updatedAt stay; only the outdated error text is
// replaced, in memory and on disk.
TEST_F(RecoveryTest, SameStateIsRewrittenWithTheNewTextOnly) {
  kick = member("k.wav", "kick");
  auto a = stored_asset("Kick", {kick});
  fs::remove(object_path(root, sha256_hex("kick")));
  auto op = stored_op(OpKind::Import, OpState::RecoveryRequired, a.id);
  op.error = "an old finding";
  ASSERT_TRUE(write_op(*lib, op).ok());
  clock->advance(5000);
  auto r = recover(op.id);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  const Op& after = lib->journal.at(op.id);
  EXPECT_EQ(after.history, op.history);
  EXPECT_EQ(after.updatedAt, op.updatedAt);
  EXPECT_EQ(after.error, "members that don't verify: k.wav: not found: object " + kick.hash);
  EXPECT_EQ(op_on_disk(op.id), after);
}

// recover_op_after_failure passes the failed step's error on as a note and returns true only where
// the op ends up committed. The three ops here show how the note combines with what recovery
// itself finds.
TEST_F(RecoveryTest, NotesAndTheFailedStepsMessage) {
  // A failed step's message M with the asset absent: M exactly, interrupted, false.
  auto absent = stored_op(OpKind::Import, OpState::Writing, new_uuid_v4());
  EXPECT_FALSE(recover_op_after_failure(*lib, absent.id, LibraryError::io(28)));
  EXPECT_EQ(lib->journal.at(absent.id).state, OpState::Interrupted);
  EXPECT_EQ(lib->journal.at(absent.id).error, LibraryError::io(28).message());

  // A note with notes: the note, "; ", then the label and the notes.
  kick = member("k.wav", "kick");
  auto a = stored_asset("Kick", {kick});
  fs::remove(object_path(root, sha256_hex("kick")));
  auto broken = stored_op(OpKind::Import, OpState::Verifying, a.id);
  EXPECT_FALSE(recover_op_after_failure(*lib, broken.id, LibraryError::invalid("M")));
  EXPECT_EQ(lib->journal.at(broken.id).error,
            "invalid request: M; members that don't verify: k.wav: not found: object " + kick.hash);

  // A note replaces a left-in-place text.
  auto e = stored_entry(app_item({member("s.wav", "snare")}));
  // The binned file was edited, which by itself would leave a "left in place" text, as in the
  // table. The op commits, so the call returns true, but the step's own message wins.
  auto src = user_file("snare.wav", "snare, edited");
  auto binned = stored_op(OpKind::BinAppItem, OpState::Verifying, std::nullopt, e.id);
  binned.moves = {{0, src.string(), hash_of("snare"), 5}};
  ASSERT_TRUE(write_op(*lib, binned).ok());
  EXPECT_TRUE(recover_op_after_failure(*lib, binned.id, LibraryError::invalid("N")));
  EXPECT_EQ(lib->journal.at(binned.id).error, "invalid request: N");

  // An unknown op: false, nothing written.
  EXPECT_FALSE(recover_op_after_failure(*lib, "no-such-op", LibraryError::invalid("x")));
}

// An injected fault stands for a process that stopped dead, so nothing may be written after it.
// The same setup with an io error would have been moved to Interrupted.
TEST_F(RecoveryTest, AFaultLeavesTheOperationAsItWas) {
  auto op = stored_op(OpKind::Import, OpState::Writing, new_uuid_v4());
  auto bytes = read_text(root / "journal" / (op.id + ".json"));
  EXPECT_FALSE(recover_op_after_failure(*lib, op.id, LibraryError::fault("import.writing")));
  EXPECT_EQ(lib->journal.at(op.id).state, OpState::Writing);
  EXPECT_EQ(read_text(root / "journal" / (op.id + ".json")), bytes);
}

#ifdef KESTRINE_TEST_HOOKS
TEST_F(RecoveryTest, ImportWhoseRecordWasWrittenAnswersWithTheAsset) {
  register_kind(kit_kind());
  auto src = user_file("kick.wav", "kick");
  ImportRequest req;
  req.kind = "po32.kit";
  req.name = "Kick";
  req.members = {{"kick.wav", "sample", {MemberSource::Kind::File, src.string()}}};
  req.appId = "po32";
  req.appVersion = "1";
  // The fault strikes after the asset record is written. Recovery then finds a complete import, so
  // the caller gets the asset and not the error; the io message is only kept on the committed op.
  faults::arm("import.asset-written", faults::Action::io);
  auto out = import_asset(*lib, req);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->asset.name, "Kick");
  auto ops = list_ops(*lib, false);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].state, OpState::Committed);
  EXPECT_EQ(ops[0].error, LibraryError::io(5).message());
  EXPECT_FALSE(fs::exists(staging_folder(root, ops[0].id)));
}
#endif

// A record that can't be parsed might name any object, so none can be shown to be unreferenced.
// The entry is still deleted and the op commits, but the object stays.
TEST_F(RecoveryTest, BinDeleteWithADamagedRecordKeepsEveryObject) {
  auto e = stored_entry(app_item({member("k.wav", "kick")}));
  auto op = stored_op(OpKind::BinDelete, OpState::Writing);
  op.detail = JsonValue{{"entryIds", {e.id}}, {"objects", {hash_of("kick")}}};
  ASSERT_TRUE(write_op(*lib, op).ok());
  // Closed first, so that the broken file is met by the open that also recovers the op.
  close();
  write_text(root / "devices" / "22222222-2222-4222-8222-222222222222.json", "{");
  open();
  EXPECT_EQ(lib->journal.at(op.id).state, OpState::Committed);
  EXPECT_FALSE(lib->recycle.contains(e.id));
  EXPECT_TRUE(object_exists(hash_of("kick")));
}

// Puts a moved file back when no entry was written. Each case changes the surroundings after the
// move; whatever it finds, recovery must end in Interrupted without overwriting a file of the
// user's.
TEST_F(RecoveryTest, PutBackCases) {
  struct Case {
    const char* label;
    std::function<void(RecoveryTest&, const Op&)> arrange;  // after the move
    OpState want;
    std::function<void(RecoveryTest&, const Op&)> check;
  } cases[] = {
      {"old place empty, no object: the staging file is linked back",
       [](RecoveryTest&, const Op&) {}, OpState::Interrupted,
       [](RecoveryTest& t, const Op& op) {
         EXPECT_EQ(read_text(t.user / "kick.wav"), "kick");
         EXPECT_FALSE(fs::exists(t.staging_file(op, 0)));
       }},
      {"old place empty, object exists: a fresh copy",
       [](RecoveryTest& t, const Op&) { t.put_object("kick"); }, OpState::Interrupted,
       [](RecoveryTest& t, const Op& op) {
         struct stat st;
         ASSERT_EQ(::stat((t.user / "kick.wav").c_str(), &st), 0);
         // A hard link would show a count of 2 or more, as it shares its file with the object.
         EXPECT_EQ(st.st_nlink, 1u);  // not a link to the object
         EXPECT_EQ(read_text(t.user / "kick.wav"), "kick");
         EXPECT_FALSE(fs::exists(t.user / (".tmp-" + op.id + "-0")));
       }},
      {"old place and first restored name taken by other files",
       [](RecoveryTest& t, const Op&) {
         t.user_file("kick.wav", "another kick");
         t.user_file("kick (restored).wav", "yet another");
       },
       OpState::Interrupted,
       [](RecoveryTest& t, const Op&) {
         // The first free name is used: "kick (restored).wav" is taken by other content, so the
         // number goes up to 2.
         EXPECT_EQ(read_text(t.user / "kick (restored 2).wav"), "kick");
         EXPECT_EQ(read_text(t.user / "kick.wav"), "another kick");
         EXPECT_EQ(read_text(t.user / "kick (restored).wav"), "yet another");
       }},
      {"restored name already holds the content",
       [](RecoveryTest& t, const Op&) {
         t.user_file("kick.wav", "another kick");
         t.user_file("kick (restored).wav", "kick");
       },
       OpState::Interrupted,
       [](RecoveryTest& t, const Op& op) {
         // A restored name that already holds the right content counts as put back. Recovery run
         // again therefore makes no second copy, and the staging file can go.
         EXPECT_FALSE(fs::exists(t.user / "kick (restored 2).wav"));
         EXPECT_FALSE(fs::exists(t.staging_file(op, 0)));
       }},
      {"nothing left to put back",
       [](RecoveryTest& t, const Op& op) { fs::remove(t.staging_file(op, 0)); }, OpState::Interrupted,
       [](RecoveryTest& t, const Op&) { EXPECT_FALSE(fs::exists(t.user / "kick.wav")); }},
      {"old place already back",
       [](RecoveryTest& t, const Op&) { t.user_file("kick.wav", "kick"); }, OpState::Interrupted,
       [](RecoveryTest& t, const Op&) { EXPECT_FALSE(fs::exists(t.user / "kick (restored).wav")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(user);
    fs::create_directories(user);
    // Objects outlive a case otherwise, and the one stored by the fresh-copy case would change how
    // later cases are put back.
    fs::remove_all(root / "objects");
    Op op = moved_but_not_binned("kick.wav", "kick");
    c.arrange(*this, op);
    auto r = recover(op.id);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(lib->journal.at(op.id).state, c.want);
    c.check(*this, op);
  }
}

TEST_F(RecoveryTest, PutBackThatCannotReachItsFolder) {
  Op op = moved_but_not_binned("sub/kick.wav", "kick");
  fs::remove_all(user / "sub");
  // A plain file now has the folder's name, so looking up kick.wav beneath it fails with ENOTDIR,
  // and the folder can't be created either.
  write_text(user / "sub", "a file where the folder was");
  auto r = recover(op.id);
  ASSERT_TRUE(r.ok());
  const Op& after = lib->journal.at(op.id);
  EXPECT_EQ(after.state, OpState::RecoveryRequired);
  EXPECT_EQ(after.error, "files not yet put back: " + (user / "sub" / "kick.wav").string() + ": " +
                             LibraryError::io(ENOTDIR).message());
  EXPECT_TRUE(fs::exists(staging_file(op, 0)));  // kept for the next attempt
  // Once the obstacle is gone the next open settles it.
  fs::remove(user / "sub");
  // RecoveryRequired is not final for this op: the next open tries again, creates the missing
  // folder and puts the file back from staging.
  reopen();
  EXPECT_EQ(lib->journal.at(op.id).state, OpState::Interrupted);
  EXPECT_EQ(read_text(user / "sub" / "kick.wav"), "kick");
}

// Here the lookup succeeds in finding nothing and the failure comes later, when the folder is to
// be created. It needs a Linux system with /sys mounted.
TEST_F(RecoveryTest, PutBackWhoseFolderCannotBeCreated) {
  // /sys refuses new folders while a look at a name in one reads as "not found".
  const fs::path from = "/sys/kestrine-no-such-folder/kick.wav";
  std::error_code ec;
  ASSERT_TRUE(fs::is_directory("/sys"));
  ASSERT_FALSE(fs::exists(from.parent_path(), ec));
  MoveRecord m{0, from.string(), hash_of("kick"), 4};
  auto op = begin_op_with_moves(*lib, OpKind::LegacyImport, new_uuid_v4(), {m});
  ASSERT_TRUE(op.ok());
  write_text(staging_file(*op, 0), "kick");
  auto r = recover(op->id);
  ASSERT_TRUE(r.ok());
  const Op& after = lib->journal.at(op->id);
  EXPECT_EQ(after.state, OpState::RecoveryRequired);
  // Only the start of the text is compared, as the system's reason for the refusal comes after
  // "io: ".
  EXPECT_TRUE(after.error->starts_with("files not yet put back: " + from.string() + ": io: ")) << *after.error;
  EXPECT_TRUE(fs::exists(staging_file(*op, 0)));
  fs::remove(from.parent_path(), ec);
}

// The suffix goes before the last extension only, so archive.tar.gz becomes "archive.tar (restored
// 3).gz". A leading dot does not start an extension, and the number is left out for 1.
TEST(RestoredNames, CandidatesBesideAPath) {
  struct Case {
    std::string path;
    int n;
    std::string want;
  } cases[] = {
      {"/u/kick.wav", 1, "/u/kick (restored).wav"},
      {"/u/kick.wav", 2, "/u/kick (restored 2).wav"},
      {"/u/kick.wav", 999, "/u/kick (restored 999).wav"},
      {"/u/.hidden", 1, "/u/.hidden (restored)"},
      {"/u/archive.tar.gz", 3, "/u/archive.tar (restored 3).gz"},
      {"/u/noext", 2, "/u/noext (restored 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(restored_name_candidate(c.path, c.n).string(), c.want);
}

// Fills the original name and all candidates from 1 to 999. The search then has to end with an
// error and not go on to 1000.
TEST_F(RecoveryTest, RestoredNameRunsOut) {
  user_file("k.wav", "x");
  user_file("k (restored).wav", "x");
  for (int n = 2; n <= 999; ++n) user_file("k (restored " + std::to_string(n) + ").wav", "x");
  auto r = restored_name(user / "k.wav");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid request: no free name beside " + (user / "k.wav").string());
}

// check_binned_file deletes the file if it is still the one that was binned. It returns no text
// both then and when the file is already gone; otherwise it gives the reason the file was left.
TEST_F(RecoveryTest, BinnedFileChecks) {
  fs::create_directories(user / "dir");
  auto same = user_file("same.wav", "abc");
  // Same length as "abc", so the size can't give the change away and the hash has to.
  auto changed = user_file("changed.wav", "abd");
  // The link leads to content with the right hash, so it can only be refused for being a link.
  fs::create_symlink(same, user / "link.wav");
  struct Case {
    fs::path path;
    std::optional<std::string> want;
    bool exists_after;
  } cases[] = {
      {user / "gone.wav", std::nullopt, false},
      {user / "dir", "no longer a plain file", true},
      {user / "link.wav", "no longer a plain file", true},
      {changed, "changed since it was binned", true},
      {same, std::nullopt, false},  // still the moved file: deleted now
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_binned_file(c.path, hash_of("abc")), c.want) << c.path;
    // symlink_status looks at the link itself and does not follow it to its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.exists_after) << c.path;
  }
}

TEST_F(RecoveryTest, RecordRemoval) {
  auto a = stored_asset("Kick", {});
  fs::remove(root / "assets" / (a.id + ".json"));
  EXPECT_TRUE(remove_asset_record(*lib, a.id).ok());  // a missing file counts as removed
  EXPECT_FALSE(lib->assets.contains(a.id));
  auto bad = remove_asset_record(*lib, "NOT-A-UUID");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "record is damaged: record id NOT-A-UUID is not a UUID");
  auto e = stored_entry(app_item({}));
  fs::remove(root / "recycle" / (e.id + ".json"));
  // A folder with something in it takes the place of the record file, which makes a plain remove
  // fail.
  fs::create_directories(root / "recycle" / (e.id + ".json") / "x");
  EXPECT_FALSE(remove_recycle_entry_record(*lib, e.id).ok());
  EXPECT_TRUE(lib->recycle.contains(e.id));  // kept when the deletion fails
}

// Only "loose!" is dropped, which gives 1 object and 6 bytes. The kept object is still named by an
// asset; "junk" and the hash that was never stored are passed over without an error and without
// being counted.
TEST_F(RecoveryTest, DropUnreferencedObjects) {
  auto kept = member("kept.wav", "kept");
  stored_asset("Kick", {kept});
  std::string loose = put_object("loose!");
  auto r = drop_unreferenced_objects(*lib, {kept.hash, loose, "junk", hash_of("never stored")});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->objects, 1u);
  EXPECT_EQ(r->bytes, 6u);
  EXPECT_TRUE(object_exists(kept.hash));
  EXPECT_FALSE(object_exists(loose));
}

}  // namespace
}  // namespace lib2test
