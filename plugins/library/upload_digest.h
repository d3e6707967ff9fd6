// The running SHA-256 of an upload written in pieces, so that finishing the upload needs
// no copy of it. Pieces are hashed in order on threads of their own, off the append's
// path; each piece is let go as soon as it is in the digest.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "library/hash.h"

namespace kestrine::libsvc {

class UploadDigest {
 public:
  using Piece = std::shared_ptr<const std::vector<std::uint8_t>>;

  UploadDigest() = default;
  UploadDigest(const UploadDigest&) = delete;
  UploadDigest& operator=(const UploadDigest&) = delete;
  // Waits for pieces still being hashed: they refer to this object.
  ~UploadDigest();

  // Adds `piece` after every piece added before it.
  void add(Piece piece);
  // The bytes added so far.
  std::uint64_t bytes() const { return bytes_; }
  // Waits for every piece and returns the 64-digit digest; the object is finished after.
  std::string finish_hex();

 private:
  library::Sha256 sha_;
  std::uint64_t bytes_ = 0;
  std::shared_future<void> hashed_;  // ready once every added piece is in sha_
};

}  // namespace kestrine::libsvc
