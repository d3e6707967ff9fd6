// A rendered snapshot damaged at seeded random places, decoded as the command decodes it:
// no decode returns content that was never sent, and short clicks still decode exactly.
// `make bench` runs the same measure over 100 decodes per kind (po32_bench_repair).
#include "seeded_damage.h"

#include <gtest/gtest.h>

namespace kestrine::po32::damage {
namespace {

// Seeds 20 to 44 hold bursts that the flip search and the re-demodulation once turned
// into a patch or a pattern never sent.
constexpr unsigned kFirstSeed = 20;
constexpr unsigned kDecodes = 25;

TEST(SeededDamage, DecodesNeverReturnContentThatWasNotSent) {
  const Snapshot snap = render_test_snapshot();
  ASSERT_FALSE(snap.audio.empty());
  ASSERT_EQ(snap.sent.patches.size(), 32u);
  ASSERT_EQ(snap.sent.patterns.size(), 4u);
  ASSERT_TRUE(snap.sent.state);
  struct Case {
    Kind kind;
    unsigned minExact;
  };
  for (const Case& c : {Case{Kind::burst30ms, 0}, Case{Kind::click1ms, 0}, Case{Kind::click04ms, 24}}) {
    SCOPED_TRACE(kind_name(c.kind));
    unsigned exact = 0, repaired = 0;
    for (unsigned seed = kFirstSeed; seed < kFirstSeed + kDecodes; ++seed) {
      SCOPED_TRACE(seed);
      const std::vector<float> audio = damaged(snap, c.kind, seed);
      const auto got = decode_transfer(audio.data(), audio.size(), static_cast<float>(snap.rate));
      const Outcome o = judge(snap.sent, got);
      ASSERT_NE(o, Outcome::wrong);
      ASSERT_NE(o, Outcome::failed);
      const DecodedTransfer& t = got.value();
      if (o == Outcome::exact) {
        ++exact;
        if (t.recovery) ++repaired;
      } else {
        // What could not be read is said: skipped, or the end never reached.
        ASSERT_TRUE(t.recovery);
        EXPECT_TRUE(t.recovery->skippedEvents > 0 || !t.recovery->foundTail);
      }
    }
    EXPECT_GE(exact, c.minExact);
    // The clicks do damage: some decodes need the repairs to come out exact.
    if (c.kind != Kind::burst30ms) {
      EXPECT_GT(repaired, 0u);
    }
  }
}

}  // namespace
}  // namespace kestrine::po32::damage
