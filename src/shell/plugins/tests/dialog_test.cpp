/*
 * Checks which folder a file chooser opens at, using real folders under the temporary directory. A
 * table pairs each requested path with the expected folder, covering an existing folder, a file's
 * parent, and the fallbacks to Downloads and then home.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/plugins/dialog.h"

namespace kestrine::shell {
namespace {

namespace fs = std::filesystem;

TEST(ChooserStartFolder, OpensAtARealFolder) {
  const fs::path root = fs::temp_directory_path() / ("kestrine-chooser-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left.
  fs::remove_all(root);
  fs::create_directories(root / "home/Downloads");
  fs::create_directories(root / "home2");
  fs::create_directories(root / "chosen");
  // The temporary stream closes at the end of the statement, so the file exists before the cases
  // run.
  std::ofstream(root / "chosen/take.wav") << "x";
  AppPaths with_downloads;
  with_downloads.home = root / "home";
  with_downloads.download = root / "home/Downloads";
  AppPaths without_downloads;
  without_downloads.home = root / "home2";
  // This path is set but the folder is never created, which forces the fallback to home.
  without_downloads.download = root / "home2/Downloads";
  struct {
    const char* what;
    std::string default_path;
    const AppPaths& paths;
    fs::path want;
  } cases[] = {
      {"the remembered folder", (root / "chosen").string(), with_downloads, root / "chosen"},
      {"the folder of a file asked for", (root / "chosen/take.wav").string(), with_downloads, root / "chosen"},
      {"a new file's folder", (root / "chosen/new.wav").string(), with_downloads, root / "chosen"},
      {"nothing asked: Downloads", "", with_downloads, root / "home/Downloads"},
      {"a remembered folder that is gone: Downloads", (root / "gone/deeper").string(), with_downloads,
       root / "home/Downloads"},
      {"a relative path is not a folder", "chosen", with_downloads, root / "home/Downloads"},
      {"no Downloads folder: the home", "", without_downloads, root / "home2"},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::path(chooser_start_folder(c.default_path, c.paths)), c.want) << c.what;
  fs::remove_all(root);
}

}  // namespace
}  // namespace kestrine::shell
