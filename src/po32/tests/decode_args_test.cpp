/*
 * Checks how the decode commands read their samples, rates and takes, starting from raw request
 * bodies. A body first goes through the shell's request builder, and only one that parses reaches
 * read_take_args or read_takes_arg, so an expected error may come from either stage. Tables of
 * bodies cover accepted forms and exact refusal texts. A last test feeds about 200,000 generated
 * numbers through the same path and compares the resulting floats bit by bit with a reference
 * conversion.
 */
#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <limits>

#include <gtest/gtest.h>

#include "po32/args.h"
#include "shell/ipc_request.h"

namespace kestrine::po32 {
namespace {

// The request as the transports build it. A body that does not parse never reaches the
// readers: the transport answers it, and `parse_error` holds that text.
shell::Request request(std::string command, std::string body, bool raw = false, std::string* parse_error = nullptr) {
  auto built = shell::make_ipc_request(std::move(command), raw ? "application/octet-stream" : "application/json",
                                       shell::Bytes(body.begin(), body.end()), {});
  if (!built.request) {
    // A caller that passes no parse_error expects the body to parse, so a refusal fails the test
    // and shows the transport's answer. The empty request returned afterwards only lets the test
    // run on.
    EXPECT_TRUE(parse_error) << built.error_json;
    // The answer is itself a JSON string, so it is parsed to drop the quotes and escapes before it
    // is compared.
    if (parse_error) *parse_error = shell::Json::parse(built.error_json).get<std::string>();
    return {};
  }
  return std::move(*built.request);
}

// The reader's failure, or the transport's when the body does not parse.
template <class Read>
std::string failure(const std::string& command, const std::string& body, bool raw, Read read) {
  // One string serves both stages. If the transport filled it, the reader is not run; otherwise
  // the reader must fail and leave its own text there.
  std::string error;
  auto req = request(command, body, raw, &error);
  if (!error.empty()) return error;
  EXPECT_FALSE(read(req, error));
  return error;
}

const std::string kDecode = "po32_decode_transfer";
const std::string kTakes = "po32_decode_takes";

TEST(DecodeArgs, ReadsSamplesAndRate) {
  struct Case {
    std::string body;
    std::vector<float> samples;
    float rate;
  };
  const float big = static_cast<float>(1e39);  // beyond f32: reads as infinity like any f32 cast
  // The rows cover either key order, loose whitespace and unknown keys with brackets inside
  // strings and nested values. When a top-level key repeats, the last one wins: samples [1] then
  // [2,3] gives [2,3]. That differs from the fields of a take object, where a repeat is refused.
  for (const Case& c : {
           Case{R"({"samples":[0,1.5,-0.25,3,-2e-3,1E2],"sampleRate":48000})", {0, 1.5f, -0.25f, 3, -2e-3f, 100}, 48000},
           Case{" {\n \"sampleRate\" : 44100.5 ,\t\"samples\" : [ 1 , 2 ] } ", {1, 2}, 44100.5f},
           Case{R"({"samples":[],"sampleRate":0})", {}, 0},
           Case{R"({"x":{"y":[1,"]",{"z":null}],"w":"\"\\u00e9"},"samples":[0.1],"sampleRate":8e3,"more":true})",
                {0.1f}, 8000},
           Case{R"({"samples":[1],"samples":[2,3],"sampleRate":1,"sampleRate":2})", {2, 3}, 2},
           // A negative zero keeps its sign where the number is written as a fraction (a browser
           // writes -0 as 0, and the JSON library reads the integer -0 as 0).
           Case{R"({"samples":[1e39,1e-400,-0.0,-0],"sampleRate":96000})", {big, 0.0f, -0.0f, 0.0f}, 96000},
           Case{R"({"samples":[0.1000000000000000055511151231257827],"sampleRate":12345678901234567890})",
                {0.1f}, 12345678901234567890.0f},
       }) {
    SCOPED_TRACE(c.body);
    std::string error;
    auto req = request(kDecode, c.body);
    auto take = read_take_args(req, error);
    ASSERT_TRUE(take) << error;
    ASSERT_EQ(take->samples.size(), c.samples.size());
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      EXPECT_EQ(take->samples[i], c.samples[i]);
      // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(take->samples[i]), std::signbit(c.samples[i]));
    }
    // Rates such as 0 and 2 are accepted here because the reader judges only the type; the usable
    // range is enforced later by check_sample_rate.
    EXPECT_EQ(take->sampleRate, c.rate);
  }
}

