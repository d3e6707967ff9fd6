/*
 * Exercises the recycle bin against a library on disk: restores, deletes, app items, legacy
 * imports, captures, and the name clashes that imports and restores share. Most tests store
 * records through fixture helpers, make a call, then compare its result with the maps in lib, the
 * files under root and the journal. Refusals are compared by their exact message, so rewording an
 * error or reordering checks fails here. An app restore runs in steps: begin returns an operation,
 * whose id is then passed to finish or cancel.
 */
#include "library/bin_ops.h"

#include <gtest/gtest.h>

#include "fault_points.h"
#include "lib2_fixture.h"
#include "library/commit_flows.h"
#include "library/journal.h"
#include "library/recovery.h"

namespace lib2test {
namespace {

namespace faults = kestrine::library::faults;

// Each test starts with the kit kind registered; tests that need other rules copy that
// registration, change it and register it under a new id.
class BinOpsTest : public LibFixture {
 public:
  void SetUp() override {
    LibFixture::SetUp();
    register_kind(kit_kind());
  }
  void TearDown() override {
#ifdef KESTRINE_TEST_HOOKS
    // An armed fault would otherwise carry over into the next test.
    faults::reset();
#endif
    LibFixture::TearDown();
  }
  // Success gives an empty string, so comparing with an expected message also fails when the call
  // wrongly succeeds.
  std::string error_of(const Status& st) { return st.ok() ? "" : st.error().message(); }
  template <class T>
  std::string error_of(const Result<T>& r) {
    return r.ok() ? "" : r.error().message();
  }
  // The origin is fixed, so entries built here differ only in their members and in the name they
  // are stored under.
  AppItem app_item(std::vector<Member> members) {
    return AppItem{{"po32-library", "rec-1"}, std::move(members), JsonValue{{"bpm", 120}}, Completeness::Partial};
  }
  // A Move source names a user's own file, which is gone from its place once the item is binned.
  MemberInput move(std::string path, const fs::path& src) {
    return {std::move(path), "sample", {MemberSource::Kind::Move, src.string()}};
  }
};

TEST_F(BinOpsTest, RestoreLibraryEntryUnderAClashingName) {
  auto original = asset("Kick", {member("k.wav", "kick")});
  auto binned = stored_entry(original, "Kick");
  stored_asset("kick", {});  // another asset now has the name (case-insensitive kind)

  // Refuse must leave the entry in the bin, because the next call restores that same entry.
  auto refused = restore_from_bin(*lib, binned.id, NameClash::Refuse);
  EXPECT_EQ(error_of(refused), "name taken: Kick");
  EXPECT_TRUE(lib->recycle.contains(binned.id));

  // Moves time on so that updatedAt, set by the restore, can be told from createdAt, which must
  // stay as it was.
  clock->advance(10);
  auto out = restore_from_bin(*lib, binned.id, NameClash::KindRule);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->asset.id, original.id);
  // Numbering starts at 2: the asset already holding the name counts as the first.
  EXPECT_EQ(out->asset.name, "Kick 2");
  EXPECT_EQ(out->renamedFrom, "Kick");
  EXPECT_EQ(out->asset.updatedAt, kStart + 10);
  EXPECT_EQ(out->asset.createdAt, original.createdAt);
  EXPECT_EQ(out->asset.members, original.members);
  EXPECT_FALSE(lib->recycle.contains(binned.id));
  EXPECT_FALSE(fs::exists(root / "recycle" / (binned.id + ".json")));
  auto ops = list_ops(*lib, false);
  // One operation after two calls: the refused attempt journaled nothing.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, OpKind::RestoreFromBin);
  EXPECT_EQ(ops[0].state, OpState::Committed);
  // The history must show each state passed through, not just the last one.
  std::vector<OpState> states;
  for (const auto& h : ops[0].history) states.push_back(h.state);
  EXPECT_EQ(states, (std::vector<OpState>{OpState::Planned, OpState::Writing, OpState::Committed}));
}

// Captures and app items carry no asset id of their own, so a restore gives them a fresh one,
// unlike a binned library asset, which keeps its id.
TEST_F(BinOpsTest, RestoreCaptureAndAppItemAsNewAssets) {
  // The "unassigned" device id is expected to come out as no device at all in the new asset's
  // provenance.
  auto unassigned = stored_entry(DeviceCapture{"unassigned", {"sounds/kick.wav", "a3"}, {member("k.wav", "kick")},
                                               JsonValue{{"x", 1}}, Completeness::Unknown});
  auto bound = stored_entry(DeviceCapture{"dev-9", {std::nullopt, "a4"}, {}, nullptr, Completeness::Complete}, "Bound");
  auto item = stored_entry(app_item({member("s.wav", "snare")}), "Item");
  // For each entry, the device and locator that the restored asset's provenance should carry.
  struct Case {
    std::string entry;
    std::optional<std::string> device, locator;
  } cases[] = {{unassigned.id, std::nullopt, "sounds/kick.wav"}, {bound.id, "dev-9", std::nullopt},
               {item.id, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    auto out = restore_from_bin(*lib, c.entry, NameClash::KindRule);
    ASSERT_TRUE(out.ok()) << out.error().message();
    const auto& a = out->asset;
    EXPECT_NE(a.id, c.entry);
    EXPECT_TRUE(is_canonical_uuid(a.id));
    EXPECT_EQ(a.provenance.method, ProvenanceMethod::Restored);
    EXPECT_EQ(a.provenance.appId, "kestrine");
    EXPECT_EQ(a.provenance.appVersion, "1.4.2");
    EXPECT_EQ(a.provenance.deviceInstanceId, c.device);
    EXPECT_EQ(a.provenance.sourceLocator, c.locator);
    EXPECT_TRUE(a.tags.empty());
    EXPECT_EQ(lib->assets.at(a.id), a);
  }
}

TEST_F(BinOpsTest, RestoreRefusals) {
  auto twice = asset("Twice", {});
  auto e_twice = stored_entry(twice, "Twice");
  // Puts the asset back while its entry is still in the bin, so a restore would meet an id already
  // in use.
  ASSERT_TRUE(write_asset(*lib, twice).ok());
  // Uses a kind that was never registered.
  auto foreign = new_recycle_entry(*clock, "po99.none", "X", asset("X", {}));
  ASSERT_TRUE(write_recycle_entry(*lib, foreign).ok());
  KindRegistration stays = kit_kind();
  stays.id = "po33.backup";
  // With this off, app items of the kind can't become library assets and must go back through the
  // app restore.
  stays.appItemsToLibrary = false;
  register_kind(stays);
  auto item = new_recycle_entry(*clock, "po33.backup", "Backup", app_item({}));
  ASSERT_TRUE(write_recycle_entry(*lib, item).ok());
  // A hash whose object was never stored.
  Member gone{"g.wav", hash_of("gone"), 4, "sample"};
  auto missing_object = stored_entry(asset("Gone", {gone}), "Gone");
  Member short_one = member("s.wav", "abc");
  // The stored object is "abc", 3 bytes, while the member claims 2.
  short_one.bytes = 2;
  auto wrong_size = stored_entry(asset("Short", {short_one}), "Short");
  auto held = stored_entry(asset("Held", {}), "Held");
  // An unfinished operation that names the entry holds it, even though that operation is of
  // another kind.
  stored_op(OpKind::DeviceRestore, OpState::Writing, std::nullopt, held.id);

  struct Case {
    std::string entry, error;
  } cases[] = {
      {"11111111-1111-4111-8111-111111111111", "not found: recycle entry 11111111-1111-4111-8111-111111111111"},
      {held.id, "entry is held by an unsettled operation: recycle entry " + held.id + " is in use by an unfinished op"},
      {foreign.id, "unknown kind: po99.none"},
      {item.id, "invalid request: entry " + item.id + " goes back to its app: use the app restore"},
      {missing_object.id, "not found: object " + gone.hash},
      {wrong_size.id, "content does not match its hash: object " + short_one.hash + " has the wrong size"},
      {e_twice.id, "invalid request: asset " + twice.id + " already exists"},
  };
  for (const auto& c : cases) {
    // Compared around each call, since a refusal must come before the operation is written to the
    // journal.
    auto journal_before = lib->journal.size();
    EXPECT_EQ(error_of(restore_from_bin(*lib, c.entry, NameClash::KindRule)), c.error);
    EXPECT_EQ(lib->journal.size(), journal_before) << "nothing journaled for " << c.entry;
  }
  EXPECT_TRUE(lib->recycle.contains(e_twice.id));
}

// Both entries name the same object, so it must be removed and counted a single time.
TEST_F(BinOpsTest, DeleteFromBinDropsSharedObjectsOnce) {
  auto shared = member("shared.wav", "shared bytes");
  auto a = stored_entry(app_item({shared}), "A");
  auto b = stored_entry(asset("B", {shared}), "B");
  auto report = delete_from_bin(*lib, {b.id, a.id}, {});
  ASSERT_TRUE(report.ok()) << report.error().message();
  // The ids go in as b, a; the report and the journal detail list them sorted, whatever order the
  // caller used.
  std::vector<std::string> sorted{a.id, b.id};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(report->deleted, sorted);
  EXPECT_EQ(report->objectsRemoved, 1u);
  // "shared bytes" is 12 bytes; counting it per entry would give 24.
  EXPECT_EQ(report->bytesFreed, 12u);
  EXPECT_FALSE(object_exists(shared.hash));
  auto ops = list_ops(*lib, false);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].detail, (JsonValue{{"entryIds", sorted}, {"objects", {shared.hash}}}));
  EXPECT_EQ(ops[0].state, OpState::Committed);
  // The operation covers several entries, so their ids sit in the detail and the single-id fields
  // stay empty.
  EXPECT_FALSE(ops[0].assetId.has_value());
  EXPECT_FALSE(ops[0].entryId.has_value());
}

