// Reply writers shared by the command families: compact JSON of the library's records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/bin_ops.h"
#include "library/records.h"
#include "shell/shell.h"

namespace kestrine::libsvc::replies {

std::string fmt_u64(std::uint64_t v);

shell::Reply json_reply(std::string text);
shell::Reply null_reply();

// A JSON array of strings.
std::string text_list(const std::vector<std::string>& texts);

std::string asset_json(const library::AssetManifest& a);
// {"asset": …, "renamedFrom"?: …}
std::string outcome_json(const library::AssetOutcome& o);
shell::Reply outcome_reply(const library::AssetOutcome& o);

std::string op_text(const library::Op& op);
shell::Reply op_reply(const library::Op& op);

std::string device_json(const library::DeviceInstance& d);
shell::Reply device_reply(const library::DeviceInstance& d);

shell::Reply entry_reply(const library::RecycleEntry& e);
// The entry with the undo token that takes it back.
std::string entry_with_token(const library::RecycleEntry& e, const std::string& token);

}  // namespace kestrine::libsvc::replies
