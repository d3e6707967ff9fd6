/*
 * Merging several recordings of one transfer into a single decode is tested here in two ways. The
 * TakesMerge tests build takes by hand from encoded packets, gaps and an ending, pass them to
 * merge_takes and check the outcome, packet order, missing spans and per-take counts. The
 * TakesCommand tests render audio, cut it or pad it, and send it as JSON through the
 * po32_decode_takes command. Hand-made takes choose each packet's read method directly, which is
 * how the rules for clean and repaired copies are reached.
 */
#include <algorithm>
#include <cstring>
#include <variant>

#include <gtest/gtest.h>

#include "decode_fixtures.h"
#include "po32/po32.h"
#include "po32/takes.h"

namespace kestrine::po32 {
namespace {

using namespace testing;
using shell::Json;

// EXPECT is used because a gtest ASSERT can't stand in a function that returns a value. A failed
// encode is therefore reported, and the test goes on with whatever p holds. Only the first
// p.length bytes are copied, so the vector's size is the real payload length.
std::vector<std::uint8_t> encoded(std::uint16_t tag, const void* record) {
  pw_packet p{};
  EXPECT_EQ(pw_packet_encode(tag, record, &p), PW_OK);
  return {p.payload, p.payload + p.length};
}

// A packet still to be placed in a take: its encoded payload and how it is said to have been read.
// The method counts as clean unless a caller gives another, which is why knob() can leave it out.
struct Pk {
  std::uint16_t tag;
  std::vector<std::uint8_t> payload;
  std::uint8_t method = PW_READ_CLEAN;
};

// The tests vary the seed to get a second packet with the same key and other contents: patch(1, 0)
// against patch(1, 0, 1) is a disagreement, while two calls with equal arguments stand for two
// copies of one packet.
Pk patch(int instrument, unsigned side, int seed = 0, std::uint8_t m = PW_READ_CLEAN) {
  pw_patch_record r = patch_record(instrument, side, seed);
  return {PW_TAG_PATCH, encoded(PW_TAG_PATCH, &r), m};
}
Pk pattern(std::uint8_t number, int seed = 0, std::uint8_t m = PW_READ_CLEAN) {
  pw_pattern_record r = pattern_record(number, seed);
  return {PW_TAG_PATTERN, encoded(PW_TAG_PATTERN, &r), m};
}
// Knob packets have no key in a merge. The tests expect them under "ignored" in the take's report
// and absent from the decode, so one fixed value is enough.
Pk knob(int instrument) {
  pw_knob_record r{instrument, 0, 128};
  return {PW_TAG_KNOB, encoded(PW_TAG_KNOB, &r)};
}

// A take as pocketwire's reader leaves it, with its packets kept here.
struct Take {
  std::vector<pw_take_packet> packets;
  pw_take record{};
  // Pointer and count are set anew on each call because a Take is copied and moved about in the
  // case tables, and a pointer stored earlier would still refer to the other object's vector. The
  // result holds until this Take is changed, moved or destroyed.
  const pw_take* get() {
    record.packets = packets.data();
    record.packet_count = packets.size();
    return &record;
  }
};

// A take written as a list: packets, "gap" markers (a resynchronisation gap before the
// next packet) and how it ends (end marker read, or cut off with an open gap).
struct Gap {};
enum class End { marker, cut };

// Lays the items out on a bit axis. A packet takes 8 * (payload + 5) bits and a gap takes 100, so
// a pattern with 211 payload bytes moves the position on by 1728 bits and a knob with 2 by 56. The
// ReportsAsJson test relies on exactly these numbers.
Take take(std::initializer_list<std::variant<Pk, Gap>> items, End end) {
  Take t;
  std::uint64_t pos = 0;
  for (const auto& item : items) {
    if (std::holds_alternative<Gap>(item)) {
      // The gap is filed under the number of packets pushed so far, which puts it before the next
      // packet. It is closed: it runs from pos to pos + 100.
      pw_take_push_gap(&t.record, t.packets.size(), pos, 0, pos + 100);
      pos += 100;
      continue;
    }
    const Pk& p = std::get<Pk>(item);
    pw_take_packet packet{};
    packet.bit_position = pos;
    packet.tag = p.tag;
    packet.method = p.method;
    // The length field is one byte, so a payload must stay within 255 bytes; the copy below has no
    // check of its own either.
    packet.length = static_cast<std::uint8_t>(p.payload.size());
    std::copy(p.payload.begin(), p.payload.end(), packet.payload);
    t.packets.push_back(packet);
    pos += 8 * (p.payload.size() + 5);
  }
  if (end == End::marker) {
    t.record.found_tail = 1;
  } else {
    // A cut take ends in an open gap, flagged 1 and without an end position. found_tail stays 0,
    // so the take reports reachedEnd as false and nothing ties its last packet to the end of the
    // transfer.
    pw_take_push_gap(&t.record, t.packets.size(), pos, 1, 0);
  }
  return t;
}

// Taken by value because get() writes to the record while the case tables are const. The pointers
// in read refer to this parameter, which lives until merge_takes has returned.
TakesDecode merge(std::vector<Take> takes) {
  std::vector<const pw_take*> read;
  for (Take& t : takes) read.push_back(t.get());
  return merge_takes(read);
}

// An empty key is written as "null", which in a missing span stands for the start or end of the
// transfer and in a refusal for the lack of one packet to blame.
std::string key_json(const std::optional<PacketKey>& k) {
  common::JsonWriter w(common::JsonLayout::Compact);
  write_packet_key(w, k);
  return w.take();
}

// Each span becomes "after-before", the keys on both sides of the hole. A transfer whose end was
// not read after pattern 2 gives the key of pattern 2, a hyphen and null.
std::vector<std::string> missing_spans(const TakesDecode& r) {
  std::vector<std::string> out;
  for (const auto& m : r.missing) out.push_back(key_json(m.after) + "-" + key_json(m.before));
  return out;
}

// Dereferences r.decode, so the caller must first assert that there is one.
std::vector<std::uint8_t> pattern_numbers(const TakesDecode& r) {
  std::vector<std::uint8_t> out;
  for (const auto& p : r.decode->patterns) out.push_back(p.patternNumber);
  return out;
}

const std::string kP3 = R"({"kind":"pattern","number":3})";
const std::string kP5 = R"({"kind":"pattern","number":5})";

// Two packets next to each other in a take with no gap between them are joined, and so are the
// first packet with the start and the last with the end marker. The merge is complete when the
// takes together join everything from start to end; each join that no take supplies is a missing
// span.
TEST(TakesMerge, CoverageAcrossTakes) {
  const Gap g;
  struct Case {
    std::string name;
    std::vector<Take> takes;
    TakesOutcome outcome;
    std::vector<std::uint8_t> order;
    std::vector<std::string> missing;
  };
  // In the late and early case the second take joins start-1-2 and 5-6-end, the third joins 2-3
  // and the first 3-4-5, so nothing is missing. In the knob case the single take has a gap between
  // 1 and 2, and since no other take joins them the span stays open although both patterns were
  // read.
  std::vector<Case> cases = {
      {"one whole take", {take({pattern(1), pattern(2), pattern(3)}, End::marker)}, TakesOutcome::complete, {1, 2, 3}, {}},
      {"cut before the end marker",
       {take({pattern(1), pattern(2), knob(3)}, End::cut)},
       TakesOutcome::incomplete,
       {1, 2},
       {R"({"kind":"pattern","number":2}-null)"}},
      {"gap covered by a second take cut later",
       {take({pattern(1), pattern(2), pattern(3), g, pattern(4), pattern(5), pattern(6)}, End::marker),
        take({pattern(1), pattern(2), pattern(3), pattern(4), pattern(5)}, End::cut)},
       TakesOutcome::complete,
       {1, 2, 3, 4, 5, 6},
       {}},
      {"both takes lost pattern 4",
       {take({pattern(1), pattern(2), pattern(3), g, pattern(5), pattern(6)}, End::marker),
        take({pattern(1), pattern(2), pattern(3), g, pattern(5), pattern(6)}, End::marker)},
       TakesOutcome::incomplete,
       {1, 2, 3, 5, 6},
       {kP3 + "-" + kP5}},
      {"takes that start late and stop early",
       {take({g, pattern(3), pattern(4), pattern(5)}, End::cut),
        take({pattern(1), pattern(2), g, pattern(5), pattern(6)}, End::marker),
        take({g, pattern(2), pattern(3)}, End::cut)},
       TakesOutcome::complete,
       {1, 2, 3, 4, 5, 6},
       {}},
      {"a knob lost between two patterns leaves them unjoined",
       {take({pattern(1), g, pattern(2)}, End::marker)},
       TakesOutcome::incomplete,
       {1, 2},
       {R"({"kind":"pattern","number":1}-{"kind":"pattern","number":2})"}},
      {"same contents twice in a take",
       {take({pattern(1), pattern(2), pattern(1), pattern(3)}, End::marker)},
       TakesOutcome::complete,
       {1, 2, 3},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakesDecode r = merge(c.takes);
    ASSERT_FALSE(r.refusal) << write_takes_json(r);
    EXPECT_EQ(r.outcome, c.outcome);
    // Stops the test before pattern_numbers would dereference an empty decode.
    ASSERT_TRUE(r.decode);
    EXPECT_EQ(pattern_numbers(r), c.order);
    EXPECT_EQ(missing_spans(r), c.missing);
    // Counts distinct keyed packets. The repeated pattern 1 counts once, so four packets read give
    // 3, and the cut take with a knob gives 2.
    EXPECT_EQ(r.decode->packetCount, static_cast<std::int32_t>(c.order.size()));
    EXPECT_EQ(r.decode->done, c.missing.empty());
    EXPECT_FALSE(r.decode->recovery);
    EXPECT_TRUE(r.decode->knobs.empty());
    EXPECT_EQ(r.takes.size(), c.takes.size());
  }
}

// Each case must be refused with the right reason and key. A null key means the takes contradict
// each other in order or extent, so that no single packet can be named.
TEST(TakesMerge, Refusals) {
  const Gap g;
  const std::uint8_t repaired = PW_READ_REPAIRED;
  const std::string kPatch10 = R"({"kind":"patch","instrument":1,"side":0})";
  struct Case {
    std::string name;
    std::vector<Take> takes;
    Refusal::Reason reason;
    std::string key;
    // Index of the take the refusal points to. It stays 0 except where the second take holds two
    // differing copies of pattern 3.
    std::uint64_t take = 0;
  };
  // The order cases work through joins. Two takes without an opening gap claim 1 and 2 as the
  // first packet; 1 is followed by 2 in one take and by 3 in the other; a knob-only take read
  // whole joins start to end and leaves no room for pattern 1. Gaps don't excuse a contradiction:
  // 1 before 2 and 2 before 1 can't both hold, nor can 7 follow a pattern 2 that another take saw
  // just before the end marker.
  std::vector<Case> cases = {
      {"two clean copies differ",
       {take({patch(1, 0), pattern(3)}, End::marker), take({patch(1, 0, 1), pattern(3)}, End::marker)},
       Refusal::Reason::takesDisagree,
       kPatch10},
      {"repaired copies differ",
       {take({patch(1, 0, 0, repaired), pattern(3)}, End::marker),
        take({patch(1, 0, 1, repaired), pattern(3)}, End::marker)},
       Refusal::Reason::repairsDisagree,
       kPatch10},
      {"one take holds a pattern twice",
       {take({pattern(3)}, End::marker), take({pattern(3), pattern(4), pattern(3, 1)}, End::marker)},
       Refusal::Reason::repeatedInTake,
       kP3,
       1},
      {"different first packets", {take({pattern(1), pattern(2)}, End::marker), take({pattern(2), pattern(1)}, End::marker)},
       Refusal::Reason::takesDisagree,
       R"({"kind":"pattern","number":2})"},
      {"different successors",
       {take({pattern(1), pattern(2), pattern(3)}, End::cut), take({g, pattern(1), pattern(3)}, End::cut)},
       Refusal::Reason::takesDisagree,
       kP3},
      {"knob-only transfer beside keyed packets",
       {take({knob(1), knob(2)}, End::marker), take({pattern(1)}, End::marker)},
       Refusal::Reason::takesDisagree,
       "null"},
      {"orders that contradict across gaps",
       {take({g, pattern(1), g, pattern(2), g}, End::cut), take({g, pattern(2), g, pattern(1), g}, End::cut)},
       Refusal::Reason::takesDisagree,
       "null"},
      {"a packet read after the last one",
       {take({pattern(1), pattern(2)}, End::marker), take({g, pattern(2), g, pattern(7)}, End::cut)},
       Refusal::Reason::takesDisagree,
       "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakesDecode r = merge(c.takes);
    EXPECT_EQ(r.outcome, TakesOutcome::refused) << write_takes_json(r);
    ASSERT_TRUE(r.refusal);
    EXPECT_EQ(r.refusal->reason, c.reason);
    EXPECT_EQ(key_json(r.refusal->key), c.key);
    EXPECT_EQ(r.refusal->take, c.take);
    // A refusal gives no decode, no spans and no count of overruled repairs, but the report on
    // each take is still there.
    EXPECT_FALSE(r.decode);
    EXPECT_TRUE(r.missing.empty());
    EXPECT_EQ(r.overruledRepairs, 0u);
    EXPECT_EQ(r.takes.size(), c.takes.size());
  }
}

TEST(TakesMerge, CleanCopyOverrulesRepairs) {
  {
    // One clean and one repaired copy that differ: the clean one wins.
    TakesDecode r = merge({take({patch(1, 0, 1, PW_READ_REPAIRED), pattern(3)}, End::marker),
                                 take({patch(1, 0, 0), pattern(3)}, End::marker)});
    EXPECT_EQ(r.outcome, TakesOutcome::complete);
    EXPECT_EQ(r.overruledRepairs, 1u);
    ASSERT_TRUE(r.decode);
    const auto clean = patch(1, 0, 0).payload;
    // The first parameter is read from payload bytes 1 and 2, low byte first, and scaled by 65535.
    // Bytes 0x34 and 0x12 would give 4660 / 65535, about 0.071. The expected value comes from the
    // clean payload, so the repaired copy can't pass for it.
    EXPECT_EQ(r.decode->patches[0].params.values[0], static_cast<float>(clean[1] | (clean[2] << 8)) / 65535.0f);
  }
  auto t1 = take({patch(1, 0, 0), pattern(3)}, End::marker);
  auto t2 = take({patch(1, 0, 1, PW_READ_REPAIRED), pattern(3, 0, PW_READ_REDEMODULATED)}, End::marker);
  auto t3 = take({patch(1, 0, 2, PW_READ_REDEMODULATED), pattern(3)}, End::cut);
  // The take with the repaired patch goes first, so a merge that simply kept the first copy would
  // fail. Two copies are overruled, the patches of t2 and t3; the redemodulated pattern in t2
  // equals the clean ones and is not counted.
  TakesDecode r = merge({t2, t1, t3});
  EXPECT_EQ(r.outcome, TakesOutcome::complete) << write_takes_json(r);
  EXPECT_EQ(r.overruledRepairs, 2u);
  ASSERT_TRUE(r.decode);
  ASSERT_EQ(r.decode->patches.size(), 1u);
  DecodedTransfer clean;
  apply_packet(PW_TAG_PATCH, t1.packets[0].payload, 43, clean);
  // A comparison byte for byte with t1's patch decoded on its own, stricter than comparing floats,
  // where 0.0 and -0.0 are equal.
  EXPECT_EQ(std::memcmp(&r.decode->patches[0].params, &clean.patches[0].params, sizeof(Params)), 0);
  EXPECT_EQ(r.takes[0].repaired, 1u);
  EXPECT_EQ(r.takes[0].redemodulated, 1u);
  EXPECT_EQ(r.takes[0].clean, 0u);
}

// A take of knobs read from start to end marker shows that the transfer held no keyed packets.
// That is a complete result with an empty decode, not a missing one.
TEST(TakesMerge, KnobOnlyTransferIsCompleteAndEmpty) {
  TakesDecode r = merge({take({knob(1), knob(2)}, End::marker)});
  EXPECT_EQ(r.outcome, TakesOutcome::complete);
  ASSERT_TRUE(r.decode);
  EXPECT_EQ(r.decode->packetCount, 0);
  EXPECT_TRUE(r.decode->done);
  EXPECT_EQ(r.takes[0].ignored, 2u);
  // The whole text is compared, so the order of the keys and the fields written as null are fixed
  // here too.
  EXPECT_EQ(write_takes_json(r),
            R"({"outcome":"complete","decode":{"packetCount":0,"done":true,"patches":[],"patterns":[],"state":null,)"
            R"("recovery":null},"missing":[],"refusal":null,"noTransferTake":null,"takes":[{"packets":0,"clean":0,)"
            R"("repaired":0,"redemodulated":0,"ignored":2,"gaps":[],"reachedEnd":true}],"overruledRepairs":0})");
}

TEST(TakesMerge, ReportsAsJson) {
  const Gap g;
  // One take with two holes: the closed gap between patterns 1 and 3 and the open one at the cut.
  // The knob before the first gap is no edge of a span, so the span starts at pattern 1.
  TakesDecode r = merge({take({pattern(1), knob(2), g, pattern(3, 0, PW_READ_REPAIRED)}, End::cut)});
  std::string json = write_takes_json(r);
  EXPECT_EQ(r.outcome, TakesOutcome::incomplete);
  const std::string p1 = R"({"kind":"pattern","number":1})";
  EXPECT_NE(json.find(R"("missing":[{"after":)" + p1 + R"(,"before":)" + kP3 + R"(},{"after":)" + kP3 +
                      R"(,"before":null}],"refusal":null,"noTransferTake":null,"takes":[{"packets":2,"clean":1,)"
                      R"("repaired":1,"redemodulated":0,"ignored":1,"gaps":[{"startSeconds":)"),
            std::string::npos)
      << json;
  ASSERT_EQ(r.takes[0].gaps.size(), 2u);
  // Pattern 1 takes 1728 bits and the knob 56, so the gap starts at bit 1784 and ends at 1884.
  // Dividing by the symbol rate turns bits into seconds.
  EXPECT_DOUBLE_EQ(r.takes[0].gaps[0].startSeconds, (8.0 * 216 + 8.0 * 7) / PW_SYMBOL_RATE_EXACT);
  EXPECT_DOUBLE_EQ(*r.takes[0].gaps[0].endSeconds, (8.0 * 216 + 8.0 * 7 + 100) / PW_SYMBOL_RATE_EXACT);
  EXPECT_FALSE(r.takes[0].gaps[1].endSeconds);
  EXPECT_NE(json.find(R"(,"endSeconds":null}],"reachedEnd":false}],"overruledRepairs":0})"), std::string::npos);

  // A single take can be refused as well, when it holds one pattern twice with different contents.
  // The reply then names the take; the takesDisagree replies checked further down have no "take"
  // key.
  TakesDecode refused = merge({take({pattern(3), pattern(3, 1)}, End::marker)});
  EXPECT_NE(write_takes_json(refused).find(R"("refusal":{"reason":"repeatedInTake","take":0,"key":)" + kP3 + "}"),
            std::string::npos);
}

// ---- Through the command, from rendered audio ----

shell::Reply decode_takes_call(const std::vector<std::string>& takes) {
  std::string body = "{\"takes\":[";
  // The takes are pasted in as they are, so each string must already be valid JSON. An empty list
  // gives an empty array.
  for (std::size_t i = 0; i < takes.size(); ++i) body += (i ? "," : "") + takes[i];
  body += "]}";
  return invoke(po32_decode_takes, "po32_decode_takes", body);
}

TEST(TakesCommand, OneCleanTakeMatchesTheSingleDecodeWithoutKnobs) {
  ImageBuilder b;
  b.patch(1, 0).patch(1, 1).knob(1, 0, 128).pattern(2).state(110, {2});
  auto audio = padded(render(b.finish()), 2400, 2400);
  auto merged = decode_takes_call({take_json(audio)});
  ASSERT_EQ(merged.kind, shell::Reply::Kind::json) << merged.json_text;
  Json m = Json::parse(merged.json_text);
  EXPECT_EQ(m["outcome"], "complete");
  EXPECT_EQ(m["missing"], Json::array());
  EXPECT_TRUE(m["refusal"].is_null());
  auto single = invoke(po32_decode_transfer, "po32_decode_transfer", take_json(audio));
  Json s = Json::parse(single.json_text);
  // The single decode keeps knobs and counts them. Without its knobs, and with the count set to
  // the four keyed packets of the five sent, it must equal the merged decode in everything else.
  s.erase("knobs");
  s["packetCount"] = 4;
  EXPECT_EQ(m["decode"], s);
  EXPECT_EQ(m["takes"], Json::parse(R"([{"packets":4,"clean":4,"repaired":0,"redemodulated":0,"ignored":1,"gaps":[],"reachedEnd":true}])"));
}

TEST(TakesCommand, CutTakesMergeIntoOneTransfer) {
  ImageBuilder b;
  for (std::uint8_t n = 0; n < 6; ++n) b.pattern(n);
  auto image = b.finish();
  auto whole = render(image);
  // Cuts 30 bytes into the packet of pattern 4, so patterns 0 to 3 are whole and the missing span
  // runs from pattern 3 to the end.
  std::vector<float> front(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sample_of_bit((b.starts()[4] + 30) * 8)));
  auto one = decode_takes_call({take_json(front)});
  Json j = Json::parse(one.json_text);
  EXPECT_EQ(j["outcome"], "incomplete");
  EXPECT_EQ(j["missing"], Json::parse(R"([{"after":{"kind":"pattern","number":3},"before":null}])"));
  EXPECT_EQ(j["decode"]["done"], false);

  // A second take of the same transfer that lost its beginning fills the rest.
  std::vector<float> back(whole.begin() + static_cast<std::ptrdiff_t>(sample_of_bit((b.starts()[1] + 100) * 8)), whole.end());
  auto lead = render(ImageBuilder().finish());
  lead.resize(lead.size() - sample_of_bit(5 * 8));  // the lead-in only
  back.insert(back.begin(), lead.begin(), lead.end());
  auto two = decode_takes_call({take_json(front), take_json(back)});
  Json k = Json::parse(two.json_text);
  EXPECT_EQ(k["outcome"], "complete") << two.json_text;
  EXPECT_EQ(k["decode"]["packetCount"], 6);
  EXPECT_EQ(k["decode"]["patterns"].size(), 6u);
}

TEST(TakesCommand, TwoDifferentKitsAreRefused) {
  ImageBuilder a, b;
  a.patch(1, 0).patch(1, 1).patch(2, 0);
  // The second kit differs in patch 1/1 and in patch 2/0. The refusal is expected to name the
  // earlier of the two.
  b.patch(1, 0).patch(1, 1, 4).patch(2, 0, 4);
  auto r = decode_takes_call({take_json(render(a.finish())), take_json(render(b.finish()))});
  Json j = Json::parse(r.json_text);
  EXPECT_EQ(j["outcome"], "refused");
  EXPECT_EQ(j["refusal"], Json::parse(R"({"reason":"takesDisagree","key":{"kind":"patch","instrument":1,"side":1}})"));
  EXPECT_TRUE(j["decode"].is_null());
  EXPECT_EQ(j["takes"].size(), 2u);
}

TEST(TakesCommand, NoTransferStopsAtTheFirstTakeWithout) {
  ImageBuilder b;
  b.patch(3, 0).state(100, {0});
  auto good = take_json(render(b.finish()));
  std::vector<float> silence(24000, 0.0f);
  // The silent take has index 1. The reports hold just the take before it, so the good take after
  // it leaves no trace in the reply.
  auto r = decode_takes_call({good, take_json(silence), good});
  EXPECT_EQ(r.json_text,
            R"({"outcome":"noTransfer","decode":null,"missing":[],"refusal":null,"noTransferTake":1,"takes":[)"
            R"({"packets":2,"clean":2,"repaired":0,"redemodulated":0,"ignored":0,"gaps":[],"reachedEnd":true}],)"
            R"("overruledRepairs":0})");
  // An empty sample list is a take without a transfer, not an error.
  auto empty = decode_takes_call({R"({"samples":[],"sampleRate":48000})"});
  EXPECT_NE(empty.json_text.find(R"("noTransferTake":0,"takes":[])"), std::string::npos) << empty.json_text;

  // A take of knob packets only, read whole, next to one with keyed packets.
  ImageBuilder knobs;
  knobs.knob(1, 0, 128).knob(2, 0, 128);
  auto mixed = decode_takes_call({take_json(render(knobs.finish())), good});
  EXPECT_EQ(Json::parse(mixed.json_text)["refusal"], Json::parse(R"({"reason":"takesDisagree","key":null})"));
}

TEST(TakesCommand, FailuresAreTheCommandsTexts) {
  ImageBuilder b;
  b.patch(3, 0);
  auto good = take_json(render(b.finish()));
  struct Case {
    std::string body;
    std::string error;
  };
  // In the second case two rates are bad, and the error names the first of them, 1000, although a
  // good take stands before it.
  for (const Case& c : {Case{R"({"takes":[]})", "no takes to decode"},
                        // Every rate is checked before any take is decoded.
                        Case{"{\"takes\":[" + good + R"(,{"samples":[],"sampleRate":1000},{"samples":[1],"sampleRate":400000}]})",
                             "unsupported sample rate: 1000"},
                        Case{R"({"takes":[{"samples":[]}]})",
                             "invalid args `takes` for command `po32_decode_takes`: missing field `sampleRate`"}}) {
    auto r = invoke(po32_decode_takes, "po32_decode_takes", c.body);
    ASSERT_EQ(r.kind, shell::Reply::Kind::error);
    // The error reply is itself a JSON string, so it is parsed before the texts are compared.
    EXPECT_EQ(Json::parse(r.json_text).get<std::string>(), c.error);
  }
}

}  // namespace
}  // namespace kestrine::po32
