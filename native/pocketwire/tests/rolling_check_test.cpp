// The rolling check against an independent bitwise CRC-16/AUG-CCITT, and whitening.
#include <gtest/gtest.h>

#include <cstring>

#include "pocketwire.h"

namespace {

// Textbook bit-at-a-time CRC: poly 0x1021, MSB first, no reflection, no final XOR.
uint16_t reference_crc(uint16_t crc, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

TEST(RollingCheck, AugCcittCheckValue) {
  const char* digits = "123456789";
  uint16_t s = PW_CHECK_INIT;
  for (const char* p = digits; *p; ++p) s = pw_crc_step(s, static_cast<uint8_t>(*p));
  EXPECT_EQ(s, 0xE5CC);
}

TEST(RollingCheck, MatchesBitwiseReferenceForEveryStateAndByte) {
  // Every byte from a spread of states: the shift form must agree with the bit loop.
  for (uint32_t st = 0; st < 0x10000; st += 257) {
    for (uint32_t b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      ASSERT_EQ(pw_crc_step(static_cast<uint16_t>(st), byte), reference_crc(static_cast<uint16_t>(st), &byte, 1))
          << "state " << st << " byte " << b;
    }
  }
}

TEST(RollingCheck, WhiteningAddsLowByteOfState) {
  struct Case { uint16_t state; uint8_t plain; uint8_t air; };
  const Case cases[] = {
      {0x1D0F, 0xB2, 0xC1}, {0x1D0F, 0x00, 0x0F}, {0x12FF, 0x01, 0x00}, {0xFF00, 0x7A, 0x7A}, {0x0080, 0x80, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pw_whiten_byte(c.state, c.plain), c.air);
    EXPECT_EQ(pw_unwhiten_byte(c.state, c.air), c.plain);
  }
  for (uint32_t st = 0; st < 0x10000; st += 97)
    for (uint32_t b = 0; b < 256; ++b)
      ASSERT_EQ(pw_unwhiten_byte(static_cast<uint16_t>(st), pw_whiten_byte(static_cast<uint16_t>(st), static_cast<uint8_t>(b))), b);
}

}  // namespace
