#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>
#include <thread>

#include "po33/po33.h"

namespace kestrine::po33 {

namespace {

// Input fed to soxr per call: one block of the whole input is many times slower.
constexpr std::size_t kBlock = 8192;

// One soxr pass over input [from, frames), writing its outputs [skip, skip + room) at `dst`
// (skip: outputs of the lead-in, dropped); feeding stops once `room` outputs are written.
// Answers how many were written.
Result<std::uint64_t> run_soxr(const float* in, std::uint64_t from, std::uint64_t frames, std::uint64_t skip, float* dst,
                               std::uint64_t room, double in_rate, double out_rate, const std::atomic<bool>* gone) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // mono: soxr's threads split channels only
  soxr_error_t err = nullptr;
  soxr_t soxr = soxr_create(in_rate, out_rate, 1, &err, &io, &quality, &runtime);
  if (err || !soxr) return po33_error("internal", std::string("resampling failed: ") + (err ? err : "no resampler"));
  float spare[4096];
  std::uint64_t pos = from;
  std::uint64_t got = 0;
  bool left = false;
  while (!err && got < room) {
    if (gone && gone->load(std::memory_order_relaxed)) {
      left = true;
      break;
    }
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
  if (left) return po33_error("internal", "the client left");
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

// `frames` PCM frames at `in` as mono f32 at `out`. When a frame takes four bytes or more,
// `out` may be `in`: each float is written over the frame it comes from, after that frame
// was read.
template <PcmFormat::Sample kind>
void pcm_to_mono_f32(const std::uint8_t* in, std::size_t frames, unsigned channels, std::uint8_t* out) {
  auto sample = [](const std::uint8_t* at) -> double {
    if constexpr (kind == PcmFormat::Sample::s16) {
      return double(std::int16_t(std::uint16_t(at[0] | (at[1] << 8)))) / 32768.0;
    } else if constexpr (kind == PcmFormat::Sample::s24) {
      const std::uint32_t u = std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16);
      return double(std::int32_t(u << 8) >> 8) / 8388608.0;
    } else if constexpr (kind == PcmFormat::Sample::s32) {
      std::int32_t v;
      std::memcpy(&v, at, 4);
      return double(v) / 2147483648.0;
    } else {
      float v;
      std::memcpy(&v, at, 4);
      return double(v);
    }
  };
  constexpr std::size_t width = kind == PcmFormat::Sample::s16 ? 2 : kind == PcmFormat::Sample::s24 ? 3 : 4;
  const std::size_t block = width * channels;
  auto put = [](std::uint8_t* at, float v) { std::memcpy(at, &v, sizeof v); };
  if (channels == 1) {
    for (std::size_t i = 0; i < frames; ++i) put(&out[4 * i], float(sample(&in[i * block])));
  } else {
    // As the decoder's floats are mixed: each sample as f32, added up in f32, then divided.
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += float(sample(&in[i * block + c * width]));
      put(&out[4 * i], float(double(sum) / double(channels)));
    }
  }
}

void to_mono_f32(const std::uint8_t* in, std::size_t frames, PcmFormat format, std::uint8_t* out) {
  switch (format.sample) {
    case PcmFormat::Sample::s16: return pcm_to_mono_f32<PcmFormat::Sample::s16>(in, frames, format.channels, out);
    case PcmFormat::Sample::s24: return pcm_to_mono_f32<PcmFormat::Sample::s24>(in, frames, format.channels, out);
    case PcmFormat::Sample::s32: return pcm_to_mono_f32<PcmFormat::Sample::s32>(in, frames, format.channels, out);
    case PcmFormat::Sample::f32: return pcm_to_mono_f32<PcmFormat::Sample::f32>(in, frames, format.channels, out);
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

std::size_t PcmFormat::block() const {
  const std::size_t width = sample == Sample::s16 ? 2 : sample == Sample::s24 ? 3 : 4;
  return width * channels;
}

std::optional<PcmFormat> parse_pcm_format(std::string_view text) {
  if (text == "f32le") return PcmFormat{};
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view kind = text.substr(0, slash);
  PcmFormat f;
  if (kind == "s16le") f.sample = PcmFormat::Sample::s16;
  else if (kind == "s24le") f.sample = PcmFormat::Sample::s24;
  else if (kind == "s32le") f.sample = PcmFormat::Sample::s32;
  else if (kind == "f32le") f.sample = PcmFormat::Sample::f32;
  else return std::nullopt;
  const auto channels = parse_decimal(text.substr(slash + 1), kMaxPcmChannels);
  if (!channels || *channels == 0) return std::nullopt;
  f.channels = unsigned(*channels);
  return f;
}

Result<shell::Bytes> mono_f32_from_pcm(shell::Bytes body, PcmFormat format) {
  if (format.channels == 0 || format.channels > kMaxPcmChannels) return po33_error("internal", "bad channel count");
  const std::size_t block = format.block();
  if (body.size() % block != 0) {
    const char* what = format.sample == PcmFormat::Sample::s16   ? "16-bit frames"
                       : format.sample == PcmFormat::Sample::s24 ? "24-bit frames"
                       : format.sample == PcmFormat::Sample::s32 ? "32-bit frames"
                       : format.channels == 1                    ? "f32 samples"
                                                                 : "f32 frames";
    return po33_error("body-invalid", std::string("not a whole number of ") + what);
  }
  const std::size_t frames = body.size() / block;
  if (format.sample == PcmFormat::Sample::f32 && format.channels == 1) return body;
  if (block >= sizeof(float)) {
    // Converted where it lies: no second buffer to fault in.
    to_mono_f32(body.data(), frames, format, body.data());
    body.resize(frames * sizeof(float));
    return body;
  }
  shell::Bytes out = shell::zeroed_body(frames * sizeof(float));
  to_mono_f32(body.data(), frames, format, out.data());
  shell::release_body(std::move(body));
  return out;
}

Result<shell::Bytes> mono_f32_from_s16(shell::Bytes body, unsigned channels) {
  if (channels != 1 && channels != 2) return po33_error("internal", "bad channel count");
  return mono_f32_from_pcm(std::move(body), PcmFormat{PcmFormat::Sample::s16, channels});
}

Status check_resample(std::uint64_t frames, double in_rate, double out_rate) {
  auto rate_error = [](const char* header, double rate) {
    char text[128];
    std::snprintf(text, sizeof text, "%s: %.9g Hz is not supported (3,000 to 768,000 Hz)", header, rate);
    return po33_error("sample-rate", text);
  };
  // Written so that NaN fails too.
  if (!(in_rate >= kMinResampleRate && in_rate <= kMaxResampleRate)) return rate_error("po33-in-rate", in_rate);
  if (!(out_rate >= kMinResampleRate && out_rate <= kMaxResampleRate)) return rate_error("po33-out-rate", out_rate);
  if (out_rate > kMaxResampleRatio * in_rate || in_rate > kMaxResampleRatio * out_rate) {
    char text[160];
    std::snprintf(text, sizeof text, "%.9g Hz to %.9g Hz is not supported (at most %g times up or down)", in_rate, out_rate, kMaxResampleRatio);
    return po33_error("sample-rate", text);
  }
  if (double(frames) > double(kMaxResampleSeconds) * in_rate) {
    return po33_error("too-long", "longer than " + std::to_string(kMaxResampleSeconds) + " s");
  }
  return std::nullopt;
}

Status store_resample_part(Uploads& uploads, const ResamplePart& part, const shell::Bytes& body) {
  if (part.format.channels == 0 || part.format.channels > kMaxPcmChannels) return po33_error("internal", "bad channel count");
  if (part.token.empty() || part.token.size() > kMaxGatherToken) return po33_error("internal", "bad po33-gather header");
  if (part.count == 0 || part.count > kMaxResampleParts || part.index >= part.count) {
    return po33_error("internal", "bad po33-part header");
  }
  if (part.frames == 0 || part.frames > kMaxResampleFrames) return po33_error("body-invalid", "too many samples to resample");
  const std::uint64_t first = part.frames * part.index / part.count;
  const std::uint64_t end = part.frames * (part.index + 1) / part.count;
  if (body.size() != (end - first) * part.format.block()) return po33_error("body-invalid", "not the part's frames");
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
      made->format = part.format;
      made->claimed.assign(part.count, false);
      made->stored.assign(part.count, false);
      open.push_back(made);
      it = std::prev(open.end());
    }
    gather = *it;
    if (gather->frames != part.frames || gather->format.sample != part.format.sample ||
        gather->format.channels != part.format.channels || gather->claimed.size() != part.count) {
      return po33_error("internal", "a part that does not fit its source");
    }
    if (gather->claimed[part.index]) return po33_error("internal", "a part sent twice");
    gather->claimed[part.index] = true;
  }
  // Parts write their own frames, so they convert side by side, outside the lock.
  std::call_once(gather->made, [&] { gather->samples = shell::zeroed_body(std::size_t(part.frames) * sizeof(float)); });
  to_mono_f32(body.data(), std::size_t(end - first), part.format, gather->samples.data() + first * sizeof(float));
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

Result<shell::Bytes> resample_body(shell::Bytes body, double in_rate, double out_rate, float* peak, float* in_peak,
                                   const std::atomic<bool>* gone) {
  if (body.size() % sizeof(float) != 0) return po33_error("body-invalid", "not a whole number of f32 samples");
  const std::uint64_t frames = body.size() / sizeof(float);
  if (Status bad = check_resample(frames, in_rate, out_rate)) return *bad;
  const auto want = static_cast<std::uint64_t>(std::floor(double(frames) * out_rate / in_rate));
  // soxr reads the body and writes the reply where they lie: at these sizes each extra
  // buffer costs more in first-touch page faults than the resampling itself.
  shell::Bytes out = shell::zeroed_body(std::size_t(want) * sizeof(float));
  if (peak) *peak = 0;
  if (in_peak) *in_peak = 0;
  if (frames == 0 || want == 0) return out;
  if (in_rate == out_rate) {
    std::memcpy(out.data(), body.data(), out.size());
    shell::release_body(std::move(body));
    if (peak) *peak = peak_of(reinterpret_cast<const float*>(out.data()), want);
    if (in_peak) *in_peak = peak ? *peak : peak_of(reinterpret_cast<const float*>(out.data()), want);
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
    return run_soxr(in, first_in - lead, frames, skip, dst + first_out, edge(k + 1) - first_out, in_rate, out_rate, gone);
  };
  std::vector<Result<std::uint64_t>> done(plan.pieces, std::uint64_t{0});
  // Each piece's thread also finds the peak of what it wrote: the scans run side by side too.
  std::vector<float> peaks(plan.pieces, 0.0f);
  std::vector<float> in_peaks(plan.pieces, 0.0f);
  auto run_and_measure = [&](unsigned k) {
    if (in_peak) in_peaks[k] = peak_of(in + frames * k / plan.pieces, std::size_t(frames * (k + 1) / plan.pieces - frames * k / plan.pieces));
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
  auto merge = [](float* into, const std::vector<float>& parts) {
    for (float p : parts) *into = std::isnan(p) || std::isnan(*into) ? NAN : std::max(*into, p);
  };
  if (peak) merge(peak, peaks);
  if (in_peak) merge(in_peak, in_peaks);
  return out;
}

}  // namespace kestrine::po33
