// The JSON of the decoding side: compact, keys in declared order, shortest floats.
#include "po32/takes.h"

namespace kestrine::po32 {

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

// Names and values are matched by index alone, so kParamNames must keep the order of
// Params::values; a swap in one of them would mislabel values without an error.
void write_params(JsonWriter& w, const Params& params) {
  w.begin_object();
  for (std::size_t k = 0; k < kParamCount; ++k) {
    w.key(kParamNames[k]);
    w.f32_value(params.values[k]);
  }
  w.end_object();
}

// The object's shape depends on the kind: a patch adds instrument and side, a pattern adds its
// number, and a state has nothing but its kind. An absent key is written as null, so the caller
// can write the name first in either case.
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

// Writes the bytes as a JSON array of numbers. Taking the container as a template parameter lets
// one function serve whichever types the two state lists have.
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
  // The morph key is present in every step, with null for a step that has none, so readers need
  // not test for a missing key.
  w.key("morph");
  if (s.morph) {
    w.f32_value(*s.morph);
  } else {
    w.null_value();
  }
  w.end_object();
}

}  // namespace

// Writes the fields without the surrounding braces, so the caller must have an object open. That
// lets the same fields go into an object that holds others as well.
void write_transfer_fields(JsonWriter& w, const DecodedTransfer& t) {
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
  // A transfer without a state packet still has the key, with null as its value.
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
  // Unlike state and recovery, knobs is left out altogether when there are none, so a reader must
  // treat the missing key as an empty list.
  if (!t.knobs.empty()) {
    w.key("knobs");
    w.begin_array();
    for (const KnobSetting& k : t.knobs) {
      w.begin_object();
      u64_field(w, "instrument", k.instrument);
      // Any kind other than morph is written as pitch, so a new KnobKind needs its own case here.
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
}

// The form for nesting: it writes one whole value, and can therefore follow a key, as it does for
// decode in write_takes_fields.
void write_transfer(JsonWriter& w, const DecodedTransfer& t) {
  w.begin_object();
  write_transfer_fields(w, t);
  w.end_object();
}

namespace {

// The names are part of the reply's format, so renaming an enumerator must not change them. The
// return after the switch is reached only by a value outside the listed cases.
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

// Gap times are in seconds, not the bit positions that GapRecord uses.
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
    // A gap without an end is written with null, which keeps it apart from a gap that ends at 0
    // seconds.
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

// Like write_transfer_fields, this leaves the braces to the caller. The keys decode, refusal and
// noTransferTake are present for every outcome, with null where there is no value, so the outcome
// does not change the set of top-level keys.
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
  // Each missing span is given by its neighbours, and either may be null. For example, a null
  // after with a patch as before means that no packet is named ahead of the span.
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
    // The take is written for this reason alone; for the other two the key is absent and not null.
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
  // Tests whether a value is present and not whether it is nonzero, so take 0 is written as 0.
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

// The writer lives for this one call and take hands over its text, so it must come after the last
// closing brace.
std::string write_transfer_json(const DecodedTransfer& transfer) {
  JsonWriter w(common::JsonLayout::Compact);
  write_transfer(w, transfer);
  return w.take();
}

// Supplies the outer braces itself, because write_takes_fields writes bare fields;
// write_transfer_json needs none, as write_transfer adds its own.
std::string write_takes_json(const TakesDecode& result) {
  JsonWriter w(common::JsonLayout::Compact);
  w.begin_object();
  write_takes_fields(w, result);
  w.end_object();
  return w.take();
}

}  // namespace kestrine::po32
