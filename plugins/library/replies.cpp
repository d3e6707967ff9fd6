#include "replies.h"

#include "command_frame.h"

namespace kestrine::libsvc::replies {

namespace lib = kestrine::library;
using shell::Reply;

std::string fmt_u64(std::uint64_t v) { return std::to_string(v); }

Reply json_reply(std::string text) { return Reply::json_raw(std::move(text)); }
Reply null_reply() { return Reply::json_raw("null"); }

void write_text_list(Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& t : texts) w.string_value(t);
  w.end_array();
}

std::string asset_json(const lib::AssetManifest& a) { return lib::asset_manifest_json(a, lib::JsonLayout::Compact); }

Reply outcome_reply(const lib::AssetOutcome& o) {
  return written_reply([&](Writer& w) {
    w.begin_object();
    w.key("asset");
    lib::write_asset_manifest(w, o.asset);
    if (o.renamedFrom) {
      w.key("renamedFrom");
      w.string_value(*o.renamedFrom);
    }
    w.end_object();
  });
}

Reply op_reply(const lib::Op& op) { return json_reply(lib::op_json(op, lib::JsonLayout::Compact)); }

Reply device_reply(const lib::DeviceInstance& d) {
  return json_reply(lib::device_instance_json(d, lib::JsonLayout::Compact));
}

Reply entry_reply(const lib::RecycleEntry& e) { return json_reply(lib::recycle_entry_json(e, lib::JsonLayout::Compact)); }

Reply entry_with_token_reply(const lib::RecycleEntry& e, const std::string& token) {
  return written_reply([&](Writer& w) {
    w.begin_object();
    lib::write_recycle_entry_fields(w, e);
    w.key("undoToken");
    w.string_value(token);
    w.end_object();
  });
}

}  // namespace kestrine::libsvc::replies
