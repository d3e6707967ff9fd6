/*
 * Checks what opening a library does with the operations left in its journal: unfinished ones are
 * recovered, old settled ones are pruned, and both are listed in openReport. Each test puts
 * operations on disk in a chosen state, moves the fake clock, and opens the library again, since
 * settling happens during the open. The clock has to be set before that step because age is
 * measured at the open.
 */
#include "library/settle.h"

#include <gtest/gtest.h>

#include "lib2_fixture.h"
#include "library/journal.h"

namespace lib2test {
namespace {

class SettleTest : public LibFixture {};

TEST_F(SettleTest, EmptyJournal) {
  close();
  // The file name is a valid id but the record is empty, so the open succeeds and reports the file
  // as corrupt by its path relative to the root.
  write_text(root / "assets" / "44444444-4444-4444-8444-444444444444.json", "{}");
  open();
  const auto& r = lib->openReport;
  EXPECT_EQ(r.libraryId, lib->info.libraryId);
  EXPECT_TRUE(r.recovered.empty());
  EXPECT_TRUE(r.recoveryRequired.empty());
  EXPECT_EQ(r.corrupt, std::vector<std::string>{"assets/44444444-4444-4444-8444-444444444444.json"});
  EXPECT_EQ(r.pruned, 0u);
}

TEST_F(SettleTest, RecoversInBeginOrderThenIdOrder) {
  // The later operation is stored first, so creation order cannot pass for begin order. The other
  // two share one start time and are ordered by id; ids differ from run to run, so the expected
  // pair is sorted below.
  clock->set(kStart + 10);
  Op late = stored_op(OpKind::DevicePull, OpState::Planned);
  clock->set(kStart);
  Op x = stored_op(OpKind::DeviceSend, OpState::Writing);
  Op y = stored_op(OpKind::DevicePull, OpState::Planned);
  clock->set(kStart + 100);
  reopen();
  std::vector<std::string> same{x.id, y.id};
  std::sort(same.begin(), same.end());
  const auto& rec = lib->openReport.recovered;
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[0].id, same[0]);
  EXPECT_EQ(rec[1].id, same[1]);
  EXPECT_EQ(rec[2], (RecoveredOp{late.id, OpKind::DevicePull, OpState::Planned, OpState::Interrupted}));
  // The interrupted send appears in both lists: its state changed during the pass, and it still
  // needs attention afterwards.
  EXPECT_EQ(lib->openReport.recoveryRequired, std::vector<std::string>{x.id});
}

TEST_F(SettleTest, PrunesSettledOperationsAfterThirtyDays) {
  // 86400000 is one day in milliseconds. The limit is inclusive: exactly 30 days is pruned, one
  // millisecond less is kept. The row near the maximum guards the arithmetic, since both now -
  // updatedAt and updatedAt + retention would wrap round and make a future time look old.
  const std::uint64_t now = kStart + 100 * 86400000ULL;
  struct Case {
    const char* label;
    OpState state;
    std::uint64_t updatedAt;
    bool pruned;
  } cases[] = {
      {"committed exactly 30 days ago", OpState::Committed, now - kJournalRetentionMs, true},
      {"interrupted long ago", OpState::Interrupted, kStart, true},
      {"a millisecond younger", OpState::Committed, now - kJournalRetentionMs + 1, false},
      {"unsettled however old", OpState::RecoveryRequired, 0, false},
      {"near the end of time", OpState::Committed, ~0ULL - 5, false},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    Op op = stored_op(c.state == OpState::RecoveryRequired ? OpKind::DeviceSend : OpKind::Import, c.state);
    // Replaces the time set by stored_op; the second write puts it on disk, where the reopen reads
    // it.
    op.updatedAt = c.updatedAt;
    ASSERT_TRUE(write_op(*lib, op).ok());
    ids.push_back(op.id);
  }
  clock->set(now);
  reopen();
  std::uint64_t pruned = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The journal in memory and the file on disk must agree.
    EXPECT_EQ(!lib->journal.contains(ids[i]), cases[i].pruned) << cases[i].label;
    EXPECT_EQ(!fs::exists(root / "journal" / (ids[i] + ".json")), cases[i].pruned) << cases[i].label;
    pruned += cases[i].pruned;
  }
  EXPECT_EQ(lib->openReport.pruned, pruned);
}

TEST_F(SettleTest, OperationSettledInThePassIsNotPrunedInIt) {
  // The id names an asset that was never stored, so the import ends as Interrupted. Its last write
  // is 40 days old, but it was unsettled until this open, so that age must not get it pruned in
  // the same pass.
  Op op = stored_op(OpKind::Import, OpState::Writing, new_uuid_v4());
  clock->set(kStart + 40 * 86400000ULL);
  reopen();
  ASSERT_TRUE(lib->journal.contains(op.id));
  EXPECT_EQ(lib->journal.at(op.id).state, OpState::Interrupted);
  EXPECT_EQ(lib->openReport.pruned, 0u);
}

TEST_F(SettleTest, RecoveryRequiredThatStillCannotSettle) {
  register_kind(kit_kind());
  Member m = member("k.wav", "kick");
  auto a = stored_asset("Kick", {m});
  // The asset record is there but its content is not, so the import can be neither committed nor
  // dropped. Its state does not change, hence no entry in recovered.
  fs::remove(object_path(root, sha256_hex("kick")));
  Op op = stored_op(OpKind::Import, OpState::RecoveryRequired, a.id);
  reopen();
  EXPECT_TRUE(lib->openReport.recovered.empty());
  EXPECT_EQ(lib->openReport.recoveryRequired, std::vector<std::string>{op.id});
  // Once the object is back, the next open settles it.
  put_object("kick");
  reopen();
  ASSERT_EQ(lib->openReport.recovered.size(), 1u);
  EXPECT_EQ(lib->openReport.recovered[0].to, OpState::Committed);
  EXPECT_TRUE(lib->openReport.recoveryRequired.empty());
}

TEST_F(SettleTest, ARecoveryErrorStopsTheOpen) {
  // A delete-to-bin whose entry exists but whose asset record cannot be removed.
  auto a = stored_asset("Kick", {});
  auto e = stored_entry(a);
  stored_op(OpKind::DeleteToBin, OpState::Writing, a.id, e.id);
  close();
  fs::remove(root / "assets" / (a.id + ".json"));
  // A non-empty directory now has the record's name. fs::remove cannot delete it, which makes the
  // recovery step fail with an I/O error.
  fs::create_directories(root / "assets" / (a.id + ".json") / "blocked");
  auto r = open_and_settle_library(root, "kestrine", "1.4.2", clock);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variant(), ErrorVariant::Io);
}

}  // namespace
}  // namespace lib2test