// Deleting two of the holders must leave the object alone while a third record, either an entry or
// an asset, still names it.
TEST_F(BinOpsTest, DeleteFromBinKeepsObjectsStillNamed) {
  auto shared = member("shared.wav", "shared bytes");
  struct Case {
    const char* label;
    bool third_entry;
  } cases[] = {{"a third entry", true}, {"an asset", false}};
  for (const auto& c : cases) {
    auto a = stored_entry(app_item({shared}), "A");
    auto b = stored_entry(app_item({shared}), "B");
    std::string keeper;
    if (c.third_entry) {
      keeper = stored_entry(app_item({shared}), "C").id;
    } else {
      keeper = stored_asset("Keeper", {shared}).id;
    }
    auto report = delete_from_bin(*lib, {a.id, b.id}, {});
    ASSERT_TRUE(report.ok()) << c.label;
    EXPECT_EQ(report->objectsRemoved, 0u) << c.label;
    EXPECT_TRUE(object_exists(shared.hash)) << c.label;
    // Removes the keeper before the next case; a leftover entry would keep the object alive and
    // hide a failure in the asset case.
    if (c.third_entry) {
      lib->recycle.erase(keeper);
      fs::remove(root / "recycle" / (keeper + ".json"));
    } else {
      ASSERT_TRUE(remove_asset_record(*lib, keeper).ok());
    }
  }
}

