// The demodulator: entry checks, active span, strategies, channel orders, start search,
// take capture, and round trips through the synthetic generator at every rate and impairment.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "vorlig_test_util.h"

namespace {

// Owns a generated body and the audio made from it. The body is made first because the take is
// rendered from it. Copying is disabled because two copies would free the same buffers.
struct Recording {
  synth_body body{};
  synth_take take{};
  Recording(const synth_body_options &bo, const synth_take_options &to) {
    // A constructor cannot use ASSERT, which returns from the function, so a failure to generate
    // is recorded and the test carries on.
    EXPECT_EQ(synth_body_make(&bo, &body), 0);
    EXPECT_EQ(synth_take_make(&body, &to, &take), 0);
  }
  ~Recording() {
    synth_take_free(&take);
    synth_body_free(&body);
  }
  Recording(const Recording &) = delete;
  Recording &operator=(const Recording &) = delete;
  const float *left() const { return take.samples; }
  // Samples are interleaved, left then right. Each channel is passed as its own start pointer with
  // a stride of 2, so the right one begins one float in.
  const float *right() const { return take.samples + 1; }
  // Offsets rise, and a byte on a boundary belongs to the packet that begins there. With offsets
  // 0, 5 and 14, byte 13 gives 1 and byte 14 gives 2. A byte past the end gives the last packet.
  size_t packet_at(size_t byte) const {  // index of the packet holding this body byte
    size_t p = 0;
    while (p + 1 < body.packet_count && body.packet_offsets[p + 1] <= byte) p++;
    return p;
  }
};

// The seed fixes the content, so a test that builds the same body twice gets the same bytes and
// can compare recordings of it.
synth_body_options small_body(uint32_t seed = 7, size_t length = 5000) {
  synth_body_options o{};
  o.seed = seed;
  o.patterns = 2;
  o.sounds = 3;
  o.sound_bytes = 400;
  o.target_length = length;
  return o;
}

synth_take_options take_at(double rate) {
  synth_take_options o;
  synth_take_options_init(&o, rate);
  return o;
}

int decode(const Recording &r, const vorlig_decode_options *options, vorlig_backup **out, vorlig_decode_report *report) {
  return vorlig_decode_audio(r.left(), r.right(), r.take.frames, 2, r.take.rate, options, out, report);
}

// A null backup gives a null pointer and length 0, so this returns false after a failed decode
// instead of crashing. The length is compared before memcmp so that it never reads past the
// shorter buffer.
bool same_body(const vorlig_backup *b, const synth_body &body) {
  uint64_t n = 0;
  const uint8_t *p = vorlig_backup_body(b, &n);
  return p != nullptr && n == body.length && std::memcmp(p, body.bytes, n) == 0;
}

// The input is silence, so a call that passes the entry checks ends in -10. That separates an
// accepted argument from a refused one without needing a real signal.
TEST(VorligDemod, EntryChecks) {
  std::vector<float> silent(2 * 4800, 0.0f);
  const float *l = silent.data();
  const float *r = silent.data() + 1;
  vorlig_backup *b = nullptr;
  vorlig_decode_report report;
  // The lower limit is exclusive and the upper one inclusive: 36000 is refused and 36001 accepted,
  // 192000 is accepted and 192001 refused. NaN has its own case because it compares false with
  // both limits and would slip through a check written as two plain comparisons.
  const struct {
    double rate;
    int status;
  } rates[] = {{36000, -2}, {36001, -10}, {192000, -10}, {192001, -2}, {0, -2},
               {std::numeric_limits<double>::quiet_NaN(), -2}, {-48000, -2}};
  for (const auto &c : rates) {
    EXPECT_EQ(vorlig_decode_audio(l, r, 4800, 2, c.rate, nullptr, &b, &report), c.status) << c.rate;
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(b, nullptr);
  }
  vorlig_decode_options o;
  struct OptionCase {
    const char *name;
    std::function<void(vorlig_decode_options &)> set;
  };
  const OptionCase bad_options[] = {
      {"mode 3", [](vorlig_decode_options &x) { x.mode = 3; }},
      {"order 3", [](vorlig_decode_options &x) { x.channel_order = 3; }},
      {"negative duration", [](vorlig_decode_options &x) { x.max_seconds = -1; }},
      {"infinite duration", [](vorlig_decode_options &x) { x.max_seconds = INFINITY; }},
      {"NaN duration", [](vorlig_decode_options &x) { x.max_seconds = NAN; }},
  };
  for (const auto &c : bad_options) {
    // The options are set afresh for each case, so the one changed field is the sole reason for
    // the refusal.
    vorlig_decode_options_init(&o);
    c.set(o);
    EXPECT_EQ(vorlig_decode_audio(l, r, 4800, 2, 48000, &o, &b, &report), -1) << c.name;
  }
  vorlig_allocator incomplete{nullptr, nullptr, nullptr};
  vorlig_decode_options_init(&o);
  o.allocator = &incomplete;
  EXPECT_EQ(vorlig_decode_audio(l, r, 4800, 2, 48000, &o, &b, &report), -1);
  EXPECT_EQ(vorlig_decode_audio(nullptr, r, 4800, 2, 48000, nullptr, &b, &report), -1);
  EXPECT_EQ(vorlig_decode_audio(l, nullptr, 4800, 2, 48000, nullptr, &b, &report), -1);
  EXPECT_EQ(vorlig_decode_audio(l, r, 4800, 0, 48000, nullptr, &b, &report), -1);
  EXPECT_EQ(vorlig_decode_audio(l, r, 4800, 2, 48000, nullptr, nullptr, &report), -1);
  // The report is filled in even when the call is refused for its null output pointer.
  EXPECT_EQ(report.status, -1);
  vorlig_take *t = nullptr;
  EXPECT_EQ(vorlig_take_capture(l, r, 4800, 2, 48000, nullptr, nullptr, &report), -1);
  // Zero frames is an empty recording, not a bad argument, so it ends as no signal.
  EXPECT_EQ(vorlig_decode_audio(l, r, 0, 2, 48000, nullptr, &b, &report), -10);
  // Sizes whose last sample lies beyond any address are refused before a sample is read.
  EXPECT_EQ(vorlig_decode_audio(l, r, uint64_t(1) << 40, uint64_t(1) << 23, 48000, nullptr, &b, &report), -1);
  // Multiplied in 64 bits, UINT64_MAX by UINT64_MAX wraps round to 1, so a size check that forms
  // the product first would see a tiny buffer. The call before asks for about 2^63 floats, or 2^65
  // bytes.
  EXPECT_EQ(vorlig_take_capture(l, r, UINT64_MAX, UINT64_MAX, 48000, nullptr, &t, &report), -1);
  EXPECT_EQ(t, nullptr);
}

TEST(VorligDemod, MaximumDuration) {
  // Holds 24001 stereo frames, far fewer than the last call of this test claims. The duration
  // check has to stay ahead of any read of the samples, or that call would run off the end of the
  // buffer.
  std::vector<float> silent(2 * 24001, 0.0f);
  vorlig_decode_options o;
  vorlig_decode_options_init(&o);
  // At 48000 Hz half a second is 24000 frames, which is why the calls below use 24000 and 24001.
  o.max_seconds = 0.5;
  vorlig_backup *b = nullptr;
  vorlig_decode_report report;
  // Exactly the maximum passes the check (and then finds no signal); one frame more does not.
  EXPECT_EQ(vorlig_decode_audio(silent.data(), silent.data() + 1, 24000, 2, 48000, &o, &b, &report), -10);
  EXPECT_EQ(vorlig_decode_audio(silent.data(), silent.data() + 1, 24001, 2, 48000, &o, &b, &report), -13);
  // The default maximum is 360 s; the check reads no sample.
  EXPECT_EQ(vorlig_decode_audio(silent.data(), silent.data() + 1, 360 * 48000 + 1, 0 + 2, 48000, nullptr, &b, &report),
            -13);
}

TEST(VorligDemod, SilenceHasNoSignal) {
  // One second of stereo. At this rate a 5 ms window is 240 frames, so the last call of the test,
  // with 100 frames, cannot fill even one.
  std::vector<float> silent(2 * 48000, 0.0f);
  vorlig_backup *b = nullptr;
  vorlig_decode_report report;
  EXPECT_EQ(vorlig_decode_audio(silent.data(), silent.data() + 1, 48000, 2, 48000, nullptr, &b, &report), -10);
  // Non-finite samples count as silence.
  std::vector<float> bad(2 * 48000, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(vorlig_decode_audio(bad.data(), bad.data() + 1, 48000, 2, 48000, nullptr, &b, &report), -10);
  // A recording shorter than one 5 ms window.
  EXPECT_EQ(vorlig_decode_audio(silent.data(), silent.data() + 1, 100, 2, 48000, nullptr, &b, &report), -10);
}

// The recording as a take: the stream from the start packet, and its timing puts every
// packet within one symbol of where the generator put it.
// Packets must sit within `tolerance` frames of where the generator put them: recordings
// are joined there, so a steady recording must be within a frame.
void expect_take_in_place(const Recording &rec, double rate, const char *name, double tolerance) {
  vorlig_take *t = nullptr;
  vorlig_decode_report report;
  // A failing ASSERT leaves only this helper, so the calling test goes on to its next case.
  ASSERT_EQ(vorlig_take_capture(rec.left(), rec.right(), rec.take.frames, 2, rate, nullptr, &t, &report), 0) << name;
  uint64_t n = 0;
  const uint8_t *stream = vorlig_take_stream(t, &n);
  // The captured stream may run on past the body, so it is checked for at least the body's length
  // and only that part is compared. It is in whitened form, hence the whitened reference.
  ASSERT_GE(n, rec.body.length);
  EXPECT_EQ(std::memcmp(stream, whiten(rec.body).data(), rec.body.length), 0);
  // Merging a single take is used as a way to read its timing: the joins it returns carry the
  // start and end frame of each packet.
  const vorlig_take *takes[1] = {t};
  vorlig_merge_join *joins = nullptr;
  uint64_t join_count = 0;
  vorlig_merge_report mr;
  vorlig_backup *b = nullptr;
  ASSERT_EQ(vorlig_takes_merge(takes, 1, nullptr, &b, &mr, &joins, &join_count), 0) << name;
  ASSERT_EQ(join_count, rec.body.packet_count);
  double worst = 0;
  for (uint64_t j = 0; j < join_count; j++) {
    // The generator's frames are looked up by the packet index stored in the join, so the
    // comparison does not depend on the order of the joins.
    const synth_packet_frames &want = rec.take.packets[joins[j].packet_index];
    worst = std::max(worst, std::fabs(joins[j].start_frame - want.start_frame));
    worst = std::max(worst, std::fabs(joins[j].end_frame - want.end_frame));
  }
  EXPECT_LT(worst, tolerance) << name;
  // The joins are a separate result of the merge and are released on their own, apart from the
  // backup and the take.
  vorlig_merge_joins_free(joins, nullptr);
  vorlig_backup_free(b);
  vorlig_take_free(t);
}

// The impairment edits an otherwise default set of take options. The expected channel order is
// stated separately, so the decoder's report is checked against the table and not against the
// option that caused it.
struct RoundTrip {
  const char *name;
  double rate;
  std::function<void(synth_take_options &)> impair;
  bool swapped;
};

TEST(VorligDemod, RoundTripsThroughTheGenerator) {
  const RoundTrip cases[] = {
      {"36001 Hz clean", 36001, [](synth_take_options &) {}, false},
      {"44100 Hz clean", 44100, [](synth_take_options &) {}, false},
      {"48000 Hz clean", 48000, [](synth_take_options &) {}, false},
      {"96000 Hz clean", 96000, [](synth_take_options &) {}, false},
      {"48000 Hz swapped", 48000, [](synth_take_options &o) { o.swap_channels = 1; }, true},
      {"96000 Hz swapped", 96000, [](synth_take_options &o) { o.swap_channels = 1; }, true},
      {"36001 Hz noise", 36001, [](synth_take_options &o) { o.noise_rms = 0.05; }, false},
      {"44100 Hz noise", 44100, [](synth_take_options &o) { o.noise_rms = 0.1; }, false},
      {"96000 Hz noise", 96000, [](synth_take_options &o) { o.noise_rms = 0.1; }, false},
      {"48000 Hz carrier +40 Hz", 48000, [](synth_take_options &o) { o.carrier_offset = 40; }, false},
      {"36001 Hz carrier -40 Hz", 36001, [](synth_take_options &o) { o.carrier_offset = -40; }, false},
      {"44100 Hz drift 40 ppm", 44100, [](synth_take_options &o) { o.drift_ppm = 40; }, false},
      {"96000 Hz offset, drift and noise", 96000,
       [](synth_take_options &o) {
         o.carrier_offset = 25;
         o.drift_ppm = -40;
         o.noise_rms = 0.05;
       },
       false},
  };
  for (const auto &c : cases) {
    synth_take_options to = take_at(c.rate);
    c.impair(to);
    Recording rec(small_body(), to);
    vorlig_backup *b = nullptr;
    vorlig_decode_report report;
    ASSERT_EQ(decode(rec, nullptr, &b, &report), 0) << c.name;
    EXPECT_EQ(report.status, 0);
    EXPECT_TRUE(same_body(b, rec.body)) << c.name;
    EXPECT_EQ(report.channels_swapped, c.swapped ? 1 : 0) << c.name;
    // Default decoding settles on timing 1 in all these cases. The prefix-frozen mode tested
    // further down reports 2.
    EXPECT_EQ(report.timing, 1) << c.name;
    EXPECT_EQ(report.packet_count, rec.body.packet_count);
    EXPECT_EQ(report.body_bytes, rec.body.length);
    EXPECT_GE(report.start_matches, 1);
    const double carrier = SYNTH_NOMINAL_CARRIER + to.carrier_offset;
    // Drift scales the carrier along with everything else, so the tolerance grows with it: 40 ppm
    // adds 0.04 Hz for each 1000 Hz of carrier, on top of the fixed 0.5 Hz.
    EXPECT_NEAR(report.left_carrier, carrier, 0.5 + std::fabs(to.drift_ppm) * 1e-6 * carrier) << c.name;
    EXPECT_NEAR(report.right_carrier, carrier, 0.5 + std::fabs(to.drift_ppm) * 1e-6 * carrier) << c.name;
    EXPECT_GT(report.left_coherence, 0.5);
    EXPECT_GT(report.right_coherence, 0.5);
    // The active span starts where the signal does (within one 5 ms window).
    const double lead = 0.25 * c.rate;
    EXPECT_NEAR(static_cast<double>(report.active_start_frame), lead, 0.005 * c.rate + 1) << c.name;
    vorlig_backup_free(b);

    expect_take_in_place(rec, c.rate, c.name, 1.0);
  }
}

// Near the noise limit a few packets fail their check by a symbol or two that lay near the
// edge of its quarter; those are retried and the backup reads.
TEST(VorligDemod, PacketsFailingTheirCheckAreRetried) {
  const struct {
    double rate, snr_db;
    uint32_t seed;
  } cases[] = {{44100, 11.0, 1}, {44100, 11.0, 2}, {48000, 9.0, 3}, {48000, 8.5, 4}};
  for (const auto &c : cases) {
    synth_take_options to = take_at(c.rate);
    to.seed = c.seed;
    // Switches the generator to set the noise from snr_db. The seeds are fixed, so each case meets
    // the same noise on each run.
    to.noise_by_snr = 1;
    to.snr_db = c.snr_db;
    Recording rec(small_body(5, 20000), to);
    vorlig_backup *b = nullptr;
    vorlig_decode_report report;
    // EXPECT is enough here, because same_body and the free both accept the null backup a failed
    // decode leaves.
    EXPECT_EQ(decode(rec, nullptr, &b, &report), 0) << c.rate << " Hz, seed " << c.seed;
    EXPECT_TRUE(same_body(b, rec.body)) << c.rate << " Hz, seed " << c.seed;
    vorlig_backup_free(b);
  }
}

// A retry is kept only where it can be trusted: deep noise, dropouts and both give the body
// that was played or a clean failure, never other data; a take's good packets are the
// played ones.
TEST(VorligDemod, NoisyOrDamagedRecordingsNeverGiveWrongData) {
  // One body serves all 48 recordings, so the reference bytes are whitened once and differences
  // between rounds come from the noise, the rate and the dropouts alone.
  synth_body_options bo = small_body(36, 5000);
  synth_body body;
  ASSERT_EQ(synth_body_make(&bo, &body), 0);
  const std::vector<uint8_t> wire = whiten(body);
  int read = 0;
  for (uint32_t seed = 1; seed <= 48; seed++) {
    synth_take_options to = take_at(seed % 2 ? 44100 : 48000);
    to.seed = 9000 + seed;
    to.noise_by_snr = 1;
    // The ratio steps through 6.5 to 10 dB: seed 8 gives 6.5 and seed 7 gives 10.
    to.snr_db = 6.5 + (seed % 8) * 0.5;
    // Each third seed also gets a dropout. The unsigned multiplication wraps, which scatters the
    // positions, and the remainder keeps them inside the body. For the seeds used here the lengths
    // run from 23 to 68.
    if (seed % 3 == 0) to.dropouts[to.dropout_count++] = {(seed * 2654435761u) % body.length, 20 + seed % 60};
    synth_take take;
    ASSERT_EQ(synth_take_make(&body, &to, &take), 0);
    vorlig_backup *b = nullptr;
    vorlig_decode_report report;
    // A failed decode is allowed at these noise levels. What must hold is that a decode reporting
    // success returned exactly the played body.
    if (vorlig_decode_audio(take.samples, take.samples + 1, take.frames, 2, to.rate, nullptr, &b, &report) == 0) {
      EXPECT_TRUE(same_body(b, body)) << "seed " << seed;
      read++;
    }
    vorlig_backup_free(b);
    vorlig_take *t = nullptr;
    const int status = vorlig_take_capture(take.samples, take.samples + 1, take.frames, 2, to.rate, nullptr, &t, &report);
    if (t != nullptr) {
      uint64_t n = 0;
      const uint8_t *stream = vorlig_take_stream(t, &n);
      // How many leading bytes must match. After a full capture it is the whole body; otherwise
      // the good packets end where the next one begins, so with 3 good packets it is the offset of
      // packet 3. The comparison with the packet count keeps that index inside the offsets table.
      const size_t good = status == 0 ? body.length
                          : report.packet_count < body.packet_count ? body.packet_offsets[report.packet_count]
                                                                     : body.length;
      // The length is tested first, so memcmp never reads beyond the captured stream.
      EXPECT_TRUE(good <= n && std::memcmp(stream, wire.data(), good) == 0) << "seed " << seed;
    }
    vorlig_take_free(t);
    synth_take_free(&take);
  }
  // The sweep reaches the decoder's limit: some read.
  EXPECT_GT(read, 0);
  synth_body_free(&body);
}

// Playback speed that wobbles (adaptive resampling, tape) moves the carrier and the symbol
// clock faster than fixed estimates follow; the decoder tracks both through the recording.
TEST(VorligDemod, SpeedWobble) {
  // The depth is a fraction of the speed: 0.001 means the playback runs up to 0.1 % fast and slow,
  // the given number of times a second.
  const struct {
    double rate, depth, hz;
  } cases[] = {{48000, 0.001, 0.5}, {44100, 0.001, 2}, {48000, 0.001, 4}, {44100, 0.002, 0.5}, {96000, 0.002, 1}};
  for (const auto &w : cases) {
    const std::string name = std::to_string(w.rate) + " Hz, +-" + std::to_string(w.depth * 100) + " % at " +
                             std::to_string(w.hz) + " Hz";
    synth_take_options to = take_at(w.rate);
    to.wobble_depth = w.depth;
    to.wobble_hz = w.hz;
    to.noise_by_snr = 1;
    to.snr_db = 25;
    Recording rec(small_body(11, 16000), to);
    vorlig_backup *b = nullptr;
    vorlig_decode_report report;
    ASSERT_EQ(decode(rec, nullptr, &b, &report), 0) << name;
    EXPECT_TRUE(same_body(b, rec.body)) << name;
    vorlig_backup_free(b);
    // Timing that keeps following a wobble lags a little, so the limit here is one symbol rather
    // than the single frame asked of steady recordings.
    expect_take_in_place(rec, w.rate, name.c_str(), rec.take.samples_per_symbol);
  }
}

TEST(VorligDemod, ChannelOrderAndSearchLimit) {
  synth_take_options to = take_at(48000);
  to.swap_channels = 1;
  Recording rec(small_body(), to);
  vorlig_decode_options o;
  vorlig_decode_options_init(&o);
  vorlig_backup *b = nullptr;
  vorlig_decode_report report;
  o.channel_order = VORLIG_ORDER_AS_RECORDED;
  // With the order forced the decoder must not try the other one. The channels are swapped, so the
  // start packet is not found and the result is -11, not a decode in the wrong order.
  EXPECT_EQ(decode(rec, &o, &b, &report), -11);
  EXPECT_EQ(b, nullptr);
  o.channel_order = VORLIG_ORDER_SWAPPED;
  ASSERT_EQ(decode(rec, &o, &b, &report), 0);
  EXPECT_EQ(report.channels_swapped, 1);
  vorlig_backup_free(b);
  // The start packet begins about 600 symbols in: a limit of 300 positions never reaches it.
  vorlig_decode_options_init(&o);
  o.start_search_limit = 300;
  EXPECT_EQ(decode(rec, &o, &b, &report), -11);
  EXPECT_EQ(report.start_matches, 0);
  // The limit now lies past the start packet, at about 600 symbols, so the same recording decodes
  // with exactly one match.
  o.start_search_limit = 1000;
  ASSERT_EQ(decode(rec, &o, &b, &report), 0);
  EXPECT_EQ(report.start_matches, 1);
  vorlig_backup_free(b);
}

TEST(VorligDemod, PrefixFrozenTiming) {
  // A longer recording decodes with the frozen timing alone too.
  Recording rec(small_body(8, 9000), take_at(48000));
  vorlig_decode_options o;
  vorlig_decode_options_init(&o);
  o.mode = VORLIG_MODE_PREFIX_FROZEN;
  vorlig_backup *b = nullptr;
  vorlig_decode_report report;
  ASSERT_EQ(decode(rec, &o, &b, &report), 0);
  // Timing 2 shows that the frozen estimate was really used and that the decoder did not quietly
  // fall back to the adaptive one.
  EXPECT_EQ(report.timing, 2);
  EXPECT_TRUE(same_body(b, rec.body));
  vorlig_backup_free(b);
}

TEST(VorligDemod, ShortRecordingWithoutACompleteStream) {
  // About 4,000 symbols: too few for the frozen timing; adaptive timing demodulates both
  // channels but the stream stops before its finish packet.
  synth_take_options to = take_at(48000);
  // The audio stops halfway through the 3000-byte body, so no finish packet is ever played.
  to.end_after_byte = 1500;
  Recording rec(small_body(9, 3000), to);
  vorlig_decode_options o;
  vorlig_decode_options_init(&o);
  vorlig_backup *b = nullptr;
  vorlig_decode_report report;
  o.mode = VORLIG_MODE_PREFIX_FROZEN;
  // The two modes fail differently on the same audio: the frozen one finds no usable signal at
  // all, while the automatic one gets a signal but no complete stream in it.
  EXPECT_EQ(decode(rec, &o, &b, &report), -10);
  o.mode = VORLIG_MODE_AUTO;
  EXPECT_EQ(decode(rec, &o, &b, &report), -11);
  // The coherence is reported although the decode failed, so a caller can tell a readable signal
  // with an incomplete stream from no signal.
  EXPECT_GT(report.left_coherence, 0.5);
  EXPECT_EQ(b, nullptr);
}

// Damage after the start packet still yields a take, together with the status that says why the
// stream broke. Losing the start packet leaves nothing to align to, so there is no take and the
// status is -11.
TEST(VorligDemod, TakeCaptureOfDamagedRecordings) {
  struct Case {
    const char *name;
    std::function<void(synth_take_options &)> damage;
    size_t damaged_byte;  // the packet holding it is the first one lost
    int status;
    bool take;
  };
  const Case cases[] = {
      {"cut end", [](synth_take_options &o) { o.end_after_byte = 3000; }, 3000, -6, true},
      {"dropout in the middle", [](synth_take_options &o) { o.dropouts[o.dropout_count++] = {2500, 40}; }, 2500, -7,
       true},
      {"start packet lost", [](synth_take_options &o) { o.dropouts[o.dropout_count++] = {0, 6}; }, 0, -11, false},
  };
  for (const auto &c : cases) {
    synth_take_options to = take_at(44100);
    c.damage(to);
    Recording rec(small_body(), to);
    vorlig_take *t = nullptr;
    vorlig_decode_report report;
    int rc = vorlig_take_capture(rec.left(), rec.right(), rec.take.frames, 2, 44100, nullptr, &t, &report);
    EXPECT_EQ(rc, c.status) << c.name;
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(t != nullptr, c.take) << c.name;
    // No complete body was read in any of these cases, so the byte count stays 0 even when a take
    // is returned.
    EXPECT_EQ(report.body_bytes, 0u);
    if (c.take) {
      // The index of the damaged packet equals the number of good packets before it: if packet 8
      // is hit, packets 0 to 7 are good and the count is 8.
      EXPECT_EQ(report.packet_count, rec.packet_at(c.damaged_byte)) << c.name;
      uint64_t n = 0;
      const uint8_t *stream = vorlig_take_stream(t, &n);
      // Only the bytes before the damaged packet are compared, because what the stream holds from
      // there on is not promised.
      size_t good = rec.body.packet_offsets[rec.packet_at(c.damaged_byte)];
      ASSERT_GE(n, good);
      EXPECT_EQ(std::memcmp(stream, whiten(rec.body).data(), good), 0);
    }
    vorlig_take_free(t);
    // One recording alone does not decode into a backup.
    vorlig_backup *b = nullptr;
    EXPECT_EQ(decode(rec, nullptr, &b, &report), -11) << c.name;
  }
  // Starts non-zero to show that the length is cleared for a null take.
  uint64_t n = 5;
  EXPECT_EQ(vorlig_take_stream(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0u);
  vorlig_take_free(nullptr);
}

// The reported coherence tells a smearing codec from damage, so a gap, a dropout or a cut,
// which lose sound for a moment, leave it where the clean recording has it.
TEST(VorligDemod, CoherenceIsMeasuredAwayFromGaps) {
  const std::function<void(synth_take_options &)> damages[] = {
      [](synth_take_options &o) { o.dropouts[o.dropout_count++] = {3000, 1172}; },  // 300 ms of silence
      [](synth_take_options &o) { o.dropouts[o.dropout_count++] = {3000, 312}; },   // 80 ms
      [](synth_take_options &o) { o.cuts[o.cut_count++] = {3000, 312}; },
      [](synth_take_options &o) {
        // Four short gaps beginning at bytes 1000, 3500, 6000 and 8500, all inside the 12000-byte
        // body.
        for (size_t i = 0; i < 4; i++) o.dropouts[o.dropout_count++] = {1000 + 2500 * i, 20};
      },
  };
  for (double rate : {44100.0, 48000.0}) {
    // Declared outside the block because it is the reference for the damaged recordings below,
    // while the clean recording itself is freed at the end of the block.
    vorlig_decode_report clean;
    {
      Recording rec(small_body(7, 12000), take_at(rate));
      vorlig_backup *b = nullptr;
      ASSERT_EQ(decode(rec, nullptr, &b, &clean), 0);
      vorlig_backup_free(b);
    }
    for (size_t d = 0; d < std::size(damages); d++) {
      synth_take_options to = take_at(rate);
      damages[d](to);
      Recording rec(small_body(7, 12000), to);
      vorlig_take *t = nullptr;
      vorlig_decode_report report;
      // The status is ignored on purpose, since damaged audio is expected to fail its checks. The
      // coherence in the report must be filled in either way, and freeing a null take is accepted.
      vorlig_take_capture(rec.left(), rec.right(), rec.take.frames, 2, rate, nullptr, &t, &report);
      vorlig_take_free(t);
      EXPECT_NEAR(report.left_coherence, clean.left_coherence, 0.005) << "damage " << d << " at " << rate;
      EXPECT_NEAR(report.right_coherence, clean.right_coherence, 0.005) << "damage " << d << " at " << rate;
    }
  }
}

struct ProgressLog {
  std::vector<std::pair<int, double>> calls;
  // Stages are numbered from 0 to 3, so -1 matches none of them and the log only records.
  int cancel_stage = -1;
};

// The call is logged before the answer is given, so the cancelling call is in the log too. A
// non-zero return stops the decode.
int log_progress(const vorlig_progress_stage *stage, void *user, double fraction) {
  auto *log = static_cast<ProgressLog *>(user);
  log->calls.emplace_back(stage->stage, fraction);
  return stage->stage == log->cancel_stage ? 1 : 0;
}

TEST(VorligDemod, ProgressAndCancellation) {
  Recording rec(small_body(), take_at(48000));
  vorlig_decode_options o;
  vorlig_decode_options_init(&o);
  ProgressLog log;
  o.progress = log_progress;
  o.progress_user = &log;
  vorlig_backup *b = nullptr;
  vorlig_decode_report report;
  ASSERT_EQ(decode(rec, &o, &b, &report), 0);
  vorlig_backup_free(b);
  bool seen[4] = {};
  for (size_t i = 0; i < log.calls.size(); i++) {
    auto [stage, fraction] = log.calls[i];
    // These stop the test on a stage outside 0 to 3, because the value is used as an index into
    // seen just below.
    ASSERT_GE(stage, 0);
    ASSERT_LE(stage, 3);
    seen[stage] = true;
    EXPECT_GE(fraction, 0.0);
    EXPECT_LE(fraction, 1.0);
  }
  for (bool s : seen) EXPECT_TRUE(s);
  // A complete decode must end by reporting stage 2 as finished. Stage 3 also occurs, so the stage
  // numbers are not the order in which the stages end.
  EXPECT_EQ(log.calls.back(), std::make_pair(2, 1.0));
  for (int stage = 0; stage <= 3; stage++) {
    ProgressLog cancel;
    cancel.cancel_stage = stage;
    // Points at a local of this round, so both calls that use the options have to stay inside the
    // loop body.
    o.progress_user = &cancel;
    EXPECT_EQ(decode(rec, &o, &b, &report), -12) << stage;
    EXPECT_EQ(report.status, -12);
    EXPECT_EQ(b, nullptr);
    vorlig_take *t = nullptr;
    EXPECT_EQ(vorlig_take_capture(rec.left(), rec.right(), rec.take.frames, 2, 48000, &o, &t, &report), -12);
    EXPECT_EQ(t, nullptr);
  }
}

TEST(VorligDemod, AllocatorCarriesEveryBuffer) {
  Recording rec(small_body(), take_at(48000));
  CountingAllocator counting;
  vorlig_decode_options o;
  vorlig_decode_options_init(&o);
  o.allocator = &counting.record;
  vorlig_backup *b = nullptr;
  vorlig_decode_report report;
  ASSERT_EQ(decode(rec, &o, &b, &report), 0);
  ASSERT_NE(b, nullptr);
  // The peak shows that the decoder really used the record. The live count reaching 0 after the
  // free covers the working buffers as well as the backup.
  EXPECT_GT(counting.peak, 0u);
  vorlig_backup_free(b);
  EXPECT_EQ(counting.bytes, 0u);
  vorlig_take *t = nullptr;
  ASSERT_EQ(vorlig_take_capture(rec.left(), rec.right(), rec.take.frames, 2, 48000, &o, &t, &report), 0);
  vorlig_take_free(t);
  EXPECT_EQ(counting.bytes, 0u);
  // Running out of memory part way reports -4 and leaves nothing behind.
  for (long fail : {0L, 3L, 10L, 40L}) {
    // Request 0 fails at once, while 3, 10 and 40 fail after that many have succeeded, with more
    // to clean up each time. The last case needs a decode to make at least 41 requests; with
    // fewer, nothing would fail and -4 would not be returned.
    CountingAllocator failing;
    failing.fail_at = fail;
    o.allocator = &failing.record;
    EXPECT_EQ(decode(rec, &o, &b, &report), -4) << fail;
    EXPECT_EQ(failing.bytes, 0u) << fail;
  }
}

TEST(VorligDemod, SeveralRecordingsAtOnce) {
  // No shared state: decodes on several threads give what one decode gives.
  Recording rec(small_body(), take_at(44100));
  vorlig_backup *alone = nullptr;
  vorlig_decode_report alone_report;
  ASSERT_EQ(decode(rec, nullptr, &alone, &alone_report), 0);
  // The three vectors get their full size before a thread starts, since each thread writes to its
  // own element and a later resize would move them. The value 99 is no status of the library, so a
  // slot that was not written shows up.
  std::vector<int> status(4, 99);
  std::vector<vorlig_decode_report> reports(4);
  std::vector<vorlig_backup *> backups(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 4; i++)
    threads.emplace_back([&, i] { status[i] = decode(rec, nullptr, &backups[i], &reports[i]); });
  // All threads are joined before a result is read; until then the slots may still be written to.
  for (auto &t : threads) t.join();
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(status[i], 0);
    EXPECT_TRUE(same_body(backups[i], rec.body));
    // Exact equality of the floating-point carrier is intended: the same samples must go through
    // the same arithmetic, whatever the other threads are doing.
    EXPECT_EQ(reports[i].left_carrier, alone_report.left_carrier);
    EXPECT_EQ(reports[i].start_symbol, alone_report.start_symbol);
    vorlig_backup_free(backups[i]);
  }
  vorlig_backup_free(alone);
}

}  // namespace
