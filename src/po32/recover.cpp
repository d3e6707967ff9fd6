#include "po32/recover.h"

#include <pocketwire.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace kestrine::po32 {

namespace {

constexpr std::size_t kMinDataBits = 40;  // the smallest packet (or end marker) on the air
constexpr std::size_t kHeaderBits = 24;

// A bit stream with the byte starting at every bit position kept alongside, so the
// repair searches read a byte with one load; flips keep both in step.
class BitStream {
 public:
  explicit BitStream(std::vector<std::uint8_t> bits) : bits_(std::move(bits)) {
    const std::size_t n = bits_.size();
    bytes_.assign(n, 0);
    if (n < 8) return;
    std::uint32_t v = 0;
    for (std::size_t p = n; p-- > 0;) {
      v = ((v << 1) | bits_[p]) & 0xFFu;
      if (p + 8 <= n) bytes_[p] = static_cast<std::uint8_t>(v);
    }
  }
  std::size_t size() const { return bits_.size(); }
  std::uint8_t at(std::size_t p) const { return bytes_[p]; }
  std::uint8_t bit(std::size_t p) const { return bits_[p]; }
  void set(std::size_t p, std::uint8_t bit) {
    bits_[p] = bit;
    refresh(p, p + 1);
  }
  void flip(std::size_t p) { set(p, bits_[p] ^ 1u); }
  void overwrite(std::size_t p, const std::vector<std::uint8_t>& src, std::size_t n) {
    std::copy_n(src.begin(), n, bits_.begin() + static_cast<std::ptrdiff_t>(p));
    refresh(p, p + n);
  }

 private:
  // Recomputes the cached bytes that cover bits [from, to).
  void refresh(std::size_t from, std::size_t to) {
    const std::size_t n = bits_.size();
    if (n < 8) return;
    std::size_t lo = from >= 7 ? from - 7 : 0;
    std::size_t hi = std::min(to, n - 8 + 1);
    for (std::size_t q = lo; q < hi; ++q) {
      std::uint32_t v = 0;
      for (int k = 7; k >= 0; --k) v = (v << 1) | bits_[q + static_cast<std::size_t>(k)];
      bytes_[q] = static_cast<std::uint8_t>(v);
    }
  }
  std::vector<std::uint8_t> bits_;
  std::vector<std::uint8_t> bytes_;
};

// Reads bytes straight from one-bit-per-byte storage (short buffers, tests).
struct PlainBits {
  const std::uint8_t* bits;
  std::size_t length;
  std::size_t size() const { return length; }
  std::uint8_t at(std::size_t p) const {
    std::uint32_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 1) | (bits[p + static_cast<std::size_t>(k)] & 1u);
    return static_cast<std::uint8_t>(v);
  }
};

struct RawRead {
  std::array<std::uint8_t, 256> payload;
  std::size_t length = 0;
  std::uint16_t tag = 0;
  std::size_t next = 0;
  std::uint16_t state = 0;
};

// Unwhitens the byte at p and advances the state; `extent` tracks how far the read
// looked, so a search can tell which flipped bits cannot change its outcome.
template <class B>
inline std::uint8_t take_byte(const B& b, std::size_t p, std::uint16_t& state, std::size_t& extent) {
  const std::uint8_t plain = pw_unwhiten_byte(state, b.at(p));
  state = pw_crc_step(state, plain);
  extent = std::max(extent, p + 8);
  return plain;
}

template <class B>
bool end_marker_impl(const B& b, std::size_t v, std::uint16_t s, std::size_t& extent) {
  if (v > b.size() || b.size() - v < 40) return false;
  if (take_byte(b, v, s, extent) != 0xC3) return false;
  if (take_byte(b, v + 8, s, extent) != 0x71) return false;
  if (take_byte(b, v + 16, s, extent) != 0x00) return false;
  const std::uint16_t c = s;
  if (take_byte(b, v + 24, s, extent) != (c & 0xFFu)) return false;
  if (take_byte(b, v + 32, s, extent) != (c >> 8)) return false;
  return true;
}