// A record that can't be read might name any object, so the entry is deleted but its object stays.
TEST_F(BinOpsTest, DeleteFromBinWithADamagedRecordRemovesNoObject) {
  auto e = stored_entry(app_item({member("k.wav", "kick")}));
  // The bad record is written while the library is closed, so that it is met on the next open.
  close();
  write_text(root / "legacy" / "33333333-3333-4333-8333-333333333333.json", "[]");
  open();
  auto report = delete_from_bin(*lib, {e.id}, {});
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->deleted, std::vector<std::string>{e.id});
  EXPECT_EQ(report->objectsRemoved, 0u);
  EXPECT_TRUE(object_exists(hash_of("kick")));
  EXPECT_FALSE(fs::exists(root / "recycle" / (e.id + ".json")));
}

// The report passed in is the starting point: an empty id list hands it back with its pinned ids
// and journals nothing.
TEST_F(BinOpsTest, DeleteFromBinEdges) {
  BinDeleteReport given;
  given.pinned = {"p"};
  auto none = delete_from_bin(*lib, {}, given);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->pinned, given.pinned);
  EXPECT_TRUE(list_ops(*lib, false).empty());
  EXPECT_EQ(error_of(delete_from_bin(*lib, {"nope"}, {})), "not found: recycle entry nope");
}

