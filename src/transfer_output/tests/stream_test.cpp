// The transfers' output against a sound server of the test's own (PulseAudio with a null sink,
// and a pipe sink read at a real clock standing in for a device): underflows are counted only
// when the output ran dry before the transfer's end, and a stall of the server itself counts
// as one where the device heard a gap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

TEST(StallWatch, TellsEveryGapTheDeviceHeard) {
  // Samples (wall time, device clock) in ms; a start moved later is a gap the device played.
  // The device clock already leaves out what the sink holds, so a gap shorter than the sink's
  // buffer counts as well.
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> samples;
    int late_ms;
    bool stalled;
  } cases[] = {
      {"on time", {{1000, 1}, {1100, 101}, {3000, 2001}}, 0, false},
      {"a gap of 800 ms", {{1000, 100}, {2000, 1100}, {3700, 2000}}, 800, true},
      {"caught up after a stall", {{1000, 100}, {2000, 500}, {3000, 2100}}, 0, false},
      {"a gap of 120 ms, shorter than a sink's buffer", {{1000, 100}, {2000, 1100}, {3120, 2100}}, 120, true},
      {"a gap of 20 ms", {{1000, 100}, {2000, 1100}, {3020, 2100}}, 20, true},
      {"15 ms, not heard as one", {{1000, 100}, {2000, 1100}, {3015, 2100}}, 15, false},
      {"one late reading, then on time", {{1000, 100}, {2000, 1100}, {2100, 1160}, {2150, 1250}}, 0, false},
      {"a late reading at the end", {{1000, 100}, {2000, 1100}, {2100, 1160}}, 0, false},
      {"a later start that holds", {{1000, 100}, {2000, 1100}, {2100, 1160}, {2200, 1260}, {2400, 1460}}, 40, true},
  };
  for (const auto& c : cases) {
    StallWatch w;
    EXPECT_FALSE(w.sample(500000, 0)) << c.what << ": before the device played";
    for (const auto& [at, played] : c.samples) EXPECT_TRUE(w.sample(at * 1000LL, played * 1000LL)) << c.what;
    EXPECT_EQ(w.late_us(), c.late_ms * 1000LL) << c.what;
    EXPECT_EQ(w.stalled(), c.stalled) << c.what;
  }
}

// The device a pipe sink stands in for: it takes the rate each second by the wall clock,
// whatever the pipe holds then, and counts what the pipe lacked as a gap it played.
class PipeDevice {
 public:
  static constexpr std::uint32_t kFrameBytes = 8;  // stereo 32-bit floats
  bool start(const fs::path& fifo) {
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  double gap_s() const { return double(gap_bytes_.load()) / kFrameBytes / 44100; }

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t due_before = 0;
    std::vector<char> buf(1 << 16);
    while (!done_) {
      std::this_thread::sleep_for(5ms);
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const auto due = static_cast<std::uint64_t>(elapsed * 44100) * kFrameBytes;
      std::uint64_t want = due - due_before;
      due_before = due;
      while (want > 0) {
        const ssize_t n = ::read(fd_, buf.data(), std::min<std::uint64_t>(want, buf.size()));
        if (n <= 0) break;
        want -= std::uint64_t(n);
      }
      gap_bytes_ += want;
    }
  }
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> gap_bytes_{0};
};

