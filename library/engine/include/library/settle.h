// The journal pass at open: recovers every operation left unsettled by the last run, in
// the order they were begun, and prunes settled operations older than 30 days.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "library/library.h"
#include "library/result.h"

namespace kestrine::library {

// How long a settled operation stays in the journal.
inline constexpr std::uint64_t kJournalRetentionMs = 2592000000ULL;

// Runs once per open, after the loaders. The first error stops the pass.
Result<StatusReport> settle_journal_at_open(Library& lib);

// The whole open: the folder and its loaders, then the journal pass, whose report is kept
// in the library.
Result<std::unique_ptr<Library>> open_and_settle_library(const std::filesystem::path& root, std::string appId,
                                                         std::string appVersion, std::shared_ptr<Clock> clock);

}  // namespace kestrine::library
