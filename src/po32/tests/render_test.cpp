// The render commands: byte images of kits, sounds, patterns and snapshots, their failure
// texts, the raw f32 replies and the argument handling of the four commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "po32/po32.h"
#include "po32/render_commands.h"

namespace kestrine::po32 {
namespace {

// Each value differs from its neighbour by 0.01, so a parameter written to the wrong slot changes
// the result. With base 0.5 the fourth value is 0.53.
Params params(float base) {
  Params p{};
  for (std::size_t i = 0; i < kParamCount; ++i) p.values[i] = base + static_cast<float>(i) / 100.0f;
  return p;
}

// The two sides start at 0.1 and 0.5, so their ranges never overlap and a test can tell left from
// right by value.
InstrumentPatch patch(std::uint8_t instrument, std::optional<float> morph = std::nullopt) {
  return InstrumentPatch{instrument, params(0.1f), params(0.5f), morph};
}

// The parser takes a C callback, so the lambda captures nothing and gets the vector through the
// user pointer. Returning 0 lets the parse go on to the next packet.
std::vector<pw_packet> packets_of(const std::vector<std::uint8_t>& image) {
  std::vector<pw_packet> out;
  auto collect = [](const pw_packet* p, void* user) {
    static_cast<std::vector<pw_packet>*>(user)->push_back(*p);
    return 0;
  };
  EXPECT_EQ(pw_transfer_parse(image.data(), image.size(), collect, &out, nullptr), PW_OK);
  return out;
}

// If an image held several states the last would win. With none, the record stays zeroed, so a
// tempo of 0 in a failed test can mean that the packet was absent.
pw_state_record state_of(const std::vector<std::uint8_t>& image) {
  pw_state_record s{};
  for (const pw_packet& p : packets_of(image)) {
    if (p.tag == PW_TAG_STATE) {
      EXPECT_EQ(pw_packet_decode(p.tag, p.payload, p.length, &s), PW_OK);
    }
  }
  return s;
}

// Entries past chain_length are left out of the comparison.
std::vector<std::uint8_t> chain_of(const std::vector<std::uint8_t>& image) {
  const pw_state_record s = state_of(image);
  return {s.chain, s.chain + s.chain_length};
}

// A morph is clamped to 0..1 and stored as 1 + 254 * m, rounded, so the byte is never 0: 0.5 gives
// 128, 0.002 gives 1.508 and thus 2, and 0.001 gives 1.254 and thus 1. NaN falls to the lowest
// byte.
TEST(Po32Render, MorphByte) {
  const std::pair<float, int> cases[] = {{0.0f, 1},   {0.5f, 128},  {1.0f, 255}, {-0.2f, 1},
                                         {2.0f, 255}, {0.002f, 2}, {0.001f, 1}, {NAN, 1}};
  for (auto [m, b] : cases) EXPECT_EQ(morph_byte(m), b) << m;
  // The word is the morph byte in the high half and 0x80 in the low half.
  EXPECT_EQ(morph_word(0.5f), 0x8080);
}

TEST(Po32Render, KitOfOneInstrument) {
  const ImageResult plain = kit_image({patch(1)});
  ASSERT_TRUE(plain.ok()) << plain.error();
  // 128 bytes of lead-in, two patch packets of 48, one knob packet of 7 and a tail of 5 make 236.
  EXPECT_EQ(plain.value().size(), 236u);
  const std::vector<pw_packet> ps = packets_of(plain.value());
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].tag, PW_TAG_PATCH);
  EXPECT_EQ(ps[0].payload[0], 0x10);
  EXPECT_EQ(ps[1].payload[0], 0x20);
  pw_patch_record right{};
  ASSERT_EQ(pw_packet_decode(ps[1].tag, ps[1].payload, ps[1].length, &right), PW_OK);
  // Index 3 of the right side is 0.5 + 0.03. The tolerance is one step of the 16-bit fraction that
  // carries it.
  EXPECT_NEAR(right.values[3], 0.53f, 1.0f / 65535);
  EXPECT_EQ(ps[2].tag, PW_TAG_KNOB);
  EXPECT_EQ(ps[2].payload[0], 0x00);
  // The pitch knob is sent at 128 even when the caller gives no morph.
  EXPECT_EQ(ps[2].payload[1], 128);

