// The deterministic JSON of record files: two-space indent, declared key order,
// absent optional keys left out, minimal escaping, no trailing newline. The compact
// layout (no white space) is the same record as the service's replies carry it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

enum class JsonLayout { Pretty, Compact };

// Builds one JSON text; callers write keys in their record's order.
class RecordWriter {
 public:
  explicit RecordWriter(JsonLayout layout = JsonLayout::Pretty);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next value inside an object.
  void key(std::string_view k);

  void string_value(std::string_view s);
  void u64_value(std::uint64_t v);
  void i64_value(std::int64_t v);
  void double_value(double v);  // shortest round-trip form; not finite: null
  void bool_value(bool v);
  void null_value();
  // A free JSON value; objects with keys in ascending byte order.
  void json_value(const JsonValue& v);

  // False once a string that is not valid UTF-8 was given: such a record is not stored,
  // because it could never be read back.
  bool ok() const { return ok_; }

  std::string& buffer() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(int depth);

  JsonLayout layout_;
  std::string out_;
  std::vector<bool> first_;  // per open container: no entry written yet
  bool ok_ = true;
  bool pending_key_ = false;
};

// Appends `s` as a JSON string with the minimal escaping.
// Returns false (and writes the bytes anyway) when `s` is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view s);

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
void write_restore_target(RecordWriter& w, const RestoreTarget& t);
void write_op_object(RecordWriter& w, const Op& r);
void write_device_instance(RecordWriter& w, const DeviceInstance& r);
void write_library_info_object(RecordWriter& w, const LibraryInfo& r);
void write_legacy_marker_object(RecordWriter& w, const LegacyMarker& r);

}  // namespace kestrine::library
