// The journaled flows that bring an item into the library and move one into the bin:
// import and delete of an asset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/bin_ops.h"
#include "library/commit.h"
#include "library/kinds_names.h"
#include "library/library.h"
#include "library/result.h"

namespace kestrine::library {

struct ImportRequest {
  std::string kind;
  std::string name;
  std::vector<MemberInput> members;  // sources already checked against the allowed folders
  JsonValue metadata;
  std::vector<std::string> tags;
  Completeness completeness = Completeness::Complete;
  ProvenanceMethod method = ProvenanceMethod::Imported;
  std::string appId;
  std::string appVersion;
  std::optional<std::string> deviceInstanceId;
  std::optional<std::string> sourceLocator;
  NameClash onNameClash = NameClash::KindRule;
};

// Checks kind, name and members, settles a name clash, then journals and commits the
// members and writes the asset record. A failure part-way is recovered at once.
Result<AssetOutcome> import_asset(Library& lib, const ImportRequest& req);
// Several imports as if one after another, in list order, with the flushes of each step
// shared: each import's records reach the disk in the same order as import_asset's, and
// when it returns every successful import is durable. Results in request order.
std::vector<Result<AssetOutcome>> import_assets(Library& lib, const std::vector<ImportRequest>& reqs);

struct CaptureRequest {
  std::string kind;
  std::string name;
  std::string deviceInstanceId;  // "unassigned" for a device the library does not know
  RestoreTarget restoreTarget;
  std::vector<MemberInput> members;  // no move sources
  JsonValue metadata;
  Completeness completeness = Completeness::Complete;
};

// Files content captured from a device into the bin as a new entry.
Result<RecycleEntry> capture_to_bin(Library& lib, const CaptureRequest& req);

// Moves an asset into the bin as a library entry.
Result<RecycleEntry> delete_asset(Library& lib, std::string_view asset_id);

}  // namespace kestrine::library
