// Committing member files into the content store: checking a requested member list,
// recording moves in the journal first, gathering each member in the operation's staging
// folder and putting it in place as a content object, then checking the objects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/library.h"
#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

// Where a requested member's bytes come from.
struct MemberSource {
  enum class Kind : std::uint8_t {
    File,    // an absolute path; the file is copied
    Staged,  // a staged upload id; the upload is taken over
    Move,    // an absolute path; the file is moved (binned app items and legacy entries only)
  };
  Kind kind = Kind::File;
  std::string value;
  bool operator==(const MemberSource&) const = default;
};

struct MemberInput {
  std::string path;
  std::string role;
  MemberSource source;
  bool operator==(const MemberInput&) const = default;
};

// Checks the list before anything is journaled (stat calls only, writes nothing).
Status plan_asset_members(const std::filesystem::path& root, const std::vector<MemberInput>& members,
                          bool allow_moves);
// One MoveRecord per move source, in member order, each hashed as it is now.
Result<std::vector<MoveRecord>> record_moves(const std::vector<MemberInput>& members);
// Gathers each member into staging/<op id>/<i> and puts it in place as an object.
Result<std::vector<Member>> commit_members(Library& lib, std::string_view op_id,
                                           const std::vector<MemberInput>& members,
                                           const std::vector<MoveRecord>& moves);
std::vector<std::string> member_hashes(const std::vector<Member>& members);
// Every member's object exists with exactly its recorded size.
Status check_object_size(const std::filesystem::path& root, const std::vector<Member>& members);
// Removes staging/<op id> and the staged uploads the members consumed; ignores failures.
void clean_staging(const std::filesystem::path& root, std::string_view op_id, const std::vector<MemberInput>& members);

std::filesystem::path staging_folder(const std::filesystem::path& root, std::string_view op_id);
// root/staging/uploads/<id>, or Invalid "staged upload id {}" unless the id is canonical.
Result<std::filesystem::path> staged_upload_path(const std::filesystem::path& root, std::string_view id);
Result<std::filesystem::path> staged_upload_part_path(const std::filesystem::path& root, std::string_view id);

// Creates `to` as a hard link to `from`; when linking is impossible (other volume, no
// link support) a synced copy instead. An existing `to` is an Io "exists" error.
Status link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);
// Deletes the file; a missing one counts as deleted.
Status remove_if_present(const std::filesystem::path& path);

}  // namespace kestrine::library
