/*
 * Checks how a recycled device capture is planned back onto a device, from small helpers up to the
 * whole decision. The first two tests call the slot and locator helpers directly with tables of
 * inputs. The fixture tests write real recycle entries into a temporary library, then hand
 * plan_capture_restore an entry id and a RestoreContext describing the taken locators, occupied
 * slots, connected device, policy and banks. Kinds are registered before planning, since an
 * unregistered kind is refused. A refusal is an ordinary plan, while a bad entry id or entry type
 * gives an error.
 */
#include "library/restore_plan.h"

#include <gtest/gtest.h>

#include "lib2_fixture.h"

namespace lib2test {
namespace {

TEST(RestorePlanBlocks, SlotsInBanks) {
  std::vector<SlotBank> ab{{"A", {"1", "2"}, true}, {"B", {"3", "4"}, false}};
  // Slots 1 and 2 are unoccupied as well, but bank A is read-only, so 4 in bank B is the first
  // slot left.
  EXPECT_EQ(next_free_slot(ab, {"3"}), "4");
  EXPECT_EQ(next_free_slot(ab, {"3", "4"}), std::nullopt);  // read-only slots are never chosen
  EXPECT_EQ(next_free_slot({}, {}), std::nullopt);
  EXPECT_TRUE(in_read_only_bank(ab, "2"));
  EXPECT_FALSE(in_read_only_bank(ab, "3"));

  // next_slot_after searches from the slot after the given one and wraps. From 8 with 1 occupied
  // it wraps to 1, finds it taken and gives 2.
  SlotBank eight{"P", {"1", "2", "3", "4", "5", "6", "7", "8"}, false};
  struct Case {
    // A pointer, so that a row can pass null for a slot that belongs to no bank; the expected
    // answer is then nullopt.
    const SlotBank* bank;
    std::string slot;
    std::vector<std::string> occupied;
    std::optional<std::string> want;
  } cases[] = {
      {&eight, "6", {"7", "8"}, "1"},  // wraps round to the bank's start
      {&eight, "6", {}, "7"},          // nothing occupied: the very next slot
      {&eight, "8", {"1"}, "2"},
      {&eight, "6", {"1", "2", "3", "4", "5", "7", "8"}, std::nullopt},  // never the slot itself
      {&eight, "9", {}, std::nullopt},  // not in the bank
      {nullptr, "6", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(next_slot_after(c.bank, c.slot, c.occupied), c.want) << c.slot;
}

// The result is the whole locator, with a number put before the last extension. Numbering starts
// at 2 and goes up past names in use: with "kick.wav" and "kick 2.wav" taken, the answer is "kick
// 3.wav".
TEST(RestorePlanBlocks, FreeLocatorBesideATakenOne) {
  KindRegistration ci{"k", "Kit", Relocation::KeepBoth, std::nullopt, true, false};
  KindRegistration cs = ci;
  cs.caseInsensitiveNames = false;
  KindRegistration six = ci;
  // The suffix " 2.wav" alone is six bytes, which uses up the limit and leaves nothing for the
  // stem, so no name can be given.
  six.maxNameBytes = 6;
  struct Case {
    const char* label;
    KindRegistration reg;
    std::string locator;
    std::vector<std::string> used;
    std::optional<std::string> want;
  } cases[] = {
      {"numbered past a taken one", cs, "sounds/kick.wav", {"sounds/kick.wav", "sounds/kick 2.wav"}, "sounds/kick 3.wav"},
      {"case-insensitive kind", ci, "sounds/kick.wav", {"sounds/kick.wav", "sounds/KICK 2.WAV"}, "sounds/kick 3.wav"},
      {"case-sensitive kind", cs, "sounds/kick.wav", {"sounds/kick.wav", "sounds/KICK 2.WAV"}, "sounds/kick 2.wav"},
      {"leading dot is no extension", cs, ".hidden", {".hidden"}, ".hidden 2"},
      {"last dot only", cs, "archive.tar.gz", {"archive.tar.gz"}, "archive.tar 2.gz"},
      {"backslashes kept", cs, "a\\b\\kick.wav", {"a\\b\\kick.wav"}, "a\\b\\kick 2.wav"},
      {"no room for the stem", six, "kick.wav", {"kick.wav"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The set of used names is built with the kind's own case flag. With the flag on, "KICK 2.WAV"
    // blocks "kick 2.wav" and the number moves on to 3; with it off, 2 is still free.
    EXPECT_EQ(name_from_locator(c.locator, c.reg, name_set(c.used, c.reg.caseInsensitiveNames)), c.want) << c.label;
  }
}

class PlanCaptureRestore : public LibFixture {
 protected:
  // Stores a capture named "Kick" and returns its id, which is what plan_capture_restore takes.
  // The default device is the one ctx reports as connected, so a row only names a device or kind
  // when that is the point of the row.
  std::string capture(RestoreTarget target, std::string device = "dev-1", std::string kind = "po32.kit") {
    auto e = new_recycle_entry(*clock, kind, "Kick",
                               DeviceCapture{device, target, {}, nullptr, Completeness::Complete});
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(write_recycle_entry(*lib, e).ok());
    return e.id;
  }
};

TEST_F(PlanCaptureRestore, DecisionTable) {
  register_kind(kit_kind());
  // Same as the kit kind except that its items may not be renamed, so a taken locator ends in
  // NameTaken instead of a numbered copy.
  KindRegistration fixed = kit_kind();
  fixed.id = "po32.fixed";
  fixed.relocation = Relocation::None;
  register_kind(fixed);

  // Only bank B can receive anything. A capture from a1 or a2 must therefore move to B, and it is
  // refused when b1 to b3 are all occupied, even under the Replace policy.
  std::vector<SlotBank> banks{{"A", {"a1", "a2"}, true}, {"B", {"b1", "b2", "b3"}, false}};
  // Takes the occupied slots first, though RestoreContext lists locators first. Passing nullopt as
  // the device means that none is connected.
  auto ctx = [&](std::vector<std::string> slots, OnSlotTaken how, std::vector<std::string> locs = {},
                 std::optional<std::string> dev = std::string("dev-1")) {
    return RestoreContext{std::move(locs), std::move(slots), std::move(dev), how, banks};
  };
  auto slot = [](std::string s, std::optional<std::string> l = std::nullopt) { return RestoreTarget{l, s}; };
  auto loc = [](std::string l) { return RestoreTarget{l, std::nullopt}; };
  // The optional string is the free slot offered along with a refusal: b2 taken under Refuse
  // suggests b3, while z9, which is in no bank, has nothing to suggest.
  auto refused = [](RestoreRefusal r, std::optional<std::string> f = std::nullopt) { return refused_plan(r, f); };
  // ro marks a plan that left a read-only slot. From a1 with b1 occupied the plan goes to b2 and
  // carries its locator along unchanged, although that locator is among the taken ones.
  auto outcome = [](PlanOutcome o, std::string name, RestoreTarget t, bool ro = false) {
    RestorePlan p;
    p.outcome = o;
    p.name = std::move(name);
    p.target = std::move(t);
    p.fromReadOnly = ro;
    return p;
  };
  // The name is left at its default here, unlike in the plans made by outcome(); the new name
  // shows only in the target's locator.
  RestorePlan keep_both;
  keep_both.outcome = PlanOutcome::KeepBoth;
  keep_both.target = RestoreTarget{"s/kick 2.wav", std::nullopt};

  struct Case {
    const char* label;
    // capture() runs while the table is being initialised, so all entries are stored before the
    // loop plans the first one.
    std::string entry;
    RestoreContext ctx;
    RestorePlan want;
  } cases[] = {
      {"unknown kind", capture(slot("b1"), "dev-1", "po99.nothing"), ctx({}, OnSlotTaken::Refuse),
       refused(RestoreRefusal::UnknownKind)},
      {"no target", capture({}), ctx({}, OnSlotTaken::Refuse), refused(RestoreRefusal::NoTarget)},
      {"unassigned capture", capture(slot("b1"), "unassigned"), ctx({}, OnSlotTaken::Refuse),
       refused(RestoreRefusal::DeviceNotConnected)},
      {"no device connected", capture(slot("b1")), ctx({}, OnSlotTaken::Refuse, {}, std::nullopt),
       refused(RestoreRefusal::DeviceNotConnected)},
      {"another device", capture(slot("b1")), ctx({}, OnSlotTaken::Refuse, {}, std::string("dev-2")),
       refused(RestoreRefusal::DeviceNotConnected)},
      {"read-only slot", capture(slot("a1", "s/kick.wav")), ctx({"b1"}, OnSlotTaken::Refuse, {"s/kick.wav"}),
       outcome(PlanOutcome::NextFreeSlot, "Kick", slot("b2", "s/kick.wav"), true)},
      {"read-only slot, none free", capture(slot("a2")), ctx({"b1", "b2", "b3"}, OnSlotTaken::Replace),
       refused(RestoreRefusal::NoFreeSlot)},
      {"taken slot, refuse", capture(slot("b2")), ctx({"b2"}, OnSlotTaken::Refuse),
       refused(RestoreRefusal::SlotOccupied, "b3")},
      {"taken slot, replace", capture(slot("b2")), ctx({"b2"}, OnSlotTaken::Replace),
       outcome(PlanOutcome::Replace, "Kick", slot("b2"))},
      {"taken slot, next free", capture(slot("b3")), ctx({"b3"}, OnSlotTaken::NextFreeSlot),
       outcome(PlanOutcome::NextFreeSlot, "Kick", slot("b1"))},
      {"taken slot, bank full", capture(slot("b3")), ctx({"b1", "b2", "b3"}, OnSlotTaken::NextFreeSlot),
       refused(RestoreRefusal::NoFreeSlot)},
      {"taken slot in no bank", capture(slot("z9")), ctx({"z9"}, OnSlotTaken::NextFreeSlot),
       refused(RestoreRefusal::SlotOccupied)},
      {"free locator", capture(loc("s/kick.wav")), ctx({}, OnSlotTaken::Refuse, {"s/snare.wav"}),
       outcome(PlanOutcome::Original, "Kick", loc("s/kick.wav"))},
      {"taken locator keeps both", capture(loc("s/kick.wav")), ctx({}, OnSlotTaken::Refuse, {"S/KICK.WAV"}),
       keep_both},
      {"taken locator, fixed names", capture(loc("s/kick.wav"), "dev-1", "po32.fixed"),
       ctx({}, OnSlotTaken::Refuse, {"s/kick.wav"}), refused(RestoreRefusal::NameTaken)},
      {"free slot, no locator", capture(slot("b1")), ctx({"b2"}, OnSlotTaken::Refuse),
       outcome(PlanOutcome::Original, "Kick", slot("b1"))},
  };
  for (const auto& c : cases) {
    auto r = plan_capture_restore(*lib, c.entry, c.ctx);
    // Rows that expect a refusal must also pass this check. It is fatal because the next line
    // dereferences the result.
    ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.label;
  }
}

TEST_F(PlanCaptureRestore, FailuresBeforeAnyPlan) {
  register_kind(kit_kind());
  // A well-formed id that no entry has. The empty context is enough, as the lookup fails before it
  // matters.
  auto missing = plan_capture_restore(*lib, "00000000-0000-4000-8000-000000000000", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "not found: recycle entry 00000000-0000-4000-8000-000000000000");
  // This entry comes from a library asset, not from a device, so there is no captured target to
  // plan for.
  auto e = stored_entry(asset("Kick", {}));
  auto lib_entry = plan_capture_restore(*lib, e.id, {});
  ASSERT_FALSE(lib_entry.ok());
  EXPECT_EQ(lib_entry.error().message(), "invalid request: entry " + e.id + " is not a device capture");
}

}  // namespace
}  // namespace lib2test
