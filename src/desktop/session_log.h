// The session log: one file "session.log" in the log folder, lines of the form
// "[date][time][target][LEVEL] message" in local time, level info and above, rotated
// to "session_YYYY-MM-DD_HH-MM-SS.log" before a line would take it past the limit.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace kestrine::desktop {

enum class LogLevel { trace, debug, info, warn, error };

struct SessionLogOptions {
  std::filesystem::path folder;
  std::string base_name = "session";
  std::uint64_t max_bytes = 5'000'000;
  // Seconds since the epoch; tests pin it. Formatted in local time.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

class SessionLog {
 public:
  // Opens (creating the folder) and rotates a file that already holds max_bytes or more.
  // Returns nullptr when the folder or file cannot be opened; logging is then a no-op.
  static std::shared_ptr<SessionLog> open(SessionLogOptions options);
  ~SessionLog();

  // Writes one line unless the level is below info. Thread-safe; never splits a line.
  void write(std::string_view target, LogLevel level, std::string_view message);

  std::filesystem::path path() const;

  // "[2025-03-07][14:05:09][app_lib][INFO] message\n"
  static std::string format_line(std::time_t when, std::string_view target, LogLevel level,
                                 std::string_view message);

 private:
  struct Impl;
  explicit SessionLog(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The process-wide log that native code writes through; empty until installed.
void install_session_log(std::shared_ptr<SessionLog> log);
void log_line(std::string_view target, LogLevel level, std::string_view message);
inline void log_info(std::string_view target, std::string_view message) { log_line(target, LogLevel::info, message); }
inline void log_warn(std::string_view target, std::string_view message) { log_line(target, LogLevel::warn, message); }
inline void log_error(std::string_view target, std::string_view message) { log_line(target, LogLevel::error, message); }

// A formatting front for one target, e.g. logger("app_lib::po33")->error("vorlig ABI {} ...", v).
// Records go to the installed session log (or nowhere before it is installed).
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace kestrine::desktop
