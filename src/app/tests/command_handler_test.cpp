/*
 * Tests how application commands are looked up, how their arguments are checked and how their
 * replies arrive. Harness owns the managed state and a queued runtime, and its invoke sends one
 * request through invoke_app_command while recording the reply and counting answers. Some commands
 * answer before invoke returns; others only queue work, so their tests must drain the runtime
 * before reading the reply. Which state is registered matters too: it decides whether a command is
 * refused and whether a render is kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/command_handler.h"
#include "po33/po33.h"
#include "queue_runtime.h"
#include "transfer_output/transfer_output.h"

namespace kestrine::app {
namespace {

using shell::Json;
using shell::Reply;

using test_support::QueueRuntime;

// Requests carry raw pointers to the state and runtime, and the resolver captures the harness
// itself, so a harness must stay alive and in place until its queued tasks have run.
struct Harness {
  shell::StateRegistry state;
  QueueRuntime runtime;
  int answers = 0;
  std::optional<Reply> reply;

  // The transfer_output::Rendered state is left out on purpose: a test that wants the window's
  // behaviour adds it itself.
  Harness() {
    state.manage(std::make_shared<po33::Uploads>());
    state.manage(std::make_shared<po33::Store<po33::Take>>());
  }
  // Returns whether the command name was taken, not whether the command succeeded; errors show up
  // in the recorded reply. A null args_json sends a three-byte raw body instead of JSON arguments.
  bool invoke(const std::string& command, const char* args_json) {
    shell::Request req;
    req.command = command;
    if (args_json) {
      req.args = Json::parse(args_json);
    } else {
      req.raw_body = true;
      req.body = {1, 2, 3};
    }
    req.app = shell::AppHandle{&state, &runtime, nullptr};
    req.resolver = shell::Resolver([this](Reply r) {
      // Counting apart from storing exposes a double answer, which would otherwise just overwrite
      // the first reply.
      ++answers;
      reply = std::move(r);
    });
    return invoke_app_command(req);
  }
};

// The loop shows that each listed name is known, and the count shows that there are no further
// ones. Adding a command means changing both.
TEST(FindAppCommand, KnowsExactlyTheTwentyThreeNames) {
  const char* names[] = {"process_file", "read_file_bytes", "get_audio_files_from_paths", "open_microphone_settings",
                         "tray_update_lang", "po32_render_kit", "po32_render_instrument", "po32_render_pattern",
                         "po32_render_snapshot", "po32_synth_hit", "po32_parse_mtdrum", "po32_decode_transfer",
                         "po32_decode_takes", "po33_upload_begin", "po33_upload_chunk", "po33_upload_discard",
                         "po33_discard_takes", "po33_decode_wav", "po33_decode_take", "po33_inspect",
                         "po33_export_sound", "po33_object_bytes", "po33_resample"};
  for (const char* n : names) EXPECT_TRUE(find_app_command(n)) << n;
  EXPECT_EQ(app_command_count(), 23u);
}

// Covers wrong case, stray spaces, missing or extra characters and a swapped separator. The
// twelve-letter "abcdefghijkl" has the same length as process_file and po33_inspect, so a lookup
// that went by length alone would fail here.
TEST(FindAppCommand, RefusesNearMisses) {
  const char* misses[] = {
      "Process_file", "PO33_INSPECT", "process_file ", " process_file", "process_fil", "po33_inspec",
      "po32_render", "process_files", "po33_inspectx", "abcdefghijkl",  // a 12-byte name of neither command
      "plugin:app|version", "", "po33_decode_take_", "get_audio_files_from_path",
      "get_audio_files_from_pathss", "process-file"};
  for (const char* m : misses) EXPECT_FALSE(find_app_command(m)) << '"' << m << '"';
  // The explicit length of 13 keeps the trailing NUL in the view; built from a plain C string, the
  // view would end before it and match the real name.
  EXPECT_FALSE(find_app_command(std::string_view("process_file\0", 13)));
}

TEST(InvokeAppCommand, AnUnknownNameIsLeftUnanswered) {
  Harness h;
  EXPECT_FALSE(h.invoke("process_file2", "{}"));
  EXPECT_EQ(h.answers, 1);  // the dropped request answers with the resolver's own error
  EXPECT_EQ(h.reply->json_text, Json(std::string(shell::kDroppedResolverText)).dump());
}

struct ArgErrorCase {
  const char* command;
  const char* args;  // nullptr: raw body
  const char* error;
};

class ArgErrorTest : public testing::TestWithParam<ArgErrorCase> {};

TEST_P(ArgErrorTest, RejectsWithTheShellsArgumentError) {
  const auto& c = GetParam();
  Harness h;
  // A known name is taken even when its arguments are bad, so the result is true and the failure
  // travels in the reply.
  ASSERT_TRUE(h.invoke(c.command, c.args));
  // Nothing is drained first: argument errors must arrive before invoke returns, including for
  // commands that take uploads.
  ASSERT_EQ(h.answers, 1);
  EXPECT_EQ(h.reply->kind, Reply::Kind::error);
  // The error is a JSON string, so dumping the expected text also escapes the quotes inside
  // messages such as the one for "a".
  EXPECT_EQ(h.reply->json_text, Json(c.error).dump());
}

// The numeric cases sit on type borders: 4294967296 is 2^32, one past the largest u32, and it
// comes after a valid element to show that the whole list is checked. 1.0 is refused although it
// is a whole number, because it is written as floating point.
INSTANTIATE_TEST_SUITE_P(
    Handler, ArgErrorTest,
    testing::Values(
        ArgErrorCase{"process_file", "{}",
                     "invalid args `filepath` for command `process_file`: command process_file missing required key filepath"},
        ArgErrorCase{"read_file_bytes", R"({"path": 3})",
                     "invalid args `path` for command `read_file_bytes`: invalid type: integer `3`, expected a string"},
        ArgErrorCase{"get_audio_files_from_paths", R"({"paths": "a"})",
                     "invalid args `paths` for command `get_audio_files_from_paths`: invalid type: string \"a\", expected a sequence"},
        ArgErrorCase{"tray_update_lang", nullptr,
                     "invalid args `lang` for command `tray_update_lang`: command tray_update_lang expected a value for key lang but the IPC call used a bytes payload"},
        ArgErrorCase{"po33_discard_takes", R"({"ids": [1, 4294967296]})",
                     "invalid args `ids` for command `po33_discard_takes`: invalid value: integer `4294967296`, expected u32"},
        ArgErrorCase{"po33_upload_begin", R"({"total": -5})",
                     "invalid args `total` for command `po33_upload_begin`: invalid value: integer `-5`, expected u64"},
        ArgErrorCase{"po33_upload_chunk", R"({"id": 1, "offset": 0})",
                     "invalid args `data` for command `po33_upload_chunk`: command po33_upload_chunk missing required key data"},
        ArgErrorCase{"po33_upload_discard", R"({"id": 1.0})",
                     "invalid args `id` for command `po33_upload_discard`: invalid type: floating point `1.0`, expected u32"}));

TEST(InvokeAppCommand, TrayUpdateLangAnswersNullForEveryLanguage) {
  // Each round gets a fresh harness, so the answer count starts from zero. The empty string is
  // accepted like the others.
  for (const char* args : {R"({"lang": "de"})", R"({"lang": "en"})", R"({"lang": ""})"}) {
    Harness h;  // headless: no tray to rebuild
    ASSERT_TRUE(h.invoke("tray_update_lang", args));
    ASSERT_EQ(h.answers, 1);
    EXPECT_EQ(h.reply->kind, Reply::Kind::json);
    EXPECT_EQ(h.reply->json_text, "null");
  }
}

TEST(InvokeAppCommand, DiscardTakesRemovesKeptTakesAndIgnoresOthers) {
  Harness h;
  auto store = h.state.try_get<po33::Store<po33::Take>>();
  auto kept = std::make_shared<po33::Take>();
  // The weak pointer watches the take without owning it. With the move below, the store is its
  // sole owner, so expiry proves that discarding really freed the take.
  std::weak_ptr<po33::Take> watch = kept;
  store->items[3] = std::move(kept);
  store->items[5] = std::make_shared<po33::Take>();
  // Id 9 was never kept and the second 3 is already gone by the time it is reached; neither is an
  // error, and take 5 must survive.
  ASSERT_TRUE(h.invoke("po33_discard_takes", R"({"ids": [3, 9, 3]})"));
  EXPECT_EQ(h.reply->kind, Reply::Kind::json);
  EXPECT_EQ(h.reply->json_text, "null");
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(store->items.size(), 1u);
  EXPECT_EQ(store->items.count(5), 1u);
}

TEST(InvokeAppCommand, TaskCommandsReturnBeforeTheirTaskRuns) {
  for (const char* command : {"po33_decode_wav", "po33_decode_take", "po33_inspect", "po33_export_sound", "po33_object_bytes",
                              "po33_resample"}) {
    Harness h;
    ASSERT_TRUE(h.invoke(command, nullptr));
    // No answer yet and at least one queued task show that the work was put off, not done inside
    // invoke.
    EXPECT_EQ(h.answers, 0) << command;
    EXPECT_GE(h.runtime.queue.size(), 1u) << command;
    h.runtime.drain();
    ASSERT_EQ(h.answers, 1) << command;
    // Three bytes are no recording and no backup: a PO-33 error object.
    ASSERT_EQ(h.reply->kind, Reply::Kind::error) << command;
    // These failures are objects with a code and a detail, unlike the plain strings used for
    // argument errors.
    Json e = Json::parse(h.reply->json_text);
    EXPECT_TRUE(e.is_object() && e["code"].is_string() && e["detail"].is_string()) << h.reply->json_text;
  }
}

// In the window a render is kept to play by the token in its reply: the kept samples are the
// reply's, held once (by the store alone). A served run keeps none and its replies carry no token.
TEST(InvokeAppCommand, RendersAreKeptOnlyWhereTheWindowPlaysThem) {
  // Builds 21 values from 0.10 to 0.30 by writing i + 10 after "0."; starting at 10 keeps two
  // digits throughout. The same list serves as left and right.
  std::string params = "[";
  for (int i = 0; i < 21; ++i) params += (i ? ",0." : "0.") + std::to_string(i + 10);
  params += "]";
  const std::string args =
      R"({"instrument":3,"left":)" + params + R"(,"right":)" + params + R"(,"morph":0.5,"sampleRate":22050})";
  std::vector<std::uint8_t> served_bytes;
  // The served round must come first, because the window round compares its bytes with those saved
  // in served_bytes.
  for (const bool window : {false, true}) {
    Harness h;
    // Registering the Rendered store is the only difference between the two rounds, so its
    // presence alone makes the command keep the samples and add the token.
    auto kept = window ? std::make_shared<transfer_output::Rendered>() : nullptr;
    if (kept) h.state.manage(kept);
    ASSERT_TRUE(h.invoke("po32_render_instrument", args.c_str()));
    h.runtime.drain();
    ASSERT_EQ(h.answers, 1);
    ASSERT_EQ(h.reply->kind, Reply::Kind::raw) << h.reply->json_text;
    const auto token = std::find_if(h.reply->headers.begin(), h.reply->headers.end(),
                                    [](const auto& kv) { return kv.first == transfer_output::kTokenHeader; });
    if (!window) {
      EXPECT_EQ(token, h.reply->headers.end());
      served_bytes = h.reply->bytes;
      continue;
    }
    EXPECT_EQ(h.reply->bytes, served_bytes) << "the window's reply is the served one, byte for byte";
    ASSERT_NE(token, h.reply->headers.end());
    auto pcm = kept->find(token->second);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->rate, 22050u);
    // The reply body is the raw float samples, so its length must be the sample count times the
    // size of a float before memcmp can compare the two.
    ASSERT_EQ(pcm->samples.size() * sizeof(float), h.reply->bytes.size());
    EXPECT_EQ(std::memcmp(pcm->samples.data(), h.reply->bytes.data(), h.reply->bytes.size()), 0);
    EXPECT_EQ(pcm.use_count(), 2) << "the store and this test hold the one copy";
  }
}

TEST(InvokeAppCommand, AMissingManagedStateIsRefused) {
  shell::StateRegistry empty;
  QueueRuntime rt;
  std::optional<Reply> reply;
  shell::Request req;
  req.command = "po33_upload_begin";
  req.args = Json{{"total", 1}};
  req.app = shell::AppHandle{&empty, &rt, nullptr};
  req.resolver = shell::Resolver([&](Reply r) { reply = std::move(r); });
  // The name and arguments are valid, so the command is taken; only the empty registry makes it
  // fail, with an error reply that names the absent type.
  ASSERT_TRUE(invoke_app_command(req));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, Reply::Kind::error);
  EXPECT_NE(reply->json_text.find("Uploads"), std::string::npos);
}

}  // namespace
}  // namespace kestrine::app
