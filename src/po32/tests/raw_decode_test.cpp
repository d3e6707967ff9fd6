// The decode commands' raw form: f32 bodies with a rate header, and takes kept by id so
// each call sends only its newest take.
#include <cstring>

#include <gtest/gtest.h>

#include "decode_fixtures.h"
#include "po32/po32.h"
#include "po32/takes.h"
#include "queue_runtime.h"

namespace kestrine::po32 {
namespace {

using namespace testing;
using shell::Json;

using test_support::QueueRuntime;

struct Harness {
  shell::StateRegistry state;
  QueueRuntime runtime;

  explicit Harness(bool keep_takes = true) {
    if (keep_takes) state.manage(std::make_shared<KeptTakes>());
  }

  shell::Reply raw(void (*command)(shell::Request&), const char* name, const std::vector<float>& samples,
                   std::vector<std::pair<std::string, std::string>> headers) {
    std::optional<shell::Reply> reply;
    shell::Request req;
    req.command = name;
    req.raw_body = true;
    req.body.resize(samples.size() * 4);
    if (!samples.empty()) std::memcpy(req.body.data(), samples.data(), req.body.size());  // the test host is little-endian
    req.headers = std::move(headers);
    req.app = shell::AppHandle{&state, &runtime, nullptr};
    req.resolver = shell::Resolver([&](shell::Reply r) { reply = std::move(r); });
    command(req);
    EXPECT_FALSE(reply.has_value()) << "answered on the calling thread";
    EXPECT_EQ(runtime.queue.size(), 1u);
    runtime.drain();
    EXPECT_TRUE(reply.has_value());
    return reply ? *reply : shell::Reply::error_text("no answer");
  }
  shell::Reply take(const std::vector<float>& samples, std::string names = "") {
    std::vector<std::pair<std::string, std::string>> h = {{"po32-sample-rate", std::to_string(kRate)}};
    if (!names.empty()) h.emplace_back("po32-takes", names);
    return raw(po32_decode_takes, "po32_decode_takes", samples, h);
  }
};

std::string error_of(const shell::Reply& r) {
  EXPECT_EQ(r.kind, shell::Reply::Kind::error) << r.json_text;
  return Json::parse(r.json_text).get<std::string>();
}

std::string takes_json_body(const std::vector<std::vector<float>>& takes) {
  std::string body = "{\"takes\":[";
  for (std::size_t i = 0; i < takes.size(); ++i) body += (i ? "," : "") + take_json(takes[i]);
  return body + "]}";
}

TEST(RawDecode, TransferAnswersAsTheJsonForm) {
  ImageBuilder b;
  b.patch(1, 0).patch(1, 1).knob(1, 0, 128).pattern(3).state(120, {3});
  auto audio = padded(render(b.finish()), 4800, 4800);
  Harness h;
  auto raw = h.raw(po32_decode_transfer, "po32_decode_transfer", audio, {{"po32-sample-rate", std::to_string(kRate)}});
  auto json = invoke(po32_decode_transfer, "po32_decode_transfer", take_json(audio));
  ASSERT_EQ(raw.kind, shell::Reply::Kind::json) << raw.json_text;
  EXPECT_EQ(raw.json_text, json.json_text);
}

TEST(RawDecode, EachTakeIsSentOnceAndMergesAsTheJsonForm) {
  ImageBuilder b;
  for (std::uint8_t n = 0; n < 6; ++n) b.pattern(n);
  auto image = b.finish();
  auto whole = render(image);
  std::vector<float> front(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sample_of_bit((b.starts()[4] + 30) * 8)));
  std::vector<float> back(whole.begin() + static_cast<std::ptrdiff_t>(sample_of_bit((b.starts()[1] + 100) * 8)), whole.end());
  auto lead = render(ImageBuilder().finish());
  lead.resize(lead.size() - sample_of_bit(5 * 8));  // the lead-in only
  back.insert(back.begin(), lead.begin(), lead.end());

  Harness h;
  Json one = Json::parse(h.take(front).json_text);
  ASSERT_TRUE(one["takeId"].is_number()) << one;
  Json two = Json::parse(h.take(back, std::to_string(one["takeId"].get<int>())).json_text);
  EXPECT_EQ(two["outcome"], "complete") << two;
  EXPECT_NE(two["takeId"], one["takeId"]);

  // Without its id the answer is the JSON form's, key for key.
  Json reference = Json::parse(invoke(po32_decode_takes, "po32_decode_takes", takes_json_body({front, back})).json_text);
  two.erase("takeId");
  EXPECT_EQ(two, reference);

