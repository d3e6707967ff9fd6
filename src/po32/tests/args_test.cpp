// The PO-32 argument readers: object and array forms, optional morph and chain, and the
// exact texts of refused arguments.
#include <gtest/gtest.h>

#include <string>

#include "po32/args.h"

namespace kestrine::po32 {
namespace {

using shell::Json;

// Fills in the body both as text and as a parsed value and skips the transport, so these tests
// exercise the readers alone. The body must therefore be valid JSON.
shell::Request json_request(const std::string& command, const std::string& body) {
  shell::Request req;
  req.command = command;
  req.json_body = body;
  req.args = Json::parse(body);
  return req;
}

// Builds all the parameters by name: the first takes the given value and parameter i takes i /
// 100, written with six decimals, so number 20 reads "0.200000".
std::string params_object(float first = 0.25f) {
  std::string s = "{";
  for (std::size_t i = 0; i < kParamCount; ++i) {
    if (i) s += ",";
    s += "\"" + std::string(kParamNames[i]) + "\":" + (i == 0 ? std::to_string(first) : std::to_string(i / 100.0));
  }
  return s + "}";
}

// The same values by position. Its first element is 0, unlike the default of params_object.
std::string params_array() {
  std::string s = "[";
  for (std::size_t i = 0; i < kParamCount; ++i) s += (i ? "," : "") + std::to_string(i / 100.0);
  return s + "]";
}

TEST(Po32Args, ParamsObjectAndArrayFormsReadTheSameValues) {
  // The first value is set to 0 to match the array form; the default of 0.25 would make index 0
  // differ. The extra key shows that an argument the reader was not asked for does no harm.
  auto obj = json_request("po32_synth_hit", "{\"params\":" + params_object(0.0f) + ",\"extra\":1}");
  auto arr = json_request("po32_synth_hit", "{\"params\":" + params_array() + "}");
  std::string e1, e2;
  auto a = read_params_arg(obj, "params", e1);
  auto b = read_params_arg(arr, "params", e2);
  ASSERT_TRUE(a) << e1;
  ASSERT_TRUE(b) << e2;
  for (std::size_t i = 0; i < kParamCount; ++i) EXPECT_EQ(a->values[i], b->values[i]) << i;
  // Anchors the comparison to a known number, since two forms misread in the same way would still
  // agree with each other. Index 20 is the last of the 21 parameters.
  EXPECT_EQ(a->values[20], 0.2f);
}

TEST(Po32Args, InstrumentPatchForms) {
  const std::string p = params_array();
  struct Case {
    std::string body;
    std::uint8_t instrument;
    std::optional<float> morph;
  };
  // Three object rows, then two array rows. A morph that is absent, null or left off the end of
  // the array reads as none, an unknown "name" is passed over, and the integer 1 reads as 1.0.
  const Case cases[] = {
      {"{\"instruments\":[{\"instrument\":3,\"left\":" + p + ",\"right\":" + p + "}]}", 3, std::nullopt},
      {"{\"instruments\":[{\"instrument\":4,\"left\":" + p + ",\"right\":" + p + ",\"morph\":null}]}", 4, std::nullopt},
      {"{\"instruments\":[{\"instrument\":5,\"left\":" + p + ",\"right\":" + p + ",\"morph\":0.5,\"name\":\"x\"}]}", 5, 0.5f},
      {"{\"instruments\":[[6," + p + "," + p + "]]}", 6, std::nullopt},
      {"{\"instruments\":[[7," + p + "," + p + ",1]]}", 7, 1.0f},
  };
  for (const Case& c : cases) {
    auto req = json_request("po32_render_kit", c.body);
    std::string err;
    auto list = read_instruments_arg(req, "instruments", err);
    ASSERT_TRUE(list) << err;
    // Stops the test here on a wrong size, because the checks below index the first element.
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].instrument, c.instrument);
    EXPECT_EQ((*list)[0].morph, c.morph);
  }
}

