/*
 * Runs the library's journal of operations against a real folder and compares three copies of an
 * op: the one a call returns, the one in lib->journal and the JSON file on disk. Tests get their
 * ops from begin_op or from the fixture's stored_op, which writes an op in a chosen state without
 * going through the state machine. Local ops move by transition_op, which checks nothing, while
 * device ops move by advance_app_op, fail_app_op and resolve_app_op, which refuse moves that do
 * not fit the current state. Other tests cover which recycle entries unsettled ops hold and what
 * is checked before a capture or recovery copy is used.
 */
#include "library/journal.h"

#include <gtest/gtest.h>

#include "lib2_fixture.h"

namespace lib2test {
namespace {

class JournalTest : public LibFixture {
 protected:
  // Reads the entry's file rather than lib->recycle, so a bump that reached memory alone would
  // show. An entry that does not parse gives 0, which differs from the 1 the test expects.
  std::uint64_t reread_entry_generation(const std::string& id) {
    auto bytes = read_regular_file(root / "recycle" / (id + ".json"));
    EXPECT_TRUE(bytes.ok());
    auto e = read_recycle_entry(*bytes);
    EXPECT_TRUE(e.ok());
    return e.ok() ? e->useGeneration : 0;
  }
};

TEST_F(JournalTest, BeginWritesAPlannedOpWithItsHistory) {
  auto op = begin_op(*lib, OpKind::Import, std::string("a1"), std::nullopt);
  ASSERT_TRUE(op.ok());
  EXPECT_EQ(op->state, OpState::Planned);
  // The clock has not moved since SetUp, so the first history entry carries exactly kStart.
  EXPECT_EQ(op->history, (std::vector<OpTransition>{{OpState::Planned, kStart}}));
  EXPECT_EQ(op_on_disk(op->id), *op);
  EXPECT_EQ(lib->journal.at(op->id), *op);
}

TEST_F(JournalTest, BeginOnAnUnwritableJournalLeavesNothing) {
  // With a plain file where the folder was, creating a file below it fails for every user, root
  // included, which a change of permissions would not ensure.
  fs::remove_all(root / "journal");
  write_text(root / "journal", "not a folder");
  auto op = begin_op(*lib, OpKind::Import, std::nullopt, std::nullopt);
  ASSERT_FALSE(op.ok());
  EXPECT_EQ(op.error().variant(), ErrorVariant::Io);
  EXPECT_TRUE(list_ops(*lib, false).empty());
}

TEST_F(JournalTest, TransitionsAreTimedAndUnchecked) {
  auto op = begin_op(*lib, OpKind::DeleteToBin, std::nullopt, std::nullopt);
  ASSERT_TRUE(op.ok());
  // Each move comes 5 ms after the last, so the three are stamped kStart + 5, + 10 and + 15, and a
  // reused older time would fail.
  const OpState path[] = {OpState::Writing, OpState::Committed, OpState::Planned};
  std::uint64_t t = kStart;
  for (OpState s : path) {
    clock->advance(5);
    t += 5;
    // The op passed in is itself updated and the call returns a status, so the checks read *op.
    ASSERT_TRUE(transition_op(*lib, *op, s).ok());
    EXPECT_EQ(op->updatedAt, t);
    EXPECT_EQ(op->history.back(), (OpTransition{s, t}));
  }
  // Committed back to planned is carried out: refusing it is the caller's job.
  EXPECT_EQ(op->history.size(), 4u);
  // The file holds the latest move, even though the history already contains Committed.
  EXPECT_EQ(op_on_disk(op->id).state, OpState::Planned);
}

TEST_F(JournalTest, FailedTransitionKeepsTheFileAndMap) {
  auto op = begin_op(*lib, OpKind::Import, std::nullopt, std::nullopt);
  ASSERT_TRUE(op.ok());
  // A file in place of the folder makes the write fail; the folder comes back afterwards.
  fs::rename(root / "journal", root / "journal-away");
  write_text(root / "journal", "x");
  // The move is tried on a copy because transition_op sets the new state on its argument before
  // the write fails. The copy ends as Writing while the map and the file stay Planned, so after a
  // failure the caller's op no longer matches the journal.
  Op copy = *op;
  EXPECT_FALSE(transition_op(*lib, copy, OpState::Writing).ok());
  // The plain file has to go first: a folder cannot be renamed onto a file.
  fs::remove(root / "journal");
  fs::rename(root / "journal-away", root / "journal");
  EXPECT_EQ(copy.state, OpState::Writing);
  EXPECT_EQ(lib->journal.at(op->id).state, OpState::Planned);
  EXPECT_EQ(op_on_disk(op->id).state, OpState::Planned);
}

TEST_F(JournalTest, ListingOrderAndFilter) {
  Op a = stored_op(OpKind::Import, OpState::Committed);
  Op b = stored_op(OpKind::Import, OpState::Interrupted);
  Op c = stored_op(OpKind::DeviceSend, OpState::RecoveryRequired);
  Op d = stored_op(OpKind::DevicePull, OpState::Writing);
  // One millisecond later, so e sorts last whatever its random id is.
  clock->advance(1);
  Op e = stored_op(OpKind::Import, OpState::Planned);
  auto ids = [](const std::vector<Op>& ops) {
    std::vector<std::string> out;
    for (const auto& o : ops) out.push_back(o.id);
    return out;
  };
  // These four share a creation time, so their order falls back to the id. Ids are random, which
  // is why the expected order is sorted here instead of written down.
  std::vector<std::string> same_time{a.id, b.id, c.id, d.id};
  std::sort(same_time.begin(), same_time.end());
  auto all = same_time;
  all.push_back(e.id);
  EXPECT_EQ(ids(list_ops(*lib, false)), all);
  std::vector<std::string> unsettled;
  for (const auto& id : same_time) {
    // Committed and Interrupted count as settled; RecoveryRequired, Writing and Planned do not.
    if (id == c.id || id == d.id) unsettled.push_back(id);
  }
  unsettled.push_back(e.id);
  EXPECT_EQ(ids(list_ops(*lib, true)), unsettled);
}

TEST_F(JournalTest, AppOpLookup) {
  Op local = stored_op(OpKind::Import, OpState::Planned);
  Op device = stored_op(OpKind::DeviceSend, OpState::Planned);
  // A local op that exists is refused as an invalid request, not reported as missing, so the two
  // mistakes stay distinct.
  auto r1 = get_app_op(*lib, local.id);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().message(), "invalid request: op " + local.id + " is a local op; only the library moves it");
  auto r2 = get_app_op(*lib, "no-such-op");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().message(), "not found: op no-such-op");
  auto r3 = get_app_op(*lib, device.id);
  ASSERT_TRUE(r3.ok());
  EXPECT_EQ(*r3, device);
}

