// A whole-device snapshot rendered by the render commands, damaged at seeded random places
// with bursts and clicks of noise, and the measure of what a decode of it gives back.
// Shared by the damage test and the damage benchmark, so both report the same figures.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "po32/render_commands.h"
#include "po32/takes.h"

namespace kestrine::po32::damage {

struct Snapshot {
  std::uint32_t rate = 44100;  // what the user interface sends
  std::vector<float> audio;
  DecodedTransfer sent;  // the clean decode: what every decode should give back
  std::size_t bodyStart = 0;  // first sample after the lead-in
};

// Sixteen distinct sounds, four patterns of sixteen steps, tempo and chain.
inline Snapshot render_test_snapshot(std::uint32_t rate = 44100) {
  std::vector<InstrumentPatch> kit;
  for (std::size_t i = 1; i <= 16; ++i) {
    InstrumentPatch p;
    p.instrument = static_cast<std::uint8_t>(i);
    for (std::size_t k = 0; k < kParamCount; ++k) {
      p.left.values[k] = static_cast<float>((i * 7 + k * 3) % 32) / 31.0f;
      p.right.values[k] = static_cast<float>((i * 5 + k * 11 + 3) % 32) / 31.0f;
    }
    if (i % 3 == 0) p.morph = static_cast<float>(i) / 16.0f;
    kit.push_back(p);
  }
  std::vector<PatternInput> pats;
  for (std::size_t n = 0; n < 4; ++n) {
    PatternInput in;
    in.patternNumber = static_cast<std::uint8_t>(n * 3);
    for (std::uint8_t step = 0; step < 16; ++step) {
      StepInput s;
      s.step = step;
      s.instrument = static_cast<std::uint8_t>(1 + (step * 5 + n) % 16);
      s.fillRate = static_cast<std::uint8_t>(1 + (step + n) % 4);
      s.accent = (step + n) % 5 == 0;
      if (step % 4 == 1) s.morph = static_cast<float>(step) / 15.0f;
      in.steps.push_back(s);
    }
    pats.push_back(in);
  }
  Snapshot out;
  out.rate = rate;
  RenderResult r = render_snapshot(rate, kit, pats, 124, 3, std::vector<std::uint8_t>{0, 3, 3, 6});
  if (!r.ok()) return out;
  out.audio = std::move(r).value();
  auto clean = decode_transfer(out.audio.data(), out.audio.size(), static_cast<float>(rate));
  if (clean) out.sent = clean.value();
  out.bodyStart = static_cast<std::size_t>(128.0 * 8.0 * rate / (15625.0 / 13.0));
  return out;
}

enum class Kind { burst30ms, click1ms, click04ms };

inline const char* kind_name(Kind k) {
  switch (k) {
    case Kind::burst30ms: return "30 ms bursts";
    case Kind::click1ms: return "1 ms clicks";
    default: return "0.4 ms clicks";
  }
}

inline double kind_seconds(Kind k) {
  switch (k) {
    case Kind::burst30ms: return 0.030;
    case Kind::click1ms: return 0.001;
    default: return 0.0004;
  }
}

// White noise added over the stretch at a random place after the lead-in, its peak between
// 2 and 32 times the signal's (log-uniform: a click on a recording is often much louder
// than the transfer it spoils).
inline std::vector<float> damaged(const Snapshot& snap, Kind kind, unsigned seed) {
  std::vector<float> audio = snap.audio;
  std::mt19937 gen(seed * 2654435761u + static_cast<unsigned>(kind));
  const auto length = static_cast<std::size_t>(kind_seconds(kind) * snap.rate + 0.5);
  std::uniform_int_distribution<std::size_t> place(snap.bodyStart, audio.size() - length);
  std::uniform_real_distribution<double> octaves(1.0, 5.0);
  const std::size_t at = place(gen);
  const auto peak = static_cast<float>(std::exp2(octaves(gen)));
  std::uniform_real_distribution<float> noise(-peak, peak);
  for (std::size_t i = at; i < at + length; ++i) audio[i] += noise(gen);
  return audio;
}

// What one decode gave back against what was sent.
enum class Outcome {
  exact,    // every patch, pattern and the state as sent
  partial,  // some missing (reported as not read), nothing wrong
  failed,   // no transfer at all
  wrong,    // content that was never sent
};

inline std::string item_json(const DecodedTransfer& only) {
  DecodedTransfer t = only;
  t.packetCount = 0;
  t.done = false;
  t.recovery.reset();
  return write_transfer_json(t);
}

inline Outcome judge(const DecodedTransfer& sent, const common::Result<DecodedTransfer, std::string>& got) {
  if (!got) return Outcome::failed;
  const DecodedTransfer* t = &got.value();
  bool all = t->patches.size() == sent.patches.size() && t->patterns.size() == sent.patterns.size() &&
             t->state.has_value() == sent.state.has_value();
  // Each item must be the sent item with the same key.
  for (const DecodedPatch& p : t->patches) {
    bool found = false;
    for (const DecodedPatch& s : sent.patches) {
      if (s.instrument != p.instrument || s.side != p.side) continue;
      DecodedTransfer a, b;
      a.patches = {p};
      b.patches = {s};
      found = item_json(a) == item_json(b);
    }
    if (!found) return Outcome::wrong;
  }
  for (const DecodedPattern& p : t->patterns) {
    bool found = false;
    for (const DecodedPattern& s : sent.patterns) {
      if (s.patternNumber != p.patternNumber) continue;
      DecodedTransfer a, b;
      a.patterns = {p};
      b.patterns = {s};
      found = item_json(a) == item_json(b);
    }
    if (!found) return Outcome::wrong;
  }
  if (t->state) {
    DecodedTransfer a, b;
    a.state = t->state;
    b.state = sent.state;
    if (!sent.state || item_json(a) != item_json(b)) return Outcome::wrong;
  }
  if (!t->knobs.empty()) return Outcome::wrong;  // the snapshot sends none
  return all ? Outcome::exact : Outcome::partial;
}

}  // namespace kestrine::po32::damage
