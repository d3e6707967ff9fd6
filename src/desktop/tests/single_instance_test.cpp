#include "desktop/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using kestrine::desktop::HandOver;
using kestrine::desktop::SingleInstance;

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("kestrine-si-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    fs::create_directories(base);
    folder = (base / "app").string();
  }
  void TearDown() override { fs::remove_all(base); }

  // A later launch in its own process; exits 0 after handing over.
  pid_t launch(std::vector<std::string> args, std::string cwd) {
    pid_t pid = fork();
    if (pid == 0) {
      std::unique_ptr<SingleInstance> si;
      try {
        auto role = SingleInstance::acquire(folder, HandOver{args, cwd}, &si);
        _exit(role == SingleInstance::Role::handed_over ? 0 : 3);
      } catch (...) {
        _exit(4);
      }
    }
    return pid;
  }

  fs::path base;
  std::string folder;
};

TEST_F(SingleInstanceTest, LaterLaunchesHandOverInArrivalOrder) {
  std::unique_ptr<SingleInstance> primary;
  ASSERT_EQ(SingleInstance::acquire(folder, HandOver{{"/usr/bin/kestrine"}, "/"}, &primary),
            SingleInstance::Role::primary);
  GMainContext* ctx = g_main_context_new();
  std::vector<HandOver> got;
  primary->listen(ctx, [&](HandOver h) { got.push_back(std::move(h)); });

  std::vector<pid_t> pids;
  const std::vector<std::vector<std::string>> launches = {
      {"/usr/bin/kestrine"}, {"/usr/bin/kestrine", "kestrine://auth?code=1"}, {"/usr/bin/kestrine", "a b", ""}};
  for (size_t i = 0; i < launches.size(); ++i) {
    pids.push_back(launch(launches[i], "/work/dir" + std::to_string(i)));
    // Each launch waits for its acknowledgement, so arrival order is launch order.
    while (got.size() < i + 1) g_main_context_iteration(ctx, TRUE);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].args, launches[i]);
    EXPECT_EQ(got[i].cwd, "/work/dir" + std::to_string(i));
  }
  primary.reset();
  g_main_context_unref(ctx);
}

TEST_F(SingleInstanceTest, ReleasedLockLetsTheNextCopyRun) {
  {
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(SingleInstance::acquire(folder, {}, &first), SingleInstance::Role::primary);
  }
  std::unique_ptr<SingleInstance> second;
  EXPECT_EQ(SingleInstance::acquire(folder, {}, &second), SingleInstance::Role::primary);
}

TEST_F(SingleInstanceTest, FolderIsMadePrivateAndALinkIsRefused) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  std::unique_ptr<SingleInstance> si;
  ASSERT_EQ(SingleInstance::acquire(folder, {}, &si), SingleInstance::Role::primary);
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  si.reset();

  std::string link = (base / "link").string();
  fs::create_directory_symlink(folder, link);
  EXPECT_THROW(SingleInstance::acquire(link, {}, &si), std::runtime_error);
}

}  // namespace

namespace {

TEST(SingleInstanceFolder, WithoutARuntimeFolderEachHomeHasItsOwn) {
  const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* saved_home = std::getenv("HOME");
  std::string runtime = saved_runtime ? saved_runtime : "", home = saved_home ? saved_home : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("HOME", "/home/one", 1);
  std::string one = SingleInstance::default_folder("com.example.app");
  std::string again = SingleInstance::default_folder("com.example.app");
  ::setenv("HOME", "/home/two", 1);
  std::string two = SingleInstance::default_folder("com.example.app");
  if (saved_runtime) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(one, again);
  EXPECT_NE(one, two);
  EXPECT_EQ(one.rfind("/tmp/com.example.app-" + std::to_string(::getuid()) + "-", 0), 0u) << one;
}

TEST(HandOverMessage, ReadsWhatALaunchSendsAndNothingElse) {
  HandOver h{{"/usr/bin/kestrine", "kestrine://auth?code=1", "a \"b\""}, "/work"};
  auto back = kestrine::desktop::parse_hand_over(kestrine::desktop::hand_over_message(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
  std::string deep = "{\"args\":[],\"cwd\":\"\",\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  for (const std::string& bad : {std::string("{\"args\":[1],\"cwd\":\"\"}"), std::string("{\"args\":[]}"),
                                 std::string("[]"), std::string("{"), deep})
    EXPECT_FALSE(kestrine::desktop::parse_hand_over(bad)) << bad.substr(0, 40);
}

}  // namespace
