// The transfer byte image and the packet layer: builder, typed codec, reader, pattern helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pocketwire.h"
#include "transfer_fixtures.h"

namespace {

using pwtest::PlainPacket;

// Checks the transfer image byte by byte, in both directions. A typed record goes through
// pw_packet_encode into a pw_packet, the builder appends it after the 128-byte lead-in, and
// pw_builder_finish closes the image with a five-byte end marker. Reading runs the other way,
// through pw_packet_read or pw_transfer_parse and then pw_packet_decode. Builder and reader both
// carry a 16-bit state from packet to packet, starting at PW_CHECK_INIT, so packets must be read
// in the order they were written.
std::vector<uint8_t> lead_in() {
  std::vector<uint8_t> v(124, 0x55);
  v.insert(v.end(), {0x14, 0x19, 0x9D, 0xCF});
  return v;
}

TEST(pw_builder, EmptyTransferIsLeadInAndEndMarker) {
  uint8_t buf[200];
  pw_builder b;
  pw_builder_init(&b, buf, sizeof buf);
  uint64_t total = 0;
  ASSERT_EQ(pw_builder_finish(&b, &total), PW_OK);
  // 128 bytes of lead-in plus 5 of end marker, the smallest complete image.
  ASSERT_EQ(total, 133u);
  std::vector<uint8_t> expected = lead_in();
  // The end marker as it stands in the buffer. Its tag reads back as 0x71C3, yet the bytes here
  // differ, because what follows the lead-in is stored in coded form.
  expected.insert(expected.end(), {0xD2, 0x24, 0x71, 0x86, 0xD4});
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + total), expected);
}

TEST(pw_builder, PitchKnobOnTheAir) {
  uint8_t buf[200];
  pw_builder b;
  pw_builder_init(&b, buf, sizeof buf);
  pw_packet p;
  pw_knob_record k{1, PW_KNOB_PITCH, 128};
  ASSERT_EQ(pw_packet_encode(PW_TAG_KNOB, &k, &p), PW_OK);
  // Instruments count from 1 in the record and from 0 in the payload, so instrument 1 with the
  // pitch knob gives 0x00.
  EXPECT_EQ(p.payload[0], 0x00);
  EXPECT_EQ(p.payload[1], 0x80);
  uint64_t start = 0;
  ASSERT_EQ(pw_builder_append_raw(&b, p.tag, p.payload, p.length, &start), PW_OK);
  EXPECT_EQ(start, 128u);
  // Seven bytes for a two-byte payload: two of tag, one of length, the payload and two check
  // bytes. The plain 0x00 0x80 does not appear, so a comparison with the payload has to go through
  // the reader.
  const uint8_t air[] = {0x63, 0x90, 0x34, 0x6D, 0xF4, 0x70, 0x81};
  EXPECT_EQ(std::vector<uint8_t>(buf + 128, buf + b.length), std::vector<uint8_t>(air, air + 7));
}

TEST(pw_builder, AirImageMatchesIndependentCrcDefinition) {
  // The knob tag comes twice with different payloads, and the later packets depend on the state
  // left by the earlier ones. A coder that restarted for each packet would go wrong from the
  // second one on. The packets take 346 bytes, which makes 479 with lead-in and end marker.
  const std::vector<PlainPacket> packets = {
      {0xA354, {0x00, 0x80}},
      {0xA354, {0x1F, 0xFF}},
      {0x4AB4, {0x3A}},
      {0xB892, {0x00}},
      {0x505A, std::vector<uint8_t>(35 + 16, 0xA5)},
      {0x37B2, std::vector<uint8_t>(43, 0x13)},
      {0xD022, std::vector<uint8_t>(211, 0xFE)},
  };
  std::vector<uint8_t> buf(4096);
  pw_builder b;
  pw_builder_init(&b, buf.data(), buf.size());
  for (const auto& p : packets) ASSERT_EQ(pw_builder_append_raw(&b, p.tag, p.payload.data(), p.payload.size(), nullptr), PW_OK);
  uint64_t total = 0;
  ASSERT_EQ(pw_builder_finish(&b, &total), PW_OK);
  // Cutting the buffer to the reported total makes the comparison cover the length too.
  buf.resize(total);
  EXPECT_EQ(buf, pwtest::reference_air_image(packets));
}

