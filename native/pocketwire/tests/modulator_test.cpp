// The DPSK modulator: sample counts, buffer rules, first sample, sign flips per bit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pocketwire.h"
#include "pocketwire_internal.h"
#include "transfer_fixtures.h"

namespace {

// Renders byte images to floating-point samples and compares them with fixed counts, closed
// formulas and a second render. Data goes through pw_render_dpsk_f32 in one call, or through
// pw_modulator_init and then repeated pw_modulator_render calls on the same pw_modulator, which
// carries the position between calls. Bits are taken lowest first, and a 0 bit inverts the carrier
// from its symbol's first sample on. Several checks demand exact float equality, so the order of
// arithmetic in the modulator matters as well as its accuracy.
TEST(pw_modulator, SampleCounts) {
  struct Case {
    uint64_t bytes;
    uint32_t rate;
    uint64_t samples;
  };
  // Counts follow bytes * 8 * rate / symbol rate: 133 bytes are 1064 bits, and 1064 * 44100 /
  // 39040 puts the symbol rate near 1202. No bytes or a zero rate gives 0.
  const Case cases[] = {
      {133, 44100, 39040},    {133, 48000, 42492},     {133, 8000, 7082},      {0, 44100, 0},
      {1781, 44100, 522777},  {1893, 44100, 555652},   {5181, 44100, 1520777}, {133, 0, 0},
      {1000000, 0, 0},        {1, 1201, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(pw_render_sample_count(c.bytes, c.rate), c.samples) << c.bytes << " @ " << c.rate;
}

TEST(pw_modulator, BufferRulesAndArguments) {
  uint8_t image[133];
  pw_builder b;
  pw_builder_init(&b, image, sizeof image);
  pw_builder_finish(&b, nullptr);
  const uint64_t needed = pw_render_sample_count(133, 44100);
  // The ten extra samples hold 7.0, a value outside the carrier's range, so a write past the
  // needed count shows up.
  std::vector<float> out(needed + 10, 7.0f);
  // One sample short is refused before anything is written; the render never delivers a truncated
  // signal.
  EXPECT_EQ(pw_render_dpsk_f32(image, 133, 44100, out.data(), needed - 1), PW_ERR_SPACE);
  for (float v : out) ASSERT_EQ(v, 7.0f);
  ASSERT_EQ(pw_render_dpsk_f32(image, 133, 44100, out.data(), out.size()), PW_OK);
  for (uint64_t k = needed; k < out.size(); ++k) EXPECT_EQ(out[k], 7.0f);
  EXPECT_NE(out[needed - 1], 7.0f);

  EXPECT_EQ(pw_render_dpsk_f32(nullptr, 133, 44100, out.data(), out.size()), PW_ERR_ARG);
  EXPECT_EQ(pw_render_dpsk_f32(image, 133, 44100, nullptr, out.size()), PW_ERR_ARG);
  EXPECT_EQ(pw_render_dpsk_f32(image, 133, 0, out.data(), out.size()), PW_ERR_ARG);
  EXPECT_EQ(pw_render_dpsk_f32(image, 0, 44100, out.data(), 0), PW_OK);

  pw_modulator m;
  // Starts at 99 to show that a refused render resets the count to 0. Bad arguments given to
  // pw_modulator_init surface here, at the render call.
  uint64_t written = 99;
  pw_modulator_init(&m, nullptr, 133, 44100);
  EXPECT_EQ(pw_modulator_render(&m, out.data(), out.size(), &written), PW_ERR_ARG);
  EXPECT_EQ(written, 0u);
  pw_modulator_init(&m, image, 133, 0);
  EXPECT_EQ(pw_modulator_render(&m, out.data(), out.size(), &written), PW_ERR_ARG);
  EXPECT_EQ(pw_modulator_render(nullptr, out.data(), out.size(), &written), PW_ERR_ARG);
}

TEST(pw_modulator, FirstSampleIsMinusSinOmega) {
  uint8_t image[133];
  pw_builder b;
  pw_builder_init(&b, image, sizeof image);
  pw_builder_finish(&b, nullptr);
  struct Case {
    uint32_t rate;
    float first;
  };
  // The image starts with 0x55, whose lowest bit is 1, so the first symbol keeps its sign. At
  // 44100 the step is about 0.5137 radians, and minus its sine is -0.4914.
  const Case cases[] = {{44100, -0.4914f}, {48000, -0.4547f}};
  for (const Case& c : cases) {
    std::vector<float> out(pw_render_sample_count(133, c.rate));
    ASSERT_EQ(pw_render_dpsk_f32(image, 133, c.rate, out.data(), out.size()), PW_OK);
    EXPECT_NEAR(out[0], c.first, 1e-4) << c.rate;
    float s = 0, co = 0;
    pw_sincos_steps(PW_SYMBOL_RATE / static_cast<float>(c.rate) * PW_SIX_PI, &s, &co);
    // One Newton step towards 1 / length, which pulls the sine and cosine pair back to unit
    // length. The exact comparison below needs this same expression.
    const float g = 1.5f - 0.5f * (s * s + co * co);
    EXPECT_EQ(out[0], -(g * s));
  }
}

TEST(pw_modulator, SincosStepsIsAccurate) {
  for (float x : {0.0f, 0.1f, 0.5135f, 0.9f, 1.5f, 2.5f, 3.1f}) {
    float s = 0, c = 0;
    pw_sincos_steps(x, &s, &c);
    EXPECT_NEAR(s, std::sin(static_cast<double>(x)), 2e-6) << x;
    EXPECT_NEAR(c, std::cos(static_cast<double>(x)), 2e-6) << x;
  }
}

// Against a render of an all-ones image of the same length (a carrier that never flips),
// every sample is the same magnitude with the sign the bits dictate: a 0 bit flips the
// sign from the first sample of its symbol, a 1 bit keeps it.
TEST(pw_modulator, ZeroBitsFlipOnesKeep) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  const std::vector<uint8_t> ones(image.size(), 0xFF);
  for (uint32_t rate : {8000u, 44100u, 96000u}) {
    const std::vector<float> out = pwtest::modulate(image, rate);
    const std::vector<float> carrier = pwtest::modulate(ones, rate);
    ASSERT_EQ(out.size(), carrier.size());
    // Symbol starts from the same single-precision accumulator the modulator uses.
    const float step = PW_SYMBOL_RATE / static_cast<float>(rate);
    // Starting at 1.0 makes the first sample open symbol 0. Adding in another order or precision
    // could move a symbol boundary by one sample.
    float phase = 1.0f;
    uint64_t bit_index = 0;
    int polarity = 0;
    uint64_t flips = 0;
    for (uint64_t k = 0; k < out.size(); ++k) {
      phase = phase + step;
      if (phase >= 1.0f) {
        phase = phase - 1.0f;
        // past the last bit both renders take 0 bits alike, so their relative sign holds
        const int bit = bit_index < image.size() * 8 ? (image[bit_index >> 3] >> (bit_index & 7)) & 1 : 1;
        if (bit == 0) {
          polarity ^= 1;
          ++flips;
        }
        ++bit_index;
      }
      ASSERT_EQ(out[k], polarity ? -carrier[k] : carrier[k]) << "rate " << rate << " sample " << k;
    }
    EXPECT_GE(bit_index, image.size() * 8);
    EXPECT_LE(bit_index, image.size() * 8 + 1);
    // The lead-in's 124 bytes of 0x55 give only 496 flips, so passing 500 needs zero bits beyond
    // them.
    EXPECT_GT(flips, 500u);
  }
  // The lead-in's 0x55 bytes alternate keep and flip: the sign against the carrier runs
  // + - - + + - - ... symbol by symbol (bit 1 keeps, bit 0 flips).
  const std::vector<float> out = pwtest::modulate(image, 48000);
  const std::vector<float> carrier = pwtest::modulate(ones, 48000);
  const float step = PW_SYMBOL_RATE / 48000.0f;
  float phase = 1.0f;
  int symbol = -1;
  const int expected[] = {1, -1, -1, 1, 1, -1, -1, 1};
  for (uint64_t k = 0; k < out.size() && symbol < 8; ++k) {
    phase = phase + step;
    if (phase >= 1.0f) {
      phase = phase - 1.0f;
      ++symbol;
    }
    // The symbol can reach 8 inside the body, after the loop condition was tested, and would then
    // index past the table. A zero carrier sample has no sign to compare.
    if (symbol < 8 && carrier[k] != 0.0f) {
      ASSERT_EQ(out[k] / carrier[k], static_cast<float>(expected[symbol])) << k;
    }
  }
}

TEST(pw_modulator, SlicedRenderEqualsOneShot) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  const std::vector<float> whole = pwtest::modulate(image, 22050);
  pw_modulator m;
  pw_modulator_init(&m, image.data(), image.size(), 22050);
  std::vector<float> sliced(whole.size() + 3, 5.0f);
  uint64_t at = 0, written = 0;
  // Uneven slices end in the middle of symbols, so phase and polarity must survive between calls
  // for the exact match below.
  for (uint64_t slice : {1ull, 37ull, 1000ull, 4096ull}) {
    ASSERT_EQ(pw_modulator_render(&m, sliced.data() + at, slice, &written), PW_OK);
    at += written;
  }
  while (at < whole.size()) {
    ASSERT_EQ(pw_modulator_render(&m, sliced.data() + at, 777, &written), PW_OK);
    // Without progress this loop would not end.
    ASSERT_GT(written, 0u);
    at += written;
  }
  // Once the image is used up, a render still succeeds and reports 0 samples.
  ASSERT_EQ(pw_modulator_render(&m, sliced.data() + at, 3, &written), PW_OK);
  EXPECT_EQ(written, 0u);
  sliced.resize(whole.size());
  EXPECT_EQ(sliced, whole);
}

}  // namespace
