// Every record reader over arbitrary bytes: no crash, and whatever reads must write
// back to bytes that read to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/json_reader.h"
#include "library/json_writer.h"

using namespace kestrine::library;

namespace {

// R is deduced from the reader and the writer together, so pairing the reader of one record with
// the writer of another does not compile.
template <class R>
void round_trip(std::string_view bytes, Result<R> (*read)(std::string_view), std::string (*write)(const R&, JsonLayout)) {
  auto r = read(bytes);
  // Rejected bytes are a normal outcome; only a reader that crashes on them is a finding.
  if (!r.ok()) return;
  for (auto layout : {JsonLayout::Pretty, JsonLayout::Compact}) {
    auto again = read(write(*r, layout));
    // Compares records, not text, because accepted input may be spaced differently from either
    // layout.
    if (!again.ok() || !(*again == *r)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  round_trip(bytes, read_asset_manifest, asset_manifest_json);
  round_trip(bytes, read_recycle_entry, recycle_entry_json);
  round_trip(bytes, read_op, op_json);
  round_trip(bytes, read_device_instance, device_instance_json);
  round_trip(bytes, read_legacy_marker, legacy_marker_json);
  round_trip(bytes, read_library_info, library_info_json);
  // Also covers JSON that parses but that the record readers above may turn down.
  auto v = read_json_value(bytes);
  if (v.ok()) {
    auto again = read_json_value(json_value_text(*v));
    if (!again.ok() || !(*again == *v)) std::abort();
  }
  return 0;
}
