// po32_synth_hit and po32_parse_mtdrum through their requests: argument errors, the
// trim and fade of a hit against the library's untrimmed render, and the JSON answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <pocketwire.h>

#include "po32/args.h"
#include "po32/po32.h"

namespace kestrine::po32 {
namespace {

using shell::Json;
using shell::Reply;

// Sends hand-built requests to the two command handlers and checks their replies. call runs a
// handler and catches its reply in an Answer, whose flag tells a missing reply from a default one;
// floats_of and error_of then unpack the reply by kind, and hit chains these steps for a valid
// request. voice supplies a base patch that tests alter by slot. raw_render puts the same patch
// through the library directly, so expect_trimmed can work out the length and fade a hit must
// have.
struct Answer {
  bool answered = false;
  Reply reply;
};

// Runs one command to its end and returns what it answered. The handler must resolve before it
// returns: the check below comes straight after the call, and the resolver holds a reference to a
// local.
Answer call(void (*command)(shell::Request&), const std::string& name, const Json& args) {
  Answer a;
  shell::Request req;
  req.command = name;
  req.args = args;
  // The request carries the arguments both parsed and as text; both come from the same value, so
  // they cannot disagree.
  req.json_body = args.dump();
  req.resolver = shell::Resolver([&a](Reply r) {
    a.answered = true;
    a.reply = std::move(r);
  });
  command(req);
  EXPECT_TRUE(a.answered) << name;
  return a;
}

// Unpacks a raw reply as little-endian 32-bit floats, whatever the byte order of the host. The
// size check does not stop the test, and the division drops an incomplete last sample.
std::vector<float> floats_of(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::raw);
  EXPECT_EQ(r.bytes.size() % 4, 0u);
  std::vector<float> out(r.bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The top byte is cast before its shift because a byte promotes to a signed int, where
    // shifting by 24 could reach the sign bit.
    std::uint32_t bits = r.bytes[4 * i] | (r.bytes[4 * i + 1] << 8) | (r.bytes[4 * i + 2] << 16) |
                         (static_cast<std::uint32_t>(r.bytes[4 * i + 3]) << 24);
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

std::string error_of(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::error);
  // The error text is itself a JSON string, so parsing it removes the quotes and escapes before
  // the comparison.
  return Json::parse(r.json_text).get<std::string>();
}

// A sine hit with a 0.32 s decay at -21 dB.
Params voice(std::initializer_list<std::pair<int, float>> changes = {}) {
  // The decay follows 0.01 x 1000^p seconds, so 0.5 gives 0.316 s. A modulation amount of 0.5 is
  // the middle of its range: the parser test below gets it from "ModAmt: 0".
  Params p;
  pw_patch_clear(&p);
  p.values[PW_PARAM_OSC_FREQ] = 0.5f;
  p.values[PW_PARAM_OSC_DCY] = 0.5f;
  p.values[PW_PARAM_MOD_AMT] = 0.5f;
  p.values[PW_PARAM_NFIL_FRQ] = 0.5f;
  p.values[PW_PARAM_NENV_DCY] = 0.3f;
  p.values[PW_PARAM_EQ_GAIN] = 0.5f;
  p.values[PW_PARAM_LEVEL] = 0.5f;
  // Applied last, so a caller's change wins over the base value of the same slot.
  for (const auto& [i, v] : changes) p.values[i] = v;
  return p;
}

Json params_json(const Params& p) {
  Json a = Json::array();
  for (float v : p.values) a.push_back(v);
  return a;
}

// Velocity and rate are Json rather than numbers so that the refusal cases can send a string, a
// negative or an oversized value through the same helper.
Json hit_args(const Params& p, Json velocity = 127, Json rate = 44100) {
  return Json{{"params", params_json(p)}, {"velocity", velocity}, {"sampleRate", rate}};
}

std::vector<float> hit(const Params& p, int velocity = 127, std::uint32_t rate = 44100) {
  return floats_of(call(po32_synth_hit, "po32_synth_hit", hit_args(p, velocity, rate)).reply);
}

// The library's untrimmed ten seconds.
std::vector<float> raw_render(const Params& p, int velocity, std::uint32_t rate) {
  pw_synth h;
  pw_synth_init(&h, rate);
  std::vector<float> out(pw_synth_sample_count(&h, 10.0f));
  std::uint64_t written = 0;
  EXPECT_EQ(pw_synth_render(&h, &p, velocity, 10.0f, out.data(), out.size(), &written), 0);
  return out;
}

// Exposes the bit pattern, since == takes +0.0 and -0.0 as equal.
std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Checks one answered hit against the raw render: untouched up to the fade, the fade
// factors 1 - j/tail, and the cut right after the last sample above 0.001 x peak.
void expect_trimmed(const std::vector<float>& got, const std::vector<float>& raw, std::size_t tail) {
  // Needs an audible render. With a peak of 0 no sample passes the threshold and keep becomes 1 +
  // tail, whereas the command answers silence with a single sample.
  float peak = 0.0f;
  for (float s : raw) peak = std::max(peak, std::fabs(s));
  std::size_t last_loud = 0;
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (std::fabs(raw[i]) > 0.001f * peak) last_loud = i;
  // The tail cannot run past the render: with 441000 samples and the last one loud, 441220 is cut
  // to 441000 and the fade then covers audible samples.
  const std::size_t keep = std::min(raw.size(), last_loud + 1 + tail);
  ASSERT_EQ(got.size(), keep);
  const std::size_t fade = std::min(keep, tail);
  for (std::size_t i = 0; i < keep - fade; ++i) ASSERT_EQ(bits_of(got[i]), bits_of(raw[i])) << i;
  // With a fade of 220, j = 1 scales sample keep - 220 by 219/220 and j = 219 scales sample keep -
  // 2 by 1/220. The last sample is left to the check below; with a fade of 1 this loop does not
  // run.
  for (std::size_t j = 1; j < fade; ++j) {
    std::size_t i = keep - fade + j - 1;
    ASSERT_EQ(got[i], raw[i] * (1.0f - static_cast<float>(j) / static_cast<float>(fade))) << i;
  }
  // A negative sample times 0 would be -0.0, which == accepts but this check does not.
  EXPECT_EQ(bits_of(got.back()), 0u);  // +0.0, byte for byte
}

// The expected tails match 5 ms of samples rounded down, with a minimum of one: 48000 gives 240,
// 8000 gives 40, and 100 would give 0.5 but keeps 1.
TEST(Po32SynthHit, TrimsAfterTheLastAudibleSampleAndFadesTheTail) {
  struct Case {
    Params p;
    std::uint32_t rate;
    std::size_t tail;
  } cases[] = {
      {voice(), 44100, 220},                                              // 220.5 truncated
      {voice({{PW_PARAM_MIX, 0.5f}, {PW_PARAM_NENV_MOD, 0.5f}}), 48000, 240},  // noise with a Lin envelope
      {voice(), 100, 1},                                                  // a single faded sample
      {voice({{PW_PARAM_OSC_DCY, 0.1f}}), 8000, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    auto got = hit(c.p, 100, c.rate);
    expect_trimmed(got, raw_render(c.p, 100, c.rate), c.tail);
  }
}

TEST(Po32SynthHit, NeverLongerThanTenSeconds) {
  // A 10 s attack is still rising at the end: the whole buffer is kept, its last 220
  // samples faded.
  Params p = voice({{PW_PARAM_OSC_ATK, 1.0f}, {PW_PARAM_OSC_DCY, 1.0f}});
  auto got = hit(p);
  EXPECT_EQ(got.size(), 441000u);
  // The raw render must use the velocity and rate that hit defaults to, or the sample comparison
  // fails.
  expect_trimmed(got, raw_render(p, 127, 44100), 220);
}

TEST(Po32SynthHit, LengthFollowsTheDecayCurve) {
  // The envelope reaches 0.001 of its start after 0.01 x 1000^p seconds; the hit ends
  // there (within one cycle of the 632 Hz tone) plus the 220-sample tail.
  for (float dcy : {0.2f, 0.4f, 0.6f}) {
    auto got = hit(voice({{PW_PARAM_OSC_DCY, dcy}}));
    double want = 0.01 * std::pow(1000.0, dcy) * 44100 + 220;
    // For 0.4 the decay lasts 0.158 s, about 6989 samples, so some 7209 are expected. One cycle of
    // the tone is 44100 / 632, just under 70 samples, hence the tolerance.
    EXPECT_NEAR(static_cast<double>(got.size()), want, 70.0) << dcy;
  }
}

TEST(Po32SynthHit, SilenceIsOneZeroSample) {
  // A level slightly above 0 must give the same answer as 0 itself: four zero bytes, one sample of
  // +0.0.
  for (float level : {0.0f, 0.00009f}) {
    auto r = call(po32_synth_hit, "po32_synth_hit", hit_args(voice({{PW_PARAM_LEVEL, level}}))).reply;
    ASSERT_EQ(r.kind, Reply::Kind::raw);
    EXPECT_EQ(r.bytes, shell::Bytes(4, 0)) << level;
  }
  // Velocity 0 with full sensitivity silences the oscillator too.
  auto quiet = hit(voice({{PW_PARAM_OSC_VEL, 1.0f}}), 0);
  EXPECT_EQ(quiet, std::vector<float>{0.0f});
}

// Noise is mixed in, so equal bytes require it to start from the same state on each call. The size
// check rules out the one-sample silence answer, which would match trivially.
TEST(Po32SynthHit, SameCallSameBytes) {
  Json args = hit_args(voice({{PW_PARAM_MIX, 0.5f}, {PW_PARAM_MOD_MODE, 1.0f}, {PW_PARAM_MOD_AMT, 0.9f}, {PW_PARAM_DIST_AMT, 0.4f}}));
  auto a = call(po32_synth_hit, "po32_synth_hit", args).reply;
  auto b = call(po32_synth_hit, "po32_synth_hit", args).reply;
  ASSERT_EQ(a.kind, Reply::Kind::raw);
  EXPECT_GT(a.bytes.size(), 4u);
  EXPECT_EQ(a.bytes, b.bytes);
}

// Two layers refuse: the argument reader, whose texts start with "invalid args", and the command's
// own range checks. 2147483647 still fits an i32 and so reaches the range check, while
// 2147483648.0 is stopped by the reader.
TEST(Po32SynthHit, RefusedArguments) {
  const Params p = voice();
  struct Case {
    Json args;
    std::string text;
  } cases[] = {
      {hit_args(p, 128), "velocity out of range (0..127)"},
      {hit_args(p, -1), "velocity out of range (0..127)"},
      {hit_args(p, 2147483647), "velocity out of range (0..127)"},
      {hit_args(p, 127, 0), "synth reported 0 samples for duration"},
      {hit_args(p, 127, 384001), "unsupported sample rate: 384001"},
      {hit_args(p, 127, 4294967295u), "unsupported sample rate: 4294967295"},
      {hit_args(p, 128, 0), "velocity out of range (0..127)"},  // velocity is checked first
      {Json{{"velocity", 127}, {"sampleRate", 44100}},
       "invalid args `params` for command `po32_synth_hit`: command po32_synth_hit missing required key params"},
      {Json{{"params", params_json(p)}, {"sampleRate", 44100}},
       "invalid args `velocity` for command `po32_synth_hit`: command po32_synth_hit missing required key velocity"},
      {hit_args(p, 2147483648.0), ""},  // not an integer: the reader's own reason
      {hit_args(p, "127"), "invalid args `velocity` for command `po32_synth_hit`: invalid type: string \"127\", expected i32"},
      {hit_args(p, 127, -1), "invalid args `sampleRate` for command `po32_synth_hit`: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    auto text = error_of(call(po32_synth_hit, "po32_synth_hit", c.args).reply);
    if (c.text.empty()) {
      // Searching backwards from position 0 can match only there, which makes this a test of the
      // prefix.
      EXPECT_EQ(text.rfind("invalid args `velocity` for command `po32_synth_hit`: ", 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.text) << c.args.dump();
    }
  }
  // Both ends of the velocity range render.
  EXPECT_GT(hit(p, 0).size(), 1u);
  EXPECT_GT(hit(p, 127).size(), 1u);
  // The highest accepted rate still renders.
  EXPECT_GT(hit(voice({{PW_PARAM_OSC_DCY, 0.0f}}), 127, 384000).size(), 1u);
}

TEST(Po32ParseMtdrum, AnswersParamsJsonInDeclaredOrder) {
  auto r = call(po32_parse_mtdrum, "po32_parse_mtdrum",
                Json{{"text", "OscWave: Saw\r\n\"Mix\": \"50%\",\nDistAmt: 25\nOscFreq: 20000Hz\nModAmt: 0\n"}})
               .reply;
  ASSERT_EQ(r.kind, Reply::Kind::json);
  // The reply follows the declared order, not that of the text, and keys the text leaves out stand
  // at 0. The input mixes line endings, quotes, a trailing comma and values with and without a
  // unit; "50%" becomes 0.5 and a bare 25 becomes 0.25.
  EXPECT_EQ(r.json_text,
            "{\"oscWave\":1,\"oscFreq\":1,\"oscAtk\":0,\"oscDcy\":0,\"modMode\":0,\"modRate\":0,\"modAmt\":0.5,"
            "\"nfilMod\":0,\"nfilFrq\":0,\"nfilQ\":0,\"nenvMod\":0,\"nenvAtk\":0,\"nenvDcy\":0,\"mix\":0.5,"
            "\"distAmt\":0.25,\"eqFreq\":0,\"eqGain\":0,\"level\":0,\"oscVel\":0,\"nVel\":0,\"modVel\":0}");
  // Every number reads back as the parser's float.
  auto parsed = Json::parse(
      call(po32_parse_mtdrum, "po32_parse_mtdrum", Json{{"text", "Level: -21dB\nOscFreq: 632Hz\nNFilQ: 7"}})
          .reply.json_text);
  Params want;
  const std::string text = "Level: -21dB\nOscFreq: 632Hz\nNFilQ: 7";
  // The library parses the same text directly. The comparisons below are exact, so a reply number
  // written with too few digits fails.
  ASSERT_EQ(pw_mtdrum_parse(text.data(), text.size(), &want), 0);
  ASSERT_EQ(parsed.size(), 21u);
  EXPECT_EQ(parsed["level"].get<float>(), want.values[PW_PARAM_LEVEL]);
  EXPECT_EQ(parsed["oscFreq"].get<float>(), want.values[PW_PARAM_OSC_FREQ]);
  EXPECT_EQ(parsed["nfilQ"].get<float>(), want.values[PW_PARAM_NFIL_Q]);
}

TEST(Po32ParseMtdrum, TextWithANulInside) {
  // The explicit length of 10 keeps the NUL and what follows it; without it the string would end
  // at "x". Mix comes after the NUL and "Mix: 0" maps to 1, so the answer differs from the 0 of a
  // key that was not read.
  std::string text = std::string("Name: x\0y\n", 10) + "Mix: 0";
  auto r = call(po32_parse_mtdrum, "po32_parse_mtdrum", Json{{"text", text}}).reply;
  ASSERT_EQ(r.kind, Reply::Kind::json);
  EXPECT_EQ(Json::parse(r.json_text)["mix"].get<float>(), 1.0f);
}

// One status covers a text with no parameter in it, an empty text and a value the parser does not
// accept. A bad value fails the whole text: the Mix line after "OscFreq: 0Hz" does not save it.
TEST(Po32ParseMtdrum, Failures) {
  struct Case {
    Json args;
    std::string text;
  } cases[] = {
      {Json{{"text", "Name: Kick\nVersion: 2\n"}}, "mtdrum parse failed (status -5)"},
      {Json{{"text", ""}}, "mtdrum parse failed (status -5)"},
      {Json{{"text", "OscWave: sine"}}, "mtdrum parse failed (status -5)"},
      {Json{{"text", "OscFreq: 0Hz\nMix: 50"}}, "mtdrum parse failed (status -5)"},
      {Json::object(), "invalid args `text` for command `po32_parse_mtdrum`: command po32_parse_mtdrum missing required key text"},
      {Json{{"text", 5}}, "invalid args `text` for command `po32_parse_mtdrum`: invalid type: integer `5`, expected a string"},
      {Json{{"text", nullptr}}, "invalid args `text` for command `po32_parse_mtdrum`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call(po32_parse_mtdrum, "po32_parse_mtdrum", c.args).reply), c.text) << c.args.dump();
  }
  // A raw body carries no text argument.
  Answer a;
  // Built by hand because call always sends JSON arguments, while this request has only bytes.
  shell::Request req;
  req.command = "po32_parse_mtdrum";
  req.raw_body = true;
  req.body = {'M', 'i', 'x', ':', '1'};
  req.resolver = shell::Resolver([&a](Reply r) {
    a.answered = true;
    a.reply = std::move(r);
  });
  po32_parse_mtdrum(req);
  EXPECT_EQ(error_of(a.reply), "invalid args `text` for command `po32_parse_mtdrum`: command po32_parse_mtdrum expected a "
                               "value for key text but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace kestrine::po32
