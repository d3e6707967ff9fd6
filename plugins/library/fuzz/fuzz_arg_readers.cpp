// The library's argument readers over arbitrary JSON: each reads or refuses, never
// crashes, with repeated keys checked as the commands check them.
#include <cstdint>
#include <string_view>

#include "library/readers.h"
#include "shell/shell.h"

using namespace kestrine::libsvc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json v = kestrine::shell::parse_json_bounded(text);
  if (v.is_discarded()) return 0;
  const kestrine::common::RepeatedKeys repeats(v, text);
  // The commands hand a reader either the whole argument or one key of it.
  const Json* values[] = {&v, nullptr};
  if (v.is_object() && !v.empty()) values[1] = &v.begin().value();
  for (const Json* x : values) {
    if (!x) continue;
    (void)read_kind_registration(*x, repeats);
    (void)read_kind_registrations(*x, repeats);
    (void)read_name_clash(*x);
    (void)read_completeness(*x);
    (void)read_provenance_method(*x);
    (void)read_member_source(*x);
    (void)read_member_inputs(*x, repeats);
    (void)read_import_request(*x, repeats);
    (void)read_asset_query(*x, repeats);
    (void)read_asset_update(*x, repeats);
    (void)read_device_sighting(*x, repeats);
    (void)read_op_begin(*x, repeats);
    (void)read_restore_target(*x, repeats);
    (void)read_op_state(*x);
    (void)read_op_resolution(*x);
  }
  return 0;
}
