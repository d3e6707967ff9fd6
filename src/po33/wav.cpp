// The backup WAV reader: refuses what the decoder cannot take before any big allocation,
// then converts the samples to interleaved floats in one pass.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "po33/po33.h"

namespace kestrine::po33 {

namespace {

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
// Only a wrapper: the format that counts is then read from further into the chunk and replaces
// this value.
constexpr std::uint16_t kExtensible = 0xFFFE;
constexpr double kMaxSeconds = 360.0;

std::uint16_t u16le(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t u32le(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Sticks at the largest value instead of wrapping, so an absurd size still compares as over the
// limit.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

Po33Error wav_format(std::string detail) { return po33_error("wav-format", detail); }

}  // namespace

// Walks the chunk headers without reading a sample, then checks encoding, channels, rate, length
// and memory in that order, so the first failing one names the error. `bytes` must hold `len`
// bytes.
Result<WavLayout> check_backup_wav(const std::uint8_t* bytes, std::uint64_t len) {
  if (auto e = ensure_vorlig_abi()) return *e;
  if (len > kMaxWavBytes) return po33_error("too-long", "the file is larger than any backup can be");
  if (len < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    return po33_error("not-wav", "not a RIFF/WAVE file");
  }
  if (len < 20) return wav_format("no format chunk");

  WavLayout w;
  bool have_format = false, have_data = false, sized = false;
  std::uint64_t declared = 0;
  // Offsets stay in 64 bits: a chunk size near 4 GiB cannot wrap them.
  std::uint64_t h = 12;
  while (h + 8 <= len) {
    const std::uint8_t* id = bytes + h;
    const std::uint64_t size = u32le(bytes + h + 4);
    const std::uint64_t d = h + 8;
    // Clipped to the file, so a chunk that claims more than is there cannot lead a read past the
    // end. The loop condition keeps d at or below len, so end - d cannot go negative.
    const std::uint64_t end = std::min(len, d + size);
    if (std::memcmp(id, "fmt ", 4) == 0) {
      const std::uint64_t avail = end - d;
      if (avail < 16) return wav_format("the format chunk is too short");
      const std::uint8_t* f = bytes + d;
      w.format = u16le(f);
      w.channels = u16le(f + 2);
      w.sample_rate = u32le(f + 4);
      w.bits = u16le(f + 14);
      if (w.format == kExtensible) {
        // The real format tag sits in bytes 24 and 25 of the chunk, hence 26.
        if (avail < 26) return wav_format("the extensible format chunk is too short");
        w.format = u16le(f + 24);
      }
      have_format = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      w.data_start = d;
      // Either value is taken as a size that was never filled in, and the samples then run to the
      // end of the file.
      if (size == 0 || size == 0xFFFFFFFFu) {
        sized = false;
        w.data_end = len;
      } else {
        sized = true;
        w.data_end = end;
        // Keeps the claimed size even when the file is cut short: the length and memory limits
        // judge the claim, while data_end marks what can be read.
        declared = size;
      }
      have_data = true;
    }
    // The two chunks may come in either order; whatever follows the second is not looked at.
    if (have_format && have_data) break;
    // Chunks are padded to an even length: a 5-byte body at 100 puts the next header at 106.
    h = d + size + (size & 1);
  }
  if (!have_format) return wav_format("no format chunk");
  if (!have_data) return wav_format("no audio data");
  if (w.sample_rate == 0 || w.channels == 0) return wav_format("zero channels or sample rate");
  const bool pcm_ok = w.format == kPcm && (w.bits == 8 || w.bits == 16 || w.bits == 24 || w.bits == 32);
  const bool float_ok = w.format == kFloat && (w.bits == 32 || w.bits == 64);
  if (!pcm_ok && !float_ok) {
    return wav_format("format " + std::to_string(w.format) + " at " + std::to_string(w.bits) + " bits is not supported");
  }
  const std::uint64_t width = w.bits / 8;
  const std::uint64_t stored = sized ? declared : len - w.data_start;
  // The divisor cannot be zero: zero channels were refused above, and the accepted formats have at
  // least 8 bits.
  w.header_frames = stored / (std::uint64_t(w.channels) * width);
  if (w.channels == 1) return po33_error("mono", "the recording has one channel");
  if (w.channels != 2) {
    return wav_format("the recording has " + std::to_string(w.channels) + " channels, a backup has 2");
  }
  // Narrows the earlier format test, dropping 8-bit PCM and 64-bit float. read_backup_wav relies
  // on it: its last branch takes whatever is left to be 32-bit PCM.
  if ((w.format == kPcm && width < 2) || (w.format == kFloat && width != 4)) {
    return wav_format("a backup needs 16, 24 or 32-bit PCM or 32-bit float");
  }
  if (w.sample_rate < 36'001 || w.sample_rate > 96'000) {
    return po33_error("sample-rate", std::to_string(w.sample_rate) + " Hz is not supported (up to 96 kHz)");
  }
  const double seconds = double(w.header_frames) / double(w.sample_rate);
  if (seconds > kMaxSeconds) return po33_error("too-long", "longer than 360 s");

  // The file (or the PCM copy), the float output, the decoder's per-second work and a
  // fixed 48 MiB; saturating so a hostile header cannot wrap it below the limit.
  std::uint64_t est = std::max(len, sat_mul(sat_mul(w.header_frames, 2), width));
  // Eight bytes a frame: two channels of 4-byte floats. For 360 s of 16-bit sound at 48 kHz the
  // terms are about 69, 138, 67.5 and 50 million bytes, some 325 million in all.
  est = sat_add(est, sat_mul(w.header_frames, 8));
  est = sat_add(est, std::uint64_t(seconds * 7812.5 * 24));
  est = sat_add(est, 50'331'648);
  w.estimate = est;
  if (est > kMaxDecodeEstimate) {
    return po33_error("too-large", "decoding would need about " + std::to_string(est / 1'048'576) +
                                       " MB; record at 48 kHz or split the recording");
  }
  return w;
}

// Runs the full check first, so the sample buffer is allocated only for a layout that passed, and
// the conversion needs no checks of its own.
Result<WavRecording> read_backup_wav(const std::uint8_t* bytes, std::uint64_t len) {
  auto checked = check_backup_wav(bytes, len);
  if (!checked) return checked.error();
  const WavLayout& w = *checked;
  const std::uint64_t width = w.bits / 8;
  // Counts what the file holds, which in a cut-off file is less than header_frames. The division
  // drops a partial last frame, and the result may be zero.
  const std::uint64_t frames = (w.data_end - w.data_start) / (2 * width);
  const std::uint64_t n = frames * 2;

  WavRecording rec;
  rec.frames = frames;
  rec.sample_rate = w.sample_rate;
  rec.samples.resize(n);
  float* out = rec.samples.data();
  const std::uint8_t* p = bytes + w.data_start;
  if (w.format == kFloat) {
    if (n) std::memcpy(out, p, n * 4);  // little-endian host: the bytes are the floats
  } else if (width == 2) {
    for (std::uint64_t i = 0; i < n; ++i) {
      // Scales by 2^-15, so -32768 becomes -1 and 32767 falls just short of 1.
      out[i] = float(std::int16_t(u16le(p + 2 * i))) * (1.0f / 32768.0f);
    }
  } else if (width == 3) {
    for (std::uint64_t i = 0; i < n; ++i, p += 3) {
      // Sign from the top byte, shifted down from a 32-bit word.
      std::int32_t v = std::int32_t((std::uint32_t(p[0]) << 8) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 24)) >> 8;
      // A float holds every 24-bit integer exactly, so nothing is rounded: 0x400000 becomes 0.5.
      out[i] = float(v) * (1.0f / 8388608.0f);
    }
  } else {
    for (std::uint64_t i = 0; i < n; ++i) {
      // A float cannot hold every 32-bit integer, so the product is made in double, where it is
      // exact, and rounded once by the cast; 0x7FFFFFFF comes out as 1.
      out[i] = float(double(std::int32_t(u32le(p + 4 * i))) * (1.0 / 2147483648.0));
    }
  }
  return rec;
}

static_assert(std::endian::native == std::endian::little, "the float copy assumes a little-endian host");

}  // namespace kestrine::po33
