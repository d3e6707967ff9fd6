/*
 * Provides the text rules that names, member paths and record ids share. normalize_name gives the
 * composed, optionally lower-case form used for comparing names; check_member_path refuses
 * relative paths that break the layout rules and quotes them through quoted_escaped. The remaining
 * functions trim text, look for control characters, and make or recognise the lower-case uuids
 * that name record files. They keep no state between calls, and text is taken as UTF-8 that may be
 * malformed.
 */
#include "library/paths_names.h"

#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace kestrine::library {
namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The first call only measures: it reports a buffer overflow along with the needed length, so the
// error must be reset, or the second call would return without doing anything.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  out.resize(static_cast<std::size_t>(len));
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), len, &len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  return out;
}

// Measures first and then converts, resetting the error in between, as in to_utf16.
std::string to_utf8(const char16_t* p, int32_t n) {
  std::string out;
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8(nullptr, 0, &len, p, n, &err);
  out.resize(static_cast<std::size_t>(len));
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len, &len, p, n, &err);
  return out;
}

// Decodes the code point at i (invalid bytes read as U+FFFD) and advances i.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s.data(), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

// Covers both control ranges, U+0000 to U+001F and U+007F to U+009F.
bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// Malformed bytes become U+FFFD in non-ASCII text. If normalizing fails the text comes back
// unchanged, and if only the lower-casing fails, the composed form is returned.
std::string normalize_name(std::string_view text, bool lower) {
  if (is_ascii(text)) {
    // ASCII is already NFC, and its lower case is the ASCII mapping.
    std::string out(text);
    if (lower)
      for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  std::u16string u = to_utf16(text);
  // This string only borrows u's buffer, so u must stay alive and unchanged while src is in use.
  icu::UnicodeString src(false, u.data(), static_cast<int32_t>(u.size()));
  icu::UnicodeString composed = nfc->normalize(src, err);
  if (U_FAILURE(err)) return std::string(text);
  if (!lower) return to_utf8(composed.getBuffer(), composed.length());
  // Root locale: the same full mapping as String.prototype.toLowerCase.
  std::vector<char16_t> buf(static_cast<std::size_t>(composed.length()) + 16);
  err = U_ZERO_ERROR;
  int32_t n = u_strToLower(buf.data(), static_cast<int32_t>(buf.size()), composed.getBuffer(), composed.length(), "",
                           &err);
  // Lower-casing can lengthen text, for example U+0130 becomes two code points. If the 16 spare
  // units do not suffice, n holds the exact length for the second try.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    buf.resize(static_cast<std::size_t>(n));
    err = U_ZERO_ERROR;
    n = u_strToLower(buf.data(), n, composed.getBuffer(), composed.length(), "", &err);
  }
  if (U_FAILURE(err)) return to_utf8(composed.getBuffer(), composed.length());
  return to_utf8(buf.data(), n);
}

// Makes text fit for a one-line message: quotes, backslashes and control characters are escaped,
// other characters are copied as they are.
std::string quoted_escaped(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    UChar32 c = next_code_point(text, i);
    switch (c) {
      // continue goes on with the while loop, skipping the general handling below the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (is_control(c)) {
      out += "\\u{";
      if (c >= 0x10) out += hex[(c >> 4) & 0xF];
      out += hex[c & 0xF];
      out += "}";
    } else {
      // Copies the source bytes and not the decoded character, so malformed bytes pass through
      // unaltered.
      out.append(text.substr(start, i - start));
    }
  }
  out += "\"";
  return out;
}

// Accepts only relative paths with forward slashes. The bans on ":" and backslash also keep out
// Windows drive and separator forms, and the order of the tests decides which reason is reported.
Status check_member_path(std::string_view path) {
  auto refuse = [&](std::string_view reason) {
    return LibraryError::invalid_path(quoted_escaped(path) + ": " + std::string(reason));
  };
  if (path.empty()) return refuse("empty");
  if (path.front() == '/' || path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos)
    return refuse("must be relative with forward slashes");
  if (has_control_character(path)) return refuse("control character");
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    // Leading, doubled and trailing slashes all show up as an empty segment: for "a/" the last
    // round starts at 2, the end of the text, and yields "".
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return refuse("empty, `.` or `..` segment");
    if (seg.back() == ' ' || seg.back() == '.') return refuse("a segment ends with a space or a full stop");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

// Unlike the name trimming, this leaves U+FEFF in place. Text that is all white space gives an
// empty string, because the second loop stops at begin.
std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t i = begin;
    UChar32 c = next_code_point(text, i);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = i;
  }
  std::size_t end = text.size();
  while (end > begin) {
    int32_t pos = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(text.data(), static_cast<int32_t>(begin), pos, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = static_cast<std::size_t>(pos);
  }
  return std::string(text.substr(begin, end - begin));
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// Removes the extension as often as it occurs, so "a.json.json" gives "a". Callers that need an
// exact file name must compare lengths as well.
std::string record_file_stem(std::string_view file_name) {
  constexpr std::string_view ext = ".json";
  while (file_name.size() >= ext.size() && file_name.substr(file_name.size() - ext.size()) == ext)
    file_name.remove_suffix(ext.size());
  return std::string(file_name);
}

// Upper-case digits are refused, so one id has just one spelling. The version and variant digits
// are not checked.
bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string uuid_string(const std::array<std::uint8_t, 16>& b) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping that is_canonical_uuid
    // expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out;
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked for, so keep filling from where
  // it stopped.
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness at all: ids would collide
    }
    got += static_cast<std::size_t>(n);
  }
  // Sets the version and variant bits and keeps the rest random: 0xFF becomes 0x4F in byte 6 and
  // 0xBF in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return uuid_string(b);
}

}  // namespace kestrine::library
