#include "shell/ipc_request.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrine::shell {
namespace {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Big bodies take the quick reader when they can; whichever reader runs, the arguments
// (or the refusal) must be what the JSON library makes of the same text.
TEST(IpcRequest, BigJsonBodiesGiveTheLibrarysArguments) {
  const std::string big(40000, 'A');
  const std::string cases[] = {
      R"({"id":"x","offset":1048576,"chunk":")" + big + R"("})",
      " {\r\n\t\"chunk\" : \"" + big + "\" , \"n\":0,\"t\":true,\"f\":false,\"z\":null } \n",
      R"({"chunk":")" + big + R"(","n":18446744073709551615})",   // 20 digits: the library's number
      R"({"chunk":")" + big + R"(","n":99999999999999999999})",   // past 64 bits
      R"({"chunk":")" + big + R"(","n":-5,"x":1.5,"e":2e3})",
      R"({"chunk":")" + big + R"(","a":[1,2],"o":{"k":"v"}})",
      R"({"chunk":")" + big + R"(","s":"tab\tquote\"é\u00e9\ud83d\ude00"})",
      R"({"k":1,"k":2,"chunk":")" + big + R"("})",                // repeated key
      R"({"chunk":")" + big + R"("} trailing)",
      R"({"chunk":")" + big + R"(",})",
      R"({"chunk":")" + big + R"(","n":01})",
      R"({"chunk":")" + big + R"(","n":tru})",
      R"({"chunk":")" + big,
      "[\"" + big + "\"]",
      "\"" + big + "\"",
      R"({"chunk":")" + big + "\x01\"}",
      R"({"chunk":")" + big + "\xff\"}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(text.size() > 60 ? text.size() - 60 : 0));
    Json want = Json::parse(text, nullptr, false);
    BuiltRequest built = make_ipc_request("c", "application/json", bytes_of(text), {});
    if (want.is_discarded()) {
      EXPECT_FALSE(built.request.has_value());
      EXPECT_EQ(built.error_json, Json("invalid JSON arguments for command `c`").dump());
    } else {
      ASSERT_TRUE(built.request.has_value());
      EXPECT_EQ(built.request->args, want);
      EXPECT_EQ(built.request->args.dump(), want.dump());  // same number kinds, not just equal values
      EXPECT_EQ(built.request->json_body, text);
    }
  }
}

// The JSON reader stops at a NUL byte; a body with one is refused whole, as the same text
// with other bytes in the NUL's place is, whichever reader would have read it.
TEST(IpcRequest, ABodyWithANulByteIsRefusedLikeOtherTrailingBytes) {
  using namespace std::string_literals;
  const std::string big(40000, 'A');
  const std::string cases[] = {
      "{\"v\":1}\0garbage"s,
      "{\"v\":1}\0"s,
      "{\"v\":1}\0[[[["s,
      "{\"v\":\"a\0b\"}"s,
      "\0{\"v\":1}"s,
      "{\"chunk\":\""s + big + "\"}\0x"s,
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    BuiltRequest built = make_ipc_request("c", "application/json", bytes_of(text), {});
    EXPECT_FALSE(built.request.has_value());
    EXPECT_EQ(built.error_json, Json("invalid JSON arguments for command `c`").dump());
    EXPECT_TRUE(parse_json_bounded(text).is_discarded());
  }
  // The same text with garbage in place of the NUL: refused alike.
  EXPECT_FALSE(make_ipc_request("c", "application/json", bytes_of("{\"v\":1}garbage"), {}).request);
}

TEST(IpcRequest, QuickReaderTakesOnlyFlatPlainObjects) {
  struct Case {
    const char* text;
    bool taken;
  };
  const Case cases[] = {
      {R"({})", true},
      {R"({"a":"b","n":12,"t":true,"f":false,"z":null})", true},
      {R"({"a":"b\n"})", false},
      {R"({"a":[1]})", false},
      {R"({"a":-1})", false},
      {R"({"a":1.0})", false},
      {R"({"a":1,"a":1})", false},
      {R"({"a":1} x)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_flat_json_object(c.text);
    EXPECT_EQ(got.has_value(), c.taken);
    if (got) {
      EXPECT_EQ(got->dump(), Json::parse(c.text).dump());
    }
  }
  // A byte that needs the library's reading, wherever it falls in a long text: among the
  // first bytes, in the middle, or in the last few after the whole blocks.
  const std::string unusual[] = {"\x01", "\x1f", "\x7f", "\x80", "\xc3\xa9", "\\n"};
  for (const auto& u : unusual) {
    for (std::size_t at : {0u, 17u, 1000u, 1038u}) {
      std::string value(1040, 'x');
      value.replace(at, u.size(), u);
      SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(u[0])) << " at " << at);
      EXPECT_FALSE(read_flat_json_object(R"({"v":")" + value + R"("})").has_value());
    }
  }
  EXPECT_TRUE(read_flat_json_object(R"({"v":")" + std::string(1040, '~') + std::string(7, ' ') + R"("})").has_value());
}

}  // namespace
}  // namespace kestrine::shell
