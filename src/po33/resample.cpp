#include <soxr.h>

#include <cmath>
#include <cstring>

#include "po33/po33.h"

namespace kestrine::po33 {

namespace {

bool usable_rate(double r) { return std::isfinite(r) && r >= 1.0 && r <= 768'000.0; }

}  // namespace

Result<shell::Bytes> resample_body(const shell::Bytes& body, double in_rate, double out_rate) {
  if (body.size() % sizeof(float) != 0) return po33_error("body-invalid", "not a whole number of f32 samples");
  if (!usable_rate(in_rate) || !usable_rate(out_rate)) return po33_error("internal", "bad sample rate");
  const std::uint64_t frames = body.size() / sizeof(float);
  if (frames > kMaxResampleFrames) return po33_error("body-invalid", "too many samples to resample");
  const auto want = static_cast<std::uint64_t>(std::floor(double(frames) * out_rate / in_rate));
  // soxr reads the body and writes the reply where they lie: at these sizes each extra
  // buffer costs more in first-touch page faults than the resampling itself.
  shell::Bytes out = shell::zeroed_body(std::size_t(want) * sizeof(float));
  if (frames == 0 || want == 0) return out;
  if (in_rate == out_rate) {
    std::memcpy(out.data(), body.data(), out.size());
    return out;
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the call already runs on the blocking pool beside other work.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t err = nullptr;
  soxr_t soxr = soxr_create(in_rate, out_rate, 1, &err, &io, &quality, &runtime);
  if (err || !soxr) return po33_error("internal", std::string("resampling failed: ") + (err ? err : "no resampler"));
  // Fed in small blocks: one block of the whole input is many times slower.
  constexpr std::size_t kBlock = 8192;
  std::vector<float> spare(4096);
  std::size_t pos = 0;
  std::uint64_t got = 0;
  while (!err) {
    const bool ending = pos >= frames;
    const std::size_t len = ending ? 0 : std::min<std::uint64_t>(kBlock, frames - pos);
    void* dst = got < want ? static_cast<void*>(out.data() + got * sizeof(float)) : spare.data();
    const std::size_t room = got < want ? std::size_t(want - got) : spare.size();
    std::size_t in_done = 0;
    std::size_t out_done = 0;
    err = soxr_process(soxr, ending ? nullptr : body.data() + pos * sizeof(float), len, &in_done, dst, room, &out_done);
    pos += in_done;
    if (got < want) got += out_done;
    if (ending && out_done == 0) break;
  }
  soxr_delete(soxr);
  if (err) return po33_error("internal", std::string("resampling failed: ") + err);
  // soxr may give a frame less than the rounded-down length; that tail stays silent.
  return out;
}

}  // namespace kestrine::po33