TEST(pw_builder, FinishTwiceAndAppendAfterFinish) {
  uint8_t buf[300];
  pw_builder b;
  pw_builder_init(&b, buf, sizeof buf);
  const uint8_t payload[2] = {0, 0x80};
  ASSERT_EQ(pw_builder_append_raw(&b, PW_TAG_KNOB, payload, 2, nullptr), PW_OK);
  uint64_t first = 0, second = 0;
  ASSERT_EQ(pw_builder_finish(&b, &first), PW_OK);
  uint8_t snapshot[300];
  std::memcpy(snapshot, buf, sizeof buf);
  const uint16_t state = b.state;
  // Finishing again is harmless: it reports the same total, 128 + 7 + 5 = 140, and adds no second
  // marker. The snapshot spans all 300 bytes, so a stray write behind the image would show as
  // well.
  ASSERT_EQ(pw_builder_finish(&b, &second), PW_OK);
  EXPECT_EQ(first, 140u);
  EXPECT_EQ(second, first);
  EXPECT_EQ(b.state, state);
  EXPECT_EQ(std::memcmp(snapshot, buf, sizeof buf), 0);
  pw_packet p;
  pw_knob_record k{1, 0, 128};
  pw_packet_encode(PW_TAG_KNOB, &k, &p);
  // A finished image is closed. Appending is refused even though 160 bytes of the buffer are still
  // free.
  EXPECT_EQ(pw_builder_append(&b, &p), PW_ERR_FORMAT);
  EXPECT_EQ(b.length, first);
}

TEST(pw_builder, AppendChecksInOrder) {
  uint8_t big[1024];
  uint8_t payload[256] = {};
  struct Case {
    const char* what;
    bool null_builder, null_buffer, null_payload, finished;
    uint64_t capacity, length;
    int status;
  };
  // Several rows break more than one rule at once, and the status tells which check comes first. A
  // null payload on a finished builder gives PW_ERR_ARG, while length 300 on a finished builder
  // gives PW_ERR_FORMAT and not PW_ERR_RANGE. The length has to fit one byte, so 256 is out of
  // range. A two-byte payload needs 7 bytes after the lead-in: capacity 134 fails and 135
  // succeeds, with no room held back for the end marker.
  const Case cases[] = {
      {"null builder", true, false, false, false, 1024, 1, PW_ERR_ARG},
      {"null buffer", false, true, false, true, 1024, 300, PW_ERR_ARG},
      {"null payload with length", false, false, true, true, 1024, 1, PW_ERR_ARG},
      {"no lead-in before finished", false, false, false, true, 127, 300, PW_ERR_SPACE},
      {"finished before length", false, false, false, true, 1024, 300, PW_ERR_FORMAT},
      {"length 256", false, false, false, false, 1024, 256, PW_ERR_RANGE},
      {"does not fit", false, false, false, false, 128 + 6, 2, PW_ERR_SPACE},
      {"fits exactly", false, false, false, false, 128 + 7, 2, PW_OK},
      {"empty payload with null pointer", false, false, true, false, 1024, 0, PW_OK},
  };
  for (const Case& c : cases) {
    pw_builder b;
    pw_builder_init(&b, c.null_buffer ? nullptr : big, c.capacity);
    if (c.finished && c.capacity >= 128 && !c.null_buffer) pw_builder_finish(&b, nullptr);
    EXPECT_EQ(pw_builder_append_raw(c.null_builder ? nullptr : &b, PW_TAG_KNOB, c.null_payload ? nullptr : payload, c.length,
                                 nullptr),
              c.status)
        << c.what;
  }
  // The builder is checked before the packet is touched.
  EXPECT_EQ(pw_builder_append(nullptr, nullptr), PW_ERR_ARG);
}

TEST(pw_builder, FailedAppendLeavesImageAndStateUnchanged) {
  uint8_t buf[140];
  std::memset(buf, 0xEE, sizeof buf);
  pw_builder b;
  pw_builder_init(&b, buf, sizeof buf);
  const uint8_t knob[2] = {0, 0x80};
  ASSERT_EQ(pw_builder_append_raw(&b, PW_TAG_KNOB, knob, 2, nullptr), PW_OK);
  const pw_builder before = b;
  uint8_t copy[140];
  std::memcpy(copy, buf, sizeof buf);
  const uint8_t patch[43] = {0x10};
  // A value that cannot be a real offset here, so an output written by the refused call would be
  // noticed.
  uint64_t start = 77;
  // The knob packet ends at 135 and the patch packet needs 48 bytes, far past the 140 available.
  // Space has to be checked before the first byte is coded, because a partial write would also
  // move the state on.
  EXPECT_EQ(pw_builder_append_raw(&b, PW_TAG_PATCH, patch, 43, &start), PW_ERR_SPACE);
  EXPECT_EQ(start, 77u);
  EXPECT_EQ(b.length, before.length);
  EXPECT_EQ(b.state, before.state);
  EXPECT_EQ(std::memcmp(copy, buf, sizeof buf), 0);
  // The end marker no longer fits either (135 + 5 = 140 does).
  uint64_t total = 0;
  // A refused append leaves the builder usable: it can still be finished, here up to the very last
  // byte.
  EXPECT_EQ(pw_builder_finish(&b, &total), PW_OK);
  EXPECT_EQ(total, 140u);
}

