// Text rules shared by records, queries and commands: member paths, name
// normalisation, record ids and file stems.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/result.h"

namespace kestrine::library {

// NFC, and lower-cased by the full Unicode mapping (root locale) when `lower`.
// Invalid UTF-8 sequences become U+FFFD. Matches normalize('NFC').toLowerCase().
std::string normalize_name(std::string_view text, bool lower);

// Ok, or InvalidPath "\"<escaped path>\": <reason>" for the first rule broken:
// "empty"; "must be relative with forward slashes"; "control character";
// "empty, `.` or `..` segment"; "a segment ends with a space or a full stop".
Status check_member_path(std::string_view path);

// The text in double quotes with backslash and quote escaped and control
// characters as \t, \n, \r, \0 or \u{XX}.
std::string quoted_escaped(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string trim_white_space(std::string_view text);
// True when the text holds U+0000..U+001F or U+007F..U+009F.
bool has_control_character(std::string_view text);

// "<name>.json" with every trailing ".json" removed.
std::string record_file_stem(std::string_view file_name);

// 36 characters, lower-case hex in groups 8-4-4-4-12; any version and variant.
bool is_canonical_uuid(std::string_view text);
// The canonical text of 16 bytes.
std::string uuid_string(const std::array<std::uint8_t, 16>& bytes);
// A random version-4 UUID from getrandom(2), canonical text.
std::string new_uuid_v4();

}  // namespace kestrine::library