  // A take without a transfer is not kept, and the named takes report before it.
  Json none = Json::parse(h.take(std::vector<float>(24000, 0.0f), std::to_string(one["takeId"].get<int>())).json_text);
  EXPECT_EQ(none["outcome"], "noTransfer");
  EXPECT_EQ(none["noTransferTake"], 1);
  EXPECT_EQ(none["takes"].size(), 1u);
  EXPECT_TRUE(none["takeId"].is_null());
}

TEST(RawDecode, AFirstTakeKeptByItsDecodeMergesByNameAlone) {
  ImageBuilder b;
  for (std::uint8_t n = 0; n < 6; ++n) b.pattern(n);
  auto whole = render(b.finish());
  std::vector<float> front(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sample_of_bit((b.starts()[4] + 30) * 8)));
  const std::pair<std::string, std::string> rate = {"po32-sample-rate", std::to_string(kRate)}, keep = {"po32-keep-take", "1"};

  Harness h;
  // Asked to keep, the decode answers the transfer's fields and then the take's id.
  Json kept = Json::parse(h.raw(po32_decode_transfer, "po32_decode_transfer", front, {rate, keep}).json_text);
  ASSERT_TRUE(kept["takeId"].is_number()) << kept;
  const std::string id = std::to_string(kept["takeId"].get<int>());
  kept.erase("takeId");
  EXPECT_EQ(kept, Json::parse(invoke(po32_decode_transfer, "po32_decode_transfer", take_json(front)).json_text));

  // No samples travel again: the merge of the kept take alone is the JSON form's, without a new id.
  Json merged = Json::parse(h.raw(po32_decode_takes, "po32_decode_takes", {}, {{"po32-takes", id}}).json_text);
  EXPECT_EQ(merged, Json::parse(invoke(po32_decode_takes, "po32_decode_takes", takes_json_body({front})).json_text));
  EXPECT_EQ(merged["outcome"], "incomplete");

  // Named first, it merges with a newest take as one sent earlier would.
  Json two = Json::parse(h.take(whole, id).json_text);
  EXPECT_EQ(two["outcome"], "complete") << two;
  EXPECT_EQ(two["takes"].size(), 2u);

  // A take the library read to its end marker was not read as a take: nothing is kept.
  Json clean = Json::parse(h.raw(po32_decode_transfer, "po32_decode_transfer", whole, {rate, keep}).json_text);
  EXPECT_EQ(clean["done"], true);
  EXPECT_TRUE(clean.contains("takeId") && clean["takeId"].is_null()) << clean;

  EXPECT_EQ(error_of(h.raw(po32_decode_takes, "po32_decode_takes", {}, {{"po32-takes", ""}})), "no takes to decode");
  EXPECT_EQ(error_of(h.raw(po32_decode_takes, "po32_decode_takes", {}, {{"po32-takes", "99"}})), "take 99 is no longer kept");
}

TEST(RawDecode, UnknownOrBadNamesAndBodiesAreClearErrors) {
  ImageBuilder b;
  b.patch(3, 0).state(100, {0});
  auto good = render(b.finish());
  Harness h;
  EXPECT_EQ(error_of(h.take(good, "7")), "take 7 is no longer kept");
  const std::string takes = "invalid args `takes` for command `po32_decode_takes`: ";
  EXPECT_EQ(error_of(h.take(good, "1,x")), takes + "the po32-takes header does not list distinct take ids");
  EXPECT_EQ(error_of(h.take(good, "2, 2")), takes + "the po32-takes header does not list distinct take ids");
  EXPECT_EQ(error_of(h.raw(po32_decode_transfer, "po32_decode_transfer", good, {{"po32-sample-rate", "fast"}})),
            "invalid args `sampleRate` for command `po32_decode_transfer`: the po32-sample-rate header is not a number");
  EXPECT_EQ(error_of(h.raw(po32_decode_transfer, "po32_decode_transfer", good, {{"po32-sample-rate", "1000"}})),
            "unsupported sample rate: 1000");
  EXPECT_EQ(error_of(Harness(false).take(good)),
            "state `KeptTakes` is not managed; command `po32_decode_takes` cannot run");

  // Older takes give way to newer ones; a name that went is reported, and sending the
  // take again gives it a new id.
  int first = Json::parse(h.take(good).json_text)["takeId"];
  for (std::size_t i = 0; i < kMaxKeptTakes; ++i) h.take(good);
  EXPECT_EQ(error_of(h.take(good, std::to_string(first))), "take " + std::to_string(first) + " is no longer kept");
  int again = Json::parse(h.take(good).json_text)["takeId"];
  EXPECT_EQ(Json::parse(h.take(good, std::to_string(again)).json_text)["outcome"], "complete");
}

TEST(RawDecode, ABodyOfPartSamplesIsRefused) {
  Harness h;
  std::optional<shell::Reply> reply;
  shell::Request req;
  req.command = "po32_decode_transfer";
  req.raw_body = true;
  req.body = {0, 0, 0, 0, 0, 0};
  req.headers = {{"po32-sample-rate", std::to_string(kRate)}};
  req.resolver = shell::Resolver([&](shell::Reply r) { reply = std::move(r); });
  po32_decode_transfer(req);  // no runtime: answered here
  ASSERT_TRUE(reply);
  EXPECT_EQ(error_of(*reply),
            "invalid args `samples` for command `po32_decode_transfer`: a raw body of 6 bytes is not whole f32 samples");
}

}  // namespace
}  // namespace kestrine::po32
