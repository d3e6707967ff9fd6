// Merging takes: lockstep walk, realignment, trust, refusals, joins; and merges of
// synthetic recordings that lose different stretches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "pocketwire.h"
#include "vorlig_test_util.h"

namespace {

// A body of many short packets, so that a realignment window of 4,096 nibbles holds dozens of
// packet boundaries. The rolling state before a packet takes only 256 values, so boundaries
// near each other could share one and make a lost take's place ambiguous; unless asked
// otherwise, each packet's last byte is chosen so that no two boundaries within
// kDistinctPackets share their state.
constexpr size_t kDistinctPackets = 200;

uint16_t state_after(uint16_t state, uint16_t tag, const std::vector<uint8_t> &payload) {
  uint16_t s = state;
  s = pw_crc_step(s, static_cast<uint8_t>(tag & 0xFF));
  s = pw_crc_step(s, static_cast<uint8_t>(tag >> 8));
  s = pw_crc_step(s, static_cast<uint8_t>(payload.size()));
  for (uint8_t v : payload) s = pw_crc_step(s, v);
  uint16_t check = s;
  s = pw_crc_step(s, static_cast<uint8_t>(check & 0xFF));
  return pw_crc_step(s, static_cast<uint8_t>(check >> 8));
}

struct ManyPackets {
  Body body;
  std::vector<uint8_t> wire;
  // same_state: body packet index k -> j (j < k): the state before packet k is made the
  // state before packet j. share_all: every boundary after the start packet shares one state.
  explicit ManyPackets(uint32_t seed, size_t packets = 220, bool distinct_states = true,
                       std::map<size_t, size_t> same_state = {}, bool share_all = false) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> before{VORLIG_INITIAL_STATE, body.b.state};  // state before body packet k
    for (size_t i = 0; i < packets; i++) {
      const size_t k = before.size() - 1;  // body index of the packet being added
      std::vector<uint8_t> payload(10 + rng() % 30);
      for (auto &v : payload) v = static_cast<uint8_t>(rng());
      uint16_t tag = static_cast<uint16_t>(0x4000 + (rng() & 0xFF));
      auto forced = same_state.find(k + 1);
      if (share_all || forced != same_state.end()) {
        uint16_t target = share_all ? before[1] : before[forced->second];
        EXPECT_EQ(synth_body_packet_to_state(&body.b, tag, payload.data(), payload.size(), target), 0);
        before.push_back(body.b.state);
        continue;
      }
      for (int tries = 0; distinct_states && tries < 256; tries++) {
        uint16_t next = state_after(body.b.state, tag, payload);
        size_t from = before.size() > kDistinctPackets ? before.size() - kDistinctPackets : 0;
        if (std::find(before.begin() + from, before.end(), next) == before.end()) break;
        payload.back()++;
      }
      body.packet(tag, payload);
      before.push_back(body.b.state);
    }
    body.finish();
    wire = body.wire();
    states = before;
  }
  std::vector<uint16_t> states;
  size_t offset(size_t packet) const { return body.b.packet_offsets[packet]; }
  size_t count() const { return body.b.packet_count; }
};

// A take over a stream held by the test (never given to vorlig_take_free).
struct StreamTake {
  std::vector<uint8_t> stream;
  vorlig_take take{};
  explicit StreamTake(std::vector<uint8_t> s) : stream(std::move(s)) {
    take.stream = stream.data();
    take.stream_length = stream.size();
  }
  // Replaces bytes [from, to) with noise: the packets there are lost, the rest stays in place.
  StreamTake &garble(size_t from, size_t to, uint32_t seed = 99) {
    std::mt19937 rng(seed);
    for (size_t i = from; i < to && i < stream.size(); i++) stream[i] = static_cast<uint8_t>(rng());
    return *this;
  }
  StreamTake &flip(size_t at) {
    stream[at] ^= 0x01;
    return *this;
  }
  StreamTake &truncate(size_t n) {
    stream.resize(n);
    take.stream = stream.data();
    take.stream_length = n;
    return *this;
  }
};

struct MergeResult {
  int status = 0;
  vorlig_backup *backup = nullptr;
  vorlig_merge_report report{};
  std::vector<vorlig_merge_join> joins;
  ~MergeResult() { vorlig_backup_free(backup); }
};

void merge(std::vector<const vorlig_take *> takes, MergeResult &out) {
  vorlig_merge_join *joins = nullptr;
  uint64_t n = 0;
  out.status = vorlig_takes_merge(takes.data(), takes.size(), nullptr, &out.backup, &out.report, &joins, &n);
  out.joins.assign(joins, joins + n);
  vorlig_merge_joins_free(joins, nullptr);
}

bool body_is(const vorlig_backup *b, const Body &body) {
  uint64_t n = 0;
  const uint8_t *p = vorlig_backup_body(b, &n);
  return p != nullptr && n == body.b.length && std::memcmp(p, body.b.bytes, n) == 0;
}

