/*
 * Checks glob matching, path normalisation, command grants, and path and URL scopes, mostly as
 * tables of inputs with the expected verdict. The scope tests share a fixture that builds a
 * throwaway directory tree and a capability whose patterns name those directories through $
 * variables. A scope is then made from the capability, one command key and the directories, and
 * asked about a path together with the paths the user picked. Matching functions are tested on
 * plain text first, so a failing scope row can be told apart from a failing glob.
 */
#include "shell/acl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

using namespace kestrine::shell;
namespace fs = std::filesystem;

TEST(PathGlob, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/d/*", "/d/a.txt", true},
      {"/d/*", "/d/sub/a.txt", false},  // '*' stays inside one segment
      {"/d/**", "/d/sub/deeper/a.txt", true},
      {"/d/**", "/d", true},
      {"/d/*.mtpreset", "/d/kick.mtpreset", true},
      {"/d/*.mtpreset", "/d/kick.mtpreset.zip", false},
      {"/d/session_*.log", "/d/session_2025-03-07_14-05-09.log", true},
      {"/d/session.log.*", "/d/session.log.1", true},
      {"/d/session.log.*", "/d/session.log", false},
      {"/d/exact.zip", "/d/exact.zip", true},
      {"/d/exact.zip", "/d/exact.zipx", false},
      {"/d/a/**/z", "/d/a/z", true},
      {"/d/a/**/z", "/d/a/b/c/z", true},
      {"/d/a/**/z", "/d/a/b/c/y", false},
      {"/d/[ab]", "/d/a", false},  // only '*' is special
  };
  for (const auto& c : cases) EXPECT_EQ(path_glob_match(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

TEST(UrlGlob, Table) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {"https://*", "https://example.com/a/b?c", true},
      {"https://*", "http://example.com/", false},
      {"mailto:*", "mailto:someone@example.com", true},
      {"https://maker.example/*", "https://maker.example/path/x", true},
      {"https://maker.example/*", "https://maker.example.evil.test/", false},
      {"https://maker.example/*", "https://maker.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_glob_match(c.pattern, c.url), c.match) << c.pattern << " ~ " << c.url;
}

// Doubled slashes, "." segments and a trailing slash are dropped, but ".." is refused rather than
// worked out: "/a/../b" gives no value, not "/b". Relative and empty paths give no value either.
TEST(NormalizePath, Table) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"/a//b/./c", "/a/b/c"}, {"/a/b/", "/a/b"}, {"relative/x", nullptr}, {"/a/../b", nullptr},
      {"/a/b/..", nullptr},    {"", nullptr},     {"/", "/"},
  };
  for (const auto& c : cases) {
    auto got = normalize_scope_path(c.in);
    if (c.out) {
      // ASSERT rather than EXPECT, as the next line dereferences the optional.
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out);
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
}

// Each refusal breaks one condition: a command or plugin that is not listed, another window label,
// or a page that is not local.
TEST(Capability, GrantsOnlyListedKeysToTheMainWindowsLocalPages) {
  Capability cap;
  cap.windows = {"main"};
  cap.local_pages_only = true;
  // The scope lists are empty, yet read_file is granted below: whether a command may be called is
  // decided apart from which paths it may touch.
  cap.commands = {{"plugin:fs|read_file", {}, {}}, {"plugin:log|log", {}, {}}};
  EXPECT_TRUE(capability_grants(cap, "plugin:fs|read_file", Caller{"main", true}));
  EXPECT_FALSE(capability_grants(cap, "plugin:fs|copy_file", Caller{"main", true}));
  EXPECT_FALSE(capability_grants(cap, "plugin:fenwright-review|request_review", Caller{"main", true}));
  EXPECT_FALSE(capability_grants(cap, "plugin:log|log", Caller{"second", true}));
  EXPECT_FALSE(capability_grants(cap, "plugin:log|log", Caller{"main", false}));
}

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's tree;
    // remove_all then clears what an earlier run with the same id may have left.
    root = fs::temp_directory_path() / ("kestrine-acl-" + std::to_string(::getpid()));
    fs::remove_all(root);
    paths.app_data = root / "data";
    paths.app_local_data = root / "local";
    paths.app_log = root / "data/logs";
    paths.document = root / "Documents";
    paths.download = root / "Downloads";
    for (auto* p : {&paths.app_data, &paths.app_local_data, &paths.app_log, &paths.document, &paths.download})
      fs::create_directories(*p);
    fs::create_directories(paths.app_data / "po33-kits/kit");
    fs::create_directories(paths.app_data / "library");
    fs::create_directories(paths.download / "sub");
    // The '..' row and the link row of the table both lead to this file. It exists, so their
    // refusal can't come from a missing target.
    std::ofstream(paths.app_data / "library/library.json") << "{}";
    fs::create_directory_symlink(paths.app_data / "library", paths.app_data / "po33-kits/escape");
    cap.windows = {"main"};
    auto p = [](const char* s) { return ScopeEntry{ScopeEntry::Kind::path, s}; };
    cap.commands = {
        {"plugin:fs|write_file", {p("$DOWNLOAD/*"), p("$APPDATA/po33-kits/**")}, {}},
        {"plugin:fs|read_dir", {p("$APPLOG")}, {}},
        {"plugin:fs|remove", {p("$DOWNLOAD/*.mtpreset"), p("$APPLOG/session_*.log")}, {}},
    };
    // The last list holds denials. This one is set for the whole fs plugin, so it also binds
    // write_file, whose own entry has none.
    cap.global_scopes = {{"fs", {}, {p("$APPLOCALDATA/EBWebView/**")}}};
  }
  void TearDown() override { fs::remove_all(root); }
  std::string at(const fs::path& p) { return p.string(); }

  fs::path root;
  AppPaths paths;
  Capability cap;
};

