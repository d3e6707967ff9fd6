/*
 * Serialises library records to JSON text by streaming them through a RecordWriter. The write_
 * functions issue begin, key, value and end calls straight from the record's fields, so the order
 * of calls is the order of keys in the output, and nested records go into the same writer at its
 * current position. The _json functions at the end each start a fresh writer with the requested
 * layout, run one record through it and return the text from take(). The writer is the sole state
 * shared between calls, so each key must be followed by exactly one value and each begin matched
 * by its end.
 */
#include "library/json_writer.h"

namespace kestrine::library {

// ---- records ----

void write_member(RecordWriter& w, const Member& m) {
  w.begin_object();
  w.key("path"); w.string_value(m.path);
  w.key("hash"); w.string_value(m.hash);
  w.key("bytes"); w.u64_value(m.bytes);
  w.key("role"); w.string_value(m.role);
  w.end_object();
}

// An empty vector still opens and closes the array, so the caller's key gets [] and is never left
// without a value.
static void write_members(RecordWriter& w, const std::vector<Member>& members) {
  w.begin_array();
  for (const auto& m : members) write_member(w, m);
  w.end_array();
}

static void write_strings(RecordWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string_value(s);
  w.end_array();
}

// The key is written after the check, so an absent value leaves out the whole pair instead of
// producing null. A string that is present but empty still counts as present and is written.
static void opt_string(RecordWriter& w, std::string_view k, const std::optional<std::string>& v) {
  if (!v) return;
  w.key(k);
  w.string_value(*v);
}

// Tests presence, not the number: an entryGeneration holding 0 is written as 0, while an unset one
// has no key at all.
static void opt_u64(RecordWriter& w, std::string_view k, const std::optional<std::uint64_t>& v) {
  if (!v) return;
  w.key(k);
  w.u64_value(*v);
}

void write_asset_manifest(RecordWriter& w, const AssetManifest& r) {
  w.begin_object();
  w.key("schemaVersion"); w.u64_value(r.schemaVersion);
  w.key("id"); w.string_value(r.id);
  w.key("kind"); w.string_value(r.kind);
  w.key("name"); w.string_value(r.name);
  w.key("members"); write_members(w, r.members);
  // Metadata goes through json_value, not string_value, so it is nested as structured JSON instead
  // of being quoted as text.
  w.key("metadata"); w.json_value(r.metadata);
  w.key("tags"); write_strings(w, r.tags);
  w.key("completeness"); w.string_value(spelling(r.completeness));
  w.key("provenance");
  w.begin_object();
  w.key("method"); w.string_value(spelling(r.provenance.method));
  w.key("at"); w.u64_value(r.provenance.at);
  w.key("appId"); w.string_value(r.provenance.appId);
  w.key("appVersion"); w.string_value(r.provenance.appVersion);
  opt_string(w, "deviceInstanceId", r.provenance.deviceInstanceId);
  opt_string(w, "sourceLocator", r.provenance.sourceLocator);
  w.end_object();
  w.key("createdAt"); w.u64_value(r.createdAt);
  w.key("updatedAt"); w.u64_value(r.updatedAt);
  w.end_object();
}

// Always yields an object: with neither locator nor slot set the result is {}, which keeps it
// valid as the value of a key the caller has already written.
void write_restore_target(RecordWriter& w, const RestoreTarget& t) {
  w.begin_object();
  opt_string(w, "locator", t.locator);
  opt_string(w, "slot", t.slot);
  w.end_object();
}

void write_recycle_entry_object(RecordWriter& w, const RecycleEntry& r) {
  w.begin_object();
  write_recycle_entry_fields(w, r);
  w.end_object();
}

// Emits bare key/value pairs without braces, so it must be called between begin_object and
// end_object. That lets a caller put further keys in the same object; write_recycle_entry_object
// adds just the braces.
void write_recycle_entry_fields(RecordWriter& w, const RecycleEntry& r) {
  w.key("schemaVersion"); w.u64_value(r.schemaVersion);
  w.key("id"); w.string_value(r.id);
  w.key("kind"); w.string_value(r.kind);
  w.key("name"); w.string_value(r.name);
  w.key("deletedAt"); w.u64_value(r.deletedAt);
  w.key("expiresAt"); w.u64_value(r.expiresAt);
  opt_u64(w, "importExpiresAt", r.importExpiresAt);
  w.key("pinned"); w.bool_value(r.pinned);
  w.key("useGeneration"); w.u64_value(r.useGeneration);
  opt_string(w, "legacyKey", r.legacyKey);
  // The type text comes from content_type, while the payload key (asset, capture or item) is
  // chosen separately by the branches below. The two must stay in step when a content alternative
  // is added or changed.
  w.key("type"); w.string_value(spelling(content_type(r.content)));
  if (const auto* a = std::get_if<AssetManifest>(&r.content)) {
    w.key("asset");
    write_asset_manifest(w, *a);
  } else if (const auto* c = std::get_if<DeviceCapture>(&r.content)) {
    w.key("capture");
    w.begin_object();
    w.key("deviceInstanceId"); w.string_value(c->deviceInstanceId);
    w.key("restoreTarget"); write_restore_target(w, c->restoreTarget);
    w.key("members"); write_members(w, c->members);
    w.key("metadata"); w.json_value(c->metadata);
    w.key("completeness"); w.string_value(spelling(c->completeness));
    w.end_object();
  } else {
    // Reached when content is neither of the two types tested above. std::get throws
    // std::bad_variant_access if it isn't an AppItem either, so a new alternative needs its own
    // branch before this one.
    const auto& i = std::get<AppItem>(r.content);
    w.key("item");
    w.begin_object();
    w.key("origin");
    w.begin_object();
    w.key("appStore"); w.string_value(i.origin.appStore);
    w.key("recordId"); w.string_value(i.origin.recordId);
    w.end_object();
    w.key("members"); write_members(w, i.members);
    w.key("metadata"); w.json_value(i.metadata);
    w.key("completeness"); w.string_value(spelling(i.completeness));
    w.end_object();
  }
}

void write_op_object(RecordWriter& w, const Op& r) {
  w.begin_object();
  w.key("schemaVersion"); w.u64_value(r.schemaVersion);
  w.key("id"); w.string_value(r.id);
  w.key("kind"); w.string_value(spelling(r.kind));
  w.key("state"); w.string_value(spelling(r.state));
  w.key("destructive"); w.bool_value(r.destructive);
  opt_string(w, "assetId", r.assetId);
  opt_string(w, "entryId", r.entryId);
  opt_u64(w, "entryGeneration", r.entryGeneration);
  opt_string(w, "recoveryEntryId", r.recoveryEntryId);
  opt_string(w, "deviceInstanceId", r.deviceInstanceId);
  // Readers can meet three forms: no target key when it is unset, {} when it is set with both
  // fields absent, and an object with one or both fields.
  if (r.target) {
    w.key("target");
    write_restore_target(w, *r.target);
  }
  w.key("objects"); write_strings(w, r.objects);
  // Unlike objects, which is written even as [], an empty moves list drops its key, so a missing
  // key means no moves.
  if (!r.moves.empty()) {
    w.key("moves");
    w.begin_array();
    for (const auto& m : r.moves) {
      w.begin_object();
      // This is the index stored in the move, not its position in the loop, so the two may differ.
      w.key("index"); w.u64_value(m.index);
      w.key("from"); w.string_value(m.from);
      w.key("hash"); w.string_value(m.hash);
      w.key("bytes"); w.u64_value(m.bytes);
      w.end_object();
    }
    w.end_array();
  }
  w.key("detail"); w.json_value(r.detail);
  opt_string(w, "error", r.error);
  w.key("history");
  w.begin_array();
  for (const auto& t : r.history) {
    w.begin_object();
    w.key("state"); w.string_value(spelling(t.state));
    w.key("at"); w.u64_value(t.at);
    w.end_object();
  }
  w.end_array();
  w.key("createdAt"); w.u64_value(r.createdAt);
  w.key("updatedAt"); w.u64_value(r.updatedAt);
  w.end_object();
}

void write_device_instance(RecordWriter& w, const DeviceInstance& r) {
  w.begin_object();
  w.key("schemaVersion"); w.u64_value(r.schemaVersion);
  w.key("id"); w.string_value(r.id);
  w.key("familyId"); w.string_value(r.familyId);
  w.key("modelId"); w.string_value(r.modelId);
  w.key("name"); w.string_value(r.name);
  opt_string(w, "serial", r.serial);
  w.key("identity"); w.string_value(spelling(r.identity));
  w.key("createdAt"); w.u64_value(r.createdAt);
  w.key("lastSeenAt"); w.u64_value(r.lastSeenAt);
  w.end_object();
}

void write_library_info_object(RecordWriter& w, const LibraryInfo& r) {
  w.begin_object();
  w.key("schemaVersion"); w.u64_value(r.schemaVersion);
  w.key("libraryId"); w.string_value(r.libraryId);
  w.key("createdAt"); w.u64_value(r.createdAt);
  w.end_object();
}

void write_legacy_marker_object(RecordWriter& w, const LegacyMarker& r) {
  w.begin_object();
  w.key("schemaVersion"); w.u64_value(r.schemaVersion);
  w.key("id"); w.string_value(r.id);
  // Written unconditionally here, whereas a recycle entry omits legacyKey when it has none.
  w.key("legacyKey"); w.string_value(r.legacyKey);
  w.key("entryId"); w.string_value(r.entryId);
  w.key("importedAt"); w.u64_value(r.importedAt);
  w.end_object();
}

// Shared body of the record functions below. The writer is local, so nothing carries over between
// calls, and take() runs after write has closed the root object. The callback must write one
// complete value.
template <class R, class F>
static std::string render(const R& r, JsonLayout layout, F write) {
  RecordWriter w(layout);
  write(w, r);
  return w.take();
}

std::string library_info_json(const LibraryInfo& r, JsonLayout l) { return render(r, l, write_library_info_object); }
std::string asset_manifest_json(const AssetManifest& r, JsonLayout l) { return render(r, l, write_asset_manifest); }
std::string recycle_entry_json(const RecycleEntry& r, JsonLayout l) {
  // Needs the _object variant, since the _fields one would leave the root without braces.
  return render(r, l, write_recycle_entry_object);
}
std::string op_json(const Op& r, JsonLayout l) { return render(r, l, write_op_object); }
std::string device_instance_json(const DeviceInstance& r, JsonLayout l) {
  return render(r, l, write_device_instance);
}
std::string legacy_marker_json(const LegacyMarker& r, JsonLayout l) {
  return render(r, l, write_legacy_marker_object);
}
// Here the value itself is the document root, with no record object around it, so the writer is
// driven directly instead of through render.
std::string json_value_text(const JsonValue& v, JsonLayout l) {
  RecordWriter w(l);
  w.json_value(v);
  return w.take();
}

}  // namespace kestrine::library
