#include "common/json_writer.h"

#include <limits>

#include <gtest/gtest.h>

namespace kestrine::common {
namespace {

std::string compact(void (*write)(JsonWriter&)) {
  JsonWriter w(JsonLayout::Compact);
  write(w);
  return w.take();
}

// The number forms side by side: double_value keeps a float a float when read back;
// f32_value and f64_value write the shortest text, a whole number without a fraction,
// and f32_value the shortest text of the float itself, not of its widened double;
// nlohmann_double_value writes what nlohmann's dump writes (fixed point up to 1e15).
TEST(JsonWriterTest, NumberForms) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    double value;
    const char* as_f32;
    const char* as_f64;
    const char* as_double;
    const char* as_nlohmann;
  };
  const Case cases[] = {
      {1.0, "1", "1", "1.0", "1.0"},
      {-2.0, "-2", "-2", "-2.0", "-2.0"},
      {0.0, "0", "0", "0.0", "0.0"},
      {0.5, "0.5", "0.5", "0.5", "0.5"},
      {0.1f, "0.1", "0.10000000149011612", "0.10000000149011612", "0.10000000149011612"},
      {1e-7f, "1e-07", "1.0000000116860974e-07", "1.0000000116860974e-07", "1.0000000116860974e-07"},
      {3e10, "3e+10", "3e+10", "3e+10", "30000000000.0"},
      {1234.0, "1234", "1234", "1234.0", "1234.0"},
      {1.0 / 3.0, "0.33333334", "0.3333333333333333", "0.3333333333333333", "0.3333333333333333"},
      {kNaN, "null", "null", "null", "null"},
      {-kInf, "null", "null", "null", "null"},
      {0.0001, "1e-04", "1e-04", "1e-04", "0.0001"},
  };
  for (const Case& c : cases) {
    JsonWriter w(JsonLayout::Compact);
    w.begin_array();
    w.f32_value(static_cast<float>(c.value));
    w.f64_value(c.value);
    w.double_value(c.value);
    w.nlohmann_double_value(c.value);
    w.end_array();
    EXPECT_EQ(w.take(),
              std::string("[") + c.as_f32 + "," + c.as_f64 + "," + c.as_double + "," + c.as_nlohmann + "]")
        << c.value;
  }
}

TEST(JsonWriterTest, CompactAndPrettyLayouts) {
  auto write = [](JsonWriter& w) {
    w.begin_object();
    w.key("a");
    w.f32_value(1.5f);
    w.key("list");
    w.begin_array();
    w.u64_value(1);
    w.null_value();
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("s\"");
    w.string_value("x\n");
    w.end_object();
  };
  EXPECT_EQ(compact(write), R"({"a":1.5,"list":[1,null,{}],"s\"":"x\n"})");
  JsonWriter pretty;
  write(pretty);
  EXPECT_EQ(pretty.take(), "{\n  \"a\": 1.5,\n  \"list\": [\n    1,\n    null,\n    {}\n  ],\n  \"s\\\"\": \"x\\n\"\n}");
}

}  // namespace
}  // namespace kestrine::common