// The part of a packet read after its header: payload bytes from `k0` on (the earlier
// ones are the caller's), the check bytes and the look-ahead; `s` is the state before
// payload byte k0.
template <class B>
bool read_rest(const B& b, std::size_t v, std::uint16_t s, std::uint16_t tag, std::size_t n, std::size_t k0,
               LookAhead mode, RawRead& out, std::size_t& extent) {
  const std::size_t len = b.size();
  for (std::size_t k = k0; k < n; ++k) out.payload[k] = take_byte(b, v + 24 + 8 * k, s, extent);
  const std::size_t p = v + 24 + 8 * n;
  const std::uint16_t c = s;
  if (take_byte(b, p, s, extent) != (c & 0xFFu)) return false;
  if (take_byte(b, p + 8, s, extent) != (c >> 8)) return false;
  out.length = n;
  out.tag = tag;
  out.next = p + 16;
  out.state = s;
  if (mode == LookAhead::none) return true;
  const bool strict = mode == LookAhead::strict;
  const std::size_t next = out.next;
  if (len - next < kHeaderBits) return !strict;
  std::uint16_t t = s;
  const std::uint8_t t0 = take_byte(b, next, t, extent);
  if (t0 == 0xC3) return !strict || end_marker_impl(b, next, s, extent);
  const std::uint8_t t1 = take_byte(b, next + 8, t, extent);
  const std::uint8_t nl = take_byte(b, next + 16, t, extent);
  const auto next_tag = static_cast<std::uint16_t>(t0 | (t1 << 8));
  if (strict) return pw_tag_known(next_tag) && pw_tag_length_ok(next_tag, nl);
  return !pw_tag_known(next_tag) || pw_tag_length_ok(next_tag, nl);
}

// The header of a packet at v: its tag and length when they allow a read, and the state
// after them.
template <class B>
bool read_header(const B& b, std::size_t v, std::uint16_t& s, std::uint16_t& tag, std::size_t& n,
                 std::size_t& extent) {
  const std::size_t len = b.size();
  if (v > len || len - v < 40) return false;
  const std::uint8_t lo = take_byte(b, v, s, extent);
  const std::uint8_t hi = take_byte(b, v + 8, s, extent);
  n = take_byte(b, v + 16, s, extent);
  tag = static_cast<std::uint16_t>(lo | (hi << 8));
  if (pw_tag_known(tag) && !pw_tag_length_ok(tag, n)) return false;
  return len - v >= 40 + 8 * n;
}

template <class B>
bool read_impl(const B& b, std::size_t v, std::uint16_t s, LookAhead mode, RawRead& out, std::size_t& extent) {
  std::uint16_t tag = 0;
  std::size_t n = 0;
  if (!read_header(b, v, s, tag, n, extent)) return false;
  return read_rest(b, v, s, tag, n, 0, mode, out, extent);
}

BitRead to_bit_read(const RawRead& r) {
  BitRead out;
  out.payload.assign(r.payload.begin(), r.payload.begin() + static_cast<std::ptrdiff_t>(r.length));
  out.tag = r.tag;
  out.next = r.next;
  out.state = r.state;
  return out;
}

