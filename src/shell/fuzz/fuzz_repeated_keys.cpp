// The repeated-key scanner over arbitrary bytes: each object it names is one the text
// holds, and it names the key it saw twice there.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

using kestrine::shell::Json;

namespace {

// Whether the value at `pointer` may be another than the one the repeats were seen in: a
// step on its way is a key repeated in its parent, so a later value took that place.
bool may_be_replaced(const std::map<std::string, std::vector<std::string>>& found, const std::string& pointer) {
  std::string parent;
  std::size_t at = 0;
  while (at < pointer.size()) {
    std::size_t next = pointer.find('/', at + 1);
    std::string raw = pointer.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    std::string step;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~' && i + 1 < raw.size()) step += raw[++i] == '1' ? '/' : '~';
      else step += raw[i];
    }
    auto it = found.find(parent);
    if (it != found.end() && std::find(it->second.begin(), it->second.end(), step) != it->second.end()) return true;
    parent += pointer.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next == std::string::npos ? pointer.size() : next;
  }
  return false;
}

}  // namespace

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
    // A later value of the same key may have replaced the object (with another object,
    // too); when it is still the one, every key named is one of its keys.
    if (!parsed.contains(at) || may_be_replaced(found, pointer)) continue;
    const Json& object = parsed.at(at);
    if (!object.is_object()) continue;
    for (const auto& k : keys)
      if (!object.contains(k)) std::abort();
  }
  return 0;
}
