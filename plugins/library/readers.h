// Readers of the commands' argument records. Each takes one JSON value and gives the
// record or the reader's text ("missing field `name`", "unknown variant `x`, expected ...");
// the command wraps that text in the shell's argument error for its key.
// Record rules: unknown keys skipped; the array form in declaration order accepted;
// an optional member that is null counts as absent.
#pragma once

#include <map>
#include <optional>
#include <string_view>
#include <vector>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/json_keys.h"
#include "library/bin_ops.h"
#include "library/commit.h"
#include "library/commit_flows.h"
#include "library/kinds_names.h"
#include "library/library.h"
#include "library/queries.h"
#include "library/records.h"

namespace kestrine::libsvc {

using Json = nlohmann::json;

// The reader's text when a value does not fit.
struct ReadError {
  std::string text;
  ReadError(std::string t) : text(std::move(t)) {}  // NOLINT: implicit on purpose
  ReadError(const char* t) : text(t) {}            // NOLINT
};

template <class T>
using Read = std::variant<T, ReadError>;

// Record readers take `repeats`, the keys given twice in the text the value was parsed
// from, and refuse a declared key given twice ("duplicate field `{}`"): the parsed value
// keeps only the last of the two. An empty `RepeatedKeys` knows of no repeats.
// Readers of a single value (an enum's text, an untagged form) take none.
Read<library::KindRegistration> read_kind_registration(const Json& v, const common::RepeatedKeys& repeats);
Read<std::vector<library::KindRegistration>> read_kind_registrations(const Json& v,
                                                                     const common::RepeatedKeys& repeats);
Read<library::NameClash> read_name_clash(const Json& v);
Read<library::Completeness> read_completeness(const Json& v);
Read<library::ProvenanceMethod> read_provenance_method(const Json& v);
Read<library::MemberSource> read_member_source(const Json& v);
Read<std::vector<library::MemberInput>> read_member_inputs(const Json& v, const common::RepeatedKeys& repeats);
Read<library::ImportRequest> read_import_request(const Json& v, const common::RepeatedKeys& repeats);
Read<library::AssetQuery> read_asset_query(const Json& v, const common::RepeatedKeys& repeats);

struct AssetUpdate {
  std::optional<library::JsonValue> metadata;
  std::optional<std::vector<std::string>> tags;
  std::optional<library::Completeness> completeness;
};
Read<AssetUpdate> read_asset_update(const Json& v, const common::RepeatedKeys& repeats);

struct DeviceSighting {
  std::string familyId;
  std::string modelId;
  std::string name;
  std::optional<std::string> serial;
};
Read<DeviceSighting> read_device_sighting(const Json& v, const common::RepeatedKeys& repeats);

struct OpBegin {
  library::OpKind kind = library::OpKind::DevicePull;
  bool destructive = false;
  std::optional<std::string> assetId;
  std::optional<std::string> entryId;
  std::optional<std::string> deviceInstanceId;
  std::optional<library::RestoreTarget> target;
  library::JsonValue detail;  // null when not given
};
Read<OpBegin> read_op_begin(const Json& v, const common::RepeatedKeys& repeats);
Read<library::RestoreTarget> read_restore_target(const Json& v, const common::RepeatedKeys& repeats);
Read<library::OpState> read_op_state(const Json& v);
// "committed" or "interrupted", as the settled state.
Read<library::OpState> read_op_resolution(const Json& v);

// "invalid type: <what>, expected <expected>"
std::string type_error(const Json& v, std::string_view expected);

// A list of texts: "invalid type: ..., expected a sequence", or "..., expected a string" for the first
// member that is not one.
Read<std::vector<std::string>> read_texts(const Json& v);

}  // namespace kestrine::libsvc