TEST(Po32Args, RefusedArgumentsCarryTheReadersText) {
  const std::string p = params_array();
  // Twenty zeros, one fewer than the 21 elements a parameter array needs.
  std::string p20 = "[";
  for (int i = 0; i < 20; ++i) p20 += (i ? ",0" : "0");
  p20 += "]";
  const std::string pre = "invalid args `instruments` for command `po32_render_kit`: ";
  struct Case {
    std::string body;
    std::string error;
  };
  // The texts tell a wrong type from a wrong value: 256 and -1 are integers outside u8, while 1.5
  // is refused as a floating point number. For the array form, morph is the one element that may
  // be left off, so two elements are too few and five too many. The last rows fix which repeated
  // field is named when several repeat: the first repeat in reading order, even across nested
  // objects or list entries.
  const Case cases[] = {
      {"{}", pre + "command po32_render_kit missing required key instruments"},
      {"{\"instruments\":{}}", pre + "invalid type: map, expected a sequence"},
      {"{\"instruments\":[{\"instrument\":1,\"left\":" + p + "}]}", pre + "missing field `right`"},
      {"{\"instruments\":[{\"instrument\":256,\"left\":" + p + ",\"right\":" + p + "}]}",
       pre + "invalid value: integer `256`, expected u8"},
      {"{\"instruments\":[{\"instrument\":-1,\"left\":" + p + ",\"right\":" + p + "}]}",
       pre + "invalid value: integer `-1`, expected u8"},
      {"{\"instruments\":[{\"instrument\":1.5,\"left\":" + p + ",\"right\":" + p + "}]}",
       pre + "invalid type: floating point `1.5`, expected u8"},
      {"{\"instruments\":[{\"instrument\":1,\"left\":" + p20 + ",\"right\":" + p + "}]}",
       pre + "invalid length 20, expected struct Params with 21 elements"},
      {"{\"instruments\":[[1," + p + "," + p + ",0.5,9]]}", pre + "invalid length 5, expected fewer elements in array"},
      {"{\"instruments\":[[1," + p + "]]}", pre + "invalid length 2, expected struct InstrumentPatch with 4 elements"},
      {"{\"instruments\":[{\"instrument\":1,\"left\":" + p + ",\"right\":" + p + ",\"morph\":\"a\"}]}",
       pre + "invalid type: string \"a\", expected f32"},
      {"{\"instruments\":[\"kit\"]}", pre + "invalid type: string \"kit\", expected struct InstrumentPatch"},
      {"{\"instruments\":[{\"instrument\":1,\"instrument\":2,\"left\":" + p + ",\"right\":" + p + "}]}",
       pre + "duplicate field `instrument`"},
      {"{\"instruments\":[{\"instrument\":1,\"left\":{\"oscWave\":0,\"oscWave\":1},\"right\":" + p + "}]}",
       pre + "duplicate field `oscWave`"},
      // The first repeat in the text is named, whichever object holds it.
      {"{\"instruments\":[{\"left\":{\"oscWave\":0,\"oscWave\":1},\"instrument\":1,\"instrument\":2,\"right\":" + p + "}]}",
       pre + "duplicate field `oscWave`"},
      {"{\"instruments\":[{\"right\":" + p + ",\"instrument\":1,\"instrument\":2,\"left\":{\"oscWave\":0,\"oscWave\":1}}]}",
       pre + "duplicate field `instrument`"},
      {"{\"instruments\":[{\"instrument\":1,\"left\":{\"level\":0,\"level\":1},\"right\":" + p +
           "},{\"instrument\":1,\"instrument\":2,\"left\":" + p + ",\"right\":" + p + "}]}",
       pre + "duplicate field `level`"},
  };
  for (const Case& c : cases) {
    auto req = json_request("po32_render_kit", c.body);
    // A fresh string for each row, so a text left by the previous row cannot satisfy the
    // comparison.
    std::string err;
    EXPECT_FALSE(read_instruments_arg(req, "instruments", err)) << c.body;
    EXPECT_EQ(err, c.error) << c.body;
  }
}

// A repeat is refused only for a field the reader knows, and only inside the argument being read.
// Here "name" repeats but is unknown, and "step" repeats under a different argument.
TEST(Po32Args, RepeatedUnknownKeyIsIgnoredAndOtherArgumentsAreNotBlamed) {
  const std::string p = params_array();
  auto req = json_request("po32_render_kit", "{\"instruments\":[{\"instrument\":1,\"name\":\"a\",\"name\":\"b\",\"left\":" +
                                                 p + ",\"right\":" + p + "}],\"other\":{\"step\":1,\"step\":2}}");
  std::string err;
  EXPECT_TRUE(read_instruments_arg(req, "instruments", err)) << err;
}

