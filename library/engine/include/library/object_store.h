// The object store: objects/sha256/<2>/<64> under the library root, created new and
// never overwritten; objects whose bytes do not match their name go to objects/quarantine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/hash.h"
#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

struct WrittenFile {
  std::filesystem::path path;
  std::string digest;
  std::uint64_t bytes = 0;
};

// root/objects/sha256/<first two>/<digest>; no file-system access.
std::filesystem::path object_path(const std::filesystem::path& root, std::string_view digest);
std::filesystem::path quarantine_folder(const std::filesystem::path& root);

// Copies the open source file (taken over and closed) to a new file at `dest`
// (missing parents created; an existing file is an Io "exists" failure and stays untouched),
// flushes it, closes it and proves it by reading it back. A partial destination is the caller's.
Result<WrittenFile> copy_file_verified(const std::filesystem::path& dest, int source_fd);

// Re-hashes the file; HashMismatch "staged file changed between write and re-read (sha256:..)"
// when digest or size differ.
Result<WrittenFile> verify_written_file(const std::filesystem::path& path, std::string_view digest,
                                        std::uint64_t bytes);

// Checks an object against its name: its size, NotFound "object sha256:..", or (after moving
// it to quarantine) HashMismatch "object sha256:..".
Result<std::uint64_t> verify_object(const std::filesystem::path& root, std::string_view digest);
inline Result<std::uint64_t> check_object_content(const std::filesystem::path& root, std::string_view digest) {
  return verify_object(root, digest);
}

// Moves the file at `object_file` to quarantine/<digest>.<n>, n the first free number from 1.
Status quarantine_object(const std::filesystem::path& root, const std::filesystem::path& object_file,
                         std::string_view digest);

// parse_hash, verify_object, then the size against member.bytes.
Status verify_member(const std::filesystem::path& root, const Member& member);
// "" when the member verifies, else "<path>: <message>".
std::string member_failure_text(const std::filesystem::path& root, const Member& member);
// "<path>: <message>" for a failure already in hand.
std::string member_failure_text(const Member& member, const LibraryError& error);

}  // namespace kestrine::library