// Demodulates from a fractional start sample with a given clock offset; resumable, so a
// longer request continues the same bit sequence.
class Redemodulator {
 public:
  Redemodulator() = default;
  Redemodulator(const float* samples, std::size_t count, double rate, double start, double ppm)
      : samples_(samples), count_(count) {
    x_ = (ppm * 1e-6 + 1.0) * kSymbolRate / rate;
    const double w = (x_ + x_) * std::numbers::pi * 3.0;
    sw_ = std::sin(w);
    cw_ = std::cos(w);
    const double first = std::trunc(std::max(start, 0.0));
    index_ = first >= static_cast<double>(count) ? count : static_cast<std::size_t>(first);
    h_ = -(start - first) * x_;
  }
  // Runs up to four re-demodulations of the same samples side by side until each has
  // `targets[l]` bits or runs out of samples. The lanes are independent, so their
  // arithmetic overlaps in the processor; each lane's bits are exactly those of demodulating it alone.
  static void run_together(Redemodulator* const* lanes, std::vector<std::uint8_t>* const* outs,
                           const std::size_t* targets, int n) {
    // Four lanes in vector registers: per lane the same IEEE operations in the same order.
    typedef double Lanes __attribute__((vector_size(32)));
    constexpr int kLanes = 4;
    Lanes c{}, s{}, i{}, q{}, pi{}, pq{}, h{}, x{}, sw{}, cw{};
    std::size_t index[kLanes] = {};
    bool active[kLanes] = {};
    const float* samples = lanes[0]->samples_;
    const std::size_t count = lanes[0]->count_;
    for (int l = 0; l < n; ++l) {
      const Redemodulator& d = *lanes[l];
      c[l] = d.c_, s[l] = d.s_, i[l] = d.i_, q[l] = d.q_, pi[l] = d.pi_, pq[l] = d.pq_;
      h[l] = d.h_, x[l] = d.x_, sw[l] = d.sw_, cw[l] = d.cw_;
      index[l] = d.index_;
      active[l] = outs[l]->size() < targets[l] && index[l] < count;
    }
    auto emit = [&](int l) {
      outs[l]->push_back(pi[l] * i[l] + pq[l] * q[l] >= 0.0 ? 1 : 0);
      h[l] -= 1.0;
      pi[l] = i[l];
      pq[l] = q[l];
      i[l] = 0.0;
      q[l] = 0.0;
      if (outs[l]->size() >= targets[l]) active[l] = false;
    };
    const Lanes one = {1.0, 1.0, 1.0, 1.0};
    while (active[0] && active[1] && active[2] && active[3]) {
      // All four running: a stretch with samples left in every lane needs no bounds checks.
      std::size_t room = count - index[0];
      for (int l = 1; l < kLanes; ++l) room = std::min(room, count - index[l]);
      const float* p0 = samples + index[0];
      const float* p1 = samples + index[1];
      const float* p2 = samples + index[2];
      const float* p3 = samples + index[3];
      std::size_t t = 0;
      bool stopped = false;
      while (t < room && !stopped) {
        const Lanes xs = {p0[t], p1[t], p2[t], p3[t]};
        ++t;
        const Lanes s2 = sw * c + cw * s;
        const Lanes c2 = c * cw - s * sw;
        c = c2;
        s = s2;
        q += s * xs;
        i += c * xs;
        h += x;
        const auto due = h >= one;
        if (due[0] | due[1] | due[2] | due[3]) {
          for (int l = 0; l < kLanes; ++l) {
            if (due[l]) emit(l);
          }
          stopped = !(active[0] && active[1] && active[2] && active[3]);
        }
      }
      for (int l = 0; l < kLanes; ++l) {
        index[l] += t;
        if (index[l] >= count) active[l] = false;
      }
    }
    while (active[0] || active[1] || active[2] || active[3]) {
      Lanes xs{};
      for (int l = 0; l < kLanes; ++l) {
        if (active[l]) xs[l] = samples[index[l]++];
      }
      const Lanes s2 = sw * c + cw * s;
      const Lanes c2 = c * cw - s * sw;
      c = c2;
      s = s2;
      q += s * xs;
      i += c * xs;
      h += x;
      for (int l = 0; l < kLanes; ++l) {
        if (!active[l]) continue;
        if (h[l] >= 1.0) emit(l);
        if (index[l] >= count) active[l] = false;
      }
    }
    for (int l = 0; l < n; ++l) {
      Redemodulator& d = *lanes[l];
      d.c_ = c[l], d.s_ = s[l], d.i_ = i[l], d.q_ = q[l], d.pi_ = pi[l], d.pq_ = pq[l], d.h_ = h[l];
      d.index_ = index[l];
    }
  }

 private:
  const float* samples_ = nullptr;
  std::size_t count_ = 0;
  std::size_t index_ = 0;
  double x_ = 0, sw_ = 0, cw_ = 0, h_ = 0;
  double c_ = 1.0, s_ = 0.0, i_ = 0.0, q_ = 0.0, pi_ = 0.0, pq_ = 0.0;
};

// Whether the first 24 bits read as a known tag with a valid length; gives the length.
bool header_known(const std::vector<std::uint8_t>& bits, std::uint16_t s, std::size_t& n) {
  PlainBits b{bits.data(), bits.size()};
  std::size_t extent = 0;
  const std::uint8_t lo = take_byte(b, 0, s, extent);
  const std::uint8_t hi = take_byte(b, 8, s, extent);
  const std::uint8_t len = take_byte(b, 16, s, extent);
  const auto tag = static_cast<std::uint16_t>(lo | (hi << 8));
  if (!pw_tag_known(tag) || !pw_tag_length_ok(tag, len)) return false;
  n = len;
  return true;
}

// One symbol's carrier phasor by least squares (x ~ q s + i c): unlike the plain sums it
// does not swing with where the window falls on the carrier at low rates (8 kHz holds 2.2
// carrier cycles per symbol), so its level compares across symbols. `misfit` is the share
// of the window's energy that the phasor leaves unexplained: about 0 for a clean symbol,
// near 1 where a click dominates it, whatever the phase it happens to leave.
struct Phasor {
  float i = 0.0f;
  float q = 0.0f;
  float misfit = 1.0f;
  double level() const { return static_cast<double>(i) * i + static_cast<double>(q) * q; }
};

struct SymbolSums {
  double i = 0.0, q = 0.0, ss = 0.0, cc = 0.0, sc = 0.0, xx = 0.0;
  void add(double s, double c, double x) {
    q += s * x;
    i += c * x;
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xx += x * x;
  }
  Phasor phasor() const {
    const double det = ss * cc - sc * sc, scale = ss + cc;
    double pi = i, pq = q;
    if (det > 0.01 * scale * scale) {
      pi = (ss * i - sc * q) / det;
      pq = (cc * q - sc * i) / det;
    }
    const double fitted = pi * i + pq * q;
    const double misfit = xx > 0.0 ? std::clamp(1.0 - fitted / xx, 0.0, 1.0) : 1.0;
    return {static_cast<float>(pi), static_cast<float>(pq), static_cast<float>(misfit)};
  }
};

