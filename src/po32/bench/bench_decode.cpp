// Receiving-side figures, each against a reference measured in the same run: decoding a
// clean 40 s take from its JSON (× real time), the JSON sample ingest (MB/s, against
// memcpy), the worst hopeless take (× real time, and seconds) and merging three takes.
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
#include "po32/sample_reader.h"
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

// Samples written as a browser writes a Float32Array's values: the shortest double.
std::string samples_json(const std::vector<float>& samples) {
  std::string s = "[";
  s.reserve(samples.size() * 20);
  char buf[40];
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i) s += ',';
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(samples[i]));
    (void)ec;
    s.append(buf, end);
  }
  s += ']';
  return s;
}

// The router hands the body over without a copy; so does this. `answered` is when the
// reply reached the resolver (freeing the request's buffers comes after it).
shell::Reply call(void (*command)(shell::Request&), const char* name, std::string body, double& answered) {
  shell::Reply out;
  shell::Request req;
  req.command = name;
  req.json_body = std::move(body);
  req.resolver = shell::Resolver([&](shell::Reply r) {
    answered = now();
    out = std::move(r);
  });
  command(req);
  return out;
}

}  // namespace

int main() {
  const auto image = snapshot_image();
  const auto audio = render_take(image);
  const std::string body = "{\"samples\":" + samples_json(audio) + ",\"sampleRate\":48000}";
  const double mb = static_cast<double>(body.size()) / 1e6;

  // 1. Clean 40 s take, end to end from the JSON text.
  std::string handed = body;
  double t0 = now();
  double answered = 0;
  shell::Reply reply = call(po32_decode_transfer, "po32_decode_transfer", std::move(handed), answered);
  double clean = answered - t0;
  const bool ok = reply.kind == shell::Reply::Kind::json && reply.json_text.find("\"done\":true") != std::string::npos &&
                  reply.json_text.find("\"recovery\":null") != std::string::npos;
  std::printf("clean 40 s take at 48 kHz from JSON (%.1f MB): %.3f s, %.0fx real time (target >= 200x)%s\n", mb, clean,
              kSeconds / clean, ok ? "" : "  [DECODE FAILED]");

  // 2. Ingest alone, against copying the same bytes.
  std::vector<char> copy(body.size());
  t0 = now();
  std::memcpy(copy.data(), body.data(), body.size());
  double memcpy_s = now() - t0;
  shell::Request req;
  req.command = "po32_decode_transfer";
  req.json_body = body;
  std::string error;
  t0 = now();
  auto take = read_take_args(req, error);
  double ingest = now() - t0;
  std::printf("JSON sample ingest: %.0f MB/s (memcpy %.0f MB/s, ratio %.3f; target >= 100 MB/s)%s\n", mb / ingest,
              mb / memcpy_s, memcpy_s / ingest, take && take->samples.size() == audio.size() ? "" : "  [READ FAILED]");

  // 3. Hopeless take: 40 s of patterns, every other one damaged in three far-apart bits
  // (beyond the flip search, and in the audio so re-demodulation reads the same damage),
  // plus noise. Each damaged pattern runs the flip and re-demodulation searches in full
  // until their budgets are spent, and a resynchronisation lands on the next pattern.
  auto damaged = hopeless_image();
  auto hopeless = render_take(damaged);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> d(-0.05f, 0.05f);
  for (float& x : hopeless) x += d(gen);
  t0 = now();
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

  // 4. Three clean 40 s takes merged, end to end from the JSON text.
  const std::string take_text = "{\"samples\":" + samples_json(audio) + ",\"sampleRate\":48000}";
  std::string three = "{\"takes\":[" + take_text + "," + take_text + "," + take_text + "]}";
  t0 = now();
  shell::Reply merged = call(po32_decode_takes, "po32_decode_takes", std::move(three), answered);
  double merge = answered - t0;
  const bool complete = merged.kind == shell::Reply::Kind::json &&
                        merged.json_text.rfind("{\"outcome\":\"complete\"", 0) == 0;
  std::printf("three clean 40 s takes merged from JSON (%.1f MB): %.3f s, %.0fx real time of 120 s audio "
              "(target < 2 s)%s\n",
              3 * mb, merge, 3 * kSeconds / merge, complete ? "" : "  [MERGE NOT COMPLETE]");
  return ok && complete ? 0 : 1;
}
