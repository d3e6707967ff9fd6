#include <soxr.h>

#include <cmath>
#include <cstring>

#include "po33/po33.h"

namespace kestrine::po33 {

namespace {

bool usable_rate(double r) { return std::isfinite(r) && r >= 1.0 && r <= 768'000.0; }

}  // namespace

Result<std::vector<float>> resample_mono(const float* samples, std::uint64_t frames, double in_rate,
                                         double out_rate) {
  if (!usable_rate(in_rate) || !usable_rate(out_rate)) return po33_error("internal", "bad sample rate");
  if (frames > kMaxResampleFrames) return po33_error("body-invalid", "too many samples to resample");
  const auto want = static_cast<std::uint64_t>(std::floor(double(frames) * out_rate / in_rate));
  std::vector<float> out(want, 0.0f);
  if (frames == 0 || want == 0) return out;
  if (in_rate == out_rate) {
    std::memcpy(out.data(), samples, want * sizeof(float));
    return out;
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the call already runs on the blocking pool beside other work.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t done = 0;
  soxr_error_t err = soxr_oneshot(in_rate, out_rate, 1, samples, frames, nullptr, out.data(), want, &done, &io,
                                  &quality, &runtime);
  if (err) return po33_error("internal", std::string("resampling failed: ") + err);
  // soxr may give a frame less than the rounded-down length; that tail stays silent.
  return out;
}

Result<shell::Bytes> resample_body(const shell::Bytes& body, double in_rate, double out_rate) {
  if (body.size() % sizeof(float) != 0) return po33_error("body-invalid", "not a whole number of f32 samples");
  const std::uint64_t frames = body.size() / sizeof(float);
  std::vector<float> in(frames);
  if (frames) std::memcpy(in.data(), body.data(), body.size());
  auto out = resample_mono(in.data(), frames, in_rate, out_rate);
  if (!out) return out.error();
  shell::Bytes bytes(out->size() * sizeof(float));
  if (!bytes.empty()) std::memcpy(bytes.data(), out->data(), bytes.size());
  return bytes;
}

}  // namespace kestrine::po33
