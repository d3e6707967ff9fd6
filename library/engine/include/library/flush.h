// Flushing many files at once.
#pragma once

#include <span>
#include <vector>

namespace kestrine::library {

// fsync(2) of each descriptor, several under way at once: a batch's files reach the disk
// in one queue, so the device's cache flushes they each ask for can be merged, where one
// after another each file would wait for its own. Returns 0 or the errno of each fsync, in
// order; every call has returned when this does.
std::vector<int> flush_files(std::span<const int> fds);

// Closes the descriptors on a thread of its own, soon. For files whose last name is gone:
// freeing an inode waits on the metadata blocks that flushes under way are writing, which
// need not hold up the caller.
void close_later(std::vector<int> fds);

}  // namespace kestrine::library