// How far a bit's decision can be trusted, about 1 for a clean bit: the cosine between its
// two phasors, signed by the bit, less each phasor's misfit and how far each level rises
// above the typical `ref` (noise adds level; a window straddling a phase reversal only
// loses some, and its misfit already counts). NaN where a phasor is empty.
double reliability(const Phasor& before, const Phasor& after, std::uint8_t bit, double ref) {
  const double la = before.level(), lb = after.level();
  if (!(la > 0.0) || !(lb > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  const double dot = static_cast<double>(before.i) * after.i + static_cast<double>(before.q) * after.q;
  double cosine = dot / std::sqrt(la * lb);
  if (!bit) cosine = -cosine;
  return cosine - before.misfit - after.misfit - std::max(0.0, la / ref - 1.0) - std::max(0.0, lb / ref - 1.0);
}

struct FirstPass {
  std::vector<std::uint8_t> bits;
  std::vector<Phasor> symbols;  // bit p is decided between symbols p and p + 1
};

// The first pass: every sample once, double precision, no renormalisation. The phasors
// ride along for the repairs; the bits are the plain sums' decisions.
FirstPass first_pass(const float* samples, std::size_t count, double rate) {
  const double l = kSymbolRate / rate;
  const double w = (l + l) * std::numbers::pi * 3.0;
  const double sw = std::sin(w), cw = std::cos(w);
  FirstPass out;
  const double expected = std::trunc(static_cast<double>(count) * l) + 1.0;
  const std::size_t room = expected < static_cast<double>(count) ? static_cast<std::size_t>(expected) : count + 1;
  out.bits.reserve(room);
  out.symbols.reserve(room + 1);
  double c = 1.0, s = 0.0, pi = 0.0, pq = 0.0, u = 1.0;
  SymbolSums sums;
  bool have_previous = false;
  for (std::size_t k = 0; k < count; ++k) {
    const double x = samples[k];
    const double s2 = sw * c + cw * s;
    const double c2 = c * cw - s * sw;
    c = c2;
    s = s2;
    sums.add(s, c, x);
    u += l;
    if (u >= 1.0) {
      u -= 1.0;
      const double i = sums.i, q = sums.q;
      if (!have_previous) {
        have_previous = true;
      } else {
        out.bits.push_back(pi * i + pq * q >= 0.0 ? 1 : 0);
        const double a = std::fabs(pq), b = std::fabs(q);
        if ((pq > 0.0) != (q > 0.0) && a + b > 0.0) u += 0.01 * (b - a) / (a + b);
      }
      out.symbols.push_back(sums.phasor());
      pi = i;
      pq = q;
      sums = SymbolSums{};
    }
  }
  return out;
}

// The phasors of a re-demodulation (symbol j closes bit j), on the same symbol boundaries
// as `Redemodulator`; only a packet that a re-demodulation read is measured this way.
std::vector<Phasor> redemodulated_phasors(const float* samples, std::size_t count, double rate, double start,
                                          double ppm, std::size_t wanted) {
  std::vector<Phasor> out;
  const double x = (ppm * 1e-6 + 1.0) * kSymbolRate / rate;
  const double w = (x + x) * std::numbers::pi * 3.0;
  const double sw = std::sin(w), cw = std::cos(w);
  const double first = std::trunc(std::max(start, 0.0));
  double h = -(start - first) * x, c = 1.0, s = 0.0;
  SymbolSums sums;
  for (auto k = static_cast<std::size_t>(std::min(first, static_cast<double>(count))); k < count && out.size() < wanted;
       ++k) {
    const double s2 = sw * c + cw * s;
    const double c2 = c * cw - s * sw;
    c = c2;
    s = s2;
    sums.add(s, c, samples[k]);
    h += x;
    if (h >= 1.0) {
      out.push_back(sums.phasor());
      h -= 1.0;
      sums = SymbolSums{};
    }
  }
  return out;
}

class TakeReader {
 public:
  TakeReader(const float* samples, std::size_t count, double rate, std::vector<std::uint8_t> data,
             std::vector<Phasor> symbols, std::size_t sync_end)
      : samples_(samples), count_(count), rate_(rate), l_(kSymbolRate / rate), bits_(std::move(data)),
        symbols_(std::move(symbols)), offset_(sync_end) {}

  DemodulatedTake run() {
    const std::size_t len = bits_.size();
    while (true) {
      std::size_t extent = 0;
      if (end_marker_impl(bits_, v_, s_, extent)) {
        take_.foundTail = true;
        return std::move(take_);
      }
      RawRead r;
      bool got = read_impl(bits_, v_, s_, LookAhead::lenient, r, extent);
      ReadMethod method = ReadMethod::clean;
      if (!got && flips_ > 0) {
        --flips_;
        got = try_flips(r);
        method = ReadMethod::repaired;
      }
      if (!got && redemods_ > 0) {
        --redemods_;
        got = try_redemodulate(r);
        method = ReadMethod::redemodulated;
      }
      if (!got) {
        if (resyncs_ == 0) break;
        --resyncs_;
        if (!try_resync()) break;
        if (j_ > len) break;  // resumed too close to the end: the open gap below takes over
        continue;
      }
      record(r, method);
      v_ = r.next;
      s_ = r.state;
      j_ = v_ + kMinDataBits;
      if (v_ + kMinDataBits > len) break;
    }
    push_gap(take_.gaps, take_.packets.size(), take_pos(v_), std::nullopt);
    return std::move(take_);
  }

 private:
  std::uint64_t take_pos(std::size_t v) const { return v + offset_; }

  void record(const RawRead& r, ReadMethod method) {
    TakePacket p;
    p.payload.assign(r.payload.begin(), r.payload.begin() + static_cast<std::ptrdiff_t>(r.length));
    p.bitPosition = take_pos(v_);
    p.tag = r.tag;
    p.method = method;
    if (method == ReadMethod::redemodulated) ++take_.redemodulated;
    if (!pw_tag_known(r.tag)) ++take_.unknownPackets;
    take_.packets.push_back(std::move(p));
  }

  // The typical symbol level about a packet at data position v: the median over the
  // symbols just read (or the lead-in) and the packet's own, which are nearly all clean
  // even where a burst struck; 0 when there is none to go by.
  double reference_level(std::size_t v, std::size_t span) const {
    const std::size_t at = take_pos(v);
    const std::size_t from = at > kReferenceSymbols ? at - kReferenceSymbols : 0;
    const std::size_t end = std::min(at + span + 1, symbols_.size());
    std::vector<double> levels;
    levels.reserve(end > from ? end - from : 0);
    for (std::size_t k = from; k < end; ++k) {
      const double level = symbols_[k].level();
      if (std::isfinite(level)) levels.push_back(level);
    }
    if (levels.empty()) return 0.0;
    auto mid = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2);
    std::nth_element(levels.begin(), mid, levels.end());
    return *mid;
  }

  // Reliability of the first pass's bit at data position p; NaN where it cannot be told.
  double first_pass_reliability(std::size_t p, double ref) const {
    const std::size_t t = take_pos(p);
    if (t + 1 >= symbols_.size()) return std::numeric_limits<double>::quiet_NaN();
    return reliability(symbols_[t], symbols_[t + 1], bits_.bit(p), ref);
  }

  // Flips one bit, then two, but only where the result can be trusted. The bits the read
  // covers are weighed first. Audio without a doubtful bit gets the whole search: its error
  // is a clean symbol that carries a wrong bit, which only trying every position finds.
  // Audio with a few doubtful bits gets flips among its least reliable bits only (noise
  // puts its errors there), so a pass of the 16-bit check by chance stays unlikely; and
  // audio with many is a burst, beyond what one or two flips mend. Every repair must also
  // leave the packet's fields in range.
  bool try_flips(RawRead& r) {
    const std::size_t w = std::min(bits_.size() - v_, kFlipWindow);
    std::size_t span = w;
    {
      std::uint16_t state = s_, tag = 0;
      std::size_t n = 0, extent = 0;
      if (read_header(bits_, v_, state, tag, n, extent) && pw_tag_known(tag)) span = std::min(w, 8 * n + 40 + kHeaderBits);
    }
    const double ref = reference_level(v_, span);
    if (!(ref > 0.0) || !std::isfinite(ref)) return false;
    std::vector<std::pair<double, std::size_t>> weighed;  // (reliability, offset from v_)
    weighed.reserve(span);
    bool pristine = true;
    std::size_t doubtful = 0;
    for (std::size_t j = 0; j < span; ++j) {
      const double rel = first_pass_reliability(v_ + j, ref);
      if (!(rel >= kPristine)) pristine = false;
      if (!(rel >= kDoubtful)) ++doubtful;
      weighed.emplace_back(std::isnan(rel) ? -std::numeric_limits<double>::infinity() : rel, j);
    }
    if (pristine) return try_every_flip(r, w);
    if (doubtful > kDoubtfulMax) return false;

    const std::size_t k = std::min(kChaseBits, weighed.size());
    std::partial_sort(weighed.begin(), weighed.begin() + static_cast<std::ptrdiff_t>(k), weighed.end());
    std::vector<std::size_t> least(k);
    for (std::size_t i = 0; i < k; ++i) least[i] = weighed[i].second;
    std::sort(least.begin(), least.end());
    auto accepted = [&] {
      std::size_t e = 0;
      return read_impl(bits_, v_, s_, LookAhead::strict, r, e) && pw_fields_in_range(r.tag, r.payload.data(), r.length);
    };
    for (std::size_t j : least) {
      bits_.flip(v_ + j);
      if (accepted()) {
        take_.repairedBits += 1;
        return true;
      }
      bits_.flip(v_ + j);
    }
    for (std::size_t a = 0; a < k; ++a) {
      for (std::size_t b = a + 1; b < k && least[b] - least[a] < kPairSpan; ++b) {
        bits_.flip(v_ + least[a]);
        bits_.flip(v_ + least[b]);
        if (accepted()) {
          take_.repairedBits += 2;
          return true;
        }
        bits_.flip(v_ + least[a]);
        bits_.flip(v_ + least[b]);
      }
    }
    return false;
  }

  // Every single flip in the window, then every pair. A flip at or beyond where a failed
  // read stopped looking cannot change that read, so those positions are passed over; and a
  // read with flips only past the header resumes at the first changed payload byte from
  // the unflipped read's state there.
  bool try_every_flip(RawRead& r, std::size_t w) {
    std::size_t base_extent = v_;
    read_impl(bits_, v_, s_, LookAhead::strict, r, base_extent);

    std::uint16_t state = s_, tag = 0;
    std::size_t n = 0, header_extent = v_;
    const bool header_ok = read_header(bits_, v_, state, tag, n, header_extent);
    std::array<std::uint16_t, 256> before{};  // state before each payload byte, then after the last
    std::array<std::uint8_t, 256> plain{};
    if (header_ok) {
      for (std::size_t k = 0; k < n; ++k) {
        before[k] = state;
        plain[k] = take_byte(bits_, v_ + 24 + 8 * k, state, header_extent);
      }
      before[n] = state;
    }
    // A strict read with its first flipped bit at offset `first`, its fields in range;
    // gives the extent.
    auto attempt = [&](std::size_t first, std::size_t& extent) {
      extent = v_;
      bool ok = false;
      if (!header_ok || first < kHeaderBits) {
        ok = read_impl(bits_, v_, s_, LookAhead::strict, r, extent);
      } else {
        const std::size_t k0 = std::min((first - kHeaderBits) / 8, n);
        extent = v_ + kHeaderBits;
        ok = read_rest(bits_, v_, before[k0], tag, n, k0, LookAhead::strict, r, extent);
        if (ok) std::copy_n(plain.begin(), k0, r.payload.begin());
      }
      return ok && pw_fields_in_range(r.tag, r.payload.data(), r.length);
    };
    std::vector<std::size_t> single_extent(w, base_extent);
    for (std::size_t j = 0; j < w && v_ + j < base_extent; ++j) {
      bits_.flip(v_ + j);
      std::size_t e = v_;
      if (attempt(j, e)) {
        take_.repairedBits += 1;
        return true;
      }
      single_extent[j] = e;
      bits_.flip(v_ + j);
    }
    for (std::size_t a = 0; a < w && v_ + a < base_extent; ++a) {
      bits_.flip(v_ + a);
      const std::size_t stop = std::min(a + kPairSpan, w);
      for (std::size_t b = a + 1; b < stop && v_ + b < single_extent[a]; ++b) {
        bits_.flip(v_ + b);
        std::size_t e = v_;
        if (attempt(a, e)) {
          take_.repairedBits += 2;
          return true;
        }
        bits_.flip(v_ + b);
      }
      bits_.flip(v_ + a);
    }
    return false;
  }

  bool try_redemodulate(RawRead& r) {
    const std::size_t remaining = bits_.size() - v_;
    if (remaining < kRedemodMinBits) return false;
    const double a = static_cast<double>(take_pos(v_));
    const std::size_t limit = std::min(remaining, kFlipWindow);
    const std::size_t first_len = std::min(remaining, kRedemodFirstBits);
    struct Candidate {
      Redemodulator dem;
      std::vector<std::uint8_t> bits;
      std::size_t target = 0;
      double ppm = 0.0;
    };
    const double ref = reference_level(v_, first_len);
    std::vector<Candidate> candidates;
    for (int z = -24; z <= 24; ++z) {
      const double start = (a + z * 0.125) / l_;
      if (start < 1.0) continue;
      // Only a known header can succeed, so every clock offset first demodulates just the
      // header; those that show one are demodulated on, four at a time.
      candidates.clear();
      for (int k0 = -60; k0 <= 60; k0 += 4) {
        Candidate batch[4] = {};
        Redemodulator* lanes[4];
        std::vector<std::uint8_t>* outs[4];
        std::size_t targets[4];
        const int n = std::min(4, 61 - k0);
        for (int l = 0; l < n; ++l) {
          batch[l].ppm = 10.0 * (k0 + l);
          batch[l].dem = Redemodulator(samples_, count_, rate_, start, batch[l].ppm);
          batch[l].bits.reserve(limit);
          lanes[l] = &batch[l].dem;
          outs[l] = &batch[l].bits;
          targets[l] = kHeaderBits;
        }
        Redemodulator::run_together(lanes, outs, targets, n);
        for (int l = 0; l < n; ++l) {
          Candidate& c = batch[l];
          if (c.bits.size() < kHeaderBits) continue;
          for (std::uint8_t fb = 0; fb < 2; ++fb) {
            c.bits[0] = fb;
            std::size_t len = 0;
            if (!header_known(c.bits, s_, len)) continue;
            c.target = std::max(c.target, first_len);
            if (8 * len + 40 <= limit) c.target = std::max(c.target, 8 * len + 40);
          }
          if (c.target > 0) candidates.push_back(std::move(c));
        }
      }
      for (std::size_t from = 0; from < candidates.size(); from += 4) {
        Redemodulator* lanes[4];
        std::vector<std::uint8_t>* outs[4];
        std::size_t targets[4];
        const int n = static_cast<int>(std::min<std::size_t>(4, candidates.size() - from));
        for (int l = 0; l < n; ++l) {
          Candidate& c = candidates[from + static_cast<std::size_t>(l)];
          lanes[l] = &c.dem;
          outs[l] = &c.bits;
          targets[l] = c.target;
        }
        Redemodulator::run_together(lanes, outs, targets, n);
      }
      // In clock-offset order, as if each had been demodulated alone: the first
      // `first_len` bits, and more only for a packet that needs them.
      for (Candidate& c : candidates) {
        const std::size_t obtained = std::min(c.bits.size(), first_len);
        if (obtained < kRedemodMinBits) continue;
        for (std::uint8_t fb = 0; fb < 2; ++fb) {
          c.bits[0] = fb;
          std::size_t n = 0;
          if (!header_known(c.bits, s_, n)) continue;
          const std::size_t need = 8 * n + 40;
          if (need > limit) continue;
          if (need > obtained && c.bits.size() < need) continue;
          std::size_t e = 0;
          if (read_impl(PlainBits{c.bits.data(), need}, 0, s_, LookAhead::none, r, e) &&
              pw_fields_in_range(r.tag, r.payload.data(), r.length) && reads_cleanly(c.bits, need, start, c.ppm, ref)) {
            bits_.overwrite(v_, c.bits, need);
            r.next = v_ + need;
            return true;
          }
        }
      }
    }
    return false;
  }

  // Whether re-demodulated bits came from intact audio: a packet read through a burst at
  // some timing is one of thousands of readings the search tries, and one of those passes
  // the 16-bit check by chance now and then.
  bool reads_cleanly(const std::vector<std::uint8_t>& bits, std::size_t need, double start, double ppm,
                     double ref) const {
    if (!(ref > 0.0) || !std::isfinite(ref)) return false;
    const std::vector<Phasor> phasors = redemodulated_phasors(samples_, count_, rate_, start, ppm, need);
    if (phasors.size() < need) return false;
    std::size_t doubtful = 0;
    for (std::size_t j = 1; j < need; ++j) {  // the first bit has no symbol before it
      if (!(reliability(phasors[j - 1], phasors[j], bits[j], ref) >= kDoubtful)) ++doubtful;
    }
    return doubtful <= kRedemodDoubtfulMax;
  }

  // Takes each candidate position as the unreadable packet's two check bytes, recovers
  // the check state they imply, and accepts when a packet or the end marker follows.
  bool try_resync() {
    const std::size_t len = bits_.size();
    const std::size_t top = std::min(v_ + kResyncLookAhead, len);
    const std::size_t end = top >= kMinDataBits ? top - kMinDataBits : 0;
    RawRead r;
    for (std::size_t y = j_; y < end; ++y) {
      j_ = y + 1;
      const std::uint8_t b0 = bits_.at(y);
      if (b0 & 1u) continue;  // 2 × l is even
      const std::uint8_t b1 = bits_.at(y + 8);
      for (unsigned l : {b0 / 2u, b0 / 2u + 128u}) {
        for (unsigned h = 0; h < 256; ++h) {
          const auto s = static_cast<std::uint16_t>((h << 8) | l);
          const std::uint16_t s1 = pw_crc_step(s, static_cast<std::uint8_t>(l));
          if (static_cast<std::uint8_t>(b1 - (s1 & 0xFFu)) != h) continue;
          const std::uint16_t s2 = pw_crc_step(s1, static_cast<std::uint8_t>(h));
          std::size_t e = 0;
          if (read_impl(bits_, y + 16, s2, LookAhead::strict, r, e) || end_marker_impl(bits_, y + 16, s2, e)) {
            ++take_.skippedEvents;
            push_gap(take_.gaps, take_.packets.size(), take_pos(v_), take_pos(y + 16));
            v_ = y + 16;
            s_ = s2;
            j_ = y + 56;
            return true;
          }
        }
      }
    }
    return false;
  }

  const float* samples_;
  std::size_t count_;
  double rate_;
  double l_;
  BitStream bits_;
  std::vector<Phasor> symbols_;  // the first pass's, by take position
  std::size_t offset_;  // take position of data position 0
  DemodulatedTake take_;
  std::size_t v_ = 0;
  std::uint16_t s_ = kCheckInit;
  int flips_ = kFlipBudget;
  int redemods_ = kRedemodBudget;
  int resyncs_ = kResyncBudget;
  std::size_t j_ = kMinDataBits;
};

}  // namespace

