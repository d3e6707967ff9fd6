// File modes do not bind root, and CI runs the suite as root. A check that needs a mode to
// refuse runs through `as_unprivileged`: as root it runs in a forked child that has dropped
// to the unprivileged user nobody; as anyone else it runs in place.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kestrine::test_support {

inline constexpr uid_t kNobody = 65534;

// `owned` (whole trees) are handed to nobody first, so the check can use folders the test
// made as root. The child's failures are printed by GoogleTest in the child; the test
// fails when the child does.
template <class Check>
void as_unprivileged(Check&& check, const std::vector<std::filesystem::path>& owned = {}) {
  if (::geteuid() != 0) {
    check();
    return;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1) << "fork failed";
  if (pid == 0) {
    for (const auto& top : owned) {
      std::error_code ec;
      (void)::lchown(top.c_str(), kNobody, kNobody);
      for (std::filesystem::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        (void)::lchown(it->path().c_str(), kNobody, kNobody);
      }
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() == 0) {
      std::fprintf(stderr, "could not drop to user %u\n", unsigned(kNobody));
      ::_exit(3);
    }
    check();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the check as user " << kNobody << " failed (wait status " << status << ")";
}

}  // namespace kestrine::test_support
