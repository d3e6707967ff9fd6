// Scratch folders of the share path: pruning removes only the service's own old folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/save_copy.h"

namespace fs = std::filesystem;
using kestrine::libsvc::fresh_scratch_folder;
using kestrine::libsvc::prune_scratch_folders;

namespace {

// Gives each test its own new folder under /tmp, so pruning can only meet what the test put there.
class ScratchFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kestrine-scratch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sets the last-write time `age` before now (negative: in the future).
  static void age(const fs::path& p, std::chrono::seconds by) {
    const auto t = std::chrono::system_clock::now() - by;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    struct timeval tv[2];
    // Both entries, access time and modification time, get the same instant, split into whole
    // seconds and the remaining microseconds.
    for (auto& v : tv) {
      v.tv_sec = us / 1000000;
      v.tv_usec = us % 1000000;
    }
    // lutimes changes a link itself and not its target. A failed assertion here returns from this
    // helper only; the calling test goes on, marked as failed.
    ASSERT_EQ(::lutimes(p.c_str(), tv), 0);
  }

  fs::path dir_;
};

// The three names differ only in their first digit, so age alone decides which of these folders is
// pruned.
constexpr const char* kUuidA = "0b6f4c1e-8d2a-4f3b-9c4d-5e6f7a8b9c0d";
constexpr const char* kUuidB = "1b6f4c1e-8d2a-4f3b-9c4d-5e6f7a8b9c0d";
constexpr const char* kUuidC = "2b6f4c1e-8d2a-4f3b-9c4d-5e6f7a8b9c0d";

TEST_F(ScratchFolders, PrunesOnlyOwnFoldersByAge) {
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    bool folder;
    std::chrono::seconds age;
    bool survives;
  };
  // Each row that survives despite its age breaks one condition: the name is not a UUID, or the
  // entry is not a folder.
  const Case cases[] = {
      {kUuidA, true, 23h, true},             // younger than a day
      {kUuidB, true, 24h, false},            // exactly a day
      {kUuidC, true, -1h, true},             // written in the future
      {"my-notes", true, 48h, true},         // not a folder this service made
      {"report.pdf", false, 48h, true},      // a user's file
      {"3b6f4c1e-8d2a-4f3b-9c4d-5e6f7a8b9c0d", false, 48h, true},  // a file, even UUID-named
  };
  for (const auto& c : cases) {
    const fs::path p = dir_ / c.name;
    if (c.folder) {
      fs::create_directory(p);
      // The file goes in before the folder is aged, because adding an entry sets the folder's
      // modification time to now. It also means that pruning has to remove a folder with content.
      std::ofstream(p / "copy.wav") << "x";
    } else {
      std::ofstream(p) << "x";
    }
    age(p, c.age);
  }
  prune_scratch_folders(dir_);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), c.survives) << c.name;
}

TEST_F(ScratchFolders, ABaseThatIsALinkIsNeverPruned) {
  using namespace std::chrono_literals;
  const fs::path real = dir_ / "real";
  fs::create_directory(real);
  fs::create_directory(real / kUuidA);
  // At 48 hours with a UUID name this folder would be pruned under a real base, so its survival
  // comes from the base being a link.
  age(real / kUuidA, 48h);
  fs::create_directory_symlink(real, dir_ / "link");
  prune_scratch_folders(dir_ / "link");
  EXPECT_TRUE(fs::exists(real / kUuidA));
}

TEST_F(ScratchFolders, FreshFolderCreatesTheBaseAndAUuidFolder) {
  // Neither "a" nor "b" exists yet, so the call has to create the whole chain of parents.
  const fs::path base = dir_ / "a" / "b";
  auto made = fresh_scratch_folder(base);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value().parent_path(), base);
  EXPECT_TRUE(fs::is_directory(made.value()));
  // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens.
  EXPECT_EQ(made.value().filename().string().size(), 36u);
  auto second = fresh_scratch_folder(base);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second.value(), made.value());
}

}  // namespace
