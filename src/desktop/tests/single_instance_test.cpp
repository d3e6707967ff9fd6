/*
 * Checks that one copy runs per folder: the first acquire becomes the primary, and a later launch
 * sends its arguments and working folder over a socket in that folder and ends once it is
 * answered. Launches are forked, so that each one competes for the locks as a process of its own,
 * and their exit codes carry the result back. One test plays the running copy by hand, with a
 * second process holding the locks, to control the moment at which the socket starts to listen.
 */
#include "desktop/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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
    // The child leaves by _exit on each path, also after an exception, so it never goes on into
    // the test body or into TearDown, which would delete the folder under the parent. Code 3 means
    // another role and 4 an exception.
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
  // The space inside an argument and the empty last argument show that the list arrives item by
  // item and is not joined into one line and split again.
  const std::vector<std::vector<std::string>> launches = {
      {"/usr/bin/kestrine"}, {"/usr/bin/kestrine", "kestrine://auth?code=1"}, {"/usr/bin/kestrine", "a b", ""}};
  for (size_t i = 0; i < launches.size(); ++i) {
    pids.push_back(launch(launches[i], "/work/dir" + std::to_string(i)));
    // Each launch waits for its acknowledgement, so arrival order is launch order.
    while (got.size() < i + 1) g_main_context_iteration(ctx, TRUE);
  }
  for (pid_t pid : pids) {
    int status = 0;
    // Nothing iterates the context from here on, so the last launch must get its acknowledgement
    // without another turn of it, or this wait would not end.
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

// A running copy that is slow between taking the lock and listening on its socket (a
// loaded machine) holds the start lock meanwhile, as the real one does; a launch waits for
// it, longer than any retry would, and hands over. The starting copy is a process of its
// own: a lock taken here would be shared with the forked launch.
TEST_F(SingleInstanceTest, ALaunchWhileTheRunningCopyStartsHandsOverOnceItListens) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The starter writes to locked once it holds both locks. The test writes to go when the socket
  // listens, and closes it to end the starter.
  int locked[2], go[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t starter = fork();
  if (starter == 0) {
    // Holds the start lock and the lock until told, then only the lock until its end.
    ::close(go[1]);
    ::close(locked[0]);
    auto take = [&](const char* name) {
      int fd = ::open((folder + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(5);
      return fd;
    };
    int start = take("instance.start");
    // The descriptor is not kept but stays open, so this lock is held until the process ends.
    take("instance.lock");
    char c = 1;
    if (::write(locked[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) _exit(6);
    ::close(start);
    // The read gives zero only when every write end is closed: the test's own and the copy that
    // the launch inherits by fork.
    while (::read(go[0], &c, 1) > 0) {}
    _exit(0);
  }
  char c = 0;
  // Waits until both locks are held; a launch started earlier could take them and become the
  // running copy itself.
  ASSERT_EQ(::read(locked[0], &c, 1), 1);
  pid_t pid = launch({"/usr/bin/kestrine", "late"}, "/late");
  ::sleep(6);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the launch gave up while the running copy was starting";

  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = folder + "/instance.sock";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The socket is bound and listening before the start lock goes, because the launch may connect
  // as soon as it gets that lock.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::write(go[1], &c, 1), 1);  // the starting copy listens: it lets the start lock go
  std::string text;
  // With a launch that has already ended, accept would block for good. It is skipped then, and the
  // empty text fails the check below.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    char buf[4096];
    // Ends when the launch closes its sending side, which it has to do before it waits for the
    // answer.
    for (ssize_t n; (n = ::recv(peer, buf, sizeof buf, 0)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(::send(peer, "ok", 2, MSG_NOSIGNAL), 2);
    ::close(peer);
    waitpid(pid, &status, 0);
  }
  ::close(go[1]);
  int starter_status = 0;
  waitpid(starter, &starter_status, 0);
  EXPECT_EQ(WEXITSTATUS(starter_status), 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto got = kestrine::desktop::parse_hand_over(text);
  ASSERT_TRUE(got.has_value()) << text;
  EXPECT_EQ(got->args, (std::vector<std::string>{"/usr/bin/kestrine", "late"}));
  EXPECT_EQ(got->cwd, "/late");
  ::close(listener);
  for (int fd : {locked[0], locked[1], go[0]}) ::close(fd);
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
  // Lets the lock go first, so that the throw below comes from the link and not from a folder
  // still in use.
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
  // Copied before the changes below, since they may make the pointers from getenv invalid. From
  // then on the pointers only tell whether a variable was set.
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
  // This is well-formed JSON with valid args and cwd, so the reason to refuse it lies in the extra
  // member with its 200,000 nested arrays, which must not exhaust the stack either.
  std::string deep = "{\"args\":[],\"cwd\":\"\",\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  for (const std::string& bad : {std::string("{\"args\":[1],\"cwd\":\"\"}"), std::string("{\"args\":[]}"),
                                 std::string("[]"), std::string("{"), deep})
    EXPECT_FALSE(kestrine::desktop::parse_hand_over(bad)) << bad.substr(0, 40);
}

}  // namespace
