/*
 * Checks the session log's line format, its level filter and its rotation by size. Each test gets
 * an empty folder and a clock that stands still, so the stamps in the lines and in the names of
 * rotated files are known beforehand. The rotation tests that need a file of a certain size write
 * it with fill before they open the log, since opening may itself rotate the file.
 */
#include "desktop/session_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using kestrine::desktop::LogLevel;
using kestrine::desktop::SessionLog;
using kestrine::desktop::SessionLogOptions;

namespace {

class SessionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected stamps are the UTC reading of the fixed clock, so the local zone is set to
    // match.
    setenv("TZ", "UTC", 1);
    tzset();
    dir = fs::temp_directory_path() / ("kestrine-log-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  SessionLogOptions options(std::time_t now = 1741356309) {  // 2025-03-07 14:05:09 UTC
    SessionLogOptions o;
    o.folder = dir;
    // Captured by value, since the function is used after this call has returned.
    o.now = [now] { return now; };
    return o;
  }
  void fill(std::uintmax_t bytes) {
    std::ofstream f(dir / "session.log", std::ios::binary);
    f << std::string(bytes, 'x');
  }
  std::set<std::string> names() {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  std::string read(const std::string& name) {
    std::ifstream f(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  fs::path dir;
};

TEST_F(SessionLogTest, LineFormat) {
  struct Case {
    LogLevel level;
    const char* target;
    const char* expected;
  } cases[] = {
      {LogLevel::error, "app_lib::po33", "[2025-03-07][14:05:09][app_lib::po33][ERROR] m\n"},
      {LogLevel::warn, "app_lib", "[2025-03-07][14:05:09][app_lib][WARN] m\n"},
      {LogLevel::info, "webview", "[2025-03-07][14:05:09][webview][INFO] m\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SessionLog::format_line(1741356309, c.target, c.level, "m"), c.expected);
  }
}

TEST_F(SessionLogTest, DropsBelowInfo) {
  auto log = SessionLog::open(options());
  ASSERT_TRUE(log);
  log->write("t", LogLevel::debug, "hidden");
  log->write("t", LogLevel::trace, "hidden");
  log->write("t", LogLevel::info, "shown");
  // The log is still open here, so a line has to be in the file by the time write returns.
  EXPECT_EQ(read("session.log"), "[2025-03-07][14:05:09][t][INFO] shown\n");
}

// A file already at the limit is moved aside on opening, while one ten bytes short of it is left
// as it is. The rotated name carries the clock's time, and the new session.log starts empty.
TEST_F(SessionLogTest, RotatesAtStartOnlyFromTheLimit) {
  struct Case {
    std::uintmax_t existing;
    bool rotated;
  } cases[] = {{5'000'000, true}, {5'000'001, true}, {4'999'990, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fill(c.existing);
    auto log = SessionLog::open(options());
    ASSERT_TRUE(log);
    if (c.rotated) {
      EXPECT_EQ(names(), (std::set<std::string>{"session.log", "session_2025-03-07_14-05-09.log"}));
      EXPECT_EQ(fs::file_size(dir / "session_2025-03-07_14-05-09.log"), c.existing);
      EXPECT_EQ(fs::file_size(dir / "session.log"), 0u);
    } else {
      EXPECT_EQ(names(), (std::set<std::string>{"session.log"}));
      EXPECT_EQ(fs::file_size(dir / "session.log"), c.existing);
    }
  }
}

TEST_F(SessionLogTest, RotatesBeforeALineThatWouldPassTheLimitNeverSplittingIt) {
  fill(4'999'990);
  auto log = SessionLog::open(options());
  ASSERT_TRUE(log);
  // 36 + 1-byte message = 38 bytes: 4,999,990 + 38 > 5,000,000, so the line goes to a fresh file.
  log->write("t", LogLevel::info, "x");
  EXPECT_EQ(fs::file_size(dir / "session_2025-03-07_14-05-09.log"), 4'999'990u);
  EXPECT_EQ(read("session.log"), "[2025-03-07][14:05:09][t][INFO] x\n");
}

TEST_F(SessionLogTest, LineExactlyReachingTheLimitStays) {
  const std::string line = SessionLog::format_line(1741356309, "t", LogLevel::info, "x");
  // The line is 34 bytes, so the file starts at 4,999,966 and ends at exactly 5,000,000. A write
  // rotates only when the sum would pass the limit, whereas opening rotates at the limit itself.
  fill(5'000'000 - line.size());
  auto log = SessionLog::open(options());
  log->write("t", LogLevel::info, "x");
  EXPECT_EQ(names(), (std::set<std::string>{"session.log"}));
  EXPECT_EQ(fs::file_size(dir / "session.log"), 5'000'000u);
}

TEST_F(SessionLogTest, RotationsInOneSecondKeepEveryCopy) {
  SessionLogOptions o = options();
  o.max_bytes = 100;
  auto log = SessionLog::open(o);
  // Each line is 93 bytes, so with a limit of 100 no two fit in one file: five writes make four
  // rotations and five files. The clock stands still, so the four copies need distinct names or
  // one would replace another.
  for (int i = 0; i < 5; ++i) log->write("t", LogLevel::info, std::string(60, 'a' + i));
  auto n = names();
  EXPECT_EQ(n.size(), 5u);
  std::string all;
  for (const auto& name : n) all += read(name);
  for (int i = 0; i < 5; ++i) EXPECT_NE(all.find(std::string(60, 'a' + i)), std::string::npos);
}

}  // namespace