  for (auto [m, byte] : {std::pair{0.5f, 128}, std::pair{1.0f, 255}, std::pair{-0.2f, 1}, std::pair{2.0f, 255}}) {
    const ImageResult with = kit_image({patch(1, m)});
    ASSERT_TRUE(with.ok());
    // A morph adds one more knob packet of 7 bytes, 236 + 7, and it comes last. Out-of-range
    // morphs are clamped here, not refused.
    EXPECT_EQ(with.value().size(), 243u);
    const std::vector<pw_packet> wp = packets_of(with.value());
    ASSERT_EQ(wp.size(), 4u);
    EXPECT_EQ(wp[3].payload[0], 0x10);
    EXPECT_EQ(wp[3].payload[1], byte) << m;
  }
}

TEST(Po32Render, FullKitSizesAndSampleCounts) {
  std::vector<InstrumentPatch> plain, morphed;
  for (std::uint8_t i = 1; i <= 16; ++i) {
    plain.push_back(patch(i));
    morphed.push_back(patch(i, 0.25f));
  }
  // An instrument costs 2 * 48 + 7 = 103 bytes, so 128 + 16 * 103 + 5 = 1781. A morph adds 7 for
  // each of the 16, which gives 1893.
  EXPECT_EQ(kit_image(plain).value().size(), 1781u);
  EXPECT_EQ(kit_image(morphed).value().size(), 1893u);
  const RenderResult a = render_kit(44100, plain);
  const RenderResult b = render_kit(44100, morphed);
  ASSERT_TRUE(a.ok() && b.ok());
  // The 112 extra bytes of the morphed kit take 32875 more samples, about 36.7 a bit at this rate.
  EXPECT_EQ(a.value().size(), 522777u);
  EXPECT_EQ(b.value().size(), 555652u);
  // Fixes the level and phase at which the signal starts, which the sample counts cannot show.
  EXPECT_NEAR(a.value()[0], -0.4914f, 1e-4);
  // Duplicates are not detected: they repeat their packets.
  EXPECT_EQ(kit_image({patch(3), patch(3)}).value().size(), 236u + 103u);
}

TEST(Po32Render, InstrumentRangeTexts) {
  // Values just outside both ends, and the largest a byte can hold. The single-instrument command
  // leaves the number out of its text, while the kit and the snapshot name it.
  for (std::uint8_t bad : {0, 17, 255}) {
    EXPECT_EQ(render_instrument(44100, bad, params(0), params(0), std::nullopt).error(), "instrument out of range (1..16)");
    // The bad entry stands second, so a valid first one must not end the check.
    EXPECT_EQ(render_kit(44100, {patch(2), patch(bad)}).error(),
              "instrument " + std::to_string(bad) + " out of range (1..16)");
    EXPECT_EQ(render_snapshot(44100, {patch(bad)}, {}, 120, 0, std::nullopt).error(),
              "instrument " + std::to_string(bad) + " out of range (1..16)");
  }
  const ImageResult one = instrument_image(16, params(0), params(1), 0.5f);
  ASSERT_TRUE(one.ok());
  // One instrument goes out byte for byte as a kit of one, so a change to the kit's layout has to
  // reach both.
  EXPECT_EQ(one.value(), kit_image({InstrumentPatch{16, params(0), params(1), 0.5f}}).value());
  EXPECT_EQ(render_kit(44100, {}).error(), "kit is empty");
  EXPECT_EQ(render_snapshot(44100, {}, {}, 120, 0, std::nullopt).error(), "snapshot has no instruments");
}

