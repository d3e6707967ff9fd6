// Item kinds and their naming rules: the kind lookup, the stored form of a name, the
// names in use and the numbering that settles a clash.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "library/library.h"
#include "library/result.h"

namespace kestrine::library {

// The caller's choice when a name is taken: settle by the kind's rule, or refuse.
enum class NameClash : std::uint8_t { KindRule, Refuse };

inline constexpr std::uint32_t kMaxClashNumber = 99999;

// A copy of the kind's registration; UnknownKind with the id when it is not registered.
Result<KindRegistration> kind_policy(const Library& lib, std::string_view kind_id);

// Trims White_Space and U+FEFF from both ends, brings the rest into NFC and checks it:
// InvalidName "the name is empty", "{} has a slash or a control character",
// "{} is longer than {} bytes".
Result<std::string> validate_name(std::string_view name, std::optional<std::uint32_t> maxNameBytes);

// Normal forms of the names of all assets of the registration's kind, without `except_id`.
std::unordered_set<std::string> names_in_use(const Library& lib, const KindRegistration& reg,
                                             std::optional<std::string_view> except_id = std::nullopt);

// base + " " + number + tail, with the base cut on a character boundary so the whole fits
// in maxNameBytes, and white space trimmed from the end of the base.
std::string fit_name_with_suffix(std::string_view base, std::string_view tail, std::uint32_t number,
                                 std::optional<std::uint32_t> maxNameBytes);

struct ChosenName {
  std::string name;
  bool renamed = false;  // the clash procedure numbered the wanted name
};

// The clash procedure shared by import, rename and restore: the wanted name when free,
// else NameTaken (refuse, or a kind that does not keep both) or the first free "Name N".
Result<ChosenName> choose_free_name(const std::unordered_set<std::string>& in_use, const KindRegistration& reg,
                                    std::string_view wanted, NameClash choice);
// The same, asking `taken` about each normal form instead of building the set.
using NameTakenFn = std::function<bool(const std::string& normal)>;
Result<ChosenName> choose_free_name(const NameTakenFn& taken, const KindRegistration& reg, std::string_view wanted,
                                    NameClash choice);
// Asks the library's name index whether an asset of the registration's kind, other than
// `except_id`, has a normal form (the same answer as names_in_use, without the scan).
NameTakenFn asset_name_taken(const Library& lib, const KindRegistration& reg,
                             std::optional<std::string> except_id = std::nullopt);

// The locator to keep in an item's provenance: an absolute path that exists or lies under
// the home folder is cut to its last component; anything else stays as it is.
std::optional<std::string> redact_source_path(const std::optional<std::string>& locator);

// Absent when `flag` is false; else the text without leading and trailing White_Space.
std::optional<std::string> trimmed_or_none(bool flag, std::string_view text);

// Removes White_Space and U+FEFF from the end of the text.
std::string trim_end_white_space_and_bom(std::string_view text);

}  // namespace kestrine::library
