// SHA-256 content hashes: "sha256:" + 64 lower-case hex digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/result.h"

namespace kestrine::library {

inline constexpr std::string_view kHashPrefix = "sha256:";
inline constexpr std::size_t kHashTextLength = 71;
// One buffer of this size per hashing call; reads fill it as far as they can.
inline constexpr std::size_t kHashChunkBytes = 262144;

struct HashResult {
  std::string digest;  // 64 lower-case hex digits
  std::uint64_t bytes = 0;
};

// The digest a content hash names, or Invalid "not a sha256 hash: {}" with the input.
Result<std::string_view> parse_hash(std::string_view text);
// "sha256:" + digest.
std::string content_hash(std::string_view digest);

std::string hex_digest(const std::array<std::uint8_t, 32>& bytes);
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 (OpenSSL EVP).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t n);
  // The 64-digit digest; the object is finished afterwards.
  std::string finish_hex();

 private:
  void* ctx_;
};

// Hashes the file at `path` in chunks of kHashChunkBytes; Io when it cannot be opened or read.
Result<HashResult> hash_file(const std::filesystem::path& path);

// Writes all of `n` bytes, repeating partial and interrupted writes; a write of 0 bytes is Io.
Status write_all_retrying(int fd, const void* data, std::size_t n);

// Copies the open `source_fd` into the open `dest_fd`, hashing on the way.
// Closes source_fd in every case; dest_fd stays open.
Result<HashResult> copy_hashing(int source_fd, int dest_fd);

}  // namespace kestrine::library
