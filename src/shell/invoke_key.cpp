/*
 * Makes the invoke key and compares presented ones with it. generate fills bytes from the system
 * generator and turns them into Z85 text, which matches later checks through constant_time_equal;
 * z85_decode reverses the encoding.
 */
#include "shell/invoke_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrine::shell {

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t n = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                      (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    char group[5];
    // Remainders come out lowest digit first, so the group is filled from the end: bytes 0, 0, 0,
    // 86 give 86 = 1 * 85 + 1, written 00011.
    for (int d = 4; d >= 0; --d) {
      group[d] = kZ85Alphabet[n % 85];
      n /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::array<int, 256> value;
  value.fill(-1);
  for (std::size_t i = 0; i < kZ85Alphabet.size(); ++i) value[static_cast<unsigned char>(kZ85Alphabet[i])] = int(i);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::uint64_t n = 0;
    for (std::size_t d = 0; d < 5; ++d) {
      int v = value[static_cast<unsigned char>(text[i + d])];
      if (v < 0) return std::nullopt;
      n = n * 85 + std::uint64_t(v);
    }
    // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, hence the 64-bit sum and
    // this test.
    if (n > 0xFFFFFFFFull) return std::nullopt;
    out.push_back(std::uint8_t(n >> 24));
    out.push_back(std::uint8_t(n >> 16));
    out.push_back(std::uint8_t(n >> 8));
    out.push_back(std::uint8_t(n));
  }
  return out;
}

void os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop goes on from what
    // is done.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "kestrine: the system random generator failed: %s\n", std::strerror(errno));
      std::abort();
    }
    done += std::size_t(n);
  }
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // A length mismatch is recorded first; otherwise the zeros standing in for missing characters
  // could equal NUL bytes in b.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  // Walk the expected length whatever was presented, so timing tells nothing of content.
  const std::size_t n = b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

InvokeKey InvokeKey::generate() {
  std::array<std::uint8_t, 16> bytes{};
  os_random(bytes);
  // Dereferencing is valid because 16 is a multiple of 4.
  return InvokeKey(*z85_encode(bytes));
}

}  // namespace kestrine::shell
