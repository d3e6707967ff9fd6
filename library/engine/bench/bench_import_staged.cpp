// Importing a staged 256 MiB upload. Goals: no copy of the data when a hard link is
// possible, and at most 1.3 hash passes over it. The passes are read from the process's
// own I/O counters (/proc/self/io rchar and wchar); the time is set against one SHA-256
// pass over the same file measured in this run.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "library/commit_flows.h"
#include "library/hash.h"
#include "library/paths_names.h"
#include "library/settle.h"

namespace fs = std::filesystem;
using namespace kestrine::library;

namespace {

// 268,435,456 bytes, the unit in which the passes and copies below are counted.
constexpr std::uint64_t kBytes = 256ULL << 20;

struct IoCounters {
  std::uint64_t rchar = 0, wchar = 0;
};

// Each line of the file is a name with its colon and a number, so the stream reads them in pairs.
// rchar counts the bytes returned by read calls even when they come from the page cache, so a
// cached file does not hide a hash pass.
IoCounters io_counters() {
  IoCounters c;
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t v;
  while (in >> key >> v) {
    if (key == "rchar:") c.rchar = v;
    if (key == "wchar:") c.wchar = v;
  }
  return c;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/kestrine-bench-import-XXXXXX";
  // mkdtemp writes the final name over the X characters, which is why tmpl is a writable array.
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path base = tmpl;
  const fs::path root = base / "library";
  auto clock = std::make_shared<SystemClock>();
  auto opened = open_and_settle_library(root, "bench", "1", clock);
  if (!opened.ok()) {
    std::fprintf(stderr, "open: %s\n", opened.error().message().c_str());
    return 1;
  }
  auto& lib = **opened;
  lib.kinds["bench.item"] = KindRegistration{"bench.item", "Item", Relocation::KeepBoth, std::nullopt, true, false};

  const std::string id = new_uuid_v4();
  // The file is named after its id, and the import request refers to it by that id alone. An
  // ofstream creates no folders, so the library has to be opened before this point.
  const fs::path upload = root / "staging" / "uploads" / id;
  {
    // The enclosing block closes the stream, so all data has reached the file before it is hashed.
    // The fixed seed gives the same bytes on every run.
    std::ofstream out(upload, std::ios::binary);
    std::mt19937_64 rng(7);
    std::string block(1 << 20, '\0');
    for (std::uint64_t done = 0; done < kBytes; done += block.size()) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        std::uint64_t r = rng();
        std::memcpy(&block[i], &r, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }

  // Reference: one hash pass over the same (now cached) file.
  (void)hash_file(upload);
  auto t0 = std::chrono::steady_clock::now();
  auto ref = hash_file(upload);
  const double ref_s = seconds_since(t0);
  if (!ref.ok()) return 1;

  ImportRequest req;
  req.kind = "bench.item";
  req.name = "Big upload";
  req.members = {{"big.bin", "data", {MemberSource::Kind::Staged, id}}};
  req.appId = "bench";
  req.appVersion = "1";
  // Taken right around the import, because the counters cover the whole process and already
  // include writing the file and the two reference passes.
  const IoCounters before = io_counters();
  t0 = std::chrono::steady_clock::now();
  auto out = import_asset(lib, req);
  const double import_s = seconds_since(t0);
  const IoCounters after = io_counters();
  if (!out.ok()) {
    std::fprintf(stderr, "import: %s\n", out.error().message().c_str());
    return 1;
  }
  // One full read gives 1.0; the limit of 1.3 allows about 349 million bytes.
  const double read_passes = static_cast<double>(after.rchar - before.rchar) / static_cast<double>(kBytes);
  const double written = static_cast<double>(after.wchar - before.wchar) / static_cast<double>(kBytes);
  std::printf("import of a staged 256 MiB upload: %.3f s; one SHA-256 pass: %.3f s (%.0f MiB/s)\n", import_s, ref_s,
              256.0 / ref_s);
  std::printf("  time: %.2fx one hash pass\n", import_s / ref_s);
  std::printf("  data read: %.2f passes (goal at most 1.3)\n", read_passes);
  std::printf("  data written: %.4f copies (goal 0 with hard links)\n", written);
  // With an error code, remove_all reports failure without throwing, so a cleanup problem does not
  // change the result.
  std::error_code ec;
  lib.lock.release();
  fs::remove_all(base, ec);
  // The 0.01 leaves about 2.7 MB for small writes such as records, far less than a copy of the
  // data. Exit status 2 means a missed goal, 1 a failed step.
  return read_passes <= 1.3 && written < 0.01 ? 0 : 2;
}
