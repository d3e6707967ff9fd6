/*
 * Wraps folder creation, syncing and closing so that failures come back as Io errors, and turns
 * file names into valid UTF-8.
 */
#include "fs_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <unicode/utf8.h>

namespace kestrine::library::fsops {

LibraryError io_from(const std::error_code& ec) {
  // Only these two categories carry errno numbers; a number from another category would be misread
  // as one, so its text is kept instead.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return LibraryError::io(ec.value());
  return LibraryError::io_text(ec.message());
}

Status make_folders(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return io_from(ec);
  return {};
}

Status sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LibraryError::io(errno);
  int rc = ::fsync(fd);
  // Saved at once, because the close below may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return LibraryError::io(err);
  return {};
}

Status close_fd(int fd) {
  // On Linux the descriptor is gone even when close reports EINTR; never retry.
  if (::close(fd) != 0 && errno != EINTR) return LibraryError::io(errno);
  return {};
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one whole sequence, or past the bad bytes with c negative, so the loop
    // moves forward either way.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

}  // namespace kestrine::library::fsops
