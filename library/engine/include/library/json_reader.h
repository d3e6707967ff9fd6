// The strict record reader: undeclared keys skipped, a declared key twice, a missing
// required key, a wrong type or an unknown spelling refuse the record. A failure is
// Json "<message> at line L column C".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

// Nesting limit counted from the top of the file (the record's object is level 1).
inline constexpr int kJsonDepthLimit = 127;

Result<LibraryInfo> read_library_info(std::string_view bytes);
Result<AssetManifest> read_asset_manifest(std::string_view bytes);
Result<RecycleEntry> read_recycle_entry(std::string_view bytes);
Result<Op> read_op(std::string_view bytes);
Result<DeviceInstance> read_device_instance(std::string_view bytes);
Result<LegacyMarker> read_legacy_marker(std::string_view bytes);
// Any JSON value under the same syntax and depth rules (repeated keys keep the last value).
Result<JsonValue> read_json_value(std::string_view bytes);

// The enumeration of an exact spelling, or Json "unknown variant `x`, expected one of ...".
Result<OpState> op_state_from_str(std::string_view s);
Result<OpKind> op_kind_from_str(std::string_view s);

}  // namespace kestrine::library
