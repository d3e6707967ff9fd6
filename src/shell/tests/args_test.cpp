/*
 * Checks the typed argument readers against one table of JSON inputs, each with the exact value or
 * error text expected. Every reader is wrapped into the same function shape, which reads the key
 * "v" and returns the value as JSON text, so a single parameterised test can serve readers of
 * different types. The test builds a request from the row, runs the wrapped reader and compares
 * whichever of value or error came out.
 */
#include <gtest/gtest.h>

#include <functional>

#include "shell/shell.h"

namespace kestrine::shell {
namespace {

// Runs one reader on {"v": <json>} (or on a raw body) and reports the error text, or
// "" with the value printed as JSON when the read succeeded.
using ReadFn = std::function<std::optional<std::string>(const Request&, std::string&)>;

template <class Reader>
ReadFn reader(Reader r) {
  return [r](const Request& req, std::string& error) -> std::optional<std::string> {
    auto v = r(req, "v", error);
    if (!v) return std::nullopt;
    // Printing through JSON keeps the type visible: a float 3 prints as 3.0, and a string keeps
    // its quotes, so "7" can't pass for the number 7.
    return Json(*v).dump();
  };
}

struct ArgCase {
  const char* label;
  ReadFn read;
  const char* args;  // nullptr: a raw-body request
  const char* want;  // the value as JSON, or the full error text
};

class ArgTest : public testing::TestWithParam<ArgCase> {};

// Command and key are fixed as "cmd" and "v", since both appear in the error texts the rows spell
// out in full.
TEST_P(ArgTest, ReadsOrNamesTheReason) {
  const ArgCase& c = GetParam();
  Request req;
  req.command = "cmd";
  if (c.args) {
    req.args = Json::parse(c.args);
  } else {
    // `args` stays the empty object here, so the flag is what must lead to the bytes payload error
    // instead of the missing key one.
    req.raw_body = true;
    req.body = {1, 2, 3};
  }
  std::string error;
  auto got = c.read(req, error);
  // One comparison serves both outcomes. A reader that fails without writing a reason yields "",
  // which matches no row.
  EXPECT_EQ(got ? *got : error, c.want) << c.label;
  // A successful read must also leave the error text untouched.
  if (got) {
    EXPECT_EQ(error, "") << c.label;
  }
}

const auto u8 = reader(arg_u8);
const auto u32 = reader(arg_u32);
const auto u64 = reader(arg_u64);
const auto i32 = reader(arg_i32);
const auto f32 = reader(arg_f32);
const auto str = reader(arg_string);
const auto boolean = reader(arg_bool);
const auto u32s = reader(arg_u32_list);
const auto strs = reader(arg_string_list);

// The integer rows sit on the edges of each range. A whole number out of range is an "invalid
// value" (256 for u8), while a fraction or a quoted number is an "invalid type", as nothing is
// rounded or converted; f32 does take the integer 3. List readers name the first bad member rather
// than the list: [1, -1] reports integer `-1`, expected u32. Arguments that are not an object
// count as a missing key.
INSTANTIATE_TEST_SUITE_P(
    Args, ArgTest,
    testing::Values(
        ArgCase{"u8 in range", u8, R"({"v": 255})", "255"},
        ArgCase{"u8 256", u8, R"({"v": 256})", "invalid args `v` for command `cmd`: invalid value: integer `256`, expected u8"},
        ArgCase{"u8 negative", u8, R"({"v": -1})", "invalid args `v` for command `cmd`: invalid value: integer `-1`, expected u8"},
        ArgCase{"u32 max", u32, R"({"v": 4294967295})", "4294967295"},
        ArgCase{"u32 above max", u32, R"({"v": 4294967296})",
                "invalid args `v` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
        ArgCase{"u32 fractional", u32, R"({"v": 1.5})",
                "invalid args `v` for command `cmd`: invalid type: floating point `1.5`, expected u32"},
        ArgCase{"u32 string", u32, R"({"v": "7"})", "invalid args `v` for command `cmd`: invalid type: string \"7\", expected u32"},
        ArgCase{"u32 null", u32, R"({"v": null})", "invalid args `v` for command `cmd`: invalid type: null, expected u32"},
        ArgCase{"u64 max", u64, R"({"v": 18446744073709551615})", "18446744073709551615"},
        ArgCase{"i32 min", i32, R"({"v": -2147483648})", "-2147483648"},
        ArgCase{"i32 below min", i32, R"({"v": -2147483649})",
                "invalid args `v` for command `cmd`: invalid value: integer `-2147483649`, expected i32"},
        ArgCase{"f32 integer", f32, R"({"v": 3})", "3.0"},
        ArgCase{"f32 bool", f32, R"({"v": true})", "invalid args `v` for command `cmd`: invalid type: boolean `true`, expected f32"},
        ArgCase{"string", str, R"({"v": "x"})", R"("x")"},
        ArgCase{"string from a list", str, R"({"v": ["x"]})",
                "invalid args `v` for command `cmd`: invalid type: sequence, expected a string"},
        ArgCase{"bool", boolean, R"({"v": false})", "false"},
        ArgCase{"missing key", u32, R"({"w": 1})",
                "invalid args `v` for command `cmd`: command cmd missing required key v"},
        ArgCase{"arguments not an object", u32, R"([1])",
                "invalid args `v` for command `cmd`: command cmd missing required key v"},
        ArgCase{"bytes payload", u32, nullptr,
                "invalid args `v` for command `cmd`: command cmd expected a value for key v but the IPC call used a bytes payload"},
        ArgCase{"u32 list", u32s, R"({"v": [1, 0, 4294967295]})", "[1,0,4294967295]"},
        ArgCase{"u32 list empty", u32s, R"({"v": []})", "[]"},
        ArgCase{"u32 list with a negative", u32s, R"({"v": [1, -1]})",
                "invalid args `v` for command `cmd`: invalid value: integer `-1`, expected u32"},
        ArgCase{"u32 list not a list", u32s, R"({"v": 1})",
                "invalid args `v` for command `cmd`: invalid type: integer `1`, expected a sequence"},
        ArgCase{"string list", strs, R"({"v": ["a", "b"]})", R"(["a","b"])"},
        ArgCase{"string list with a number", strs, R"({"v": ["a", 2]})",
                "invalid args `v` for command `cmd`: invalid type: integer `2`, expected a string"}));

}  // namespace
}  // namespace kestrine::shell
