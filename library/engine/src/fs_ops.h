// Small POSIX helpers of the engine's own files (not part of the public interface).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "library/result.h"

namespace kestrine::library::fsops {

// An Io error from a std::error_code (errno-valued where it came from the system).
LibraryError io_from(const std::error_code& ec);

// create_directories, Io on failure.
Status make_folders(const std::filesystem::path& p);

// fsync of a folder so that a rename inside it survives power loss.
Status sync_folder(const std::filesystem::path& folder);

// close(2), reporting its failure.
Status close_fd(int fd);

// A closing guard for a descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

// Text of a file name with invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kestrine::library::fsops
