/*
 * Maps record folders to their names on disk and manages the descriptor that holds the library
 * lock.
 */
#include "library/library.h"

#include <unistd.h>

namespace kestrine::library {

std::string_view folder_name(RecordFolder f) {
  switch (f) {
    case RecordFolder::Assets: return "assets";
    case RecordFolder::Recycle: return "recycle";
    case RecordFolder::Journal: return "journal";
    case RecordFolder::Devices: return "devices";
    case RecordFolder::Legacy: return "legacy";
  }
  return "";
}

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    // Drop our own lock first, then empty the source, so that its destructor does not close the
    // descriptor we now own.
    release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

LockFile::~LockFile() { release(); }

void LockFile::release() {
  // Closing the descriptor drops the flock with it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kestrine::library