std::optional<BitRead> read_packet_bits(const std::uint8_t* bits, std::size_t length, std::size_t position,
                                        std::uint16_t state, LookAhead mode) {
  if (!bits) return std::nullopt;
  RawRead r;
  std::size_t extent = 0;
  if (!read_impl(PlainBits{bits, length}, position, state, mode, r, extent)) return std::nullopt;
  return to_bit_read(r);
}

bool end_marker_at(const std::uint8_t* bits, std::size_t length, std::size_t position, std::uint16_t state) {
  if (!bits) return false;
  std::size_t extent = 0;
  return end_marker_impl(PlainBits{bits, length}, position, state, extent);
}

std::vector<std::uint8_t> redemodulate(const float* samples, std::size_t count, double rate, double start,
                                       double ppm, std::size_t wanted) {
  std::vector<std::uint8_t> bits;
  if (!samples || !(rate > 0.0) || !std::isfinite(rate)) return bits;
  // Through the four-lane runner the repair search uses, so tests reach it.
  Redemodulator dem(samples, count, rate, start, ppm);
  Redemodulator* lane = &dem;
  std::vector<std::uint8_t>* out = &bits;
  Redemodulator::run_together(&lane, &out, &wanted, 1);
  return bits;
}

std::vector<std::vector<std::uint8_t>> redemodulate_together(const float* samples, std::size_t count, double rate,
                                                             double start, const std::vector<double>& ppms,
                                                             std::size_t wanted) {
  std::vector<std::vector<std::uint8_t>> out(ppms.size());
  if (!samples || !(rate > 0.0) || !std::isfinite(rate)) return out;
  for (std::size_t from = 0; from < ppms.size(); from += 4) {
    const int n = static_cast<int>(std::min<std::size_t>(4, ppms.size() - from));
    Redemodulator dems[4];
    Redemodulator* lanes[4];
    std::vector<std::uint8_t>* outs[4];
    std::size_t targets[4];
    for (int l = 0; l < n; ++l) {
      dems[l] = Redemodulator(samples, count, rate, start, ppms[from + static_cast<std::size_t>(l)]);
      lanes[l] = &dems[l];
      outs[l] = &out[from + static_cast<std::size_t>(l)];
      targets[l] = wanted;
    }
    Redemodulator::run_together(lanes, outs, targets, n);
  }
  return out;
}