TEST(pw_builder, BufferWithoutRoomForLeadIn) {
  uint8_t buf[127];
  std::memset(buf, 0xEE, sizeof buf);
  pw_builder b;
  pw_builder_init(&b, buf, sizeof buf);
  // One byte short of the lead-in, the builder writes nothing and stays at length 0.
  // pw_builder_init gives no error that is checked here; the later append and finish report the
  // lack of space.
  EXPECT_EQ(b.length, 0u);
  const uint8_t knob[2] = {0, 0x80};
  EXPECT_EQ(pw_builder_append_raw(&b, PW_TAG_KNOB, knob, 2, nullptr), PW_ERR_SPACE);
  EXPECT_EQ(pw_builder_finish(&b, nullptr), PW_ERR_SPACE);
  EXPECT_EQ(buf[0], 0xEE);
  pw_builder_init(nullptr, buf, sizeof buf);  // no crash
  EXPECT_EQ(pw_builder_finish(nullptr, nullptr), PW_ERR_ARG);
}

TEST(PacketCodec, PatchValuesAndSide) {
  pw_patch_record r{};
  r.instrument = 16;
  r.side = 7;  // anything but 0 is right
  const float values[] = {0.5f, -0.1f, 2.0f, 1.0f, 0.0f};
  for (int k = 0; k < 5; ++k) r.values[k] = values[k];
  pw_packet p;
  // Filled with garbage so that the zeroing of the packet, checked at payload[43], is visible.
  std::memset(&p, 0xAB, sizeof p);
  ASSERT_EQ(pw_packet_encode(PW_TAG_PATCH, &r, &p), PW_OK);
  EXPECT_EQ(p.length, 43u);
  EXPECT_EQ(p.offset, 0u);
  // The high nibble is the side, 1 for left and 2 for right, and the low nibble is the instrument
  // minus 1. Instrument 16 on the right gives 0x2F.
  EXPECT_EQ(p.payload[0], 0x2F);
  // Values are clamped to 0..1, scaled by 65535, rounded and stored low byte first: 0.5 becomes
  // 32767.5 and then 32768, -0.1 becomes 0 and 2.0 becomes 65535.
  const uint16_t expected[] = {32768, 0, 65535, 65535, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(p.payload[1 + 2 * k] | (p.payload[2 + 2 * k] << 8), expected[k]) << k;
  EXPECT_EQ(p.payload[43], 0);  // zeroed beyond the payload

  pw_patch_record d{};
  ASSERT_EQ(pw_packet_decode(PW_TAG_PATCH, p.payload, p.length, &d), PW_OK);
  EXPECT_EQ(d.instrument, 16);
  // The side comes back as 1, not as the 7 that went in, so a round trip does not preserve the
  // caller's own nonzero value.
  EXPECT_EQ(d.side, 1u);
  EXPECT_EQ(d.values[2], 1.0f);
  EXPECT_EQ(d.values[1], 0.0f);
  EXPECT_EQ(d.values[0], 32768.0f / 65535.0f);

  r.instrument = 1;
  r.side = 0;
  pw_packet_encode(PW_TAG_PATCH, &r, &p);
  EXPECT_EQ(p.payload[0], 0x10);

  // High nibbles 0, 3 and 15 name no side. The decoder refuses them and does not fall back to one.
  for (uint8_t bad : {0x00, 0x30, 0xF1}) {
    p.payload[0] = bad;
    EXPECT_EQ(pw_packet_decode(PW_TAG_PATCH, p.payload, 43, &d), PW_ERR_FORMAT) << int(bad);
  }
}

TEST(PacketCodec, KnobAndInstrument) {
  pw_packet p;
  pw_knob_record k{5, PW_KNOB_MORPH, 255};
  ASSERT_EQ(pw_packet_encode(PW_TAG_KNOB, &k, &p), PW_OK);
  // Instrument 5 is stored as 4, and the morph knob sets bit 4, which gives 0x14.
  EXPECT_EQ(p.payload[0], 0x14);
  EXPECT_EQ(p.payload[1], 255);
  pw_knob_record back{};
  // 0xF4 keeps only its low five bits, 0x14, and so reads as instrument 5 with the morph knob.
  const uint8_t noisy[2] = {0xF4, 9};  // bits 5..7 ignored
  ASSERT_EQ(pw_packet_decode(PW_TAG_KNOB, noisy, 2, &back), PW_OK);
  EXPECT_EQ(back.instrument, 5);
  EXPECT_EQ(back.kind, 1u);
  EXPECT_EQ(back.value, 9);

  k.kind = 2;
  std::memset(&p, 0xAB, sizeof p);
  EXPECT_EQ(pw_packet_encode(PW_TAG_KNOB, &k, &p), PW_ERR_ARG);
  EXPECT_EQ(p.tag, 0);  // cleared before the refusal
  EXPECT_EQ(p.length, 0u);

  pw_instrument_record ir{12};
  ASSERT_EQ(pw_packet_encode(PW_TAG_INSTRUMENT, &ir, &p), PW_OK);
  // The encoder writes 0x3 in the high nibble and 12 - 1 = 0x0B in the low one. The decoder looks
  // at the low nibble only, so 0xCB below also reads as instrument 12.
  EXPECT_EQ(p.payload[0], 0x3B);
  pw_instrument_record ib{};
  const uint8_t any_high[1] = {0xCB};
  ASSERT_EQ(pw_packet_decode(PW_TAG_INSTRUMENT, any_high, 1, &ib), PW_OK);
  EXPECT_EQ(ib.instrument, 12);
}

TEST(PacketCodec, StateChain) {
  pw_state_record s{};
  pw_fill_morph_default(s.morph, 16);
  s.morph[3] = 0xFF80;
  s.tempo = 140;
  s.swing_times12 = 5;
  s.chain_length = 16;
  for (int i = 0; i < 16; ++i) s.chain[i] = static_cast<uint8_t>(15 - i);
  pw_packet p;
  ASSERT_EQ(pw_packet_encode(PW_TAG_STATE, &s, &p), PW_OK);
  // 35 fixed bytes plus one for each chain entry: 35 + 16 = 51. The fixed part starts with 16
  // morph words of two bytes, low byte first, so word 3 ends at payload[7].
  EXPECT_EQ(p.length, 51u);
  EXPECT_EQ(p.payload[0], 0x80);
  EXPECT_EQ(p.payload[1], 0x01);
  EXPECT_EQ(p.payload[7], 0xFF);
  pw_state_record back{};
  ASSERT_EQ(pw_packet_decode(PW_TAG_STATE, p.payload, p.length, &back), PW_OK);
  // Comparing whole structs works because both start zeroed, so bytes that neither side sets are
  // equal.
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);

  s.chain_length = 17;
  std::memset(&p, 0xAB, sizeof p);
  EXPECT_EQ(pw_packet_encode(PW_TAG_STATE, &s, &p), PW_ERR_RANGE);
  // A chain that is too long is refused before the packet is cleared, unlike the bad knob kind,
  // which leaves a zeroed packet. Callers cannot rely on one state of the packet after a failure.
  EXPECT_EQ(p.tag, 0xABAB);  // refused before anything was written

  uint8_t payload[70] = {};
  // Byte 34 holds the chain length. 17 is refused although 35 + 17 = 52 bytes would fit in the 70
  // given, so the limit of 16 applies by itself.
  payload[34] = 17;
  EXPECT_EQ(pw_packet_decode(PW_TAG_STATE, payload, 70, &back), PW_ERR_FORMAT);
  payload[34] = 3;
  // Three chain entries need 35 + 3 = 38 bytes. With 37 the last one would lie outside the
  // payload, and with 34 the chain length itself is missing.
  EXPECT_EQ(pw_packet_decode(PW_TAG_STATE, payload, 37, &back), PW_ERR_FORMAT);
  EXPECT_EQ(pw_packet_decode(PW_TAG_STATE, payload, 38, &back), PW_OK);
  EXPECT_EQ(pw_packet_decode(PW_TAG_STATE, payload, 34, &back), PW_ERR_FORMAT);
}

