/*
 * Answers one command by queuing a task on the runtime, which resolves the request with a fixed
 * JSON object; a request for another command is left untouched.
 */
#include "review/review.h"

namespace kestrine::review {

namespace {

class ReviewPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "fenwright-review"; }
  bool invoke(shell::Request& req) override {
    if (req.command != "request_review") return false;
    // Read before the lambda's capture moves `req` away.
    shell::Runtime* runtime = req.app.runtime;
    runtime->spawn([req = std::move(req)]() mutable {
      shell::OrderedJson reply;
      reply["requested"] = false;
      req.resolver.resolve(reply);
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_review_plugin() { return std::make_unique<ReviewPlugin>(); }

}  // namespace kestrine::review
