// Reply writers shared by the command families: compact JSON of the library's records,
// written with the one JSON writer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "library/bin_ops.h"
#include "library/json_writer.h"
#include "library/records.h"
#include "shell/shell.h"

namespace kestrine::libsvc::replies {

using Writer = library::RecordWriter;

std::string fmt_u64(std::uint64_t v);

shell::Reply json_reply(std::string text);
shell::Reply null_reply();

// The reply `write` puts into a compact writer.
template <class Fn>
shell::Reply written_reply(Fn&& write) {
  Writer w(library::JsonLayout::Compact);
  std::forward<Fn>(write)(w);
  return shell::Reply::json_raw(w.take());
}

// A JSON array of strings.
void write_text_list(Writer& w, const std::vector<std::string>& texts);

std::string asset_json(const library::AssetManifest& a);
// {"asset": …, "renamedFrom"?: …}
shell::Reply outcome_reply(const library::AssetOutcome& o);

shell::Reply op_reply(const library::Op& op);

shell::Reply device_reply(const library::DeviceInstance& d);

shell::Reply entry_reply(const library::RecycleEntry& e);
// The entry with the undo token that takes it back.
shell::Reply entry_with_token_reply(const library::RecycleEntry& e, const std::string& token);

}  // namespace kestrine::libsvc::replies
