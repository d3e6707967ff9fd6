#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "shell/shell.h"

namespace kestrine::shell {
namespace {

// Keeps what is handed to the blocking pool until the test runs it.
struct HeldRuntime final : Runtime {
  std::vector<Task> blocking;
  void spawn(Task task) override { task(); }
  void spawn_blocking(Task work) override { blocking.push_back(std::move(work)); }
  void run_on_main(Task fn) override { fn(); }
};

struct Answers {
  int count = 0;
  Reply reply;
};

Request request(Answers& out, Runtime* runtime) {
  Request req;
  req.resolver = Resolver([&out](Reply r) {
    ++out.count;
    out.reply = std::move(r);
  });
  req.app.runtime = runtime;
  return req;
}

// Work that answers, throws a std::exception or throws something else: each request is
// answered once, a fault with its text in the default form or through the family's own.
TEST(RunBlocking, AnswersOnceAndFaultsThroughTheFamilysForm) {
  struct Case {
    const char* name;
    void (*work)(Request&);
    bool own_form;
    Reply::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"answers", [](Request& r) { r.resolver.resolve(Json(7)); }, false, Reply::Kind::json, "7"},
      {"throws", [](Request&) { throw std::runtime_error("boom"); }, false, Reply::Kind::error,
       R"("the blocking work failed: boom")"},
      {"throws, own form", [](Request&) { throw std::runtime_error("boom"); }, true, Reply::Kind::error,
       R"({"detail":"the blocking work failed: boom"})"},
      {"throws a non-exception", [](Request&) { throw 3; }, true, Reply::Kind::error,
       R"({"detail":"the blocking work failed"})"},
  };
  auto own = [](Resolver& resolver, const std::string& text) {
    resolver.respond(Reply::error_raw(R"({"detail":")" + text + R"("})"));
  };
  for (const Case& c : cases) {
    for (bool pooled : {false, true}) {
      HeldRuntime runtime;
      Answers out;
      Request req = request(out, pooled ? &runtime : nullptr);
      if (c.own_form) {
        run_blocking(req, c.work, own);
      } else {
        run_blocking(req, c.work);
      }
      // On a runtime the work waits for the pool; without one it has run here.
      EXPECT_EQ(out.count, pooled ? 0 : 1) << c.name;
      for (Task& t : runtime.blocking) t();
      runtime.blocking.clear();
      EXPECT_EQ(out.count, 1) << c.name << (pooled ? " pooled" : "");
      EXPECT_EQ(out.reply.kind, c.kind) << c.name;
      EXPECT_EQ(out.reply.json_text, c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrine::shell
