// File steps shared by committing members and putting moved files back.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fault_points.h"
#include "library/commit.h"
#include "library/recovery.h"

namespace kestrine::library {
namespace {

// The most one read can return: a 20000-byte file comes through as 8192, 8192 and 3616 bytes when
// reads are full.
constexpr std::size_t kCopyPiece = 8192;

LibraryError io_errno() { return LibraryError::io(errno); }

}  // namespace

// O_EXCL makes an existing dest fail with EEXIST and stay untouched. Once dest has been created
// here, a failed step unlinks it, so no half-written copy is left under that name.
Status copy_file_synced(const std::filesystem::path& source, const std::filesystem::path& dest) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return io_errno();
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return LibraryError::io(e);
  }
  // errno is passed by value, so the closes and the unlink can't change which error is reported.
  auto fail = [&](int e) -> Status {
    ::close(in);
    ::close(out);
    ::unlink(dest.c_str());
    return LibraryError::io(e);
  };
  char buf[kCopyPiece];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    std::size_t done = 0;
    // write may take less than asked: with n = 8192 and w = 5000, the next round asks for the
    // remaining 3192.
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      // No progress and no errno; without this the loop could spin forever.
      if (w == 0) return fail(EIO);
      done += static_cast<std::size_t>(w);
    }
  }
  if (::fsync(out) != 0) return fail(errno);
  ::close(in);
  // close can report a late write error. fail would close out a second time, so this path cleans
  // up by itself.
  if (::close(out) != 0) {
    int e = errno;
    ::unlink(dest.c_str());
    return LibraryError::io(e);
  }
  return {};
}

Status rename_no_replace(const std::filesystem::path& source, const std::filesystem::path& dest) {
  struct stat st;
  // lstat doesn't follow links, so a dangling symlink at dest also counts as taken.
  if (::lstat(dest.c_str(), &st) == 0) return LibraryError::io(EEXIST);
  // renameat2 closes the gap between the look and the rename where the system has it.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return io_errno();
  if (::rename(source.c_str(), dest.c_str()) != 0) return io_errno();
  return {};
}

Status link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  int e = 0;
  if (faults::hit("store.link-unsupported") != faults::Hit::none) {
    e = EXDEV;  // test seam: behave as on a volume without hard links
  } else if (::link(from.c_str(), to.c_str()) == 0) {
    return {};
  } else {
    e = errno;
  }
  // A taken name is final; other link errors fall back to a copy.
  if (e == EEXIST) return LibraryError::io(EEXIST);
  return copy_file_synced(from, to);
}

Status remove_if_present(const std::filesystem::path& path) {
  // A file already gone counts as removed, so a repeated cleanup succeeds.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return io_errno();
}

Status remove_record_file(const std::filesystem::path& path) { return remove_if_present(path); }

}  // namespace kestrine::library