TEST_F(ScopeTest, Table) {
  PickedPaths picked;
  picked.add_file(at(paths.download / "sub/picked.wav"));
  picked.add_file(at(paths.app_local_data / "EBWebView/picked"));
  struct Case {
    const char* key;
    std::string path;
    bool allowed;
  } cases[] = {
      {"plugin:fs|write_file", at(paths.download / "kit.wav"), true},
      {"plugin:fs|write_file", at(paths.download / "sub/kit.wav"), false},        // '*' is one segment
      {"plugin:fs|write_file", at(paths.download / "sub/picked.wav"), true},      // picked in a dialog
      {"plugin:fs|write_file", at(paths.app_data / "po33-kits/kit/1.f32"), true},  // '**'
      {"plugin:fs|write_file", at(paths.app_data / "po33-kits/../library/library.json"), false},  // '..'
      {"plugin:fs|write_file", at(paths.app_data / "po33-kits/escape/library.json"), false},     // link out
      {"plugin:fs|write_file", at(paths.app_local_data / "EBWebView/picked"), false},  // deny beats picked
      {"plugin:fs|write_file", at(paths.document / "Kestrine/x"), false},
      {"plugin:fs|read_dir", at(paths.app_log), true},
      {"plugin:fs|read_dir", at(paths.app_log / "session.log"), false},
      {"plugin:fs|remove", at(paths.download / "kick.mtpreset"), true},
      {"plugin:fs|remove", at(paths.download / "kick.wav"), false},
      {"plugin:fs|remove", at(paths.app_log / "session_2025-03-07_14-05-09.log"), true},
      {"plugin:fs|remove", at(paths.app_log / "session.log"), false},
      {"plugin:fs|copy_file", at(paths.download / "kit.wav"), false},  // no scope at all
      {"plugin:fs|write_file", "relative.wav", false},
  };
  for (const auto& c : cases) {
    // A scope belongs to one command key, so the same path can differ by row: kit.wav in the
    // download folder is allowed for write_file and refused for copy_file, which the capability
    // does not list.
    PathScope scope(cap, c.key, paths);
    EXPECT_EQ(scope.allows(c.path, &picked), c.allowed) << c.key << " " << c.path;
  }
}

// Neither folder matches a write_file entry, so the picks alone decide. "deeper" begins with the
// text "deep", which shows that a picked folder is compared by whole segments and not as a string
// prefix. The folders are never created on disk.
TEST_F(ScopeTest, PickedFoldersCoverTheirContentsOnlyWhenRecursive) {
  PickedPaths picked;
  picked.add_folder(at(root / "flat"), false);
  picked.add_folder(at(root / "deep"), true);
  PathScope scope(cap, "plugin:fs|write_file", paths);
  EXPECT_TRUE(scope.allows(at(root / "flat/a.wav"), &picked));
  EXPECT_FALSE(scope.allows(at(root / "flat/sub/a.wav"), &picked));
  EXPECT_TRUE(scope.allows(at(root / "deep/sub/a.wav"), &picked));
  EXPECT_FALSE(scope.allows(at(root / "deeper/a.wav"), &picked));
}

// Addresses are judged per command: an http address fits an entry of open_url, but fetch lists
// only https for its one host and refuses it.
TEST(UrlScope, AllowsOnlyListedAddresses) {
  Capability cap;
  auto u = [](const char* s) { return ScopeEntry{ScopeEntry::Kind::url, s}; };
  cap.commands = {{"plugin:opener|open_url", {u("https://*"), u("http://*"), u("mailto:*")}, {}},
                  {"plugin:http|fetch", {u("https://maker.example/*")}, {}}};
  EXPECT_TRUE(url_scope_allows(cap, "plugin:opener|open_url", "mailto:a@b.c"));
  EXPECT_FALSE(url_scope_allows(cap, "plugin:opener|open_url", "file:///etc/passwd"));
  EXPECT_TRUE(url_scope_allows(cap, "plugin:http|fetch", "https://maker.example/api"));
  EXPECT_FALSE(url_scope_allows(cap, "plugin:http|fetch", "http://maker.example/api"));
}