TEST(VorligMerge, OneTakeIsTheTakeAlone) {
  ManyPackets mp(1);
  std::vector<uint8_t> s = mp.wire;
  s.insert(s.end(), {1, 2, 3, 4, 5, 6, 7});  // a take runs on past its finish packet
  StreamTake a(s);
  MergeResult r;
  merge({&a.take}, r);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(body_is(r.backup, mp.body));
  EXPECT_EQ(r.report.status, 0);
  EXPECT_EQ(r.report.packets_merged, mp.count());
  EXPECT_EQ(r.report.body_bytes, mp.wire.size());
  EXPECT_EQ(r.report.single_copy_packets, mp.count());
  EXPECT_EQ(r.report.failing_packet, 0u);
  EXPECT_EQ(r.report.realignments, 0u);
  ASSERT_EQ(r.joins.size(), mp.count());
  for (size_t p = 0; p < r.joins.size(); p++) {
    const auto &j = r.joins[p];
    EXPECT_EQ(j.packet_index, p);
    EXPECT_EQ(j.take_index, 0u);
    EXPECT_EQ(j.chosen, 1u);
    EXPECT_EQ(j.body_offset, mp.offset(p));
    EXPECT_EQ(j.nibble_position, 2 * mp.offset(p));
    size_t end = p + 1 < mp.count() ? mp.offset(p + 1) : mp.wire.size();
    EXPECT_EQ(j.packet_length, end - mp.offset(p));
  }
  // The same backup as building one from the take's stream.
  vorlig_backup *alone = nullptr;
  ASSERT_EQ(vorlig_backup_from_wire(s.data(), s.size(), nullptr, &alone, nullptr), 0);
  EXPECT_TRUE(body_is(alone, mp.body));
  vorlig_backup_free(alone);
}

TEST(VorligMerge, TwoIdenticalTakes) {
  ManyPackets mp(2);
  StreamTake a(mp.wire), b(mp.wire);
  MergeResult r;
  merge({&a.take, &b.take}, r);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(body_is(r.backup, mp.body));
  EXPECT_EQ(r.report.single_copy_packets, 0u);
  ASSERT_EQ(r.joins.size(), 2 * mp.count());
  for (size_t p = 0; p < mp.count(); p++) {
    EXPECT_EQ(r.joins[2 * p].take_index, 0u);
    EXPECT_EQ(r.joins[2 * p].chosen, 1u);
    EXPECT_EQ(r.joins[2 * p + 1].take_index, 1u);
    EXPECT_EQ(r.joins[2 * p + 1].chosen, 0u);
    EXPECT_EQ(r.joins[2 * p + 1].packet_index, p);
  }
}

TEST(VorligMerge, LostTakeIsRealignedAndTrustedAgainLater) {
  ManyPackets mp(3);
  // Take 1 loses packets 10..49 and has them again from 50 on.
  StreamTake a(mp.wire), b(mp.wire);
  b.garble(mp.offset(10), mp.offset(50));
  MergeResult r;
  merge({&a.take, &b.take}, r);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(body_is(r.backup, mp.body));
  EXPECT_EQ(r.report.realignments, 1u);
  EXPECT_EQ(r.report.single_copy_packets, 40u);
  size_t take1_joins = 0;
  for (const auto &j : r.joins) {
    if (j.take_index != 1) continue;
    take1_joins++;
    EXPECT_TRUE(j.packet_index < 10 || j.packet_index >= 50) << j.packet_index;
    EXPECT_EQ(j.nibble_position, 2 * mp.offset(j.packet_index));
  }
  EXPECT_EQ(take1_joins, mp.count() - 40);

  // Once the stream since its realignment is long enough it is trusted again.
  StreamTake a3(mp.wire);
  a3.flip(mp.offset(200) + 4);
  MergeResult r3;
  merge({&a3.take, &b.take}, r3);
  ASSERT_EQ(r3.status, 0);
  EXPECT_TRUE(body_is(r3.backup, mp.body));
  EXPECT_EQ(r3.report.single_copy_packets, 41u);
}

TEST(VorligMerge, ShiftedTakeIsRealigned) {
  ManyPackets mp(4);
  // Take 1 skips 37 bytes inside packet 30 (a cut in its recording): everything after moves.
  std::vector<uint8_t> s(mp.wire.begin(), mp.wire.begin() + mp.offset(30) + 3);
  s.insert(s.end(), mp.wire.begin() + mp.offset(30) + 40, mp.wire.end());
  StreamTake a(mp.wire), b(s);
  MergeResult r;
  merge({&a.take, &b.take}, r);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(body_is(r.backup, mp.body));
  EXPECT_EQ(r.report.realignments, 1u);
  for (const auto &j : r.joins) {
    if (j.take_index == 1 && j.packet_index > 35) {
      EXPECT_EQ(j.nibble_position, 2 * (mp.offset(j.packet_index) - 37));
    }
  }
}

