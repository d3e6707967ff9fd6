// Large bodies let go are kept a moment for the next one: the next body must still read
// as it should (zeros for zeroed_body), and what is kept stays bounded and goes back.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "shell/shell.h"

namespace kestrine::shell {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

Bytes filled(std::size_t n) {
  Bytes b;
  reserve_body(b, n);
  b.assign(n, 0xA5);
  return b;
}

TEST(KeptBodies, TheNextBodyReusesTheBufferAndStillReadsAsZeros) {
  Bytes first = filled(9 * MiB);
  const auto* where = first.data();
  release_body(std::move(first));
  Bytes next = zeroed_body(8 * MiB);
  EXPECT_EQ(next.data(), where);
  EXPECT_EQ(next.size(), 8 * MiB);
  EXPECT_TRUE(std::all_of(next.begin(), next.end(), [](std::uint8_t b) { return b == 0; }));
  Bytes room;
  release_body(std::move(next));
  reserve_body(room, 9 * MiB);
  EXPECT_EQ(room.data(), where);
  EXPECT_TRUE(room.empty());
  release_body(std::move(room));
}

TEST(KeptBodies, SmallOrFarLargerBuffersAreNotHandedOut) {
  const std::size_t before = kept_body_bytes();
  release_body(filled(1 * MiB));
  EXPECT_EQ(kept_body_bytes(), before);
  Bytes big = filled(40 * MiB);
  const auto* big_at = big.data();
  release_body(std::move(big));
  EXPECT_NE(zeroed_body(5 * MiB).data(), big_at);  // a small body never holds 40 MiB
}

TEST(KeptBodies, ABodyLargerThanAnyKeptOneEmptiesThePool) {
  release_body(filled(20 * MiB));
  ASSERT_GT(kept_body_bytes(), 0u);
  Bytes huge;
  reserve_body(huge, 80 * MiB);  // a long recording's body: kept buffers can't serve it
  EXPECT_EQ(kept_body_bytes(), 0u);
}

TEST(KeptBodies, WhatIsKeptIsBoundedAndGivenBackWhenIdle) {
  std::vector<Bytes> held;
  for (int i = 0; i < 8; ++i) held.push_back(filled(5 * MiB));
  for (auto& b : held) release_body(std::move(b));
  EXPECT_LE(kept_body_bytes(), 4 * 10 * MiB);  // at most four, each at most twice the size asked
  std::vector<Bytes> large;
  for (int i = 0; i < 3; ++i) large.push_back(filled(60 * MiB));
  for (auto& b : large) release_body(std::move(b));
  EXPECT_LE(kept_body_bytes(), 96 * MiB);
  // Given back by a sweep on the main context once idle for a few seconds.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (kept_body_bytes() != 0 && std::chrono::steady_clock::now() < give_up) {
    g_main_context_iteration(nullptr, TRUE);
  }
  EXPECT_EQ(kept_body_bytes(), 0u);
}

}  // namespace
}  // namespace kestrine::shell
