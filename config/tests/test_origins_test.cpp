/*
 * Checks the parser with a table of JSON inputs and the apply step on a context built from the
 * embedded assets. The table pairs each input with whether it must be accepted. The apply tests
 * compare the policy before and after, and look at the page's origin list and the HTTP commands'
 * scopes.
 */
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "config/test_origins.h"

namespace kestrine::config {
namespace {

struct Row {
  const char* name;
  const char* json;
  bool ok;
};

class ParseTestOrigins : public ::testing::TestWithParam<Row> {};

TEST_P(ParseTestOrigins, AcceptsOnlyOriginsOfKnownRoles) {
  std::string error;
  auto parsed = parse_test_origins(GetParam().json, error);
  EXPECT_EQ(parsed.has_value(), GetParam().ok) << error;
  // The error text must be set exactly when parsing fails, so an accepted input has to leave it
  // empty.
  EXPECT_EQ(error.empty(), GetParam().ok);
}

// The last argument names each case after its row, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseTestOrigins,
    ::testing::Values(Row{"loopback_http_with_port", R"({"usage":"http://127.0.0.1:4321"})", true},
                      Row{"localhost_http", R"({"usage":"http://localhost:80"})", true},
                      Row{"https_anywhere", R"({"site":"https://example.test","usage":"https://x.test:8443"})", true},
                      Row{"empty_object", "{}", true},
                      Row{"not_json", "{usage:", false},
                      Row{"not_an_object", R"(["http://127.0.0.1:1"])", false},
                      Row{"unknown_role", R"({"ads":"http://127.0.0.1:1"})", false},
                      Row{"plain_http_elsewhere", R"({"usage":"http://example.test"})", false},
                      Row{"path_after_origin", R"({"usage":"http://127.0.0.1:1/batch"})", false},
                      Row{"port_out_of_range", R"({"usage":"http://127.0.0.1:70000"})", false},
                      Row{"empty_port", R"({"usage":"http://127.0.0.1:"})", false},
                      Row{"other_scheme", R"({"usage":"ftp://127.0.0.1:21"})", false},
                      Row{"not_text", R"({"usage":4321})", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyTestOrigins, ReachesThePageThePolicyAndTheHttpScope) {
  shell::AppContext c = make_app_context(embedded_assets());
  std::string before = c.csp;
  std::string error;
  apply_test_origins(c, *parse_test_origins(R"({"usage":"http://127.0.0.1:4321"})", error));
  // An ASSERT, because the lines below index the first element.
  ASSERT_EQ(c.page_origins.size(), 1u);
  EXPECT_EQ(c.page_origins[0].first, "usage");
  EXPECT_EQ(c.page_origins[0].second, "http://127.0.0.1:4321");
  // Holds only while connect-src is the last directive of the embedded policy; with another one
  // after it, the origin would land in the middle of the string.
  EXPECT_EQ(c.csp, before + " http://127.0.0.1:4321");
  for (const auto& g : c.capability.commands) {
    if (g.key.rfind("plugin:http|", 0) != 0) continue;
    // New patterns are appended, so the added one is the last in each HTTP command's list.
    EXPECT_EQ(g.allow.back().pattern, "http://127.0.0.1:4321/*") << g.key;
  }
}

// An empty list must not even add a connect-src directive.
TEST(ApplyTestOrigins, NoneLeavesTheContextAsItWas) {
  shell::AppContext c = make_app_context(embedded_assets());
  std::string before = c.csp;
  apply_test_origins(c, {});
  EXPECT_EQ(c.csp, before);
  EXPECT_TRUE(c.page_origins.empty());
}

}  // namespace
}  // namespace kestrine::config