TEST_F(JournalTest, HeldEntries) {
  // Writes the op a second time under the same id, since stored_op takes no detail; the second
  // write replaces the first.
  auto with_detail = [&](OpState s, JsonValue detail) {
    Op op = stored_op(OpKind::BinDelete, s);
    op.detail = std::move(detail);
    EXPECT_TRUE(write_op(*lib, op).ok());
  };
  with_detail(OpState::Committed, JsonValue{{"entryIds", {"settled-1"}}});
  with_detail(OpState::Writing, nullptr);
  // Odd details are passed over without an error: from this list the number 7 is skipped and bd-1
  // and bd-2 are held, while the null detail above and the plain string below hold nothing.
  with_detail(OpState::Planned, JsonValue{{"entryIds", {"bd-1", 7, "bd-2"}}, {"objects", JsonValue::array()}});
  with_detail(OpState::Writing, JsonValue{{"entryIds", "not-a-list"}});
  // A device restore holds two entries at once, the one it restores from and its recovery copy.
  Op send = stored_op(OpKind::DeviceRestore, OpState::RecoveryVerified, std::nullopt, std::string("e-1"));
  send.recoveryEntryId = "r-1";
  ASSERT_TRUE(write_op(*lib, send).ok());
  stored_op(OpKind::AppRestore, OpState::Interrupted, std::nullopt, std::string("settled-2"));
  stored_op(OpKind::Import, OpState::RecoveryRequired, std::string("asset-1"));
  stored_op(OpKind::Import, OpState::Committed, std::string("asset-2"));

  EXPECT_EQ(held_entry_ids(*lib), (std::unordered_set<std::string>{"bd-1", "bd-2", "e-1", "r-1"}));
  // asset-2 is absent because its import is committed, which settles it.
  EXPECT_EQ(assets_in_unsettled_imports(*lib), (std::unordered_set<std::string>{"asset-1"}));
  EXPECT_TRUE(entry_held_for_deletion(*lib, "bd-1"));
  EXPECT_FALSE(entry_held_for_deletion(*lib, "free"));
}

