#include "shell/runtime.h"

#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace kestrine::shell {

namespace {
// The blocking pool holds threads that sit in disk or DSP work; a few more than the
// cores keeps a slow disk from starving the decoders.
std::size_t worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }
std::size_t blocking_count() { return std::max(4u, std::thread::hardware_concurrency() * 2); }

gboolean run_task_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// Decoders on the blocking pool allocate hundreds of MiB at a time. glibc keeps an arena per
// thread and raises its mmap threshold after each large free, so those buffers would end up
// in arenas that keep their pages: the process grew by one decode's worth per pool thread.
// A fixed threshold sends large buffers to mmap (given back on free) and a trim after heavy
// work returns what the arenas hold free.
constexpr std::size_t kMmapThreshold = std::size_t{1} << 20;
constexpr std::size_t kTrimAbove = std::size_t{16} << 20;
constexpr int kArenaMax = 4;

void bound_allocator() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimAbove));
    // Each arena keeps a few MiB of small pieces a trim can't return; a pool thread
    // per arena would multiply that by the pool's size.
    mallopt(M_ARENA_MAX, kArenaMax);
  });
}

void trim_if_heavy() {
  struct mallinfo2 info = mallinfo2();
  if (info.fordblks > kTrimAbove) malloc_trim(0);
}

// Only a task this long is heavy enough to look at once, and not more than once a second:
// mallinfo2 and the trim walk every free piece of every arena, which with a large library
// loaded costs more than a short task (and a trim's unmapping interrupts every core the
// process runs on). The rest is left to the later look.
constexpr auto kHeavyTask = std::chrono::milliseconds(100);
constexpr auto kLookGap = std::chrono::seconds(1);
std::atomic<std::chrono::steady_clock::rep> last_heavy_look{0};

void trim_after_task(std::chrono::steady_clock::time_point began) {
  const auto end = std::chrono::steady_clock::now();
  if (end - began < kHeavyTask) return;
  auto last = last_heavy_look.load();
  const auto now = end.time_since_epoch().count();
  if (now - last < std::chrono::steady_clock::duration(kLookGap).count()) return;
  if (!last_heavy_look.compare_exchange_strong(last, now)) return;  // another thread looks
  trim_if_heavy();
}

// The request and reply bodies of heavy work are let go on the main context after the
// reply is written, so one more look follows a little later there. One at a time.
std::atomic<bool> later_trim_pending{false};

gboolean trim_later(gpointer) {
  later_trim_pending = false;
  trim_if_heavy();
  return G_SOURCE_REMOVE;
}

void schedule_later_trim() {
  if (later_trim_pending.exchange(true)) return;
  GSource* source = g_timeout_source_new(750);
  g_source_set_priority(source, G_PRIORITY_LOW);
  g_source_set_callback(source, trim_later, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}
}  // namespace

void give_back_freed_memory() { trim_if_heavy(); }

struct AsioRuntime::Pools {
  asio::thread_pool workers{worker_count()};
  asio::thread_pool blocking{blocking_count()};
};

AsioRuntime::AsioRuntime() { bound_allocator(); }

AsioRuntime::~AsioRuntime() {
  if (pools_) {
    pools_->workers.join();
    pools_->blocking.join();
  }
}

AsioRuntime::Pools& AsioRuntime::pools() {
  std::call_once(started_, [this] { pools_ = std::make_unique<Pools>(); });
  return *pools_;
}

void AsioRuntime::spawn(Task task) { asio::post(pools().workers, std::move(task)); }

void AsioRuntime::spawn_blocking(Task work) {
  asio::post(pools().blocking, [work = std::move(work)]() mutable {
    const auto began = std::chrono::steady_clock::now();
    work();
    work = Task{};  // the task's captures are freed before the trim looks
    trim_after_task(began);
    schedule_later_trim();
  });
}

void AsioRuntime::run_on_main(Task fn) {
  // On the thread that runs the main loop (a synchronous command answering inside the
  // transport's handler) it runs at once. Anywhere else it is queued, even while the
  // loop is idle: g_main_context_invoke would then run it on the calling thread.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task_once, new Task(std::move(fn)), delete_task);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace kestrine::shell
