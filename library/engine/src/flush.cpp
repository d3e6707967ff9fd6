#include "library/flush.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrine::library {

namespace {

// At most this many fsyncs are under way for the whole process (the caller's included).
constexpr std::size_t kHelpers = 15;

struct Job {
  std::span<const int> fds;
  std::vector<int>* errs = nullptr;
  std::size_t next = 0;  // the next index to claim; guarded by the pool's mutex
  std::size_t done = 0;  // guarded by the pool's mutex
};

// Threads that take fsyncs from the jobs of every caller. They live as long as the
// process: they only ever wait in fsync or on the queue.
class FlushPool {
 public:
  static FlushPool& get() {
    static FlushPool* pool = new FlushPool();  // never destroyed: threads may still wait on it at exit
    return *pool;
  }

  // False in a child forked after the helpers started: it has none of them, and its copies
  // of the lock and the conditions may hold waiters that no longer exist (waking them would
  // wait for them for ever). The caller then flushes on its own.
  bool run(Job& job) {
    if (const pid_t owner = owner_.load(); owner != 0 && owner != ::getpid()) return false;
    {
      std::lock_guard lock(m_);
      // Threads are added as jobs need them, up to the limit.
      const std::size_t want = std::min(kHelpers, job.fds.size() - 1);
      if (threads_ < want && owner_.load() == 0) owner_ = ::getpid();
      for (; threads_ < want; ++threads_) std::thread([this] { serve(); }).detach();
      queue_.push_back(&job);
    }
    work_.notify_all();
    // The caller works on its own job too, then waits for the helpers' last fsyncs.
    std::unique_lock lock(m_);
    while (job.next < job.fds.size()) do_one(job, lock);
    done_.wait(lock, [&] { return job.done == job.fds.size(); });
    return true;
  }

 private:
  // Claims and runs one fsync of `job`, with the lock held on entry and on return.
  void do_one(Job& job, std::unique_lock<std::mutex>& lock) {
    const std::size_t i = job.next++;
    if (job.next == job.fds.size()) std::erase(queue_, &job);
    lock.unlock();
    const int rc = ::fsync(job.fds[i]);
    const int err = rc == 0 ? 0 : errno;
    lock.lock();
    (*job.errs)[i] = err;
    if (++job.done == job.fds.size()) done_.notify_all();
  }

  void serve() {
    std::unique_lock lock(m_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty(); });
      do_one(*queue_.front(), lock);
    }
  }

  std::mutex m_;
  std::condition_variable work_, done_;
  std::deque<Job*> queue_;  // jobs with indices left to claim
  std::size_t threads_ = 0;
  std::atomic<pid_t> owner_{0};  // the process whose helpers serve; 0 before the first starts
};

// One thread that closes what close_later hands it; like the pool, it lives as long as the
// process.
class Closer {
 public:
  static Closer& get() {
    static Closer* closer = new Closer();  // never destroyed: its thread may still wait at exit
    return *closer;
  }

  void add(std::vector<int> fds) {
    // A child forked after the thread started has no such thread (and the lock may have
    // been held at the fork): it closes them itself.
    if (const pid_t owner = owner_.load(); owner != 0 && owner != ::getpid()) {
      for (int fd : fds) ::close(fd);
      return;
    }
    {
      std::lock_guard lock(m_);
      if (owner_.load() == 0) {
        std::thread([this] { serve(); }).detach();
        owner_ = ::getpid();
      }
      fds_.insert(fds_.end(), fds.begin(), fds.end());
    }
    work_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock lock(m_);
    for (;;) {
      work_.wait(lock, [&] { return !fds_.empty(); });
      std::vector<int> fds = std::exchange(fds_, {});
      lock.unlock();
      for (int fd : fds) ::close(fd);
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable work_;
  std::vector<int> fds_;
  std::atomic<pid_t> owner_{0};  // the process whose thread serves; 0 before it starts
};

}  // namespace

void close_later(std::vector<int> fds) {
  if (!fds.empty()) Closer::get().add(std::move(fds));
}

std::vector<int> flush_files(std::span<const int> fds) {
  std::vector<int> errs(fds.size(), 0);
  if (fds.size() == 1) {
    if (::fsync(fds[0]) != 0) errs[0] = errno;
    return errs;
  }
  if (fds.empty()) return errs;
  Job job;
  job.fds = fds;
  job.errs = &errs;
  if (FlushPool::get().run(job)) return errs;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (::fsync(fds[i]) != 0) errs[i] = errno;
  }
  return errs;
}

}  // namespace kestrine::library