// Mixes the two kinds of source, a user's file that is moved and a staged upload; both must be
// gone from their old places afterwards.
TEST_F(BinOpsTest, PutAppItemMovesUserFilesIntoTheBin) {
  auto kick = user_file("kick.wav", "kick");
  auto up = stage("snare");
  // The padded name is there to show that it is stored trimmed, as "My Kit".
  AppItemRequest req{"po32.kit", "  My Kit ", {"po32-library", "rec-7"},
                     {move("kick.wav", kick), {"snare.wav", "sample", {MemberSource::Kind::Staged, up}}},
                     JsonValue{{"bpm", 100}}, Completeness::Complete};
  auto e = put_app_item(*lib, req);
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_EQ(e->name, "My Kit");
  const auto& item = std::get<AppItem>(e->content);
  EXPECT_EQ(item.members, (std::vector<Member>{{"kick.wav", hash_of("kick"), 4, "sample"},
                                                {"snare.wav", hash_of("snare"), 5, "sample"}}));
  EXPECT_FALSE(fs::exists(kick));
  EXPECT_FALSE(fs::exists(root / "staging" / "uploads" / up));
  auto ops = list_ops(*lib, false);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, OpKind::BinAppItem);
  EXPECT_EQ(ops[0].state, OpState::Committed);
  // Only the user's file has a move record, under its member index 0; the staged upload needs
  // none.
  EXPECT_EQ(ops[0].moves, (std::vector<MoveRecord>{{0, kick.string(), hash_of("kick"), 4}}));
  EXPECT_FALSE(ops[0].error.has_value());
  // The operation's own staging folder must be cleared away once it commits.
  EXPECT_FALSE(fs::exists(staging_folder(root, ops[0].id)));

  // A record id of spaces counts as missing. The sources named in the request are already gone, so
  // this message also shows that the origin is checked before them.
  req.origin.recordId = "  ";
  EXPECT_EQ(error_of(put_app_item(*lib, req)), "invalid request: an app item names its app store and record");
}

#ifdef KESTRINE_TEST_HOOKS
TEST_F(BinOpsTest, MoveThatFellBackToCopyingIsTidiedAtTheEnd) {
  auto kick = user_file("kick.wav", "kick");
  AppItemRequest req{"po32.kit", "Kit", {"po32-library", "rec-8"}, {move("kick.wav", kick)}, nullptr,
                     Completeness::Complete};
  // Forces the path where the file can't simply be renamed, so its bytes are copied and the
  // original is still there until the closing step.
  faults::arm("commit.move-cross-device", faults::Action::fault);
  auto e = put_app_item(*lib, req);
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_FALSE(fs::exists(kick));  // still the recorded bytes: deleted at the end
  // An original that was tidied away leaves no note on the operation.
  EXPECT_FALSE(list_ops(*lib, false)[0].error.has_value());
}
#endif

// Covers the three fates of a moved file's old path: still the recorded bytes, so deleted; changed
// since, so kept and noted; already gone, so passed over in silence.
TEST_F(BinOpsTest, LeftInPlaceNote) {
  auto same = user_file("same.wav", "same");
  auto edited = user_file("edited.wav", "edited later");
  Op op;
  // The second record claims the 6 bytes of "edited" while the file now holds "edited later", 12
  // bytes.
  op.moves = {{0, same.string(), hash_of("same"), 4}, {1, edited.string(), hash_of("edited"), 6},
              {2, (user / "gone.wav").string(), hash_of("gone"), 4}};
  note_left_in_place(op);
  EXPECT_EQ(op.error, "left in place: " + edited.string() + ": changed since it was binned");
  EXPECT_FALSE(fs::exists(same));
  EXPECT_TRUE(fs::exists(edited));
  // With no moves recorded there is nothing to note, so the error must stay unset and not become
  // an empty text.
  Op clean;
  note_left_in_place(clean);
  EXPECT_FALSE(clean.error.has_value());
}

TEST_F(BinOpsTest, LegacyEntryIsImportedOnce) {
  auto old = user_file("old.wav", "old bytes");
  // The times lie on either side of kStart, so the checks below can tell the legacy values from
  // ones taken from the clock.
  LegacyEntry legacy{"po32:item:42", "po32.kit", "Old Kit", {"po32-library", "42"}, {move("old.wav", old)},
                     nullptr, Completeness::Complete, kStart - 1000, kStart + 5000, true, std::nullopt};
  auto id = import_legacy_entry(*lib, legacy);
  ASSERT_TRUE(id.ok()) << id.error().message();
  const auto& e = lib->recycle.at(*id);
  EXPECT_EQ(e.legacyKey, "po32:item:42");
  EXPECT_EQ(e.deletedAt, kStart - 1000);
  EXPECT_EQ(e.importExpiresAt, kStart + 5000);
  EXPECT_TRUE(e.pinned);
  // This record, filed under an id derived from the legacy key, marks the key as imported.
  EXPECT_TRUE(lib->legacy.contains(legacy_record_id("po32:item:42")));
  EXPECT_FALSE(fs::exists(old));
  // The source file has been moved away by now, so the repeat can only succeed by finding the
  // earlier import.
  auto again = import_legacy_entry(*lib, legacy);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(list_ops(*lib, false).size(), 1u);
}

