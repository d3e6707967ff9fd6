/*
 * Builds new records with their ids and times filled in, and gives uniform access to the parts
 * that the alternatives of a RecycleContent have in common. Nothing is stored here: the new_
 * functions return plain values, which reach the disk and the library's maps only when a caller
 * writes them.
 */
#include "library/records.h"

#include <limits>

#include "library/clock.h"
#include "library/hash.h"
#include "library/paths_names.h"

namespace kestrine::library {

// Right only while the variant lists its alternatives in the order of RecycleType, since the index
// is cast unchecked.
RecycleType content_type(const RecycleContent& c) { return static_cast<RecycleType>(c.index()); }

const std::vector<Member>& content_members(const RecycleContent& c) {
  // The spelled-out return type is needed: with a deduced one the lambda would return a copy, and
  // the caller would get a reference to a dead temporary.
  return std::visit([](const auto& v) -> const std::vector<Member>& { return v.members; }, c);
}

std::vector<Member>& content_members(RecycleContent& c) {
  return std::visit([](auto& v) -> std::vector<Member>& { return v.members; }, c);
}

const JsonValue& content_metadata(const RecycleContent& c) {
  return std::visit([](const auto& v) -> const JsonValue& { return v.metadata; }, c);
}

Completeness content_completeness(const RecycleContent& c) {
  return std::visit([](const auto& v) { return v.completeness; }, c);
}

// Never fails: a detail that is no object, a missing key or a value that is no array gives an
// empty list, and elements that are not strings are skipped, so ["a", 5, "b"] gives a and b.
std::vector<std::string> detail_id_list(const Op& op, std::string_view key) {
  std::vector<std::string> out;
  if (!op.detail.is_object()) return out;
  auto it = op.detail.find(std::string(key));
  if (it == op.detail.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

Result<std::string> validate_device_name(std::string_view key, std::string_view text) {
  std::string trimmed = trim_white_space(text);
  if (trimmed.empty() || has_control_character(trimmed))
    return LibraryError::invalid(std::string(key) + " is empty or has a control character");
  // Callers should store this result, not their input, since the checks ran on the trimmed text.
  return trimmed;
}

std::uint64_t bin_expiry(std::uint64_t deletedAt) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // The comparison comes before the sum because unsigned addition would wrap, giving a late
  // deletion an expiry in the past; it stops at the maximum instead.
  return deletedAt > max - kBinRetentionMs ? max : deletedAt + kBinRetentionMs;
}

Op new_op(Clock& clock, OpKind kind, std::optional<std::string> assetId, std::optional<std::string> entryId) {
  // One clock reading serves the history entry and both times, so they agree exactly.
  const std::uint64_t now = clock.now_ms();
  Op op;
  op.id = new_uuid_v4();
  op.kind = kind;
  op.state = OpState::Planned;
  op.assetId = std::move(assetId);
  op.entryId = std::move(entryId);
  op.history.push_back({OpState::Planned, now});
  op.createdAt = now;
  op.updatedAt = now;
  return op;
}

RecycleEntry new_recycle_entry(Clock& clock, std::string kind, std::string name, RecycleContent content) {
  const std::uint64_t now = clock.now_ms();
  RecycleEntry e;
  e.id = new_uuid_v4();
  e.kind = std::move(kind);
  e.name = std::move(name);
  e.deletedAt = now;
  e.expiresAt = bin_expiry(now);
  e.content = std::move(content);
  return e;
}

DeviceInstance new_device_instance(Clock& clock, std::string familyId, std::string modelId, std::string name,
                                   std::optional<std::string> serial, DeviceIdentity identity) {
  const std::uint64_t now = clock.now_ms();
  DeviceInstance d;
  d.id = new_uuid_v4();
  d.familyId = std::move(familyId);
  d.modelId = std::move(modelId);
  d.name = std::move(name);
  d.serial = std::move(serial);
  d.identity = identity;
  d.createdAt = now;
  d.lastSeenAt = now;
  return d;
}

bool device_has_serial(const DeviceInstance& device, std::string_view familyId, std::string_view serial) {
  // A device without a serial matches nothing.
  return device.familyId == familyId && device.serial && *device.serial == serial;
}

std::string legacy_record_id(std::string_view legacyKey) {
  // The same key gives the same id each time, which is how write_legacy_marker finds that a marker
  // exists. Digits 0 to 31 of the 64 are used, cut 8-4-4-4-12.
  std::string hex = sha256_hex(legacyKey);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace kestrine::library
