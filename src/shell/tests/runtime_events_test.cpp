/*
 * Checks on which threads AsioRuntime runs its work and in what order EventHub delivers, with the
 * test thread pumping GLib's default main context in place of an application loop. Work posted to
 * the main thread waits for spin_until unless the posting thread already owns that context. Tests
 * that acquire the context to get immediate delivery release it again before they end.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/events.h"
#include "shell/runtime.h"

namespace kestrine::shell {
namespace {

// Spins the default main context until `done` or a generous bound of iterations.
void spin_until(const std::function<bool()>& done) {
  // TRUE lets an iteration block until a source is ready, so the bound counts wake-ups, not time.
  // The condition is tested first, so nothing blocks once it holds.
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, TRUE);
}

TEST(AsioRuntime, TasksRunOffTheMainThreadAndRepliesComeBackToIt) {
  AsioRuntime rt;
  const auto main_id = std::this_thread::get_id();
  std::atomic<int> stage{0};
  std::thread::id task_id, blocking_id, reply_id;
  rt.spawn([&] {
    task_id = std::this_thread::get_id();
    rt.spawn_blocking([&] {
      blocking_id = std::this_thread::get_id();
      rt.run_on_main([&] {
        reply_id = std::this_thread::get_id();
        // Set last, after all three ids have been written along the chain, so a reader that sees 1
        // may read them.
        stage = 1;
      });
    });
  });
  // Wake the loop now and then: the worker's post arrives from another thread.
  guint tick = g_timeout_add(5, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  spin_until([&] { return stage == 1; });
  // The callback always asks to continue, so the timer would stay in the default context for later
  // tests if it were not removed.
  g_source_remove(tick);
  ASSERT_EQ(stage, 1);
  EXPECT_NE(task_id, main_id);
  EXPECT_NE(blocking_id, main_id);
  EXPECT_EQ(reply_id, main_id);
}

TEST(AsioRuntime, RunOnMainRunsAtOnceOnlyWhereTheLoopRuns) {
  AsioRuntime rt;
  bool ran = false;
  // Not the loop's thread yet: queued, as from any other thread.
  rt.run_on_main([&] { ran = true; });
  EXPECT_FALSE(ran);
  spin_until([&] { return ran; });
  EXPECT_TRUE(ran);
  // Owning the default context is what makes this thread count as the loop's.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  bool at_once = false;
  rt.run_on_main([&] { at_once = true; });
  EXPECT_TRUE(at_once);
  g_main_context_release(nullptr);
}

TEST(EventHub, DeliversInOrderToEveryListenerUntilUnlistened) {
  AsioRuntime rt;
  EventHub hub(rt);
  // As on the loop's thread: delivery happens at once.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  std::vector<std::string> a, b;
  auto ida = hub.listen([&](const std::string& n, const std::string& p) { a.push_back(n + "=" + p); });
  // Declared ahead of the call because the listener captures it by reference; it holds the real id
  // by the time "two" arrives.
  std::uint64_t idb = 0;
  idb = hub.listen([&](const std::string& n, const std::string& p) {
    b.push_back(n + "=" + p);
    if (n == "two") hub.unlisten(idb);  // a listener may leave while being called
  });
  hub.emit("one", Json{{"x", 1}});
  hub.emit("two", Json("s"));
  hub.emit("three", Json(nullptr));
  hub.unlisten(ida);
  hub.emit("four", Json(4));
  EXPECT_EQ(a, (std::vector<std::string>{R"(one={"x":1})", R"(two="s")", "three=null"}));
  EXPECT_EQ(b, (std::vector<std::string>{R"(one={"x":1})", R"(two="s")"}));
  g_main_context_release(nullptr);
}

TEST(EventHub, EventsFromWorkersArriveOnTheMainThreadInEmitOrder) {
  AsioRuntime rt;
  EventHub hub(rt);
  std::vector<int> got;
  const auto main_id = std::this_thread::get_id();
  bool off_main = false;
  hub.listen([&](const std::string&, const std::string& p) {
    // Accumulates, so one delivery on a wrong thread is remembered whatever follows.
    off_main |= std::this_thread::get_id() != main_id;
    got.push_back(std::stoi(p));
  });
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) hub.emit("n", Json(i));
  });
  worker.join();
  spin_until([&] { return got.size() == 50; });
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
  EXPECT_FALSE(off_main);
}

}  // namespace
}  // namespace kestrine::shell
