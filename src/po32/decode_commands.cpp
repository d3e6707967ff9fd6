#include <vector>

#include <pocketwire.h>

#include "po32/po32.h"
#include "po32/sample_reader.h"
#include "po32/takes.h"

namespace kestrine::po32 {

namespace {

constexpr std::size_t kImageCapacity = 65536;

int parse_into(const Packet* packet, void* user) {
  apply_packet(packet->tag, packet->payload, packet->length, *static_cast<DecodedTransfer*>(user));
  return 0;  // read on to the end marker or the first bad packet
}

// Patches, patterns and a state are what a transfer is for; knobs alone are not enough.
std::size_t item_count(const DecodedTransfer& t) {
  return t.patches.size() + t.patterns.size() + (t.state ? 1 : 0);
}

}  // namespace

std::variant<DecodedTransfer, std::string> decode_transfer(const float* samples, std::size_t count, float rate) {
  if (count == 0) return std::string("no samples to decode");
  if (auto bad = check_sample_rate(rate)) return *bad;

  std::vector<std::uint8_t> image(kImageCapacity, 0);
  TransferSummary summary{};
  std::uint64_t image_length = 0;
  const int status = decode_f32(samples, count, rate, &summary, image.data(), image.size(), &image_length);

  DecodedTransfer a;
  if (status == PO32_OK || summary.accepted >= 1) {
    // Without an end marker the builder still left the lead-in and the accepted packets
    // at the start of the buffer, so the whole buffer is walked.
    const std::uint64_t length = status == PO32_OK && image_length != 0 ? image_length : kImageCapacity;
    transfer_parse(image.data(), length, parse_into, &a, nullptr);
  }
  if (status == PO32_OK && summary.end_seen) {
    a.packetCount = static_cast<std::int32_t>(summary.accepted);
    a.done = true;
    return a;
  }

  if (auto take = recover_take(samples, count, rate)) {
    DecodedTransfer b;
    for (const TakePacket& p : take->packets) apply_packet(p.tag, p.payload.data(), p.payload.size(), b);
    if (item_count(b) > item_count(a)) {
      b.packetCount = static_cast<std::int32_t>(take->packets.size());
      b.done = take->foundTail;
      b.recovery = RecoveryStats{take->repairedBits, take->redemodulated, take->skippedEvents, take->unknownPackets,
                                 take->foundTail};
      return b;
    }
  }
  if (item_count(a) > 0) {
    a.packetCount = static_cast<std::int32_t>(summary.accepted);
    a.done = summary.end_seen != 0;
    return a;
  }
  return "decode_f32 failed (status " + std::to_string(status) + ")";
}

void po32_decode_transfer(shell::Request& req) {
  std::string error;
  auto input = read_take_args(req, error);
  if (!input) {
    req.resolver.reject_text(error);
    return;
  }
  auto result = decode_transfer(input->samples.data(), input->samples.size(), input->sampleRate);
  if (auto* text = std::get_if<std::string>(&result)) {
    req.resolver.reject_text(*text);
    return;
  }
  req.resolver.respond(shell::Reply::json_raw(write_transfer_json(std::get<DecodedTransfer>(result))));
}

void po32_decode_takes(shell::Request& req) {
  std::string error;
  auto takes = read_takes_arg(req, error);
  if (!takes) {
    req.resolver.reject_text(error);
    return;
  }
  auto result = decode_takes(*takes);
  if (auto* text = std::get_if<std::string>(&result)) {
    req.resolver.reject_text(*text);
    return;
  }
  req.resolver.respond(shell::Reply::json_raw(write_takes_json(std::get<TakesDecode>(result))));
}

}  // namespace kestrine::po32
