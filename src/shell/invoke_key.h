// The per-launch invoke key every IPC request must carry, and the Z85 text form of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::shell {

inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Z85 (ZeroMQ RFC 32): each 4-byte group, read big-endian, as five digits, most
// significant first. Returns nullopt when the length is not a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
// The inverse; nullopt for a length not a multiple of 5, a character outside the
// alphabet or a group above 2^32-1.
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

// Fills `out` from the operating system's random generator (getrandom). Aborts the
// process if the generator fails: there is no safe way to go on without randomness.
void os_random(std::span<std::uint8_t> out);

// Compares two secrets in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

class InvokeKey {
 public:
  // 16 random bytes as 20 Z85 characters, fresh for every launch.
  static InvokeKey generate();
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  bool matches(std::string_view presented) const { return constant_time_equal(presented, text_); }

 private:
  std::string text_;
};

}  // namespace kestrine::shell
