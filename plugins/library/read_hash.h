// Reading a file to its end while a second thread hashes what has been read, so a read
// that must be verified costs about one hash pass instead of a read plus a hash.
#pragma once

#include <cstdint>
#include <string>

#include "library/result.h"

namespace kestrine::libsvc {

struct ReadHash {
  std::string digest;  // 64 lower-case hex digits
  std::uint64_t bytes = 0;
};

// Reads the open `fd` from its current position to the end through a small ring of
// pieces. Io on a read failure. Does not close `fd`.
library::Result<ReadHash> read_and_hash(int fd);

}  // namespace kestrine::libsvc
