#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>
#include <thread>

#include "po33/po33.h"

namespace kestrine::po33 {

namespace {

bool usable_rate(double r) { return std::isfinite(r) && r >= 1.0 && r <= 768'000.0; }

// Input fed to soxr per call: one block of the whole input is many times slower.
constexpr std::size_t kBlock = 8192;

// One soxr pass over input [from, frames), writing its outputs [skip, skip + room) at `dst`
// (skip: outputs of the lead-in, dropped); feeding stops once `room` outputs are written.
// Answers how many were written.
Result<std::uint64_t> run_soxr(const float* in, std::uint64_t from, std::uint64_t frames, std::uint64_t skip, float* dst,
                               std::uint64_t room, double in_rate, double out_rate) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // mono: soxr's threads split channels only
  soxr_error_t err = nullptr;
  soxr_t soxr = soxr_create(in_rate, out_rate, 1, &err, &io, &quality, &runtime);
  if (err || !soxr) return po33_error("internal", std::string("resampling failed: ") + (err ? err : "no resampler"));
  float spare[4096];
  std::uint64_t pos = from;
  std::uint64_t got = 0;
  while (!err && got < room) {
    const bool ending = pos >= frames;
    const std::size_t len = ending ? 0 : std::size_t(std::min<std::uint64_t>(kBlock, frames - pos));
    float* out = skip ? spare : dst + got;
    const std::size_t space = std::size_t(skip ? std::min<std::uint64_t>(skip, std::size(spare)) : room - got);
    std::size_t in_done = 0;
    std::size_t out_done = 0;
    err = soxr_process(soxr, ending ? nullptr : in + pos, len, &in_done, out, space, &out_done);
    pos += in_done;
    if (skip) {
      skip -= out_done;
    } else {
      got += out_done;
    }
    if (ending && out_done == 0) break;
  }
  soxr_delete(soxr);
  if (err) return po33_error("internal", std::string("resampling failed: ") + err);
  return got;
}

// Long inputs are cut into pieces resampled side by side. A piece starts where an input
// frame falls exactly on an output frame (whole-number rates: every `in_step` inputs, every
// `out_step` outputs), and soxr starts it kLeadIn frames earlier so that its filter runs
// on the same samples as one pass would: outputs match one pass up to float rounding
// (the lead-in is some 30 times what soxr's high quality filters reach back).
constexpr std::uint64_t kLeadIn = 1u << 14;
constexpr std::uint64_t kPieceFrames = 1u << 19;
constexpr std::uint64_t kMaxStep = 1u << 12;
constexpr unsigned kMaxPieces = 4;

struct Plan {
  std::uint64_t in_step = 0;
  std::uint64_t out_step = 0;
  unsigned pieces = 1;
  std::uint64_t lead_in = 0;  // input frames: the filter's reach grows with the rate taken down
};

Plan plan_pieces(std::uint64_t frames, double in_rate, double out_rate) {
  Plan p;
  if (in_rate != std::floor(in_rate) || out_rate != std::floor(out_rate)) return p;
  const auto in = std::uint64_t(in_rate);
  const auto out = std::uint64_t(out_rate);
  const std::uint64_t g = std::gcd(in, out);
  if (in / g > kMaxStep || out / g > kMaxStep) return p;
  p.in_step = in / g;
  p.out_step = out / g;
  p.lead_in = kLeadIn * std::max<std::uint64_t>(1, (in + out - 1) / out);
  const unsigned threads = std::max(1u, std::min(kMaxPieces, std::thread::hardware_concurrency()));
  p.pieces = unsigned(std::clamp<std::uint64_t>(frames / kPieceFrames, 1, threads));
  return p;
}

// `frames` 16-bit frames of one or two channels at `in`, as mono f32 at `out`. For stereo
// `out` may be `in`: each float is written over the frame it comes from, after that frame
// was read (a frame and its float take four bytes each).
void s16_to_mono_f32(const std::uint8_t* in, std::size_t frames, unsigned channels, std::uint8_t* out) {
  auto s16 = [&](std::size_t at) { return int(std::int16_t(std::uint16_t(in[at] | (in[at + 1] << 8)))); };
  auto put = [](std::uint8_t* at, float v) { std::memcpy(at, &v, sizeof v); };
  if (channels == 2) {
    for (std::size_t i = 0; i < frames; ++i) put(&out[4 * i], float(s16(4 * i) + s16(4 * i + 2)) / 65536.0f);
  } else {
    for (std::size_t i = 0; i < frames; ++i) put(&out[4 * i], float(s16(2 * i)) / 32768.0f);
  }
}

// The largest magnitude of n samples; NaN when one is NaN.
float peak_of(const float* xs, std::size_t n) {
  float peak = 0;
  bool nan = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float a = std::fabs(xs[i]);
    nan |= std::isnan(a);
    peak = a > peak ? a : peak;
  }
  return nan ? NAN : peak;
}

}  // namespace

