// The take merge: each take's keyed packets with the gaps between them, the key a packet
// describes, and what merges, what is missing and what is refused.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "pocketwire_internal.h"
#include "take_fixtures.h"

namespace pwtest {
namespace {

// Builds takes by hand from encoded records, with no audio, and runs them through
// pw_take_sequence_build and pw_takes_merge. packet_of() turns a record into a take packet, and
// pattern_packet() sets the key by its number and the contents by its seed, so two packets can
// share a key and still differ. listed() writes a whole take in short form, and merged() connects
// the packet pointers just before the merge. The choices in a merge result are indices into the
// takes, so the takes must be kept to read it.
pw_take_packet packet_of(std::uint16_t tag, const void* record) {
  pw_packet p{};
  EXPECT_EQ(pw_packet_encode(tag, record, &p), PW_OK);
  pw_take_packet out{};
  out.tag = tag;
  out.length = static_cast<std::uint8_t>(p.length);
  std::copy(p.payload, p.payload + p.length, out.payload);
  return out;
}

pw_take_packet pattern_packet(std::uint8_t number, int seed = 0) {
  pw_pattern_record r = pattern_record(number, seed);
  return packet_of(PW_TAG_PATTERN, &r);
}

// Knob packets have no key, so they serve as filler that a sequence must pass over.
pw_take_packet knob_packet(int instrument) {
  pw_knob_record r{instrument, 0, 128};
  return packet_of(PW_TAG_KNOB, &r);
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
  // The gap lies before packet 2, the second knob packet, not directly before a pattern.
  pw_take_push_gap(&first, 2, 100, 0, 200);
  pw_take_sequence seq{};
  ASSERT_EQ(pw_take_sequence_build(&first, &seq, nullptr), 0);
  const pw_packet_key p1{PW_KEY_PATTERN, 0, 0, 1}, p2{PW_KEY_PATTERN, 0, 0, 2};
  EXPECT_EQ(slots_of(seq), (std::vector<std::uint16_t>{pw_key_slot(&p1), pw_key_slot(&p2)}));
  // Indices point into the take's packets, knobs included. Pattern 1 keeps its first place, index
  // 1; the identical copy at index 4 adds no key.
  EXPECT_EQ(seq.packet_indices[0], 1u);
  EXPECT_EQ(seq.packet_indices[1], 3u);
  // One entry before each key and one before the end. The gap before the knob at index 2 carries
  // over to the next keyed packet, pattern 2, which gives 0, 1, 0.
  EXPECT_EQ(std::vector<std::uint8_t>(seq.gap_before, seq.gap_before + 3), (std::vector<std::uint8_t>{0, 1, 0}));

  // A take cut before any packet: no keys, a gap before the end.
  pw_take cut{};
  pw_take_push_gap(&cut, 0, 0, 1, 0);
  ASSERT_EQ(pw_take_sequence_build(&cut, &seq, nullptr), 0);
  EXPECT_EQ(seq.key_count, 0u);
  // Without keys, entry 0 is the join to the end.
  EXPECT_EQ(seq.gap_before[0], 1u);

  // The same key with other contents in one take.
  packets.push_back(pattern_packet(2, 1));
  // push_back may have moved the vector's storage, so the take needs the new pointer as well as
  // the new count.
  first.packets = packets.data();
  first.packet_count = packets.size();
  pw_packet_key repeated{};
  // The build returns 0 for success and a refusal reason plus 1 otherwise, so a caller must
  // subtract 1 to get the reason.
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
  // The patch cases pack two values into one byte. 0x1F has high digit 1 and low digit 15, giving
  // side 0 and instrument 16; 0x20 gives side 1 and instrument 1; high digit 3 gives no key. An
  // empty payload has no key either.
  for (const KeyCase& c : {KeyCase{PW_TAG_PATCH, {0x1F}, patch(16, 0)}, KeyCase{PW_TAG_PATCH, {0x20}, patch(1, 1)},
                           KeyCase{PW_TAG_PATCH, {0x30}, std::nullopt}, KeyCase{PW_TAG_PATCH, {}, std::nullopt},
                           KeyCase{PW_TAG_PATTERN, {200}, pw_packet_key{PW_KEY_PATTERN, 0, 0, 200}},
                           KeyCase{PW_TAG_STATE, {0}, pw_packet_key{PW_KEY_STATE, 0, 0, 0}},
                           KeyCase{PW_TAG_KNOB, {0, 1}, std::nullopt}, KeyCase{PW_TAG_INSTRUMENT, {0x30}, std::nullopt},
                           KeyCase{PW_TAG_OPAQUE, {1}, std::nullopt}, KeyCase{0x1234, {1}, std::nullopt}}) {
    // Filled with 9s so that a field the function leaves unset shows up in the comparisons.
    pw_packet_key key{9, 9, 9, 9};
    const bool found = pw_packet_key_of(c.tag, c.payload.data(), c.payload.size(), &key);
    ASSERT_EQ(found, c.key.has_value()) << c.tag;
    // Where no key is expected, c.key is empty and must not be dereferenced.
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

// A take written as a list: pattern numbers, -1 for a gap before the next packet; cut
// takes end in an open gap.
struct ListedTake {
  std::vector<pw_take_packet> packets;
  // Its packets pointer stays unset until merged() runs, because copying a ListedTake gives the
  // vector new storage.
  pw_take record{};
};

ListedTake listed(std::initializer_list<int> items, bool cut, std::uint8_t method = PW_READ_CLEAN, int seed = 0) {
  ListedTake t;
  for (int item : items) {
    if (item < 0) {
      // The gap is placed at the index the next packet will get: {1, -1, 2} puts it at 1, between
      // the two patterns.
      pw_take_push_gap(&t.record, t.packets.size(), 0, 0, 0);
      continue;
    }
    t.packets.push_back(pattern_packet(static_cast<std::uint8_t>(item), seed));
    t.packets.back().method = method;
  }
  if (cut) {
    // A cut take gets a gap after its last packet and leaves found_tail at 0, so it cannot vouch
    // for the join to the end.
    pw_take_push_gap(&t.record, t.packets.size(), 0, 1, 0);
  } else {
    t.record.found_tail = 1;
  }
  return t;
}

pw_merge_result merged(std::vector<ListedTake>& takes) {
  std::vector<const pw_take*> list;
  for (ListedTake& t : takes) {
    // Set here, once the takes rest in their final vector; the vector must not grow while list
    // points into it.
    t.record.packets = t.packets.data();
    t.record.packet_count = t.packets.size();
    list.push_back(&t.record);
  }
  pw_merge_result r{};
  EXPECT_EQ(pw_takes_merge(list.data(), list.size(), nullptr, &r), PW_OK);
  return r;
}

TEST(TakesMerge, OutcomesOfTheLibrary) {
  struct Case {
    const char* name;
    std::vector<ListedTake> takes;
    int outcome;
    std::vector<int> order;   // pattern numbers merged
    std::size_t missing;      // joins no take saw
    int reason = -1;          // refused: why
    int key = -1;             // refused: the pattern shown, -1 none
    std::uint64_t take = 0;
    std::uint64_t overruled = 0;
  };
  std::vector<Case> cases;
  cases.push_back({"one whole take", {listed({1, 2, 3}, false)}, PW_MERGE_COMPLETE, {1, 2, 3}, 0});
  // The takes fill in for each other: the second saw 2 followed by 3, and the first, though it
  // lost that join, saw 3 followed by the end.
  cases.push_back({"a gap covered by a second take", {listed({1, 2, -1, 3}, false), listed({1, 2, 3}, true)},
                   PW_MERGE_COMPLETE, {1, 2, 3}, 0});
  // Both patterns are there and their order is known, but neither take can rule out a lost packet
  // between them, so one join is missing.
  cases.push_back({"both takes lost the same join", {listed({1, -1, 2}, false), listed({1, -1, 2}, false)},
                   PW_MERGE_INCOMPLETE, {1, 2}, 1});
  cases.push_back({"cut before the end", {listed({1, 2}, true)}, PW_MERGE_INCOMPLETE, {1, 2}, 1});
  // The two copies differ by seed. A clean reading beats a repaired one, so this is a merge with
  // one overruled repair and not a refusal.
  cases.push_back({"a repaired copy overruled by the clean one",
                   {listed({1}, false, PW_READ_REPAIRED, 1), listed({1}, false)}, PW_MERGE_COMPLETE, {1}, 0, -1, -1, 0, 1});
  cases.push_back({"clean copies differ", {listed({1}, false), listed({1}, false, PW_READ_CLEAN, 1)}, PW_MERGE_REFUSED,
                   {}, 0, PW_REFUSAL_TAKES_DISAGREE, 1});
  // With no clean copy to decide between them, two differing repairs are refused, with a reason of
  // their own.
  cases.push_back({"repaired copies differ",
                   {listed({1}, false, PW_READ_REPAIRED), listed({1}, false, PW_READ_REDEMODULATED, 1)}, PW_MERGE_REFUSED,
                   {}, 0, PW_REFUSAL_REPAIRS_DISAGREE, 1});
  // Neither take has a gap, so both claim to show what comes first, and they differ.
  cases.push_back({"different first packets", {listed({1, 2}, false), listed({2, 1}, false)}, PW_MERGE_REFUSED, {}, 0,
                   PW_REFUSAL_TAKES_DISAGREE, 2});
  // Gaps on all sides leave no direct join to compare; only the order contradicts, 1 before 2
  // against 2 before 1. No single pattern is to blame, so no key is shown.
  cases.push_back({"orders that contradict across gaps", {listed({-1, 1, -1, 2, -1}, true), listed({-1, 2, -1, 1, -1}, true)},
                   PW_MERGE_REFUSED, {}, 0, PW_REFUSAL_TAKES_DISAGREE, -1});
  {
    Case repeated{"one take holds a pattern twice", {listed({3}, false), listed({3, 4}, false)}, PW_MERGE_REFUSED, {}, 0,
                  PW_REFUSAL_REPEATED_IN_TAKE, 3, 1};
    // listed() gives all its packets one seed, so the differing second copy of pattern 3 is added
    // by hand. The fault lies in the second take, hence refusal_take 1.
    repeated.takes[1].packets.push_back(pattern_packet(3, 1));
    cases.push_back(std::move(repeated));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pw_merge_result r = merged(c.takes);
    EXPECT_EQ(r.outcome, c.outcome);
    std::vector<int> order;
    for (std::uint64_t k = 0; k < r.choice_count; ++k) {
      // A choice names a take and a packet within it; the first payload byte of a pattern packet
      // is its number.
      order.push_back(c.takes[r.choices[k].take].packets[r.choices[k].packet].payload[0]);
    }
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(r.missing_count, c.missing);
    EXPECT_EQ(r.overruled_repairs, c.overruled);
    // The refusal fields are compared only for a refused merge.
    if (c.outcome != PW_MERGE_REFUSED) continue;
    EXPECT_EQ(r.refusal_reason, c.reason);
    EXPECT_EQ(r.refusal_has_key != 0, c.key >= 0);
    if (c.key >= 0) {
      EXPECT_EQ(r.refusal_key.number, c.key);
    }
    EXPECT_EQ(r.refusal_take, c.take);
  }
  // The clean copy is the one kept, from the take that read it.
  std::vector<ListedTake> two = {listed({1}, false, PW_READ_REPAIRED, 1), listed({1}, false)};
  EXPECT_EQ(merged(two).choices[0].take, 1u);
}

TEST(TakesMerge, ArgumentsAreChecked) {
  pw_merge_result r{};
  pw_take empty{};
  const pw_take* none = nullptr;
  const pw_take* without_packets[] = {&empty};
  // The array above holds the address of this take, so the change reaches the calls below: a count
  // of 1 with a null packets pointer.
  empty.packet_count = 1;  // packets missing
  const pw_allocator half{nullptr, nullptr, nullptr};
  EXPECT_EQ(pw_takes_merge(nullptr, 1, nullptr, &r), PW_ERR_ARG);
  EXPECT_EQ(pw_takes_merge(&none, 1, nullptr, &r), PW_ERR_ARG);
  EXPECT_EQ(pw_takes_merge(without_packets, 1, nullptr, &r), PW_ERR_ARG);
  EXPECT_EQ(pw_takes_merge(without_packets, 1, nullptr, nullptr), PW_ERR_ARG);
  EXPECT_EQ(pw_takes_merge(without_packets, 1, &half, &r), PW_ERR_ARG);
  // No takes: nothing seen, so the one join of the empty list is missing.
  EXPECT_EQ(pw_takes_merge(nullptr, 0, nullptr, &r), PW_OK);
  EXPECT_EQ(r.outcome, PW_MERGE_INCOMPLETE);
  EXPECT_EQ(r.choice_count, 0u);
  ASSERT_EQ(r.missing_count, 1u);
  // With neither neighbour set, the missing join runs from the start straight to the end.
  EXPECT_FALSE(r.missing[0].has_after || r.missing[0].has_before);
}

}  // namespace
}  // namespace pwtest
