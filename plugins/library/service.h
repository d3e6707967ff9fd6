// The service's state and the guards every command shares.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/json_writer.h"
#include "library/clock.h"
#include "library/commit.h"
#include "library/commit_flows.h"
#include "library/errors.h"
#include "library/library.h"
#include "library/result.h"
#include "library/library_plugin.h"
#include "upload_digest.h"

namespace kestrine::libsvc {

using library::Library;
using library::LibraryError;
using library::Result;
using library::Status;

// Running digests of the uploads being written, by id.
using UploadDigests = std::unordered_map<std::string, std::unique_ptr<UploadDigest>>;

// A staged upload as stage_bytes leaves it.
struct StagedObject {
  std::string id;
  std::string digest;
  std::uint64_t bytes = 0;
};

// Requests of one command waiting to run together under the library mutex (group commit,
// command_frame's run_batched). Guarded by its own mutex, never taken while it is held.
template <class In, class Out>
struct BatchQueue {
  struct Item {
    In in;
    std::function<void(Result<Out>)> done;
  };
  std::mutex mutex;
  std::vector<Item> items;
  // A task that will take the queue is on the blocking pool: later requests join its
  // batch rather than each holding a pool thread while they wait for the mutex.
  bool scheduled = false;
  // True when the caller must start that task.
  bool add(Item item) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(item));
    return !std::exchange(scheduled, true);
  }
  std::vector<Item> take() {
    std::lock_guard lock(mutex);
    scheduled = false;
    return std::exchange(items, {});
  }
};

// The open library behind the one library mutex. A body that ends abnormally while it
// holds the mutex marks it broken for the rest of the run.
struct SharedLibrary {
  std::mutex mutex;
  std::atomic<bool> broken = false;  // set under mutex (or stage_mutex)
  // Staged uploads in one body (stage_bytes) each write a new file of a fresh name and
  // touch nothing of the open library, so their batches run under this one, beside the
  // work under `mutex`.
  std::mutex stage_mutex;
  std::unique_ptr<Library> library;
  UploadDigests uploads;  // by upload id; guarded by mutex
  BatchQueue<library::ImportRequest, library::AssetOutcome> imports;
  BatchQueue<std::shared_ptr<const std::vector<std::uint8_t>>, StagedObject> stages;
};

struct OpenFailure {
  std::string message;
  bool locked = false;
};

// Three folder lists: copy sources, move sources, export destinations.
struct AllowedFolders {
  mutable std::shared_mutex lock;
  std::vector<std::filesystem::path> copy_sources;
  std::vector<std::filesystem::path> move_sources;
  std::vector<std::filesystem::path> export_destinations;
};

// Monotonic instants for undo tokens; a seam so tests can move time.
using MonoClock = std::function<std::chrono::steady_clock::time_point()>;

class UndoTokens {
 public:
  UndoTokens(std::chrono::milliseconds window, MonoClock now);
  std::string issue(const std::string& entry_id);
  std::optional<std::chrono::steady_clock::time_point> redeem(const std::string& entry_id, std::string_view token);
  void put_back(const std::string& entry_id, std::string token, std::chrono::steady_clock::time_point issued);
  std::chrono::milliseconds window() const { return window_; }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> map_;
  std::chrono::milliseconds window_;
  MonoClock now_;
};

// Test builds only: behaviour that tests need to reach failures of the frame.
struct TestHooks {
  std::string panic_command;  // this command's body throws inside the library mutex
};

struct LibraryState {
  // The once-set outcome of the open: unset, the open library, or why it failed.
  std::optional<std::variant<std::shared_ptr<SharedLibrary>, OpenFailure>> opened;
  std::variant<std::filesystem::path, std::string> root;
  std::string app_id;
  std::string app_version;
  std::shared_ptr<library::Clock> clock;
  std::shared_ptr<AllowedFolders> allowed = std::make_shared<AllowedFolders>();
  AccessHook access_hook;
  std::unique_ptr<UndoTokens> undo;
  TestHooks test;
};

// Builds the state and (when asked) opens the library on this thread.
std::shared_ptr<LibraryState> build_library_state(const LibraryPluginConfig& config,
                                                  std::variant<std::filesystem::path, std::string> root,
                                                  std::string app_id, std::string app_version,
                                                  std::shared_ptr<library::Clock> clock);

Status check_access(const AccessHook& hook, LibraryAccess access);
Result<std::shared_ptr<SharedLibrary>> opened_library(const LibraryState& state);
LibraryError open_failure_to_error(const OpenFailure& f);

// The canonical form of `path` when it lies at or below one of `folders`.
Result<std::filesystem::path> check_allowed_folder(std::string_view path, const std::vector<std::filesystem::path>& folders);
// Checks each file and move source and rewrites it to its canonical path.
Status resolve_member_sources(const AllowedFolders& allowed, std::vector<library::MemberInput>& members);

// {"code":..,"message":..}
void write_library_error(common::JsonWriter& w, const LibraryError& e);
std::string serialize_library_error(const LibraryError& e);

inline constexpr std::string_view kBrokenLibraryText = "the library stopped after an internal error; restart the app";

}  // namespace kestrine::libsvc
