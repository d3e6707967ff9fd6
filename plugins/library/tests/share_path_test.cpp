// Save a Copy through a host's share target, in process: scratch folders, titles, the
// busy flag and the answers of the share function.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/library_plugin.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "library/save_copy.h"
#include "shell/runtime.h"

namespace fs = std::filesystem;
using namespace kestrine;

namespace {

// Runs the plugin in process and turns its replies into futures. The plugin is declared last and
// so destroyed first, while the state and runtime its handle points to still exist.
struct Host {
  shell::StateRegistry state;
  shell::AsioRuntime runtime;
  std::unique_ptr<shell::Plugin> plugin;

  std::future<shell::Reply> send(const std::string& command, shell::Json args) {
    shell::Request req;
    req.command = command;
    req.args = std::move(args);
    // The promise is shared with the resolver because send may return before the reply arrives; a
    // local one would be gone by then.
    auto done = std::make_shared<std::promise<shell::Reply>>();
    auto fut = done->get_future();
    req.resolver = shell::Resolver([done](shell::Reply r) { done->set_value(std::move(r)); });
    req.app = shell::AppHandle{&state, &runtime, nullptr};
    plugin->invoke(req);
    return fut;
  }
  shell::Reply call(const std::string& command, shell::Json args = shell::Json::object()) {
    return send(command, std::move(args)).get();
  }
  // For steps that must succeed. An error reply marks the test as failed but does not stop it,
  // since this function has to return a value.
  shell::Json ok(const std::string& command, shell::Json args = shell::Json::object()) {
    shell::Reply r = call(command, std::move(args));
    EXPECT_NE(r.kind, shell::Reply::Kind::error) << command << ": " << r.json_text;
    return shell::Json::parse(r.json_text);
  }
};

// The share function's side: what it was handed, and a gate to hold it open.
struct Sheet {
  // Guards the fields below while a share is running, as the share function may run on another
  // thread than the test.
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  int calls = 0;
  std::vector<std::string> files;
  std::optional<std::string> title;
  libsvc::ShareAnswer answer;
};

class SharePath : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrine-share-" + library::new_uuid_v4());
    fs::create_directories(dir_);
    // The base is only named here, not created, so the first share has to make it.
    base_ = dir_ / "share" / "base";
    auto target = std::make_shared<libsvc::ShareTarget>();
    target->base_folder = [this]() -> library::Result<fs::path> { return base_; };
    target->share = [this](const std::vector<std::string>& files, const std::optional<std::string>& title)
        -> library::Result<libsvc::ShareAnswer> {
      std::unique_lock lock(sheet_.m);
      ++sheet_.calls;
      sheet_.files = files;
      sheet_.title = title;
      // Waiting releases the mutex, so a test can read calls and clear hold while the share is
      // still open. The call is counted and its files are recorded before the wait, so they are
      // visible during it.
      sheet_.cv.wait(lock, [this] { return !sheet_.hold; });
      return sheet_.answer;
    };
    host_.state.manage<libsvc::ShareTarget>(target);
    libsvc::LibraryPluginConfig config;
    config.root_override = dir_ / "library";
    host_.plugin = libsvc::make_library_plugin(config);
    shell::AppHandle app{&host_.state, &host_.runtime, nullptr};
    host_.plugin->setup(app);
    // The assets below are all of kind "k". The extra braces make a list holding one object.
    host_.ok("register_kinds", {{"kinds", {{{"id", "k"}, {"label", "K"}}}}});
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An asset with `n` members.
  shell::Json asset(const std::string& name, int n) {
    shell::Json members = shell::Json::array();
    for (int i = 0; i < n; ++i) {
      // The text differs per asset and member ("Three0", "Three1", "Three2"), so each member has
      // its own content and its own stored object. Removing the object of one asset then leaves
      // the others whole.
      auto staged = stage(name + std::to_string(i));
      members.push_back({{"path", "m" + std::to_string(i) + ".bin"}, {"role", "data"}, {"source", {{"staged", staged}}}});
    }
    return host_.ok("import", {{"request",
                               {{"kind", "k"},
                                {"name", name},
                                {"members", members},
                                {"provenance", {{"method", "imported"}, {"appId", "t"}, {"appVersion", "1"}}}}}})["asset"];
  }
  // Sends the text as a raw body instead of JSON arguments and returns the staged id. It waits for
  // the reply before returning, so here the resolver can refer to a local promise.
  std::string stage(const std::string& text) {
    shell::Request req;
    req.command = "stage_bytes";
    req.raw_body = true;
    req.body = shell::Bytes(text.begin(), text.end());
    std::promise<shell::Reply> done;
    auto fut = done.get_future();
    req.resolver = shell::Resolver([&done](shell::Reply r) { done.set_value(std::move(r)); });
    req.app = shell::AppHandle{&host_.state, &host_.runtime, nullptr};
    host_.plugin->invoke(req);
    return shell::Json::parse(fut.get().json_text)["id"];
  }
  std::vector<fs::path> scratch_folders() {
    std::vector<fs::path> out;
    // Before the first share there is no base folder, which counts as no scratch folders;
    // iterating over a missing folder would throw.
    if (fs::exists(base_))
      for (const auto& e : fs::directory_iterator(base_)) out.push_back(e.path());
    return out;
  }

