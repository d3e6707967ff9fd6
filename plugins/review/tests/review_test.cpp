/*
 * Runs the plugin against a runtime that queues its tasks, so the test can see that a known
 * command stays unanswered until its task is run by hand.
 */
#include <gtest/gtest.h>

#include "review/review.h"
#include "queue_runtime.h"

namespace kestrine::review {
namespace {

using test_support::QueueRuntime;

TEST(ReviewPlugin, AnswersNotRequestedFromATaskAndKnowsNoOtherCommand) {
  auto plugin = make_review_plugin();
  EXPECT_EQ(plugin->name(), "fenwright-review");
  // The refused names are one letter short, one letter long and differently capitalised, so a
  // prefix or caseless match would fail here.
  struct Case {
    std::string command;
    bool known;
  } cases[] = {{"request_review", true}, {"request_revie", false}, {"request_reviews", false}, {"Request_review", false}};
  for (const auto& c : cases) {
    QueueRuntime runtime;
    std::optional<shell::Reply> reply;
    shell::Request req;
    req.command = c.command;
    req.app.runtime = &runtime;
    req.resolver = shell::Resolver([&](shell::Reply r) { reply = std::move(r); });
    bool known = plugin->invoke(req);
    EXPECT_EQ(known, c.known) << c.command;
    if (!known) continue;
    EXPECT_FALSE(reply) << "answered from the runtime, not inline";
    ASSERT_EQ(runtime.queue.size(), 1u);
    // Runs the queued task in place, which fills `reply` through the resolver.
    runtime.queue.front()();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, shell::Reply::Kind::json);
    EXPECT_EQ(reply->json_text, R"({"requested":false})");
  }
}

}  // namespace
}  // namespace kestrine::review
