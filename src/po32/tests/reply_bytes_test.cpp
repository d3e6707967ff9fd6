// The decode replies' exact bytes, every field and every form of its values: pages and
// stored sessions compare these texts, so a writer change must not move one byte.
#include <limits>

#include <gtest/gtest.h>

#include "po32/takes.h"

namespace kestrine::po32 {
namespace {

// Fills the reply structs by hand, with no audio or decoder involved, and compares what
// write_transfer_json and write_takes_json return with literal texts. full_transfer sets the
// members behind the first long text; the same test then writes a default-built transfer. The
// second test does this for the takes reply, which nests the transfer form under its decode key,
// and then runs a table of refusals. The expected texts are adjacent raw strings joined into one,
// so key order, spacing and number forms all count.
DecodedTransfer full_transfer() {
  DecodedTransfer t;
  t.packetCount = 7;
  t.done = true;
  DecodedPatch p;
  p.instrument = 16;
  p.side = 1;
  // The base values k / 8 are exact in a float and differ from slot to slot, so a swapped pair of
  // keys changes the text: slot 9 prints 1.125 and slot 20 prints 2.5.
  for (std::size_t k = 0; k < kParamCount; ++k) p.params.values[k] = static_cast<float>(k) / 8.0f;
  p.params.values[1] = 0.1f;
  // Very small and very large values take the exponent form, with two exponent digits: 1e-07 here
  // and 3e+10 for slot 7.
  p.params.values[2] = 1e-7f;
  // Prints as 0.5000076: seven digits are enough to read back the same float.
  p.params.values[3] = 32768.0f / 65535.0f;
  // JSON has no NaN or infinity, so this slot and the next are written as null.
  p.params.values[4] = std::numeric_limits<float>::quiet_NaN();
  p.params.values[5] = -std::numeric_limits<float>::infinity();
  p.params.values[6] = -2.0f;
  p.params.values[7] = 3e10f;
  t.patches.push_back(p);
  // The writer keeps the list order: steps 0, 15, 4 are not sorted, and a step without a morph
  // still writes the key, as null.
  t.patterns.push_back({3, {{0, 1, 2, true, 1.0f}, {15, 16, 0, false, std::nullopt}, {4, 2, 1, false, 0.003937008f}}});
  t.patterns.push_back({0, {}});
  TransferState s;
  s.tempo = 120;
  s.swingTimes12 = 6;
  s.patternNumbers = {3, 0};
  // The multiples of 17 span the whole byte range: the last one, 15 * 17 = 255, still fits the
  // cast.
  for (std::size_t i = 0; i < s.morphBytes.size(); ++i) s.morphBytes[i] = static_cast<std::uint8_t>(i * 17);
  t.state = s;
  t.knobs = {{1, KnobKind::pitch, 128}, {2, KnobKind::morph, 255}};
  t.recovery = RecoveryStats{3, 1, 0, 2, true};
  return t;
}

TEST(ReplyBytes, TransferWithEveryField) {
  EXPECT_EQ(write_transfer_json(full_transfer()),
            R"({"packetCount":7,"done":true,"patches":[{"instrument":16,"side":1,"params":{"oscWave":0,)"
            R"("oscFreq":0.1,"oscAtk":1e-07,"oscDcy":0.5000076,"modMode":null,"modRate":null,"modAmt":-2,)"
            R"("nfilMod":3e+10,"nfilFrq":1,"nfilQ":1.125,"nenvMod":1.25,"nenvAtk":1.375,"nenvDcy":1.5,)"
            R"("mix":1.625,"distAmt":1.75,"eqFreq":1.875,"eqGain":2,"level":2.125,"oscVel":2.25,"nVel":2.375,)"
            R"("modVel":2.5}}],"patterns":[{"patternNumber":3,"steps":[{"step":0,"instrument":1,"fillRate":2,)"
            R"("accent":true,"morph":1},{"step":15,"instrument":16,"fillRate":0,"accent":false,"morph":null},)"
            R"({"step":4,"instrument":2,"fillRate":1,"accent":false,"morph":0.003937008}]},)"
            R"({"patternNumber":0,"steps":[]}],"state":{"tempo":120,"swingTimes12":6,"patternNumbers":[3,0],)"
            R"("morphBytes":[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255]},)"
            R"("knobs":[{"instrument":1,"kind":"pitch","value":128},{"instrument":2,"kind":"morph","value":255}],)"
            R"("recovery":{"repairedBits":3,"redemodulated":1,"skippedEvents":0,"unknownPackets":2,"foundTail":true}})");
  // Empty lists, no state, no knobs (left out), no recovery.
  EXPECT_EQ(write_transfer_json(DecodedTransfer{}),
            R"({"packetCount":0,"done":false,"patches":[],"patterns":[],"state":null,"recovery":null})");
}

TEST(ReplyBytes, TakesWithEveryField) {
  TakesDecode r;
  r.outcome = TakesOutcome::incomplete;
  r.decode = DecodedTransfer{};
  // The key kinds write different members: a patch its instrument and side, a pattern its number,
  // the state nothing beyond its kind. An absent key is null.
  r.missing = {{std::nullopt, PacketKey::patch(1, 0)}, {PacketKey::pattern(2), PacketKey::device_state()}};
  // The five counters all differ, so swapping two of them changes the text. Gap times are doubles:
  // 1.0 / 3.0 prints sixteen digits, more than a float would need.
  r.takes.push_back({10, 7, 2, 1, 3, {{0.5, 1.0}, {2.0, std::nullopt}, {1.0 / 3.0, 1e-5}}, true});
  r.takes.push_back({0, 0, 0, 0, 0, {}, false});
  r.overruledRepairs = 4;
  EXPECT_EQ(write_takes_json(r),
            R"({"outcome":"incomplete","decode":{"packetCount":0,"done":false,"patches":[],"patterns":[],)"
            R"("state":null,"recovery":null},"missing":[{"after":null,"before":{"kind":"patch","instrument":1,)"
            R"("side":0}},{"after":{"kind":"pattern","number":2},"before":{"kind":"state"}}],"refusal":null,)"
            R"("noTransferTake":null,"takes":[{"packets":10,"clean":7,"repaired":2,"redemodulated":1,"ignored":3,)"
            R"("gaps":[{"startSeconds":0.5,"endSeconds":1},{"startSeconds":2,"endSeconds":null},)"
            R"({"startSeconds":0.3333333333333333,"endSeconds":1e-05}],"reachedEnd":true},{"packets":0,"clean":0,)"
            R"("repaired":0,"redemodulated":0,"ignored":0,"gaps":[],"reachedEnd":false}],"overruledRepairs":4})");

  struct Case {
    TakesOutcome outcome;
    Refusal refusal;
    std::string json;
  };
  const Case cases[] = {
      {TakesOutcome::refused, {Refusal::Reason::takesDisagree, PacketKey::patch(3, 1), 0},
       R"({"outcome":"refused","decode":null,"missing":[],"refusal":{"reason":"takesDisagree","key":)"
       R"({"kind":"patch","instrument":3,"side":1}},"noTransferTake":null,"takes":[],"overruledRepairs":0})"},
      {TakesOutcome::refused, {Refusal::Reason::repairsDisagree, std::nullopt, 0},
       R"({"outcome":"refused","decode":null,"missing":[],"refusal":{"reason":"repairsDisagree","key":null},)"
       R"("noTransferTake":null,"takes":[],"overruledRepairs":0})"},
      {TakesOutcome::noTransfer, {Refusal::Reason::repeatedInTake, PacketKey::pattern(9), 2},
       R"({"outcome":"noTransfer","decode":null,"missing":[],"refusal":{"reason":"repeatedInTake","take":2,)"
       R"("key":{"kind":"pattern","number":9}},"noTransferTake":5,"takes":[],"overruledRepairs":0})"},
  };
  for (const Case& c : cases) {
    TakesDecode t;
    t.outcome = c.outcome;
    t.refusal = c.refusal;
    // The other cases leave this unset and expect null. The refusal's own take number is separate:
    // 2 is written for repeatedInTake, while the 0 given with the two disagreement reasons does
    // not appear.
    if (c.outcome == TakesOutcome::noTransfer) t.noTransferTake = 5;
    EXPECT_EQ(write_takes_json(t), c.json);
  }
}

}  // namespace
}  // namespace kestrine::po32