TEST(Po32Args, StepInputsAndPatterns) {
  // Each list mixes the object and array forms. The array order for a step is step, instrument,
  // fillRate, accent and an optional morph; the second pattern has an empty step list.
  auto req = json_request("po32_render_pattern",
                          "{\"steps\":[{\"step\":3,\"instrument\":5,\"fillRate\":0,\"accent\":true},[4,6,2,false,0.25]],"
                          "\"patterns\":[{\"patternNumber\":2,\"steps\":[[0,1,1,false]]},[3,[]]]}");
  std::string err;
  auto steps = read_step_inputs(req, "steps", err);
  ASSERT_TRUE(steps) << err;
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].step, 3);
  EXPECT_EQ((*steps)[0].instrument, 5);
  // The reader keeps a fill rate of 0 as given and does not turn it into 1, as apply_packet does
  // for received patterns.
  EXPECT_EQ((*steps)[0].fillRate, 0);
  EXPECT_TRUE((*steps)[0].accent);
  EXPECT_FALSE((*steps)[0].morph);
  EXPECT_EQ((*steps)[1].morph, 0.25f);
  auto patterns = read_pattern_inputs_arg(req, "patterns", err);
  ASSERT_TRUE(patterns) << err;
  ASSERT_EQ(patterns->size(), 2u);
  EXPECT_EQ((*patterns)[0].patternNumber, 2);
  EXPECT_EQ((*patterns)[0].steps.size(), 1u);
  EXPECT_EQ((*patterns)[1].patternNumber, 3);

  // An accent of 1 is refused: numbers are not converted to booleans.
  auto bad = json_request("po32_render_pattern", "{\"steps\":[{\"step\":3,\"instrument\":5,\"fillRate\":0,\"accent\":1}]}");
  EXPECT_FALSE(read_step_inputs(bad, "steps", err));
  EXPECT_EQ(err, "invalid args `steps` for command `po32_render_pattern`: invalid type: integer `1`, expected a boolean");
}

// These readers return an optional inside an optional. The outer one is empty when reading failed,
// the inner one when the argument was absent or null, and an empty chain is a third case distinct
// from both.
TEST(Po32Args, OptionalMorphAndChain) {
  struct Case {
    std::string body;
    bool ok;
    std::optional<float> morph;
    std::optional<std::vector<std::uint8_t>> chain;
    std::string error;
  };
  // The row with a morph of 2 shows that the reader checks the type and not a range.
  const Case cases[] = {
      {"{}", true, std::nullopt, std::nullopt, ""},
      {"{\"morph\":null,\"patternChain\":null}", true, std::nullopt, std::nullopt, ""},
      {"{\"morph\":0.75,\"patternChain\":[]}", true, 0.75f, std::vector<std::uint8_t>{}, ""},
      {"{\"morph\":2,\"patternChain\":[3,1,3]}", true, 2.0f, std::vector<std::uint8_t>{3, 1, 3}, ""},
      {"{\"morph\":true}", false, std::nullopt, std::nullopt,
       "invalid args `morph` for command `po32_render_snapshot`: invalid type: boolean `true`, expected f32"},
      {"{\"patternChain\":[1,300]}", false, std::nullopt, std::nullopt,
       "invalid args `patternChain` for command `po32_render_snapshot`: invalid value: integer `300`, expected u8"},
  };
  for (const Case& c : cases) {
    auto req = json_request("po32_render_snapshot", c.body);
    std::string err;
    auto m = read_morph_arg(req, "morph", err);
    // The chain is read only if the morph succeeded, so err keeps the first failure. In the last
    // row the absent morph counts as success, and the chain then fails on 300.
    auto ch = m ? read_pattern_chain_arg(req, "patternChain", err) : std::nullopt;
    EXPECT_EQ(m && ch, c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(*m, c.morph);
      EXPECT_EQ(*ch, c.chain);
    } else {
      EXPECT_EQ(err, c.error);
    }
  }
}

// An optional argument may be missing from a JSON body, but a bytes body is an error for it and
// not a silent none.
TEST(Po32Args, BytesPayloadIsRefusedForOptionalArguments) {
  shell::Request req;
  req.command = "po32_render_pattern";
  req.raw_body = true;
  req.body = {1, 2, 3};
  std::string err;
  EXPECT_FALSE(read_morph_arg(req, "morph", err));
  EXPECT_EQ(err, "invalid args `morph` for command `po32_render_pattern`: command po32_render_pattern expected a value "
                 "for key morph but the IPC call used a bytes payload");
  // The same err is passed again, so the exact match also shows that a reader replaces the old
  // text and does not append to it.
  EXPECT_FALSE(read_pattern_chain_arg(req, "patternChain", err));
  EXPECT_EQ(err, "invalid args `patternChain` for command `po32_render_pattern`: command po32_render_pattern expected a "
                 "value for key patternChain but the IPC call used a bytes payload");
}

TEST(Po32Args, U8Argument) {
  // Each key is read on its own: the bad swing does not keep tempo from being read.
  auto req = json_request("po32_render_pattern", "{\"tempo\":120,\"swing\":-3}");
  std::string err;
  EXPECT_EQ(read_u8_arg(req, "tempo", err), std::optional<std::uint8_t>(120));
  EXPECT_FALSE(read_u8_arg(req, "swing", err));
  EXPECT_EQ(err, "invalid args `swing` for command `po32_render_pattern`: invalid value: integer `-3`, expected u8");
}

}  // namespace
}  // namespace kestrine::po32