TEST(PacketCodec, TagsAndShortPayloads) {
  uint8_t payload[256] = {0x10};
  pw_patch_record rec{};
  struct Case {
    uint16_t tag;
    uint64_t length;
    int status;
  };
  // Each known record type is given one byte too few, which is a format error. Tags without a
  // typed record give an argument error whatever their length.
  const Case decode_cases[] = {
      {PW_TAG_PATCH, 42, PW_ERR_FORMAT}, {PW_TAG_PATTERN, 210, PW_ERR_FORMAT},
      {PW_TAG_KNOB, 1, PW_ERR_FORMAT},   {PW_TAG_INSTRUMENT, 0, PW_ERR_FORMAT},
      {PW_TAG_OPAQUE, 1, PW_ERR_ARG},    {PW_TAG_END, 0, PW_ERR_ARG},
      {0x1234, 10, PW_ERR_ARG},
  };
  for (const Case& c : decode_cases) EXPECT_EQ(pw_packet_decode(c.tag, payload, c.length, &rec), c.status) << std::hex << c.tag;
  pw_packet p;
  EXPECT_EQ(pw_packet_encode(PW_TAG_OPAQUE, &rec, &p), PW_ERR_ARG);
  EXPECT_EQ(pw_packet_encode(PW_TAG_END, &rec, &p), PW_ERR_ARG);
  EXPECT_EQ(pw_packet_encode(PW_TAG_PATCH, nullptr, &p), PW_ERR_ARG);
  EXPECT_EQ(pw_packet_encode(PW_TAG_PATCH, &rec, nullptr), PW_ERR_ARG);
  EXPECT_EQ(pw_packet_decode(PW_TAG_PATCH, nullptr, 43, &rec), PW_ERR_ARG);
  EXPECT_EQ(pw_packet_decode(PW_TAG_PATCH, payload, 43, nullptr), PW_ERR_ARG);

  // Here the status field holds the expected answer, 1 for an accepted length and 0 for a refused
  // one. Patch lengths must match exactly, state payloads may run from 35 to 70 bytes, and the end
  // tag is no ordinary packet, so its length 0 is refused.
  const Case length_cases[] = {
      {PW_TAG_PATCH, 43, 1}, {PW_TAG_PATCH, 44, 0},     {PW_TAG_PATTERN, 211, 1}, {PW_TAG_STATE, 34, 0},
      {PW_TAG_STATE, 35, 1}, {PW_TAG_STATE, 70, 1},     {PW_TAG_STATE, 71, 0},    {PW_TAG_KNOB, 2, 1},
      {PW_TAG_INSTRUMENT, 1, 1}, {PW_TAG_OPAQUE, 1, 1}, {PW_TAG_OPAQUE, 2, 0},    {PW_TAG_END, 0, 0},
  };
  // An opaque packet of one byte passes here although it has no codec: framing and decoding are
  // separate questions.
  for (const Case& c : length_cases) EXPECT_EQ(pw_tag_length_ok(c.tag, c.length), c.status == 1) << std::hex << c.tag << " " << c.length;
}

