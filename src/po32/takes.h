// Decoding PO-32 recordings into transfers: the DecodedTransfer record and its JSON,
// decoding one recording (pocketwire's decoder first, then its take reader), and the reply
// of merging several takes of one transfer (pocketwire merges them) as TakesDecode.
#pragma once

#include <pocketwire.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "common/result.h"
#include "po32/args.h"

namespace kestrine::po32 {

struct DecodedPatch {
  std::uint8_t instrument = 0;  // 1..16
  std::uint8_t side = 0;        // 0 left, 1 right
  Params params{};
};

struct DecodedStep {
  std::uint8_t step = 0;
  std::uint8_t instrument = 0;
  std::uint8_t fillRate = 0;
  bool accent = false;
  std::optional<float> morph;
};

struct DecodedPattern {
  std::uint8_t patternNumber = 0;
  std::vector<DecodedStep> steps;
};

struct TransferState {
  std::uint8_t tempo = 0;
  std::uint8_t swingTimes12 = 0;
  std::vector<std::uint8_t> patternNumbers;  // the chain, at most 16
  std::array<std::uint8_t, 16> morphBytes{};
};

enum class KnobKind : std::uint8_t { pitch = 0, morph = 1 };

struct KnobSetting {
  std::uint8_t instrument = 0;
  KnobKind kind = KnobKind::pitch;
  std::uint8_t value = 0;
};

struct RecoveryStats {
  std::uint64_t repairedBits = 0;
  std::uint64_t redemodulated = 0;
  std::uint64_t skippedEvents = 0;
  std::uint64_t unknownPackets = 0;
  bool foundTail = false;
};

struct DecodedTransfer {
  std::int32_t packetCount = 0;
  bool done = false;
  std::vector<DecodedPatch> patches;
  std::vector<DecodedPattern> patterns;
  std::optional<TransferState> state;
  std::vector<KnobSetting> knobs;
  std::optional<RecoveryStats> recovery;
};

// Identifies a packet by what it describes: a patch by instrument and side, a pattern by
// number, or the device state.
struct PacketKey {
  enum class Kind : std::uint8_t { patch, pattern, state };
  Kind kind = Kind::state;
  std::uint8_t instrument = 0;  // patch
  std::uint8_t side = 0;        // patch
  std::uint8_t number = 0;      // pattern
  static PacketKey patch(std::uint8_t instrument, std::uint8_t side) { return {Kind::patch, instrument, side, 0}; }
  static PacketKey pattern(std::uint8_t number) { return {Kind::pattern, 0, 0, number}; }
  static PacketKey device_state() { return {Kind::state, 0, 0, 0}; }
  friend bool operator==(const PacketKey&, const PacketKey&) = default;
  friend auto operator<=>(const PacketKey&, const PacketKey&) = default;
};

// ---- One recording ----

struct TakeFree {
  void operator()(pw_take* take) const { pw_take_free(take); }
};
using TakePtr = std::unique_ptr<pw_take, TakeFree>;

// pocketwire's take reader: none when the take holds no readable packet; throws
// std::bad_alloc when it ran out of memory.
TakePtr recover_take(const float* samples, std::size_t count, float rate);

// Empty when the rate is usable, else "unsupported sample rate: {}".
std::optional<std::string> check_sample_rate(float rate);

// Decodes one packet's payload and appends what it describes; packets it cannot use are
// skipped silently.
void apply_packet(std::uint16_t tag, const std::uint8_t* payload, std::size_t length, DecodedTransfer& transfer);

// The whole decode of one recording: the transfer, or the command's failure text. When the
// library missed the end marker the take reader ran too; `recovered`, when given, receives
// its take (none when it found no packet).
common::Result<DecodedTransfer, std::string> decode_transfer(const float* samples, std::size_t count, float rate,
                                                             TakePtr* recovered = nullptr);

// ---- JSON of the decoding side: compact, keys in declared order, shortest floats ----

void write_transfer(common::JsonWriter& w, const DecodedTransfer& transfer);
// The transfer's fields, into an object the caller opened (it may add its own after them).
void write_transfer_fields(common::JsonWriter& w, const DecodedTransfer& transfer);
std::string write_transfer_json(const DecodedTransfer& transfer);
void write_params(common::JsonWriter& w, const Params& params);
std::string write_params_json(const Params& params);
void write_packet_key(common::JsonWriter& w, const std::optional<PacketKey>& key);  // none: null

// ---- Several takes ----

enum class TakesOutcome { complete, incomplete, refused, noTransfer };

struct MissingSpan {
  std::optional<PacketKey> after;
  std::optional<PacketKey> before;
};

struct Refusal {
  enum class Reason { takesDisagree, repairsDisagree, repeatedInTake };
  Reason reason = Reason::takesDisagree;
  std::optional<PacketKey> key;
  std::uint64_t take = 0;  // repeatedInTake only
};

struct SignalGap {
  double startSeconds = 0;
  std::optional<double> endSeconds;
};

struct TakeReport {
  std::uint64_t packets = 0;
  std::uint64_t clean = 0;
  std::uint64_t repaired = 0;
  std::uint64_t redemodulated = 0;
  std::uint64_t ignored = 0;
  std::vector<SignalGap> gaps;
  bool reachedEnd = false;
};

struct TakesDecode {
  TakesOutcome outcome = TakesOutcome::noTransfer;
  std::optional<DecodedTransfer> decode;
  std::vector<MissingSpan> missing;
  std::optional<Refusal> refusal;
  std::optional<std::uint64_t> noTransferTake;
  std::vector<TakeReport> takes;
  std::uint64_t overruledRepairs = 0;
};

PacketKey packet_key(const pw_packet_key& key);
TakeReport take_report(const pw_take& take);

// Merges takes that all yielded a transfer.
TakesDecode merge_takes(const std::vector<const pw_take*>& takes);
// The whole decode of several takes: the result, or the command's failure text.
common::Result<TakesDecode, std::string> decode_takes(const std::vector<TakeInput>& takes);

// The reply's fields, into an object the caller opened (it may add its own after them).
void write_takes_fields(common::JsonWriter& w, const TakesDecode& result);
std::string write_takes_json(const TakesDecode& result);

}  // namespace kestrine::po32
