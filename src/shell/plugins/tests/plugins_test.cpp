/*
 * Drives a fully built shell through its dispatcher, as the page would, and checks the JSON or the
 * error text that comes back. The fixture builds the shell inside a fresh temporary home; its
 * helpers turn a command name and arguments into a request and hand back the captured reply.
 * Replies are read as soon as dispatch returns, so a command tested here has to answer
 * synchronously. Events the shell raises are gathered in order in a vector, and calls on a native
 * window in a fake one, so tests can check side effects as well as answers.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "shell/builder.h"
#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/window.h"

namespace kestrine::shell {
namespace {

namespace fs = std::filesystem;

// A built shell with the core plugins and a deep-link plugin, its folders in a
// temporary home, and the test thread owning the main context.
class PluginShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // AsioRuntime::run_on_main runs a function at once only on the thread that owns the default
    // context. Elsewhere it queues the function, and no loop runs here to take it from the queue.
    g_main_context_acquire(g_main_context_default());
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kestrine-plugins-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The environment is changed before the shell is built, so folders looked up through HOME or
    // XDG_DATA_HOME land in the temporary home. The expected paths in PathCommands depend on it.
    home = tmpl;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    AppContext ctx;
    ctx.identifier = "com.example.test";
    ctx.product_name = "Test";
    ctx.version = "1.2.3";
    ctx.deep_link_schemes = {"kestrine"};
    WindowConfig w;
    w.label = "main";
    w.title = "Main title";
    w.width = 800;
    w.height = 600;
    ctx.windows = {w};
    Builder b(InvokeKey::generate());
    // Of these launch arguments only the second has the scheme "kestrine"; "kestrinex" merely
    // starts with the same letters and must not match.
    b.plugin(make_deep_link_plugin({"--flag", "kestrine://auth?code=1", "other://x", "kestrinex://y"}));
    shell = b.build(std::move(ctx));
    events_id = shell->events().listen([this](const std::string& name, const std::string& payload) {
      events.emplace_back(name, payload);
    });
  }
  void TearDown() override {
    // GLib counts ownership, so the acquire in SetUp needs exactly one release.
    g_main_context_release(g_main_context_default());
    // With an error code, remove_all reports a failed removal here instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // The resolver writes into a local of this function, so the command must answer before dispatch
  // returns. No answer by then shows up as the error text "no reply".
  Reply call(const std::string& command, Json args = Json::object()) {
    std::optional<Reply> reply;
    Request req;
    req.command = command;
    req.args = std::move(args);
    req.resolver = Resolver([&](Reply r) { reply = std::move(r); });
    shell->dispatch(std::move(req));
    return reply.value_or(Reply::error_text("no reply"));
  }
  // An error reply records a test failure with its text and yields a null Json. A null result
  // therefore proves success only together with the expectation in here.
  Json ok(const std::string& command, Json args = Json::object()) {
    Reply r = call(command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::json) << command << ": " << r.json_text;
    return r.kind == Reply::Kind::json ? Json::parse(r.json_text) : Json();
  }
  // The error text travels as a JSON string, so it is parsed to drop the quotes before comparing.
  std::string error(const std::string& command, Json args = Json::object()) {
    Reply r = call(command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::error) << command << ": " << r.json_text;
    return r.kind == Reply::Kind::error ? Json::parse(r.json_text).get<std::string>() : "";
  }

  fs::path home;
  std::unique_ptr<Shell> shell;
  std::uint64_t events_id = 0;
  std::vector<std::pair<std::string, std::string>> events;
};

// The less obvious rows: an absolute later part replaces what was joined before it, a leading dot
// alone makes no extension, and normalizing drops the trailing slash.
TEST_F(PluginShell, PathCommands) {
  // XDG_DATA_HOME followed by the identifier, both set in SetUp.
  const std::string app_data = (home / "data" / "com.example.test").string();
  struct Case {
    std::string command;
    Json args;
    Json want;  // a string starting with "!" is the error text
  } cases[] = {
      {"resolve_directory", {{"directory", 14}}, app_data},
      {"resolve_directory", {{"directory", 17}}, app_data + "/logs"},
      {"resolve_directory", {{"directory", 7}, {"path", "a/b.txt"}}, (home / "Downloads" / "a/b.txt").string()},
      {"resolve_directory", {{"directory", 99}}, "!unknown path"},
      {"basename", {{"path", "/a/b/c.wav"}}, "c.wav"},
      {"basename", {{"path", "/a/b/c.wav"}, {"ext", ".wav"}}, "c"},
      {"basename", {{"path", "/"}}, "!Couldn't get the basename"},
      {"dirname", {{"path", "/a/b/c.wav"}}, "/a/b"},
      {"dirname", {{"path", "/"}}, "!Couldn't get the parent directory"},
      {"extname", {{"path", "/a/b.c/d.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/.hidden"}}, "!Couldn't get the extension of the file"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}}, false},
      {"join", {{"paths", {"/a", "b", "c.txt"}}}, "/a/b/c.txt"},
      {"join", {{"paths", {"/a", "/b"}}}, "/b"},
      {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
      {"resolve", {{"paths", {"/a", "b/..", "c"}}}, "/a/c"},
  };
  for (const auto& c : cases) {
    const std::string name = "plugin:path|" + c.command;
    // front() needs a non-empty string, so a row can't expect an empty text. "!unknown path" is
    // compared as the error "unknown path".
    if (c.want.is_string() && c.want.get<std::string>().front() == '!') {
      EXPECT_EQ(error(name, c.args), c.want.get<std::string>().substr(1)) << c.args;
    } else {
      EXPECT_EQ(ok(name, c.args), c.want) << c.args;
    }
  }
}

TEST_F(PluginShell, EventsFromThePageAndDeepLinks) {
  // The name uses all four permitted punctuation marks at once.
  EXPECT_EQ(ok("plugin:event|emit", {{"event", "po-custom/x:y_z"}, {"payload", {{"a", 1}}}}), Json(nullptr));
  EXPECT_EQ(error("plugin:event|emit", {{"event", "bad name"}, {"payload", 1}}),
            "only alphanumeric, '-', '/', ':', '_' permitted for event names");
  // A line break is refused like the space above. The payload is missing too, yet the error is
  // about the name.
  EXPECT_EQ(error("plugin:event|emit", {{"event", "x\ndata: forged"}}),
            "only alphanumeric, '-', '/', ':', '_' permitted for event names");
  Json id = ok("plugin:event|listen", {{"event", "newInstance"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
  EXPECT_TRUE(id.is_number_unsigned());
  EXPECT_EQ(ok("plugin:event|unlisten", {{"event", "newInstance"}, {"eventId", id}}), Json(nullptr));

  // Only arguments of the application's own scheme count as the launch's URLs.
  EXPECT_EQ(ok("plugin:deep-link|get_current"), Json::array({"kestrine://auth?code=1"}));
  // The scheme is matched without regard to case and needs its colon but no slashes: "kestrine:x"
  // counts, the bare word "kestrine" does not. Matches keep their spelling.
  EXPECT_EQ(deep_link_urls(shell->context(), {"/usr/bin/kestrine", "kestrine:x", "Kestrine://y", "kestrine", "kestrine-app://z"}),
            (std::vector<std::string>{"kestrine:x", "Kestrine://y"}));
  deep_links_received(shell->handle(), {});  // a launch without URLs raises nothing
  deep_links_received(shell->handle(), {"kestrine://item/abc"});
  // Newly received links replace those of the launch; they are not added to them.
  EXPECT_EQ(ok("plugin:deep-link|get_current"), Json::array({"kestrine://item/abc"}));
  // One event from the accepted emit and one from the non-empty link list; refused names and the
  // empty list leave none. A wrong count stops the test before the indexing below.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(std::string("po-custom/x:y_z"), std::string(R"({"a":1})")));
  EXPECT_EQ(events[1], std::make_pair(std::string("deep-link://new-url"), std::string(R"(["kestrine://item/abc"])")));
}

// Records each change as text in call order and never alters its status, so a query after "show"
// still reports what the test put into the status.
struct FakeWindow final : WindowOps {
  WindowStatus s;
  std::vector<std::string> calls;
  WindowStatus status() override { return s; }
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void set_focus() override { calls.push_back("set_focus"); }
  void minimize() override { calls.push_back("minimize"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void maximize() override { calls.push_back("maximize"); }
  void unmaximize() override { calls.push_back("unmaximize"); }
  void close() override { calls.push_back("close"); }
  void set_decorations(bool v) override { calls.push_back(std::string("decorations ") + (v ? "on" : "off")); }
  void set_fullscreen(bool v) override { calls.push_back(std::string("fullscreen ") + (v ? "on" : "off")); }
  void set_size(Size z) override { calls.push_back("size " + std::to_string(int(z.width)) + "x" + std::to_string(int(z.height))); }
  void start_dragging() override { calls.push_back("drag"); }
};

TEST_F(PluginShell, WindowCommandsHeadlessAndWithAWindow) {
  const Json main = {{"label", "main"}};
  // Headless: the configured window, shown and unchanged by commands.
  EXPECT_EQ(ok("plugin:window|is_visible", main), true);
  EXPECT_EQ(ok("plugin:window|is_minimized", main), false);
  EXPECT_EQ(ok("plugin:window|scale_factor", main), 1.0);
  EXPECT_EQ(ok("plugin:window|title", main), "Main title");
  // The size comes from the configuration in SetUp, 800 by 600.
  EXPECT_EQ(ok("plugin:window|inner_size", main), Json({{"width", 800.0}, {"height", 600.0}}));
  EXPECT_EQ(ok("plugin:window|show", main), Json(nullptr));
  EXPECT_EQ(ok("plugin:window|get_all_windows"), Json::array({"main"}));
  EXPECT_EQ(error("plugin:window|is_visible", {{"label", "other"}}), "window not found");
  // The error names the bare command because the router strips the plugin prefix before it calls
  // the plugin.
  EXPECT_EQ(error("plugin:window|nope", main), "Command nope not found");

  auto fake = std::make_shared<FakeWindow>();
  // These three values differ from the headless defaults, so the answers below show that the
  // attached window is being asked.
  fake->s.visible = false;
  fake->s.minimized = true;
  fake->s.scale_factor = 2.0;
  shell->state().try_get<WindowRegistry>()->attach("main", fake);
  EXPECT_EQ(ok("plugin:window|is_visible", main), false);
  EXPECT_EQ(ok("plugin:window|is_minimized", main), true);
  EXPECT_EQ(ok("plugin:window|scale_factor", main), 2.0);
  // The fake's status says it is not maximized, so toggle_maximize arrives as "maximize".
  for (const char* c : {"show", "unminimize", "set_focus", "toggle_maximize"}) ok(std::string("plugin:window|") + c, main);
  ok("plugin:window|set_decorations", {{"label", "main"}, {"value", false}});
  ok("plugin:window|set_size", {{"label", "main"}, {"value", {{"Logical", {{"width", 640}, {"height", 480}}}}}});
  EXPECT_EQ(error("plugin:window|set_decorations", {{"label", "main"}, {"value", "no"}}),
            "invalid args `value` for command `set_decorations`: invalid type: string \"no\", expected a boolean");
  // The refused set_decorations left no entry, and neither did the queries.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"show", "unminimize", "set_focus", "maximize", "decorations off",
                                                   "size 640x480"}));
}

TEST_F(PluginShell, ResourcesCloseOnlyOpenIds) {
  EXPECT_EQ(error("plugin:resources|close", {{"rid", 7}}), "resource id 7 is invalid");
  // The plugin's own environment, so an id added here directly is one the close command can find.
  auto env = plugin_env(shell->handle());
  ASSERT_TRUE(env);
  struct Counted : Resource {
    int* closed;
    explicit Counted(int* c) : closed(c) {}
    void on_close() override { ++*closed; }
  };
  int closed = 0;
  std::uint32_t rid = env->resources.add(std::make_shared<Counted>(&closed));
  EXPECT_EQ(ok("plugin:resources|close", {{"rid", rid}}), Json(nullptr));
  EXPECT_EQ(closed, 1);
  // An id is good for one close; after that it gets the same error as one that was never open.
  EXPECT_EQ(error("plugin:resources|close", {{"rid", rid}}), "resource id " + std::to_string(rid) + " is invalid");
}

TEST_F(PluginShell, AppCommands) {
  EXPECT_EQ(ok("plugin:app|version"), "1.2.3");
  EXPECT_EQ(ok("plugin:app|name"), "Test");
  EXPECT_EQ(ok("plugin:app|identifier"), "com.example.test");
  // Comes from a constant of the shell, unlike the three values above, which come from the context
  // in SetUp.
  EXPECT_EQ(ok("plugin:app|shell_version"), std::string(kShellVersion));
  EXPECT_EQ(ok("plugin:app|supports_multiple_windows"), true);
}

}  // namespace
}  // namespace kestrine::shell