TEST(PatternCodec, StepBytesLanesAndAccent) {
  pw_pattern_record r;
  pw_pattern_init(&r, 7);
  r.number = 0x107;  // only the low byte travels
  // The lane is (instrument - 1) % 4 and the voice within it (instrument - 1) / 4. Instrument 16
  // lands in lane 3 as voice 3, and instrument 5 in lane 0 as voice 1.
  ASSERT_EQ(pw_set_trigger(&r, 2, 16, 15), PW_OK);
  ASSERT_EQ(pw_set_accent(&r, 2, 1), PW_OK);
  ASSERT_EQ(pw_set_trigger(&r, 5, 5, 1), PW_OK);
  pw_packet p;
  ASSERT_EQ(pw_packet_encode(PW_TAG_PATTERN, &r, &p), PW_OK);
  EXPECT_EQ(p.length, 211u);
  EXPECT_EQ(p.payload[0], 0x07);
  // The payload is the number, then four lanes of 48 bytes: 16 step bytes and 16 two-byte morph
  // words. A step byte holds the fill in bits 0..3, the voice in bits 4..5 and the accent in bit
  // 7. Fill 15, voice 3 and accent give 0x0F + 0x30 + 0x80 = 0xBF.
  EXPECT_EQ(p.payload[1 + 48 * 3 + 2], 0xBF);  // lane 3, step 2
  EXPECT_EQ(p.payload[1 + 48 * 0 + 5], 0x11);  // lane 0, step 5
  EXPECT_EQ(p.payload[1 + 48 * 3 + 16 + 4], 0x80);  // its morph word 0x0180
  EXPECT_EQ(p.payload[1 + 48 * 3 + 16 + 5], 0x01);
  EXPECT_EQ(p.payload[1 + 48 * 0 + 16 + 0], 0x00);  // empty steps carry 0x0000
  // The accent mask closes the payload, low byte first, with one bit per step: step 2 is 0x0004.
  EXPECT_EQ(p.payload[209], 0x04);
  EXPECT_EQ(p.payload[210], 0x00);

  pw_pattern_record back;
  ASSERT_EQ(pw_packet_decode(PW_TAG_PATTERN, p.payload, p.length, &back), PW_OK);
  EXPECT_EQ(back.number, 7);
  EXPECT_EQ(back.steps[3 * 16 + 2].instrument, 16);
  EXPECT_EQ(back.steps[3 * 16 + 2].fill, 15);
  EXPECT_EQ(back.steps[3 * 16 + 2].accent, 1);
  EXPECT_EQ(back.steps[5].instrument, 5);
  EXPECT_EQ(back.accent_mask, 0x0004);
  // Holds for the empty steps as well, so the record itself keeps 0 there and sets the default
  // morph word only where a trigger goes.
  EXPECT_EQ(std::memcmp(back.morph, r.morph, sizeof r.morph), 0);
}

TEST(PatternCodec, ReceivedStepBytes) {
  struct Case {
    uint8_t byte;
    unsigned lane;
    uint8_t instrument, fill;
    int accent;
  };
  // The first four bytes decode as empty: 0x4F and 0xC5 have bit 6 set, 0x30 and 0x80 have fill 0,
  // and their accent bit is dropped too. 0x9F in lane 1 has fill 15, voice 1 and accent, so its
  // instrument is 1 * 4 + 1 + 1 = 6.
  const Case cases[] = {
      {0x4F, 0, 0, 0, 0}, {0x30, 1, 0, 0, 0},  {0x80, 2, 0, 0, 0},  {0xC5, 3, 0, 0, 0},
      {0x01, 0, 1, 1, 0}, {0x9F, 1, 6, 15, 1}, {0x23, 2, 11, 3, 0}, {0xBF, 3, 16, 15, 1},
  };
  for (const Case& c : cases) {
    uint8_t payload[211] = {};
    payload[1 + 48 * c.lane + 9] = c.byte;
    payload[1 + 48 * c.lane + 16 + 18] = 0x80;  // morph word of step 9 comes back as is
    payload[1 + 48 * c.lane + 16 + 19] = 0x42;
    pw_pattern_record r;
    // Garbage beforehand shows that the decoder sets empty steps to 0 and does not just skip them.
    std::memset(&r, 0xCD, sizeof r);
    ASSERT_EQ(pw_pattern_decode(payload, 211, &r), PW_OK);
    const pw_pattern_step& s = r.steps[c.lane * 16 + 9];
    EXPECT_EQ(s.instrument, c.instrument) << int(c.byte);
    EXPECT_EQ(s.fill, c.fill) << int(c.byte);
    EXPECT_EQ(s.accent, c.accent) << int(c.byte);
    // The morph word is kept even where the step byte is empty; the decoder does not tie the two
    // together.
    EXPECT_EQ(r.morph[c.lane * 16 + 9], 0x4280);
    EXPECT_EQ(r.steps[0].instrument + r.steps[63].instrument, c.lane == 0 ? 0 : 0);
  }
}

