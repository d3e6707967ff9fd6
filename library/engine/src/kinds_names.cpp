/*
 * Checks and cleans asset names, and finds a free one when the wanted name clashes. validate_name
 * turns raw text into the form to keep; choose_free_name then puts that name to a "taken" test,
 * backed either by a set from names_in_use or by the live library through asset_name_taken. Set
 * entries and lookups both go through normalize_name with the kind's case rule, so they compare
 * equal byte for byte. redact_source_path stands apart and cuts certain absolute paths down to
 * their last component.
 */
#include "library/kinds_names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "library/paths_names.h"

namespace kestrine::library {
namespace {

// U+FEFF does not have the Unicode White_Space property, so it has to be tested by itself.
bool is_trimmed_char(UChar32 c, bool with_bom) {
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || (with_bom && c == 0xFEFF);
}

// Byte offset after the leading run of trimmed characters.
std::size_t leading_trim_end(std::string_view s, bool with_bom) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, s.size(), c);
    // Malformed bytes decode to a negative value and end the run, so they are kept rather than
    // trimmed.
    if (c < 0 || !is_trimmed_char(c, with_bom)) return at;
  }
  return i;
}

// Byte offset where the trailing run of trimmed characters begins.
std::size_t trailing_trim_start(std::string_view s, bool with_bom) {
  std::size_t end = s.size();
  while (end > 0) {
    int32_t i = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(s.data(), 0, i, c);
    if (c < 0 || !is_trimmed_char(c, with_bom)) return end;
    end = static_cast<std::size_t>(i);
  }
  return 0;
}

// Scanning bytes is enough for the slashes: in UTF-8 the bytes of a multi-byte character are all
// 0x80 or above.
bool has_slash_or_control(std::string_view s) {
  for (char ch : s) {
    if (ch == '/' || ch == '\\') return true;
  }
  return has_control_character(s);
}

// The path's components, empty ones (repeated or trailing "/") left out.
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    std::string s = c.string();
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

// A variable that is set but empty counts as unset, so the next one is tried.
std::optional<std::string> home_folder() {
  for (const char* var : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return std::string(v);
  }
  return std::nullopt;
}

}  // namespace

std::string trim_end_white_space_and_bom(std::string_view text) {
  return std::string(text.substr(0, trailing_trim_start(text, true)));
}

// Returns a copy of the registration, so the caller holds nothing that points into the library.
Result<KindRegistration> kind_policy(const Library& lib, std::string_view kind_id) {
  auto it = lib.kinds.find(std::string(kind_id));
  if (it == lib.kinds.end()) return LibraryError::unknown_kind(std::string(kind_id));
  return it->second;
}

// Trims both ends, then composes to NFC with case kept, and runs the checks on that result. The
// length limit therefore counts the UTF-8 bytes of the returned name, not those of the input.
Result<std::string> validate_name(std::string_view name, std::optional<std::uint32_t> maxNameBytes) {
  std::size_t begin = leading_trim_end(name, true);
  std::string_view rest = name.substr(begin);
  rest = rest.substr(0, trailing_trim_start(rest, true));
  std::string normal = normalize_name(rest, false);
  if (normal.empty()) return LibraryError::invalid_name("the name is empty");
  if (has_slash_or_control(normal)) {
    return LibraryError::invalid_name(normal + " has a slash or a control character");
  }
  if (maxNameBytes && normal.size() > *maxNameBytes) {
    return LibraryError::invalid_name(normal + " is longer than " + std::to_string(*maxNameBytes) + " bytes");
  }
  return normal;
}

// The names come back normalized with the kind's case rule, so look them up only in that same
// form. except_id leaves out one asset, so that its own name does not count as a clash.
std::unordered_set<std::string> names_in_use(const Library& lib, const KindRegistration& reg,
                                             std::optional<std::string_view> except_id) {
  std::unordered_set<std::string> out;
  for (const auto& [id, asset] : lib.assets) {
    if (asset.kind != reg.id) continue;
    if (except_id && id == *except_id) continue;
    out.insert(normalize_name(asset.name, reg.caseInsensitiveNames));
  }
  return out;
}

