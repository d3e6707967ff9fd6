#include "read_hash.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "library/hash.h"

namespace kestrine::libsvc {

namespace {

constexpr std::size_t kPiece = 4u << 20;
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

library::Result<ReadHash> read_and_hash(int fd) {
  HashPipe pipe;
  std::uint64_t total = 0;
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
  pipe.wait_until_outstanding(0);  // the ring goes away with this function
  return ReadHash{pipe.finish(), total};
}

}  // namespace kestrine::libsvc