TEST(PatternCodec, EncoderRangesAndSpareBytes) {
  pw_pattern_record r;
  pw_pattern_init(&r, 1);
  for (int i = 0; i < 16; ++i) r.spare[i] = static_cast<uint8_t>(0xA0 + i);
  // Instrument 0 alone marks a step as empty. Its fill 9 and accent are ignored, so they neither
  // reach the payload nor cause a range error.
  r.steps[7] = {0, 9, 1};  // empty whatever else it holds
  pw_packet p;
  ASSERT_EQ(pw_packet_encode(PW_TAG_PATTERN, &r, &p), PW_OK);
  EXPECT_EQ(p.payload[1 + 7], 0);
  // The 16 spare bytes sit between the four lanes and the accent mask, from 1 + 4 * 48 = 193 to
  // 208, and must survive a round trip unchanged.
  EXPECT_EQ(p.payload[193], 0xA0);
  EXPECT_EQ(p.payload[208], 0xAF);
  pw_pattern_record back;
  pw_pattern_decode(p.payload, 211, &back);
  EXPECT_EQ(std::memcmp(back.spare, r.spare, 16), 0);

  const pw_pattern_step bad[] = {{17, 1, 0}, {1, 0, 0}, {1, 16, 0}};
  for (const pw_pattern_step& s : bad) {
    pw_pattern_record b;
    pw_pattern_init(&b, 1);
    b.steps[20] = s;
    EXPECT_EQ(pw_packet_encode(PW_TAG_PATTERN, &b, &p), PW_ERR_RANGE);
  }
  EXPECT_EQ(pw_pattern_decode(p.payload, 210, &back), PW_ERR_FORMAT);
}

TEST(PatternHelpers, TriggerAndAccentRules) {
  pw_pattern_record r;
  pw_pattern_init(&r, 0);
  struct Case {
    uint8_t step, instrument, fill;
    int status;
  };
  // Steps run from 0 to 15, instruments from 1 to 16 and fills from 1 to 15. The last row takes
  // the upper end of all three at once.
  const Case cases[] = {{16, 1, 1, PW_ERR_RANGE}, {0, 0, 1, PW_ERR_RANGE},  {0, 17, 1, PW_ERR_RANGE},
                        {0, 1, 0, PW_ERR_RANGE},  {0, 1, 16, PW_ERR_RANGE}, {15, 16, 15, PW_OK}};
  for (const Case& c : cases) EXPECT_EQ(pw_set_trigger(&r, c.step, c.instrument, c.fill), c.status);
  EXPECT_EQ(pw_set_trigger(nullptr, 0, 1, 1), PW_ERR_ARG);
  EXPECT_EQ(pw_set_accent(nullptr, 0, 1), PW_ERR_ARG);
  EXPECT_EQ(pw_set_accent(&r, 16, 1), PW_ERR_RANGE);

  // Accent set before a trigger carries over to it; clearing reaches every sound on the step.
  ASSERT_EQ(pw_set_accent(&r, 4, 1), PW_OK);
  ASSERT_EQ(pw_set_trigger(&r, 4, 2, 1), PW_OK);
  EXPECT_EQ(r.steps[1 * 16 + 4].accent, 1);
  ASSERT_EQ(pw_set_trigger(&r, 4, 7, 2), PW_OK);
  EXPECT_EQ(r.steps[2 * 16 + 4].accent, 1);
  // A lane holds one sound per step, and instruments 2 and 6 share lane 1, so the later trigger
  // takes the slot. Instrument 7 in lane 2 stays.
  ASSERT_EQ(pw_set_trigger(&r, 4, 6, 3), PW_OK);  // replaces instrument 2 in lane 1
  EXPECT_EQ(r.steps[1 * 16 + 4].instrument, 6);
  EXPECT_EQ(r.steps[1 * 16 + 4].fill, 3);
  ASSERT_EQ(pw_set_accent(&r, 4, 0), PW_OK);
  EXPECT_EQ(r.steps[1 * 16 + 4].accent, 0);
  EXPECT_EQ(r.steps[2 * 16 + 4].accent, 0);
  EXPECT_EQ(r.steps[0 * 16 + 4].accent, 0);  // empty slots untouched
  EXPECT_EQ(r.accent_mask, 0);

  uint16_t words[3] = {};
  pw_fill_morph_default(words, 3);
  EXPECT_EQ(words[2], 0x0180);
  pw_fill_morph_default(nullptr, 3);
  pw_pattern_init(nullptr, 1);
}

