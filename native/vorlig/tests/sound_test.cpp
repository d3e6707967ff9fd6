// Sound objects: the provisional header and the sample expansion.
#include <gtest/gtest.h>

#include <vector>

#include "vorlig.h"

namespace {

// Builds an object as the tests expect it: start and end as little-endian 32-bit values, then
// byte8, so the codes begin at offset 9.
std::vector<uint8_t> sound(uint32_t start, uint32_t end, std::vector<uint8_t> codes, uint8_t byte8 = 0x42) {
  std::vector<uint8_t> o;
  for (int k = 0; k < 4; k++) o.push_back(static_cast<uint8_t>(start >> (8 * k)));
  for (int k = 0; k < 4; k++) o.push_back(static_cast<uint8_t>(end >> (8 * k)));
  o.push_back(byte8);
  o.insert(o.end(), codes.begin(), codes.end());
  return o;
}

TEST(VorligSound, Expansion) {
  // The codes read as signed bytes with symmetric output: 0xF0 is -16 and gives -132, the negative
  // of 0x10. 0x80 is -128, which has no positive counterpart, so it shares the -32124 of 0x81
  // (-127).
  const std::pair<uint8_t, int16_t> cases[] = {{0x00, 0},       {0x01, 8},       {0x10, 132},
                                               {0x7F, 32124},   {0x80, -32124},  {0x81, -32124},
                                               {0xFF, -8},      {0x20, 396},     {0xF0, -132}};
  for (const auto &[code, sample] : cases) {
    auto o = sound(0, 1, {code});
    int16_t out[1] = {123};
    uint64_t n = 9;
    ASSERT_EQ(vorlig_sound_render(o.data(), o.size(), out, 1, &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out[0], sample) << static_cast<int>(code);
  }
}

TEST(VorligSound, HeaderAndBounds) {
  struct Case {
    const char *name;
    std::vector<uint8_t> object;
    int header_status;
    uint32_t valid;
    int render_status;
  };
  // Bounds are valid when start < end and end <= code count, with end exclusive. The 0x80000001
  // row needs an unsigned comparison: as a signed value, start would be negative and pass as below
  // 2.
  const Case cases[] = {
      {"one sample", sound(0, 1, {5}), 0, 1, 0},
      {"start equals end", sound(1, 1, {5, 6}), 0, 0, -9},
      {"end one past the codes", sound(0, 3, {5, 6}), 0, 0, -9},
      {"start above 2^31 and end below it", sound(0x80000001u, 2, {5, 6}), 0, 0, -9},
      {"end at the codes", sound(1, 2, {5, 6}), 0, 1, 0},
      {"too short", std::vector<uint8_t>(9, 0), -6, 0, -6},
  };
  for (const auto &c : cases) {
    vorlig_sound_info info{};
    EXPECT_EQ(vorlig_sound_header(c.object.data(), c.object.size(), &info), c.header_status) << c.name;
    // Bad bounds don't fail the header call; it returns 0 with bounds_valid cleared, and only
    // render turns that into -9.
    if (c.header_status == 0) {
      EXPECT_EQ(info.bounds_valid, c.valid) << c.name;
      EXPECT_EQ(info.code_count, c.object.size() - 9);
      EXPECT_EQ(info.byte8, 0x42);
      // codes points into the caller's buffer, so the object must outlive the info.
      EXPECT_EQ(info.codes, c.object.data() + 9);
    }
    int16_t out[8];
    // A nonzero start value shows that a failed render resets the count.
    uint64_t n = 77;
    EXPECT_EQ(vorlig_sound_render(c.object.data(), c.object.size(), out, 8, &n), c.render_status) << c.name;
    if (c.render_status != 0) {
      EXPECT_EQ(n, 0u);
    }
  }
}

TEST(VorligSound, RenderArguments) {
  // Start 1 and end 3 select the last two codes, so 0x00 is skipped and a capacity of 1 is too
  // small.
  auto o = sound(1, 3, {0x00, 0x01, 0x10});
  int16_t out[2];
  uint64_t n = 5;
  EXPECT_EQ(vorlig_sound_render(o.data(), o.size(), out, 1, &n), -3);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(vorlig_sound_render(o.data(), o.size(), nullptr, 2, &n), -1);
  EXPECT_EQ(vorlig_sound_render(nullptr, 12, out, 2, &n), -1);
  // The count pointer is optional, unlike the object and output pointers.
  ASSERT_EQ(vorlig_sound_render(o.data(), o.size(), out, 2, nullptr), 0);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], 132);
  vorlig_sound_info info;
  EXPECT_EQ(vorlig_sound_header(nullptr, 10, &info), -1);
  EXPECT_EQ(vorlig_sound_header(o.data(), o.size(), nullptr), -1);
}

}  // namespace
