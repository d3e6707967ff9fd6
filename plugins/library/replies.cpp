#include "replies.h"

#include "command_frame.h"
#include "library/json_writer.h"

namespace kestrine::libsvc::replies {

namespace lib = kestrine::library;
using frame::json_string;
using shell::Reply;

std::string fmt_u64(std::uint64_t v) { return std::to_string(v); }

Reply json_reply(std::string text) { return Reply::json_raw(std::move(text)); }
Reply null_reply() { return Reply::json_raw("null"); }

std::string text_list(const std::vector<std::string>& texts) {
  std::string s = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) s += ',';
    s += json_string(texts[i]);
  }
  return s + "]";
}

std::string asset_json(const lib::AssetManifest& a) { return lib::asset_manifest_json(a, lib::JsonLayout::Compact); }

std::string outcome_json(const lib::AssetOutcome& o) {
  std::string out = "{\"asset\":" + asset_json(o.asset);
  if (o.renamedFrom) out += ",\"renamedFrom\":" + json_string(*o.renamedFrom);
  out += '}';
  return out;
}

Reply outcome_reply(const lib::AssetOutcome& o) { return json_reply(outcome_json(o)); }

std::string op_text(const lib::Op& op) { return lib::op_json(op, lib::JsonLayout::Compact); }
Reply op_reply(const lib::Op& op) { return json_reply(op_text(op)); }

std::string device_json(const lib::DeviceInstance& d) { return lib::device_instance_json(d, lib::JsonLayout::Compact); }
Reply device_reply(const lib::DeviceInstance& d) { return json_reply(device_json(d)); }

Reply entry_reply(const lib::RecycleEntry& e) { return json_reply(lib::recycle_entry_json(e, lib::JsonLayout::Compact)); }

std::string entry_with_token(const lib::RecycleEntry& e, const std::string& token) {
  std::string s = lib::recycle_entry_json(e, lib::JsonLayout::Compact);
  s.pop_back();  // the closing brace
  s += ",\"undoToken\":" + json_string(token) + "}";
  return s;
}

}  // namespace kestrine::libsvc::replies
