#include "base64.h"

#include <array>

namespace kestrine::libsvc {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();
}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t n) {
  std::string out;
  out.resize((n + 2) / 3 * 4);
  std::size_t o = 0, i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t(data[i]) << 16;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = '=';
  }
  return out;
}

// Whole groups of four first, into a buffer of the final size: pieces of a megabyte come
// through here, and a byte-at-a-time decoder was a good part of their cost.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t body = text.size() - pad;
  const std::size_t groups = body / 4;
  const std::size_t rest = body % 4;  // 0, or 2 and 3 before "==" and "="
  std::vector<std::uint8_t> out(groups * 3 + (rest ? rest - 1 : 0));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  int bad = 0;  // any negative entry (not in the alphabet, or an "=" before the padding)
  for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
    int a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
    bad |= a | b | c | d;
    std::uint32_t v = (std::uint32_t(a & 63) << 18) | (std::uint32_t(b & 63) << 12) | (std::uint32_t(c & 63) << 6) |
                      std::uint32_t(d & 63);
    o[0] = std::uint8_t(v >> 16);
    o[1] = std::uint8_t(v >> 8);
    o[2] = std::uint8_t(v);
  }
  if (bad < 0) return std::nullopt;
  if (rest) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < rest; ++i) {
      int x = kTable[in[i]];
      if (x < 0) return std::nullopt;
      v = (v << 6) | std::uint32_t(x);
    }
    // Left-over bits carry no data and must be zero, so every byte string has one text.
    if (rest == 2) {
      if (v & 0xF) return std::nullopt;
      o[0] = std::uint8_t(v >> 4);
    } else {
      if (v & 0x3) return std::nullopt;
      o[0] = std::uint8_t(v >> 10);
      o[1] = std::uint8_t(v >> 2);
    }
  }
  return out;
}

}  // namespace kestrine::libsvc