// Pins the order of the checks: entry exists, is an app item, is not held, has its objects, and
// those have the right size.
TEST_F(BinOpsTest, AppRestoreBeginChecksInOrder) {
  // Each entry fails one check and would fail every later one too, so the order shows.
  auto kick = member("k.wav", "kick");
  auto gone = member("gone.wav", "gone");
  // Takes the object file away, leaving a member whose hash points at nothing.
  fs::remove(object_path(root, *parse_hash(gone.hash)));
  auto short_one = member("s.wav", "snare");
  // "snare" is 5 bytes, so the member now claims 6.
  short_one.bytes += 1;
  // Not an app item, held by an operation and missing an object; the first of these must be the
  // one reported.
  auto held_cap = stored_entry(DeviceCapture{"dev-1", {}, {gone}, nullptr, Completeness::Complete});
  stored_op(OpKind::DeviceRestore, OpState::Writing, std::nullopt, held_cap.id);
  auto held_item = stored_entry(app_item({gone}));
  stored_op(OpKind::AppRestore, OpState::Writing, std::nullopt, held_item.id);
  // Holds both a missing object and a wrong size; the missing one is to be reported first.
  auto missing = stored_entry(app_item({kick, gone, short_one}));
  auto wrong_size = stored_entry(app_item({kick, short_one}));
  struct Case {
    std::string entry, error;
  } cases[] = {
      {"nope", "not found: recycle entry nope"},
      {held_cap.id, "invalid request: entry " + held_cap.id + " is not an app item"},
      {held_item.id, "entry is held by an unsettled operation: recycle entry " + held_item.id +
                         " is held by an unfinished op"},
      {missing.id, "not found: object " + gone.hash},
      {wrong_size.id, "content does not match its hash: object " + short_one.hash + " has the wrong size"},
  };
  const auto ops_before = list_ops(*lib, false).size();
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(begin_app_restore(*lib, c.entry)), c.error) << c.entry;
    // The first case names no entry at all. For the others, a refused begin must not count as a
    // use.
    if (auto it = lib->recycle.find(c.entry); it != lib->recycle.end()) {
      EXPECT_EQ(it->second.useGeneration, 0u);
    }
  }
  EXPECT_EQ(list_ops(*lib, false).size(), ops_before);
}

TEST_F(BinOpsTest, AppRestoreOpListsEveryMemberObject) {
  // A hash two members share is listed twice, in member order.
  auto kick = member("k.wav", "kick");
  auto again = member("k2.wav", "kick");
  auto snare = member("s.wav", "snare");
  auto e = stored_entry(app_item({snare, kick, again}));
  auto op = begin_app_restore(*lib, e.id);
  ASSERT_TRUE(op.ok()) << op.error().message();
  // The list follows the members' order, without sorting or dropping repeats.
  const std::vector<std::string> want{snare.hash, kick.hash, kick.hash};
  EXPECT_EQ(op->objects, want);
  // Reads the journal file as well, because an operation recovered after a restart has only what
  // was written there.
  EXPECT_EQ(op_on_disk(op->id).objects, want);
}