TEST(VorligMerge, RefusalsAndFailures) {
  ManyPackets mp(5);
  ManyPackets other(6);
  struct Case {
    const char *name;
    std::function<std::vector<StreamTake>()> takes;
    int status;
    uint64_t failing_packet;
    uint64_t failing_take;
  };
  const Case cases[] = {
      {"packet broken in the only take in step while the other is lost",
       [&] {
         std::vector<StreamTake> t{StreamTake(mp.wire), StreamTake(mp.wire)};
         t[0].flip(mp.offset(100) + 4);
         t[1].garble(mp.offset(10), mp.offset(150));
         return t;
       },
       -15, 100, 2},
      {"takes of different backups",
       [&] { return std::vector<StreamTake>{StreamTake(mp.wire), StreamTake(other.wire)}; }, -16, 1, 1},
      {"packet broken in every take",
       [&] {
         std::vector<StreamTake> t{StreamTake(mp.wire), StreamTake(mp.wire)};
         t[0].flip(mp.offset(7) + 5);
         t[1].flip(mp.offset(7) + 6);
         return t;
       },
       -15, 7, 2},
      {"the only take broken",
       [&] {
         std::vector<StreamTake> t{StreamTake(mp.wire)};
         t[0].garble(mp.offset(3), mp.offset(3) + 1);
         return t;
       },
       -15, 3, 1},
      {"not beginning with the start packet",
       [&] { return std::vector<StreamTake>{StreamTake(std::vector<uint8_t>(mp.wire.begin() + 5, mp.wire.end()))}; },
       -15, 0, 1},
  };
  for (const auto &c : cases) {
    auto takes = c.takes();
    std::vector<const vorlig_take *> ptrs;
    for (auto &t : takes) {
      t.take.stream = t.stream.data();
      ptrs.push_back(&t.take);
    }
    MergeResult r;
    merge(ptrs, r);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.report.status, c.status) << c.name;
    EXPECT_EQ(r.report.failing_packet, c.failing_packet) << c.name;
    EXPECT_EQ(r.report.failing_take, c.failing_take) << c.name;
    EXPECT_EQ(r.backup, nullptr) << c.name;
    EXPECT_TRUE(r.joins.empty()) << c.name;
  }
}

TEST(VorligMerge, MergedStreamMustBeginWithTheStartPacket) {
  // A packet that checks at the initial state but is not the start packet.
  synth_body raw{};
  raw.state = VORLIG_INITIAL_STATE;
  uint8_t payload[3] = {1, 2, 3};
  synth_body_packet(&raw, 0x1111, payload, 3);
  synth_body_finish(&raw);
  StreamTake a(whiten(raw));
  MergeResult r;
  merge({&a.take}, r);
  EXPECT_EQ(r.status, -8);
  synth_body_free(&raw);
}

TEST(VorligMerge, TakeThatEndsEarlyIsExhausted) {
  ManyPackets mp(7);
  StreamTake a(mp.wire), b(mp.wire);
  b.truncate(mp.offset(20) + 3);
  MergeResult r;
  merge({&b.take, &a.take}, r);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(body_is(r.backup, mp.body));
  for (const auto &j : r.joins) {
    if (j.take_index == 0) {
      EXPECT_LT(j.packet_index, 20u);
    }
  }
  EXPECT_EQ(r.report.single_copy_packets, mp.count() - 20);
}

