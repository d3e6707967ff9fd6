#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "shell/paths.h"

namespace kestrine::shell {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

std::optional<std::string> lookup(const char* name, void* user) {
  auto& env = *static_cast<Env*>(user);
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

AppPaths resolve(Env env) { return resolve_app_paths("com.example.app", lookup, &env); }

TEST(AppPaths, FollowTheXdgVariables) {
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
    AppPaths p = resolve({{"HOME", "/h"}, {"XDG_DATA_HOME", bad}, {"XDG_CONFIG_HOME", bad}, {"XDG_DOCUMENTS_DIR", bad}});
    EXPECT_EQ(p.app_data, fs::path("/h/.local/share/com.example.app")) << bad;
    EXPECT_EQ(p.app_config, fs::path("/h/.config/com.example.app")) << bad;
    EXPECT_EQ(p.document, fs::path("/h/Documents")) << bad;
    EXPECT_EQ(p.download, fs::path("/h/Downloads")) << bad;
    EXPECT_FALSE(p.runtime) << bad;
  }
}

TEST(AppPaths, ReadTheUserDirsFile) {
  fs::path config = fs::temp_directory_path() / ("kestrine-paths-" + std::to_string(::getpid()));
  fs::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                              "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n";
  AppPaths p = resolve({{"HOME", "/h"}, {"XDG_CONFIG_HOME", config.string()}});
  EXPECT_EQ(p.document, fs::path("/h/Dokumente"));
  EXPECT_EQ(p.download, fs::path("/srv/incoming"));
  fs::remove_all(config);
}

TEST(UserDirs, ParsesLikeXdgUserDirs) {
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

}  // namespace
}  // namespace kestrine::shell
