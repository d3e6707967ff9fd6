/*
 * Reads a three-part version number strictly, refusing text that is incomplete or has anything
 * left over.
 */
#include "shell/context.h"

#include <charconv>

namespace kestrine::shell {

std::optional<Version> parse_version(std::string_view text) {
  unsigned parts[3];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    if (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;  // no leading zeros
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    // Catches a part too large for unsigned; with 32 bits, 4294967296 is refused rather than
    // wrapped to 0.
    if (ec != std::errc()) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace kestrine::shell
