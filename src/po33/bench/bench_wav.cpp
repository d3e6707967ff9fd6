// Backup WAV reading and conversion to interleaved floats, in MB of file per second,
// against a plain memcpy of the same bytes measured in the same run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "po33/po33.h"

using namespace kestrine::po33;

namespace {

// Builds a stereo WAV in memory with a 44-byte header. At 16 bits, 48000 Hz and 60 s that is
// 2,880,000 frames, 11,520,000 data bytes and a file of 11,520,044 bytes. The data size is held in
// 32 bits, as in the header.
std::vector<std::uint8_t> make_wav(std::uint16_t format, std::uint16_t bits, std::uint32_t rate, double seconds) {
  const std::uint64_t frames = std::uint64_t(rate * seconds);
  const std::uint32_t data = std::uint32_t(frames * 2 * (bits / 8));
  std::vector<std::uint8_t> b;
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF"); put(36 + data, 4); tag("WAVE");
  tag("fmt "); put(16, 4); put(format, 2); put(2, 2); put(rate, 4); put(rate * 2 * (bits / 8), 4); put(2 * (bits / 8), 2); put(bits, 2);
  tag("data"); put(data, 4);
  const std::size_t start = b.size();
  b.resize(start + data);
  std::uint32_t x = 12345;
  for (std::size_t i = start; i < b.size(); ++i) {
    // The unsigned product wraps, and the fixed seed gives the same bytes on each run. The top
    // byte is taken because the low bits of such a generator repeat quickly.
    x = x * 1664525u + 1013904223u;
    b[i] = std::uint8_t(x >> 24);
  }
  if (format == 3) {  // keep the floats finite and in range
    for (std::size_t i = start; i + 4 <= b.size(); i += 4) {
      // Four random bytes read directly as a float could be NaN or infinite. They are taken as a
      // 32-bit integer instead and scaled by about 2^-31, so the result stays between -1 and 1.
      float f = float(std::int32_t(b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (std::uint32_t(b[i + 3]) << 24))) * 4.6566e-10f;
      std::memcpy(&b[i], &f, 4);
    }
  }
  return b;
}

template <class F>
double best_seconds(int runs, F f) {
  // The shortest run is kept, as it is the one least disturbed by the rest of the system.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    std::uint16_t format, bits;
  } cases[] = {{"PCM 16-bit", 1, 16}, {"PCM 24-bit", 1, 24}, {"PCM 32-bit", 1, 32}, {"float 32-bit", 3, 32}};
  int status = 0;
  for (const auto& c : cases) {
    auto file = make_wav(c.format, c.bits, 48000, 60.0);
    std::vector<std::uint8_t> copy(file.size());
    const double t_copy = best_seconds(7, [&] {
      std::memcpy(copy.data(), file.data(), file.size());
      // Tells the compiler that the copied bytes may be read, so that it can't drop the memcpy.
      asm volatile("" : : "r"(copy.data()) : "memory");
    });
    std::uint64_t frames = 0;
    const double t_read = best_seconds(7, [&] {
      auto r = read_backup_wav(file.data(), file.size());
      if (!r) {
        std::printf("%s: %s\n", c.name, r.error().detail.c_str());
        // A failed read makes the program exit with 1. Missing the speed goal just adds a note to
        // the printed line.
        status = 1;
        return;
      }
      frames = r->frames;
    });
    const double mb = double(file.size()) / 1e6;
    std::printf("read_backup_wav %-12s 60 s @48 kHz (%.0f MB, %llu frames): %.0f MB/s; memcpy %.0f MB/s; x%.2f memcpy time%s\n",
                c.name, mb, (unsigned long long)frames, mb / t_read, mb / t_copy, t_read / t_copy,
                mb / t_read >= 400 ? "" : "  [below the 400 MB/s goal]");
  }
  return status;
}
