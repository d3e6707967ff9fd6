/*
 * Exercises the router, the resolver and the state registry through their public calls. The
 * routing tests build a router over fake plugins, dispatch a request whose resolver records into
 * an Outcome, and compare that record with the expected reply. The record is held by reference, so
 * it must outlive the request and any resolver moved out of it. The remaining tests use a resolver
 * or a registry directly, without a router.
 */
#include <gtest/gtest.h>

#include <optional>

#include "shell/router.h"

namespace kestrine::shell {
namespace {

// Answers "ok:<command>" for the commands it knows.
class FakePlugin final : public Plugin {
 public:
  FakePlugin(std::string name, std::vector<std::string> commands) : name_(std::move(name)), commands_(std::move(commands)) {}
  std::string_view name() const override { return name_; }
  bool invoke(Request& req) override {
    for (const auto& c : commands_) {
      // By now the router has cut the prefix off: "plugin:app|version" arrives as "version" and is
      // answered with "ok:app:version".
      if (c == req.command) {
        req.resolver.resolve(Json("ok:" + name_ + ":" + req.command));
        return true;
      }
    }
    // The resolver is left unanswered here, which lets the router send its own "not found" error.
    return false;
  }

 private:
  std::string name_;
  std::vector<std::string> commands_;
};

// Counts answers instead of keeping a flag, so a second answer shows up as 2; reply stays empty
// until the first one.
struct Outcome {
  int answers = 0;
  std::optional<Reply> reply;
};

// The resolver's callback writes through a reference to out, also when it is called long after
// this function has returned.
Request request_for(std::string command, Outcome& out) {
  Request req;
  req.command = std::move(command);
  req.resolver = Resolver([&out](Reply r) {
    ++out.answers;
    out.reply = std::move(r);
  });
  return req;
}

Router make_router(bool deny_fs = false) {
  Router r;
  r.add_plugin(std::make_unique<FakePlugin>("app", std::vector<std::string>{"version", "name"}));
  r.add_plugin(std::make_unique<FakePlugin>("fs", std::vector<std::string>{"read_file"}));
  // Registered but without commands, so a case can tell an unknown command of a known plugin from
  // an unknown plugin.
  r.add_plugin(std::make_unique<FakePlugin>("fenwright-insets", std::vector<std::string>{}));
  r.set_command_handler([](Request& req) {
    // The comparison is exact, case included: "po33_Inspect" gets false and ends as a "not found"
    // error.
    if (req.command != "po33_inspect") return false;
    req.resolver.resolve(Json("ok:app-command"));
    return true;
  });
  if (deny_fs) {
    // The prefix is ten characters long and includes the bar, so only the plugin named exactly
    // "fs" is denied. A key shorter than that is compared whole.
    r.set_access_check([](std::string_view key, const Caller&) { return key.substr(0, 10) != "plugin:fs|"; });
  }
  return r;
}

// json_text is the serialized reply, so an expected string carries its own quotes inside the raw
// literal.
struct RouteCase {
  const char* name;
  bool deny_fs;
  Reply::Kind kind;
  const char* json_text;
};

class RouteTest : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, AnswersOnceWithTheExpectedReply) {
  const RouteCase& c = GetParam();
  Router r = make_router(c.deny_fs);
  Outcome out;
  r.dispatch(request_for(c.name, out));
  // Must be an ASSERT: with no answer the optional is empty and the lines below would dereference
  // it.
  ASSERT_EQ(out.answers, 1) << c.name;
  EXPECT_EQ(out.reply->kind, c.kind) << c.name;
  EXPECT_EQ(out.reply->json_text, c.json_text) << c.name;
}

// "plugin:app" has no bar and is therefore treated as a bare command, with its whole text in the
// error. "plugin:|version" does have one, so it fails on the empty plugin name instead. The fake
// fs plugin has no copy_file, yet with access denied it gets the same kind of refusal as
// read_file.
INSTANTIATE_TEST_SUITE_P(
    Router, RouteTest,
    testing::Values(
        RouteCase{"po33_inspect", false, Reply::Kind::json, R"("ok:app-command")"},
        RouteCase{"po33_Inspect", false, Reply::Kind::error, R"("Command po33_Inspect not found")"},
        RouteCase{"", false, Reply::Kind::error, R"("Command  not found")"},
        RouteCase{"plugin:app|version", false, Reply::Kind::json, R"("ok:app:version")"},
        RouteCase{"plugin:app|versions", false, Reply::Kind::error, R"("Command versions not found")"},
        RouteCase{"plugin:nope|version", false, Reply::Kind::error, R"("plugin nope not found")"},
        RouteCase{"plugin:fenwright-insets|anything", false, Reply::Kind::error, R"("Command anything not found")"},
        RouteCase{"plugin:app", false, Reply::Kind::error, R"("Command plugin:app not found")"},
        RouteCase{"plugin:|version", false, Reply::Kind::error, R"("plugin  not found")"},
        // The first '|' splits: the rest is the plugin's command name as given.
        RouteCase{"plugin:app|version|x", false, Reply::Kind::error, R"("Command version|x not found")"},
        // The capability check runs before the plugin is looked up.
        RouteCase{"plugin:fs|read_file", true, Reply::Kind::error, R"("Command plugin:fs|read_file not allowed by ACL")"},
        RouteCase{"plugin:fs|copy_file", true, Reply::Kind::error, R"("Command plugin:fs|copy_file not allowed by ACL")"},
        RouteCase{"plugin:fs|read_file", false, Reply::Kind::json, R"("ok:fs:read_file")"},
        // Bare commands never meet the capability check.
        RouteCase{"po33_inspect", true, Reply::Kind::json, R"("ok:app-command")"}));

TEST(Router, AccessCheckSeesTheFullKeyAndTheCaller) {
  Router r = make_router();
  std::string seen_key;
  Caller seen;
  r.set_access_check([&](std::string_view key, const Caller& c) {
    // Assigning to a std::string copies the characters, so the key can still be read after the
    // view passed to the check is gone.
    seen_key = key;
    seen = c;
    return true;
  });
  Outcome out;
  Request req = request_for("plugin:app|name", out);
  req.caller = Caller{"second", false};
  r.dispatch(std::move(req));
  EXPECT_EQ(seen_key, "plugin:app|name");
  EXPECT_EQ(seen.window, "second");
  EXPECT_FALSE(seen.local_page);
  EXPECT_EQ(out.reply->json_text, R"("ok:app:name")");
}

TEST(Router, RegisteringAPluginNameTwiceIsRefused) {
  Router r = make_router();
  // The new plugin has no commands at all, so it is the name alone that clashes with the "fs"
  // added by make_router.
  EXPECT_THROW(r.add_plugin(std::make_unique<FakePlugin>("fs", std::vector<std::string>{})), std::logic_error);
}

TEST(Router, ATaskThatTakesTheRequestAnswersLater) {
  Router r;
  // Declared before out and so destroyed after it: the parked resolver has to be answered within
  // the test, or its destructor would report into an Outcome that no longer exists.
  std::optional<Request> parked;
  r.set_command_handler([&](Request& req) {
    // Moving the request takes the resolver along. What stays with the router is moved-from and
    // answers nothing, which is why the count is still 0 after dispatch.
    parked = std::move(req);
    return true;
  });
  Outcome out;
  r.dispatch(request_for("slow", out));
  EXPECT_EQ(out.answers, 0);
  parked->resolver.resolve(Json(1));
  EXPECT_EQ(out.answers, 1);
  EXPECT_EQ(out.reply->json_text, "1");
}

TEST(Resolver, AnswersExactlyOnceAndADroppedOneAnswersAnError) {
  // These live outside the inner scopes because a resolver may answer from its destructor, at the
  // closing brace.
  Outcome first, dropped, moved;
  {
    Resolver r([&](Reply x) {
      ++first.answers;
      first.reply = std::move(x);
    });
    r.resolve(Json("a"));
    r.reject_text("late");
    r.resolve_bytes({1, 2});
    EXPECT_TRUE(r.answered());
  }
  // Checked after the scope has closed, so it also shows that destroying an answered resolver adds
  // no second answer.
  EXPECT_EQ(first.answers, 1);
  EXPECT_EQ(first.reply->json_text, R"("a")");

  { Resolver r([&](Reply x) { ++dropped.answers; dropped.reply = std::move(x); }); }
  EXPECT_EQ(dropped.answers, 1);
  EXPECT_EQ(dropped.reply->kind, Reply::Kind::error);
  EXPECT_EQ(dropped.reply->json_text, Json(std::string(kDroppedResolverText)).dump());

  {
    Resolver a([&](Reply x) { ++moved.answers; moved.reply = std::move(x); });
    // The duty to answer passes to b. As b is never resolved, its end of scope delivers the single
    // error counted below.
    Resolver b = std::move(a);
    a.resolve(Json("from the moved-from one"));  // a moved-from resolver answers nothing
    EXPECT_EQ(moved.answers, 0);
  }
  EXPECT_EQ(moved.answers, 1);
  EXPECT_EQ(moved.reply->kind, Reply::Kind::error);
}

TEST(StateRegistry, ManagesOneValuePerType) {
  StateRegistry s;
  s.manage(std::make_shared<int>(7));
  s.manage(std::make_shared<std::string>("x"));
  EXPECT_EQ(*s.try_get<int>(), 7);
  EXPECT_EQ(*s.try_get<std::string>(), "x");
  EXPECT_EQ(s.try_get<double>(), nullptr);
  // Caught by hand because the message matters too; only its two ends are compared, which leaves
  // the spelling of the type in between open.
  try {
    s.manage(std::make_shared<int>(8));
    FAIL() << "a second int was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("state for type '"));
    EXPECT_TRUE(std::string(e.what()).ends_with("' is already being managed"));
  }
  // The refused call must leave the first value in place.
  EXPECT_EQ(*s.try_get<int>(), 7);
}

}  // namespace
}  // namespace kestrine::shell