  // The share callbacks use base_ and sheet_ through the fixture. host_ comes last, so the plugin
  // and its runtime are destroyed before the members those callbacks use.
  fs::path dir_, base_;
  Sheet sheet_;
  Host host_;
};

TEST_F(SharePath, TitlesCountsAndScratchFolders) {
  struct Case {
    std::string name;
    int members;
    libsvc::ShareAnswer::Kind answer;
    std::string reply;  // with COUNT in place of the file count
    std::optional<std::string> title;
  };
  // The asset's name is passed as title only when there are several files: three members give
  // "Three", one member gives none. Completed and Shared both come back as "shared", and a
  // cancelled share has no count.
  const Case cases[] = {
      {"One", 1, libsvc::ShareAnswer::Kind::Shared, R"({"outcome":"shared","count":1})", std::nullopt},
      {"Three", 3, libsvc::ShareAnswer::Kind::Completed, R"({"outcome":"shared","count":3})", "Three"},
      {"Cancel", 1, libsvc::ShareAnswer::Kind::Cancelled, R"({"outcome":"cancelled"})", std::nullopt},
  };
  for (const auto& c : cases) {
    shell::Json a = asset(c.name, c.members);
    sheet_.answer = {c.answer, ""};
    shell::Reply r = host_.call("save_copy", {{"id", a["id"]}});
    EXPECT_EQ(r.json_text, c.reply) << c.name;
    EXPECT_EQ(sheet_.title, c.title) << c.name;
    ASSERT_EQ(sheet_.files.size(), std::size_t(c.members)) << c.name;
    // The copies stay in their scratch folder for the platform to read.
    EXPECT_TRUE(fs::exists(sheet_.files[0])) << c.name;
    // rfind from position 0 tests for a prefix; the added slash keeps a sibling such as "base2"
    // from matching.
    EXPECT_EQ(sheet_.files[0].rfind(base_.string() + "/", 0), 0u) << c.name;
  }
  // One folder for each of the three saves, the cancelled one included.
  EXPECT_EQ(scratch_folders().size(), 3u);
}

