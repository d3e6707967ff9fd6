/*
 * Checks the Z85 coder against known pairs in both directions, then checks invoke keys through it.
 * A fresh key is decoded with z85_decode, so the key tests lean on the decoder that the cases
 * above them cover.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/invoke_key.h"

namespace kestrine::shell {
namespace {

// Takes two digits per byte, so "864F" gives 0x86 and 0x4F; the text must have an even number of
// digits. Empty text gives an empty vector.
std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < h.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

struct Z85Case {
  const char* hex;
  const char* text;
};

class Z85Test : public testing::TestWithParam<Z85Case> {};

TEST_P(Z85Test, EncodesAndDecodes) {
  const auto bytes = hex(GetParam().hex);
  EXPECT_EQ(z85_encode(bytes).value_or("<none>"), GetParam().text);
  EXPECT_EQ(z85_decode(GetParam().text).value_or(std::vector<std::uint8_t>{}), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc32, Z85Test,
    testing::Values(
        // The frame of the ZeroMQ RFC 32 text.
        Z85Case{"864FD26FB559F75B", "HelloWorld"},
        // The CurveZMQ example keys, written in Z85 in the RFC's companion texts.
        Z85Case{"BB88471D65E2659B30C55A5321CEBB5AAB2B70A398645C26DCA2B2FCB43FC518",
                "Yne@$w-vo<fVvi]a<NY6T1ed:M$fCG*[IaLV{hID"},
        Z85Case{"7BB864B489AFA3671FBE69101F94B38972F24816DFB01B51656B3FEC8DFD0888",
                "D:)Q[IlAW!ahhC2ac:9*A}h:p?([4%wOTJ%JR%cs"},
        Z85Case{"", ""},
        Z85Case{"00000000", "00000"},
        Z85Case{"FFFFFFFF", "%nSc0"}));

TEST(Z85, RefusesWhatIsNotZ85) {
  // Encoding works on groups of four bytes, and three bytes do not fill one.
  EXPECT_FALSE(z85_encode(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(z85_decode("Hello"));        // five alphabet characters are one group
  EXPECT_FALSE(z85_decode("Hell"));        // not a multiple of 5
  EXPECT_FALSE(z85_decode("Hell\""));      // '"' is not in the alphabet
  EXPECT_FALSE(z85_decode("%nSc1"));       // above 2^32 - 1
  // '#' is the highest digit, 84, so this is 85^5 - 1 = 4437053124, also past 32 bits.
  EXPECT_FALSE(z85_decode("#####"));
}

TEST(InvokeKey, IsTwentyAlphabetCharactersAndNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    InvokeKey k = InvokeKey::generate();
    ASSERT_EQ(k.text().size(), 20u);
    for (char c : k.text()) ASSERT_NE(kZ85Alphabet.find(c), std::string_view::npos) << k.text();
    // Four groups of five characters carry four bytes each: 16 bytes.
    ASSERT_EQ(z85_decode(k.text())->size(), 16u);
    seen.insert(k.text());
  }
  // The set drops duplicates, so a repeated key would leave fewer than 64.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(InvokeKey, MatchesOnlyTheWholeKey) {
  InvokeKey k("0123456789abcdefghij");
  struct {
    const char* presented;
    bool ok;
  } cases[] = {{"0123456789abcdefghij", true}, {"0123456789abcdefghiJ", false}, {"0123456789abcdefghi", false},
               {"0123456789abcdefghijk", false}, {"", false}, {"1123456789abcdefghij", false}};
  for (const auto& c : cases) EXPECT_EQ(k.matches(c.presented), c.ok) << c.presented;
}

}  // namespace
}  // namespace kestrine::shell
