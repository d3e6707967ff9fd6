#include "upload_digest.h"

#include <system_error>

namespace kestrine::libsvc {

UploadDigest::~UploadDigest() {
  if (hashed_.valid()) hashed_.wait();
}

void UploadDigest::add(Piece piece) {
  bytes_ += piece->size();
  // Each step lets go of its piece and of the step before once it has run, so the chain
  // of steps never holds the pieces that are already in the digest.
  auto step = [sha = &sha_, before = hashed_, piece = std::move(piece)]() mutable {
    if (before.valid()) before.wait();
    before = {};
    sha->update(piece->data(), piece->size());
    piece.reset();
  };
  try {
    // std::async takes a copy, so the step is still whole for the fallback.
    hashed_ = std::async(std::launch::async, step).share();
  } catch (const std::system_error&) {
    step();  // no thread to spare: hash here
  }
}

std::string UploadDigest::finish_hex() {
  if (hashed_.valid()) hashed_.wait();
  return sha_.finish_hex();
}

}  // namespace kestrine::libsvc
