// Receiving-side figures, each against a reference measured in the same run: decoding a
// clean 40 s take sent as a raw f32 body (× real time), the worst hopeless take (× real
// time, and seconds) and merging three takes sent as a capture sends them.
#include <chrono>
#include <ctime>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <pocketwire.h>

#include "po32/po32.h"
#include "po32/takes.h"

using namespace kestrine;
using namespace kestrine::po32;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 40.0;
// Payload bits damaged in each pattern of the hopeless take: further apart than a pair flip.
constexpr std::uint64_t kDamage[3] = {40, 400, 1200};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void append(pw_builder& b, std::uint16_t tag, const void* record) {
  pw_packet p{};
  pw_packet_encode(tag, record, &p);
  pw_builder_append_raw(&b, p.tag, p.payload, p.length, nullptr);
}

// A whole-device snapshot with extra patterns, long enough to fill most of 40 s.
std::vector<std::uint8_t> snapshot_image() {
  std::vector<std::uint8_t> buf(65536);
  pw_builder b{};
  pw_builder_init(&b, buf.data(), buf.size());
  for (int i = 1; i <= 16; ++i) {
    for (unsigned side = 0; side < 2; ++side) {
      pw_patch_record r{};
      r.instrument = i;
      r.side = side;
      for (int k = 0; k < 21; ++k) r.values[k] = static_cast<float>((i * 3 + k * 7 + static_cast<int>(side)) % 17) / 16.0f;
      append(b, PW_TAG_PATCH, &r);
    }
  }
  for (int n = 0; n < 16; ++n) {
    pw_pattern_record r{};
    pw_pattern_init(&r, static_cast<std::uint8_t>(n));
    for (std::uint8_t s = 0; s < 16; s += 2) pw_set_trigger(&r, s, static_cast<std::uint8_t>(1 + (s + n) % 16), 1);
    append(b, PW_TAG_PATTERN, &r);
  }
  pw_state_record st{};
  pw_fill_morph_default(st.morph, 16);
  st.tempo = 120;
  st.chain_length = 1;
  append(b, PW_TAG_STATE, &st);
  std::uint64_t total = 0;
  pw_builder_finish(&b, &total);
  buf.resize(total);
  return buf;
}

// Triplets of a pattern damaged in three far-apart payload bits (beyond the flip search,
// and in the audio so re-demodulation reads the same damage), a knob whose tag is damaged
// (so no chance reading of the pattern passes the look-ahead) and an intact knob, where
// the resynchronisation lands. Every damaged pattern runs each repair search in full.
std::vector<std::uint8_t> hopeless_image() {
  std::vector<std::uint8_t> buf(65536);
  pw_builder b{};
  pw_builder_init(&b, buf.data(), buf.size());
  std::vector<std::uint64_t> patterns, bad_knobs;
  for (int n = 0; n < 26; ++n) {
    pw_pattern_record r{};
    pw_pattern_init(&r, static_cast<std::uint8_t>(n));
    for (std::uint8_t s = 0; s < 16; s += 3) pw_set_trigger(&r, s, static_cast<std::uint8_t>(1 + (s * 5 + n) % 16), 2);
    patterns.push_back(b.length);
    append(b, PW_TAG_PATTERN, &r);
    pw_knob_record k{1 + n % 16, 0, 128};
    bad_knobs.push_back(b.length);
    append(b, PW_TAG_KNOB, &k);
    append(b, PW_TAG_KNOB, &k);
  }
  std::uint64_t total = 0;
  pw_builder_finish(&b, &total);
  buf.resize(total);
  for (std::uint64_t p : patterns) {
    for (std::uint64_t o : kDamage) buf[p + 3 + o / 8] ^= static_cast<std::uint8_t>(1u << (o % 8));
  }
  for (std::uint64_t k : bad_knobs) buf[k] ^= 0x10;
  return buf;
}

std::vector<float> render_take(const std::vector<std::uint8_t>& image) {
  std::vector<float> audio(pw_render_sample_count(image.size(), kRate));
  pw_render_dpsk_f32(image.data(), image.size(), kRate, audio.data(), audio.size());
  audio.resize(static_cast<std::size_t>(kSeconds * kRate), 0.0f);  // silence to 40 s
  return audio;
}