// Walks begin, cancel and finish in the orders a caller may use them, on one entry for most of the
// way.
TEST_F(BinOpsTest, AppRestoreLifecycle) {
  auto e = stored_entry(app_item({}));

  auto op = begin_app_restore(*lib, e.id);
  ASSERT_TRUE(op.ok());
  EXPECT_EQ(op->state, OpState::Writing);
  // begin raises the entry's use count from 0 to 1 and the operation remembers that number, which
  // lets finish tell whether the entry was used in between.
  EXPECT_EQ(op->entryGeneration, 1u);
  EXPECT_EQ(lib->recycle.at(e.id).useGeneration, 1u);
  EXPECT_EQ(error_of(begin_app_restore(*lib, e.id)),
            "entry is held by an unsettled operation: recycle entry " + e.id + " is held by an unfinished op");
  // Cancelling settles the operation as Interrupted, which releases the hold and allows the next
  // begin.
  ASSERT_TRUE(cancel_app_restore(*lib, op->id).ok());
  EXPECT_EQ(lib->journal.at(op->id).state, OpState::Interrupted);
  EXPECT_TRUE(lib->recycle.contains(e.id));

  auto second = begin_app_restore(*lib, e.id);
  ASSERT_TRUE(second.ok());
  // Used again since the op began: the entry stays.
  ASSERT_TRUE(bump_use_generation(*lib, e.id).ok());
  // The entry's count has moved past the one the operation remembers, so finish must not remove
  // the entry.
  EXPECT_EQ(error_of(finish_app_restore(*lib, e.id, second->id)),
            "invalid request: entry " + e.id + " has been used since op " + second->id + " began, so it stays in the bin");
  // The refused finish left the operation open; without this cancel the third begin would be
  // refused as held.
  ASSERT_TRUE(cancel_app_restore(*lib, second->id).ok());

  auto third = begin_app_restore(*lib, e.id);
  ASSERT_TRUE(third.ok());
  auto other = stored_entry(app_item({}));
  // The entry and the operation must belong together. The mismatch settles nothing, so the same
  // operation can still finish with its own entry below.
  EXPECT_EQ(error_of(finish_app_restore(*lib, other.id, third->id)),
            "invalid request: op " + third->id + " is not a restore of entry " + other.id);
  EXPECT_TRUE(lib->recycle.contains(other.id));
  ASSERT_TRUE(finish_app_restore(*lib, e.id, third->id).ok());
  EXPECT_FALSE(lib->recycle.contains(e.id));
  EXPECT_EQ(lib->journal.at(third->id).state, OpState::Committed);

  // The entry's record gone while its restore was open.
  auto lost = stored_entry(app_item({}));
  auto lost_op = begin_app_restore(*lib, lost.id);
  ASSERT_TRUE(lost_op.ok());
  // Removes the record directly, without going through finish, so the operation is left pointing
  // at no entry.
  ASSERT_TRUE(remove_recycle_entry_record(*lib, lost.id).ok());
  EXPECT_EQ(error_of(finish_app_restore(*lib, lost.id, lost_op->id)), "not found: recycle entry " + lost.id);

  struct Case {
    std::string op, error;
  } cases[] = {
      {third->id, "cannot move an operation from Committed to Committed"},
      {"nope", "not found: op nope"},
      {stored_op(OpKind::Import, OpState::Writing).id, ""},
  };
  // Filled in afterwards because the text contains the id created inside the table.
  cases[2].error = "invalid request: op " + cases[2].op + " is not an app restore";
  for (const auto& c : cases) EXPECT_EQ(error_of(get_app_restore_op(*lib, c.op)), c.error);
}

TEST_F(BinOpsTest, DeleteAssetIntoTheBin) {
  auto a = stored_asset("Kick", {member("k.wav", "kick")});
  auto e = delete_asset(*lib, a.id);
  ASSERT_TRUE(e.ok());
  // The entry keeps the whole manifest, id included, which is what lets a later restore bring back
  // the same asset.
  EXPECT_EQ(std::get<AssetManifest>(e->content), a);
  EXPECT_EQ(e->expiresAt, e->deletedAt + kBinRetentionMs);
  EXPECT_FALSE(lib->assets.contains(a.id));
  EXPECT_TRUE(lib->recycle.contains(e->id));
  auto pending = stored_asset("Pending", {});
  // RecoveryRequired counts as unsettled, so the asset it names can't be deleted until that is
  // resolved.
  stored_op(OpKind::Import, OpState::RecoveryRequired, pending.id);
  EXPECT_EQ(error_of(delete_asset(*lib, pending.id)),
            "entry is held by an unsettled operation: asset " + pending.id + " is waiting on recovery");
  EXPECT_EQ(error_of(delete_asset(*lib, "nope")), "not found: asset nope");
}

