/*
 * Checks command-line parsing and the build rule for automation with tables of argument lists.
 * Accepted lists are compared field by field, while for refused ones only the failure counts.
 * refused_option is then run on Options values built by hand, and the usage text is searched for
 * each flag.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace kestrine::app {
namespace {

TEST(Options, ParsesEachFlagAndLeavesOtherArgumentsAlone) {
  struct Case {
    std::vector<std::string> args;
    bool serve, automation, version, help;
    int port;
  };
  const Case cases[] = {
      {{}, false, false, false, false, 0},
      {{"--serve", "--port", "8123"}, true, false, false, false, 8123},
      {{"--automation"}, false, true, false, false, 0},
      {{"kestrine://auth?code=1", "--automation", "--help"}, false, true, false, true, 0},
      {{"--version"}, false, false, true, false, 0},
  };
  for (const auto& c : cases) {
    auto o = parse_options(c.args);
    // Stops the test on a refusal, because the lines below read fields through o.
    ASSERT_TRUE(o);
    EXPECT_EQ(o->serve, c.serve);
    EXPECT_EQ(o->automation, c.automation);
    EXPECT_EQ(o->version, c.version);
    EXPECT_EQ(o->help, c.help);
    EXPECT_EQ(o->port, c.port);
  }
}

TEST(Options, RefusesBadPortsUnknownOptionsAndAPortWithoutServe) {
  // 65536 is one past the largest 16-bit port, and 80x starts with digits but ends in a letter, so
  // a partly read number must not pass. The joined form --port=8123 is refused even with --serve.
  const std::vector<std::string> refused[] = {
      {"--port"},         {"--serve", "--port", "x"}, {"--serve", "--port", "65536"}, {"--serve", "--port", "80x"},
      {"--port", "8123"}, {"--bogus"},                {"--serve", "-x"},              {"kestrine://a", "--verbose"},
      {"--port=8123", "--serve"},
  };
  for (const auto& bad : refused) EXPECT_FALSE(parse_options(bad)) << ::testing::PrintToString(bad);
}

TEST(Options, ReleaseBuildsRefuseAutomationWithOneLine) {
  Options driven;
  driven.automation = true;
  std::string line = refused_option(driven, false);
  EXPECT_NE(line.find("--automation"), std::string::npos);
  // The first newline must also be the last character, so the message is one finished line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(refused_option(driven, true), "");
  EXPECT_EQ(refused_option(Options{}, false), "");
}

TEST(Options, HelpListsEveryOption) {
  for (auto flag : {"--serve", "--port N", "--automation", "--version", "--help"})
    EXPECT_NE(std::string(kUsage).find(flag), std::string::npos) << flag;
}

}  // namespace
}  // namespace kestrine::app
