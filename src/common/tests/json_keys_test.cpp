#include "common/json_keys.h"

#include <gtest/gtest.h>

namespace kestrine::common {
namespace {

using Json = nlohmann::json;

// A repeat is tied to the parsed object it was given in, and only declared keys count.
TEST(RepeatedKeysTest, FindsTheFirstDeclaredRepeatOfEachObject) {
  const std::string text = R"({"a":1,"a":2,"inner":{"x":1,"y":1,"y":2,"x":3},"list":[{"k":1},{"k":1,"k":2}]})";
  const Json root = Json::parse(text);
  const RepeatedKeys repeats(root, text);
  auto only = [](std::initializer_list<std::string_view> names) {
    return [names](std::string_view key) {
      for (auto n : names) {
        if (n == key) return true;
      }
      return false;
    };
  };
  struct Case {
    const Json* object;
    std::initializer_list<std::string_view> declared;
    std::optional<std::string> repeated;
  };
  const Case cases[] = {
      {&root, {"a"}, "a"},
      {&root, {"inner"}, std::nullopt},          // undeclared repeats pass
      {&root["inner"], {"x", "y"}, "y"},         // in the order the repeats appear
      {&root["inner"], {"x"}, "x"},
      {&root["list"][0], {"k"}, std::nullopt},   // another object with the same key
      {&root["list"][1], {"k"}, "k"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repeats.first_declared(*c.object, only(c.declared)), c.repeated) << c.object->dump();
  }
  EXPECT_EQ(duplicate_field("k"), "duplicate field `k`");
}

// Within a value the first repeat in the text wins, whichever object holds it; repeats
// outside the value do not count.
TEST(RepeatedKeysTest, FindsTheFirstDeclaredRepeatWithinAValueInTextOrder) {
  const std::string text =
      R"({"top":1,"top":2,"list":[{"b":{"x":1,"x":2},"a":1,"a":2},{"a":1,"a":2,"b":{"x":1,"x":2}},{"z":1,"z":2}]})";
  const Json root = Json::parse(text);
  const RepeatedKeys repeats(root, text);
  auto any = [](std::string_view) { return true; };
  auto not_x = [](std::string_view key) { return key != "x"; };
  struct Case {
    const Json* value;
    bool skip_x;
    std::optional<std::string> repeated;
  };
  const Case cases[] = {
      {&root["list"], false, "x"},        // nested object's repeat comes first in the text
      {&root["list"][1], false, "a"},     // the object's own repeat comes first
      {&root["list"][0], true, "a"},      // undeclared repeats are passed over
      {&root["list"][2], false, "z"},
      {&root["list"][0]["b"], false, "x"},
      {&root["top"], false, std::nullopt},  // not an object
      {&root, false, "top"},
  };
  for (const Case& c : cases) {
    auto found = c.skip_x ? repeats.first_declared_within(*c.value, not_x) : repeats.first_declared_within(*c.value, any);
    EXPECT_EQ(found, c.repeated) << c.value->dump();
  }
  EXPECT_EQ(RepeatedKeys().first_declared_within(root, any), std::nullopt);
}

TEST(RepeatedKeysTest, TextThatDoesNotParseHasNoRepeats) {
  EXPECT_TRUE(repeated_json_keys(R"({"a":1,"a":)").empty());
  EXPECT_TRUE(RepeatedKeys(Json::object(), R"({"a":1,"a":)").empty());
}

}  // namespace
}  // namespace kestrine::common