void push_gap(std::vector<GapRecord>& gaps, std::uint64_t packetIndex, std::uint64_t start,
              std::optional<std::uint64_t> end) {
  if (!gaps.empty() && gaps.back().packetIndex == packetIndex) {
    gaps.back().end = end;
    return;
  }
  gaps.push_back(GapRecord{start, end, packetIndex});
}

std::optional<DemodulatedTake> recover_take(const float* samples, std::size_t count, float rate) {
  if (!samples || count == 0 || !std::isfinite(rate) || !(rate > 0.0f)) return std::nullopt;
  FirstPass pass = first_pass(samples, count, rate);
  const std::vector<std::uint8_t>& bits = pass.bits;
  if (bits.size() < 64) return std::nullopt;
  std::uint64_t shift = 0;
  std::optional<std::size_t> found;  // first data bit after the sync pattern
  for (std::size_t p = 0; p < bits.size(); ++p) {
    shift = (shift >> 1) | (static_cast<std::uint64_t>(bits[p]) << 63);
    if (p >= 63 && shift == kSyncWord) {
      found = p + 1;
      break;
    }
  }
  if (!found || bits.size() - *found < kMinDataBits) return std::nullopt;
  std::vector<std::uint8_t> data(bits.begin() + static_cast<std::ptrdiff_t>(*found), bits.end());
  TakeReader reader(samples, count, rate, std::move(data), std::move(pass.symbols), *found);
  DemodulatedTake take = reader.run();
  if (take.packets.empty()) return std::nullopt;
  return take;
}

}  // namespace kestrine::po32
