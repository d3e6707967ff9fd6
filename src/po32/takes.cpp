#include "po32/takes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include <pocketwire.h>

namespace kestrine::po32 {

// ---- JSON writers ----

using common::JsonWriter;

namespace {
// One `"key":value` entry of an object.
void u64_field(JsonWriter& w, std::string_view k, std::uint64_t v) {
  w.key(k);
  w.u64_value(v);
}
void bool_field(JsonWriter& w, std::string_view k, bool v) {
  w.key(k);
  w.bool_value(v);
}
void string_field(JsonWriter& w, std::string_view k, std::string_view v) {
  w.key(k);
  w.string_value(v);
}
}  // namespace

void write_params(JsonWriter& w, const Params& params) {
  w.begin_object();
  for (std::size_t k = 0; k < kParamCount; ++k) {
    w.key(kParamNames[k]);
    w.f32_value(params.values[k]);
  }
  w.end_object();
}

void write_packet_key(JsonWriter& w, const std::optional<PacketKey>& key) {
  if (!key) return w.null_value();
  w.begin_object();
  switch (key->kind) {
    case PacketKey::Kind::patch:
      string_field(w, "kind", "patch");
      u64_field(w, "instrument", key->instrument);
      u64_field(w, "side", key->side);
      break;
    case PacketKey::Kind::pattern:
      string_field(w, "kind", "pattern");
      u64_field(w, "number", key->number);
      break;
    case PacketKey::Kind::state:
      string_field(w, "kind", "state");
      break;
  }
  w.end_object();
}

namespace {

template <class T>
void write_u8_list(JsonWriter& w, const T& values) {
  w.begin_array();
  for (std::uint8_t v : values) w.u64_value(v);
  w.end_array();
}

void write_step(JsonWriter& w, const DecodedStep& s) {
  w.begin_object();
  u64_field(w, "step", s.step);
  u64_field(w, "instrument", s.instrument);
  u64_field(w, "fillRate", s.fillRate);
  bool_field(w, "accent", s.accent);
  w.key("morph");
  if (s.morph) {
    w.f32_value(*s.morph);
  } else {
    w.null_value();
  }
  w.end_object();
}

}  // namespace

void write_transfer(JsonWriter& w, const DecodedTransfer& t) {
  w.begin_object();
  w.key("packetCount");
  w.i64_value(t.packetCount);
  bool_field(w, "done", t.done);
  w.key("patches");
  w.begin_array();
  for (const DecodedPatch& p : t.patches) {
    w.begin_object();
    u64_field(w, "instrument", p.instrument);
    u64_field(w, "side", p.side);
    w.key("params");
    write_params(w, p.params);
    w.end_object();
  }
  w.end_array();
  w.key("patterns");
  w.begin_array();
  for (const DecodedPattern& p : t.patterns) {
    w.begin_object();
    u64_field(w, "patternNumber", p.patternNumber);
    w.key("steps");
    w.begin_array();
    for (const DecodedStep& s : p.steps) write_step(w, s);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("state");
  if (t.state) {
    const TransferState& s = *t.state;
    w.begin_object();
    u64_field(w, "tempo", s.tempo);
    u64_field(w, "swingTimes12", s.swingTimes12);
    w.key("patternNumbers");
    write_u8_list(w, s.patternNumbers);
    w.key("morphBytes");
    write_u8_list(w, s.morphBytes);
    w.end_object();
  } else {
    w.null_value();
  }
  if (!t.knobs.empty()) {
    w.key("knobs");
    w.begin_array();
    for (const KnobSetting& k : t.knobs) {
      w.begin_object();
      u64_field(w, "instrument", k.instrument);
      string_field(w, "kind", k.kind == KnobKind::morph ? "morph" : "pitch");
      u64_field(w, "value", k.value);
      w.end_object();
    }
    w.end_array();
  }
  w.key("recovery");
  if (t.recovery) {
    const RecoveryStats& r = *t.recovery;
    w.begin_object();
    u64_field(w, "repairedBits", r.repairedBits);
    u64_field(w, "redemodulated", r.redemodulated);
    u64_field(w, "skippedEvents", r.skippedEvents);
    u64_field(w, "unknownPackets", r.unknownPackets);
    bool_field(w, "foundTail", r.foundTail);
    w.end_object();
  } else {
    w.null_value();
  }
  w.end_object();
}

namespace {

const char* outcome_name(TakesOutcome o) {
  switch (o) {
    case TakesOutcome::complete: return "complete";
    case TakesOutcome::incomplete: return "incomplete";
    case TakesOutcome::refused: return "refused";
    case TakesOutcome::noTransfer: return "noTransfer";
  }
  return "noTransfer";
}

const char* reason_name(Refusal::Reason r) {
  switch (r) {
    case Refusal::Reason::takesDisagree: return "takesDisagree";
    case Refusal::Reason::repairsDisagree: return "repairsDisagree";
    case Refusal::Reason::repeatedInTake: return "repeatedInTake";
  }
  return "takesDisagree";
}

void write_take_report(JsonWriter& w, const TakeReport& t) {
  w.begin_object();
  u64_field(w, "packets", t.packets);
  u64_field(w, "clean", t.clean);
  u64_field(w, "repaired", t.repaired);
  u64_field(w, "redemodulated", t.redemodulated);
  u64_field(w, "ignored", t.ignored);
  w.key("gaps");
  w.begin_array();
  for (const SignalGap& g : t.gaps) {
    w.begin_object();
    w.key("startSeconds");
    w.f64_value(g.startSeconds);
    w.key("endSeconds");
    if (g.endSeconds) {
      w.f64_value(*g.endSeconds);
    } else {
      w.null_value();
    }
    w.end_object();
  }
  w.end_array();
  bool_field(w, "reachedEnd", t.reachedEnd);
  w.end_object();
}

}  // namespace

void write_takes_fields(JsonWriter& w, const TakesDecode& r) {
  string_field(w, "outcome", outcome_name(r.outcome));
  w.key("decode");
  if (r.decode) {
    write_transfer(w, *r.decode);
  } else {
    w.null_value();
  }
  w.key("missing");
  w.begin_array();
  for (const MissingSpan& m : r.missing) {
    w.begin_object();
    w.key("after");
    write_packet_key(w, m.after);
    w.key("before");
    write_packet_key(w, m.before);
    w.end_object();
  }
  w.end_array();
  w.key("refusal");
  if (r.refusal) {
    const Refusal& f = *r.refusal;
    w.begin_object();
    string_field(w, "reason", reason_name(f.reason));
    if (f.reason == Refusal::Reason::repeatedInTake) {
      u64_field(w, "take", f.take);
    }
    w.key("key");
    write_packet_key(w, f.key);
    w.end_object();
  } else {
    w.null_value();
  }
  w.key("noTransferTake");
  if (r.noTransferTake) {
    w.u64_value(*r.noTransferTake);
  } else {
    w.null_value();
  }
  w.key("takes");
  w.begin_array();
  for (const TakeReport& t : r.takes) write_take_report(w, t);
  w.end_array();
  u64_field(w, "overruledRepairs", r.overruledRepairs);
}

std::string write_params_json(const Params& params) {
  JsonWriter w(common::JsonLayout::Compact);
  write_params(w, params);
  return w.take();
}

std::string write_transfer_json(const DecodedTransfer& transfer) {
  JsonWriter w(common::JsonLayout::Compact);
  write_transfer(w, transfer);
  return w.take();
}

std::string write_takes_json(const TakesDecode& result) {
  JsonWriter w(common::JsonLayout::Compact);
  w.begin_object();
  write_takes_fields(w, result);
  w.end_object();
  return w.take();
}

// ---- Sample rates ----

std::optional<std::string> check_sample_rate(float rate) {
  if (std::isfinite(rate) && rate >= 8000.0f && rate <= 384000.0f) return std::nullopt;
  std::string text = "unsupported sample rate: ";
  if (std::isnan(rate)) {
    text += "NaN";
  } else if (std::isinf(rate)) {
    text += rate > 0 ? "inf" : "-inf";
  } else {
    // Shortest digits that read back as the same f32, written without an exponent.
    char buf[64];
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
    case PO32_TAG_PATCH: {
      pw_patch_record rec{};
      if (pw_packet_decode(tag, payload, length, &rec) != PO32_OK) return;
      DecodedPatch p;
      p.instrument = static_cast<std::uint8_t>(rec.instrument);
      p.side = rec.side == 1 ? 1 : 0;
      std::copy(std::begin(rec.values), std::end(rec.values), std::begin(p.params.values));
      transfer.patches.push_back(p);
      return;
    }
    case PO32_TAG_PATTERN: {
      pw_pattern_record rec{};
      if (pw_packet_decode(tag, payload, length, &rec) != PO32_OK) return;
      DecodedPattern p;
      p.patternNumber = static_cast<std::uint8_t>(rec.number);
      for (unsigned lane = 0; lane < 4; ++lane) {
        for (unsigned step = 0; step < 16; ++step) {
          const unsigned slot = lane * 16 + step;
          const pw_pattern_step& s = rec.steps[slot];
          if (s.instrument == 0) continue;
          DecodedStep d;
          d.step = static_cast<std::uint8_t>(step);
          d.instrument = s.instrument;
          d.fillRate = s.fill == 0 ? 1 : s.fill;
          d.accent = s.accent != 0;
          const std::uint16_t word = rec.morph[slot];
          const unsigned high = word >> 8;
          // 0x0180 is the default (morph 0) and reads as no morph at all.
          if ((word & 0x80u) && high >= 2) d.morph = static_cast<float>(high - 1) / 254.0f;
          p.steps.push_back(d);
        }
      }
      transfer.patterns.push_back(std::move(p));
      return;
    }
    case PO32_TAG_STATE: {
      pw_state_record rec{};
      if (pw_packet_decode(tag, payload, length, &rec) != PO32_OK) return;
      TransferState s;
      s.tempo = rec.tempo;
      s.swingTimes12 = rec.swing_times12;
      const std::size_t n = std::min<std::uint64_t>(rec.chain_length, 16);
      s.patternNumbers.assign(rec.chain, rec.chain + n);
      for (std::size_t i = 0; i < 16; ++i) s.morphBytes[i] = static_cast<std::uint8_t>(rec.morph[i] >> 8);
      transfer.state = std::move(s);
      return;
    }
    case PO32_TAG_KNOB: {
      pw_knob_record rec{};
      if (pw_packet_decode(tag, payload, length, &rec) != PO32_OK) return;
      transfer.knobs.push_back(KnobSetting{static_cast<std::uint8_t>(rec.instrument),
                                           rec.kind == 1 ? KnobKind::morph : KnobKind::pitch, rec.value});
      return;
    }
    default: return;
  }
}

// ---- pw_packet keys, take reports and sequences ----

namespace {


// Keys as dense indices: 32 patch keys, 256 pattern keys, the state.
constexpr std::size_t kKeySlots = 32 + 256 + 1;
constexpr int kUnset = -1;

std::size_t slot_of(const PacketKey& k) {
  switch (k.kind) {
    case PacketKey::Kind::patch: return static_cast<std::size_t>((k.instrument - 1) * 2 + k.side);
    case PacketKey::Kind::pattern: return 32 + std::size_t{k.number};
    case PacketKey::Kind::state: return 32 + 256;
  }
  return 32 + 256;
}

PacketKey key_of_slot(std::size_t slot) {
  if (slot < 32) return PacketKey::patch(static_cast<std::uint8_t>(slot / 2 + 1), static_cast<std::uint8_t>(slot % 2));
  if (slot < 32 + 256) return PacketKey::pattern(static_cast<std::uint8_t>(slot - 32));
  return PacketKey::device_state();
}

TakesDecode refused(std::vector<TakeReport> reports, Refusal refusal) {
  TakesDecode r;
  r.outcome = TakesOutcome::refused;
  r.refusal = std::move(refusal);
  r.takes = std::move(reports);
  return r;
}

Refusal disagree(std::optional<PacketKey> key) { return Refusal{Refusal::Reason::takesDisagree, key, 0}; }

}  // namespace

std::optional<PacketKey> packet_key_of(std::uint16_t tag, const std::vector<std::uint8_t>& payload) {
  if (payload.empty()) return std::nullopt;
  switch (tag) {
    case PO32_TAG_PATTERN: return PacketKey::pattern(payload[0]);
    case PO32_TAG_STATE: return PacketKey::device_state();
    case PO32_TAG_PATCH: {
      const std::uint8_t high = payload[0] >> 4;
      const auto instrument = static_cast<std::uint8_t>((payload[0] & 0x0F) + 1);
      if (high == 1) return PacketKey::patch(instrument, 0);
      if (high == 2) return PacketKey::patch(instrument, 1);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

TakeReport take_report(const DemodulatedTake& take) {
  TakeReport r;
  for (const TakePacket& p : take.packets) {
    if (!packet_key_of(p.tag, p.payload)) {
      ++r.ignored;
      continue;
    }
    ++r.packets;
    switch (p.method) {
      case ReadMethod::clean: ++r.clean; break;
      case ReadMethod::repaired: ++r.repaired; break;
      case ReadMethod::redemodulated: ++r.redemodulated; break;
    }
  }
  for (const GapRecord& g : take.gaps) {
    SignalGap s;
    s.startSeconds = static_cast<double>(g.start) / kSymbolRate;
    if (g.end) s.endSeconds = static_cast<double>(*g.end) / kSymbolRate;
    r.gaps.push_back(s);
  }
  r.reachedEnd = take.foundTail;
  return r;
}

common::Result<std::vector<TakeSequence>, Refusal> build_take_sequences(const std::vector<DemodulatedTake>& takes) {
  std::vector<TakeSequence> out;
  out.reserve(takes.size());
  for (std::size_t t = 0; t < takes.size(); ++t) {
    const DemodulatedTake& take = takes[t];
    TakeSequence seq;
    std::array<int, kKeySlots> kept;
    kept.fill(kUnset);
    // A gap whose packet index lies in [lo, hi] sits before the packet at hi.
    auto gap_between = [&](std::size_t lo, std::size_t hi) {
      return std::any_of(take.gaps.begin(), take.gaps.end(),
                         [&](const GapRecord& g) { return g.packetIndex >= lo && g.packetIndex <= hi; });
    };
    std::optional<std::size_t> previous;
    for (std::size_t i = 0; i < take.packets.size(); ++i) {
      const TakePacket& p = take.packets[i];
      const auto key = packet_key_of(p.tag, p.payload);
      if (!key) continue;
      const std::size_t slot = slot_of(*key);
      if (kept[slot] != kUnset) {
        if (take.packets[static_cast<std::size_t>(kept[slot])].payload == p.payload) continue;
        return Refusal{Refusal::Reason::repeatedInTake, *key, t};
      }
      kept[slot] = static_cast<int>(i);
      seq.keys.push_back(*key);
      seq.packetIndices.push_back(i);
      seq.gapBefore.push_back(gap_between(previous ? *previous + 1 : 0, i));
      previous = i;
    }
    const std::size_t lo = previous ? *previous + 1 : 0;
    seq.gapBefore.push_back(std::any_of(take.gaps.begin(), take.gaps.end(),
                                        [&](const GapRecord& g) { return g.packetIndex >= lo; }));
    out.push_back(std::move(seq));
  }
  return out;
}

TakesDecode merge_takes(const std::vector<DemodulatedTake>& takes) {
  std::vector<TakeReport> reports;
  reports.reserve(takes.size());
  for (const DemodulatedTake& t : takes) reports.push_back(take_report(t));

  auto built = build_take_sequences(takes);
  if (!built) return refused(std::move(reports), built.error());
  const auto& seqs = built.value();

  struct Copy {
    std::size_t take;
    std::size_t packet;
  };
  auto payload_of = [&](const Copy& c) -> const std::vector<std::uint8_t>& {
    return takes[c.take].packets[c.packet].payload;
  };

  // Copies of each key, in take order.
  std::array<std::vector<Copy>, kKeySlots> copies;
  for (std::size_t t = 0; t < seqs.size(); ++t) {
    for (std::size_t i = 0; i < seqs[t].keys.size(); ++i) {
      copies[slot_of(seqs[t].keys[i])].push_back(Copy{t, seqs[t].packetIndices[i]});
    }
  }

  // One copy per key: the clean reading wins; repaired readings must agree among themselves.
  std::array<std::optional<Copy>, kKeySlots> chosen;
  std::uint64_t overruled = 0;
  for (const TakeSequence& seq : seqs) {
    for (const PacketKey& key : seq.keys) {
      const std::size_t slot = slot_of(key);
      if (chosen[slot]) continue;
      const auto& list = copies[slot];
      const Copy* first_clean = nullptr;
      for (const Copy& c : list) {
        if (takes[c.take].packets[c.packet].method == ReadMethod::clean) {
          first_clean = &c;
          break;
        }
      }
      if (first_clean) {
        for (const Copy& c : list) {
          if (takes[c.take].packets[c.packet].method == ReadMethod::clean && payload_of(c) != payload_of(*first_clean)) {
            return refused(std::move(reports), disagree(key));
          }
        }
        for (const Copy& c : list) {
          if (payload_of(c) != payload_of(*first_clean)) ++overruled;
        }
        chosen[slot] = *first_clean;
      } else {
        for (const Copy& c : list) {
          if (payload_of(c) != payload_of(list.front())) {
            return refused(std::move(reports), Refusal{Refusal::Reason::repairsDisagree, key, 0});
          }
        }
        chosen[slot] = list.front();
      }
    }
  }

  // Union order and the takes' evidence of what is adjacent, first and last.
  std::vector<std::size_t> union_order;
  std::array<bool, kKeySlots> in_union{};
  std::array<int, kKeySlots> successor, predecessor;
  successor.fill(kUnset);
  predecessor.fill(kUnset);
  std::optional<std::size_t> start_key, end_key;
  bool empty_transfer_seen = false;
  for (const TakeSequence& seq : seqs) {
    for (const PacketKey& key : seq.keys) {
      const std::size_t slot = slot_of(key);
      if (!in_union[slot]) {
        in_union[slot] = true;
        union_order.push_back(slot);
      }
    }
    const std::size_t n = seq.keys.size();
    for (std::size_t i = 0; i <= n; ++i) {
      if (seq.gapBefore[i]) continue;
      if (n == 0) {
        empty_transfer_seen = true;
      } else if (i == 0) {
        const std::size_t k = slot_of(seq.keys[0]);
        if (start_key && *start_key != k) return refused(std::move(reports), disagree(seq.keys[0]));
        start_key = k;
      } else if (i == n) {
        const std::size_t k = slot_of(seq.keys[n - 1]);
        if (end_key && *end_key != k) return refused(std::move(reports), disagree(seq.keys[n - 1]));
        end_key = k;
      } else {
        const std::size_t a = slot_of(seq.keys[i - 1]);
        const std::size_t b = slot_of(seq.keys[i]);
        if (successor[a] != kUnset && successor[a] != static_cast<int>(b)) {
          return refused(std::move(reports), disagree(seq.keys[i]));
        }
        if (predecessor[b] != kUnset && predecessor[b] != static_cast<int>(a)) {
          return refused(std::move(reports), disagree(seq.keys[i]));
        }
        successor[a] = static_cast<int>(b);
        predecessor[b] = static_cast<int>(a);
      }
    }
  }
  if (empty_transfer_seen && !union_order.empty()) return refused(std::move(reports), disagree(std::nullopt));
  if (start_key && predecessor[*start_key] != kUnset) {
    return refused(std::move(reports), disagree(key_of_slot(static_cast<std::size_t>(predecessor[*start_key]))));
  }
  if (end_key && successor[*end_key] != kUnset) {
    return refused(std::move(reports), disagree(key_of_slot(static_cast<std::size_t>(successor[*end_key]))));
  }

  // Chains of keys known to be adjacent.
  std::vector<std::vector<std::size_t>> chains;
  std::array<int, kKeySlots> chain_of;
  chain_of.fill(kUnset);
  for (std::size_t slot : union_order) {
    if (predecessor[slot] != kUnset) continue;
    const int c = static_cast<int>(chains.size());
    chains.emplace_back();
    for (int k = static_cast<int>(slot); k != kUnset; k = successor[static_cast<std::size_t>(k)]) {
      const auto ks = static_cast<std::size_t>(k);
      if (chain_of[ks] != kUnset) return refused(std::move(reports), disagree(key_of_slot(ks)));
      chain_of[ks] = c;
      chains.back().push_back(ks);
    }
  }
  for (std::size_t slot : union_order) {
    if (chain_of[slot] == kUnset) return refused(std::move(reports), disagree(key_of_slot(slot)));
  }
  const std::size_t chain_count = chains.size();
  if (chain_count >= 2 && start_key && end_key && chain_of[*start_key] == chain_of[*end_key]) {
    return refused(std::move(reports), disagree(std::nullopt));
  }

  // Order the chains by what the takes read one after another.
  std::vector<std::vector<bool>> edge(chain_count, std::vector<bool>(chain_count, false));
  std::vector<std::vector<std::size_t>> incoming(chain_count);
  for (const TakeSequence& seq : seqs) {
    for (std::size_t i = 1; i < seq.keys.size(); ++i) {
      const auto from = static_cast<std::size_t>(chain_of[slot_of(seq.keys[i - 1])]);
      const auto to = static_cast<std::size_t>(chain_of[slot_of(seq.keys[i])]);
      if (from == to || edge[from][to]) continue;
      edge[from][to] = true;
      incoming[to].push_back(from);
    }
  }
  const int start_chain = start_key ? chain_of[*start_key] : kUnset;
  const int end_chain = end_key ? chain_of[*end_key] : kUnset;
  auto priority = [&](std::size_t c) {
    if (static_cast<int>(c) == start_chain) return 0;
    if (static_cast<int>(c) == end_chain) return 2;
    return 1;
  };
  std::vector<bool> placed(chain_count, false);
  std::vector<std::size_t> chain_order;
  while (chain_order.size() < chain_count) {
    std::optional<std::size_t> best;
    for (std::size_t c = 0; c < chain_count; ++c) {
      if (placed[c]) continue;
      const bool ready = std::all_of(incoming[c].begin(), incoming[c].end(), [&](std::size_t f) { return placed[f]; });
      if (!ready) continue;
      if (!best || priority(c) < priority(*best)) best = c;
    }
    if (!best) return refused(std::move(reports), disagree(std::nullopt));
    placed[*best] = true;
    chain_order.push_back(*best);
  }
  if (start_chain != kUnset && chain_order.front() != static_cast<std::size_t>(start_chain)) {
    return refused(std::move(reports), disagree(std::nullopt));
  }
  if (end_chain != kUnset && chain_order.back() != static_cast<std::size_t>(end_chain)) {
    return refused(std::move(reports), disagree(std::nullopt));
  }

  // The final list, and every take must read it in order.
  std::vector<std::size_t> final_list;
  std::array<std::size_t, kKeySlots> position{};
  for (std::size_t c : chain_order) {
    for (std::size_t slot : chains[c]) {
      position[slot] = final_list.size();
      final_list.push_back(slot);
    }
  }
  for (const TakeSequence& seq : seqs) {
    for (std::size_t i = 1; i < seq.keys.size(); ++i) {
      if (position[slot_of(seq.keys[i])] <= position[slot_of(seq.keys[i - 1])]) {
        return refused(std::move(reports), disagree(seq.keys[i]));
      }
    }
  }

  // Which joins of the final list some take saw without a gap.
  const std::size_t n = final_list.size();
  std::vector<bool> covered(n + 1, false);
  for (const TakeSequence& seq : seqs) {
    const std::size_t nt = seq.keys.size();
    for (std::size_t i = 0; i <= nt; ++i) {
      if (seq.gapBefore[i]) continue;
      const std::size_t p = i < nt ? position[slot_of(seq.keys[i])] : n;
      const std::size_t q = i == 0 ? 0 : position[slot_of(seq.keys[i - 1])] + 1;
      if (p != q) {
        const PacketKey shown = i < nt ? seq.keys[i] : key_of_slot(final_list[q]);
        return refused(std::move(reports), disagree(shown));
      }
      covered[p] = true;
    }
  }

  TakesDecode result;
  for (std::size_t p = 0; p <= n; ++p) {
    if (covered[p]) continue;
    MissingSpan span;
    if (p > 0) span.after = key_of_slot(final_list[p - 1]);
    if (p < n) span.before = key_of_slot(final_list[p]);
    result.missing.push_back(span);
  }
  DecodedTransfer decode;
  for (std::size_t slot : final_list) {
    const Copy& c = *chosen[slot];
    const TakePacket& packet = takes[c.take].packets[c.packet];
    apply_packet(packet.tag, packet.payload.data(), packet.payload.size(), decode);
  }
  decode.packetCount = static_cast<std::int32_t>(n);
  decode.done = result.missing.empty();
  result.decode = std::move(decode);
  result.outcome = result.missing.empty() ? TakesOutcome::complete : TakesOutcome::incomplete;
  result.takes = std::move(reports);
  result.overruledRepairs = overruled;
  return result;
}

common::Result<TakesDecode, std::string> decode_takes(const std::vector<TakeInput>& inputs) {
  if (inputs.empty()) return std::string("no takes to decode");
  for (const TakeInput& t : inputs) {
    if (auto bad = check_sample_rate(t.sampleRate)) return *bad;
  }
  std::vector<DemodulatedTake> takes;
  takes.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto take = recover_take(inputs[i].samples.data(), inputs[i].samples.size(), inputs[i].sampleRate);
    if (!take) {
      TakesDecode r;
      r.outcome = TakesOutcome::noTransfer;
      r.noTransferTake = i;
      for (const DemodulatedTake& t : takes) r.takes.push_back(take_report(t));
      return r;
    }
    takes.push_back(std::move(*take));
  }
  return merge_takes(takes);
}

}  // namespace kestrine::po32