TEST_F(SharePath, FailureTextAndEntriesThatAllFail) {
  shell::Json a = asset("Fails", 1);
  sheet_.answer = {libsvc::ShareAnswer::Kind::Failed, "no apps to share with"};
  shell::Reply r = host_.call("save_copy", {{"id", a["id"]}});
  EXPECT_EQ(r.json_text, R"({"code":"share-failed","message":"the share failed: no apps to share with"})");

  // Binned entries whose objects are gone fail one by one: nothing is shared.
  shell::Json e = host_.ok("delete_asset", {{"id", asset("Gone", 1)["id"]}});
  for (const auto& m : e["asset"]["members"]) {
    // The stored hash starts with a seven-character prefix that is cut off before the object's
    // path is built.
    const fs::path path = library::object_path(dir_ / "library", m["hash"].get<std::string>().substr(7));
    ASSERT_TRUE(fs::remove(path)) << path;
  }
  // The counts are taken after the failed share above, so the checks below measure only what the
  // entries add.
  const int before = sheet_.calls;
  const std::size_t folders = scratch_folders().size();
  // The same entry is listed twice and gives two failures, so repeated ids are not merged. The
  // outcome is still "shared", with count 0, although the share function is not called.
  shell::Json out = host_.ok("save_copy_entries", {{"entryIds", {e["id"], e["id"]}}});
  EXPECT_EQ(out["outcome"], "shared");
  EXPECT_EQ(out["count"], 0);
  ASSERT_EQ(out["failed"].size(), 2u);
  EXPECT_EQ(out["failed"][0]["status"], "failed");
  EXPECT_EQ(sheet_.calls, before);
  EXPECT_EQ(scratch_folders().size(), folders);  // the empty scratch folder is gone

  // Beside one that saves, the failures are listed after the share, word for word.
  shell::Json kept = host_.ok("delete_asset", {{"id", asset("Kept", 1)["id"]}});
  sheet_.answer = {libsvc::ShareAnswer::Kind::Shared, ""};
  shell::Reply mixed = host_.call("save_copy_entries", {{"entryIds", {kept["id"], e["id"]}}});
  // The error text is taken from the earlier reply, and dump() puts back its quotes and escapes so
  // that the whole reply can be compared as text.
  EXPECT_EQ(mixed.json_text, R"({"outcome":"shared","count":1,"failed":[{"status":"failed","entryId":")" +
                                 e["id"].get<std::string>() + R"(","error":)" + out["failed"][0]["error"].dump() + "}]}");
  EXPECT_EQ(sheet_.calls, before + 1);
}

TEST_F(SharePath, ASecondShareWhileTheFirstIsOpenIsBusy) {
  shell::Json a = asset("Busy", 1);
  {
    std::lock_guard lock(sheet_.m);
    // Set before the first share starts, so the share function is sure to stop at its wait.
    sheet_.hold = true;
  }
  sheet_.answer = {libsvc::ShareAnswer::Kind::Shared, ""};
  // Uses send, because call would wait for a reply that cannot come until hold is cleared further
  // down.
  auto first = host_.send("save_copy", {{"id", a["id"]}});
  // Wait until the first share is inside the share function.
  for (;;) {
    {
      std::lock_guard lock(sheet_.m);
      // The fixture is new for each test, so a count of 1 means this share has been entered. As
      // the count changes under the mutex, seeing it also means the share function has reached its
      // wait.
      if (sheet_.calls == 1) break;
    }
    std::this_thread::yield();
  }
  // This call returns while the first share is still held, so the second is refused at once and
  // not queued.
  shell::Reply second = host_.call("save_copy", {{"id", a["id"]}});
  EXPECT_EQ(second.json_text,
            R"({"code":"busy","message":"a share sheet is already open: Save a Copy is already showing the share sheet"})");
  {
    std::lock_guard lock(sheet_.m);
    sheet_.hold = false;
  }
  // hold was cleared under the mutex, so the waiting thread either sees the new value or is
  // already waiting and gets this wake-up.
  sheet_.cv.notify_all();
  EXPECT_EQ(first.get().json_text, R"({"outcome":"shared","count":1})");
  // With the first share answered, the same asset can be shared again: the busy state ends with
  // the share that caused it.
  EXPECT_EQ(host_.call("save_copy", {{"id", a["id"]}}).json_text, R"({"outcome":"shared","count":1})");
}

}  // namespace