TEST(VorligMerge, Arguments) {
  ManyPackets mp(8, 5);
  StreamTake a(mp.wire);
  std::vector<const vorlig_take *> seventeen(17, &a.take);
  vorlig_backup *b = nullptr;
  vorlig_merge_report report;
  vorlig_merge_join *joins = reinterpret_cast<vorlig_merge_join *>(8);
  uint64_t n = 5;
  EXPECT_EQ(vorlig_takes_merge(seventeen.data(), 17, nullptr, &b, &report, &joins, &n), -1);
  EXPECT_EQ(report.status, -1);
  EXPECT_EQ(joins, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(vorlig_takes_merge(seventeen.data(), 16, nullptr, &b, &report, &joins, &n), 0);
  EXPECT_EQ(n, 16 * mp.count());
  vorlig_merge_joins_free(joins, nullptr);
  vorlig_backup_free(b);
  EXPECT_EQ(vorlig_takes_merge(seventeen.data(), 0, nullptr, &b, &report, &joins, &n), -1);
  EXPECT_EQ(vorlig_takes_merge(nullptr, 1, nullptr, &b, &report, nullptr, nullptr), -1);
  EXPECT_EQ(vorlig_takes_merge(seventeen.data(), 1, nullptr, nullptr, &report, nullptr, nullptr), -1);
  EXPECT_EQ(vorlig_takes_merge(seventeen.data(), 1, nullptr, &b, &report, &joins, nullptr), -1);
  const vorlig_take *with_null[2] = {&a.take, nullptr};
  EXPECT_EQ(vorlig_takes_merge(with_null, 2, nullptr, &b, &report, nullptr, nullptr), -1);
  vorlig_take broken{};
  broken.stream_length = 10;  // length without a stream
  const vorlig_take *one[1] = {&broken};
  EXPECT_EQ(vorlig_takes_merge(one, 1, nullptr, &b, &report, nullptr, nullptr), -1);
  vorlig_allocator incomplete{nullptr, nullptr, nullptr};
  EXPECT_EQ(vorlig_takes_merge(seventeen.data(), 1, &incomplete, &b, &report, nullptr, nullptr), -1);
  // Joins are optional.
  ASSERT_EQ(vorlig_takes_merge(seventeen.data(), 1, nullptr, &b, &report, nullptr, nullptr), 0);
  vorlig_backup_free(b);
  vorlig_merge_joins_free(nullptr, nullptr);
}

TEST(VorligMerge, AllocatorCarriesEveryBuffer) {
  ManyPackets mp(9, 1500);  // enough joins to grow the tables past their first size
  StreamTake a(mp.wire), b(mp.wire), c(mp.wire);
  b.garble(mp.offset(100), mp.offset(130));
  const vorlig_take *takes[3] = {&a.take, &b.take, &c.take};
  CountingAllocator counting;
  vorlig_backup *out = nullptr;
  vorlig_merge_report report;
  vorlig_merge_join *joins = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(vorlig_takes_merge(takes, 3, &counting.record, &out, &report, &joins, &n), 0);
  EXPECT_GT(n, 4096u);
  vorlig_merge_joins_free(joins, &counting.record);
  vorlig_backup_free(out);
  EXPECT_EQ(counting.bytes, 0u);
  for (size_t fail = 0; fail < counting.requests; fail++) {
    CountingAllocator failing;
    failing.fail_at = static_cast<long>(fail);
    EXPECT_EQ(vorlig_takes_merge(takes, 3, &failing.record, &out, &report, &joins, &n), -4) << fail;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(failing.bytes, 0u) << fail;
  }
}

// Records a body twice, each take losing its own stretches (dropouts, and cuts that remove
// audio), captures both, merges them and checks the merged body and every join against where
// the generator put the packets. Without cuts, each take's stream must also carry every packet
// its dropout leaves alone, in place: the demodulator picks the signal up again after a
// silence. Returns the merge report.
vorlig_merge_report merge_recordings(const synth_body_options &bo, const synth_stretch (&dropouts)[2],
                                     const synth_stretch (&cuts)[2], double rate = 48000) {
  vorlig_merge_report report{};
  synth_body body;
  EXPECT_EQ(synth_body_make(&bo, &body), 0);
  const std::vector<uint8_t> wire = whiten(body);
  std::vector<synth_take> recordings(2);
  std::vector<vorlig_take *> takes(2, nullptr);
  for (size_t i = 0; i < 2; i++) {
    synth_take_options to;
    synth_take_options_init(&to, rate);
    to.seed = static_cast<uint32_t>(3 + i);
    to.dropouts[to.dropout_count++] = dropouts[i];
    if (cuts[i].bytes) to.cuts[to.cut_count++] = cuts[i];
    if (i == 1) to.noise_rms = 0.05;
    EXPECT_EQ(synth_take_make(&body, &to, &recordings[i]), 0);
    vorlig_decode_report capture;
    EXPECT_EQ(vorlig_take_capture(recordings[i].samples, recordings[i].samples + 1, recordings[i].frames, 2, rate,
                                  nullptr, &takes[i], &capture),
              -7)
        << i;
    if (takes[i] == nullptr || cuts[i].bytes) continue;
    uint64_t n = 0;
    const uint8_t *stream = vorlig_take_stream(takes[i], &n);
    const size_t gap_from = dropouts[i].first_byte, gap_to = gap_from + dropouts[i].bytes;
    for (size_t p = 0; p < body.packet_count; p++) {
      const size_t from = body.packet_offsets[p];
      const size_t to_byte = p + 1 < body.packet_count ? body.packet_offsets[p + 1] : body.length;
      if (from < gap_to && to_byte > gap_from) continue;
      EXPECT_TRUE(to_byte <= n && std::memcmp(stream + from, wire.data() + from, to_byte - from) == 0)
          << "take " << i << " packet " << p;
    }
  }
  if (takes[0] != nullptr && takes[1] != nullptr) {
    const vorlig_take *in[2] = {takes[0], takes[1]};
    vorlig_backup *merged = nullptr;
    vorlig_merge_join *joins = nullptr;
    uint64_t n = 0;
    EXPECT_EQ(vorlig_takes_merge(in, 2, nullptr, &merged, &report, &joins, &n), 0)
        << report.failing_packet << " " << report.failing_take;
    uint64_t len = 0;
    const uint8_t *p = vorlig_backup_body(merged, &len);
    EXPECT_EQ(len, body.length);
    EXPECT_TRUE(p != nullptr && len == body.length && std::memcmp(p, body.bytes, len) == 0);
    for (uint64_t j = 0; j < n; j++) {
      const synth_take &rec = recordings[joins[j].take_index];
      const synth_packet_frames &want = rec.packets[joins[j].packet_index];
      EXPECT_GE(want.start_frame, 0) << joins[j].packet_index;
      EXPECT_NEAR(joins[j].start_frame, want.start_frame, rec.samples_per_symbol) << joins[j].packet_index;
      EXPECT_NEAR(joins[j].end_frame, want.end_frame, rec.samples_per_symbol) << joins[j].packet_index;
    }
    vorlig_merge_joins_free(joins, nullptr);
    vorlig_backup_free(merged);
  }
  for (size_t i = 0; i < 2; i++) {
    vorlig_take_free(takes[i]);
    synth_take_free(&recordings[i]);
  }
  synth_body_free(&body);
  return report;
}

synth_body_options recorded_body(uint32_t seed, int share_states) {
  synth_body_options bo{};
  bo.seed = seed;
  bo.patterns = 2;
  bo.sounds = 4;
  bo.sound_bytes = 300;
  bo.target_length = 7500;
  bo.share_states = share_states;
  return bo;
}

// Two recordings that lose different stretches merge into the generator's body, and every
// join lies within one symbol of where the generator put its packet.
TEST(VorligMerge, RecordingsWithDifferentLosses) {
  vorlig_merge_report report =
      merge_recordings(recorded_body(11, 0), {{1500, 700}, {5200, 300}}, {{0, 0}, {6500, 30}});
  EXPECT_GE(report.realignments, 3u);
  EXPECT_GT(report.single_copy_packets, 0u);
}

// Two takes of a 49-packet backup at 44,100 Hz, each silent for 150 ms at its own place (a
// share of the body): the take that comes back after its silence may still be untrusted when
// the other one breaks, and the two still merge.
TEST(VorligMerge, RecordingsSilentAtDifferentPlaces) {
  synth_body_options bo{};
  bo.seed = 1;
  bo.patterns = 2;
  bo.sounds = 3;
  bo.sound_bytes = 10;
  bo.target_length = 9400;
  synth_body body;
  ASSERT_EQ(synth_body_make(&bo, &body), 0);
  ASSERT_EQ(body.packet_count, 49u);
  const size_t length = body.length;
  synth_body_free(&body);
  const size_t silence = static_cast<size_t>(0.150 * SYNTH_NOMINAL_CARRIER / 2);  // bytes, two symbols each
  const std::pair<int, int> percents[] = {{30, 70}, {35, 70}, {40, 70}, {70, 35},
                                          {20, 50}, {50, 20}, {24, 73}, {10, 90}};
  for (const auto &[a, b] : percents) {
    SCOPED_TRACE(testing::Message() << "silent at " << a << " % and " << b << " %");
    const synth_stretch dropouts[2] = {{length * a / 100, silence}, {length * b / 100, silence}};
    merge_recordings(bo, dropouts, {{0, 0}, {0, 0}}, 44100);
  }
}

// Recordings of two different backups are refused where their packets first differ.
TEST(VorligMerge, RecordingsOfDifferentBackups) {
  synth_body bodies[2];
  vorlig_take *takes[2] = {nullptr, nullptr};
  std::vector<synth_take> recordings(2);
  for (int i = 0; i < 2; i++) {
    const synth_body_options bo = recorded_body(static_cast<uint32_t>(30 + i), 0);
    ASSERT_EQ(synth_body_make(&bo, &bodies[i]), 0);
    synth_take_options to;
    synth_take_options_init(&to, 44100);
    ASSERT_EQ(synth_take_make(&bodies[i], &to, &recordings[i]), 0);
    vorlig_decode_report report;
    ASSERT_EQ(vorlig_take_capture(recordings[i].samples, recordings[i].samples + 1, recordings[i].frames, 2, 44100,
                                  nullptr, &takes[i], &report),
              0);
  }
  const vorlig_take *in[2] = {takes[0], takes[1]};
  vorlig_backup *merged = nullptr;
  vorlig_merge_report report;
  EXPECT_EQ(vorlig_takes_merge(in, 2, nullptr, &merged, &report, nullptr, nullptr), -16);
  EXPECT_EQ(report.failing_packet, 1u);  // the first device packet already differs
  EXPECT_EQ(report.failing_take, 1u);
  EXPECT_EQ(merged, nullptr);
  for (int i = 0; i < 2; i++) {
    vorlig_take_free(takes[i]);
    synth_take_free(&recordings[i]);
    synth_body_free(&bodies[i]);
  }
}

}  // namespace

