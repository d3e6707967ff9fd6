// flush_files: each descriptor's own outcome, in order, all in by the time it returns,
// also with several callers at once. close_later: each descriptor handed over is closed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "lib_test_support.h"
#include "library/flush.h"

using namespace kestrine::library;
using namespace kestrine::library::testing;

namespace {

// Descriptors of each sort and the outcome fsync gives them.
struct Fds {
  explicit Fds(const TempFolder& dir) {
    file = ::open((dir / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::pipe(pipe_ends), 0);
    EXPECT_EQ(::write(file, "x", 1), 1);
  }
  ~Fds() {
    for (int fd : {file, folder, pipe_ends[0], pipe_ends[1]}) ::close(fd);
  }
  // The i-th of a repeating list of sorts, with what fsync answers for it.
  std::pair<int, int> nth(std::size_t i) const {
    switch (i % 4) {
      case 0: return {file, 0};
      case 1: return {-1, EBADF};
      case 2: return {pipe_ends[0], EINVAL};
      default: return {folder, 0};
    }
  }
  int file = -1, folder = -1;
  int pipe_ends[2] = {-1, -1};
};

std::pair<std::vector<int>, std::vector<int>> list_of(const Fds& fds, std::size_t n, std::size_t shift) {
  std::vector<int> in, want;
  for (std::size_t i = 0; i < n; ++i) {
    auto [fd, err] = fds.nth(i + shift);
    in.push_back(fd);
    want.push_back(err);
  }
  return {in, want};
}

TEST(FlushFiles, EachOutcomeInItsPlace) {
  TempFolder dir;
  Fds fds(dir);
  for (std::size_t n : {0u, 1u, 2u, 5u, 64u}) {
    for (std::size_t shift : {0u, 1u, 2u}) {
      auto [in, want] = list_of(fds, n, shift);
      EXPECT_EQ(flush_files(in), want) << n << " descriptors from sort " << shift;
    }
  }
}

TEST(FlushFiles, SeveralCallersAtOnce) {
  TempFolder dir;
  Fds fds(dir);
  std::vector<std::thread> callers;
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        auto [in, want] = list_of(fds, 3 + (t + round) % 21, t);
        mismatches[t] += flush_files(in) != want;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace

TEST(CloseLater, ClosesEachDescriptorHandedOver) {
  // The read end of each pipe sees the end of the stream once its write end is closed.
  for (std::size_t n : {0u, 1u, 40u}) {
    std::vector<int> reads, writes;
    for (std::size_t i = 0; i < n; ++i) {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      reads.push_back(ends[0]);
      writes.push_back(ends[1]);
    }
    close_later(writes);
    for (int fd : reads) {
      char c;
      EXPECT_EQ(::read(fd, &c, 1), 0) << n << " descriptors";
      ::close(fd);
    }
  }
}

TEST(CloseLater, AForkedChildClosesItsOwn) {
  close_later({::dup(0)});  // the thread has started in this process
  int data[2], hold[2];
  ASSERT_EQ(::pipe2(data, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's copy of the write end goes through close_later; the child then stays
    // alive until the parent has seen the end of the stream.
    ::close(data[0]);
    ::close(hold[1]);
    close_later({data[1]});
    char c;
    (void)::read(hold[0], &c, 1);
    _exit(0);
  }
  ::close(data[1]);
  ::close(hold[0]);
  char c;
  EXPECT_EQ(::read(data[0], &c, 1), 0);
  ::close(hold[1]);
  ::close(data[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(FlushFiles, ChildrenForkedWhileOthersFlushFlushOnTheirOwn) {
  // The crash tests fork at every step while the parent's helpers come and go: a child's copy
  // of the pool could hold waiters that do not exist in it, and waking them hung for ever.
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) fds.push_back(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) (void)flush_files(fds);
  });
  int finished = 0;
  constexpr int kChildren = 20;
  for (int n = 0; n < kChildren; ++n) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(5);
      const std::vector<int> errs = flush_files(fds);
      _exit(errs.size() == fds.size() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++finished;
  }
  stop = true;
  busy.join();
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(finished, kChildren) << "children that did not finish their flush";
}
