// The deterministic JSON of record files: two-space indent, declared key order,
// absent optional keys left out, minimal escaping, no trailing newline. The compact
// layout (no white space) is the same record as the service's replies carry it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"
#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

using common::JsonLayout;
using common::append_json_string;
// Record files and replies are written with the one JSON writer.
using RecordWriter = common::JsonWriter;

std::string library_info_json(const LibraryInfo& r, JsonLayout layout = JsonLayout::Pretty);
std::string asset_manifest_json(const AssetManifest& r, JsonLayout layout = JsonLayout::Pretty);
std::string recycle_entry_json(const RecycleEntry& r, JsonLayout layout = JsonLayout::Pretty);
std::string op_json(const Op& r, JsonLayout layout = JsonLayout::Pretty);
std::string device_instance_json(const DeviceInstance& r, JsonLayout layout = JsonLayout::Pretty);
std::string legacy_marker_json(const LegacyMarker& r, JsonLayout layout = JsonLayout::Pretty);
std::string json_value_text(const JsonValue& v, JsonLayout layout = JsonLayout::Compact);

// Writing pieces of records into an open writer (for replies that embed records).
void write_member(RecordWriter& w, const Member& m);
void write_asset_manifest(RecordWriter& w, const AssetManifest& r);
void write_recycle_entry_object(RecordWriter& w, const RecycleEntry& r);
// The entry's keys inside an object the caller opened (a reply that adds its own).
void write_recycle_entry_fields(RecordWriter& w, const RecycleEntry& r);
void write_restore_target(RecordWriter& w, const RestoreTarget& t);
void write_op_object(RecordWriter& w, const Op& r);
void write_device_instance(RecordWriter& w, const DeviceInstance& r);
void write_library_info_object(RecordWriter& w, const LibraryInfo& r);
void write_legacy_marker_object(RecordWriter& w, const LegacyMarker& r);

}  // namespace kestrine::library
