#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include <pocketwire.h>

#include "po32/po32.h"
#include "po32/takes.h"
#include "shell/managed_state.h"

namespace kestrine::po32 {

namespace {

constexpr std::size_t kImageCapacity = 65536;

int parse_into(const pw_packet* packet, void* user) {
  apply_packet(packet->tag, packet->payload, packet->length, *static_cast<DecodedTransfer*>(user));
  return 0;  // read on to the end marker or the first bad packet
}

// Patches, patterns and a state are what a transfer is for; knobs alone are not enough.
std::size_t item_count(const DecodedTransfer& t) {
  return t.patches.size() + t.patterns.size() + (t.state ? 1 : 0);
}

}  // namespace

common::Result<DecodedTransfer, std::string> decode_transfer(const float* samples, std::size_t count, float rate,
                                                             TakePtr* recovered) {
  if (count == 0) return std::string("no samples to decode");
  if (auto bad = check_sample_rate(rate)) return *bad;

  std::vector<std::uint8_t> image(kImageCapacity, 0);
  pw_transfer_summary summary{};
  std::uint64_t image_length = 0;
  const int status = pw_decode_f32(samples, count, rate, &summary, image.data(), image.size(), &image_length);

  DecodedTransfer a;
  if (status == PW_OK || summary.accepted >= 1) {
    // Without an end marker the builder still left the lead-in and the accepted packets
    // at the start of the buffer, so the whole buffer is walked.
    const std::uint64_t length = status == PW_OK && image_length != 0 ? image_length : kImageCapacity;
    pw_transfer_parse(image.data(), length, parse_into, &a, nullptr);
  }
  if (status == PW_OK && summary.end_seen) {
    a.packetCount = static_cast<std::int32_t>(summary.accepted);
    a.done = true;
    return a;
  }

  TakePtr take = recover_take(samples, count, rate);
  std::optional<DecodedTransfer> chosen;
  if (take) {
    DecodedTransfer b;
    for (std::uint64_t i = 0; i < take->packet_count; ++i) {
      const pw_take_packet& p = take->packets[i];
      apply_packet(p.tag, p.payload, p.length, b);
    }
    if (item_count(b) > item_count(a)) {
      const bool tail = take->found_tail != 0;
      b.packetCount = static_cast<std::int32_t>(take->packet_count);
      b.done = tail;
      b.recovery = RecoveryStats{take->repaired_bits, take->redemodulated, take->skipped_events, take->unknown_packets,
                                 tail};
      chosen = std::move(b);
    }
  }
  if (recovered) *recovered = std::move(take);
  if (chosen) return std::move(*chosen);
  if (item_count(a) > 0) {
    a.packetCount = static_cast<std::int32_t>(summary.accepted);
    a.done = summary.end_seen != 0;
    return a;
  }
  return "decode_f32 failed (status " + std::to_string(status) + ")";
}

// ---- Raw form: little-endian f32 samples in the body, the rate in a header ----

namespace {

constexpr std::string_view kRateHeader = "po32-sample-rate";
constexpr std::string_view kTakesHeader = "po32-takes";
constexpr std::string_view kKeepHeader = "po32-keep-take";

// Whether the request carries the raw form; a raw body without the rate header is
// answered as before (the JSON arguments' bytes-payload text).
bool raw_form(const shell::Request& req) { return req.raw_body && req.header(kRateHeader) != nullptr; }

std::optional<TakeInput> read_raw_take(shell::Request& req, std::string& error) {
  const std::string& text = *req.header(kRateHeader);
  float rate = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rate);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    error = shell::invalid_args("sampleRate", req.command, "the po32-sample-rate header is not a number");
    return std::nullopt;
  }
  if (req.body.size() % 4 != 0) {
    error = shell::invalid_args("samples", req.command,
                                "a raw body of " + std::to_string(req.body.size()) + " bytes is not whole f32 samples");
    return std::nullopt;
  }
  TakeInput take;
  take.sampleRate = rate;
  take.samples.resize(req.body.size() / 4);
  const std::uint8_t* in = req.body.data();
  for (float& f : take.samples) {
    const std::uint32_t bits = std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
                               std::uint32_t(in[3]) << 24;
    std::memcpy(&f, &bits, 4);
    in += 4;
  }
  shell::Bytes().swap(req.body);
  return take;
}

// The ids of `po32-takes`: decimal numbers separated by commas (blanks allowed).
std::optional<std::vector<std::uint32_t>> read_take_ids(const shell::Request& req, std::string& error) {
  std::vector<std::uint32_t> ids;
  const std::string* header = req.header(kTakesHeader);
  if (!header) return ids;
  std::string_view rest(*header);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() ||
        std::find(ids.begin(), ids.end(), id) != ids.end()) {
      error = shell::invalid_args("takes", req.command, "the po32-takes header does not list distinct take ids");
      return std::nullopt;
    }
    ids.push_back(id);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

// The samples were read out of the arguments: their text and tree go before the decode.
void release_json(shell::Request& req) {
  req.args = shell::Json();
  std::string().swap(req.json_body);
}

