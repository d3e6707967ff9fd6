#include "read_hash.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "library/hash.h"

namespace kestrine::libsvc {

namespace {

constexpr std::size_t kPiece = 4u << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Sizes the buffer for a whole file. Fresh pages are faulted in by one call rather than
// one fault at a time (page faults are dear in virtual machines); a kernel without the
// call just faults them as usual.
void size_buffer(std::vector<std::uint8_t>& v, std::size_t n) {
  v.clear();
  v.reserve(n);
  const auto p = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t first = (p + 4095) & ~std::uintptr_t(4095);
  const std::uintptr_t last = (p + n) & ~std::uintptr_t(4095);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  v.resize(n);
}
constexpr std::size_t kRing = 3;

// Pieces handed from the reader to the hashing thread, in order.
class HashPipe {
 public:
  HashPipe() : worker_([this] { run(); }) {}
  ~HashPipe() { finish(); }

  void push(const std::uint8_t* p, std::size_t n) {
    std::lock_guard lock(m_);
    q_.emplace_back(p, n);
    ++pushed_;
    cv_.notify_all();
  }
  // Blocks until at most `outstanding` pieces are still waiting to be hashed.
  void wait_until_outstanding(std::size_t outstanding) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return pushed_ - hashed_ <= outstanding; });
  }
  std::string finish() {
    {
      std::lock_guard lock(m_);
      done_ = true;
      cv_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
    return digest_;
  }

 private:
  void run() {
    library::Sha256 sha;
    for (;;) {
      std::pair<const std::uint8_t*, std::size_t> piece;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !q_.empty() || done_; });
        if (q_.empty()) break;
        piece = q_.front();
        q_.pop_front();
      }
      sha.update(piece.first, piece.second);
      std::lock_guard lock(m_);
      ++hashed_;
      cv_.notify_all();
    }
    digest_ = sha.finish_hex();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<const std::uint8_t*, std::size_t>> q_;
  std::size_t pushed_ = 0, hashed_ = 0;
  bool done_ = false;
  std::string digest_;
  std::thread worker_;
};

// One read that retries interruptions; -1 with errno on failure.
ssize_t read_some(int fd, std::uint8_t* p, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, p, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

library::Result<ReadHash> read_and_hash(int fd, std::vector<std::uint8_t>* into) {
  HashPipe pipe;
  std::uint64_t total = 0;
  if (into) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return library::LibraryError::io(errno);
    size_buffer(*into, std::size_t(st.st_size));
    for (;;) {
      if (total == into->size()) {
        // The file is longer than it said: let the hasher drain before the buffer moves.
        pipe.wait_until_outstanding(0);
        into->resize(total + kPiece);
      }
      std::size_t want = std::min<std::size_t>(kPiece, into->size() - total);
      ssize_t n = read_some(fd, into->data() + total, want);
      if (n < 0) {
        int e = errno;
        pipe.finish();
        return library::LibraryError::io(e);
      }
      if (n == 0) break;
      pipe.push(into->data() + total, std::size_t(n));
      total += std::uint64_t(n);
    }
    pipe.wait_until_outstanding(0);
    into->resize(total);
  } else {
    std::vector<std::uint8_t> ring(kPiece * kRing);
    for (std::size_t i = 0;; ++i) {
      // The slot about to be filled was handed out kRing pieces ago; wait until it is hashed.
      pipe.wait_until_outstanding(kRing - 1);
      std::uint8_t* slot = ring.data() + (i % kRing) * kPiece;
      ssize_t n = read_some(fd, slot, kPiece);
      if (n < 0) {
        int e = errno;
        pipe.finish();
        return library::LibraryError::io(e);
      }
      if (n == 0) break;
      pipe.push(slot, std::size_t(n));
      total += std::uint64_t(n);
    }
    pipe.wait_until_outstanding(0);  // the ring goes away with this block
  }
  return ReadHash{pipe.finish(), total};
}

}  // namespace kestrine::libsvc
