// Drum-voice previews and Microtonic preset import: po32_synth_hit and po32_parse_mtdrum.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <pocketwire.h>

#include "po32/args.h"
#include "po32/po32.h"
#include "po32/render_commands.h"
#include "po32/takes.h"

namespace kestrine::po32 {

namespace {

// One hit is rendered for this long and then trimmed to where it falls silent.
constexpr float kHitSeconds = 10.0f;

// Cuts a rendered hit after its last sample above 0.001 x peak, keeps a tail of 5 ms
// beyond it and fades that tail to exactly 0, so the preview ends without a click.
// A silent hit becomes the single sample 0.0.
std::vector<float> trim_hit(std::vector<float> samples, std::uint32_t rate) {
  float peak = 0.0f;
  for (float s : samples) {
    float a = std::fabs(s);
    if (a > peak) peak = a;  // NaN never compares greater, so it is ignored
  }
  if (!(peak > 0.0f)) return {0.0f};
  const float threshold = 0.001f * peak;
  std::size_t keep = 0;
  for (std::size_t i = samples.size(); i > 0; --i) {
    if (std::fabs(samples[i - 1]) > threshold) {
      keep = i;
      break;
    }
  }
  const std::size_t tail = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(rate) * 0.005));
  keep = std::min(samples.size(), keep + tail);
  const std::size_t fade = std::min(keep, tail);
  for (std::size_t j = 1; j <= fade; ++j) {
    samples[keep - fade + j - 1] *= 1.0f - static_cast<float>(j) / static_cast<float>(fade);
  }
  // The factor of the last sample is exactly 0; writing +0.0 also covers a negative or
  // NaN sample there, so every hit ends on the same bytes.
  samples[keep - 1] = 0.0f;
  samples.resize(keep);
  return samples;
}

void synth_hit_request(shell::Request& req) {
  std::string error;
  auto params = read_params_arg(req, "params", error);
  if (!params) return req.resolver.reject_text(error);
  auto velocity = shell::arg_i32(req, "velocity", error);
  if (!velocity) return req.resolver.reject_text(error);
  auto rate = shell::arg_u32(req, "sampleRate", error);
  if (!rate) return req.resolver.reject_text(error);

  if (*velocity < 0 || *velocity > 127) return req.resolver.reject_text("velocity out of range (0..127)");
  // Ten seconds at an unbounded rate would be an allocation of gigabytes asked for by
  // one argument; the renders' limit holds here too.
  if (*rate > kMaxRenderRate) return req.resolver.reject_text("unsupported sample rate: " + std::to_string(*rate));

  pw_synth handle;
  pw_synth_init(&handle, *rate);
  const std::uint64_t count = pw_synth_sample_count(&handle, kHitSeconds);
  if (count == 0) return req.resolver.reject_text("synth reported 0 samples for duration");

  std::vector<float> samples(count);
  std::uint64_t written = 0;
  const int status = pw_synth_render(&handle, &*params, *velocity, kHitSeconds, samples.data(), count, &written);
  if (status != 0) return req.resolver.reject_text("synth_render failed (status " + std::to_string(status) + ")");
  samples.resize(std::min(written, count));

  render_response(req, trim_hit(std::move(samples), *rate));
}

}  // namespace

void po32_synth_hit(shell::Request& req) { run_blocking(req, synth_hit_request); }

void po32_parse_mtdrum(shell::Request& req) {
  std::string error;
  auto text = shell::arg_string(req, "text", error);
  if (!text) return req.resolver.reject_text(error);

  Params record;
  pw_patch_clear(&record);
  const int status = pw_mtdrum_parse(text->data(), text->size(), &record);
  if (status != 0) return req.resolver.reject_text("mtdrum parse failed (status " + std::to_string(status) + ")");

  req.resolver.respond(shell::Reply::json_raw(write_params_json(record)));
}

}  // namespace kestrine::po32
