// The one nesting limit for JSON from outside, and the repeated-key scanner at any depth.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "shell/ipc_request.h"
#include "shell/shell.h"

namespace kestrine::shell {
namespace {

std::string nested(std::size_t depth, const std::string& open = "[", const std::string& close = "]",
                   const std::string& inner = "") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    bool too_deep;
  } cases[] = {
      {nested(128), false},
      {nested(129), true},
      {nested(129, "{\"a\":", "}", "1"), true},
      {nested(128, "{\"a\":", "}", "1"), false},
      {"[\"" + std::string(500, '[') + "\"]", false},                      // brackets in a string
      {"[\"\\\"" + std::string(500, '[') + "\"]", false},                  // after an escaped quote
      {"[\"\\\\\"" + nested(129) + "]", true},                            // an escaped backslash ends the string
      {"[\"" + std::string(500, '['), false},                             // unterminated string
      {nested(127) + nested(127), false},                                  // deep twice, never past the limit
      {std::string(64, ']') + nested(129), true},                          // closers first do not give credit
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_too_deep(c.text), c.too_deep) << c.text.substr(0, 40);
    EXPECT_EQ(parse_json_bounded(c.text).is_discarded(),
              c.too_deep || Json::parse(c.text, nullptr, false).is_discarded())
        << c.text.substr(0, 40);
  }
}

TEST(JsonDepth, DeepBodiesAreRefusedBeforeAnyReaderWithAClearMessage) {
  struct Case {
    std::string body;
    bool refused;
  } cases[] = {
      {"{\"payload\":" + nested(127) + "}", false},
      {"{\"payload\":" + nested(128) + "}", true},
      {"{\"payload\":" + nested(80000) + "}", true},
      {nested(100000, "{\"a\":", "}", "1"), true},
  };
  for (const auto& c : cases) {
    auto built = make_ipc_request("plugin:event|emit", "application/json", Bytes(c.body.begin(), c.body.end()), {});
    EXPECT_EQ(built.request.has_value(), !c.refused) << c.body.size();
    if (c.refused) {
      EXPECT_EQ(Json::parse(built.error_json),
                "invalid JSON arguments for command `plugin:event|emit`: nested deeper than 128 levels");
    }
  }
}

TEST(RepeatedKeys, NamesEachObjectByItsPointer) {
  const std::string text =
      R"({"a":1,"a":2,"x":{"k~/":1,"k~/":2,"b":0,"b":1},"arr":[{"q":1},{"q":1,"q":[0,{"r":0,"r":1}]}]})";
  auto found = repeated_json_keys(text);
  std::map<std::string, std::vector<std::string>> want = {
      {"", {"a"}}, {"/x", {"k~/", "b"}}, {"/arr/1", {"q"}}, {"/arr/1/q/1", {"r"}}};
  EXPECT_EQ(found, want);
  EXPECT_TRUE(repeated_json_keys("{\"a\":1,\"a\":").empty());
}

// A repeat counts wherever it was given, also in an object that a later value of the same
// key replaced: a record reader refuses the text at the first repeat it meets.
TEST(RepeatedKeys, KeepsTheRepeatsOfAReplacedObject) {
  auto found = repeated_json_keys(R"({"a":{"x":1,"x":2},"a":{"a":1,"a":15}})");
  std::map<std::string, std::vector<std::string>> want = {{"", {"a"}}, {"/a", {"x", "a"}}};
  EXPECT_EQ(found, want);
}

// Runs `fn` in a child whose address space may grow by at most `extra` bytes; true when
// it ended normally.
template <class F>
bool within_memory(rlim_t extra, F fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + extra;
    ::setrlimit(RLIMIT_AS, &lim);
    fn();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RepeatedKeys, CostsMemoryInLineWithTheTextHoweverDeep) {
  // About 2 MB nested as deep as it goes, with a repeat at the bottom; every frame's
  // own pointer would need terabytes.
  const std::string deep = nested(220000, "{\"k\":", "}", "{\"z\":1,\"z\":2}");
  const std::string wide_then_deep = "[" + std::string(1000, ' ') + nested(400000, "[", "]", "{\"z\":1,\"z\":2}") + "]";
  for (const std::string* text : {&deep, &wide_then_deep}) {
    EXPECT_TRUE(within_memory(rlim_t(400) << 20, [&] {
      auto found = repeated_json_keys(*text);
      if (found.size() != 1 || found.begin()->second != std::vector<std::string>{"z"}) ::_exit(3);
    })) << text->size();
  }
}

}  // namespace
}  // namespace kestrine::shell
