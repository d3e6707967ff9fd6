/*
 * Works out where a binned device capture can go back, without changing the library or the device.
 * plan_capture_restore checks the kind, the target, the device, the slot and then the locator, and
 * the first check that settles the matter returns the plan. What is in use comes from the caller's
 * RestoreContext, so a plan is only as current as that snapshot. A missing entry or one that is
 * not a capture is an error, while the other refusals come back as a plan with a reason.
 */
#include "library/restore_plan.h"

#include <algorithm>

#include "library/kinds_names.h"
#include "library/paths_names.h"

namespace kestrine::library {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

bool in_read_only_bank(const std::vector<SlotBank>& banks, std::string_view slot) {
  for (const auto& b : banks) {
    if (b.readOnly && contains(b.slots, slot)) return true;
  }
  return false;
}

// The order of the banks and of their slots is the order of preference; the first writable slot
// not in use wins.
std::optional<std::string> next_free_slot(const std::vector<SlotBank>& banks,
                                          const std::vector<std::string>& occupied) {
  for (const auto& b : banks) {
    if (b.readOnly) continue;
    for (const auto& s : b.slots) {
      if (!contains(occupied, s)) return s;
    }
  }
  return std::nullopt;
}

// Searches one bank forward from the slot and wraps round. With slots a1 to a4 and a3 taken, it
// tries a4, a1 and a2; k stops short of n, so a3 itself is not offered again.
std::optional<std::string> next_slot_after(const SlotBank* bank, std::string_view slot,
                                           const std::vector<std::string>& occupied) {
  if (bank == nullptr) return std::nullopt;
  auto it = std::find(bank->slots.begin(), bank->slots.end(), slot);
  if (it == bank->slots.end()) return std::nullopt;
  std::size_t at = static_cast<std::size_t>(it - bank->slots.begin());
  std::size_t n = bank->slots.size();
  for (std::size_t k = 1; k < n; ++k) {
    const std::string& s = bank->slots[(at + k) % n];
    if (!contains(occupied, s)) return s;
  }
  return std::nullopt;
}

// Lookups in the result must normalize with the same flag, or equal names will not meet.
std::unordered_set<std::string> name_set(const std::vector<std::string>& texts, bool case_insensitive) {
  std::unordered_set<std::string> out;
  for (const auto& t : texts) out.insert(normalize_name(t, case_insensitive));
  return out;
}

std::optional<std::string> name_from_locator(std::string_view locator, const KindRegistration& reg,
                                             const std::unordered_set<std::string>& names) {
  // Both separators are accepted and the folder keeps its own: "sounds/kick.wav" splits into
  // "sounds/", "kick" and ".wav".
  std::size_t sep = locator.find_last_of("/\\");
  std::string_view folder = sep == std::string_view::npos ? std::string_view() : locator.substr(0, sep + 1);
  std::string_view file = sep == std::string_view::npos ? locator : locator.substr(sep + 1);
  std::size_t dot = file.rfind('.');
  std::string_view stem = file;
  std::string_view ext;
  // A leading dot is part of the stem, so ".kit" has no extension.
  if (dot != std::string_view::npos && dot != 0) {
    stem = file.substr(0, dot);
    ext = file.substr(dot);
  }
  for (std::uint32_t n = 2; n <= kMaxClashNumber; ++n) {
    std::string candidate = fit_name_with_suffix(stem, ext, n, reg.maxNameBytes);
    // Nothing of the stem is left: the new name would not name the same thing.
    if (candidate.size() <= ext.size() + 2) return std::nullopt;
    std::string full = std::string(folder) + candidate;
    // The whole locator is compared, folder included, so the same file name in another folder is
    // no clash.
    if (!names.contains(normalize_name(full, reg.caseInsensitiveNames))) return full;
  }
  return std::nullopt;
}

RestorePlan plan_slot_result(std::string name, std::optional<std::string> locator, std::string slot,
                             bool fromReadOnly) {
  RestorePlan p;
  p.outcome = PlanOutcome::NextFreeSlot;
  p.name = std::move(name);
  p.target.locator = std::move(locator);
  p.target.slot = std::move(slot);
  p.fromReadOnly = fromReadOnly;
  return p;
}

RestorePlan refused_plan(RestoreRefusal reason, std::optional<std::string> nextFreeSlot) {
  RestorePlan p;
  p.outcome = PlanOutcome::Refused;
  p.reason = reason;
  p.nextFreeSlot = std::move(nextFreeSlot);
  return p;
}

Result<RestorePlan> plan_capture_restore(const Library& lib, std::string_view entry_id, const RestoreContext& ctx) {
  auto it = lib.recycle.find(std::string(entry_id));
  if (it == lib.recycle.end()) return LibraryError::not_found("recycle entry " + std::string(entry_id));
  const RecycleEntry& e = it->second;
  const auto* cap = std::get_if<DeviceCapture>(&e.content);
  if (cap == nullptr) return LibraryError::invalid("entry " + std::string(entry_id) + " is not a device capture");
  auto reg = kind_policy(lib, e.kind);
  if (!reg) return refused_plan(RestoreRefusal::UnknownKind);
  const RestoreTarget& t = cap->restoreTarget;
  if (!t.locator && !t.slot) return refused_plan(RestoreRefusal::NoTarget);
  // An unassigned capture is refused even if the context names a connected device, since it
  // belongs to no particular one.
  if (cap->deviceInstanceId == kUnassignedDevice || !ctx.connectedDeviceInstanceId ||
      *ctx.connectedDeviceInstanceId != cap->deviceInstanceId) {
    return refused_plan(RestoreRefusal::DeviceNotConnected);
  }
  auto original = [&] {
    RestorePlan p;
    p.outcome = PlanOutcome::Original;
    p.name = e.name;
    p.target = t;
    return p;
  };
  if (t.slot) {
    const std::string& s = *t.slot;
    // Checked before occupancy, so onSlotTaken has no say here: a read-only slot can't be written
    // whether or not it is in use.
    if (in_read_only_bank(ctx.slotBanks, s)) {
      auto f = next_free_slot(ctx.slotBanks, ctx.occupiedSlots);
      if (!f) return refused_plan(RestoreRefusal::NoFreeSlot);
      return plan_slot_result(e.name, t.locator, *f, true);
    }
    if (contains(ctx.occupiedSlots, s)) {
      // Stays null when the slot is taken but no listed bank holds it; next_slot_after then
      // returns nothing.
      const SlotBank* bank = nullptr;
      for (const auto& b : ctx.slotBanks) {
        if (contains(b.slots, s)) {
          bank = &b;
          break;
        }
      }
      auto f = next_slot_after(bank, s, ctx.occupiedSlots);
      switch (ctx.onSlotTaken) {
        // The refusal still carries the next free slot, if there is one, for the caller to offer.
        case OnSlotTaken::Refuse: return refused_plan(RestoreRefusal::SlotOccupied, f);
        // Returns ahead of the locator check, so a target with both parts is replaced on the
        // strength of its slot.
        case OnSlotTaken::Replace: {
          RestorePlan p = original();
          p.outcome = PlanOutcome::Replace;
          return p;
        }
        case OnSlotTaken::NextFreeSlot:
          // Without a bank there was nowhere to search, which is reported as the slot being
          // occupied and not as a full bank.
          if (bank == nullptr) return refused_plan(RestoreRefusal::SlotOccupied);
          if (!f) return refused_plan(RestoreRefusal::NoFreeSlot);
          return plan_slot_result(e.name, t.locator, *f, false);
      }
    }
  }
  // Reached with no slot in the target, or with one that is writable and free.
  if (t.locator) {
    auto occupied = name_set(ctx.occupiedLocators, reg->caseInsensitiveNames);
    if (!occupied.contains(normalize_name(*t.locator, reg->caseInsensitiveNames))) return original();
    // Only kinds that relocate by keeping both may get a numbered name.
    if (reg->relocation != Relocation::KeepBoth) return refused_plan(RestoreRefusal::NameTaken);
    auto n = name_from_locator(*t.locator, *reg, occupied);
    if (!n) return refused_plan(RestoreRefusal::NameTaken);
    RestorePlan p;
    p.outcome = PlanOutcome::KeepBoth;
    p.target.locator = *n;
    p.target.slot = t.slot;
    return p;
  }
  // The target is a free slot with no locator.
  return original();
}

}  // namespace kestrine::library