// ---- Realignment onto the right packet, and takes that never find their place ----

namespace {

TEST(VorligMergeRealign, BoundariesSharingTheStatePickTheTruePlace) {
  // Every packet boundary after the start packet has the same rolling state, so every
  // boundary in the window checks from the expected state.
  ManyPackets mp(21, 220, false, {}, true);
  size_t shared = static_cast<size_t>(std::count(mp.states.begin(), mp.states.end(), mp.states[1]));
  ASSERT_GT(shared, 200u);
  StreamTake a(mp.wire), b(mp.wire);
  b.garble(mp.offset(40), mp.offset(60));
  MergeResult r;
  merge({&a.take, &b.take}, r);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(body_is(r.backup, mp.body));
  EXPECT_EQ(r.report.realignments, 1u);
  size_t from_b = 0;
  for (const auto &j : r.joins) {
    if (j.take_index != 1) continue;
    from_b++;
    EXPECT_EQ(j.nibble_position, 2 * mp.offset(j.packet_index));
  }
  EXPECT_EQ(from_b, mp.count() - 20);
  // Both takes lose different stretches: each realigns onto its own true place.
  StreamTake c(mp.wire);
  c.garble(mp.offset(150), mp.offset(170));
  MergeResult r2;
  merge({&b.take, &c.take}, r2);
  ASSERT_EQ(r2.status, 0);
  EXPECT_TRUE(body_is(r2.backup, mp.body));
  EXPECT_EQ(r2.report.realignments, 2u);
}

TEST(VorligMergeRealign, AWrongBoundaryThatChecksIsNotTaken) {
  // The state before packet 40 is the state before packet 25: a take lost over packet 40
  // finds packet 25's place, still intact in its stream, checking from the expected state.
  ManyPackets mp(22, 220, true, {{40, 25}});
  ASSERT_EQ(mp.states[40], mp.states[25]);
  StreamTake a(mp.wire), b(mp.wire);
  b.garble(mp.offset(30), mp.offset(60));
  MergeResult r;
  merge({&a.take, &b.take}, r);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(body_is(r.backup, mp.body));
  EXPECT_EQ(r.report.realignments, 1u);
  for (const auto &j : r.joins) {
    if (j.take_index == 1 && j.packet_index >= 30) {
      EXPECT_GE(j.packet_index, 60u);
      EXPECT_EQ(j.nibble_position, 2 * mp.offset(j.packet_index));
    }
  }
}

// A take lost for well over 64 packets neither stops the merge nor drops out of it: it comes
// back after its loss, and carries what the other take loses later.
TEST(VorligMergeRealign, LongDropoutInOneTakeDoesNotStopTheMerge) {
  // b is trusted again some 2,048 bytes (about 70 packets here) after it came back.
  ManyPackets mp(5, 400);
  for (bool a_breaks_later : {false, true}) {
    StreamTake a(mp.wire), b(mp.wire);
    b.garble(mp.offset(10), mp.offset(150));
    if (a_breaks_later) a.garble(mp.offset(300), mp.offset(305));
    for (bool b_first : {false, true}) {
      SCOPED_TRACE(testing::Message() << "a breaks later " << a_breaks_later << ", b first " << b_first);
      MergeResult r;
      merge(b_first ? std::vector<const vorlig_take *>{&b.take, &a.take}
                    : std::vector<const vorlig_take *>{&a.take, &b.take},
            r);
      ASSERT_EQ(r.status, 0);
      EXPECT_TRUE(body_is(r.backup, mp.body));
      const uint64_t b_index = b_first ? 0 : 1;
      bool b_back = false;
      for (const auto &j : r.joins) {
        if (j.take_index != b_index) continue;
        EXPECT_TRUE(j.packet_index < 10u || j.packet_index >= 150u) << j.packet_index;
        if (j.packet_index >= 150u) {
          b_back = true;
          EXPECT_EQ(j.nibble_position, 2 * mp.offset(j.packet_index));
        }
      }
      EXPECT_TRUE(b_back);
    }
  }
}

// A packet that only a realigned, not yet trusted take carries is held: the merge goes on and
// keeps it once a take back exactly where its own stream puts it proves that place (through a
// realignment window, or to the finish packet); a take realigned elsewhere proves nothing, and
// the merge ends at the held packet naming the take that read it.
TEST(VorligMergeRealign, PacketCarriedOnlyByARealignedTakeIsHeld) {
  ManyPackets mp(3);
  StreamTake b(mp.wire);
  b.garble(mp.offset(10), mp.offset(50));  // realigned at packet 50, untrusted for a while
  // The state before packet 70 is the state before packet 60: a take lost over packet 60 can
  // find packet 70's place while no trusted take shows what comes next.
  ManyPackets shared(23, 220, true, {{70, 60}});
  ASSERT_EQ(shared.states[70], shared.states[60]);
  struct Case {
    const char *name;
    const ManyPackets &body;
    std::function<std::vector<StreamTake>()> takes;
    int status;
    uint64_t failing_packet;
    uint64_t failing_take;
    uint64_t realignments;
  };
  const Case cases[] = {
      {"the other take breaks at 52 and comes back in place", mp,
       [&] {
         std::vector<StreamTake> t{StreamTake(mp.wire), b};
         t[0].flip(mp.offset(52) + 4);
         return t;
       },
       0, 0, 0, 2},
      // Take 1 alone carries packets 52 to the end: its stream runs on from its place.
      {"the other take ends inside packet 52", mp,
       [&] {
         std::vector<StreamTake> t{StreamTake(mp.wire), b};
         t[0].truncate(mp.offset(52) + 4);
         return t;
       },
       0, 0, 0, 1},
      // Take 0 loses 55-61 from its stream and, at packet 60 (broken in take 1 too), takes
      // packet 70's place; take 1 then follows it there. Neither is back in its own place:
      // kept, packets 60-69 would be missing from the body.
      {"both takes follow a wrong place", shared,
       [&] {
         std::vector<uint8_t> s(shared.wire.begin(), shared.wire.begin() + shared.offset(55));
         s.insert(s.end(), shared.wire.begin() + shared.offset(62), shared.wire.end());
         std::vector<StreamTake> t{StreamTake(s), StreamTake(shared.wire)};
         t[1].flip(shared.offset(60) + 4);
         return t;
       },
       -15, 60, 0, 0},
  };
  for (const auto &c : cases) {
    auto takes = c.takes();
    std::vector<const vorlig_take *> ptrs;
    for (auto &t : takes) {
      t.take.stream = t.stream.data();
      t.take.stream_length = t.stream.size();
      ptrs.push_back(&t.take);
    }
    MergeResult r;
    merge(ptrs, r);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 0) {
      EXPECT_TRUE(body_is(r.backup, c.body.body)) << c.name;
      EXPECT_EQ(r.report.realignments, c.realignments) << c.name;
      size_t carriers = 0;
      for (const auto &j : r.joins) {
        if (j.packet_index != 52) continue;
        carriers++;
        EXPECT_EQ(j.take_index, 1u) << c.name;
        EXPECT_EQ(j.chosen, 1u) << c.name;
      }
      EXPECT_EQ(carriers, 1u) << c.name;
      continue;
    }
    // The report is the one of the held packet, as if the merge had stopped there.
    EXPECT_EQ(r.report.status, c.status) << c.name;
    EXPECT_EQ(r.report.failing_packet, c.failing_packet) << c.name;
    EXPECT_EQ(r.report.packets_merged, c.failing_packet) << c.name;
    EXPECT_EQ(r.report.failing_take, c.failing_take) << c.name;
    EXPECT_EQ(r.backup, nullptr) << c.name;
    EXPECT_TRUE(r.joins.empty()) << c.name;
  }
}

