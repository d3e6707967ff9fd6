// recover_take on short audio: either raw samples (NaN and infinities included) or a
// transfer image the input describes, rendered and then tampered with, so the repair
// searches are reached. The result's invariants are checked on every run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pocketwire.h>

#include "po32/recover.h"

using kestrine::po32::DemodulatedTake;
using kestrine::po32::recover_take;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_take(const DemodulatedTake& t) {
  check(!t.packets.empty());
  check(t.repairedBits <= 2 * kestrine::po32::kFlipBudget);
  check(t.redemodulated <= kestrine::po32::kRedemodBudget);
  check(t.skippedEvents <= kestrine::po32::kResyncBudget);
  for (std::size_t i = 1; i < t.packets.size(); ++i) check(t.packets[i].bitPosition > t.packets[i - 1].bitPosition);
  for (std::size_t g = 0; g < t.gaps.size(); ++g) {
    check(t.gaps[g].packetIndex <= t.packets.size());
    if (t.gaps[g].end) check(*t.gaps[g].end >= t.gaps[g].start);
    if (g > 0) check(t.gaps[g].packetIndex > t.gaps[g - 1].packetIndex);
    if (g + 1 < t.gaps.size()) check(t.gaps[g].end.has_value());
  }
  if (t.foundTail) check(t.gaps.empty() || t.gaps.back().end.has_value());
  if (!t.foundTail) check(!t.gaps.empty() && !t.gaps.back().end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const float kRates[] = {8000.0f, 11025.0f, 8000.5f};
  const float rate = kRates[data[0] % 3];
  const bool raw = data[1] & 1;
  data += 2;
  size -= 2;
  std::vector<float> audio;
  if (raw) {
    // Raw floats, at most a quarter of a second.
    const std::size_t n = std::min<std::size_t>(size / 4, 12000);
    audio.resize(n);
    if (n) std::memcpy(audio.data(), data, n * 4);
  } else {
    // Bytes after the lead-in (at most 48, no end marker added: the input decides), then
    // the last input bytes flip air bits of the rendered image.
    const std::size_t body = std::min<std::size_t>(size, 48);
    std::vector<std::uint8_t> image(128, 0x55);
    image[124] = 0x14;
    image[125] = 0x19;
    image[126] = 0x9D;
    image[127] = 0xCF;
    image.insert(image.end(), data, data + body);
    for (std::size_t k = body; k + 1 < size; k += 2) {
      const std::size_t bit = (static_cast<std::size_t>(data[k]) << 8 | data[k + 1]) % (body * 8 + 1);
      if (bit < body * 8) image[128 + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    const auto r = static_cast<std::uint32_t>(rate);
    audio.resize(pw_render_sample_count(image.size(), r));
    if (pw_render_dpsk_f32(image.data(), image.size(), r, audio.data(), audio.size()) != PO32_OK) return 0;
  }
  if (auto take = recover_take(audio.data(), audio.size(), rate)) check_take(*take);
  return 0;
}