Result<shell::Bytes> mono_f32_from_s16(shell::Bytes body, unsigned channels) {
  if (channels != 1 && channels != 2) return po33_error("internal", "bad channel count");
  const std::size_t block = 2 * std::size_t(channels);
  if (body.size() % block != 0) return po33_error("body-invalid", "not a whole number of 16-bit frames");
  const std::size_t frames = body.size() / block;
  if (channels == 2) {
    // Converted where it lies: no second buffer to fault in.
    s16_to_mono_f32(body.data(), frames, channels, body.data());
    return body;
  }
  shell::Bytes out = shell::zeroed_body(frames * sizeof(float));
  s16_to_mono_f32(body.data(), frames, channels, out.data());
  shell::release_body(std::move(body));
  return out;
}

Status store_resample_part(Uploads& uploads, const ResamplePart& part, const shell::Bytes& body) {
  if (part.channels != 1 && part.channels != 2) return po33_error("internal", "bad channel count");
  if (part.token.empty() || part.token.size() > kMaxGatherToken) return po33_error("internal", "bad po33-gather header");
  if (part.count == 0 || part.count > kMaxResampleParts || part.index >= part.count) {
    return po33_error("internal", "bad po33-part header");
  }
  if (part.frames == 0 || part.frames > kMaxResampleFrames) return po33_error("body-invalid", "too many samples to resample");
  const std::uint64_t first = part.frames * part.index / part.count;
  const std::uint64_t end = part.frames * (part.index + 1) / part.count;
  if (body.size() != (end - first) * 2 * part.channels) return po33_error("body-invalid", "not the part's 16-bit frames");
  std::shared_ptr<ResampleGather> gather;
  std::vector<std::shared_ptr<ResampleGather>> dropped;  // freed after the lock
  {
    std::lock_guard lock(uploads.mutex);
    auto& open = uploads.gathers;
    auto it = std::find_if(open.begin(), open.end(), [&](const auto& g) { return g->token == part.token; });
    if (it == open.end()) {
      while (open.size() >= kMaxResampleGathers) {
        dropped.push_back(std::move(open.front()));
        open.pop_front();
      }
      auto made = std::make_shared<ResampleGather>();
      made->token = part.token;
      made->frames = part.frames;
      made->channels = part.channels;
      made->claimed.assign(part.count, false);
      made->stored.assign(part.count, false);
      open.push_back(made);
      it = std::prev(open.end());
    }
    gather = *it;
    if (gather->frames != part.frames || gather->channels != part.channels || gather->claimed.size() != part.count) {
      return po33_error("internal", "a part that does not fit its source");
    }
    if (gather->claimed[part.index]) return po33_error("internal", "a part sent twice");
    gather->claimed[part.index] = true;
  }
  // Parts write their own frames, so they convert side by side, outside the lock.
  std::call_once(gather->made, [&] { gather->samples = shell::zeroed_body(std::size_t(part.frames) * sizeof(float)); });
  s16_to_mono_f32(body.data(), std::size_t(end - first), part.channels, gather->samples.data() + first * sizeof(float));
  std::lock_guard lock(uploads.mutex);
  gather->stored[part.index] = true;
  return std::nullopt;
}

