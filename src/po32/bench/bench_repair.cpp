// Take repair under seeded damage: a 17 s snapshot at 44.1 kHz, rendered by the render
// commands, gets one burst or click of noise at a random place per decode (100 decodes per
// kind). Figures: decodes that return content never sent (target 0 for 30 ms bursts and
// 1 ms clicks), exact decodes of 0.4 ms clicks (target at least 95), and the time of a
// damaged decode against a clean one measured in the same run.
#include <chrono>
#include <cstdio>

#include "../tests/seeded_damage.h"

using namespace kestrine::po32;
using namespace kestrine::po32::damage;

namespace {

constexpr unsigned kDecodes = 100;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main() {
  const Snapshot snap = render_test_snapshot();
  if (snap.audio.empty() || snap.sent.patches.empty()) {
    std::printf("snapshot did not render and decode  [FAILED]\n");
    return 1;
  }
  const float rate = static_cast<float>(snap.rate);
  const double seconds = static_cast<double>(snap.audio.size()) / snap.rate;

  double t0 = now();
  auto clean = decode_transfer(snap.audio.data(), snap.audio.size(), rate);
  const double clean_s = now() - t0;
  std::printf("clean %.1f s snapshot (%zu patches, %zu patterns): decoded in %.1f ms, %.0fx real time\n", seconds,
              snap.sent.patches.size(), snap.sent.patterns.size(), clean_s * 1e3, seconds / clean_s);

  bool met = judge(snap.sent, clean) == Outcome::exact;
  for (Kind kind : {Kind::burst30ms, Kind::click1ms, Kind::click04ms}) {
    unsigned counts[4] = {};
    unsigned repaired = 0;
    double spent = 0.0;
    for (unsigned seed = 0; seed < kDecodes; ++seed) {
      const std::vector<float> audio = damaged(snap, kind, seed);
      t0 = now();
      auto got = decode_transfer(audio.data(), audio.size(), rate);
      spent += now() - t0;
      const Outcome o = judge(snap.sent, got);
      ++counts[static_cast<int>(o)];
      if (o == Outcome::exact && got && got->recovery) ++repaired;
    }
    const unsigned wrong = counts[static_cast<int>(Outcome::wrong)];
    const unsigned exact = counts[static_cast<int>(Outcome::exact)];
    const bool ok = kind == Kind::click04ms ? wrong == 0 && exact * 100 >= 95 * kDecodes : wrong == 0;
    met = met && ok;
    const double mean = spent / kDecodes;
    std::printf("%s: wrong content %u of %u (target 0); exact %u (%u of them repaired), partial %u, failed %u%s; "
                "a damaged decode takes %.1f ms, %.1fx the clean one%s\n",
                kind_name(kind), wrong, kDecodes, exact, repaired, counts[static_cast<int>(Outcome::partial)],
                counts[static_cast<int>(Outcome::failed)], kind == Kind::click04ms ? " (target exact >= 95)" : "",
                mean * 1e3, mean / clean_s, ok ? "" : "  [TARGET MISSED]");
  }
  return met ? 0 : 1;
}
