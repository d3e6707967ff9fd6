// Turns a transport's IPC call (command name, content type, body bytes, headers) into
// a router request: JSON arguments for application/json, a raw body otherwise. Both
// transports use it, so a command sees the same request whichever one carried it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace kestrine::shell {

struct BuiltRequest {
  std::optional<Request> request;
  std::string error_json;  // the 400 answer when the arguments are not JSON
};

// The JSON text is kept in `json_body` beside the parsed `args`.
BuiltRequest make_ipc_request(std::string command, std::string_view content_type, Bytes body,
                              std::vector<std::pair<std::string, std::string>> headers);

// A flat JSON object of plain values, read without the JSON library's per-character
// cost; nothing when the text is anything else (the library then decides).
std::optional<Json> read_flat_json_object(std::string_view text);

}  // namespace kestrine::shell
