#include "shell/runtime.h"

#include <glib.h>

#include <algorithm>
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
}  // namespace

struct AsioRuntime::Pools {
  asio::thread_pool workers{worker_count()};
  asio::thread_pool blocking{blocking_count()};
};

AsioRuntime::AsioRuntime() = default;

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

void AsioRuntime::spawn_blocking(Task work) { asio::post(pools().blocking, std::move(work)); }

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
