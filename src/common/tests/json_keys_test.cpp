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

TEST(RepeatedKeysTest, TextThatDoesNotParseHasNoRepeats) {
  EXPECT_TRUE(repeated_json_keys(R"({"a":1,"a":)").empty());
  EXPECT_TRUE(RepeatedKeys(Json::object(), R"({"a":1,"a":)").empty());
}

}  // namespace
}  // namespace kestrine::common
