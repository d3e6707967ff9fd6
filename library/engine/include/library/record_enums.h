// The enumerations of the library's records, with their kebab-case spellings
// (record files, replies) and CamelCase display names (messages).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrine::library {

enum class OpKind : std::uint8_t {
  Import, Capture, DeleteToBin, RestoreFromBin, BinDelete, BinAppItem, LegacyImport, AppRestore,
  DevicePull, DeviceSend, DeviceDelete, DeviceRename, DeviceRestore,
};

enum class OpState : std::uint8_t {
  Planned, RecoveryVerified, Writing, Verifying, Committed, Interrupted, RecoveryRequired,
};

enum class DeviceIdentity : std::uint8_t { Verified, UserBound, Unresolved };

enum class Completeness : std::uint8_t { Complete, Partial, Unknown };

enum class ProvenanceMethod : std::uint8_t { Imported, Pulled, Created, Restored };

// The `type` tag of a recycle-bin entry: which content it holds.
enum class RecycleType : std::uint8_t { Library, DeviceCapture, AppItem };

enum class RestoreRefusal : std::uint8_t {
  SlotOccupied, NameTaken, NoTarget, UnknownKind, DeviceNotConnected, NoFreeSlot,
};

// Kebab-case spelling as written in record files and replies.
std::string_view spelling(OpKind v);
std::string_view spelling(OpState v);
std::string_view spelling(DeviceIdentity v);
std::string_view spelling(Completeness v);
std::string_view spelling(ProvenanceMethod v);
std::string_view spelling(RecycleType v);
std::string_view spelling(RestoreRefusal v);

// CamelCase name used inside messages.
std::string_view display_name(OpKind v);
std::string_view display_name(OpState v);
std::string_view display_name(RestoreRefusal v);

// Exact, case-sensitive lookups of a spelling.
std::optional<OpKind> parse_op_kind(std::string_view s);
std::optional<OpState> parse_op_state(std::string_view s);
std::optional<DeviceIdentity> parse_device_identity(std::string_view s);
std::optional<Completeness> parse_completeness(std::string_view s);
std::optional<ProvenanceMethod> parse_provenance_method(std::string_view s);
std::optional<RecycleType> parse_recycle_type(std::string_view s);
std::optional<RestoreRefusal> parse_restore_refusal(std::string_view s);

// Every spelling of an enumeration, in declared order (for "unknown variant" messages).
std::span<const std::string_view> op_kind_spellings();
std::span<const std::string_view> op_state_spellings();
std::span<const std::string_view> device_identity_spellings();
std::span<const std::string_view> completeness_spellings();
std::span<const std::string_view> provenance_method_spellings();
std::span<const std::string_view> recycle_type_spellings();
std::span<const std::string_view> restore_refusal_spellings();

// Committed and interrupted are settled; the other five are not.
constexpr bool is_settled(OpState s) { return s == OpState::Committed || s == OpState::Interrupted; }

// Kinds 0..7 are begun and moved only by the library; 8..12 by apps.
constexpr bool is_local_kind(OpKind k) { return static_cast<int>(k) <= static_cast<int>(OpKind::AppRestore); }

}  // namespace kestrine::library
