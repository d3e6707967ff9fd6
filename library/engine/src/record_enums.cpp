/*
 * Converts the record enums to text and back through constant arrays in which an entry's position
 * is the numeric value of its enumerator. The spelling functions index an array through at, the
 * parse functions search that same array through lookup, and the span functions hand it out whole,
 * so the directions share one list. Nothing here checks the enums themselves: the arrays hold only
 * while the enumerators count up from 0 without gaps, in the order of the entries.
 */
#include "library/record_enums.h"

#include <array>
#include <string_view>

namespace kestrine::library {
namespace {

// A new kind needs the same position here, in kOpKindDisplay and in the enum, or each later name
// shifts by one. The size must grow with it: too many entries fail to compile, but too few leave
// empty views at the end without an error.
constexpr std::array<std::string_view, 13> kOpKind = {
    "import", "capture", "delete-to-bin", "restore-from-bin", "bin-delete", "bin-app-item", "legacy-import",
    "app-restore", "device-pull", "device-send", "device-delete", "device-rename", "device-restore"};
// Parallel to kOpKind: index 2 is "delete-to-bin" there and "DeleteToBin" here. parse_op_kind does
// not search this array, so a display name does not parse back.
constexpr std::array<std::string_view, 13> kOpKindDisplay = {
    "Import", "Capture", "DeleteToBin", "RestoreFromBin", "BinDelete", "BinAppItem", "LegacyImport",
    "AppRestore", "DevicePull", "DeviceSend", "DeviceDelete", "DeviceRename", "DeviceRestore"};
constexpr std::array<std::string_view, 7> kOpState = {
    "planned", "recovery-verified", "writing", "verifying", "committed", "interrupted", "recovery-required"};
constexpr std::array<std::string_view, 7> kOpStateDisplay = {
    "Planned", "RecoveryVerified", "Writing", "Verifying", "Committed", "Interrupted", "RecoveryRequired"};
constexpr std::array<std::string_view, 3> kIdentity = {"verified", "user-bound", "unresolved"};
constexpr std::array<std::string_view, 3> kCompleteness = {"complete", "partial", "unknown"};
constexpr std::array<std::string_view, 4> kMethod = {"imported", "pulled", "created", "restored"};
// content_type casts the index of a RecycleContent alternative to RecycleType, so this order is
// tied to that variant as well as to the enum.
constexpr std::array<std::string_view, 3> kRecycleType = {"library", "device-capture", "app-item"};
constexpr std::array<std::string_view, 6> kRefusal = {"slot-occupied", "name-taken", "no-target",
                                                      "unknown-kind", "device-not-connected", "no-free-slot"};
constexpr std::array<std::string_view, 6> kRefusalDisplay = {"SlotOccupied", "NameTaken", "NoTarget",
                                                             "UnknownKind", "DeviceNotConnected", "NoFreeSlot"};

template <class E, std::size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& table, std::string_view s) {
  // The comparison is exact, including case: "capture" matches kOpKind at i = 1 and becomes
  // static_cast<OpKind>(1), while "Capture" reaches the end and gives nullopt.
  for (std::size_t i = 0; i < N; ++i)
    if (table[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

template <class E, std::size_t N>
std::string_view at(const std::array<std::string_view, N>& table, E v) {
  auto i = static_cast<std::size_t>(v);
  // A value past the table gives an empty view instead of a read out of bounds. The views refer to
  // string literals, so callers may keep them.
  return i < N ? table[i] : std::string_view{};
}

}  // namespace

std::string_view spelling(OpKind v) { return at(kOpKind, v); }
std::string_view spelling(OpState v) { return at(kOpState, v); }
std::string_view spelling(DeviceIdentity v) { return at(kIdentity, v); }
std::string_view spelling(Completeness v) { return at(kCompleteness, v); }
std::string_view spelling(ProvenanceMethod v) { return at(kMethod, v); }
std::string_view spelling(RecycleType v) { return at(kRecycleType, v); }
std::string_view spelling(RestoreRefusal v) { return at(kRefusal, v); }

std::string_view display_name(OpKind v) { return at(kOpKindDisplay, v); }
std::string_view display_name(OpState v) { return at(kOpStateDisplay, v); }
std::string_view display_name(RestoreRefusal v) { return at(kRefusalDisplay, v); }

std::optional<OpKind> parse_op_kind(std::string_view s) { return lookup<OpKind>(kOpKind, s); }
std::optional<OpState> parse_op_state(std::string_view s) { return lookup<OpState>(kOpState, s); }
std::optional<DeviceIdentity> parse_device_identity(std::string_view s) { return lookup<DeviceIdentity>(kIdentity, s); }
std::optional<Completeness> parse_completeness(std::string_view s) { return lookup<Completeness>(kCompleteness, s); }
std::optional<ProvenanceMethod> parse_provenance_method(std::string_view s) {
  return lookup<ProvenanceMethod>(kMethod, s);
}
std::optional<RecycleType> parse_recycle_type(std::string_view s) { return lookup<RecycleType>(kRecycleType, s); }
std::optional<RestoreRefusal> parse_restore_refusal(std::string_view s) {
  return lookup<RestoreRefusal>(kRefusal, s);
}

// The arrays have static storage, so these spans stay valid for the whole run, and entry i is the
// spelling of value i.
std::span<const std::string_view> op_kind_spellings() { return kOpKind; }
std::span<const std::string_view> op_state_spellings() { return kOpState; }
std::span<const std::string_view> device_identity_spellings() { return kIdentity; }
std::span<const std::string_view> completeness_spellings() { return kCompleteness; }
std::span<const std::string_view> provenance_method_spellings() { return kMethod; }
std::span<const std::string_view> recycle_type_spellings() { return kRecycleType; }
std::span<const std::string_view> restore_refusal_spellings() { return kRefusal; }

}  // namespace kestrine::library
