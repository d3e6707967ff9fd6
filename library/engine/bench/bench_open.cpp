// Opening a library of 10,000 assets and 5,000 bin entries, warm (files in the page
// cache). Reference in the same run: reading the same 15,000 files raw, without parsing.
// Target: under 1.5 s.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/json_writer.h"
#include "library/library_open.h"
#include "library/paths_names.h"

using namespace kestrine::library;
using SteadyClock = std::chrono::steady_clock;

namespace {

double seconds_since(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

// The temporary stream is destroyed at the end of the statement, so the file is closed when this
// returns.
void put(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Builds a manifest whose fields vary with i, while the new id keeps the file names distinct.
AssetManifest sample_asset(int i) {
  AssetManifest a;
  a.id = new_uuid_v4();
  a.kind = i % 2 ? "po32.kit" : "po33.backup";
  a.name = "Item " + std::to_string(i);
  // Each digest is one hex digit repeated 64 times, chosen by (i + m) % 16: i = 15 with m = 1
  // gives all zeros. They have the length of a SHA-256 but match no real content.
  for (int m = 0; m < 3; ++m)
    a.members.push_back({"part" + std::to_string(m) + ".wav", "sha256:" + std::string(64, "0123456789abcdef"[(i + m) % 16]),
                         123456u + static_cast<unsigned>(m), "audio"});
  a.metadata = JsonValue::object({{"bpm", 120 + i % 40}, {"slots", JsonValue::array({1, 2, 3, 4})}});
  a.tags = {"drums", "tag" + std::to_string(i % 50)};
  a.provenance = {ProvenanceMethod::Imported, 1700000000000ULL + static_cast<unsigned>(i), "kestrine", "1.4.2",
                  std::nullopt, "file" + std::to_string(i) + ".wav"};
  a.createdAt = a.updatedAt = 1700000000000ULL + static_cast<unsigned>(i);
  return a;
}

// Times listing both folders and opening, reading and closing each file, with one 64 KiB buffer
// reused throughout. This is the file work without any parsing.
double raw_read_all(const std::filesystem::path& root) {
  auto t = SteadyClock::now();
  std::vector<char> buf(1 << 16);
  std::size_t total = 0;
  for (const char* folder : {"assets", "recycle"})
    for (const auto& e : std::filesystem::directory_iterator(root / folder)) {
      int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<std::size_t>(n);
      ::close(fd);
    }
  (void)total;
  return seconds_since(t);
}

}  // namespace

int main() {
  auto root = std::filesystem::temp_directory_path() / ("kestrine-bench-open-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "assets");
  std::filesystem::create_directories(root / "recycle");
  for (int i = 0; i < 10000; ++i) {
    auto a = sample_asset(i);
    put(root / "assets" / (a.id + ".json"), asset_manifest_json(a));
  }
  for (int i = 0; i < 5000; ++i) {
    RecycleEntry e;
    e.id = new_uuid_v4();
    e.kind = "po32.kit";
    e.name = "Binned " + std::to_string(i);
    e.deletedAt = 1700000000000ULL;
    e.expiresAt = bin_expiry(e.deletedAt);
    // Each bin entry embeds a full manifest, so it costs at least as much to read as an asset.
    e.content = sample_asset(i);
    put(root / "recycle" / (e.id + ".json"), recycle_entry_json(e));
  }

  // Starts at the same instant as the entries' deletedAt, so no time has passed for them when the
  // library opens.
  auto clock = std::make_shared<ManualClock>(1700000000000ULL);
  std::vector<double> opens;
  for (int run = 0; run < 4; ++run) {  // the first run warms the cache
    auto t = SteadyClock::now();
    auto lib = open_library_folder(root, "bench", "0", clock);
    double s = seconds_since(t);
    // Checking the counts keeps a run that skipped files from passing as a fast one. The time was
    // taken before this check. lib is destroyed at the end of each pass, before the folder is
    // opened again.
    if (!lib.ok() || (*lib)->assets.size() != 10000 || (*lib)->recycle.size() != 5000) {
      std::printf("open failed\n");
      std::filesystem::remove_all(root);
      return 1;
    }
    if (run > 0) opens.push_back(s);
  }
  std::vector<double> raws;
  // Runs after the opens, so the files are already in the page cache here too.
  for (int run = 0; run < 3; ++run) raws.push_back(raw_read_all(root));
  std::filesystem::remove_all(root);
  std::sort(opens.begin(), opens.end());
  std::sort(raws.begin(), raws.end());
  // Three samples remain once the first open is dropped, so index 1 is the true median; the raw
  // reads also number three.
  const double open_s = opens[opens.size() / 2];
  const double raw_s = raws[raws.size() / 2];
  std::printf("open: 10,000 assets + 5,000 bin entries in %.3f s (median of %zu warm runs)\n", open_s, opens.size());
  std::printf("reference: raw read of the same files %.3f s; open = %.1fx raw read\n", raw_s, open_s / raw_s);
  // An open of 0.75 s prints 0.50. A missed target changes only the text: the exit status stays 0,
  // and 1 is kept for a failed open.
  std::printf("ratio to target: %.2f of 1.5 s %s\n", open_s / 1.5, open_s < 1.5 ? "OK" : "OVER TARGET");
  return 0;
}