// The router hands the body over without a copy; so does this. `answered` is when the
// reply reached the resolver (freeing the request's buffers comes after it).
shell::Reply call(void (*command)(shell::Request&), const char* name, const std::vector<float>& samples,
                  std::vector<std::pair<std::string, std::string>> headers, shell::StateRegistry& state,
                  double& answered) {
  shell::Reply out;
  shell::Request req;
  req.command = name;
  req.raw_body = true;
  req.body.resize(samples.size() * 4);
  std::memcpy(req.body.data(), samples.data(), req.body.size());  // the bench host is little-endian
  req.headers = std::move(headers);
  req.app.state = &state;
  const double t0 = now();
  req.resolver = shell::Resolver([&](shell::Reply r) {
    answered = now() - t0;
    out = std::move(r);
  });
  command(req);
  return out;
}

}  // namespace

int main() {
  const auto image = snapshot_image();
  const auto audio = render_take(image);
  const double mb = static_cast<double>(audio.size() * 4) / 1e6;
  shell::StateRegistry state;
  state.manage(std::make_shared<KeptTakes>());
  const std::pair<std::string, std::string> rate = {"po32-sample-rate", std::to_string(kRate)};

  // 1. Clean 40 s take, end to end from its raw body.
  double clean = 0;
  shell::Reply reply = call(po32_decode_transfer, "po32_decode_transfer", audio, {rate}, state, clean);
  const bool ok = reply.kind == shell::Reply::Kind::json && reply.json_text.find("\"done\":true") != std::string::npos &&
                  reply.json_text.find("\"recovery\":null") != std::string::npos;
  std::printf("clean 40 s take at 48 kHz from a raw body (%.1f MB): %.3f s, %.0fx real time (target >= 200x)%s\n", mb,
              clean, kSeconds / clean, ok ? "" : "  [DECODE FAILED]");

  // 2. Hopeless take: 40 s of patterns, every other one damaged in three far-apart bits
  // (beyond the flip search, and in the audio so re-demodulation reads the same damage),
  // plus noise. Each damaged pattern runs the flip and re-demodulation searches in full
  // until their budgets are spent, and a resynchronisation lands on the next pattern.
  auto damaged = hopeless_image();
  auto hopeless = render_take(damaged);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> d(-0.05f, 0.05f);
  for (float& x : hopeless) x += d(gen);
  double t0 = now();
  const std::clock_t c0 = std::clock();
  auto bad = recover_take(hopeless.data(), hopeless.size(), kRate);
  double worst = now() - t0;
  const double worst_cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  std::printf("worst-case hopeless 40 s take at 48 kHz: %.3f s (%.3f s of CPU), %.1fx real time (target < 5 s); %llu packets, "
              "%llu repaired bits, %llu re-demodulated, %llu skips\n",
              worst, worst_cpu, kSeconds / worst, bad ? static_cast<unsigned long long>(bad->packet_count) : 0ull,
              bad ? static_cast<unsigned long long>(bad->repaired_bits) : 0ull,
              bad ? static_cast<unsigned long long>(bad->redemodulated) : 0ull,
              bad ? static_cast<unsigned long long>(bad->skipped_events) : 0ull);

  // 3. Three clean 40 s takes merged as a capture sends them: each take once, naming the
  // takes kept before it.
  double merge = 0;
  std::string names;
  shell::Reply merged;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::pair<std::string, std::string>> headers = {rate};
    if (!names.empty()) headers.emplace_back("po32-takes", names);
    double one = 0;
    merged = call(po32_decode_takes, "po32_decode_takes", audio, std::move(headers), state, one);
    merge += one;
    const shell::Json id = shell::Json::parse(merged.json_text, nullptr, false).value("takeId", shell::Json());
    if (id.is_number()) names += (names.empty() ? "" : ",") + id.dump();
  }
  const bool complete = merged.kind == shell::Reply::Kind::json &&
                        merged.json_text.rfind("{\"outcome\":\"complete\"", 0) == 0;
  std::printf("three clean 40 s takes merged from raw bodies (%.1f MB): %.3f s, %.0fx real time of 120 s audio "
              "(target < 2 s)%s\n",
              3 * mb, merge, 3 * kSeconds / merge, complete ? "" : "  [MERGE NOT COMPLETE]");
  return ok && complete ? 0 : 1;
}
