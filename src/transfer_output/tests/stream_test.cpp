// The transfers' output against a sound server of the test's own (PulseAudio, a null sink):
// underflows are counted only when the output ran dry before the transfer's end.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "transfer_output/transfer_output.h"

extern char** environ;

namespace kestrine::transfer_output {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UnderflowBreaks, OnlyBeforeTheEnd) {
  struct Case {
    std::int64_t index;
    std::uint64_t total;
    bool all_written;
    bool breaks;
  } cases[] = {
      {0, 4000, false, true},        // ran dry at the start of the sound
      {3996, 4000, true, true},      // one frame short of the end, though all was written
      {4000, 4000, true, false},     // the natural end
      {8000, 4000, true, false},     // past it
      {-1, 4000, false, true},       // the server does not say: the feed had not finished
      {-1, 4000, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(underflow_breaks(c.index, c.total, c.all_written), c.breaks) << c.index << " of " << c.total;
  }
}

TEST(Rendered, KeepsTheLatestWithinItsBounds) {
  Rendered kept(1000);
  auto pcm = [](std::size_t n) {
    auto p = std::make_shared<Pcm>();
    p->samples.resize(n);
    return p;
  };
  std::vector<std::string> tokens;
  for (int i = 0; i < 6; ++i) tokens.push_back(kept.keep(pcm(10)));
  EXPECT_EQ(kept.find(tokens[0]), nullptr);
  EXPECT_EQ(kept.find(tokens[1]), nullptr);
  for (int i = 2; i < 6; ++i) EXPECT_NE(kept.find(tokens[i]), nullptr) << i;
  EXPECT_EQ(kept.find("r999"), nullptr);
  // One over the byte bound pushes out everything before it, never itself.
  const auto big = kept.keep(pcm(251));
  EXPECT_NE(kept.find(big), nullptr);
  EXPECT_EQ(kept.find(tokens[5]), nullptr);
}

// A PulseAudio server with a null sink, its socket in a folder of the test's own.
class SoundServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kestrine-pulse-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string socket = (dir_ / "native").string();
    std::string load_socket = "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
    std::string load_sink = "--load=module-null-sink sink_name=transfer_test rate=44100 channels=2";
    const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--disable-shm=yes", "--log-target=stderr", "--log-level=0", load_socket.c_str(),
                          load_sink.c_str(), nullptr};
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    for (int i = 0; pid_ && i < 150 && !fs::exists(socket); ++i) std::this_thread::sleep_for(100ms);
  }
  static void TearDownTestSuite() {
    if (pid_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    if (!pid_) GTEST_SKIP() << "pulseaudio is not installed";
  }

  // Two seconds of a tone.
  static std::shared_ptr<Pcm> tone() {
    auto p = std::make_shared<Pcm>();
    p->rate = 44100;
    p->samples.resize(2 * 44100);
    for (std::size_t i = 0; i < p->samples.size(); ++i) p->samples[i] = 0.5f * float(std::sin(i * 0.0628));
    return p;
  }
  // Until the server has played a little of it (a sink may hold a while before it first reads).
  static void until_playing(Stream& s) {
    for (int i = 0; i < 100 && s.status().position_s < 0.3; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(s.status().position_s, 0.3) << "the stream never played";
  }
  static Status until_done(Stream& s) {
    for (int i = 0; i < 200; ++i) {
      Status st = s.status();
      if (st.state != State::playing && st.state != State::paused) return st;
      std::this_thread::sleep_for(50ms);
    }
    return s.status();
  }

  static inline pid_t pid_ = 0;
  static inline fs::path dir_;
};

// A short buffer keeps the test short; the window's is kBufferMs.
constexpr std::uint32_t kTestBufferMs = 500;

TEST_F(SoundServer, AFeedHeldLongerThanTheBufferIsAGapAndAShortHoldIsNot) {
  struct Case {
    const char* what;
    std::chrono::milliseconds hold;
    bool gap;
  } cases[] = {{"played through", 0ms, false}, {"held 100 ms", 100ms, false}, {"held 1.5 s", 1500ms, true}};
  for (const auto& c : cases) {
    std::string error;
    auto s = Stream::open(tone(), error, kTestBufferMs);
    ASSERT_TRUE(s) << error;
    until_playing(*s);
    if (c.hold > 0ms) {
      s->hold_feed(true);
      std::this_thread::sleep_for(c.hold);
      s->hold_feed(false);
    }
    const Status st = until_done(*s);
    EXPECT_EQ(st.state, State::ended) << c.what;
    EXPECT_EQ(st.underflows > 0, c.gap) << c.what << ": " << st.underflows << " underflow(s)";
    EXPECT_DOUBLE_EQ(st.position_s, 2.0) << c.what;
  }
}

TEST_F(SoundServer, PausedAndStoppedTransfersCountNoGap) {
  std::string error;
  auto s = Stream::open(tone(), error, kTestBufferMs);
  ASSERT_TRUE(s) << error;
  until_playing(*s);
  s->pause(true);
  const double at = s->status().position_s;
  EXPECT_EQ(s->status().state, State::paused);
  std::this_thread::sleep_for(1000ms);
  EXPECT_NEAR(s->status().position_s, at, 0.15);
  s->pause(false);
  std::this_thread::sleep_for(600ms);
  EXPECT_GT(s->status().position_s, at);
  s->stop();
  const Status st = s->status();
  EXPECT_EQ(st.state, State::stopped);
  EXPECT_EQ(st.underflows, 0u);
  EXPECT_LT(st.position_s, 2.0);
}

TEST(NoSoundServer, OpenFailsWithAReason) {
  const char* was = std::getenv("PULSE_SERVER");
  const std::string saved = was ? was : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kestrine-no-server", 1);
  std::string error;
  auto s = Stream::open(std::make_shared<Pcm>(Pcm{{0.1f, 0.2f}, 44100, 1}), error);
  EXPECT_EQ(s, nullptr);
  EXPECT_NE(error.find("no sound server answered"), std::string::npos) << error;
  if (was) ::setenv("PULSE_SERVER", saved.c_str(), 1);
  else ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace kestrine::transfer_output