TEST_F(BinOpsTest, CaptureFilesDeviceContentIntoTheBin) {
  auto up = stage("captured");
  CaptureRequest req;
  req.kind = "po32.kit";
  req.name = "Captured";
  // Kept in the entry as given; it is turned into no device only when the entry is restored.
  req.deviceInstanceId = "unassigned";
  req.restoreTarget.locator = "sounds/kick.wav";
  req.members = {{"k.wav", "sample", {MemberSource::Kind::Staged, up}}};
  req.metadata = JsonValue{{"n", 1}};
  req.completeness = Completeness::Partial;
  auto e = capture_to_bin(*lib, req);
  ASSERT_TRUE(e.ok()) << e.error().message();
  const auto& cap = std::get<DeviceCapture>(e->content);
  EXPECT_EQ(cap.deviceInstanceId, "unassigned");
  EXPECT_EQ(cap.members, (std::vector<Member>{{"k.wav", hash_of("captured"), 8, "sample"}}));
  // The upload is used up by the capture.
  EXPECT_FALSE(fs::exists(root / "staging" / "uploads" / up));
  auto ops = list_ops(*lib, false);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, OpKind::Capture);
  EXPECT_EQ(ops[0].entryId, e->id);
  EXPECT_EQ(ops[0].state, OpState::Committed);
  // The file x.wav is never created, yet the message is about the kind of source: a capture turns
  // down a Move before the missing file matters.
  req.members = {{"k.wav", "sample", {MemberSource::Kind::Move, (user / "x.wav").string()}}};
  EXPECT_EQ(error_of(capture_to_bin(*lib, req)),
            "invalid request: " + (user / "x.wav").string() + ": only a binned app item or a legacy entry can move a file");
}

// For a kind without relocation a clash is refused on import and on restore alike, even where
// KindRule is asked for.
TEST_F(BinOpsTest, FixedNameKindsNeverNumber) {
  KindRegistration fixed = kit_kind();
  // Copied from the kit kind, so names still compare without regard to case and "KICK" clashes
  // with "Kick".
  fixed.id = "po33.sample";
  fixed.relocation = Relocation::None;
  register_kind(fixed);
  auto taken = asset("Kick", {});
  taken.kind = "po33.sample";
  ASSERT_TRUE(write_asset(*lib, taken).ok());
  auto src = user_file("kick.wav", "kick");
  ImportRequest req;
  req.kind = "po33.sample";
  req.name = "Kick";
  req.members = {{"kick.wav", "sample", {MemberSource::Kind::File, src.string()}}};
  EXPECT_EQ(error_of(import_asset(*lib, req)), "name taken: Kick");
  auto binned = asset("KICK", {});
  binned.kind = "po33.sample";
  auto e = new_recycle_entry(*clock, "po33.sample", "KICK", binned);
  ASSERT_TRUE(write_recycle_entry(*lib, e).ok());
  // The message carries the name being restored, not the spelling of the asset that holds it.
  EXPECT_EQ(error_of(restore_from_bin(*lib, e.id, NameClash::KindRule)), "name taken: KICK");
  EXPECT_TRUE(lib->recycle.contains(e.id));
}

TEST_F(BinOpsTest, ImportSettlesNameClashes) {
  auto src = user_file("kick.wav", "kick");
  ImportRequest req;
  req.kind = "po32.kit";
  // The spaces show that names are trimmed before they are compared or stored.
  req.name = " Kick ";
  req.members = {{"kick.wav", "sample", {MemberSource::Kind::File, src.string()}}};
  req.appId = "po32";
  req.appVersion = "2";
  req.sourceLocator = src.string();
  auto first = import_asset(*lib, req);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->asset.name, "Kick");
  EXPECT_FALSE(first->renamedFrom.has_value());
  // Only the file name of the full path is kept as provenance.
  EXPECT_EQ(first->asset.provenance.sourceLocator, "kick.wav");
  // The same request works twice because a File source is copied and stays where it was, unlike a
  // Move.
  auto second = import_asset(*lib, req);
  ASSERT_TRUE(second.ok());
  // No clash rule was set on the request, so this is the default: number the newcomer and report
  // its old name in renamedFrom.
  EXPECT_EQ(second->asset.name, "Kick 2");
  EXPECT_EQ(second->renamedFrom, "Kick");
  req.onNameClash = NameClash::Refuse;
  auto ops_before = lib->journal.size();
  // The message names plain "Kick", the trimmed name asked for, although "Kick 2" is taken as
  // well.
  EXPECT_EQ(error_of(import_asset(*lib, req)), "name taken: Kick");
  EXPECT_EQ(lib->journal.size(), ops_before);
  // One object for the three imports' identical bytes.
  EXPECT_EQ(first->asset.members, second->asset.members);
}

}  // namespace
}  // namespace lib2test
