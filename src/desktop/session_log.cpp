/*
 * Appends time-stamped lines to one log file and moves that file aside when the next line would
 * take it past its size limit. Native code reaches it by log_line or through a spdlog logger,
 * whose sink forwards to log_line as well; log_line then writes to whichever log is installed at
 * that moment. Two locks are involved: a global one for the installed log and the logger table,
 * and one in each log for its descriptor, size and rotation.
 */
#include "desktop/session_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace kestrine::desktop {
namespace fs = std::filesystem;

namespace {

const char* level_text(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "TRACE";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warn: return "WARN";
    case LogLevel::error: return "ERROR";
  }
  return "INFO";
}

// Uses localtime_r because lines are formatted on the calling threads, outside the log's lock, and
// localtime's shared buffer could be overwritten between them.
std::tm local_tm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string SessionLog::format_line(std::time_t when, std::string_view target, LogLevel level,
                                    std::string_view message) {
  std::tm tm = local_tm(when);
  char stamp[48];
  // tm counts years from 1900 and months from 0, so 125 and 2 print as 2025 and 03.
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d][", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line += target;
  line += "][";
  line += level_text(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

struct SessionLog::Impl {
  SessionLogOptions options;
  fs::path file;
  std::mutex mutex;
  int fd = -1;
  // Bytes in the open file: read by fstat on opening, then counted up by write, so the limit check
  // needs no system call.
  std::uint64_t size = 0;

  bool open_file() {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st{};
    size = fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
  }

  // Moves the file aside under its time-stamped name and starts a fresh one. Never
  // replaces an earlier rotated copy: a clash within one second gets a counter.
  void rotate() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::tm tm = local_tm(options.now());
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string base = options.base_name + "_" + stamp;
    for (int n = 0; n < 1000; ++n) {
      fs::path target = options.folder / (n == 0 ? base + ".log" : base + "-" + std::to_string(n) + ".log");
      // link fails with EEXIST when the target exists, where rename would replace it. Two
      // rotations at 14:05:09 on 2025-03-07 give session_2025-03-07_14-05-09.log and
      // session_2025-03-07_14-05-09-1.log.
      if (::link(file.c_str(), target.c_str()) == 0) {
        ::unlink(file.c_str());
        break;
      }
      if (errno != EEXIST) {
        std::error_code ec;
        fs::rename(file, target, ec);  // file systems without hard links
        break;
      }
    }
    // Creates the fresh file. If the old one could not be moved, this opens it again and lines go
    // on being appended to it.
    open_file();
  }
};

SessionLog::SessionLog(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SessionLog::~SessionLog() {
  if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
}

std::shared_ptr<SessionLog> SessionLog::open(SessionLogOptions options) {
  std::error_code ec;
  fs::create_directories(options.folder, ec);
  auto impl = std::make_unique<Impl>();
  // The path is built before `options` is moved away, and rotate needs the stored options for its
  // clock and folder.
  impl->file = options.folder / (options.base_name + ".log");
  impl->options = std::move(options);
  if (!impl->open_file()) return nullptr;
  if (impl->size >= impl->options.max_bytes) impl->rotate();
  return std::shared_ptr<SessionLog>(new SessionLog(std::move(impl)));
}

fs::path SessionLog::path() const { return impl_->file; }

void SessionLog::write(std::string_view target, LogLevel level, std::string_view message) {
  if (level < LogLevel::info) return;
  std::string line = format_line(impl_->options.now(), target, level, message);
  std::lock_guard lock(impl_->mutex);
  // With a limit of 5,000,000 and 4,999,950 bytes in the file, a line of 50 still fits and one of
  // 60 rotates first. An empty file is never rotated, so a line longer than the limit gets written
  // whole.
  if (impl_->size > 0 && impl_->size + line.size() > impl_->options.max_bytes) impl_->rotate();
  // Reopening after a rotation can fail; the line is then dropped.
  if (impl_->fd < 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(impl_->fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // write may take just part of the line; the rest follows under the same lock, so no other
    // thread's line gets in between.
    p += n;
    left -= static_cast<std::size_t>(n);
    impl_->size += static_cast<std::uint64_t>(n);
  }
}

namespace {

// spdlog front: native code may log through spdlog; every record lands in the session log.
class SessionSink final : public spdlog::sinks::base_sink<std::mutex> {

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    LogLevel level = LogLevel::info;
    switch (msg.level) {
      case spdlog::level::trace: level = LogLevel::trace; break;
      case spdlog::level::debug: level = LogLevel::debug; break;
      case spdlog::level::info: level = LogLevel::info; break;
      case spdlog::level::warn: level = LogLevel::warn; break;
      // err and critical both land here and are logged as ERROR.
      default: level = LogLevel::error; break;
    }
    // Passes the bare payload, without spdlog's own pattern, since format_line adds the stamp,
    // target and level.
    log_line(std::string_view(msg.logger_name.data(), msg.logger_name.size()), level,
             std::string_view(msg.payload.data(), msg.payload.size()));
  }
  // Nothing to flush: SessionLog::write hands its bytes straight to the descriptor.
  void flush_() override {}
};

std::mutex g_log_mutex;
std::shared_ptr<SessionLog> g_log;
// std::less<> allows a lookup by string_view without building a string first.
std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> g_loggers;

}  // namespace

void install_session_log(std::shared_ptr<SessionLog> log) {
  std::lock_guard lock(g_log_mutex);
  g_log = std::move(log);
}

void log_line(std::string_view target, LogLevel level, std::string_view message) {
  // The copy keeps the log alive if another is installed meanwhile, and the global lock is not
  // held during file output.
  std::shared_ptr<SessionLog> log;
  {
    std::lock_guard lock(g_log_mutex);
    log = g_log;
  }
  if (log) log->write(target, level, message);
}

}  // namespace kestrine::desktop

namespace kestrine::desktop {

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  std::lock_guard lock(g_log_mutex);
  auto it = g_loggers.find(target);
  if (it != g_loggers.end()) return it->second;
  // One sink serves the loggers of all targets. It holds no log itself, so a logger made before
  // install_session_log starts writing once a log is installed.
  static auto sink = std::make_shared<SessionSink>();
  auto created = std::make_shared<spdlog::logger>(std::string(target), sink);
  created->set_level(spdlog::level::info);
  g_loggers.emplace(std::string(target), created);
  return created;
}

}  // namespace kestrine::desktop