TEST(DecodeArgs, RefusesWithTheShellsArgumentTexts) {
  // The prefix names the argument at fault. When both are wrong, samples is blamed even if
  // sampleRate comes first in the text, as the row with "x" and "abc" shows.
  const std::string p = "invalid args `samples` for command `po32_decode_transfer`: ";
  const std::string r = "invalid args `sampleRate` for command `po32_decode_transfer`: ";
  const std::string unparsed = "invalid JSON arguments for command `po32_decode_transfer`";
  struct Case {
    std::string body;
    bool raw;
    std::string error;
  };
  // An array as the body counts as lacking the key. Among the unparsed rows, 1e400 is too large
  // even for an f64 and fails the whole body, while the 1e39 of the previous test fits an f64 and
  // is read as infinity.
  for (const Case& c : {
           Case{"", true,
                p + "command po32_decode_transfer expected a value for key samples but the IPC call used a bytes payload"},
           Case{"{}", false, p + "command po32_decode_transfer missing required key samples"},
           Case{"[1,2]", false, p + "command po32_decode_transfer missing required key samples"},
           Case{R"({"samples":[1]})", false, r + "command po32_decode_transfer missing required key sampleRate"},
           Case{R"({"sampleRate":"x","samples":"abc"})", false, p + "invalid type: string \"abc\", expected a sequence"},
           Case{R"({"samples":{"a":1},"sampleRate":1})", false, p + "invalid type: map, expected a sequence"},
           Case{R"({"samples":[1,"a",3],"sampleRate":1})", false, p + "invalid type: string \"a\", expected f32"},
           Case{R"({"samples":[1,null],"sampleRate":1})", false, p + "invalid type: null, expected f32"},
           Case{R"({"samples":[[1]],"sampleRate":1})", false, p + "invalid type: sequence, expected f32"},
           Case{R"({"samples":[true],"sampleRate":1})", false, p + "invalid type: boolean `true`, expected f32"},
           Case{R"({"samples":[1],"sampleRate":"48000"})", false, r + "invalid type: string \"48000\", expected f32"},
           Case{R"({"samples":[1],"sampleRate":null})", false, r + "invalid type: null, expected f32"},
           // Text that is not JSON never reaches the reader, whatever else is wrong in it.
           Case{R"({"samples":[1,,2],"sampleRate":1})", false, unparsed},
           Case{R"({"samples":[1 2],"sampleRate":1})", false, unparsed},
           Case{R"({"samples":[01],"sampleRate":1})", false, unparsed},
           Case{R"({"samples":[1.],"sampleRate":1})", false, unparsed},
           Case{R"({"samples":[1e400],"sampleRate":1})", false, unparsed},
           Case{R"({"samples":[1,2)", false, unparsed},
           Case{R"({"samples":[1],"sampleRate":1} x)", false, unparsed},
           Case{R"({"samples":"a","sampleRate":1,"z":[})", false, unparsed},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(failure(kDecode, c.body, c.raw, [](auto& req, auto& error) { return read_take_args(req, error); }),
              c.error);
  }
}

TEST(DecodeArgs, ReadsTakesAsObjectsOrArrays) {
  std::string error;
  // Objects may list their fields in either order and carry extra ones; the array form is samples
  // first, then rate.
  auto req = request(kTakes, R"({"takes":[{"sampleRate":8000,"extra":[1],"samples":[1,2]},[[3],9000.5],{"samples":[],"sampleRate":1}]})");
  auto takes = read_takes_arg(req, error);
  ASSERT_TRUE(takes) << error;
  ASSERT_EQ(takes->size(), 3u);
  EXPECT_EQ((*takes)[0].samples, (std::vector<float>{1, 2}));
  EXPECT_EQ((*takes)[0].sampleRate, 8000.0f);
  EXPECT_EQ((*takes)[1].samples, (std::vector<float>{3}));
  EXPECT_EQ((*takes)[1].sampleRate, 9000.5f);
  EXPECT_TRUE((*takes)[2].samples.empty());

  // An empty list is a valid argument. It is decode_takes that answers it, with "no takes to
  // decode".
  auto empty = request(kTakes, R"({"takes":[]})");
  auto none = read_takes_arg(empty, error);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(DecodeArgs, RefusesBadTakes) {
  const std::string p = "invalid args `takes` for command `po32_decode_takes`: ";
  struct Case {
    std::string body;
    bool raw;
    std::string error;
  };
  // The second row misspells the key, so takes is missing. In the array rows the outermost
  // brackets are the list: [[[1]]] is one take with samples and no rate, and [[[1],2,3]] is one
  // take with an element too many.
  for (const Case& c : {
           Case{"", true, p + "command po32_decode_takes expected a value for key takes but the IPC call used a bytes payload"},
           Case{R"({"take":[]})", false, p + "command po32_decode_takes missing required key takes"},
           Case{R"({"takes":{}})", false, p + "invalid type: map, expected a sequence"},
           Case{R"({"takes":[1]})", false, p + "invalid type: integer `1`, expected struct TakeInput"},
           Case{R"({"takes":[{"samples":[1]}]})", false, p + "missing field `sampleRate`"},
           Case{R"({"takes":[{"sampleRate":1}]})", false, p + "missing field `samples`"},
           Case{R"({"takes":[{"samples":[1],"sampleRate":1,"samples":[2]}]})", false, p + "duplicate field `samples`"},
           Case{R"({"takes":[{"samples":[1],"sampleRate":"x"}]})", false, p + "invalid type: string \"x\", expected f32"},
           Case{R"({"takes":[{"samples":[1],"sampleRate":1},{"samples":[false],"sampleRate":1}]})", false,
                p + "invalid type: boolean `false`, expected f32"},
           Case{R"({"takes":[[[1]]]})", false, p + "invalid length 1, expected struct TakeInput with 2 elements"},
           Case{R"({"takes":[[[1],2,3]]})", false, p + "invalid length 3, expected fewer elements in array"},
           Case{R"({"takes":[{"samples":[1],"sampleRate":1}})", false,
                "invalid JSON arguments for command `po32_decode_takes`"},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(failure(kTakes, c.body, c.raw, [](auto& req, auto& error) { return read_takes_arg(req, error); }),
              c.error);
  }
}

}  // namespace
}  // namespace kestrine::po32

namespace kestrine::po32 {
namespace {

// Samples must narrow exactly as reading an f64 and casting to f32 does.
TEST(DecodeArgs, SamplesNarrowLikeAnF64Cast) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 gen(42);
  // Hand-picked edges of f32: signed zero, the overflow limit, the smallest subnormals and
  // rounding ties. 16777217 is halfway between two floats and goes to the even one, 16777216. The
  // text 1.0000000596046447753906250000001 lies just above a tie, but as an f64 it becomes the tie
  // itself and then narrows to 1.0; converting straight to f32 would give the next float up.
  std::vector<std::string> texts = {"0.1", "-0.0", "3.4028235677973366e38", "3.4028236e38", "1e-45", "7e-46",
                                    "1.00000005960464477539062", "1.0000000596046447753906250000001",
                                    "0.99999997019767761230468750", "16777217", "123456789012345678901234",
                                    "0.000000000000000000000000000000000000011754942", "4.9e-324", "2.5e-8"};
  char buf[64];
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t r = gen();
    double v;
    switch (i % 4) {
      case 0: v = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(r))); break;  // float as shortest f64
      case 1: v = std::bit_cast<double>(r); break;                                                    // any f64
      case 2: {  // f32 rounding midpoints and their neighbours
        // The mask clears the sign and the lowest exponent bit, so f is never negative, infinite
        // or NaN.
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(r >> 32) & 0x7F7FFFFFu);
        // An f64 has enough digits to hold the point halfway between two neighbouring floats
        // exactly.
        const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e30f))) / 2;
        // Bit 0 of r picks the f64 just above or just below the midpoint, and bit 1 puts the
        // midpoint itself back, so about half of these values are exact ties.
        v = std::nextafter(mid, (r & 1) ? 1e300 : -1e300);
        if (r & 2) v = mid;
        break;
      }
      // Ordinary decimals from -1000 to 1000 in steps of 0.001.
      default: v = static_cast<double>(static_cast<std::int64_t>(r % 2000001) - 1000000) / 1000.0; break;
    }
    // Random bit patterns can be infinite or NaN, which JSON cannot express as a number.
    if (!std::isfinite(v)) continue;
    // Seventeen significant digits are enough to recover any f64 exactly. Bit 3 of i switches the
    // notation every eight values, so each of the four kinds is written in both styles.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, (i & 8) ? std::chars_format::scientific : std::chars_format::general, 17);
    (void)ec;
    texts.emplace_back(buf, end);
  }
  std::string array = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) array += (i ? "," : "") + texts[i];
  array += "]";
  std::string error;
  // The numbers travel in a single request; the sample rate of 1 is there only because the reader
  // requires one.
  auto req = request(kDecode, "{\"samples\":" + array + ",\"sampleRate\":1}");
  auto take = read_take_args(req, error);
  ASSERT_TRUE(take) << error;
  const std::vector<float>& got = take->samples;
  ASSERT_EQ(got.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The reference takes the two steps explicitly, text to f64 and then a cast to f32. Comparing
    // bits also catches a lost sign on zero, which comparing values would miss.
    const float want = static_cast<float>(std::strtod(texts[i].c_str(), nullptr));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want)) << texts[i];
  }
}

}  // namespace
}  // namespace kestrine::po32
