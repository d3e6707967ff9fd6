/*
 * Checks how the application's folders are worked out and made. Path resolution reads its
 * variables through a callback, so these tests answer from a map and do not depend on the
 * environment of whoever runs them. The user-dirs parser is tested on text and once through a real
 * file, and folder creation works on a scratch tree under the temporary directory that is removed
 * at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "shell/paths.h"

namespace kestrine::shell {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// `user` is the Env map passed beside the callback. A missing name gives nullopt while an empty
// value is returned as such, so unset and empty stay distinct cases.
std::optional<std::string> lookup(const char* name, void* user) {
  auto& env = *static_cast<Env*>(user);
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// The map is a by-value parameter, so the pointer to it is good only until this returns.
AppPaths resolve(Env env) { return resolve_app_paths("com.example.app", lookup, &env); }

TEST(AppPaths, FollowTheXdgVariables) {
  // The config folder does not exist, so no user-dirs.dirs file can take part in the result.
  AppPaths p = resolve({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/nonexistent-config"},
                        {"XDG_RUNTIME_DIR", "/run/u"}, {"XDG_DOCUMENTS_DIR", "/docs"}, {"XDG_DOWNLOAD_DIR", "/dl"}});
  EXPECT_EQ(p.app_data, fs::path("/d/com.example.app"));
  EXPECT_EQ(p.app_config, fs::path("/nonexistent-config/com.example.app"));
  EXPECT_EQ(p.app_log, fs::path("/d/com.example.app/logs"));
  EXPECT_EQ(p.app_local_data, p.app_data);
  EXPECT_EQ(p.document, fs::path("/docs"));
  EXPECT_EQ(p.download, fs::path("/dl"));
  EXPECT_EQ(p.runtime, fs::path("/run/u/com.example.app"));
}

TEST(AppPaths, FallBackToHomeWhenVariablesAreUnsetEmptyOrRelative) {
  for (const char* bad : {"", "relative/dir"}) {
    // The download and runtime variables are left out altogether, which covers the unset case
    // beside the empty and relative ones.
    AppPaths p = resolve({{"HOME", "/h"}, {"XDG_DATA_HOME", bad}, {"XDG_CONFIG_HOME", bad}, {"XDG_DOCUMENTS_DIR", bad}});
    EXPECT_EQ(p.app_data, fs::path("/h/.local/share/com.example.app")) << bad;
    EXPECT_EQ(p.app_config, fs::path("/h/.config/com.example.app")) << bad;
    EXPECT_EQ(p.document, fs::path("/h/Documents")) << bad;
    EXPECT_EQ(p.download, fs::path("/h/Downloads")) << bad;
    // Unlike the others, the runtime folder has no fallback under HOME and stays empty.
    EXPECT_FALSE(p.runtime) << bad;
  }
}

TEST(AppPaths, ReadTheUserDirsFile) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path config = fs::temp_directory_path() / ("kestrine-paths-" + std::to_string(::getpid()));
  fs::create_directories(config);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before resolve reads it.
  std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                              "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n";
  AppPaths p = resolve({{"HOME", "/h"}, {"XDG_CONFIG_HOME", config.string()}});
  EXPECT_EQ(p.document, fs::path("/h/Dokumente"));
  EXPECT_EQ(p.download, fs::path("/srv/incoming"));
  fs::remove_all(config);
}

TEST(UserDirs, ParsesLikeXdgUserDirs) {
  // When a name appears twice the last line wins, and the result is normalised:
  // "$HOME/../elsewhere" with home "/h" becomes "/elsewhere".
  struct {
    const char* text;
    const char* want;  // "" for none
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/h/Downloads"},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/h/b"},
      {"#XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", ""},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", ""},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", ""},
      {"XDG_DOWNLOAD_DIRX=\"$HOME/other\"\n", ""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/../elsewhere\"\n", "/elsewhere"},
  };
  for (const auto& c : cases) {
    auto got = read_user_dir(c.text, "XDG_DOWNLOAD_DIR", "/h");
    EXPECT_EQ(got ? got->string() : "", c.want) << c.text;
  }
}

TEST(PrivateFolder, MakesMissingFoldersForTheOwnerOnlyAndLeavesExistingOnes) {
  const fs::path root = fs::temp_directory_path() / ("kestrine-private-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "shared");
  // create_directories is subject to the umask, so the mode is set outright to give a known 0755.
  fs::permissions(root / "shared", fs::perms(0755));
  std::ofstream(root / "a-file") << "x";
  // Under a mask of 077 even a folder requested with 0777 would come out as 0700, and the check
  // would prove nothing.
  const mode_t old_mask = ::umask(0);  // the modes below must not depend on the caller's mask
  // The mask keeps the nine permission bits and drops set-id and sticky bits.
  auto mode = [](const fs::path& p) { return unsigned(fs::status(p).permissions()) & 0777u; };
  struct {
    const char* what;
    fs::path folder;
    bool ok;
    std::vector<std::pair<fs::path, unsigned>> modes;
  } cases[] = {
      {"one new folder", root / "Downloads", true, {{root / "Downloads", 0700}}},
      {"new parents too", root / "deep/er/dl", true, {{root / "deep", 0700}, {root / "deep/er/dl", 0700}}},
      {"an existing folder keeps its mode", root / "shared", true, {{root / "shared", 0755}}},
      {"a new folder inside an existing one", root / "shared/new/", true,
       {{root / "shared", 0755}, {root / "shared/new", 0700}}},
      {"a file in the way", root / "a-file", false, {}},
      {"a file in the way of a parent", root / "a-file/dl", false, {}},
  };
  for (const auto& c : cases) {
    std::error_code ec = create_private_folder(c.folder);
    EXPECT_EQ(!ec, c.ok) << c.what << ": " << ec.message();
    if (c.ok) {
      EXPECT_TRUE(fs::is_directory(c.folder)) << c.what;
    }
    // Parents are listed along with the target, so a new parent with wider access or a changed
    // existing one is noticed.
    for (const auto& [p, m] : c.modes) EXPECT_EQ(mode(p), m) << c.what << ": " << p;
  }
  ::umask(old_mask);
  fs::remove_all(root);
}

}  // namespace
}  // namespace kestrine::shell
