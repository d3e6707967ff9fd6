/*
 * Tests the file commands through the same dispatcher the application uses, plus the extension
 * helpers and the folder walk directly. TempTree gives each test its own temporary folder and
 * registers a plugin environment in which that folder counts as picked, so reads inside it are
 * allowed and reads elsewhere are refused. Its run passes that state to call, and ok or error then
 * checks the kind of reply and unwraps its JSON.
 */
#include "app/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/command_handler.h"
#include "shell/plugins/env.h"
#include "unprivileged.h"

namespace kestrine::app {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using shell::Reply;

// Invokes one application command with JSON arguments and returns its one reply;
// `state` holds the plugins' shared state (scopes and picked paths) when given.
Reply call(const std::string& command, Json args, shell::StateRegistry* state = nullptr) {
  std::optional<Reply> reply;
  int answers = 0;
  shell::Request req;
  req.command = command;
  req.args = std::move(args);
  // A null state leaves the command without any scope; the scope test relies on this to see a
  // refusal.
  req.app.state = state;
  req.resolver = shell::Resolver([&](Reply r) {
    ++answers;
    reply = std::move(r);
  });
  // These checks are EXPECT because the fatal ASSERT forms need a function returning void. The
  // fallback reply below gives the caller something to inspect when no answer came.
  EXPECT_TRUE(invoke_app_command(req));
  // The request has no runtime and nothing is drained, so the command must have answered by now.
  EXPECT_EQ(answers, 1);
  return reply.value_or(Reply::error_text("no reply"));
}

Json ok(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::json) << r.json_text;
  return Json::parse(r.json_text);
}
std::string error(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::error) << r.json_text;
  return Json::parse(r.json_text).get<std::string>();
}

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrine-files-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array, and
    // root is read from it only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    // The file commands read what the fs plugin may: here the tree, picked in a dialog.
    env->context = &context;
    env->picked.add_folder(root.string(), true);
    state.manage(env);
  }
  Reply run(const std::string& command, Json args) { return call(command, std::move(args), &state); }
  // The error_code overload keeps a failed clean-up from throwing. remove_all deletes symbolic
  // links without following them, so links that lead out of the tree leave their targets
  // untouched.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string touch(const std::string& rel, const std::string& content = "") {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before a command reads the file.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string at(const std::string& rel) const { return (root / rel).string(); }
  fs::path root;
  // Declared before env so that it is destroyed after it: env holds a plain pointer to this
  // context.
  shell::AppContext context;
  std::shared_ptr<shell::PluginEnv> env = std::make_shared<shell::PluginEnv>();
  shell::StateRegistry state;
};

