// The IPC body readers over arbitrary bytes: the nesting check must agree with the
// value's real depth, and the fast reader must give the JSON library's tree or nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shell/ipc_request.h"
#include "shell/shell.h"

using kestrine::shell::Json;

namespace {

// Depth without recursion: the value may nest as deep as the input allows.
std::size_t depth_of(const Json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) todo.push_back({&child, d + 1});
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool too_deep = kestrine::shell::json_too_deep(text);
  // The library's reader stops at a NUL byte; no JSON text holds one, so the readers
  // under test refuse such a text whole.
  const bool has_nul = text.find('\0') != std::string_view::npos;
  Json parsed = has_nul ? Json(Json::value_t::discarded) : Json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && too_deep != (depth_of(parsed) > kestrine::shell::kMaxJsonDepth)) std::abort();
  Json bounded = kestrine::shell::parse_json_bounded(text);
  if ((too_deep || has_nul) && !bounded.is_discarded()) std::abort();
  if (auto flat = kestrine::shell::read_flat_json_object(text)) {
    if (parsed.is_discarded() || *flat != parsed) std::abort();
  }
  auto built = kestrine::shell::make_ipc_request("cmd", "application/json",
                                                 kestrine::shell::Bytes(data, data + size), {});
  if (built.request.has_value() != built.error_json.empty()) std::abort();
  if (has_nul && built.request) std::abort();
  if (built.request && !text.empty() && built.request->args != parsed) std::abort();
  return 0;
}
