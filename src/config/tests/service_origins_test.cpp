/*
 * Tests the replacement of service origins in two stages: the parser against accepted and refused
 * settings, then the effect of a parsed setting on a complete context. The second test puts its
 * questions to url_scope_allows, so the rewritten scope is judged by what it lets through and not
 * by its text.
 */
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "config/service_origins.h"
#include "shell/acl.h"

namespace kestrine::config {
namespace {

// The empty object is accepted and replaces nothing. The refused ports 0 and 65536 lie just
// outside the valid range.
TEST(TestOrigins, ParsesOnlyOriginsOfKnownRoles) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({})", true},
      {R"({"network":"http://127.0.0.1:4100","download":"http://localhost:4101"})", true},
      {R"({"site":"https://staging.example.com","usage":"https://ingest.example.com:8443"})", true},
      {R"({"network":"http://example.com:4100"})", false},         // plain http off loopback
      {R"({"network":"http://127.0.0.1:4100/api"})", false},       // a path
      {R"({"network":"http://127.0.0.1:4100?x"})", false},
      {R"({"network":"http://user@127.0.0.1:4100"})", false},
      {R"({"network":"http://127.0.0.1:0"})", false},
      {R"({"network":"http://127.0.0.1:65536"})", false},
      {R"({"network":"ftp://127.0.0.1"})", false},
      {R"({"network":4100})", false},
      {R"({"billing":"https://example.com"})", false},             // unknown role
      {R"({"network":"http://127.0.0.1:1","network":"http://127.0.0.1:2"})", false},
      {R"(["http://127.0.0.1:4100"])", false},
      {R"({"network":)", false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto got = parse_test_origins(c.json, error);
    EXPECT_EQ(got.has_value(), c.ok) << c.json << " " << error;
    // Each refusal must name the setting and stay on one line.
    if (!c.ok) {
      EXPECT_EQ(error.rfind("KESTRINE_TEST_ORIGINS: ", 0), 0u) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);
    }
  }
}

TEST(TestOrigins, ReplaceTheScopeThePolicyAndThePageSettings) {
  // An empty table will do, as no asset is read here.
  shell::AssetTable none{};
  shell::AppContext c = make_app_context(none);
  std::string error;
  auto origins = parse_test_origins(
      R"({"network":"http://127.0.0.1:4100","download":"http://127.0.0.1:4101","usage":"http://127.0.0.1:4103"})", error);
  ASSERT_TRUE(origins) << error;
  apply_test_origins(c, *origins);
  const std::string key = "plugin:http|fetch";
  // One path on three origins: the new one passes, another port does not, and the production host
  // is gone, so the origin was replaced and not added.
  EXPECT_TRUE(shell::url_scope_allows(c.capability, key, "http://127.0.0.1:4100/api/v1/items"));
  EXPECT_FALSE(shell::url_scope_allows(c.capability, key, "http://127.0.0.1:4999/api/v1/items"));
  EXPECT_FALSE(shell::url_scope_allows(c.capability, key, "https://api.fenwright.com/api/v1/items"));
  EXPECT_FALSE(shell::url_scope_allows(c.capability, key, "https://download.fenwright.com/x"));
  // Roles left out keep their production hosts.
  EXPECT_TRUE(shell::url_scope_allows(c.capability, key, "https://fenwright.com/api/licensing/signup"));
  EXPECT_EQ(c.csp.find("https://download.fenwright.com"), std::string::npos);
  // Both usage hosts have given way to the single new origin.
  EXPECT_EQ(c.csp.find("posthog.com"), std::string::npos);
  // connect-src is the last directive, so this cut holds no other directive's sources.
  auto connect = c.csp.substr(c.csp.find("connect-src"));
  // The leading space shows that the origin stands as a source of its own.
  EXPECT_NE(connect.find(" http://127.0.0.1:4101"), std::string::npos) << c.csp;
  EXPECT_NE(connect.find(" http://127.0.0.1:4103"), std::string::npos) << c.csp;
  EXPECT_NE(connect.find("https://teenage.engineering"), std::string::npos);
  EXPECT_EQ(c.page_origins.at("network"), "http://127.0.0.1:4100");
  // Only the roles named in the setting are handed to the page.
  EXPECT_EQ(c.page_origins.count("site"), 0u);
}

}  // namespace
}  // namespace kestrine::config
