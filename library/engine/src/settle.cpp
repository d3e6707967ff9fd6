/*
 * Opens a library folder and settles its journal before handing the library over. Unsettled
 * operations are recovered oldest first, then settled ones past their retention are pruned, and
 * what still needs recovery is listed in the report. An error at any step ends the open and no
 * library is returned.
 */
#include "library/settle.h"

#include <algorithm>
#include <limits>

#include "fault_points.h"
#include "library/library_open.h"
#include "library/record_io.h"
#include "library/recovery.h"

namespace kestrine::library {

Result<StatusReport> settle_journal_at_open(Library& lib) {
  StatusReport report;
  report.libraryId = lib.info.libraryId;

  // Copies, so the recovery loop doesn't walk lib.journal while recover_op works on the library.
  std::vector<Op> unsettled;
  for (const auto& [id, op] : lib.journal) {
    if (!is_settled(op.state)) unsettled.push_back(op);
  }
  std::sort(unsettled.begin(), unsettled.end(), [](const Op& a, const Op& b) {
    if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
    // The id breaks ties, so operations with equal times recover in a fixed order.
    return a.id < b.id;
  });
  for (auto& op : unsettled) {
    auto r = recover_op(lib, std::move(op), std::nullopt);
    if (!r) return r.take_error();
    if (r->has_value()) report.recovered.push_back(**r);
  }

  const std::uint64_t now = lib.now_ms();
  std::vector<std::string> old;
  for (const auto& [id, op] : lib.journal) {
    if (!is_settled(op.state)) continue;
    // Caps at the largest value; a wrapped sum would be small and would prune the operation at
    // once.
    std::uint64_t until = op.updatedAt > std::numeric_limits<std::uint64_t>::max() - kJournalRetentionMs
                              ? std::numeric_limits<std::uint64_t>::max()
                              : op.updatedAt + kJournalRetentionMs;
    if (now >= until) old.push_back(id);
  }
  for (const auto& id : old) {
    auto name = record_file_name(id);
    if (!name) return name.take_error();
    // The file goes first: if that fails, the journal in memory still lists the operation.
    if (auto st = remove_record_file(lib.root / "journal" / *name); !st) return st.take_error();
    lib.journal.erase(id);
    report.pruned += 1;
  }

  // Read after recovery, so it includes operations that recovery itself left in this state.
  for (const auto& [id, op] : lib.journal) {
    if (op.state == OpState::RecoveryRequired) report.recoveryRequired.push_back(id);
  }
  std::sort(report.recoveryRequired.begin(), report.recoveryRequired.end());
  report.corrupt = lib.damaged;
  return report;
}

Result<std::unique_ptr<Library>> open_and_settle_library(const std::filesystem::path& root, std::string appId,
                                                         std::string appVersion, std::shared_ptr<Clock> clock) {
  auto lib = open_library_folder(root, std::move(appId), std::move(appVersion), std::move(clock));
  if (!lib) return lib.take_error();
  auto report = settle_journal_at_open(**lib);
  if (!report) return report.take_error();
  (*lib)->openReport = std::move(report).value();
  return std::move(lib).value();
}

}  // namespace kestrine::library
