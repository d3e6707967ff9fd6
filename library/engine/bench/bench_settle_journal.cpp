// Opening a library whose journal holds 10,000 settled operations: the journal pass
// (recovery of the unsettled ones, pruning of the old ones) must stay under 1 s. Shown
// beside the time the loaders take to read the same 10,000 files in this run.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "library/json_writer.h"
#include "library/library_open.h"
#include "library/paths_names.h"
#include "library/settle.h"

namespace fs = std::filesystem;
using namespace kestrine::library;

namespace {

constexpr int kOps = 10000;
constexpr std::uint64_t kDay = 86400000ULL;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Writes the journal straight to disk (no flush per file: setting up is not measured).
void fill_journal(const fs::path& root, ManualClock& clock, std::uint64_t age_ms) {
  fs::remove_all(root / "journal");
  fs::create_directories(root / "journal");
  for (int i = 0; i < kOps; ++i) {
    Op op = new_op(clock, i % 2 ? OpKind::Import : OpKind::DeleteToBin, new_uuid_v4(), new_uuid_v4());
    op.state = i % 3 ? OpState::Committed : OpState::Interrupted;
    op.history.push_back({OpState::Writing, clock.now_ms()});
    op.history.push_back({op.state, clock.now_ms()});
    op.createdAt = op.updatedAt = clock.now_ms() - age_ms;
    std::ofstream(root / "journal" / (op.id + ".json"), std::ios::binary) << op_json(op);
  }
}

int run(const char* label, const fs::path& root, const std::shared_ptr<ManualClock>& clock, std::uint64_t age_ms) {
  fill_journal(root, *clock, age_ms);
  auto t0 = std::chrono::steady_clock::now();
  auto lib = open_library_folder(root, "bench", "1", clock);
  const double load_s = seconds_since(t0);
  if (!lib.ok()) {
    std::fprintf(stderr, "open: %s\n", lib.error().message().c_str());
    return 1;
  }
  t0 = std::chrono::steady_clock::now();
  auto report = settle_journal_at_open(**lib);
  const double settle_s = seconds_since(t0);
  if (!report.ok()) {
    std::fprintf(stderr, "settle: %s\n", report.error().message().c_str());
    return 1;
  }
  std::printf("%s: journal pass %.3f s (goal under 1 s), %.2fx the loaders' %.3f s; pruned %llu\n", label, settle_s,
              settle_s / load_s, load_s, static_cast<unsigned long long>(report->pruned));
  return settle_s < 1.0 ? 0 : 2;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/kestrine-bench-settle-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = fs::path(tmpl) / "library";
  auto clock = std::make_shared<ManualClock>(1700000000000ULL);
  int status = run("10,000 settled ops, all recent", root, clock, kDay);
  status |= run("10,000 settled ops, all over 30 days old", root, clock, 31 * kDay);
  std::error_code ec;
  fs::remove_all(tmpl, ec);
  return status;
}
