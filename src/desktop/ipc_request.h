// Turns a transport's IPC call (command name, content type, body bytes, headers) into
// a router request: JSON arguments for application/json, a raw body otherwise.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace kestrine::shell {

struct BuiltRequest {
  std::optional<Request> request;
  std::string error_json;  // the 400 answer when the arguments are not JSON
};

BuiltRequest make_ipc_request(std::string command, const std::string& content_type, Bytes body,
                              std::vector<std::pair<std::string, std::string>> headers);

}  // namespace kestrine::shell
