/*
 * Checks how recorded PO-32 audio becomes the decode command's JSON answer, and how the stages
 * behind that answer behave alone. The first tests build a transfer image, render it to samples,
 * sometimes damage the image or the audio, send the result through the command as a JSON body and
 * compare the reply. Samples that JSON cannot carry go straight to the decode function instead.
 * The later tests leave audio out: they apply encoded packets to an empty transfer, or fill a
 * record by hand, and compare the fields and the written text.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "decode_fixtures.h"
#include "po32/po32.h"
#include "po32/takes.h"

namespace kestrine::po32 {
namespace {

using namespace testing;
using shell::Json;

// A wrong kind is only recorded and the parse still runs, so the reply's text is streamed to show
// what error came back instead.
Json reply_json(const shell::Reply& r) {
  EXPECT_EQ(r.kind, shell::Reply::Kind::json) << r.json_text;
  return Json::parse(r.json_text);
}

// An error reply carries its text as a JSON string, so it is parsed to drop the quotes and escapes
// before a test compares it.
std::string reply_error(const shell::Reply& r) {
  EXPECT_EQ(r.kind, shell::Reply::Kind::error) << r.json_text;
  return Json::parse(r.json_text).get<std::string>();
}

shell::Reply decode(const std::vector<float>& audio, std::uint32_t rate = kRate) {
  return invoke(po32_decode_transfer, "po32_decode_transfer", take_json(audio, rate));
}

// Seven packets in this order: two patches, two knobs, a pattern, a patch and the state. The tests
// below rely on both the counts (3 patches, 1 pattern) and the order, as packet 1 is the one that
// gets damaged.
ImageBuilder kit_with_pattern() {
  ImageBuilder b;
  b.patch(1, 0).patch(1, 1).knob(1, 0, 128).knob(1, 1, 200).pattern(3).patch(2, 0).state(120, {3});
  return b;
}

TEST(DecodeTransfer, CleanRecordingDecodesThroughTheLibrary) {
  auto audio = padded(render(kit_with_pattern().finish()), 4800, 4800);
  auto reply = decode(audio);
  ASSERT_EQ(reply.kind, shell::Reply::Kind::json) << reply.json_text;
  // Compact, keys in declared order.
  EXPECT_EQ(reply.json_text.rfind("{\"packetCount\":7,\"done\":true,\"patches\":[{\"instrument\":1,\"side\":0,"
                                  "\"params\":{\"oscWave\":",
                                  0),
            0u);
  EXPECT_EQ(reply.json_text.find(' '), std::string::npos);
  // This slice runs from the end of the patterns to the closing brace, so it fixes the order of
  // the last keys and shows that a clean reading has a null recovery.
  EXPECT_NE(reply.json_text.find("],\"state\":{\"tempo\":120,\"swingTimes12\":3,\"patternNumbers\":[3],\"morphBytes\":["
                                 "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]},\"knobs\":[{\"instrument\":1,\"kind\":\"pitch\","
                                 "\"value\":128},{\"instrument\":1,\"kind\":\"morph\",\"value\":200}],\"recovery\":null}"),
            std::string::npos)
      << reply.json_text;
  Json j = Json::parse(reply.json_text);
  ASSERT_EQ(j["patches"].size(), 3u);
  EXPECT_EQ(j["patches"][1]["side"], 1);
  EXPECT_EQ(j["patches"][2]["instrument"], 2);
  const pw_patch_record expected = patch_record(2, 0);
  // Parameters travel as 16-bit fractions, so the expected value is rounded the same way: 0.5
  // becomes 32768 and comes back as 32768/65535, about 0.5000076. Index 20 is modVel, the last of
  // the 21 values.
  EXPECT_EQ(j["patches"][2]["params"]["modVel"].get<float>(),
            static_cast<float>(static_cast<std::uint16_t>(expected.values[20] * 65535.0f + 0.5f)) / 65535.0f);
  ASSERT_EQ(j["patterns"].size(), 1u);
  EXPECT_EQ(j["patterns"][0]["patternNumber"], 3);
  EXPECT_EQ(j["patterns"][0]["steps"].size(), 4u);
}

TEST(DecodeTransfer, DamagedPacketIsRepairedByTheTakeReceiver) {
  ImageBuilder b = kit_with_pattern();
  auto image = b.finish();
  // starts() gives byte offsets into the image, so this hits one bit of the eleventh byte of the
  // second packet. One flipped bit is what makes repairedBits exactly 1 below.
  flip_air_bit(image, (b.starts()[1] + 10) * 8 + 3);
  auto j = reply_json(decode(render(image)));
  EXPECT_EQ(j["packetCount"], 7);
  EXPECT_EQ(j["done"], true);
  EXPECT_EQ(j["patches"].size(), 3u);
  EXPECT_EQ(j["recovery"], Json::parse(R"({"repairedBits":1,"redemodulated":0,"skippedEvents":0,"unknownPackets":0,"foundTail":true})"));
}

TEST(DecodeTransfer, CutRecordingKeepsTheLibrarysReading) {
  ImageBuilder b = kit_with_pattern();
  auto image = b.finish();
  auto audio = render(image);
  // The image ends in a five-byte marker. Dropping three bytes leaves two of them, so the seven
  // packets are whole and only the end is lost.
  audio.resize(sample_of_bit((image.size() - 3) * 8));  // inside the end marker
  auto j = reply_json(decode(audio));
  EXPECT_EQ(j["done"], false);
  // A null recovery beside a false done tells this answer from a repaired one, which would list
  // its repairs here.
  EXPECT_TRUE(j["recovery"].is_null());
  EXPECT_EQ(j["packetCount"], 7);
  EXPECT_EQ(j["patches"].size(), 3u);
  EXPECT_EQ(j["patterns"].size(), 1u);
  EXPECT_FALSE(j["state"].is_null());
}

TEST(DecodeTransfer, FailuresAreTheCommandsTexts) {
  std::vector<float> noise(48000);
  add_noise(noise, 0.3f);
  ImageBuilder knobs;
  knobs.knob(1, 0, 128).knob(2, 1, 9);
  auto knob_audio = render(knobs.finish());
  // The cut takes samples off the very end, which spoils the end marker but leaves both knob
  // packets readable.
  knob_audio.resize(knob_audio.size() - 100);
  struct Case {
    std::string body;
    std::string error;
  };
  // The order of checks shows in the cases: an empty sample list is reported even with a rate of
  // 0, so it is tested before the rate. The rate is read as a float, which keeps the fraction of
  // 7999.99 in the text and turns 1e39 into inf.
  for (const Case& c : {
           Case{take_json(noise), "decode_f32 failed (status -4)"},
           Case{take_json(std::vector<float>(1000, 0.0f)), "decode_f32 failed (status -4)"},
           // Knobs are no items: without the end marker the library's status stands.
           Case{take_json(knob_audio), "decode_f32 failed (status -4)"},
           Case{R"({"samples":[],"sampleRate":0})", "no samples to decode"},
           Case{R"({"samples":[0.5],"sampleRate":7999})", "unsupported sample rate: 7999"},
           Case{R"({"samples":[0.5],"sampleRate":7999.99})", "unsupported sample rate: 7999.99"},
           Case{R"({"samples":[0.5],"sampleRate":384000.1})", "unsupported sample rate: 384000.1"},
           Case{R"({"samples":[0.5],"sampleRate":-48000})", "unsupported sample rate: -48000"},
           Case{R"({"samples":[0.5],"sampleRate":1e39})", "unsupported sample rate: inf"},
           Case{R"({"samples":[0.5]})",
                "invalid args `sampleRate` for command `po32_decode_transfer`: command po32_decode_transfer missing "
                "required key sampleRate"},
       }) {
    // The trace is cut to 60 characters because some bodies hold up to 48000 samples.
    SCOPED_TRACE(c.body.substr(0, 60));
    EXPECT_EQ(reply_error(invoke(po32_decode_transfer, "po32_decode_transfer", c.body)), c.error);
  }
}

TEST(DecodeTransfer, SampleRateBounds) {
  struct Case {
    float rate;
    std::optional<std::string> error;
  };
  // Both bounds are inclusive. NaN needs its own row because it compares false with either bound,
  // so a plain range test would let it through; JSON has no way to write it, hence the direct
  // call.
  for (const Case& c : {Case{8000.0f, std::nullopt}, Case{384000.0f, std::nullopt}, Case{44100.0f, std::nullopt},
                        Case{7999.99f, "unsupported sample rate: 7999.99"},
                        Case{384000.1f, "unsupported sample rate: 384000.1"},
                        Case{std::numeric_limits<float>::infinity(), "unsupported sample rate: inf"},
                        Case{std::numeric_limits<float>::quiet_NaN(), "unsupported sample rate: NaN"}}) {
    EXPECT_EQ(check_sample_rate(c.rate), c.error) << c.rate;
  }
  // Both bounds decode.
  for (std::uint32_t rate : {8000u, 384000u}) {
    ImageBuilder b;
    b.patch(5, 1);
    // The rate is given twice, once to render and once in the request, and the two must agree for
    // the tones to be read.
    auto j = reply_json(decode(render(b.finish(), rate), rate));
    EXPECT_EQ(j["done"], true) << rate;
    EXPECT_EQ(j["patches"][0]["instrument"], 5);
  }
}

TEST(DecodeTransfer, NonFiniteSamplesNeverCrash) {
  ImageBuilder b = kit_with_pattern();
  auto audio = render(b.finish());
  for (std::size_t i = 20000; i < 20400; ++i) {
    // Even samples become infinity and odd ones NaN, 400 in all. They reach decode_transfer
    // without the JSON form, which has no notation for either.
    audio[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  }
  // The packets before the damage are still read.
  auto result = decode_transfer(audio.data(), audio.size(), kRate);
  ASSERT_TRUE(result.ok());
  EXPECT_GE(result->patches.size(), 1u);
  std::vector<float> all(5000, std::numeric_limits<float>::quiet_NaN());
  auto bad = decode_transfer(all.data(), all.size(), kRate);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "decode_f32 failed (status -4)");
}

TEST(DecodeTransfer, PatternStepMorphWords) {
  pw_pattern_record rec = pattern_record(7);
  // Lane 0 holds instruments 1, 5, 9, 13 on steps 0, 4, 8, 12 (see pattern_record).
  struct Case {
    std::uint16_t word;
    std::optional<float> morph;
    std::string json;
  };
  // The high byte holds the morph as 1 + 254 * m, so 0x02 reads as 1/254 and 0x7F as 126/254. A
  // high byte of 1 means no morph, and so does a low byte of 0, as 0x8000 shows.
  for (const Case& c : {Case{0x0180, std::nullopt, "null"}, Case{0x0280, 1.0f / 254.0f, "0.003937008"},
                        Case{0xFF80, 1.0f, "1"}, Case{0x8000, std::nullopt, "null"}, Case{0x0000, std::nullopt, "null"},
                        Case{0x7F80, 126.0f / 254.0f, "0.496063"}}) {
    SCOPED_TRACE(c.word);
    pw_pattern_record r = rec;
    // Filling all 64 cells (4 lanes of 16 steps) means the first decoded step carries the word
    // wherever it sits.
    for (int s = 0; s < 64; ++s) r.morph[s] = c.word;
    pw_packet p{};
    ASSERT_EQ(pw_packet_encode(PW_TAG_PATTERN, &r, &p), PW_OK);
    DecodedTransfer t;
    apply_packet(p.tag, p.payload, p.length, t);
    ASSERT_EQ(t.patterns.size(), 1u);
    ASSERT_FALSE(t.patterns[0].steps.empty());
    EXPECT_EQ(t.patterns[0].steps[0].morph, c.morph);
    // The closing brace in the search text pins the whole number, so "1" cannot match the start of
    // a longer one.
    EXPECT_NE(write_transfer_json(t).find("\"morph\":" + c.json + "}"), std::string::npos) << write_transfer_json(t);
  }
}

TEST(DecodeTransfer, AppliesPacketsByTag) {
  ImageBuilder first;
  DecodedTransfer t;
  pw_state_record s1{};
  pw_fill_morph_default(s1.morph, 16);
  s1.tempo = 90;
  s1.chain_length = 2;
  s1.chain[0] = 4;
  s1.chain[1] = 5;
  pw_state_record s2 = s1;
  s2.tempo = 140;
  s2.morph[3] = 0x8080;
  pw_packet p{};
  // Both states go into the same transfer, the second after the first; swapping them would leave a
  // tempo of 90.
  for (const pw_state_record* s : {&s1, &s2}) {
    ASSERT_EQ(pw_packet_encode(PW_TAG_STATE, s, &p), PW_OK);
    apply_packet(p.tag, p.payload, p.length, t);
  }
  // The later state wins.
  ASSERT_TRUE(t.state);
  EXPECT_EQ(t.state->tempo, 140);
  // Only the first chain_length entries count, so two of the chain's slots come back.
  EXPECT_EQ(t.state->patternNumbers, (std::vector<std::uint8_t>{4, 5}));
  EXPECT_EQ(t.state->morphBytes[3], 0x80);
  EXPECT_EQ(t.state->morphBytes[0], 1);

  // Packets the decoder refuses or does not describe change nothing.
  const std::uint8_t bad_side[43] = {0x31};
  // A patch's first byte holds 1 or 2 in its high nibble for the side; 0x31 has 3 there, so the
  // full-length payload is still refused.
  apply_packet(PW_TAG_PATCH, bad_side, 43, t);
  const std::uint8_t one[1] = {0x32};
  apply_packet(PW_TAG_INSTRUMENT, one, 1, t);
  apply_packet(PW_TAG_OPAQUE, one, 1, t);
  apply_packet(0x1234, one, 1, t);
  apply_packet(PW_TAG_PATTERN, one, 1, t);
  EXPECT_TRUE(t.patches.empty());
  EXPECT_TRUE(t.patterns.empty());
  EXPECT_TRUE(t.knobs.empty());
  // No knobs: the key is left out.
  EXPECT_EQ(write_transfer_json(t).find("knobs"), std::string::npos);
}

TEST(DecodeTransfer, ParamsAreShortestFloatsOrNull) {
  Params p{};
  // The values step by 0.05 from 0 to 1, so a swapped pair of keys would show in the text. Four of
  // them are then replaced by special cases.
  for (int k = 0; k < 21; ++k) p.values[k] = static_cast<float>(k) / 20.0f;
  p.values[1] = std::numeric_limits<float>::quiet_NaN();
  p.values[2] = -std::numeric_limits<float>::infinity();
  p.values[3] = 32768.0f / 65535.0f;
  p.values[4] = 1e-7f;
  const std::string out = write_params_json(p);
  EXPECT_EQ(out,
            "{\"oscWave\":0,\"oscFreq\":null,\"oscAtk\":null,\"oscDcy\":0.5000076,\"modMode\":1e-07,\"modRate\":0.25,"
            "\"modAmt\":0.3,\"nfilMod\":0.35,\"nfilFrq\":0.4,\"nfilQ\":0.45,\"nenvMod\":0.5,\"nenvAtk\":0.55,"
            "\"nenvDcy\":0.6,\"mix\":0.65,\"distAmt\":0.7,\"eqFreq\":0.75,\"eqGain\":0.8,\"level\":0.85,\"oscVel\":0.9,"
            "\"nVel\":0.95,\"modVel\":1}");
  // Every written value reads back as the same f32.
  Json j = Json::parse(out);
  // The reader yields a double, and narrowing it must give the stored float again; this is why the
  // shortest text is enough.
  EXPECT_EQ(static_cast<float>(j["oscDcy"].get<double>()), p.values[3]);
}

TEST(DecodeTransfer, PacketKeysAsJson) {
  struct Case {
    PacketKey key;
    std::string json;
  };
  // Pattern 0 is a real number and must be written, while the state key has nothing but its kind.
  for (const Case& c : {Case{PacketKey::patch(16, 1), R"({"kind":"patch","instrument":16,"side":1})"},
                        Case{PacketKey::pattern(0), R"({"kind":"pattern","number":0})"},
                        Case{PacketKey::device_state(), R"({"kind":"state"})"}}) {
    common::JsonWriter w(common::JsonLayout::Compact);
    write_packet_key(w, c.key);
    EXPECT_EQ(w.take(), c.json);
  }
}

}  // namespace
}  // namespace kestrine::po32