// The suffix is kept whole and the base gives way. With base "abcdefgh", number 12, no tail and a
// limit of 8, the suffix " 12" takes 3 bytes, leaving room for 5: "abcde 12".
std::string fit_name_with_suffix(std::string_view base, std::string_view tail, std::uint32_t number,
                                 std::optional<std::uint32_t> maxNameBytes) {
  std::string suffix = " " + std::to_string(number);
  suffix.append(tail);
  if (maxNameBytes) {
    // The subtraction is unsigned, so a suffix as long as the limit or longer must give 0 here
    // instead of wrapping round.
    std::size_t room = *maxNameBytes > suffix.size() ? *maxNameBytes - suffix.size() : 0;
    if (base.size() > room) {
      std::size_t cut = room;
      // Never end inside a multi-byte character.
      while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
      base = base.substr(0, cut);
    }
  }
  // A cut can leave a space at the end: "ab cd" cut to 3 bytes is "ab ", which would give two
  // spaces before the number.
  std::string out = trim_end_white_space_and_bom(base);
  out += suffix;
  return out;
}

// The returned function refers to the library, which must outlive it, but owns its copies of the
// kind id, case rule and excepted id, so reg may go away.
NameTakenFn asset_name_taken(const Library& lib, const KindRegistration& reg, std::optional<std::string> except_id) {
  return [&lib, kind = reg.id, lower = reg.caseInsensitiveNames, except = std::move(except_id)](const std::string& n) {
    return lib.assets.name_taken(kind, n, lower, except ? std::optional<std::string_view>(*except) : std::nullopt);
  };
}

Result<ChosenName> choose_free_name(const std::unordered_set<std::string>& in_use, const KindRegistration& reg,
                                    std::string_view wanted, NameClash choice) {
  return choose_free_name([&](const std::string& n) { return in_use.contains(n); }, reg, wanted, choice);
}

Result<ChosenName> choose_free_name(const NameTakenFn& taken, const KindRegistration& reg, std::string_view wanted,
                                    NameClash choice) {
  // Only the key is normalized; the name handed back keeps the caller's spelling.
  if (!taken(normalize_name(wanted, reg.caseInsensitiveNames))) {
    return ChosenName{std::string(wanted), false};
  }
  if (choice == NameClash::Refuse || reg.relocation != Relocation::KeepBoth) {
    return LibraryError::name_taken(std::string(wanted));
  }
  // Numbering starts at 2, so a taken "Plan" becomes "Plan 2", then "Plan 3", up to and including
  // kMaxClashNumber.
  for (std::uint32_t n = 2; n <= kMaxClashNumber; ++n) {
    std::string candidate = fit_name_with_suffix(wanted, "", n, reg.maxNameBytes);
    // The base was cut away entirely: no numbered name can carry the wanted one.
    if (candidate.empty() || candidate.front() == ' ') break;
    if (!taken(normalize_name(candidate, reg.caseInsensitiveNames))) {
      return ChosenName{std::move(candidate), true};
    }
  }
  return LibraryError::name_taken(std::string(wanted));
}

// Relative locators, and absolute ones that neither exist nor lie under the home folder, come back
// unchanged. With home "/home/u", "/home/u/a/b.bin" becomes "b.bin" even if the file is gone.
std::optional<std::string> redact_source_path(const std::optional<std::string>& locator) {
  if (!locator) return std::nullopt;
  std::filesystem::path p(*locator);
  if (!p.is_absolute()) return locator;
  std::error_code ec;
  bool exists = std::filesystem::exists(p, ec) && !ec;
  bool under_home = false;
  if (auto home = home_folder()) {
    // Comparing whole components keeps "/home/user2" from counting as inside "/home/user", which a
    // plain string prefix would allow.
    auto hc = components(*home);
    auto pc = components(p);
    under_home = pc.size() >= hc.size() && std::equal(hc.begin(), hc.end(), pc.begin());
  }
  if (!exists && !under_home) return locator;
  auto pc = components(p);
  // The root alone has no last component.
  if (pc.size() <= 1) return std::string();
  return pc.back();
}

// Blank text with the flag set gives an empty string, which differs from no value.
std::optional<std::string> trimmed_or_none(bool flag, std::string_view text) {
  if (!flag) return std::nullopt;
  return trim_white_space(text);
}

}  // namespace kestrine::library
