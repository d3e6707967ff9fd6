#include "base64.h"

#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

#if defined(__x86_64__)
// Sixteen characters at a time into twelve bytes; the number of characters consumed, which
// stops short at the first block holding anything outside the alphabet (padding included)
// so the scalar loop meets it. Pieces of a megabyte come through here.
__attribute__((target("ssse3"))) std::size_t decode_blocks_ssse3(const unsigned char* in, std::size_t n,
                                                                  std::uint8_t* out) {
  const __m128i upper_lo = _mm_set1_epi8('A' - 1), upper_hi = _mm_set1_epi8('Z' + 1);
  const __m128i lower_lo = _mm_set1_epi8('a' - 1), lower_hi = _mm_set1_epi8('z' + 1);
  const __m128i digit_lo = _mm_set1_epi8('0' - 1), digit_hi = _mm_set1_epi8('9' + 1);
  const __m128i plus = _mm_set1_epi8('+'), slash = _mm_set1_epi8('/');
  // Bytes from 0x80 up compare as negative, so they fall in none of the ranges.
  auto in_range = [](__m128i v, __m128i lo, __m128i hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, lo), _mm_cmpgt_epi8(hi, v));
  };
  // Each 32-bit lane holds four 6-bit values a b c d; pack them into a<<18|b<<12|c<<6|d
  // and keep the three bytes of each lane, high byte first.
  const __m128i pairs = _mm_set1_epi32(0x01400140), quads = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t done = 0;
  // A 16-byte store writes four bytes past the block's twelve, so the last block goes
  // through a small buffer.
  for (; n - done >= 16; done += 16, out += 12) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    __m128i upper = in_range(v, upper_lo, upper_hi), lower = in_range(v, lower_lo, lower_hi);
    __m128i digit = in_range(v, digit_lo, digit_hi);
    __m128i is_plus = _mm_cmpeq_epi8(v, plus), is_slash = _mm_cmpeq_epi8(v, slash);
    __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(is_plus, is_slash)));
    if (_mm_movemask_epi8(valid) != 0xFFFF) break;
    __m128i delta = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)), _mm_and_si128(lower, _mm_set1_epi8(-71))),
        _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(4)),
                     _mm_or_si128(_mm_and_si128(is_plus, _mm_set1_epi8(19)), _mm_and_si128(is_slash, _mm_set1_epi8(16)))));
    __m128i six = _mm_add_epi8(v, delta);
    __m128i packed = _mm_shuffle_epi8(_mm_madd_epi16(_mm_maddubs_epi16(six, pairs), quads), order);
    if (n - done >= 32) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    } else {
      alignas(16) std::uint8_t last[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(last), packed);
      std::memcpy(out, last, 12);
    }
  }
  return done;
}

bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
#endif
}  // namespace

// Whole groups of four first, into a buffer of the final size.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t body = text.size() - pad;
  std::size_t groups = body / 4;
  const std::size_t rest = body % 4;  // 0, or 2 and 3 before "==" and "="
  std::vector<std::uint8_t> out(groups * 3 + (rest ? rest - 1 : 0));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
#if defined(__x86_64__)
  if (has_ssse3()) {
    std::size_t used = decode_blocks_ssse3(in, groups * 4, o);
    in += used;
    o += used / 4 * 3;
    groups -= used / 4;
  }
#endif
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
