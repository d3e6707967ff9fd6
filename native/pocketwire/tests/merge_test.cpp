// The pieces the take merge works from: each take's keyed packets with the gaps between
// them, and the key a packet describes.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "pocketwire_internal.h"
#include "take_fixtures.h"

namespace pwtest {
namespace {

pw_take_packet packet_of(std::uint16_t tag, const void* record) {
  pw_packet p{};
  EXPECT_EQ(pw_packet_encode(tag, record, &p), PO32_OK);
  pw_take_packet out{};
  out.tag = tag;
  out.length = static_cast<std::uint8_t>(p.length);
  std::copy(p.payload, p.payload + p.length, out.payload);
  return out;
}

pw_take_packet pattern_packet(std::uint8_t number, int seed = 0) {
  pw_pattern_record r = pattern_record(number, seed);
  return packet_of(PO32_TAG_PATTERN, &r);
}

pw_take_packet knob_packet(int instrument) {
  pw_knob_record r{instrument, 0, 128};
  return packet_of(PO32_TAG_KNOB, &r);
}

std::vector<std::uint16_t> slots_of(const pw_take_sequence& seq) { return {seq.slots, seq.slots + seq.key_count}; }

TEST(TakeSequences, RecordGapsBetweenKeptPackets) {
  // knob, pattern 1, gap, knob, pattern 2, pattern 1 again (same contents), end marker.
  std::vector<pw_take_packet> packets = {knob_packet(1), pattern_packet(1), knob_packet(2), pattern_packet(2),
                                         pattern_packet(1)};
  pw_take first{};
  first.packets = packets.data();
  first.packet_count = packets.size();
  first.found_tail = 1;
  pw_take_push_gap(&first, 2, 100, 0, 200);
  pw_take_sequence seq{};
  ASSERT_EQ(pw_take_sequence_build(&first, &seq, nullptr), 0);
  const pw_packet_key p1{PW_KEY_PATTERN, 0, 0, 1}, p2{PW_KEY_PATTERN, 0, 0, 2};
  EXPECT_EQ(slots_of(seq), (std::vector<std::uint16_t>{pw_key_slot(&p1), pw_key_slot(&p2)}));
  EXPECT_EQ(seq.packet_indices[0], 1u);
  EXPECT_EQ(seq.packet_indices[1], 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(seq.gap_before, seq.gap_before + 3), (std::vector<std::uint8_t>{0, 1, 0}));

  // A take cut before any packet: no keys, a gap before the end.
  pw_take cut{};
  pw_take_push_gap(&cut, 0, 0, 1, 0);
  ASSERT_EQ(pw_take_sequence_build(&cut, &seq, nullptr), 0);
  EXPECT_EQ(seq.key_count, 0u);
  EXPECT_EQ(seq.gap_before[0], 1u);

  // The same key with other contents in one take.
  packets.push_back(pattern_packet(2, 1));
  first.packets = packets.data();
  first.packet_count = packets.size();
  pw_packet_key repeated{};
  EXPECT_EQ(pw_take_sequence_build(&first, &seq, &repeated), PW_REFUSAL_REPEATED_IN_TAKE + 1);
  EXPECT_EQ(pw_key_slot(&repeated), pw_key_slot(&p2));
}

TEST(TakeSequences, PacketKeys) {
  struct KeyCase {
    std::uint16_t tag;
    std::vector<std::uint8_t> payload;
    std::optional<pw_packet_key> key;
  };
  const auto patch = [](std::uint8_t instrument, std::uint8_t side) {
    return pw_packet_key{PW_KEY_PATCH, instrument, side, 0};
  };
  for (const KeyCase& c : {KeyCase{PO32_TAG_PATCH, {0x1F}, patch(16, 0)}, KeyCase{PO32_TAG_PATCH, {0x20}, patch(1, 1)},
                           KeyCase{PO32_TAG_PATCH, {0x30}, std::nullopt}, KeyCase{PO32_TAG_PATCH, {}, std::nullopt},
                           KeyCase{PO32_TAG_PATTERN, {200}, pw_packet_key{PW_KEY_PATTERN, 0, 0, 200}},
                           KeyCase{PO32_TAG_STATE, {0}, pw_packet_key{PW_KEY_STATE, 0, 0, 0}},
                           KeyCase{PO32_TAG_KNOB, {0, 1}, std::nullopt}, KeyCase{PO32_TAG_INSTRUMENT, {0x30}, std::nullopt},
                           KeyCase{PO32_TAG_OPAQUE, {1}, std::nullopt}, KeyCase{0x1234, {1}, std::nullopt}}) {
    pw_packet_key key{9, 9, 9, 9};
    const bool found = pw_packet_key_of(c.tag, c.payload.data(), c.payload.size(), &key);
    ASSERT_EQ(found, c.key.has_value()) << c.tag;
    if (!found) continue;
    EXPECT_EQ(key.kind, c.key->kind) << c.tag;
    EXPECT_EQ(key.instrument, c.key->instrument) << c.tag;
    EXPECT_EQ(key.side, c.key->side) << c.tag;
    EXPECT_EQ(key.number, c.key->number) << c.tag;
    // Slots and keys map one to one.
    const pw_packet_key back = pw_key_of_slot(pw_key_slot(&key));
    EXPECT_EQ(pw_key_slot(&back), pw_key_slot(&key));
  }
}

}  // namespace
}  // namespace pwtest