// Recordings of a backup whose packet boundaries share their state, losing different
// stretches, merge into the generator's body with joins where the generator put the packets.
TEST(VorligMergeRealign, RecordingsOfSharedStateBodies) {
  vorlig_merge_report report =
      merge_recordings(recorded_body(12, 1), {{1500, 700}, {5200, 300}}, {{0, 0}, {6500, 30}});
  EXPECT_GE(report.realignments, 3u);
}

}  // namespace

// ---- Grids of recorded takes: they merge whenever together they carry every packet ----

namespace {

// One recording of a body, captured as a take; which packets its stream carries intact, in
// place (silences and early ends leave the rest of the stream where it was).
struct CapturedTake {
  synth_take recording{};
  vorlig_take *take = nullptr;
  std::vector<bool> intact;
  CapturedTake() = default;
  CapturedTake(const CapturedTake &) = delete;
  CapturedTake &operator=(const CapturedTake &) = delete;
  ~CapturedTake() {
    vorlig_take_free(take);
    synth_take_free(&recording);
  }
};

std::unique_ptr<CapturedTake> capture_take(const synth_body &body, const std::vector<uint8_t> &wire,
                                           const synth_take_options &to) {
  auto out = std::make_unique<CapturedTake>();
  EXPECT_EQ(synth_take_make(&body, &to, &out->recording), 0);
  vorlig_decode_report report;
  const int status = vorlig_take_capture(out->recording.samples, out->recording.samples + 1, out->recording.frames, 2,
                                         to.rate, nullptr, &out->take, &report);
  EXPECT_TRUE(status == -6 || status == -7) << status;
  out->intact.assign(body.packet_count, false);
  if (out->take == nullptr) return out;
  uint64_t n = 0;
  const uint8_t *stream = vorlig_take_stream(out->take, &n);
  for (size_t p = 0; p < body.packet_count; p++) {
    const size_t from = body.packet_offsets[p];
    const size_t to_byte = p + 1 < body.packet_count ? body.packet_offsets[p + 1] : body.length;
    out->intact[p] = to_byte <= n && std::memcmp(stream + from, wire.data() + from, to_byte - from) == 0;
  }
  return out;
}

// Merges two captured takes in both orders. Where their union carries every packet the merge
// gives the body, with every join within a symbol of where the generator put the packet;
// otherwise it fails cleanly at the first packet neither take carries.
// Returns whether the union carried every packet.
bool merge_pair(const synth_body &body, const CapturedTake &a, const CapturedTake &b) {
  size_t first_missing = body.packet_count;
  for (size_t p = 0; p < body.packet_count && first_missing == body.packet_count; p++)
    if (!a.intact[p] && !b.intact[p]) first_missing = p;
  for (int order = 0; order < 2; order++) {
    const CapturedTake *pair[2] = {order ? &b : &a, order ? &a : &b};
    const vorlig_take *in[2] = {pair[0]->take, pair[1]->take};
    vorlig_backup *merged = nullptr;
    vorlig_merge_report report{};
    vorlig_merge_join *joins = nullptr;
    uint64_t n = 0;
    const int status = vorlig_takes_merge(in, 2, nullptr, &merged, &report, &joins, &n);
    SCOPED_TRACE(testing::Message() << "order " << order << ", status " << status << ", failing packet "
                                    << report.failing_packet << ", take " << report.failing_take);
    if (first_missing == body.packet_count) {
      EXPECT_EQ(status, 0);
      uint64_t len = 0;
      const uint8_t *p = vorlig_backup_body(merged, &len);
      EXPECT_TRUE(p != nullptr && len == body.length && std::memcmp(p, body.bytes, len) == 0);
      for (uint64_t j = 0; j < n; j++) {
        const synth_take &rec = pair[joins[j].take_index]->recording;
        const synth_packet_frames &want = rec.packets[joins[j].packet_index];
        EXPECT_NEAR(joins[j].start_frame, want.start_frame, rec.samples_per_symbol) << joins[j].packet_index;
      }
    } else {
      EXPECT_EQ(status, -15);
      EXPECT_EQ(merged, nullptr);
      // A take may have read something at a place it could not prove: it is named then.
      EXPECT_EQ(report.failing_packet, first_missing);
    }
    vorlig_merge_joins_free(joins, nullptr);
    vorlig_backup_free(merged);
  }
  return first_missing == body.packet_count;
}

int grid_body(uint32_t seed, uint32_t patterns, uint32_t sounds, size_t length, synth_body &out) {
  synth_body_options bo{};
  bo.seed = seed;
  bo.patterns = patterns;
  bo.sounds = sounds;
  bo.sound_bytes = 300;
  bo.target_length = length;
  return synth_body_make(&bo, &out);
}

synth_take_options grid_take(double rate, uint32_t seed) {
  synth_take_options to;
  synth_take_options_init(&to, rate);
  to.seed = seed;
  to.noise_rms = 0.05;
  return to;
}

// Two takes of a 6,270-byte backup, each silent for 150 ms somewhere: every placement of the
// two silences merges when the takes together carry every packet, however close the silences
// are and however near the end; and a take that stops early merges with one silent shortly
// before its end.
TEST(VorligMergeGrid, SilencesAtEveryPlacement) {
  synth_body body;
  ASSERT_EQ(grid_body(7, 2, 3, 6270, body), 0);
  const std::vector<uint8_t> wire = whiten(body);
  const double rate = 44100;
  const size_t silence = static_cast<size_t>(0.150 * SYNTH_NOMINAL_CARRIER / 2);  // bytes, two symbols each
  std::vector<std::unique_ptr<CapturedTake>> silent;
  std::vector<size_t> at;
  for (size_t start = body.length / 50; start + silence < body.length; start += body.length / 20) {
    synth_take_options to = grid_take(rate, static_cast<uint32_t>(100 + at.size()));
    to.dropouts[to.dropout_count++] = {start, silence};
    at.push_back(start);
    silent.push_back(capture_take(body, wire, to));
  }
  size_t merged_pairs = 0;
  for (size_t i = 0; i < silent.size(); i++) {
    for (size_t j = i + 1; j < silent.size(); j++) {
      SCOPED_TRACE(testing::Message() << "silent at bytes " << at[i] << " and " << at[j] << " of " << body.length);
      merged_pairs += merge_pair(body, *silent[i], *silent[j]);
    }
  }
  // The grid holds placements closer than a realignment window and near the end of the body.
  EXPECT_GE(merged_pairs, 40u);
  // A take that stops at 90 %, and takes silent less than 2 KB before that.
  synth_take_options early = grid_take(rate, 200);
  early.end_after_byte = body.length * 9 / 10;
  auto stopped = capture_take(body, wire, early);
  for (size_t before : {1000, 1300, 1600, 1900}) {
    synth_take_options to = grid_take(rate, static_cast<uint32_t>(300 + before));
    to.dropouts[to.dropout_count++] = {early.end_after_byte - before, silence};
    auto glitched = capture_take(body, wire, to);
    SCOPED_TRACE(testing::Message() << "stopped at " << early.end_after_byte << ", silent " << before << " before");
    EXPECT_TRUE(merge_pair(body, *stopped, *glitched));
  }
  synth_body_free(&body);
}

// A 19 KB backup whose takes lose longer stretches near its end, a little apart.
TEST(VorligMergeGrid, LongLossesNearTheEnd) {
  synth_body body;
  ASSERT_EQ(grid_body(8, 3, 4, 19000, body), 0);
  const std::vector<uint8_t> wire = whiten(body);
  const std::pair<int, int> stretches[][2] = {{{80, 88}, {90, 97}}, {{82, 88}, {90, 95}}, {{90, 97}, {80, 86}}};
  for (const auto &s : stretches) {
    SCOPED_TRACE(testing::Message() << "losses at " << s[0].first << "-" << s[0].second << " % and " << s[1].first
                                    << "-" << s[1].second << " %");
    std::unique_ptr<CapturedTake> takes[2];
    for (int k = 0; k < 2; k++) {
      synth_take_options to = grid_take(48000, static_cast<uint32_t>(400 + k));
      const size_t from = body.length * static_cast<size_t>(s[k].first) / 100;
      to.dropouts[to.dropout_count++] = {from, body.length * static_cast<size_t>(s[k].second) / 100 - from};
      takes[k] = capture_take(body, wire, to);
    }
    EXPECT_TRUE(merge_pair(body, *takes[0], *takes[1]));
  }
  synth_body_free(&body);
}

// A take silent for most of the body (a cable pulled and put back) must read again once the
// signal returns, and merge with a take that lost what only it carries.
TEST(VorligMergeGrid, TakeSilentForMostOfTheBody) {
  const struct {
    double rate;
    double noise;
    size_t length, silent_from, silent_bytes, lost_from, lost_bytes;
  } cases[] = {
      {44100, 0, 24000, 1000, 16500, 21000, 1500},
      {48000, 0.05, 24000, 2000, 19000, 22000, 1000},
      {44100, 0.05, 12000, 500, 10000, 11000, 600},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, silent at " << c.silent_from << "+" << c.silent_bytes << " of "
                                    << c.length);
    synth_body body;
    synth_body_options bo{};
    bo.seed = 1;
    bo.patterns = 2;
    bo.sounds = 2;
    bo.sound_bytes = 10;
    bo.target_length = c.length;
    ASSERT_EQ(synth_body_make(&bo, &body), 0);
    const std::vector<uint8_t> wire = whiten(body);
    synth_take_options to = grid_take(c.rate, 11);
    to.noise_rms = c.noise;
    to.dropouts[to.dropout_count++] = {c.silent_from, c.silent_bytes};
    auto silent = capture_take(body, wire, to);
    // Every packet from a little after the signal's return to the end is read.
    const size_t back = c.silent_from + c.silent_bytes + 64;
    for (size_t p = 0; p < body.packet_count; p++)
      if (body.packet_offsets[p] >= back) EXPECT_TRUE(silent->intact[p]) << "packet " << p;
    synth_take_options lo = grid_take(c.rate, 12);
    lo.noise_rms = c.noise;
    lo.dropouts[lo.dropout_count++] = {c.lost_from, c.lost_bytes};
    auto lost = capture_take(body, wire, lo);
    EXPECT_TRUE(merge_pair(body, *silent, *lost));
    synth_body_free(&body);
  }
}

}  // namespace