// Dots in folder names do not count and a trailing slash is ignored, so "a.wav/noext" has no
// extension while "dir/x.wav/" has "wav". The last case holds an invalid UTF-8 byte: the extension
// is still returned, but it is not accepted as audio.
TEST(FileCommands, ExtensionsFollowTheLastDotOfTheLastComponent) {
  struct Case {
    std::string_view path, extension;
    bool audio;
  } cases[] = {
      {"a/x.wav", "wav", true},       {"x.WAV", "WAV", true},        {"x.Flac", "Flac", true},
      {"a.b/c.mp3", "mp3", true},     {"x.tar.ogg", "ogg", true},    {"x.aiff", "aiff", true},
      {"x.aif", "aif", true},         {"x.m4a", "m4a", true},        {"x.OPUS", "OPUS", true},
      {"x.wave", "wave", false},      {"x.mp4", "mp4", false},       {"x.aac", "aac", false},
      {".wav", "", false},            {"dir/.wav", "", false},       {"..", "", false},
      {"noext", "", false},           {"a.wav/noext", "", false},    {"x.", "", false},
      {"dir/x.wav/", "wav", true},    {"x.w\xffv", "w\xffv", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(is_audio_extension(path_extension(c.path)), c.audio) << c.path;
  }
}

TEST_F(TempTree, AudioFilesAreFoundSortedWithLinksFollowedAndCyclesCut) {
  std::string xwav = touch("A/x.WAV");
  touch("A/b.flac");
  touch("A/sub/c.Opus");
  touch("A/sub/deeper/Z.mp3");
  touch("A/.wav");
  touch("A/d.wave");
  touch("A/e.mp4");
  touch("A/noext");
  touch("B/linked.ogg");
  fs::create_directory(root / "A" / "x.wav.d");  // a folder whose name looks like audio
  // Links: to another folder (followed), back to an ancestor (a cycle), to a file, and dangling.
  fs::create_directory_symlink(root / "B", root / "A" / "toB");
  fs::create_directory_symlink(root / "A", root / "A" / "sub" / "loop");
  // Leads above the starting folder. Below it A is already on the walk's path and is not entered
  // again, but B is not, so its file turns up there.
  fs::create_directory_symlink(root, root / "A" / "sub" / "deeper" / "top");
  fs::create_symlink(root / "B" / "linked.ogg", root / "A" / "alias.aif");
  fs::create_symlink(root / "gone.wav", root / "A" / "dangling.wav");

  // Mixes a file, a folder, a missing path and a file that is not audio; the last two add nothing.
  // x.WAV is expected twice, once as named and once from walking A, since duplicates are kept. The
  // file in B likewise appears under each link that reaches it.
  Json got = ok(run("get_audio_files_from_paths", {{"paths", {xwav, at("A"), at("missing.wav"), at("A/e.mp4")}}}));
  // The top link leads into root, where A and B are walked once more below it.
  std::vector<std::string> want = {
      at("A/alias.aif"),          at("A/b.flac"),          at("A/sub/c.Opus"),
      at("A/sub/deeper/Z.mp3"),   at("A/sub/deeper/top/B/linked.ogg"),
      at("A/toB/linked.ogg"),     xwav,                    xwav,
  };
  // Sorts by bytes, the order the command must answer in, so "Z.mp3" comes before "top" in the
  // same folder.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, Json(want));
}

TEST_F(TempTree, EmptyOrMissingPathsAnswerAnEmptyList) {
  EXPECT_EQ(ok(run("get_audio_files_from_paths", {{"paths", Json::array()}})), Json::array());
  // A missing path is dropped without an error, even when its parent folder is missing too.
  EXPECT_EQ(ok(run("get_audio_files_from_paths", {{"paths", {at("nope"), at("nope/x.wav")}}})), Json::array());
}

TEST_F(TempTree, AFolderThatCannotBeListedFailsTheWholeWalk) {
  std::vector<std::string> out;
  // Called directly, the walk reports a missing folder as a failure, although the command skips
  // such a path.
  EXPECT_EQ(collect_audio_files(at("nope"), out),
            "Failed to read directory '" + at("nope") + "': No such file or directory (os error 2)");
  touch("ok/a.wav");
  touch("A/locked/b.wav");
  // Permission bits do not stop root, so the walk has to run unprivileged to fail. The readable
  // folder comes first and holds a match, yet the reply is an error, not a partial list. Access is
  // restored at the end so that the tree can be removed.
  kestrine::test_support::as_unprivileged(
      [&] {
        ::chmod(at("A/locked").c_str(), 0);
        EXPECT_EQ(error(run("get_audio_files_from_paths", {{"paths", {at("ok"), at("A")}}})),
                  "Failed to read directory '" + at("A/locked") + "': Permission denied (os error 13)");
        ::chmod(at("A/locked").c_str(), 0700);
      },
      {root});
}

TEST_F(TempTree, ReadFileBytesAnswersEveryByteOrTheSystemError) {
  struct Case {
    std::string name;
    std::string content;
  } cases[] = {{"empty", ""}, {"bytes", std::string("\x00\xff\n\x7f", 4)}};
  // The second case needs its explicit length of 4 to keep the leading NUL byte; it must answer
  // [0,255,10,127].
  for (const auto& c : cases) {
    Json want = Json::array();
    // Going through unsigned char keeps byte 0xff at 255; where plain char is signed it would
    // become -1.
    for (unsigned char b : c.content) want.push_back(int(b));
    EXPECT_EQ(ok(run("read_file_bytes", {{"path", touch(c.name, c.content)}})), want) << c.name;
  }
  EXPECT_EQ(error(run("read_file_bytes", {{"path", at("missing")}})),
            "Failed to read file '" + at("missing") + "': No such file or directory (os error 2)");
  fs::create_directory(root / "dir");
  EXPECT_EQ(error(run("read_file_bytes", {{"path", at("dir")}})),
            "Failed to read file '" + at("dir") + "': Is a directory (os error 21)");
}

TEST_F(TempTree, ReadingIsLimitedToTheScopeAndTheSize) {
  const std::string outside = "/etc/hostname";
  EXPECT_EQ(error(run("read_file_bytes", {{"path", outside}})), "forbidden path: " + outside);
  // A forbidden path named in the request refuses the whole request, whereas a link met during the
  // walk is merely skipped.
  EXPECT_EQ(error(run("get_audio_files_from_paths", {{"paths", {at("A"), "/usr/share"}}})),
            "forbidden path: /usr/share");
  // With no scope at all (no shell state), nothing is read.
  std::string inside = touch("a.wav", "x");
  EXPECT_EQ(error(call("read_file_bytes", {{"path", inside}})), "forbidden path: " + inside);
  // A link in the tree that leads out of it is skipped by the walk.
  fs::create_directory_symlink("/usr/share", root / "out");
  EXPECT_EQ(ok(run("get_audio_files_from_paths", {{"paths", {root.string()}}})), Json::array({inside}));
  // One byte past the limit, sparse.
  std::string big = touch("big.bin");
  // Growing the file sets its size to 67,108,865 bytes without writing that much data, so the
  // limit is tested cheaply.
  fs::resize_file(big, kMaxReadFileBytes + 1);
  EXPECT_EQ(error(run("read_file_bytes", {{"path", big}})), "Failed to read file '" + big + "': the file is larger than 64 MiB");
}

TEST(FileCommands, ProcessFileAnswersTheGreetingForAnyText) {
  ASSERT_EQ(kProcessFileGreeting.size(), 16u);
  // The text is never used as a path to open: an empty string and a file that does not exist get
  // the same greeting, and no scope is needed. It must still be a string, as the last check shows.
  for (const char* path : {"", "/no/such/file", "名前.wav"}) {
    EXPECT_EQ(ok(call("process_file", {{"filepath", path}})), Json(std::string(kProcessFileGreeting))) << path;
  }
  EXPECT_EQ(error(call("process_file", {{"filepath", 3}})),
            "invalid args `filepath` for command `process_file`: invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace kestrine::app
