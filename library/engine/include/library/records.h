// The library's records as held in memory. Their file layout (key order, optional
// keys) is written by json_writer.h and read back by json_reader.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/record_enums.h"
#include "library/result.h"

namespace kestrine::library {

class Clock;

// Free JSON values (`metadata`, `detail`): objects are key-sorted maps, so they
// write back with their keys in ascending byte order.
using JsonValue = nlohmann::json;

inline constexpr std::uint32_t kSchemaVersion = 1;
// 30 days.
inline constexpr std::uint64_t kBinRetentionMs = 2592000000ULL;
inline constexpr std::string_view kUnassignedDevice = "unassigned";

struct LibraryInfo {
  std::uint32_t schemaVersion = kSchemaVersion;
  std::string libraryId;
  std::uint64_t createdAt = 0;
  bool operator==(const LibraryInfo&) const = default;
};

struct Member {
  std::string path;
  std::string hash;
  std::uint64_t bytes = 0;
  std::string role;
  bool operator==(const Member&) const = default;
};

struct Provenance {
  ProvenanceMethod method = ProvenanceMethod::Imported;
  std::uint64_t at = 0;
  std::string appId;
  std::string appVersion;
  std::optional<std::string> deviceInstanceId;
  std::optional<std::string> sourceLocator;
  bool operator==(const Provenance&) const = default;
};

struct AssetManifest {
  std::uint32_t schemaVersion = kSchemaVersion;
  std::string id;
  std::string kind;
  std::string name;
  std::vector<Member> members;
  JsonValue metadata;  // null when absent
  std::vector<std::string> tags;
  Completeness completeness = Completeness::Complete;
  Provenance provenance;
  std::uint64_t createdAt = 0;
  std::uint64_t updatedAt = 0;
  bool operator==(const AssetManifest&) const = default;
};

struct RestoreTarget {
  std::optional<std::string> locator;
  std::optional<std::string> slot;
  bool operator==(const RestoreTarget&) const = default;
};

struct DeviceCapture {
  std::string deviceInstanceId;  // or "unassigned"
  RestoreTarget restoreTarget;
  std::vector<Member> members;
  JsonValue metadata;
  Completeness completeness = Completeness::Complete;
  bool operator==(const DeviceCapture&) const = default;
};

struct AppOrigin {
  std::string appStore;
  std::string recordId;
  bool operator==(const AppOrigin&) const = default;
};

struct AppItem {
  AppOrigin origin;
  std::vector<Member> members;
  JsonValue metadata;
  Completeness completeness = Completeness::Complete;
  bool operator==(const AppItem&) const = default;
};

// Index order matches RecycleType: library asset, device capture, app item.
using RecycleContent = std::variant<AssetManifest, DeviceCapture, AppItem>;

struct RecycleEntry {
  std::uint32_t schemaVersion = kSchemaVersion;
  std::string id;
  std::string kind;
  std::string name;
  std::uint64_t deletedAt = 0;
  std::uint64_t expiresAt = 0;
  std::optional<std::uint64_t> importExpiresAt;
  bool pinned = false;
  std::uint64_t useGeneration = 0;
  std::optional<std::string> legacyKey;
  RecycleContent content;
  bool operator==(const RecycleEntry&) const = default;
};

RecycleType content_type(const RecycleContent& c);
// The members of whichever content the entry holds.
const std::vector<Member>& content_members(const RecycleContent& c);
std::vector<Member>& content_members(RecycleContent& c);
const JsonValue& content_metadata(const RecycleContent& c);
Completeness content_completeness(const RecycleContent& c);

struct MoveRecord {
  std::uint64_t index = 0;
  std::string from;
  std::string hash;
  std::uint64_t bytes = 0;
  bool operator==(const MoveRecord&) const = default;
};

struct OpTransition {
  OpState state = OpState::Planned;
  std::uint64_t at = 0;
  bool operator==(const OpTransition&) const = default;
};

struct Op {
  std::uint32_t schemaVersion = kSchemaVersion;
  std::string id;
  OpKind kind = OpKind::Import;
  OpState state = OpState::Planned;
  bool destructive = false;
  std::optional<std::string> assetId;
  std::optional<std::string> entryId;
  std::optional<std::uint64_t> entryGeneration;
  std::optional<std::string> recoveryEntryId;
  std::optional<std::string> deviceInstanceId;
  std::optional<RestoreTarget> target;
  std::vector<std::string> objects;
  std::vector<MoveRecord> moves;
  JsonValue detail;  // null when the op has none
  std::optional<std::string> error;
  std::vector<OpTransition> history;
  std::uint64_t createdAt = 0;
  std::uint64_t updatedAt = 0;
  bool operator==(const Op&) const = default;
};

struct DeviceInstance {
  std::uint32_t schemaVersion = kSchemaVersion;
  std::string id;
  std::string familyId;
  std::string modelId;
  std::string name;
  std::optional<std::string> serial;
  DeviceIdentity identity = DeviceIdentity::Unresolved;
  std::uint64_t createdAt = 0;
  std::uint64_t lastSeenAt = 0;
  bool operator==(const DeviceInstance&) const = default;
};

struct LegacyMarker {
  std::uint32_t schemaVersion = kSchemaVersion;
  std::string id;
  std::string legacyKey;
  std::string entryId;
  std::uint64_t importedAt = 0;
  bool operator==(const LegacyMarker&) const = default;
};

// What recovery reports when an operation's state changed.
struct RecoveredOp {
  std::string id;
  OpKind kind = OpKind::Import;
  OpState from = OpState::Planned;
  OpState to = OpState::Planned;
  bool operator==(const RecoveredOp&) const = default;
};

// The open report of the journal pass.
struct StatusReport {
  std::string libraryId;
  std::vector<RecoveredOp> recovered;
  std::vector<std::string> recoveryRequired;
  std::vector<std::string> corrupt;
  std::uint64_t pruned = 0;
};

// --- helpers over records ---

// The strings of the JSON array under `key` of the op's detail; non-strings skipped;
// empty when detail is not an object, has no such key, or holds no array there.
std::vector<std::string> detail_id_list(const Op& op, std::string_view key);
inline std::vector<std::string> string_list_at(const Op& op, std::string_view key) {
  return detail_id_list(op, key);
}

// Trims Unicode White_Space; Invalid "<key> is empty or has a control character".
Result<std::string> validate_device_name(std::string_view key, std::string_view text);

// deletedAt + 30 days, saturating at the largest u64.
std::uint64_t bin_expiry(std::uint64_t deletedAt);

// Constructors: each reads the clock's now_ms once and writes nothing.
Op new_op(Clock& clock, OpKind kind, std::optional<std::string> assetId, std::optional<std::string> entryId);
RecycleEntry new_recycle_entry(Clock& clock, std::string kind, std::string name, RecycleContent content);
DeviceInstance new_device_instance(Clock& clock, std::string familyId, std::string modelId, std::string name,
                                   std::optional<std::string> serial, DeviceIdentity identity);
// True when the device has this family and a serial equal to `serial` (byte for byte).
bool device_has_serial(const DeviceInstance& device, std::string_view familyId, std::string_view serial);
// First 32 hex digits of SHA-256(key), grouped 8-4-4-4-12.
std::string legacy_record_id(std::string_view legacyKey);

}  // namespace kestrine::library
