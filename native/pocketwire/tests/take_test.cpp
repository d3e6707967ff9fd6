// The take reader: clean takes, each repair, the budgets, and the pieces it reads with.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "pocketwire_internal.h"
#include "take_fixtures.h"

namespace pwtest {
namespace {

// Checks the take reader from end to end and piece by piece. The RecoverTake tests build an image,
// damage its bits or its audio, run the result through recover_take and compare packets, gaps and
// repair counters with what the damage should leave. Expected payloads come from payload_at, which
// decodes the image itself and not the audio. The RecoverTakePieces tests call the bit-level
// packet read, the field checks, the gap list and the re-demodulator directly, the last against a
// plain reference loop. A recovered take is owned by TakePtr, which frees it through this deleter.
struct TakeFree {
  void operator()(pw_take* t) const { pw_take_free(t); }
};
using TakePtr = std::unique_ptr<pw_take, TakeFree>;

TakePtr recover_take(const float* samples, std::size_t count, float rate) {
  pw_take* take = nullptr;
  const int status = pw_take_recover(samples, count, rate, nullptr, &take);
  // A take must come back exactly when the status is PW_OK. On refusal the returned pointer is
  // empty, which is what the tests for unreadable input look for.
  EXPECT_EQ(status == PW_OK, take != nullptr);
  return TakePtr(take);
}

std::vector<std::uint8_t> payload_of(const pw_take_packet& p) { return {p.payload, p.payload + p.length}; }

// The reader's bit-level packet read, as a record.
struct BitRead {
  std::vector<std::uint8_t> payload;
  std::uint16_t tag = 0;
  // Bit position just past this packet. It goes together with state into the read of the following
  // packet, since the check runs on from one packet to the next.
  std::uint64_t next = 0;
  std::uint16_t state = 0;
};

std::optional<BitRead> read_packet_bits(const std::uint8_t* bits, std::size_t length, std::size_t position,
                                        std::uint16_t state, int mode) {
  pw_packet packet{};
  BitRead r;
  if (!pw_read_packet_bits(bits, length, position, state, mode, &packet, &r.next, &r.state)) return std::nullopt;
  r.tag = packet.tag;
  r.payload.assign(packet.payload, packet.payload + packet.length);
  return r;
}

// Runs the lane demodulator with a single lane. The result holds one bit per byte and is cut to
// the number made, which is below wanted when the samples run out first.
std::vector<std::uint8_t> redemodulate(const float* samples, std::size_t count, double rate, double start,
                                       double ppm, std::size_t wanted) {
  std::vector<std::uint8_t> bits(wanted);
  std::uint8_t* out = bits.data();
  std::uint64_t made = 0;
  pw_redemodulate_lanes(samples, count, rate, start, &ppm, 1, wanted, &out, &made);
  bits.resize(made);
  return bits;
}

// Several clock offsets from one start, demodulated four side by side as the repair search does.
std::vector<std::vector<std::uint8_t>> redemodulate_together(const float* samples, std::size_t count, double rate,
                                                             double start, const std::vector<double>& ppms,
                                                             std::size_t wanted) {
  // The rows get their full size up front because outs holds raw pointers into them; they are
  // shrunk only after the call that fills them. Six offsets run as a group of four and then a
  // group of two.
  std::vector<std::vector<std::uint8_t>> out(ppms.size(), std::vector<std::uint8_t>(wanted));
  for (std::size_t from = 0; from < ppms.size(); from += 4) {
    const int n = static_cast<int>(std::min<std::size_t>(4, ppms.size() - from));
    std::uint8_t* outs[4];
    std::uint64_t made[4];
    for (int l = 0; l < n; ++l) outs[l] = out[from + static_cast<std::size_t>(l)].data();
    pw_redemodulate_lanes(samples, count, rate, start, ppms.data() + from, n, wanted, outs, made);
    for (int l = 0; l < n; ++l) out[from + static_cast<std::size_t>(l)].resize(made[l]);
  }
  return out;
}

constexpr double kSymbolRate = PW_SYMBOL_RATE_EXACT;

// One bit per byte, least-significant bit first, from the byte after the lead-in.
std::vector<std::uint8_t> data_bits(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> bits;
  // Skipping the 128 lead-in bytes makes position 0 the first bit of the first packet's tag.
  for (std::size_t i = 128; i < image.size(); ++i) {
    for (int k = 0; k < 8; ++k) bits.push_back((image[i] >> k) & 1u);
  }
  return bits;
}

std::vector<std::uint8_t> payload_at(const std::vector<std::uint8_t>& image, std::uint64_t start) {
  // Unwhiten the whole image up to the packet to get its plain payload.
  std::uint16_t s = PW_CHECK_INIT;
  std::vector<std::uint8_t> plain;
  for (std::size_t i = 128; i < image.size(); ++i) {
    // Each byte is unwhitened with the check of the plain bytes before it, so decoding must start
    // at the first packet and cannot jump to the wanted one.
    std::uint8_t b = pw_unwhiten_byte(s, image[i]);
    s = pw_crc_step(s, b);
    plain.push_back(b);
  }
  // A packet is two tag bytes, one length byte, the payload and two check bytes. For the second
  // patch of small_kit, start is 176 and at is 48, so the length is read from plain[50] and the
  // payload begins at plain[51].
  const std::size_t at = start - 128;
  const std::size_t n = plain[at + 2];
  return {plain.begin() + static_cast<std::ptrdiff_t>(at + 3), plain.begin() + static_cast<std::ptrdiff_t>(at + 3 + n)};
}

// Tests rely on this order: index 2 is the pattern, indexes 0, 1, 3 and 4 are patches and index 5
// is the state. Inserting a packet shifts the indexes they damage and compare.
ImageBuilder small_kit() {
  ImageBuilder b;
  b.patch(1, 0).patch(1, 1).pattern(2).patch(2, 0).patch(2, 1).state(120, {2});
  return b;
}

TEST(RecoverTake, CleanTakesReadEveryPacketClean) {
  struct Case {
    std::uint32_t rate;
    std::size_t lead;
    float gain;
    float noise;
  };
  for (const Case& c : {Case{8000, 0, 1.0f, 0.0f}, Case{44100, 3000, 1.0f, 0.0f}, Case{48000, 500, 0.5f, 0.0f},
                         Case{96000, 0, 1.0f, 0.05f}}) {
    SCOPED_TRACE(c.rate);
    ImageBuilder b = small_kit();
    auto image = b.finish();
    auto audio = padded(render(image, c.rate), c.lead, 200);
    // Gain comes before the noise, so c.noise is the noise amplitude the reader really meets,
    // whatever the gain.
    for (float& x : audio) x *= c.gain;
    if (c.noise > 0) add_noise(audio, c.noise);
    auto take = recover_take(audio.data(), audio.size(), static_cast<float>(c.rate));
    ASSERT_TRUE(take);
    ASSERT_EQ(take->packet_count, 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(take->packets[i].method, PW_READ_CLEAN);
      EXPECT_EQ(payload_of(take->packets[i]), payload_at(image, b.starts()[i]));
    }
    EXPECT_EQ(take->packets[2].tag, PW_TAG_PATTERN);
    // The repair counters must stay at zero too: a correct payload alone would not show that the
    // first pass read it without help.
    EXPECT_EQ(take->repaired_bits, 0u);
    EXPECT_EQ(take->redemodulated, 0u);
    EXPECT_EQ(take->skipped_events, 0u);
    EXPECT_EQ(take->gap_count, 0u);
    EXPECT_TRUE(take->found_tail);
    // Packets sit one after another in the bit stream.
    EXPECT_EQ(take->packets[1].bit_position - take->packets[0].bit_position, 8u * (43 + 5));
  }
}

TEST(RecoverTake, FlippedAirBitsAreRepairedWithinThePairWindow) {
  struct Case {
    std::vector<std::uint64_t> offsets;  // bits into the second patch's payload
    bool repaired;
    std::uint64_t repairedBits;
  };
  // A clean symbol that carries a wrong bit looks like any other, so the whole search runs;
  // 8 kHz, where symbol edges fall on whole samples, must still count as clean audio.
  for (std::uint32_t rate : {8000u, kRate}) {
    // One flip and two flips 10 bits apart are repaired. Two flips 100 bits apart are too far from
    // each other for the pair search, so that patch has to be given up.
    for (const Case& c : {Case{{37}, true, 1}, Case{{20, 30}, true, 2}, Case{{20, 120}, false, 0}}) {
      SCOPED_TRACE(rate);
      SCOPED_TRACE(c.offsets.size());
      ImageBuilder b = small_kit();
      auto image = b.finish();
      const std::uint64_t victim = b.starts()[1];
      // The 3 bytes skipped are tag and length, so the flips fall in the payload and the header
      // still announces the right size.
      for (auto o : c.offsets) flip_air_bit(image, (victim + 3) * 8 + o);
      auto audio = render(image, rate);
      auto take = recover_take(audio.data(), audio.size(), static_cast<float>(rate));
      ASSERT_TRUE(take);
      EXPECT_EQ(take->repaired_bits, c.repairedBits);
      if (c.repaired) {
        ASSERT_EQ(take->packet_count, 6u);
        EXPECT_EQ(take->packets[1].method, PW_READ_REPAIRED);
        // The expected payload comes from a fresh image, because the one at hand now carries the
        // flipped bits.
        ImageBuilder clean = small_kit();
        EXPECT_EQ(payload_of(take->packets[1]), payload_at(clean.finish(), victim));
        EXPECT_TRUE(take->found_tail);
      } else {
        // The audio carries the damage, so only skipping past the patch is left.
        for (std::uint64_t i = 0; i < take->packet_count; ++i) EXPECT_NE(take->packets[i].method, PW_READ_REPAIRED);
        EXPECT_EQ(take->packet_count, 5u);
        EXPECT_EQ(take->skipped_events, 1u);
      }
    }
  }
}

TEST(RecoverTake, SlippedTimingIsReadAgainByRedemodulation) {
  // Samples lost at the start of a patch throw the first pass off by most of a symbol;
  // the audio after the slip is intact, so a shifted re-demodulation reads it.
  ImageBuilder b = small_kit();
  auto image = b.finish();
  auto audio = padded(render(image), 1000, 1000);
  // The extra 1000 is the silence put in front by padded; sample_of_bit counts from the start of
  // the render.
  const std::size_t at = sample_of_bit(b.starts()[3] * 8) + 1000;
  // A symbol lasts 39.936 samples here, so losing 30 moves all later symbol edges by about three
  // quarters of a symbol.
  audio.erase(audio.begin() + static_cast<std::ptrdiff_t>(at), audio.begin() + static_cast<std::ptrdiff_t>(at + 30));
  auto take = recover_take(audio.data(), audio.size(), kRate);
  ASSERT_TRUE(take);
  EXPECT_GE(take->redemodulated, 1u);
  ASSERT_GE(take->packet_count, 4u);
  EXPECT_EQ(take->packets[3].method, PW_READ_REDEMODULATED);
  EXPECT_EQ(payload_of(take->packets[3]), payload_at(image, b.starts()[3]));
  // How many packets follow the slip is left open, but whatever is read must match the packet sent
  // at the same index, so none may be dropped in between.
  for (std::size_t i = 0; i < take->packet_count; ++i) {
    EXPECT_EQ(payload_of(take->packets[i]), payload_at(image, b.starts()[i])) << i;
  }
}

TEST(RecoverTake, BurstInsideAPacketIsSkippedByResynchronisation) {
  ImageBuilder b;
  b.patch(1, 0).patch(3, 1).patch(4, 0).patch(5, 1).state(100, {0});
  auto image = b.finish();
  // Destroy the inside of the second patch, keeping its header and its check bytes. No
  // burst is "repaired": one or two flips cannot mend it, and a flip that meets the 16-bit
  // check by chance would invent a sound.
  const std::uint64_t victim = b.starts()[1];
  // Bytes 5 to 43 of the 48-byte packet are overwritten: the 3 header bytes, the first 2 and last
  // 2 payload bytes and the 2 check bytes stay whole. The 2000 accounts for the leading silence.
  const std::size_t from = sample_of_bit((victim + 5) * 8) + 2000;
  const std::size_t to = sample_of_bit((victim + 44) * 8) + 2000;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    auto audio = padded(render(image), 2000, 2000);
    noise_burst(audio, from, to - from, 0.8f, seed);
    auto take = recover_take(audio.data(), audio.size(), kRate);
    ASSERT_TRUE(take);
    EXPECT_EQ(take->repaired_bits, 0u);
    EXPECT_EQ(take->redemodulated, 0u);
    EXPECT_EQ(take->skipped_events, 1u);
    ASSERT_EQ(take->gap_count, 1u);
    // packet_index is the number of packets read before the gap, here just the first patch.
    EXPECT_EQ(take->gaps[0].packet_index, 1u);
    ASSERT_FALSE(take->gaps[0].open);
    // The gap runs from the damaged patch to the packet after it.
    EXPECT_EQ(take->gaps[0].end - take->gaps[0].start, 8u * (43 + 5));
    ASSERT_EQ(take->packet_count, 4u);
    // With the second patch lost, the later ones move down by one: packets[1] is the third packet
    // sent.
    EXPECT_EQ(payload_of(take->packets[1]), payload_at(image, b.starts()[2]));
    EXPECT_EQ(take->packets[1].bit_position, take->gaps[0].end);
    EXPECT_TRUE(take->found_tail);
  }
}

TEST(RecoverTake, CutTakeEndsWithAnOpenGap) {
  ImageBuilder b = small_kit();
  auto image = b.finish();
  auto audio = render(image);
  // The cut falls 20 bytes into the fourth packet, after its header and 17 payload bytes. The
  // three packets before it are whole, and the gap after them has no packet to close it.
  audio.resize(sample_of_bit((b.starts()[3] + 20) * 8));
  auto take = recover_take(audio.data(), audio.size(), kRate);
  ASSERT_TRUE(take);
  EXPECT_FALSE(take->found_tail);
  ASSERT_GT(take->gap_count, 0u);
  EXPECT_TRUE(take->gaps[take->gap_count - 1].open);
  EXPECT_EQ(take->gaps[take->gap_count - 1].packet_index, take->packet_count);
  EXPECT_EQ(take->packet_count, 3u);
}

TEST(RecoverTake, TakesWithoutAReadablePacketGiveNone) {
  std::vector<float> silence(48000, 0.0f);
  EXPECT_FALSE(recover_take(silence.data(), silence.size(), kRate));

  // An image with no packets still has its lead-in and end marker, so this audio holds a proper
  // signal but nothing to return as a take.
  ImageBuilder empty;
  auto lead_and_end = render(empty.finish());
  EXPECT_FALSE(recover_take(lead_and_end.data(), lead_and_end.size(), kRate));

  // The lead-in alone: fewer than 40 bits follow the sync pattern.
  ImageBuilder one;
  one.patch(1, 0);
  auto image = one.finish();
  auto audio = render(image);
  // Only 30 bits remain after the 1024 of the lead-in, while even a packet with an empty payload
  // needs 5 bytes, or 40 bits.
  audio.resize(sample_of_bit(128 * 8 + 30));
  EXPECT_FALSE(recover_take(audio.data(), audio.size(), kRate));

  std::vector<float> none;
  EXPECT_FALSE(recover_take(none.data(), 0, kRate));
  EXPECT_FALSE(recover_take(nullptr, 10, kRate));
  // This render is complete, so the two refusals below can only come from the sample rate.
  auto full = render(image);
  EXPECT_FALSE(recover_take(full.data(), full.size(), std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(recover_take(full.data(), full.size(), 0.0f));
}

TEST(RecoverTake, NonFiniteSamplesDoNotBreakTheReader) {
  ImageBuilder b = small_kit();
  auto image = b.finish();
  auto audio = render(image);
  const std::size_t at = sample_of_bit((b.starts()[2] + 50) * 8);
  // At 48 kHz 200 samples cover about five bits, and they start 50 bytes into the pattern packet.
  // A NaN or infinity that got into a running sum would stay there and spoil everything after it.
  for (std::size_t i = 0; i < 200; ++i) {
    audio[at + i] = (i % 3 == 0)   ? std::numeric_limits<float>::quiet_NaN()
                    : (i % 3 == 1) ? std::numeric_limits<float>::infinity()
                                   : -std::numeric_limits<float>::infinity();
  }
  auto take = recover_take(audio.data(), audio.size(), kRate);
  ASSERT_TRUE(take);
  // The two patches before the damage must survive; what becomes of the pattern and the packets
  // behind it is left open.
  EXPECT_GE(take->packet_count, 2u);
  EXPECT_EQ(payload_of(take->packets[0]), payload_at(image, b.starts()[0]));

  std::vector<float> all_nan(20000, std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(recover_take(all_nan.data(), all_nan.size(), kRate));
}

TEST(RecoverTake, ResynchronisationBudgetEndsTheTake) {
  // 70 damaged knob packets, each followed by an intact one: three flipped payload bits
  // are beyond the flip search and sit in the audio, so each needs a resynchronisation.
  ImageBuilder b;
  for (int i = 0; i < 70; ++i) b.knob(1 + i % 16, 0, static_cast<std::uint8_t>(i)).knob(1 + i % 16, 1, 200);
  auto image = b.finish();
  for (int i = 0; i < 70; ++i) {
    // Damaged packets have the even indexes. A knob payload is 16 bits, so offsets 1, 6 and 12 all
    // fall inside it and leave the header and check bytes as sent.
    const std::uint64_t payload = (b.starts()[2 * static_cast<std::size_t>(i)] + 3) * 8;
    for (std::uint64_t o : {1u, 6u, 12u}) flip_air_bit(image, payload + o);
  }
  auto audio = render(image, 8000);
  auto take = recover_take(audio.data(), audio.size(), 8000.0f);
  ASSERT_TRUE(take);
  // The first 64 damaged packets use up the budget. The next one cannot be skipped, so reading
  // stops there with an open gap and the end marker is never reached.
  EXPECT_EQ(take->skipped_events, 64u);
  EXPECT_FALSE(take->found_tail);
  ASSERT_GT(take->gap_count, 0u);
  EXPECT_TRUE(take->gaps[take->gap_count - 1].open);
  EXPECT_LT(take->packet_count, 140u);
  // Every gap is one damaged packet wide except the open last one.
  for (std::size_t g = 0; g + 1 < take->gap_count; ++g) {
    ASSERT_FALSE(take->gaps[g].open);
    EXPECT_EQ(take->gaps[g].end - take->gaps[g].start, 8u * 7);
  }
}

TEST(RecoverTakePieces, ReadPacketBitsLooksAheadByMode) {
  ImageBuilder b;
  b.knob(1, 0, 128).knob(2, 1, 7);
  auto image = b.finish();
  auto bits = data_bits(image);
  const std::size_t knob_bits = 7 * 8;
  struct Case {
    std::size_t length;  // bits available
    std::size_t position;
    int mode;
    bool ok;
  };
  // The second knob is followed by the end marker; cut short, strict needs all of it.
  auto first = read_packet_bits(bits.data(), bits.size(), 0, PW_CHECK_INIT, PW_LOOK_STRICT);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tag, PW_TAG_KNOB);
  // The value 128 is the second byte, 0x80; instrument 1 with kind 0 packs to 0x00 in the first.
  EXPECT_EQ(first->payload, (std::vector<std::uint8_t>{0x00, 0x80}));
  EXPECT_EQ(first->next, knob_bits);
  const std::uint16_t s1 = first->state;
  // Two knobs take 112 bits and the end marker 40 more. Strict fails with 30 or 10 of those 40,
  // lenient accepts what is there, and no look-ahead needs just the packet itself, so it fails
  // only at 111 bits.
  for (const Case& c : {Case{bits.size(), knob_bits, PW_LOOK_STRICT, true},
                        Case{2 * knob_bits + 30, knob_bits, PW_LOOK_STRICT, false},
                        Case{2 * knob_bits + 30, knob_bits, PW_LOOK_LENIENT, true},
                        Case{2 * knob_bits + 10, knob_bits, PW_LOOK_STRICT, false},
                        Case{2 * knob_bits + 10, knob_bits, PW_LOOK_LENIENT, true},
                        Case{2 * knob_bits, knob_bits, PW_LOOK_NONE, true},
                        Case{2 * knob_bits - 1, knob_bits, PW_LOOK_NONE, false}}) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(read_packet_bits(bits.data(), c.length, c.position, s1, c.mode).has_value(), c.ok);
  }
  // A wrong state fails the check; the end marker is found where it is.
  EXPECT_FALSE(read_packet_bits(bits.data(), bits.size(), knob_bits, PW_CHECK_INIT, PW_LOOK_NONE));
  auto second = read_packet_bits(bits.data(), bits.size(), knob_bits, s1, PW_LOOK_STRICT);
  ASSERT_TRUE(second);
  EXPECT_TRUE(pw_end_marker_at_bits(bits.data(), bits.size(), second->next, second->state));
  // One missing bit is enough to reject the marker, and so is the state from before the second
  // knob, because the marker is whitened and checked with the running state.
  EXPECT_FALSE(pw_end_marker_at_bits(bits.data(), bits.size() - 1, second->next, second->state));
  EXPECT_FALSE(pw_end_marker_at_bits(bits.data(), bits.size(), second->next, s1));
}

TEST(RecoverTakePieces, KnownTagsAndLengths) {
  struct Case {
    std::uint16_t tag;
    std::size_t length;
    bool known;
    bool valid;
  };
  // Lengths are tried on both sides of a limit: 0x505A takes 35 to 70 bytes, so 34 and 71 fail.
  // 0x71C3, which closes an image, does not count as a known packet tag.
  for (const Case& c : {Case{0x37B2, 43, true, true}, Case{0x37B2, 42, true, false}, Case{0xD022, 211, true, true},
                        Case{0x505A, 34, true, false}, Case{0x505A, 35, true, true}, Case{0x505A, 70, true, true},
                        Case{0x505A, 71, true, false}, Case{0xA354, 2, true, true}, Case{0x4AB4, 1, true, true},
                        Case{0xB892, 1, true, true}, Case{0xB892, 2, true, false}, Case{0x71C3, 0, false, false},
                        Case{0x1234, 5, false, false}}) {
    EXPECT_EQ(pw_tag_known(c.tag), c.known) << c.tag;
    EXPECT_EQ(pw_tag_length_ok(c.tag, c.length), c.valid) << c.tag << " " << c.length;
  }
}

// A wrong repair can still meet a 16-bit check by chance, so the field ranges are a second test of
// the bytes. Every kind first passes unchanged, which ties each later refusal to the single byte
// altered.
TEST(RecoverTakePieces, RepairedFieldsMustBeInRange) {
  auto encoded = [](std::uint16_t tag, const void* record) {
    pw_packet p{};
    EXPECT_EQ(pw_packet_encode(tag, record, &p), PW_OK);
    return std::vector<std::uint8_t>(p.payload, p.payload + p.length);
  };
  const pw_patch_record patch = patch_record(16, 1);
  const pw_knob_record knob{3, 1, 200};
  const pw_instrument_record instrument{7};
  pw_state_record state{};
  pw_fill_morph_default(state.morph, 16);
  // Word 4 of the morph table lands low byte first at payload offsets 8 and 9, the two bytes
  // changed in the state cases. The chain count is at offset 34 and the chain starts at 35.
  state.morph[4] = 0xFF80;
  state.chain_length = 3;
  state.chain[0] = 15;
  const pw_pattern_record pattern = pattern_record(15);
  // Payload offsets of a slot that plays and one of the same lane that does not.
  std::size_t slot = 0;
  while (pattern.steps[slot].instrument == 0) ++slot;
  // Starts at the first slot of the same lane. pattern_record uses only four of the 16 steps, so
  // an empty slot turns up before the lane ends.
  std::size_t quiet = slot - slot % 16;
  while (pattern.steps[quiet].instrument != 0) ++quiet;
  // A lane takes 48 bytes after the number byte: 16 step bytes, then 16 two-byte morph words. Slot
  // 20 is lane 1, step 4, so its step byte is at 1 + 48 + 4 = 53 and its morph word at 1 + 48 + 16
  // + 8 = 73.
  auto step_byte = [](std::size_t s) { return 1 + 48 * (s / 16) + s % 16; };
  auto morph_lo = [](std::size_t s) { return 1 + 48 * (s / 16) + 16 + 2 * (s % 16); };
  const std::size_t played = step_byte(slot), empty = step_byte(quiet);
  struct Case {
    const char* name;
    std::uint16_t tag;
    std::vector<std::uint8_t> payload;
    std::size_t at;  // byte to change, or SIZE_MAX
    std::uint8_t value;
    bool ok;
  };
  const std::size_t none = SIZE_MAX;
  const auto p = encoded(PW_TAG_PATCH, &patch);
  const auto k = encoded(PW_TAG_KNOB, &knob);
  const auto i = encoded(PW_TAG_INSTRUMENT, &instrument);
  const auto st = encoded(PW_TAG_STATE, &state);
  const auto pt = encoded(PW_TAG_PATTERN, &pattern);
  for (const Case& c : {
           Case{"patch", PW_TAG_PATCH, p, none, 0, true},
           Case{"patch side code 3", PW_TAG_PATCH, p, 0, 0x3F, false},
           Case{"knob", PW_TAG_KNOB, k, none, 0, true},
           Case{"knob high bits", PW_TAG_KNOB, k, 0, static_cast<std::uint8_t>(k[0] | 0x20), false},
           Case{"instrument", PW_TAG_INSTRUMENT, i, none, 0, true},
           Case{"instrument without its code", PW_TAG_INSTRUMENT, i, 0, 0x26, false},
           Case{"opaque", PW_TAG_OPAQUE, {0x99}, none, 0, true},
           Case{"unknown tag", 0x1234, {1, 2, 3}, none, 0, false},
           Case{"state", PW_TAG_STATE, st, none, 0, true},
           Case{"state morph word without 0x80", PW_TAG_STATE, st, 8, 0x00, false},
           Case{"state morph byte 0", PW_TAG_STATE, st, 9, 0x00, false},
           Case{"state chain of 17", PW_TAG_STATE, st, 34, 17, false},
           Case{"state chain longer than the payload", PW_TAG_STATE, st, 34, 4, false},
           Case{"state chain names pattern 16", PW_TAG_STATE, st, 35, 16, false},
           Case{"pattern", PW_TAG_PATTERN, pt, none, 0, true},
           Case{"pattern 16", PW_TAG_PATTERN, pt, 0, 16, false},
           Case{"step with bit 6", PW_TAG_PATTERN, pt, played, static_cast<std::uint8_t>(pt[played] | 0x40), false},
           Case{"step with fill 0", PW_TAG_PATTERN, pt, played, static_cast<std::uint8_t>(pt[played] & 0xF0), false},
           Case{"step accent against the mask", PW_TAG_PATTERN, pt, played,
                static_cast<std::uint8_t>(pt[played] ^ 0x80), false},
           Case{"step morph word without 0x80", PW_TAG_PATTERN, pt, morph_lo(slot), 0x81, false},
           Case{"step morph byte 0", PW_TAG_PATTERN, pt, morph_lo(slot) + 1, 0x00, false},
           Case{"empty step with a morph", PW_TAG_PATTERN, pt, morph_lo(quiet) + 1, 0x01, false},
           Case{"empty step that plays", PW_TAG_PATTERN, pt, empty, 0x01, false},
           Case{"spare bytes are free", PW_TAG_PATTERN, pt, 200, 0xA5, true},
       }) {
    SCOPED_TRACE(c.name);
    // The case is const and its payload must stay as encoded, so the change is made on a copy.
    std::vector<std::uint8_t> payload = c.payload;
    if (c.at != none) payload[c.at] = c.value;
    EXPECT_EQ(pw_fields_in_range(c.tag, payload.data(), payload.size()), c.ok);
  }
  // A short payload of a known kind is never in range.
  EXPECT_FALSE(pw_fields_in_range(PW_TAG_PATTERN, pt.data(), 210));
  // 34 bytes end just before the chain count, so the length of the chain cannot be read.
  EXPECT_FALSE(pw_fields_in_range(PW_TAG_STATE, st.data(), 34));
  EXPECT_FALSE(pw_fields_in_range(PW_TAG_PATCH, nullptr, 43));
}

TEST(RecoverTakePieces, PushGapReplacesTheEndOfAGapAtTheSamePacket) {
  pw_take take{};
  // The arguments after the take are packet index, start, open flag and end. The second call has
  // the same index, so it keeps start 100 and only turns the end into an open one.
  pw_take_push_gap(&take, 3, 100, 0, 200);
  pw_take_push_gap(&take, 3, 150, 1, 0);
  ASSERT_EQ(take.gap_count, 1u);
  EXPECT_EQ(take.gaps[0].start, 100u);
  EXPECT_TRUE(take.gaps[0].open);
  pw_take_push_gap(&take, 4, 300, 0, 400);
  ASSERT_EQ(take.gap_count, 2u);
  EXPECT_EQ(take.gaps[1].packet_index, 4u);
  EXPECT_EQ(take.gaps[1].end, 400u);
  // Gaps beyond the resynchronisation budget have no room.
  for (std::uint64_t k = 5; take.gap_count < PW_TAKE_MAX_GAPS; ++k) pw_take_push_gap(&take, k, k, 1, 0);
  EXPECT_EQ(pw_take_push_gap(&take, 1000, 0, 1, 0), PW_ERR_SPACE);
}

// The re-demodulation written out one sample at a time, as a reference.
std::vector<std::uint8_t> redemodulate_reference(const std::vector<float>& samples, double rate, double start, double ppm,
                                                 std::size_t wanted) {
  // Symbols per sample, with the clock offset applied: about 0.0273 at 44.1 kHz, or 36.69 samples
  // per symbol. The next line turns this into the carrier's angle per sample, at three carrier
  // cycles per symbol.
  const double x = (ppm * 1e-6 + 1.0) * kSymbolRate / rate;
  const double w = (x + x) * 3.141592653589793 * 3.0;
  const double sw = std::sin(w), cw = std::cos(w);
  const double first = std::trunc(std::max(start, 0.0));
  // The fraction of start delays the first symbol edge. From 1234.375 at 44.1 kHz with no offset,
  // h reaches 1 after 38 samples; from 1234.0 it would take 37.
  double h = -(start - first) * x, c = 1, s = 0, i = 0, q = 0, pi = 0, pq = 0;
  std::vector<std::uint8_t> bits;
  for (auto k = static_cast<std::size_t>(first); k < samples.size() && bits.size() < wanted; ++k) {
    // Turns the oscillator by one step with the angle-sum formulas. Both new values need the old c
    // and s, so neither may be stored before both are computed.
    const double s2 = sw * c + cw * s, c2 = c * cw - s * sw;
    c = c2;
    s = s2;
    q += s * samples[k];
    i += c * samples[k];
    h += x;
    if (h >= 1) {
      // The bit is the sign of the dot product with the previous symbol: same phase gives 1,
      // opposite phase 0. The first symbol is compared with zero, so it always reads 1.
      bits.push_back(pi * i + pq * q >= 0 ? 1 : 0);
      // Subtracting 1 instead of clearing h keeps the remainder, so symbols of 36 and 37 samples
      // average out to the true length. The oscillator also runs on, giving neighbouring symbols a
      // common phase reference.
      h -= 1;
      pi = i;
      pq = q;
      i = q = 0;
    }
  }
  return bits;
}

TEST(RecoverTakePieces, RedemodulationMatchesTheOneSampleReference) {
  ImageBuilder b;
  b.pattern(1).patch(2, 1);
  auto audio = render(b.finish(), 44100);
  // Noise this strong pushes many symbols close to the decision limit, where a small difference in
  // edges or phase would show up as a different bit.
  add_noise(audio, 0.9f, 3);
  // Six offsets give one full group of four lanes and one with only two, so partly filled groups
  // are compared as well.
  const std::vector<double> ppms = {-600.0, -10.0, 0.0, 590.0, 300.0, -20.0};
  // The last start runs out of samples before 500 bits.
  for (double start : {1.0, 1234.375, 20000.9, static_cast<double>(audio.size()) - 9000.5}) {
    auto together = redemodulate_together(audio.data(), audio.size(), 44100, start, ppms, 500);
    ASSERT_EQ(together.size(), ppms.size());
    for (std::size_t k = 0; k < ppms.size(); ++k) {
      const auto want = redemodulate_reference(audio, 44100, start, ppms[k], 500);
      EXPECT_EQ(redemodulate(audio.data(), audio.size(), 44100, start, ppms[k], 500), want) << start << " " << ppms[k];
      EXPECT_EQ(together[k], want) << start << " " << ppms[k];
    }
  }
}

TEST(RecoverTakePieces, RedemodulationReadsTheRenderedBits) {
  ImageBuilder b;
  b.patch(1, 0);
  auto image = b.finish();
  auto audio = render(image);
  const double l = kSymbolRate / kRate;
  // From bit 1000 on, the re-demodulated bits match the image; the first has no reference.
  auto bits = redemodulate(audio.data(), audio.size(), kRate, 1000 / l, 0.0, 200);
  ASSERT_EQ(bits.size(), 200u);
  EXPECT_EQ(bits[0], 1u);
  for (std::size_t k = 1; k < bits.size(); ++k) {
    EXPECT_EQ(bits[k], (image[(1000 + k) / 8] >> ((1000 + k) % 8)) & 1u) << k;
  }
  // The samples run out: fewer bits.
  auto tail = redemodulate(audio.data(), audio.size(), kRate, static_cast<double>(audio.size()) - 100, 0.0, 50);
  EXPECT_LT(tail.size(), 5u);
}

}  // namespace
}  // namespace pwtest
