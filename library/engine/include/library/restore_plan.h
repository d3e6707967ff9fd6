// Where a binned device capture should go back on its device. Pure: nothing here
// touches the disk or the journal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/library.h"
#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

struct SlotBank {
  std::string id;
  std::vector<std::string> slots;  // in the bank's order
  bool readOnly = false;
};

enum class OnSlotTaken : std::uint8_t { Refuse, NextFreeSlot, Replace };

// What the app says the connected device holds now.
struct RestoreContext {
  std::vector<std::string> occupiedLocators;
  std::vector<std::string> occupiedSlots;
  std::optional<std::string> connectedDeviceInstanceId;
  OnSlotTaken onSlotTaken = OnSlotTaken::Refuse;
  std::vector<SlotBank> slotBanks;
};

enum class PlanOutcome : std::uint8_t { Original, KeepBoth, NextFreeSlot, Replace, Refused };

struct RestorePlan {
  PlanOutcome outcome = PlanOutcome::Original;
  std::string name;             // Original, NextFreeSlot, Replace
  RestoreTarget target;         // all but Refused
  bool fromReadOnly = false;    // NextFreeSlot
  RestoreRefusal reason = RestoreRefusal::NoTarget;  // Refused
  std::optional<std::string> nextFreeSlot;           // Refused with a free slot found
  bool operator==(const RestorePlan&) const = default;
};

// True when some read-only bank lists the slot.
bool in_read_only_bank(const std::vector<SlotBank>& banks, std::string_view slot);
// The first slot of a writable bank, in bank and slot order, that is not occupied.
std::optional<std::string> next_free_slot(const std::vector<SlotBank>& banks,
                                          const std::vector<std::string>& occupied);
// The first free slot after `slot` in its bank, wrapping round to the bank's start;
// never the slot itself; none without a bank or when the slot is not in it.
std::optional<std::string> next_slot_after(const SlotBank* bank, std::string_view slot,
                                           const std::vector<std::string>& occupied);
// The normal forms of the texts (lower-cased when case_insensitive).
std::unordered_set<std::string> name_set(const std::vector<std::string>& texts, bool case_insensitive);
// A free numbered locator beside a taken one ("sounds/kick 2.wav"), or none.
std::optional<std::string> name_from_locator(std::string_view locator, const KindRegistration& reg,
                                             const std::unordered_set<std::string>& names);
// A next-free-slot answer.
RestorePlan plan_slot_result(std::string name, std::optional<std::string> locator, std::string slot,
                             bool fromReadOnly);
RestorePlan refused_plan(RestoreRefusal reason, std::optional<std::string> nextFreeSlot = std::nullopt);

// The whole decision for one bin entry: NotFound "recycle entry {}", Invalid "entry {} is not
// a device capture", otherwise a plan (a refusal is a plan, not an error).
Result<RestorePlan> plan_capture_restore(const Library& lib, std::string_view entry_id, const RestoreContext& ctx);

}  // namespace kestrine::library
