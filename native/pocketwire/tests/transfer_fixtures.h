// Fixtures shared by the transfer tests: an independent bit-at-a-time CRC-16/AUG-CCITT,
// an air image built from plain packets with it, a small typical image, seeded noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "pocketwire.h"

namespace pwtest {

// Poly 0x1021, MSB first, no reflection, no final XOR; start 0x1D0F.
inline uint16_t aug_ccitt_step(uint16_t crc, uint8_t byte) {
  crc ^= static_cast<uint16_t>(byte << 8);
  for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  return crc;
}

struct PlainPacket {
  uint16_t tag;
  std::vector<uint8_t> payload;
};

// The air image from first principles: lead-in as is, then every plain byte plus the low
// byte of the running CRC before it; check bytes are the CRC after the payload.
inline std::vector<uint8_t> reference_air_image(const std::vector<PlainPacket>& packets) {
  std::vector<uint8_t> out(124, 0x55);
  out.insert(out.end(), {0x14, 0x19, 0x9D, 0xCF});
  uint16_t crc = 0x1D0F;
  auto put = [&](uint8_t plain) {
    out.push_back(static_cast<uint8_t>(plain + (crc & 0xFF)));
    crc = aug_ccitt_step(crc, plain);
  };
  auto put_packet = [&](uint16_t tag, const std::vector<uint8_t>& payload) {
    put(tag & 0xFF);
    put(tag >> 8);
    put(static_cast<uint8_t>(payload.size()));
    for (uint8_t b : payload) put(b);
    const uint16_t check = crc;
    put(check & 0xFF);
    put(check >> 8);
  };
  for (const auto& p : packets) put_packet(p.tag, p.payload);
  put_packet(0x71C3, {});
  return out;
}

// Two instruments with knobs, a pattern and a state: every decoded packet kind once.
inline std::vector<uint8_t> sample_image() {
  std::vector<uint8_t> buf(65536);
  pw_builder b;
  pw_builder_init(&b, buf.data(), buf.size());
  pw_packet p;
  for (int inst = 1; inst <= 2; ++inst) {
    for (uint32_t side = 0; side < 2; ++side) {
      pw_patch_record r{};
      r.instrument = inst;
      r.side = side;
      for (int k = 0; k < 21; ++k) r.values[k] = static_cast<float>((k * 7 + inst * 3 + side) % 11) / 10.0f;
      pw_packet_encode(PW_TAG_PATCH, &r, &p);
      pw_builder_append(&b, &p);
    }
    pw_knob_record k{inst, PW_KNOB_PITCH, 128};
    pw_packet_encode(PW_TAG_KNOB, &k, &p);
    pw_builder_append(&b, &p);
  }
  pw_pattern_record pat;
  pw_pattern_init(&pat, 3);
  pw_set_trigger(&pat, 0, 1, 1);
  pw_set_trigger(&pat, 4, 2, 3);
  pw_set_trigger(&pat, 8, 16, 15);
  pw_set_accent(&pat, 8, 1);
  pw_packet_encode(PW_TAG_PATTERN, &pat, &p);
  pw_builder_append(&b, &p);
  pw_state_record st{};
  pw_fill_morph_default(st.morph, 16);
  st.tempo = 120;
  st.swing_times12 = 3;
  st.chain[0] = 3;
  st.chain_length = 1;
  pw_packet_encode(PW_TAG_STATE, &st, &p);
  pw_builder_append(&b, &p);
  uint64_t total = 0;
  pw_builder_finish(&b, &total);
  buf.resize(total);
  return buf;
}

inline std::vector<float> modulate(const std::vector<uint8_t>& image, uint32_t rate) {
  std::vector<float> out(pw_render_sample_count(image.size(), rate));
  pw_render_dpsk_f32(image.data(), image.size(), rate, out.data(), out.size());
  return out;
}

// Seeded Gaussian noise (xorshift64* and Box-Muller), the same on every platform.
class Noise {
 public:
  explicit Noise(uint64_t seed) : s_(seed ? seed : 1) {}
  double uniform() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return static_cast<double>((s_ * 2685821657736338717ull) >> 11) * (1.0 / 9007199254740992.0);
  }
  double gaussian() {
    double u1 = uniform();
    if (u1 < 1e-300) u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * uniform());
  }

 private:
  uint64_t s_;
};

}  // namespace pwtest
