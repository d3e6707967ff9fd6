// The shell's async runtime: Asio thread pools for tasks and blocking work, with the
// GLib main context as "the main thread" that runs synchronous work and delivers replies.
#pragma once

#include <memory>
#include <mutex>

#include "shell/shell.h"

namespace kestrine::shell {

class AsioRuntime final : public Runtime {
 public:
  AsioRuntime();
  ~AsioRuntime() override;

  void spawn(Task task) override;
  void spawn_blocking(Task work) override;
  void run_on_main(Task fn) override;

 private:
  struct Pools;
  Pools& pools();  // started on first use
  std::once_flag started_;
  std::unique_ptr<Pools> pools_;
};

}  // namespace kestrine::shell