// Keeps a take under a new id; a full store lets its oldest takes go, but not those in use.
std::uint32_t keep_take(KeptTakes& store, std::shared_ptr<const pw_take> take, const std::vector<std::uint32_t>& in_use) {
  std::lock_guard lock(store.mutex);
  for (auto it = store.items.begin(); store.items.size() >= kMaxKeptTakes && it != store.items.end();) {
    const bool used = std::find(in_use.begin(), in_use.end(), it->first) != in_use.end();
    it = used ? std::next(it) : store.items.erase(it);
  }
  std::uint32_t id = 0;
  do id = store.last = store.last == 0xFFFFFFFFu ? 1 : store.last + 1;
  while (store.items.count(id));
  store.items.emplace(id, std::move(take));
  return id;
}

void write_take_id(common::JsonWriter& json, std::optional<std::uint32_t> id) {
  json.key("takeId");
  if (id) {
    json.u64_value(*id);
  } else {
    json.null_value();
  }
}

// The named kept takes, merged after one another, then the newest when the body carries one.
// A newest take that yields a transfer is kept and its id added to the reply.
void decode_kept_takes(shell::Request& req) {
  std::string error;
  auto ids = read_take_ids(req, error);
  const bool has_newest = req.header(kRateHeader) != nullptr;
  std::optional<TakeInput> input;
  if (ids && has_newest) input = read_raw_take(req, error);
  if (!ids || (has_newest && !input)) return req.resolver.reject_text(error);
  if (!has_newest && ids->empty()) return req.resolver.reject_text("no takes to decode");
  if (input) {
    if (auto bad = check_sample_rate(input->sampleRate)) return req.resolver.reject_text(*bad);
  }
  auto store = shell::managed_state<KeptTakes>(req, "KeptTakes");
  if (!store) return;

  std::vector<std::shared_ptr<const pw_take>> named;
  {
    std::lock_guard lock(store->mutex);
    for (std::uint32_t id : *ids) {
      auto it = store->items.find(id);
      if (it == store->items.end()) return req.resolver.reject_text("take " + std::to_string(id) + " is no longer kept");
      named.push_back(it->second);
    }
  }
  std::vector<const pw_take*> takes;
  takes.reserve(named.size() + 1);
  for (const auto& t : named) takes.push_back(t.get());

  common::JsonWriter json(common::JsonLayout::Compact);
  json.begin_object();
  if (!input) {
    write_takes_fields(json, merge_takes(takes));
    json.end_object();
    return req.resolver.respond(shell::Reply::json_raw(json.take()));
  }
  std::shared_ptr<const pw_take> newest(recover_take(input->samples.data(), input->samples.size(), input->sampleRate));
  input.reset();
  if (!newest) {
    TakesDecode r;
    r.outcome = TakesOutcome::noTransfer;
    r.noTransferTake = takes.size();
    for (const pw_take* t : takes) r.takes.push_back(take_report(*t));
    write_takes_fields(json, r);
    write_take_id(json, std::nullopt);
  } else {
    takes.push_back(newest.get());
    const std::uint32_t id = keep_take(*store, newest, *ids);
    write_takes_fields(json, merge_takes(takes));
    write_take_id(json, id);
  }
  json.end_object();
  req.resolver.respond(shell::Reply::json_raw(json.take()));
}

void decode_transfer_request(shell::Request& req) {
  std::string error;
  const bool raw = raw_form(req);
  auto input = raw ? read_raw_take(req, error) : read_take_args(req, error);
  if (!input) return req.resolver.reject_text(error);
  release_json(req);
  std::shared_ptr<KeptTakes> store;
  if (raw && req.header(kKeepHeader)) {
    store = shell::managed_state<KeptTakes>(req, "KeptTakes");
    if (!store) return;
  }
  TakePtr take;
  auto result = decode_transfer(input->samples.data(), input->samples.size(), input->sampleRate, store ? &take : nullptr);
  input.reset();
  if (!result) return req.resolver.reject_text(result.error());
  if (!store) return req.resolver.respond(shell::Reply::json_raw(write_transfer_json(result.value())));
  common::JsonWriter json(common::JsonLayout::Compact);
  json.begin_object();
  write_transfer_fields(json, result.value());
  write_take_id(json, take ? std::optional(keep_take(*store, std::move(take), {})) : std::nullopt);
  json.end_object();
  req.resolver.respond(shell::Reply::json_raw(json.take()));
}

void decode_takes_request(shell::Request& req) {
  // An empty body that names takes merges them alone.
  if (raw_form(req) || (req.raw_body && req.body.empty() && req.header(kTakesHeader))) return decode_kept_takes(req);
  std::string error;
  auto takes = read_takes_arg(req, error);
  if (!takes) return req.resolver.reject_text(error);
  release_json(req);
  auto result = decode_takes(*takes);
  if (!result) return req.resolver.reject_text(result.error());
  req.resolver.respond(shell::Reply::json_raw(write_takes_json(result.value())));
}

}  // namespace

// The decoders cannot stop half-way; run_blocking does not start one whose client has gone.
void po32_decode_transfer(shell::Request& req) { run_blocking(req, decode_transfer_request); }
void po32_decode_takes(shell::Request& req) { run_blocking(req, decode_takes_request); }

}  // namespace kestrine::po32