TEST(PacketReader, ReadsWhatTheBuilderWrote) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  uint16_t state = PW_CHECK_INIT;
  // Reading starts right after the lead-in, with the same initial state as the builder.
  uint64_t offset = 128, consumed = 0;
  pw_packet p;
  ASSERT_EQ(pw_packet_read(image.data() + offset, image.size() - offset, &state, &consumed, &p), PW_OK);
  EXPECT_EQ(p.tag, PW_TAG_PATCH);
  EXPECT_EQ(p.length, 43u);
  // 43 bytes of payload plus 5 of tag, length and check. A successful read also moves the state
  // on, ready for the packet at 176.
  EXPECT_EQ(consumed, 48u);
  EXPECT_EQ(p.valid, 1u);
  EXPECT_EQ(p.check, p.check_lo | (p.check_hi << 8));

  // A damaged check byte fails and leaves the caller's state alone.
  std::vector<uint8_t> bad = image;
  offset += consumed;
  // The last byte of the second packet, which is the high half of its check.
  bad[offset + 47] ^= 0x01;
  const uint16_t before = state;
  EXPECT_EQ(pw_packet_read(bad.data() + offset, bad.size() - offset, &state, &consumed, &p), PW_ERR_FORMAT);
  // Since a failed read leaves the state alone, the caller can try the same packet again with
  // other bytes.
  EXPECT_EQ(state, before);
  // One byte less than the packet needs, then fewer than the 5 bytes any packet takes. Both are
  // format errors, while the null state is an argument error.
  EXPECT_EQ(pw_packet_read(image.data() + offset, 47, &state, &consumed, &p), PW_ERR_FORMAT);
  EXPECT_EQ(pw_packet_read(image.data() + offset, 4, &state, &consumed, &p), PW_ERR_FORMAT);
  EXPECT_EQ(pw_packet_read(image.data() + offset, 48, nullptr, &consumed, &p), PW_ERR_ARG);
  EXPECT_EQ(state, before);
}

TEST(PacketReader, OpaquePacketIsFramedButNotCoded) {
  uint8_t buf[200];
  pw_builder b;
  pw_builder_init(&b, buf, sizeof buf);
  const uint8_t one = 0x42;
  ASSERT_EQ(pw_builder_append_raw(&b, PW_TAG_OPAQUE, &one, 1, nullptr), PW_OK);
  uint16_t state = PW_CHECK_INIT;
  uint64_t consumed = 0;
  pw_packet p;
  ASSERT_EQ(pw_packet_read(buf + 128, b.length - 128, &state, &consumed, &p), PW_OK);
  EXPECT_EQ(p.tag, PW_TAG_OPAQUE);
  EXPECT_EQ(p.payload[0], 0x42);
  pw_instrument_record r;
  // The reader delivers the payload, but no record type belongs to this tag, so the caller has to
  // work with the raw bytes.
  EXPECT_EQ(pw_packet_decode(p.tag, p.payload, p.length, &r), PW_ERR_ARG);
  EXPECT_EQ(pw_packet_encode(p.tag, &r, &p), PW_ERR_ARG);
}

TEST(PacketReader, EndMarker) {
  uint8_t buf[133];
  pw_builder b;
  pw_builder_init(&b, buf, sizeof buf);
  pw_builder_finish(&b, nullptr);
  pw_end_record e{};
  uint64_t consumed = 0;
  ASSERT_EQ(pw_read_end_marker(PW_CHECK_INIT, buf + 128, 5, &e, &consumed), PW_OK);
  EXPECT_EQ(consumed, 5u);
  EXPECT_EQ(e.tag, 0x71C3);
  EXPECT_EQ(e.length, 0);
  EXPECT_EQ(e.check, e.check_lo | (e.check_hi << 8));
  // The marker moves the state on like a packet does, and reader and builder must end on the same
  // value.
  EXPECT_EQ(e.state_after, b.state);
  EXPECT_EQ(pw_read_end_marker(PW_CHECK_INIT, buf + 128, 5, nullptr, nullptr), PW_OK);
  EXPECT_EQ(pw_read_end_marker(PW_CHECK_INIT, buf + 128, 4, &e, &consumed), PW_ERR_ARG);
  EXPECT_EQ(pw_read_end_marker(PW_CHECK_INIT, nullptr, 5, &e, &consumed), PW_ERR_ARG);
  // The same five bytes fail under another state, so a marker is recognised only after all packets
  // before it were read in order.
  EXPECT_EQ(pw_read_end_marker(0x1D0E, buf + 128, 5, &e, &consumed), PW_ERR_FORMAT);
  // One flipped bit in any of the five bytes is enough for a refusal.
  for (int i = 0; i < 5; ++i) {
    uint8_t copy[5];
    std::memcpy(copy, buf + 128, 5);
    copy[i] ^= 0x10;
    EXPECT_EQ(pw_read_end_marker(PW_CHECK_INIT, copy, 5, &e, &consumed), PW_ERR_FORMAT) << i;
  }
}

