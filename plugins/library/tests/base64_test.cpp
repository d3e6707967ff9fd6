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

}  // namespace
}  // namespace kestrine::libsvc
