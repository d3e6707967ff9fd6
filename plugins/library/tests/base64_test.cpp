#include "../base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrine::libsvc {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"\xfb\xff", "+/8="}};
  for (auto [plain, text] : cases) {
    auto b = bytes(plain);
    EXPECT_EQ(base64_encode(b.data(), b.size()), text) << plain;
    auto back = base64_decode_strict(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, b) << text;
  }
}

TEST(Base64, RefusesEverythingButCanonicalPaddedText) {
  const std::string_view bad[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of 4
      "Zh==",      // non-zero bits after the data
      "Zm9=",      // non-zero bits after the data (one "=")
      "Zm9v\n",    // line break
      "Zm 9v",     // white space
      "Zm9v====",  // padding only
      "Z===",      // three "="
      "Zg==Zg==",  // padding in the middle
      "Zm-v",      // URL-safe alphabet
      "Zm_v",
      "====",
  };
  for (auto text : bad) EXPECT_FALSE(base64_decode_strict(text)) << text;
}

TEST(Base64, LargestPieceRoundTrips) {
  std::vector<std::uint8_t> big(1048576);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 131 + 7);
  std::string text = base64_encode(big.data(), big.size());
  EXPECT_EQ(text.size(), 1398104u);
  auto back = base64_decode_strict(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, big);
}

// Long texts are decoded sixteen characters at a time; a stray character must be refused
// wherever it falls in a block, including the neighbours of each alphabet range.
TEST(Base64, LongTextRefusesAStrayCharacterAnywhere) {
  std::vector<std::uint8_t> plain(300);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t(i * 37 + 11);
  const std::string good = base64_encode(plain.data(), plain.size());
  ASSERT_EQ(good.size(), 400u);
  const char strays[] = {'=', '\n', ' ', '-', '_', '@', '[', '`', '{', '.', ':', '*', ',', '\0', '\x7f', '\x80', '\xff'};
  const std::size_t places[] = {0, 1, 15, 16, 17, 31, 32, 200, 383, 384, 398};
  for (char stray : strays) {
    for (std::size_t at : places) {
      std::string text = good;
      text[at] = stray;
      EXPECT_FALSE(base64_decode_strict(text)) << "byte " << int(static_cast<unsigned char>(stray)) << " at " << at;
    }
  }
}

TEST(Base64, EveryLengthAndByteValueRoundTrips) {
  for (std::size_t n = 0; n <= 100; ++n) {
    std::vector<std::uint8_t> plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = std::uint8_t(255 - (i * 53 + n) % 256);
    std::string text = base64_encode(plain.data(), plain.size());
    auto back = base64_decode_strict(text);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, plain) << n;
  }
  std::vector<std::uint8_t> all(768);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = std::uint8_t(i);
  auto back = base64_decode_strict(base64_encode(all.data(), all.size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

}  // namespace
}  // namespace kestrine::libsvc