TEST(Po32Render, PatternStepTexts) {
  struct Case {
    std::uint8_t number;
    std::vector<StepInput> steps;
    std::string error;
  };
  // The lane is (instrument - 1) % 4, counted from 1 in the texts: instruments 1 and 5 share lane
  // 1, and 4 and 16 share lane 4. Each lane can hold one sound per step, so the second one is
  // refused, not overwritten.
  const Case cases[] = {
      {16, {}, "pattern_number out of range (0..15)"},
      {0, {{16, 1, 1, false, {}}}, "step 16 out of range (0..15)"},
      {0, {{3, 0, 1, false, {}}}, "instrument 0 out of range (1..16)"},
      {0, {{3, 17, 1, false, {}}}, "instrument 17 out of range (1..16)"},
      {0, {{3, 2, 16, false, {}}}, "fill_rate 16 out of range (1..15)"},
      {0, {{3, 1, 1, false, {}}, {3, 5, 1, false, {}}}, "two sounds in lane 1 on step 3 (lane is monophonic)"},
      {0, {{7, 4, 1, false, {}}, {7, 16, 2, true, {}}}, "two sounds in lane 4 on step 7 (lane is monophonic)"},
      // Checked in order: the step before the instrument, the instrument before the fill rate.
      {0, {{20, 0, 30, false, {}}}, "step 20 out of range (0..15)"},
      {0, {{2, 0, 30, false, {}}}, "instrument 0 out of range (1..16)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_pattern(44100, c.number, c.steps, 120, 0, std::nullopt).error(), c.error);
    // The chain {16} is itself out of range, yet the pattern's error is the one expected, so a
    // snapshot must check its patterns before its chain.
    EXPECT_EQ(render_snapshot(44100, {patch(1)}, {{c.number, c.steps}}, 120, 0, std::vector<std::uint8_t>{16}).error(),
              c.error);
  }
}

TEST(Po32Render, PatternStepsAccentAndMorph) {
  const std::vector<StepInput> steps = {
      {3, 1, 0, false, {}},      // fill rate 0 goes out as 1
      {3, 2, 1, false, {}},      // another lane on the same step: no collision
      {5, 16, 15, true, 1.0f},   // accented, morph word 0xFF80
      {5, 5, 4, false, {}},      // placed after the accent: accented too
      {9, 6, 2, false, {}},      // unaccented step
  };
  const ImageResult built = pattern_image(7, steps, 128, 6, std::nullopt);
  ASSERT_TRUE(built.ok()) << built.error();
  const std::vector<pw_packet> ps = packets_of(built.value());
  ASSERT_EQ(ps.size(), 2u);
  ASSERT_EQ(ps[0].tag, PW_TAG_PATTERN);
  const std::uint8_t* pay = ps[0].payload;
  // After the number byte come four lanes of 48 bytes each: 16 step bytes, then 16 morph words
  // with the low byte first. Lanes and steps count from 0 here.
  auto step_byte = [&](int lane, int step) { return pay[1 + 48 * lane + step]; };
  auto word = [&](int lane, int step) {
    return pay[1 + 48 * lane + 16 + 2 * step] | (pay[1 + 48 * lane + 17 + 2 * step] << 8);
  };
  EXPECT_EQ(pay[0], 7);
  EXPECT_EQ(step_byte(0, 3), 0x01);
  EXPECT_EQ(step_byte(1, 3), 0x01);
  // A step byte has the accent in bit 7, (instrument - 1) / 4 in bits 4 and 5 and the fill rate in
  // the low nibble. Instrument 16 with fill 15 is 0x80 + 0x30 + 0x0F = 0xBF; the lane supplies the
  // rest of the instrument's number.
  EXPECT_EQ(step_byte(3, 5), 0xBF);
  EXPECT_EQ(step_byte(0, 5), 0x94);  // instrument 5, fill 4, accent
  EXPECT_EQ(step_byte(1, 9), 0x12);
  EXPECT_EQ(word(3, 5), 0xFF80);
  // A step that sounds without a morph of its own still gets the default word 0x0180, unlike an
  // empty step.
  EXPECT_EQ(word(0, 5), 0x0180);
  EXPECT_EQ(word(2, 5), 0x0000);  // empty step
  // The accents are one 16-bit mask over the steps, shared by all lanes. That is why an accent on
  // one sound reaches the others on its step.
  EXPECT_EQ(pay[209] | (pay[210] << 8), 1 << 5);

  const pw_state_record s = state_of(built.value());
  EXPECT_EQ(s.tempo, 128);
  EXPECT_EQ(s.swing_times12, 6);
  // A lone pattern is chained to itself, so the chain holds its own number and not 0.
  EXPECT_EQ(chain_of(built.value()), std::vector<std::uint8_t>{7});
  for (std::uint16_t w : s.morph) EXPECT_EQ(w, 0x0180);
  // The last argument fills the state's morph words and does not touch the steps, whose morphs are
  // set one by one.
  const pw_state_record morphed = state_of(pattern_image(7, steps, 128, 6, 0.5f).value());
  for (std::uint16_t w : morphed.morph) EXPECT_EQ(w, 0x8080);
}

TEST(Po32Render, EmptyPattern) {
  const ImageResult built = pattern_image(12, {}, 90, 0, std::nullopt);
  ASSERT_TRUE(built.ok());
  const std::vector<pw_packet> ps = packets_of(built.value());
  ASSERT_EQ(ps.size(), 2u);
  // Everything after the number byte must be zero, the morph words included: writing the default
  // word into empty steps would fail here.
  for (std::size_t i = 1; i < 211; ++i) ASSERT_EQ(ps[0].payload[i], 0) << i;
  EXPECT_EQ(chain_of(built.value()), std::vector<std::uint8_t>{12});
  // 128 of lead-in, a pattern packet of 211 + 5, a state packet of 41 and a tail of 5.
  EXPECT_EQ(built.value().size(), 128u + 216u + 41u + 5u);
}

TEST(Po32Render, SnapshotChains) {
  // Instrument 1 and pattern 3 are both listed twice on purpose, to show which duplicates are kept
  // and which are merged.
  const std::vector<InstrumentPatch> kit = {patch(1, 0.5f), patch(4), patch(1, 1.0f)};
  const std::vector<PatternInput> patterns = {{3, {}}, {1, {{0, 1, 1, false, {}}}}, {3, {}}};
  using Chain = std::optional<std::vector<std::uint8_t>>;
  struct Case {
    std::vector<PatternInput> patterns;
    Chain chain;
    std::vector<std::uint8_t> expected;
  };
  // Without a chain, or with an empty one, the pattern numbers are used in order of first
  // appearance, so 3, 1, 3 gives {3, 1}; with no patterns the chain is {0}. A given chain is taken
  // as it stands, with its repeats and with numbers that have no pattern in the snapshot.
  const Case cases[] = {
      {patterns, std::nullopt, {3, 1}},
      {{}, std::nullopt, {0}},
      {patterns, std::vector<std::uint8_t>{}, {3, 1}},
      {patterns, std::vector<std::uint8_t>{1, 1, 15, 0}, {1, 1, 15, 0}},
      {{}, std::vector<std::uint8_t>{}, {0}},
  };
  for (const Case& c : cases) {
    const ImageResult built = snapshot_image(kit, c.patterns, 100, 2, c.chain);
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(chain_of(built.value()), c.expected);
  }
  const ImageResult built = snapshot_image(kit, patterns, 100, 2, std::nullopt);
  const std::vector<pw_packet> ps = packets_of(built.value());
  // Repeated instruments and patterns still send their packets: 3 * 2 patches, 3 patterns and 1
  // state. The morphs travel in the state's words, not as knobs.
  ASSERT_EQ(ps.size(), 6u + 3u + 1u);  // patches only, no knobs
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ps[i].tag, PW_TAG_PATCH);
  const pw_state_record s = state_of(built.value());
  EXPECT_EQ(s.morph[0], 0xFF80);  // the later instrument 1 wins
  // The word's index is the instrument less 1, so this is instrument 4, which was given no morph.
  EXPECT_EQ(s.morph[3], 0x0180);
  EXPECT_EQ(s.tempo, 100);
  EXPECT_EQ(s.swing_times12, 2);

  EXPECT_EQ(snapshot_image(kit, patterns, 100, 2, std::vector<std::uint8_t>{16}).error(),
            "pattern_chain slot out of range (0..15)");
  // Each of the 17 entries is a valid number, so only the count can cause this error.
  EXPECT_EQ(snapshot_image(kit, patterns, 100, 2, std::vector<std::uint8_t>(17, 1)).error(),
            "too many chain entries (max 16)");
  std::vector<PatternInput> many;
  for (std::uint8_t n = 0; n < 16; ++n) many.push_back({n, {}});
  // The seventeenth pattern repeats number 3. The limit of 16 applies to the derived chain, which
  // holds each number once, so the snapshot is accepted.
  many.push_back({3, {}});
  EXPECT_TRUE(snapshot_image(kit, many, 100, 2, std::nullopt).ok());  // 16 distinct numbers
}

