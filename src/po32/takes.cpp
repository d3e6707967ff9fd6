// Received packets as reply records, and takes read and merged by pocketwire turned into
// the reply of the decode commands.
#include "po32/takes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <new>

#include <pocketwire.h>

namespace kestrine::po32 {

// ---- Sample rates ----

std::optional<std::string> check_sample_rate(float rate) {
  // Both ends of the range pass, so 8000 and 384000 are accepted. NaN, an infinity or 7999.5 goes
  // on to build the refusal text.
  if (std::isfinite(rate) && rate >= 8000.0f && rate <= 384000.0f) return std::nullopt;
  std::string text = "unsupported sample rate: ";
  if (std::isnan(rate)) {
    text += "NaN";
  } else if (std::isinf(rate)) {
    text += rate > 0 ? "inf" : "-inf";
  } else {
    // Shortest digits that read back as the same f32, written without an exponent.
    char buf[64];
    // The longest finite f32 in fixed form stays well under 64 characters (the largest has 39
    // digits), so the conversion cannot run out of room and its status is not looked at. A rate of
    // 7999.5 ends the text with "7999.5".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed);
    (void)ec;
    text.append(buf, end);
  }
  return text;
}

// ---- Received packets ----

void apply_packet(std::uint16_t tag, const std::uint8_t* payload, std::size_t length, DecodedTransfer& transfer) {
  if (!payload) return;
  switch (tag) {
    case PW_TAG_PATCH: {
      pw_patch_record rec{};
      // Each case decodes into a zeroed record and touches the transfer only after PW_OK, so a
      // payload that fails to decode leaves the transfer as it was.
      if (pw_packet_decode(tag, payload, length, &rec) != PW_OK) return;
      DecodedPatch p;
      p.instrument = static_cast<std::uint8_t>(rec.instrument);
      p.side = rec.side == 1 ? 1 : 0;
      std::copy(std::begin(rec.values), std::end(rec.values), std::begin(p.params.values));
      transfer.patches.push_back(p);
      return;
    }
    case PW_TAG_PATTERN: {
      pw_pattern_record rec{};
      if (pw_packet_decode(tag, payload, length, &rec) != PW_OK) return;
      DecodedPattern p;
      p.patternNumber = static_cast<std::uint8_t>(rec.number);
      for (unsigned lane = 0; lane < 4; ++lane) {
        for (unsigned step = 0; step < 16; ++step) {
          // The 64 slots hold four lanes of 16 steps one after another: lane 2, step 5 is slot 37.
          // Hits are therefore listed lane by lane, and one step number can appear up to four
          // times.
          const unsigned slot = lane * 16 + step;
          const pw_pattern_step& s = rec.steps[slot];
          // Instrument 0 marks an empty slot. A pattern whose slots are all empty is still added
          // below, with no steps.
          if (s.instrument == 0) continue;
          DecodedStep d;
          d.step = static_cast<std::uint8_t>(step);
          d.instrument = s.instrument;
          d.fillRate = s.fill == 0 ? 1 : s.fill;
          d.accent = s.accent != 0;
          const std::uint16_t word = rec.morph[slot];
          // The high byte holds the morph amount plus one, and it counts only when bit 7 of the
          // low byte is set. 0xFF80 gives (255 - 1) / 254 = 1.0, and 0x0280 gives 1 / 254, about
          // 0.004.
          const unsigned high = word >> 8;
          // 0x0180 is the default (morph 0) and reads as no morph at all.
          if ((word & 0x80u) && high >= 2) d.morph = static_cast<float>(high - 1) / 254.0f;
          p.steps.push_back(d);
        }
      }
      transfer.patterns.push_back(std::move(p));
      return;
    }
    case PW_TAG_STATE: {
      pw_state_record rec{};
      if (pw_packet_decode(tag, payload, length, &rec) != PW_OK) return;
      TransferState s;
      s.tempo = rec.tempo;
      s.swingTimes12 = rec.swing_times12;
      // A chain length above 16 is cut to 16 before the copy, so a record claiming 20 entries
      // yields its first 16.
      const std::size_t n = std::min<std::uint64_t>(rec.chain_length, 16);
      s.patternNumbers.assign(rec.chain, rec.chain + n);
      for (std::size_t i = 0; i < 16; ++i) s.morphBytes[i] = static_cast<std::uint8_t>(rec.morph[i] >> 8);
      // A later state packet replaces an earlier one, while patches, patterns and knobs pile up in
      // packet order, repeats included.
      transfer.state = std::move(s);
      return;
    }
    case PW_TAG_KNOB: {
      pw_knob_record rec{};
      if (pw_packet_decode(tag, payload, length, &rec) != PW_OK) return;
      transfer.knobs.push_back(KnobSetting{static_cast<std::uint8_t>(rec.instrument),
                                           rec.kind == 1 ? KnobKind::morph : KnobKind::pitch, rec.value});
      return;
    }
    default: return;
  }
}

// ---- Takes: pocketwire reads and merges them; these turn its records into the reply ----

TakePtr recover_take(const float* samples, std::size_t count, float rate) {
  pw_take* take = nullptr;
  const int status = pw_take_recover(samples, count, rate, nullptr, &take);
  if (status == PW_ERR_NO_MEMORY) throw std::bad_alloc();
  // Failures other than lack of memory become an empty pointer, which callers must test before
  // use.
  return TakePtr(status == PW_OK ? take : nullptr);
}

PacketKey packet_key(const pw_packet_key& key) {
  switch (key.kind) {
    case PW_KEY_PATCH: return PacketKey::patch(key.instrument, key.side);
    case PW_KEY_PATTERN: return PacketKey::pattern(key.number);
    // A kind other than patch or pattern reads as the device state.
    default: return PacketKey::device_state();
  }
}

TakeReport take_report(const pw_take& take) {
  pw_take_report counts{};
  pw_take_report_of(&take, &counts);
  TakeReport r;
  r.packets = counts.packets;
  r.clean = counts.clean;
  r.repaired = counts.repaired;
  r.redemodulated = counts.redemodulated;
  r.ignored = counts.ignored;
  for (std::uint64_t g = 0; g < take.gap_count; ++g) {
    SignalGap s;
    s.startSeconds = static_cast<double>(take.gaps[g].start) / PW_SYMBOL_RATE_EXACT;
    // An open gap has no end, so endSeconds stays empty instead of holding a made-up time.
    if (!take.gaps[g].open) s.endSeconds = static_cast<double>(take.gaps[g].end) / PW_SYMBOL_RATE_EXACT;
    r.gaps.push_back(s);
  }
  r.reachedEnd = counts.reached_end != 0;
  return r;
}

TakesDecode merge_takes(const std::vector<const pw_take*>& takes) {
  TakesDecode result;
  // The reports are built before the merge, in the order of the takes, so a refused result carries
  // them too.
  for (const pw_take* t : takes) result.takes.push_back(take_report(*t));
  auto merged = std::make_unique<pw_merge_result>();
  if (pw_takes_merge(takes.data(), takes.size(), nullptr, merged.get()) == PW_ERR_NO_MEMORY) throw std::bad_alloc();
  const pw_merge_result& m = *merged;
  // A refusal returns early: decode and missing stay empty, and the reports and the refusal itself
  // are what the caller gets.
  if (m.outcome == PW_MERGE_REFUSED) {
    result.outcome = TakesOutcome::refused;
    Refusal refusal;
    refusal.reason = m.refusal_reason == PW_REFUSAL_REPAIRS_DISAGREE     ? Refusal::Reason::repairsDisagree
                     : m.refusal_reason == PW_REFUSAL_REPEATED_IN_TAKE ? Refusal::Reason::repeatedInTake
                                                                       : Refusal::Reason::takesDisagree;
    if (m.refusal_has_key) refusal.key = packet_key(m.refusal_key);
    refusal.take = m.refusal_take;
    result.refusal = refusal;
    return result;
  }
  for (std::uint64_t k = 0; k < m.missing_count; ++k) {
    MissingSpan span;
    if (m.missing[k].has_after) span.after = packet_key(m.missing[k].after);
    if (m.missing[k].has_before) span.before = packet_key(m.missing[k].before);
    result.missing.push_back(span);
  }
  DecodedTransfer decode;
  for (std::uint64_t k = 0; k < m.choice_count; ++k) {
    // A choice names its take by index into the argument and its packet by index within that take,
    // so the order of the takes must match what pw_takes_merge was given.
    const pw_take_packet& packet = takes[m.choices[k].take]->packets[m.choices[k].packet];
    apply_packet(packet.tag, packet.payload, packet.length, decode);
  }
  // This counts the chosen packets, including those apply_packet skipped, so it can exceed the
  // number of entries in the transfer.
  decode.packetCount = static_cast<std::int32_t>(m.choice_count);
  decode.done = result.missing.empty();
  result.decode = std::move(decode);
  result.outcome = m.outcome == PW_MERGE_COMPLETE ? TakesOutcome::complete : TakesOutcome::incomplete;
  result.overruledRepairs = m.overruled_repairs;
  return result;
}

common::Result<TakesDecode, std::string> decode_takes(const std::vector<TakeInput>& inputs) {
  if (inputs.empty()) return std::string("no takes to decode");
  // The rates are checked before a single take is read, so one bad rate in the last take fails the
  // call without decoding the others.
  for (const TakeInput& t : inputs) {
    if (auto bad = check_sample_rate(t.sampleRate)) return *bad;
  }
  // The first list owns the takes and the second borrows them for the merge. Moving a TakePtr does
  // not move the take it points to, so the borrowed pointers stay valid until this function
  // returns.
  std::vector<TakePtr> takes;
  std::vector<const pw_take*> read;
  takes.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto take = recover_take(inputs[i].samples.data(), inputs[i].samples.size(), inputs[i].sampleRate);
    // The first take without a transfer ends the work, as a result and not as failure text. If the
    // second of three is unreadable, noTransferTake is 1, one report is returned and the third
    // take is not read.
    if (!take) {
      TakesDecode r;
      r.outcome = TakesOutcome::noTransfer;
      r.noTransferTake = i;
      for (const pw_take* t : read) r.takes.push_back(take_report(*t));
      return r;
    }
    read.push_back(take.get());
    takes.push_back(std::move(take));
  }
  return merge_takes(read);
}

}  // namespace kestrine::po32