struct Walk {
  std::vector<uint16_t> tags;
  std::vector<uint64_t> offsets;
  // The default -1 never equals the number of packets seen, so the walk runs to the end.
  int stop_after = -1;
};

int collect(const pw_packet* p, void* user) {
  auto* w = static_cast<Walk*>(user);
  w->tags.push_back(p->tag);
  w->offsets.push_back(p->offset);
  // The packet is recorded before the count is compared, so stop_after = 2 keeps two packets. A
  // nonzero return asks the parser to stop.
  return static_cast<int>(w->tags.size()) == w->stop_after ? 1 : 0;
}

TEST(TransferParse, WalksPacketsToTheEndMarker) {
  const std::vector<uint8_t> image = pwtest::sample_image();
  Walk w;
  pw_end_record e{};
  ASSERT_EQ(pw_transfer_parse(image.data(), image.size(), collect, &w, &e), PW_OK);
  const std::vector<uint16_t> tags = {PW_TAG_PATCH, PW_TAG_PATCH, PW_TAG_KNOB, PW_TAG_PATCH, PW_TAG_PATCH,
                                      PW_TAG_KNOB,  PW_TAG_PATTERN, PW_TAG_STATE};
  EXPECT_EQ(w.tags, tags);
  // Offsets count from the start of the image, lead-in included. The gaps are the packet sizes: 48
  // for a patch, 7 for a knob and 211 + 5 = 216 for the pattern.
  const std::vector<uint64_t> offsets = {128, 176, 224, 231, 279, 327, 334, 550};
  EXPECT_EQ(w.offsets, offsets);
  EXPECT_EQ(e.tag, 0x71C3);

  Walk stop;
  stop.stop_after = 2;
  // Stopping early counts as success, so PW_OK alone does not prove that the end marker was
  // reached.
  EXPECT_EQ(pw_transfer_parse(image.data(), image.size(), collect, &stop, nullptr), PW_OK);
  EXPECT_EQ(stop.tags.size(), 2u);
  EXPECT_EQ(pw_transfer_parse(image.data(), image.size(), nullptr, nullptr, nullptr), PW_OK);
}

TEST(TransferParse, RefusedImages) {
  uint8_t empty[133];
  pw_builder b;
  pw_builder_init(&b, empty, sizeof empty);
  pw_builder_finish(&b, nullptr);
  Walk w;
  EXPECT_EQ(pw_transfer_parse(empty, 133, collect, &w, nullptr), PW_OK);
  // The end marker is not passed to the callback, so an empty transfer makes no calls.
  EXPECT_TRUE(w.tags.empty());
  // Below 133 bytes no complete image can exist, and that is an argument error. Damage in the
  // lead-in, at its first or last byte, is a format error.
  EXPECT_EQ(pw_transfer_parse(empty, 132, collect, &w, nullptr), PW_ERR_ARG);
  EXPECT_EQ(pw_transfer_parse(nullptr, 133, collect, &w, nullptr), PW_ERR_ARG);
  uint8_t first[133];
  std::memcpy(first, empty, 133);
  first[0] = 0x54;
  EXPECT_EQ(pw_transfer_parse(first, 133, collect, &w, nullptr), PW_ERR_FORMAT);
  std::memcpy(first, empty, 133);
  first[127] = 0xCE;
  EXPECT_EQ(pw_transfer_parse(first, 133, collect, &w, nullptr), PW_ERR_FORMAT);

  const std::vector<uint8_t> image = pwtest::sample_image();
  // Without its end marker, and with a damaged packet: both stop with -4 after what read.
  Walk cut;
  EXPECT_EQ(pw_transfer_parse(image.data(), image.size() - 5, collect, &cut, nullptr), PW_ERR_FORMAT);
  // The callback has already seen all eight packets when the missing end marker is noticed. A
  // caller that acts on packets as they arrive must be ready for a failure afterwards.
  EXPECT_EQ(cut.tags.size(), 8u);
  std::vector<uint8_t> bad = image;
  // Inside the fourth packet, which spans 231 to 278. The three before it are delivered, and the
  // damaged one never reaches the callback.
  bad[231 + 10] ^= 0x40;
  Walk dmg;
  EXPECT_EQ(pw_transfer_parse(bad.data(), bad.size(), collect, &dmg, nullptr), PW_ERR_FORMAT);
  EXPECT_EQ(dmg.tags.size(), 3u);
}

}  // namespace
