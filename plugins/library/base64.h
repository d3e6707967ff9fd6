// Standard base64 (RFC 4648 alphabet, "=" padding), strict on the way in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::libsvc {

std::string base64_encode(const std::uint8_t* data, std::size_t n);
// The bytes, or nullopt for anything but canonical padded base64: a length that is not a
// multiple of 4, a character outside the alphabet (white space included), "=" anywhere but
// the last one or two places, or non-zero bits in the unused low bits of the last symbol.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace kestrine::libsvc