Result<shell::Bytes> take_resample_gather(Uploads& uploads, std::string_view token) {
  std::shared_ptr<ResampleGather> gather;
  {
    std::lock_guard lock(uploads.mutex);
    auto& open = uploads.gathers;
    auto it = std::find_if(open.begin(), open.end(), [&](const auto& g) { return g->token == token; });
    if (it == open.end()) return po33_error("internal", "no such source to resample");
    gather = std::move(*it);
    open.erase(it);
    if (std::find(gather->stored.begin(), gather->stored.end(), false) != gather->stored.end()) {
      return po33_error("internal", "a source to resample that is missing parts");
    }
  }
  return std::move(gather->samples);
}

Result<shell::Bytes> resample_body(shell::Bytes body, double in_rate, double out_rate, float* peak) {
  if (body.size() % sizeof(float) != 0) return po33_error("body-invalid", "not a whole number of f32 samples");
  if (!usable_rate(in_rate) || !usable_rate(out_rate)) return po33_error("internal", "bad sample rate");
  const std::uint64_t frames = body.size() / sizeof(float);
  if (frames > kMaxResampleFrames) return po33_error("body-invalid", "too many samples to resample");
  const auto want = static_cast<std::uint64_t>(std::floor(double(frames) * out_rate / in_rate));
  // soxr reads the body and writes the reply where they lie: at these sizes each extra
  // buffer costs more in first-touch page faults than the resampling itself.
  shell::Bytes out = shell::zeroed_body(std::size_t(want) * sizeof(float));
  if (peak) *peak = 0;
  if (frames == 0 || want == 0) return out;
  if (in_rate == out_rate) {
    std::memcpy(out.data(), body.data(), out.size());
    shell::release_body(std::move(body));
    if (peak) *peak = peak_of(reinterpret_cast<const float*>(out.data()), want);
    return out;
  }
  const auto* in = reinterpret_cast<const float*>(body.data());
  auto* dst = reinterpret_cast<float*>(out.data());
  const Plan plan = plan_pieces(frames, in_rate, out_rate);
  // Piece k writes outputs [edge(k), edge(k + 1)); soxr may give a frame less than the
  // rounded-down length at the very end, and that tail stays silent.
  auto edge = [&](unsigned k) -> std::uint64_t {
    if (k == 0) return 0;
    if (k == plan.pieces) return want;
    return want * k / plan.pieces / plan.out_step * plan.out_step;
  };
  auto run_piece = [&](unsigned k) -> Result<std::uint64_t> {
    const std::uint64_t first_out = edge(k);
    const std::uint64_t first_in = first_out / plan.out_step * plan.in_step;
    const std::uint64_t lead = k == 0 ? 0 : std::min(first_in, (plan.lead_in + plan.in_step - 1) / plan.in_step * plan.in_step);
    const std::uint64_t skip = lead / plan.in_step * plan.out_step;
    return run_soxr(in, first_in - lead, frames, skip, dst + first_out, edge(k + 1) - first_out, in_rate, out_rate);
  };
  std::vector<Result<std::uint64_t>> done(plan.pieces, std::uint64_t{0});
  // Each piece's thread also finds the peak of what it wrote: the scans run side by side too.
  std::vector<float> peaks(plan.pieces, 0.0f);
  auto run_and_measure = [&](unsigned k) {
    done[k] = run_piece(k);
    if (peak && done[k]) peaks[k] = peak_of(dst + edge(k), std::size_t(edge(k + 1) - edge(k)));
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned k = 1; k < plan.pieces; ++k) helpers.emplace_back([&, k] { run_and_measure(k); });
    run_and_measure(0);
  }
  shell::release_body(std::move(body));
  for (auto& d : done) {
    if (!d) return d.error();
  }
  if (peak) {
    for (float p : peaks) *peak = std::isnan(p) || std::isnan(*peak) ? NAN : std::max(*peak, p);
  }
  return out;
}

}  // namespace kestrine::po33
