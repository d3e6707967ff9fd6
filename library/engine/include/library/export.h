// Writing an item's files out of the object store into a folder the user chose:
// never over anything, each copy checked against its hash, nothing left behind on failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/library.h"
#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

inline constexpr int kMaxExportNumber = 99999;

// The display name made safe as a file name.
std::string safe_export_name(std::string_view name);
// `base` followed by `suffix` (" n" numbering and/or ".ext"), cut to at most `limit`
// bytes on a character boundary: the base gives way first, the extension only when it
// alone would leave the base too little room.
std::string fit_export_name(std::string_view base, std::string_view suffix, std::size_t limit);
// ".ext" from the last segment of a member path, or "".
std::string export_extension(std::string_view member_path);

Result<std::vector<std::string>> export_members(const std::filesystem::path& root, std::string_view name,
                                                const std::vector<Member>& members,
                                                const std::filesystem::path& destination, bool refuse_on_clash);
Result<std::vector<std::string>> export_asset_files(const Library& lib, std::string_view asset_id,
                                                    const std::filesystem::path& destination, bool refuse_on_clash);
Result<std::vector<std::string>> export_recycle_entry(const Library& lib, std::string_view entry_id,
                                                      const std::filesystem::path& destination, bool refuse_on_clash);

}  // namespace kestrine::library
