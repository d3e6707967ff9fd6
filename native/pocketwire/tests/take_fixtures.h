// Transfers for the receiving side: built with the packet layer, rendered with the
// modulator, and tampered with before or after modulation.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pocketwire.h"

namespace pwtest {

// Builds synthetic recordings for the receiving tests. ImageBuilder encodes records into one byte
// image and notes where each packet begins, render turns the finished image into float audio, and
// the padding and noise helpers then alter the samples. Damage to bits has to go in between finish
// and render, through flip_air_bit. Packet starts are byte offsets from the front of the image, so
// tests multiply them by 8 before using either bit helper.
inline constexpr std::uint32_t kRate = 48000;

// Distinct, reproducible sound parameters for an instrument and side.
inline pw_patch_record patch_record(int instrument, unsigned side, int seed = 0) {
  pw_patch_record r{};
  r.instrument = instrument;
  r.side = side;
  for (int k = 0; k < 21; ++k) {
    // With seed 0 the remainder is 0 to 31, so the value stays within 0 to 1: instrument 2, side
    // 1, k 3 gives 14 + 13 + 9 = 36, remainder 4, value 4/31.
    r.values[k] = static_cast<float>(((instrument * 7 + static_cast<int>(side) * 13 + k * 3 + seed * 5) % 32)) / 31.0f;
  }
  return r;
}

inline pw_pattern_record pattern_record(std::uint8_t number, int seed = 0) {
  pw_pattern_record r{};
  pw_pattern_init(&r, number);
  for (std::uint8_t step = 0; step < 16; step += 4) {
    // Number 2 with seed 0 puts instruments 3, 7, 11 and 15 on steps 0, 4, 8 and 12; the remainder
    // plus one keeps them in 1 to 16.
    pw_set_trigger(&r, step, static_cast<std::uint8_t>(1 + (step + number + seed) % 16), 1);
  }
  pw_set_accent(&r, 4, 1);
  return r;
}

// Packets appended in order, then the end marker.
class ImageBuilder {
 public:
  // Later appends pass only the builder, which keeps writing into this storage, so buffer_ must
  // not be resized while packets are added.
  ImageBuilder() : buffer_(65536, 0) { pw_builder_init(&builder_, buffer_.data(), buffer_.size()); }

  ImageBuilder& patch(int instrument, unsigned side, int seed = 0) {
    pw_patch_record r = patch_record(instrument, side, seed);
    return add(PW_TAG_PATCH, &r);
  }
  ImageBuilder& pattern(std::uint8_t number, int seed = 0) {
    pw_pattern_record r = pattern_record(number, seed);
    return add(PW_TAG_PATTERN, &r);
  }
  ImageBuilder& pattern_record_packet(const pw_pattern_record& r) { return add(PW_TAG_PATTERN, &r); }
  ImageBuilder& state(std::uint8_t tempo, std::vector<std::uint8_t> chain) {
    pw_state_record r{};
    pw_fill_morph_default(r.morph, 16);
    r.tempo = tempo;
    r.swing_times12 = 3;
    for (std::size_t i = 0; i < chain.size(); ++i) r.chain[i] = chain[i];
    r.chain_length = chain.size();
    return add(PW_TAG_STATE, &r);
  }
  ImageBuilder& knob(int instrument, unsigned kind, std::uint8_t value) {
    pw_knob_record r{instrument, kind, value};
    return add(PW_TAG_KNOB, &r);
  }
  // Offset where each packet starts in the image.
  const std::vector<std::uint64_t>& starts() const { return starts_; }

  std::vector<std::uint8_t> finish() {
    std::uint64_t total = 0;
    EXPECT_EQ(pw_builder_finish(&builder_, &total), PW_OK);
    // Only the first total bytes are the transfer; the unused rest of the buffer would otherwise
    // be modulated as well.
    return {buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total)};
  }

 private:
  // The offset comes back from the append and is stored in call order, so starts_[n] belongs to
  // the n-th packet added.
  ImageBuilder& add(std::uint16_t tag, const void* record) {
    pw_packet p{};
    EXPECT_EQ(pw_packet_encode(tag, record, &p), PW_OK);
    std::uint64_t start = 0;
    EXPECT_EQ(pw_builder_append_raw(&builder_, p.tag, p.payload, p.length, &start), PW_OK);
    starts_.push_back(start);
    return *this;
  }
  std::vector<std::uint8_t> buffer_;
  pw_builder builder_{};
  std::vector<std::uint64_t> starts_;
};

inline std::vector<float> render(const std::vector<std::uint8_t>& image, std::uint32_t rate = kRate) {
  std::vector<float> out(pw_render_sample_count(image.size(), rate));
  EXPECT_EQ(pw_render_dpsk_f32(image.data(), image.size(), rate, out.data(), out.size()), PW_OK);
  return out;
}

// Silence before and after, as a recording has.
inline std::vector<float> padded(std::vector<float> audio, std::size_t before, std::size_t after) {
  std::vector<float> out(before, 0.0f);
  out.insert(out.end(), audio.begin(), audio.end());
  out.insert(out.end(), after, 0.0f);
  return out;
}

inline void flip_air_bit(std::vector<std::uint8_t>& image, std::uint64_t bit) {
  // Bits count from the low end of a byte: bit 37 is byte 4, mask 0x20. Flipping the same bit
  // twice restores it.
  image[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

// First sample of image bit `bit` in a render at `rate`.
inline std::size_t sample_of_bit(std::uint64_t bit, std::uint32_t rate = kRate) {
  // A bit lasts 39.936 samples at 48 kHz, so bit 100 begins at 3993.6 and its first whole sample
  // is 3994.
  return static_cast<std::size_t>(std::ceil(static_cast<double>(bit) * rate / (15625.0 / 13.0)));
}

inline void noise_burst(std::vector<float>& audio, std::size_t from, std::size_t count, float amplitude,
                        unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  // Overwrites the samples instead of adding to them, so no signal survives inside the burst; a
  // burst past the end is cut short.
  for (std::size_t i = from; i < from + count && i < audio.size(); ++i) audio[i] = d(gen);
}

inline void add_noise(std::vector<float>& audio, float amplitude, unsigned seed = 11) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  for (float& x : audio) x += d(gen);
}

}  // namespace pwtest
