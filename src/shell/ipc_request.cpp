#include "shell/ipc_request.h"

#include <glib.h>

namespace kestrine::shell {

BuiltRequest make_ipc_request(std::string command, std::string_view content_type, Bytes body,
                              std::vector<std::pair<std::string, std::string>> headers, bool stream_args) {
  BuiltRequest out;
  Request req;
  req.command = std::move(command);
  req.headers = std::move(headers);
  std::string base(content_type.substr(0, content_type.find(';')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (g_ascii_strcasecmp(base.c_str(), "application/json") == 0) {
    req.json_body.assign(body.begin(), body.end());
    Bytes().swap(body);
    if (!stream_args && !req.json_body.empty()) {
      Json args = Json::parse(req.json_body, nullptr, false);
      if (args.is_discarded()) {
        out.error_json = Json("invalid JSON arguments for command `" + req.command + "`").dump();
        return out;
      }
      req.args = std::move(args);
    }
  } else {
    req.raw_body = true;
    req.body = std::move(body);
  }
  out.request = std::move(req);
  return out;
}

}  // namespace kestrine::shell
