/*
 * Pins the compiled-in context by comparing identity, window settings, policy and capability with
 * values written out again here, so a deliberate change has to be made in both places. Each test
 * builds its own context or capability and shares nothing with the others. The capability tests
 * collect the granted keys first and then compare counts and chosen scopes; the last test
 * exercises the version parser alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "config/app_context.h"

namespace kestrine::config {
namespace {

TEST(AppContext, CarriesTheProductIdentity) {
  shell::AppContext c = make_app_context(embedded_assets());
  EXPECT_EQ(c.product_name, "Kestrine");
  EXPECT_EQ(c.version, "1.4.2");
  EXPECT_EQ(c.semver.major, 1u);
  EXPECT_EQ(c.semver.minor, 4u);
  EXPECT_EQ(c.semver.patch, 2u);
  EXPECT_TRUE(c.identifier.ends_with(".kestrine"));
  // Two dots mean three labels: the reversed domain's two and the product.
  EXPECT_EQ(std::count(c.identifier.begin(), c.identifier.end(), '.'), 2);
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"kestrine"});
  // Compares addresses: the context points at the table it was given, so that table must outlive
  // it.
  EXPECT_EQ(c.assets, &embedded_assets());
}

TEST(AppContext, DeclaresOneHiddenFramelessMainWindow) {
  shell::AppContext c = make_app_context(embedded_assets());
  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Kestrine");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_EQ(w.min_width, 1200);
  EXPECT_EQ(w.min_height, 700);
  // The window starts hidden, so something must show it later; the page is granted the window
  // plugin's show command.
  EXPECT_FALSE(w.visible);
  // With no system frame, moving and closing fall to the page, which holds the start_dragging,
  // minimize and close commands.
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.drag_drop_handling);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_TRUE(w.form_autofill);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.shadow && w.focus);
}

TEST(AppContext, PolicyHasThreeDirectivesInOrder) {
  const std::string csp = make_app_context(embedded_assets()).csp;
  // Compares the whole text, so order and spacing count as well as the sources.
  EXPECT_EQ(csp,
            "default-src blob: data: filesystem: ws: wss: kestrine-app: 'unsafe-inline' 'self'; "
            "img-src 'self' data: blob: https:; "
            "connect-src 'self' ipc: http://ipc.localhost https://eu.posthog.com https://eu.i.posthog.com "
            "https://teenage.engineering https://download.fenwright.com");
  // With neither directive present, default-src governs scripts and styles, and its
  // 'unsafe-inline' applies to them.
  EXPECT_EQ(csp.find("script-src"), std::string::npos);
  EXPECT_EQ(csp.find("style-src"), std::string::npos);
}

TEST(Capability, GrantsTheListedCommandsOnly) {
  shell::Capability cap = main_capability();
  EXPECT_EQ(cap.windows, std::vector<std::string>{"main"});
  std::map<std::string, int> per_plugin;
  // Holds pointers into cap.commands, so that vector must not change while the map is in use.
  std::map<std::string, const shell::GrantedCommand*> by_key;
  for (const auto& g : cap.commands) {
    ASSERT_TRUE(g.key.starts_with("plugin:")) << g.key;
    // emplace reports false for a key already in the map, which is how a command granted twice is
    // caught.
    ASSERT_TRUE(by_key.emplace(g.key, &g).second) << "granted twice: " << g.key;
    // 7 is the length of "plugin:". In "plugin:fs|open" the bar is at 9, so two characters are
    // taken: "fs".
    per_plugin[g.key.substr(7, g.key.find('|') - 7)]++;
  }
  // Maps are compared whole, so a missing plugin, an additional one or a different count each
  // fail. The 6 of http are the five fetch commands that share the hosts, and fetch_download.
  const std::map<std::string, int> want = {
      {"app", 8},    {"deep-link", 1}, {"dialog", 3},   {"event", 4},    {"fs", 8},        {"http", 6},
      {"image", 5},  {"log", 1},       {"menu", 22},    {"notification", 16}, {"opener", 2}, {"os", 8},
      {"path", 8},   {"process", 2},   {"resources", 1}, {"fenwright-library", 47}, {"store", 14},
      {"transfer-output", 3}, {"tray", 12}, {"webview", 4}, {"window", 40}};
  EXPECT_EQ(per_plugin, want);
  for (const char* refused : {"plugin:fs|copy_file", "plugin:fenwright-review|request_review",
                              "plugin:window-state|save_window_state", "plugin:deep-link|register"}) {
    EXPECT_EQ(by_key.count(refused), 0u) << refused;
  }
  // A few scopes, and the one global deny of the file-system plugin.
  auto patterns = [&](const char* key) {
    // at() throws for a command that was not granted, so a missing key fails the test instead of
    // giving an empty list.
    std::vector<std::string> out;
    for (const auto& e : by_key.at(key)->allow) out.push_back(e.pattern);
    return out;
  };
  EXPECT_EQ(patterns("plugin:fs|read_dir"),
            (std::vector<std::string>{"$APPDATA/po33-kits", "$APPDATA/po33-kits/**", "$APPLOG"}));
  EXPECT_EQ(patterns("plugin:fs|mkdir").front(), "$DOCUMENT/Kestrine");
  // The kit export's partial archive can be removed under the name it is written as.
  const auto removable = patterns("plugin:fs|remove");
  for (const char* kept : {"$DOWNLOAD/po33-kit-for-corvel.zip", "$DOWNLOAD/po33-kit-for-corvel (*).zip"}) {
    EXPECT_NE(std::find(removable.begin(), removable.end(), kept), removable.end()) << kept;
  }
  EXPECT_EQ(patterns("plugin:opener|open_path"), std::vector<std::string>{"$DOWNLOAD/**"});
  EXPECT_EQ(patterns("plugin:http|fetch").size(), 5u);
  for (const auto& p : patterns("plugin:http|fetch")) EXPECT_TRUE(p.starts_with("https://") && p.ends_with("/*")) << p;
  // A streamed download lands straight in Downloads, nowhere below or beside it.
  EXPECT_EQ(patterns("plugin:http|fetch_download"), std::vector<std::string>{"$DOWNLOAD/*"});
  ASSERT_EQ(cap.global_scopes.size(), 1u);
  EXPECT_EQ(cap.global_scopes[0].plugin, "fs");
  ASSERT_EQ(cap.global_scopes[0].deny.size(), 1u);
  EXPECT_EQ(cap.global_scopes[0].deny[0].pattern, "$APPLOCALDATA/EBWebView/**");
}

// Runs both ways of building the capability: three commands for the window, none for a served
// page.
TEST(Capability, TheTransferOutputIsTheWindowsOnly) {
  // A served page plays its transfers itself: nothing there may reach the native stream.
  for (const bool window : {true, false}) {
    std::vector<std::string> granted;
    for (const auto& g : main_capability(window).commands) {
      if (g.key.starts_with("plugin:transfer-output|")) granted.push_back(g.key);
    }
    const auto want = window ? std::vector<std::string>{"plugin:transfer-output|play", "plugin:transfer-output|status",
                                                        "plugin:transfer-output|stop"}
                             : std::vector<std::string>{};
    EXPECT_EQ(granted, want) << (window ? "window" : "served");
    // Shows that make_app_context hands `window` on: if it were ignored, one of the two rounds
    // would differ by three commands.
    EXPECT_EQ(make_app_context(embedded_assets(), window).capability.commands.size(),
              main_capability(window).commands.size());
  }
}

// Exactly three numbers, with no prefix or suffix. A lone zero is accepted, as in "0.0.0", but a
// leading one is not, as in "01.4.2".
TEST(Version, ParsesPlainSemanticVersionsOnly) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {{"1.4.2", true}, {"0.0.0", true},  {"10.20.30", true}, {"1.4", false},     {"1.4.2.1", false},
               {"1.4.2-beta", false}, {"1.4.2+b", false}, {"01.4.2", false}, {"v1.4.2", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(shell::parse_version(c.text).has_value(), c.ok) << c.text;
}

}  // namespace
}  // namespace kestrine::config
