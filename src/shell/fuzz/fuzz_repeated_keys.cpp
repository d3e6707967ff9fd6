// The repeated-key scanner over arbitrary bytes: each object it names is one the text
// holds, and it names the key it saw twice there.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/shell.h"

using kestrine::shell::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto found = kestrine::shell::repeated_json_keys(text);
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    if (!found.empty()) std::abort();
    return 0;
  }
  for (const auto& [pointer, keys] : found) {
    if (keys.empty()) std::abort();
    Json::json_pointer at(pointer);  // throws (a crash here) when the pointer is malformed
    // A later value of the same key may have replaced the object; when it is still there,
    // every key named is one of its keys.
    if (!parsed.contains(at)) continue;
    const Json& object = parsed.at(at);
    if (!object.is_object()) continue;
    for (const auto& k : keys)
      if (!object.contains(k)) std::abort();
  }
  return 0;
}
