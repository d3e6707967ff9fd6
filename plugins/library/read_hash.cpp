#include "read_hash.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "library/hash.h"

namespace kestrine::libsvc {

namespace {

constexpr std::size_t kPiece = 4u << 20;
constexpr std::size_t kRing = 3;
constexpr std::size_t kSmall = 64u << 10;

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

library::Result<ReadHash> read_and_hash(int fd) {
  // A small file (most staged items) is read and hashed from the stack: the ring's mapping
  // would cost more than the file.
  std::uint8_t small[kSmall];
  ssize_t first = read_some(fd, small, kSmall);
  if (first < 0) return library::LibraryError::io(errno);
  std::uint8_t probe;
  ssize_t more = first == 0 ? 0 : read_some(fd, &probe, 1);
  if (more < 0) return library::LibraryError::io(errno);
  if (more == 0) {
    library::Sha256 sha;
    sha.update(small, std::size_t(first));
    return ReadHash{sha.finish_hex(), std::uint64_t(first)};
  }
  // Left uninitialised: only the pages a read fills are ever touched.
  auto ring = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece * kRing);
  std::memcpy(ring.get(), small, std::size_t(first));

  HashPipe pipe;
  pipe.push(ring.get(), std::size_t(first));
  std::uint64_t total = std::uint64_t(first);
  bool carried = true;  // `probe` holds the byte after the first piece
  for (std::size_t i = 1;; ++i) {
    // The slot about to be filled was handed out kRing pieces ago; wait until it is hashed.
    pipe.wait_until_outstanding(kRing - 1);
    std::uint8_t* slot = ring.get() + (i % kRing) * kPiece;
    std::size_t filled = 0;
    if (carried) {
      slot[0] = probe;
      filled = 1;
      carried = false;
    }
    ssize_t n = read_some(fd, slot + filled, kPiece - filled);
    if (n < 0) {
      int e = errno;
      pipe.finish();
      return library::LibraryError::io(e);
    }
    filled += std::size_t(n);
    if (filled == 0) break;
    pipe.push(slot, filled);
    total += filled;
  }
  pipe.wait_until_outstanding(0);  // the ring goes away with this function
  return ReadHash{pipe.finish(), total};
}

}  // namespace kestrine::libsvc