// A PulseAudio server with a null sink and a pipe sink read by a PipeDevice, its socket in a
// folder of the test's own.
class SoundServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kestrine-pulse-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string socket = (dir_ / "native").string();
    const fs::path fifo = dir_ / "device";
    std::string load_socket = "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
    std::string load_sink = "--load=module-null-sink sink_name=transfer_test rate=44100 channels=2";
    std::string load_pipe = "--load=module-pipe-sink sink_name=device file=" + fifo.string() +
                            " format=float32le rate=44100 channels=2";
    const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--disable-shm=yes", "--log-target=stderr", "--log-level=0", load_socket.c_str(),
                          load_sink.c_str(), load_pipe.c_str(), nullptr};
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    for (int i = 0; pid_ && i < 150 && !(fs::exists(socket) && fs::exists(fifo)); ++i) std::this_thread::sleep_for(100ms);
    device_started_ = pid_ && device_.start(fifo);
    ::setenv("PULSE_SINK", "transfer_test", 1);
  }
  static void TearDownTestSuite() {
    device_.stop();
    ::unsetenv("PULSE_SINK");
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

  // Seconds of a tone.
  static std::shared_ptr<Pcm> tone(int seconds = 2) {
    auto p = std::make_shared<Pcm>();
    p->rate = 44100;
    p->samples.resize(std::size_t(seconds) * 44100);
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
      if (st.state != State::playing) return st;
      std::this_thread::sleep_for(50ms);
    }
    return s.status();
  }

  static inline pid_t pid_ = 0;
  static inline fs::path dir_;
  static inline PipeDevice device_;
  static inline bool device_started_ = false;
};

// How far from 20 ms a heard gap must be for the test to hold the transfer to its verdict (s).
constexpr double kNearTheLineS = 0.004;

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

TEST_F(SoundServer, AStoppedTransferCountsNoGap) {
  std::string error;
  auto s = Stream::open(tone(), error, kTestBufferMs);
  ASSERT_TRUE(s) << error;
  until_playing(*s);
  s->stop();
  const Status st = s->status();
  EXPECT_EQ(st.state, State::stopped);
  EXPECT_EQ(st.underflows, 0u);
  EXPECT_LT(st.position_s, 2.0);
}

// The server itself stopped (SIGSTOP) mid-transfer: the stream never runs dry, as the server
// stopped reading it too. A device held to a real clock plays on from what its sink holds, then
// plays a gap; the transfer counts one exactly when the device heard 20 ms or more. A null sink
// catches up after the stall and plays none, and nothing is counted.
TEST_F(SoundServer, AStallOfTheServerCountsAGapWhereTheDeviceHeardOne) {
  ASSERT_TRUE(device_started_) << "the pipe sink's device did not start";
  struct Case {
    const char* what;
    const char* sink;
    std::chrono::milliseconds stall;
    double min_heard_s;  // what the device must hear at least, where the stall surely outlasts its sink
  } cases[] = {
      {"device, played through", "device", 0ms, 0},
      {"device, server stopped 0.15 s (within what the sink holds)", "device", 150ms, 0},
      {"device, server stopped 0.3 s", "device", 300ms, 0.05},
      {"device, server stopped 1 s", "device", 1000ms, 0.5},
      {"null sink, server stopped 1 s", "transfer_test", 1000ms, 0},
  };
  for (const auto& c : cases) {
    ::setenv("PULSE_SINK", c.sink, 1);
    std::string error;
    auto s = Stream::open(tone(3), error);
    ASSERT_TRUE(s) << error;
    until_playing(*s);
    const double gap_before = device_.gap_s();
    if (c.stall > 0ms) {
      ::kill(pid_, SIGSTOP);
      std::this_thread::sleep_for(c.stall);
      ::kill(pid_, SIGCONT);
    }
    const Status st = until_done(*s);
    const double heard = c.sink == std::string_view("device") ? device_.gap_s() - gap_before : 0;
    EXPECT_EQ(st.state, State::ended) << c.what;
    EXPECT_GE(heard, c.min_heard_s) << c.what;
    // Within a few ms of the line the device's reader and the server's clock may differ.
    if (std::abs(heard - 0.02) > kNearTheLineS) {
      EXPECT_EQ(st.underflows > 0, heard >= 0.02) << c.what << ": " << st.underflows << " gap(s) told; the device heard "
                                                  << heard << " s of gap";
    }
  }
  ::setenv("PULSE_SINK", "transfer_test", 1);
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