TEST(Po32Render, FullSnapshotSize) {
  std::vector<InstrumentPatch> kit;
  std::vector<PatternInput> patterns;
  for (std::uint8_t i = 1; i <= 16; ++i) kit.push_back(patch(i, 0.5f));
  // Each pattern has one sound, placed so that step and instrument rise together through their
  // whole ranges, with an accent on the even ones.
  for (std::uint8_t n = 0; n < 16; ++n) patterns.push_back({n, {{n, static_cast<std::uint8_t>(n + 1), 2, n % 2 == 0, {}}}});
  const RenderResult r = render_snapshot(44100, kit, patterns, 120, 0, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  // 128 + 32 * 48 + 16 * 216 + 56 + 5 = 5181. The state packet is 41 bytes with one chain entry
  // and grows by one for each further entry, hence 56 for sixteen.
  EXPECT_EQ(snapshot_image(kit, patterns, 120, 0, std::nullopt).value().size(), 5181u);
  EXPECT_EQ(r.value().size(), 1520777u);
}

TEST(Po32Render, RenderedAudioDecodesToTheImage) {
  std::vector<InstrumentPatch> kit;
  for (std::uint8_t i = 1; i <= 4; ++i) kit.push_back(patch(i, 0.1f * i));
  const ImageResult image = snapshot_image(kit, {{2, {{1, 3, 4, true, 0.7f}}}}, 110, 3, std::nullopt);
  // The arguments must repeat those of the image above, since the decoded bytes are compared with
  // it. The sample rate is the only extra one, as an image does not depend on it.
  const RenderResult audio = render_snapshot(48000, kit, {{2, {{1, 3, 4, true, 0.7f}}}}, 110, 3, std::nullopt);
  ASSERT_TRUE(image.ok() && audio.ok());
  std::vector<std::uint8_t> decoded(65536);
  std::uint64_t length = 0;
  ASSERT_EQ(pw_decode_f32(audio.value().data(), audio.value().size(), 48000.0f, nullptr, decoded.data(), decoded.size(), &length),
            PW_OK);
  // The buffer is made larger than the image needs, so it is cut to the decoded length before the
  // comparison.
  decoded.resize(length);
  EXPECT_EQ(decoded, image.value());
}

TEST(Po32Render, SampleRateBounds) {
  // A rate of 0 is not caught by the upper bound; it shows up as a sample count of zero and so has
  // another text.
  EXPECT_EQ(render_kit(0, {patch(1)}).error(), "render_sample_count returned 0");
  EXPECT_EQ(render_pattern(0, 0, {}, 120, 0, std::nullopt).error(), "render_sample_count returned 0");
  EXPECT_EQ(render_kit(384001, {patch(1)}).error(), "unsupported sample rate: 384001");
  // The largest 32-bit rate must be refused as it is, without wrapping to a small one.
  EXPECT_EQ(render_snapshot(4294967295u, {patch(1)}, {}, 1, 1, std::nullopt).error(),
            "unsupported sample rate: 4294967295");
  const RenderResult top = render_instrument(384000, 1, params(0), params(0), std::nullopt);
  ASSERT_TRUE(top.ok());
  // 236 is the byte size of one instrument without a morph, as checked in KitOfOneInstrument.
  EXPECT_EQ(top.value().size(), pw_render_sample_count(236, 384000));
  EXPECT_EQ(render_kit(8000, {patch(1)}).value().size(), pw_render_sample_count(236, 8000));
}

// ---- The commands over requests ----

struct Call {
  // Answers are collected in a list, so a command that replies twice is noticed as well as one
  // that never replies.
  std::vector<shell::Reply> replies;
  shell::Request req;
  // The resolver keeps a pointer to this object, so a Call has to stay where it was built: a
  // copy's answers would land in the original's list.
  Call(const std::string& command, const std::string& json) {
    req.command = command;
    req.json_body = json;
    req.args = shell::Json::parse(json);
    req.resolver = shell::Resolver([this](shell::Reply r) { replies.push_back(std::move(r)); });
  }
};

// to_string writes six decimals, which is finer than the 1/65535 step in which parameters are
// sent.
std::string params_json(float base) {
  std::string s = "[";
  for (std::size_t i = 0; i < kParamCount; ++i) s += (i ? "," : "") + std::to_string(base + i / 100.0);
  return s + "]";
}

// Assembles each float from its bytes with the lowest first, so the result does not depend on the
// host's byte order. Bytes left over after the last whole float are dropped, so a caller that
// cares must check the size itself.
std::vector<float> floats_of(const shell::Bytes& body) {
  std::vector<float> out(body.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The top byte is widened before its shift, as 24 places would push a byte of 0x80 or more
    // into the sign bit of an int.
    const std::uint32_t bits = body[4 * i] | (body[4 * i + 1] << 8) | (body[4 * i + 2] << 16) |
                               (static_cast<std::uint32_t>(body[4 * i + 3]) << 24);
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

TEST(Po32RenderCommands, RawLittleEndianReplies) {
  const std::string p = params_json(0.1f);
  Call kit("po32_render_kit", "{\"instruments\":[{\"instrument\":2,\"left\":" + p + ",\"right\":" + p +
                                  ",\"morph\":0.5}],\"sampleRate\":44100}");
  po32_render_kit(kit.req);
  ASSERT_EQ(kit.replies.size(), 1u);
  ASSERT_EQ(kit.replies[0].kind, shell::Reply::Kind::raw);
  EXPECT_EQ(kit.replies[0].bytes.size() % 4, 0u);
  Params pp{};
  for (std::size_t i = 0; i < kParamCount; ++i) pp.values[i] = static_cast<float>(0.1f + i / 100.0);
  const RenderResult direct = render_kit(44100, {InstrumentPatch{2, pp, pp, 0.5f}});
  // Compares every sample with a direct render, so both the argument parsing and the byte order of
  // the reply are covered.
  EXPECT_EQ(floats_of(kit.replies[0].bytes), direct.value());

  Call one("po32_render_instrument",
           "{\"instrument\":2,\"left\":" + p + ",\"right\":" + p + ",\"morph\":0.5,\"sampleRate\":44100}");
  po32_render_instrument(one.req);
  ASSERT_EQ(one.replies.size(), 1u);
  // The same sound through the two commands must give the same bytes.
  EXPECT_EQ(one.replies[0].bytes, kit.replies[0].bytes);

  // Steps may come as plain arrays in field order, and a trailing morph can be left out.
  Call pat("po32_render_pattern", "{\"steps\":[[0,1,1,false]],\"patternNumber\":4,\"tempo\":120,\"swingTimes12\":0,"
                                  "\"sampleRate\":22050}");
  po32_render_pattern(pat.req);
  ASSERT_EQ(pat.replies.size(), 1u);
  EXPECT_EQ(floats_of(pat.replies[0].bytes), render_pattern(22050, 4, {{0, 1, 1, false, {}}}, 120, 0, std::nullopt).value());

  // Instruments are accepted as arrays too, and a null chain counts as none given.
  Call snap("po32_render_snapshot", "{\"instruments\":[[1," + p + "," + p + "]],\"patterns\":[],\"tempo\":120,"
                                    "\"swingTimes12\":0,\"patternChain\":null,\"sampleRate\":48000}");
  po32_render_snapshot(snap.req);
  ASSERT_EQ(snap.replies.size(), 1u);
  ASSERT_EQ(snap.replies[0].kind, shell::Reply::Kind::raw);
  // Four bytes a sample, for an image of lead-in, two patch packets, a state with one chain entry
  // and the tail.
  EXPECT_EQ(snap.replies[0].bytes.size(), 4 * pw_render_sample_count(128 + 96 + 41 + 5, 48000));
}

TEST(Po32RenderCommands, FailuresAnswerOnceWithText) {
  const std::string p = params_json(0.2f);
  struct Case {
    std::string command;
    std::string json;
    std::string error;
  };
  // Arguments are read in order and all of them before any rendering. A bad `instruments` is
  // therefore named although `sampleRate` is absent too, and an empty kit without a rate is told
  // about the missing key, not that the kit is empty.
  const Case cases[] = {
      {"po32_render_kit", "{\"instruments\":[]}",
       "invalid args `sampleRate` for command `po32_render_kit`: command po32_render_kit missing required key sampleRate"},
      {"po32_render_kit", "{\"instruments\":3}",
       "invalid args `instruments` for command `po32_render_kit`: invalid type: integer `3`, expected a sequence"},
      {"po32_render_kit", "{\"instruments\":[],\"sampleRate\":44100}", "kit is empty"},
      {"po32_render_kit", "{\"instruments\":[[0," + p + "," + p + "]],\"sampleRate\":44100}",
       "instrument 0 out of range (1..16)"},
      {"po32_render_kit", "{\"instruments\":[[1," + p + "," + p + "]],\"sampleRate\":0}", "render_sample_count returned 0"},
      {"po32_render_kit", "{\"instruments\":[[1," + p + "," + p + "]],\"sampleRate\":-1}",
       "invalid args `sampleRate` for command `po32_render_kit`: invalid value: integer `-1`, expected u32"},
      {"po32_render_instrument", "{\"instrument\":17,\"left\":" + p + ",\"right\":" + p + ",\"sampleRate\":44100}",
       "instrument out of range (1..16)"},
      {"po32_render_instrument", "{\"instrument\":1,\"left\":" + p + ",\"right\":" + p + ",\"morph\":\"x\"}",
       "invalid args `morph` for command `po32_render_instrument`: invalid type: string \"x\", expected f32"},
      {"po32_render_instrument", "{\"instrument\":1,\"right\":" + p + ",\"sampleRate\":44100}",
       "invalid args `left` for command `po32_render_instrument`: command po32_render_instrument missing required key left"},
      {"po32_render_pattern", "{\"steps\":[[3,1,1,false],[3,5,1,false]],\"patternNumber\":0,\"tempo\":120,"
                              "\"swingTimes12\":0,\"sampleRate\":44100}",
       "two sounds in lane 1 on step 3 (lane is monophonic)"},
      {"po32_render_pattern", "{\"steps\":[],\"patternNumber\":0,\"tempo\":256}",
       "invalid args `tempo` for command `po32_render_pattern`: invalid value: integer `256`, expected u8"},
      {"po32_render_snapshot", "{\"instruments\":[[1," + p + "," + p + "]],\"patterns\":[],\"tempo\":1,"
                               "\"swingTimes12\":0,\"patternChain\":[16],\"sampleRate\":44100}",
       "pattern_chain slot out of range (0..15)"},
      {"po32_render_snapshot", "{\"instruments\":[[1," + p + "," + p + "]],\"patterns\":[],\"tempo\":1,"
                               "\"swingTimes12\":0,\"sampleRate\":400000}",
       "unsupported sample rate: 400000"},
  };
  for (const Case& c : cases) {
    Call call(c.command, c.json);
    // A case whose name matches none of the four runs nothing and fails on the reply count below.
    if (c.command == "po32_render_kit") po32_render_kit(call.req);
    if (c.command == "po32_render_instrument") po32_render_instrument(call.req);
    if (c.command == "po32_render_pattern") po32_render_pattern(call.req);
    if (c.command == "po32_render_snapshot") po32_render_snapshot(call.req);
    ASSERT_EQ(call.replies.size(), 1u) << c.json;
    EXPECT_EQ(call.replies[0].kind, shell::Reply::Kind::error) << c.json;
    // The expected text is dumped as JSON because replies hold it in that form, with inner quotes
    // escaped as in the "x" case.
    EXPECT_EQ(call.replies[0].json_text, shell::Json(c.error).dump()) << c.json;
  }
}

TEST(Po32RenderCommands, BytesPayloadIsRefused) {
  shell::Request req;
  req.command = "po32_render_pattern";
  // With a raw body there are no named arguments at all, so the command fails on `steps`, the
  // first it reads, and must still answer exactly once.
  req.raw_body = true;
  req.body = {0, 0, 0, 0};
  std::vector<shell::Reply> replies;
  req.resolver = shell::Resolver([&](shell::Reply r) { replies.push_back(std::move(r)); });
  po32_render_pattern(req);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].json_text,
            shell::Json("invalid args `steps` for command `po32_render_pattern`: command po32_render_pattern expected a "
                        "value for key steps but the IPC call used a bytes payload")
                .dump());
}

}  // namespace
}  // namespace kestrine::po32