// A journal file that cannot be read may have named any entry, so every entry counts as held for
// deletion until the damage is gone. A damaged asset file names no entries and holds nothing.
TEST_F(JournalTest, DamagedJournalFileHoldsEveryEntryForDeletion) {
  struct Case {
    const char* damaged_file;
    bool held;
  } cases[] = {{"journal/11111111-1111-4111-8111-111111111111.json", true},
               {"assets/11111111-1111-4111-8111-111111111111.json", false}};
  for (const auto& c : cases) {
    // The library is closed before its folder changes and opened afterwards, because damage is
    // looked for on opening. Clearing both folders keeps one case's broken file out of the next.
    close();
    fs::remove_all(root / "journal");
    fs::remove_all(root / "assets");
    write_text(root / c.damaged_file, "{ broken");
    open();
    EXPECT_EQ(damaged_journal_record_exists(lib->damaged), c.held) << c.damaged_file;
    EXPECT_EQ(entry_held_for_deletion(*lib, "any-entry"), c.held) << c.damaged_file;
    // held_entry_ids lists just the ids it could read, so a decision to delete has to ask
    // entry_held_for_deletion instead.
    EXPECT_FALSE(held_entry_ids(*lib).contains("any-entry"));
  }
}

TEST_F(JournalTest, UseGenerationAndCaptureChecks) {
  auto cap = stored_entry(DeviceCapture{"dev-1", {}, {}, nullptr, Completeness::Complete});
  auto unassigned = stored_entry(DeviceCapture{"unassigned", {}, {}, nullptr, Completeness::Complete});
  auto lib_entry = stored_entry(asset("Kick", {}));
  auto g = bump_use_generation(*lib, cap.id);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(*g, 1u);
  EXPECT_EQ(lib->recycle.at(cap.id).useGeneration, 1u);
  EXPECT_EQ(reread_entry_generation(cap.id), 1u);
  auto missing = bump_use_generation(*lib, "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "not found: recycle entry nope");

  // The connected device must be the one the capture came from. A capture marked unassigned is
  // refused even when the device given is also called unassigned, so equal strings are not enough.
  struct Case {
    std::string entry;
    std::optional<std::string> device;
    std::string error;  // empty: passes
  } cases[] = {
      {cap.id, std::string("dev-1"), ""},
      {cap.id, std::string("dev-2"), "restore refused: DeviceNotConnected"},
      {cap.id, std::nullopt, "restore refused: DeviceNotConnected"},
      {unassigned.id, std::string("unassigned"), "restore refused: DeviceNotConnected"},
      {unassigned.id, std::string("dev-1"), "restore refused: DeviceNotConnected"},
      {lib_entry.id, std::string("dev-1"), "invalid request: entry " + lib_entry.id + " is not a device capture"},
      {"nope", std::string("dev-1"), "not found: recycle entry nope"},
  };
  for (const auto& c : cases) {
    auto st = check_capture_for_device(*lib, c.entry, c.device);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << c.entry;
    } else {
      ASSERT_FALSE(st.ok()) << c.entry;
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST_F(JournalTest, RecoveryCopyHelpers) {
  Member good = member("a.wav", "aaaa");
  // Built by hand rather than with member(), so its object is never put in the store.
  Member gone{"b.wav", hash_of("bbbb"), 4, "sample"};
  Member wrong_size = member("c.wav", "cc");
  // The stored object has 2 bytes and the record now claims 3; the hash itself still matches.
  wrong_size.bytes = 3;
  EXPECT_TRUE(verify_members(root, {good}).ok());
  auto st = verify_members(root, {good, gone, wrong_size});
  ASSERT_FALSE(st.ok());
  // The first failing member in list order is reported: gone comes before wrong_size.
  EXPECT_EQ(st.error().message(), "not found: object " + gone.hash);
  auto wrapped = recovery_copy_error(verify_members(root, {wrong_size}), "e-1");
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().message(), "recovery copy is not usable: entry e-1: content does not match its hash: object " +
                                           wrong_size.hash + " has the wrong size");
  // A good status passes through unchanged, so the wrapper can go round any check.
  EXPECT_TRUE(recovery_copy_error(Status{}, "e-1").ok());

  EXPECT_FALSE(option_string_differs(std::nullopt, std::nullopt));
  EXPECT_TRUE(option_string_differs(std::string("a"), std::nullopt));
  EXPECT_TRUE(option_string_differs(std::nullopt, std::string("a")));
  EXPECT_TRUE(option_string_differs(std::string("a"), std::string("b")));
  EXPECT_FALSE(option_string_differs(std::string("a"), std::string("a")));
}

TEST_F(JournalTest, DeviceOperationStateMachine) {
  using S = OpState;
  struct Case {
    S from;
    bool destructive;
    S to;
    std::string error;  // empty: allowed
  } cases[] = {
      {S::Planned, false, S::Writing, ""},
      {S::Planned, true, S::Writing, "destructive operation has no verified recovery copy"},
      {S::RecoveryVerified, true, S::Writing, ""},
      {S::Writing, false, S::Verifying, ""},
      {S::Verifying, false, S::Committed, ""},
      {S::Planned, false, S::Committed, "cannot move an operation from Planned to Committed"},
      {S::Writing, false, S::Committed, "cannot move an operation from Writing to Committed"},
      {S::Committed, false, S::Writing, "cannot move an operation from Committed to Writing"},
      {S::RecoveryRequired, false, S::Committed, "cannot move an operation from RecoveryRequired to Committed"},
  };
  for (const auto& c : cases) {
    Op op = stored_op(OpKind::DeviceSend, c.from);
    op.destructive = c.destructive;
    // stored_op has already written the op with its default flag, so it is written again for the
    // library to see the changed one.
    ASSERT_TRUE(write_op(*lib, op).ok());
    // Moves the clock off the stored time, so the new history entry cannot be mistaken for the old
    // one.
    clock->advance(1);
    auto r = advance_app_op(*lib, op.id, c.to, JsonValue{{"step", 1}});
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->state, c.to);
      EXPECT_EQ(r->history.back(), (OpTransition{c.to, clock->now_ms()}));
      EXPECT_EQ(r->detail, (JsonValue{{"step", 1}}));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
      // A refused move leaves the op whole: no new detail, history entry or time.
      EXPECT_EQ(lib->journal.at(op.id), op);
    }
  }
}

