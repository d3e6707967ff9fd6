// A shell runtime for tests that holds every spawned task until the test drains it, so a
// test can see that a command returned before its work ran.
#pragma once

#include <deque>
#include <utility>

#include "shell/shell.h"

namespace kestrine::test_support {

class QueueRuntime final : public shell::Runtime {
 public:
  void spawn(shell::Task t) override { queue.push_back(std::move(t)); }
  void spawn_blocking(shell::Task t) override { queue.push_back(std::move(t)); }
  void run_on_main(shell::Task t) override { t(); }
  // Runs the held tasks, and any they spawn, in order.
  void drain() {
    while (!queue.empty()) {
      auto t = std::move(queue.front());
      queue.pop_front();
      t();
    }
  }
  std::deque<shell::Task> queue;
};

}  // namespace kestrine::test_support
