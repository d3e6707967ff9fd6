#include "../upload_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/hash.h"

namespace kestrine::libsvc {
namespace {

using Bytes = std::vector<std::uint8_t>;

UploadDigest::Piece piece_of(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 7 + seed);
  return std::make_shared<const Bytes>(std::move(b));
}

TEST(UploadDigest, PiecesHashInTheOrderTheyWereAdded) {
  // Many pieces of unequal sizes, so a step that ran out of turn would change the digest.
  const std::vector<std::vector<std::size_t>> cases = {{}, {0}, {1, 0, 2}, std::vector<std::size_t>(40, 65537)};
  for (const auto& sizes : cases) {
    UploadDigest d;
    std::string whole;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      auto p = piece_of(sizes[i] + i, std::uint8_t(i));
      whole.append(p->begin(), p->end());
      d.add(p);
    }
    EXPECT_EQ(d.bytes(), whole.size());
    EXPECT_EQ(d.finish_hex(), library::sha256_hex(whole)) << sizes.size() << " pieces";
  }
}

TEST(UploadDigest, LetsGoOfEachPieceOnceItIsHashed) {
  UploadDigest d;
  std::vector<std::weak_ptr<const Bytes>> added;
  for (int i = 0; i < 8; ++i) {
    auto p = piece_of(1 << 20, std::uint8_t(i));
    added.push_back(p);
    d.add(std::move(p));
  }
  d.finish_hex();
  // The upload is not finished with yet, but no piece may stay behind in it.
  for (const auto& w : added) EXPECT_TRUE(w.expired());
}

TEST(UploadDigest, DroppedWhilePiecesAreStillBeingHashed) {
  std::weak_ptr<const Bytes> last;
  {
    UploadDigest d;
    for (int i = 0; i < 4; ++i) {
      auto p = piece_of(4 << 20, std::uint8_t(i));
      last = p;
      d.add(std::move(p));
    }
  }
  EXPECT_TRUE(last.expired());
}

}  // namespace
}  // namespace kestrine::libsvc