TEST_F(JournalTest, AppFailureAndResolution) {
  Op op = stored_op(OpKind::DeviceDelete, OpState::Writing);
  // The last argument picks the target state: false leads to RecoveryRequired, true to
  // Interrupted, as the refusal further down shows.
  auto failed = fail_app_op(*lib, op.id, "cable pulled", false);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->state, OpState::RecoveryRequired);
  EXPECT_EQ(failed->error, "cable pulled");
  auto again = fail_app_op(*lib, op.id, "still unknown", false);
  ASSERT_TRUE(again.ok());
  // Failing again keeps the state but still adds a history entry and replaces the error text.
  EXPECT_EQ(again->history.size(), failed->history.size() + 1);
  EXPECT_EQ(again->error, "still unknown");
  auto resolved = resolve_app_op(*lib, op.id, OpState::Committed);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->state, OpState::Committed);
  // Resolving does not clear the error, so the reason stays on a committed op.
  EXPECT_EQ(resolved->error, "still unknown");
  auto late = fail_app_op(*lib, op.id, "x", true);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "cannot move an operation from Committed to Interrupted");
  Op planned = stored_op(OpKind::DevicePull, OpState::Planned);
  auto unresolvable = resolve_app_op(*lib, planned.id, OpState::Interrupted);
  ASSERT_FALSE(unresolvable.ok());
  EXPECT_EQ(unresolvable.error().message(), "cannot move an operation from Planned to Interrupted");
}

}  // namespace
}  // namespace lib2test
