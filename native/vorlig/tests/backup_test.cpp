// Backup stream, backup objects, status texts and the allocator record.
#include <gtest/gtest.h>

#include <string>

#include "vorlig_internal.h"
#include "vorlig_test_util.h"

namespace {

// Stands for a packet that is none of start, finish, pattern or sound. In the Objects test below,
// two bytes sent under this tag add nothing to the open pattern or sound.
constexpr uint16_t kInfoTag = 0x3101;

// The table runs without a gap from 0 down to -16 and then steps one past each end, so -17 and 1
// check that a value outside the known range still gets a text.
TEST(VorligStatus, TextsAndVersion) {
  const std::pair<int, const char *> cases[] = {
      {0, "ok"},
      {-1, "invalid argument"},
      {-2, "value out of range"},
      {-3, "output buffer too small"},
      {-4, "out of memory"},
      {-5, "unsupported device or feature"},
      {-6, "input truncated before a complete packet or finish packet"},
      {-7, "packet check failed: trailer does not match rolling state"},
      {-8, "body does not begin with the start packet"},
      {-9, "packets break an object-level rule"},
      {-10, "no usable modem signal"},
      {-11, "not found"},
      {-12, "cancelled by callback"},
      {-13, "input exceeds the size budget"},
      {-14, "a take could not be realigned with the other takes"},
      {-15, "a packet is broken in every take"},
      {-16, "takes carry different backups"},
      {-17, "unknown status"},
      {1, "unknown status"},
  };
  for (const auto &[status, text] : cases) EXPECT_STREQ(vorlig_status_text(status), text) << status;
  EXPECT_EQ(vorlig_abi_version(), 3);
}

TEST(VorligPacket, StartPacketAirBytes) {
  // A packet costs five bytes on top of its payload, so one with an empty payload fills this
  // buffer exactly.
  uint8_t out[5];
  uint16_t state = VORLIG_INITIAL_STATE;
  // The state goes in by pointer and is advanced by the encoder. The reader below must start from
  // the same initial value, not from the advanced one, or its check would fail.
  ASSERT_EQ(vorlig_backup_packet_encode(&state, VORLIG_TAG_START, nullptr, 0, out, sizeof out), 0);
  const uint8_t expected[5] = {0x6A, 0x9A, 0x34, 0xE2, 0x48};
  EXPECT_EQ(std::memcmp(out, expected, 5), 0);
  // The same bytes read back as one good packet leave the state where the encoder left it.
  uint16_t read_state = VORLIG_INITIAL_STATE;
  uint64_t size = 0;
  uint8_t plain[5];
  ASSERT_EQ(vorlig_backup_packet_read(out, 5, 1, &read_state, plain, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(read_state, state);
  // The reader hands back the unwhitened bytes: 0x6A on the air becomes 0x5B here, and 0x9A
  // becomes 0x98.
  EXPECT_EQ(plain[0], 0x5B);
  EXPECT_EQ(plain[1], 0x98);
}

TEST(VorligPacket, EncodeLimits) {
  uint8_t payload[256] = {};
  uint8_t out[300];
  uint16_t state = VORLIG_INITIAL_STATE;
  // The output buffer has room for 261 bytes, so this refusal comes from the payload length alone:
  // 255 is the largest a packet carries.
  EXPECT_EQ(vorlig_backup_packet_encode(&state, 1, payload, 256, out, sizeof out), -2);
  // Ten payload bytes need 10 + 5 = 15 bytes of output, one more than is offered.
  EXPECT_EQ(vorlig_backup_packet_encode(&state, 1, payload, 10, out, 14), -3);
  // A refused packet must not advance the state, because the next packet is encoded from it. A
  // caller can then retry with a larger buffer and still produce a valid stream.
  EXPECT_EQ(state, VORLIG_INITIAL_STATE);
  // The largest payload in the smallest buffer that holds it: 255 + 5 = 260.
  EXPECT_EQ(vorlig_backup_packet_encode(&state, 1, payload, 255, out, 260), 0);
}

TEST(VorligStream, DeviceCodes) {
  Body body;
  body.finish();
  auto wire = body.wire();
  vorlig_parse_info info;
  // Of these codes 33 is the one that parses. Its neighbours 32 and 35 are answered as
  // unsupported, while 34 and 0 are answered as invalid, so the two kinds of refusal must stay
  // apart.
  const std::pair<int, int> cases[] = {{32, -5}, {35, -5}, {34, -1}, {0, -1}, {33, 0}};
  for (const auto &[device, status] : cases)
    EXPECT_EQ(vorlig_backup_stream_parse(device, wire.data(), wire.size(), 1, nullptr, 0, nullptr, nullptr, &info),
              status)
        << device;
  // A null pointer with length 0 counts as an empty stream, which is truncated before its first
  // packet. With a length of 4 the same pointer is an invalid argument.
  EXPECT_EQ(vorlig_backup_stream_parse(33, nullptr, 0, 1, nullptr, 0, nullptr, nullptr, &info), -6);
  EXPECT_EQ(vorlig_backup_stream_parse(33, nullptr, 4, 1, nullptr, 0, nullptr, nullptr, &info), -1);
}

TEST(VorligStream, OutputTooSmallAndCancel) {
  Body body;
  body.packet(kInfoTag, {1, 2, 3}).finish();
  auto plain = body.plain();
  // Seven bytes hold the 5-byte start packet but not the 3 + 5 = 8 bytes of the next one, so
  // parsing stops at offset 5 with one packet counted.
  std::vector<uint8_t> out(7);
  vorlig_parse_info info;
  EXPECT_EQ(
      vorlig_backup_stream_parse(33, plain.data(), plain.size(), 0, out.data(), out.size(), nullptr, nullptr, &info),
      -3);
  EXPECT_EQ(info.packet_count, 1u);
  EXPECT_EQ(info.failure_offset, 5u);
  // A non-zero return cancels. The start packet has offset 0 and passes, and the packet at offset
  // 5 is the first to stop the parse. The lambda captures nothing, so it converts to the plain
  // function pointer the parser takes.
  auto stop_second = [](const backup_packet_view *p, void *) { return p->offset > 0 ? 1 : 0; };
  EXPECT_EQ(vorlig_backup_stream_parse(33, plain.data(), plain.size(), 0, nullptr, 0, stop_second, nullptr, &info),
            -12);
  // The packet whose callback cancelled is included in the count, unlike the one that did not fit
  // above. Both cases report the same offset, 5, so the count alone tells them apart.
  EXPECT_EQ(info.packet_count, 2u);
  EXPECT_EQ(info.failure_offset, 5u);
}

TEST(VorligBackup, StartAndFinishOnly) {
  Body body;
  body.finish();
  auto plain = body.plain();
  // Body puts the start packet in by itself, so finish() alone gives two empty packets of five
  // bytes each.
  ASSERT_EQ(plain.size(), 10u);
  vorlig_backup *b = nullptr;
  vorlig_parse_info info;
  ASSERT_EQ(vorlig_backup_from_body(plain.data(), plain.size(), nullptr, &b, &info), 0);
  EXPECT_EQ(info.body_length, 10u);
  EXPECT_EQ(info.packet_count, 2u);
  EXPECT_EQ(vorlig_backup_packet_count(b), 2u);
  EXPECT_EQ(vorlig_backup_status(b), 0);
  EXPECT_EQ(vorlig_backup_object_count(b, 0), 0u);
  EXPECT_EQ(vorlig_backup_object_count(b, 1), 0u);
  uint64_t n = 0;
  const uint8_t *p = vorlig_backup_body(b, &n);
  ASSERT_EQ(n, 10u);
  EXPECT_EQ(std::memcmp(p, plain.data(), 10), 0);
  // The backup holds the whitened form beside the plain one, although it was built from the plain
  // bytes. The test reaches into the struct because this checks the stored copy directly.
  EXPECT_EQ(std::memcmp(b->wire, body.wire().data(), 10), 0);
  EXPECT_EQ(b->packets[1].tag, VORLIG_TAG_FINISH);
  EXPECT_EQ(b->packets[1].offset, 5u);
  vorlig_backup_free(b);
}

// Only a start packet with an empty payload may open a body. The streams are built with the raw
// generator calls because Body would put a correct start packet in front.
TEST(VorligBackup, RefusesStreamsNotBeginningWithStart) {
  struct Case {
    const char *name;
    uint16_t tag;
    std::vector<uint8_t> payload;
  };
  const Case cases[] = {
      {"finish first", VORLIG_TAG_FINISH, {}},
      {"other packet first", kInfoTag, {}},
      {"start with a payload", VORLIG_TAG_START, {0}},
  };
  for (const auto &c : cases) {
    synth_body raw{};
    // The rolling state has to be set before the first packet is added. Otherwise the packets
    // would not check out from the initial state, and the refusal would be for a failed check
    // instead of a wrong first packet.
    raw.state = VORLIG_INITIAL_STATE;
    synth_body_packet(&raw, c.tag, c.payload.empty() ? nullptr : c.payload.data(), c.payload.size());
    synth_body_finish(&raw);
    // A non-null marker, never dereferenced, so that the null check below proves the failing call
    // cleared the output pointer.
    vorlig_backup *b = reinterpret_cast<vorlig_backup *>(1);
    vorlig_parse_info info;
    EXPECT_EQ(vorlig_backup_from_body(raw.bytes, raw.length, nullptr, &b, &info), -8) << c.name;
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(info.failure_offset, 0u);
    auto wire = whiten(raw);
    EXPECT_EQ(vorlig_backup_from_wire(wire.data(), wire.size(), nullptr, &b, &info), -8) << c.name;
    synth_body_free(&raw);
  }
}

// A finish tag ends the stream only when its payload is empty, and a start tag may appear again
// later. The four packets are the opening start, the finish with one byte, the second start and
// the real finish.
TEST(VorligBackup, FinishWithPayloadDoesNotEnd) {
  Body body;
  body.packet(VORLIG_TAG_FINISH, {7}).packet(VORLIG_TAG_START).finish();
  vorlig_backup *b = nullptr;
  auto plain = body.plain();
  ASSERT_EQ(vorlig_backup_from_body(plain.data(), plain.size(), nullptr, &b, nullptr), 0);
  EXPECT_EQ(vorlig_backup_packet_count(b), 4u);
  vorlig_backup_free(b);
}

// The two entry points differ here. A plain body must end exactly at its finish packet, while
// whitened input may run on past it, and the extra byte is left out of the backup.
TEST(VorligBackup, BytesAfterFinish) {
  Body body;
  body.packet(kInfoTag, {1, 2}).finish();
  auto plain = body.plain();
  auto wire = body.wire();
  plain.push_back(0x55);
  wire.push_back(0x55);
  vorlig_backup *b = nullptr;
  vorlig_parse_info info;
  EXPECT_EQ(vorlig_backup_from_body(plain.data(), plain.size(), nullptr, &b, &info), -9);
  EXPECT_EQ(b, nullptr);
  // The offset names the first byte after the finish packet, which here is the single extra byte
  // at the end.
  EXPECT_EQ(info.failure_offset, plain.size() - 1);
  ASSERT_EQ(vorlig_backup_from_wire(wire.data(), wire.size(), nullptr, &b, &info), 0);
  uint64_t n = 0;
  vorlig_backup_body(b, &n);
  EXPECT_EQ(n, wire.size() - 1);
  EXPECT_EQ(info.body_length, wire.size() - 1);
  vorlig_backup_free(b);
}

TEST(VorligBackup, BrokenStreams) {
  Body body;
  body.packet(kInfoTag, {1, 2, 3, 4}).packet(kInfoTag, {9, 9}).finish();
  auto plain = body.plain();
  // Payloads of 4 and 2 bytes give packets of 9 and 7 bytes, so the packets begin at 0, 5, 14 and
  // 21 and the body is 26 bytes long.
  const uint64_t second = 5, third = 5 + 9, fourth = third + 7;
  struct Case {
    const char *name;
    size_t cut;         // keep this many bytes (0: all)
    long flip;          // byte to flip (-1: none)
    int status;
    // The index of the packet that failed, which equals the number of good packets before it.
    // Cutting at 21 leaves three whole packets, so index 3 and offset 21 name the finish packet
    // that never came.
    uint64_t index;
    uint64_t offset;
  };
  const Case cases[] = {
      {"cut inside the second packet", second + 4, -1, -6, 1, second},
      {"cut before the finish", fourth, -1, -6, 3, fourth},
      {"cut inside the header", 2, -1, -6, 0, 0},
      {"flipped payload byte", 0, static_cast<long>(second + 4), -7, 1, second},
      {"flipped check byte", 0, static_cast<long>(third + 6), -7, 2, third},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> p = plain;
    if (c.cut) p.resize(c.cut);
    // Flipping one bit is enough to break the packet's check. The same position and mask are used
    // on the whitened bytes below, where the failure must look the same.
    if (c.flip >= 0) p[c.flip] ^= 0x10;
    vorlig_backup *b = nullptr;
    vorlig_parse_info info;
    EXPECT_EQ(vorlig_backup_from_body(p.data(), p.size(), nullptr, &b, &info), c.status) << c.name;
    EXPECT_EQ(info.packet_count, c.index) << c.name;
    EXPECT_EQ(info.failure_offset, c.offset) << c.name;
    EXPECT_EQ(b, nullptr);
    // The whitened form fails the same way.
    std::vector<uint8_t> w = body.wire();
    if (c.cut) w.resize(c.cut);
    if (c.flip >= 0) w[c.flip] ^= 0x10;
    EXPECT_EQ(vorlig_backup_from_wire(w.data(), w.size(), nullptr, &b, &info), c.status) << c.name;
  }
}

// Breaking an object rule does not fail the load: the packets themselves are good, so the call
// returns 0 and the body stays readable. The -9 is kept in the backup's status, and the object
// lookups answer with it in place of their usual results.
TEST(VorligBackup, ObjectRuleViolationsKeepTheBody) {
  struct Case {
    const char *name;
    uint16_t tag;
    std::vector<uint8_t> payload;
  };
  const Case cases[] = {
      {"pattern data before a header", VORLIG_TAG_PATTERN_DATA, {1, 2}},
      {"sound data before a header", VORLIG_TAG_SOUND_DATA, {1}},
      {"pattern header of 2 bytes", VORLIG_TAG_PATTERN_HEADER, {1, 2}},
      {"sound header of 0 bytes", VORLIG_TAG_SOUND_HEADER, {}},
  };
  for (const auto &c : cases) {
    Body body;
    body.packet(kInfoTag, {3}).packet(c.tag, c.payload).finish();
    auto plain = body.plain();
    vorlig_backup *b = nullptr;
    ASSERT_EQ(vorlig_backup_from_body(plain.data(), plain.size(), nullptr, &b, nullptr), 0) << c.name;
    EXPECT_EQ(vorlig_backup_status(b), -9) << c.name;
    EXPECT_EQ(vorlig_backup_object_count(b, 0), 0u);
    EXPECT_EQ(vorlig_backup_object_count(b, 1), 0u);
    vorlig_object_info info;
    EXPECT_EQ(vorlig_backup_object(b, 1, 3, &info), -9);
    EXPECT_EQ(vorlig_backup_object_at(b, 1, 0, &info), -9);
    uint64_t n = 0;
    EXPECT_NE(vorlig_backup_body(b, &n), nullptr);
    EXPECT_EQ(n, plain.size());
    vorlig_backup_free(b);
  }
}

// Pattern and sound selections are tracked separately, and each data packet is appended to the
// object its own kind selected last. Pattern 5 therefore gathers {1, 2}, {3}, an empty chunk and
// {4, 5} across two headers: five bytes in four chunks.
TEST(VorligBackup, Objects) {
  Body body;
  body.packet(VORLIG_TAG_PATTERN_HEADER, {5})
      .packet(VORLIG_TAG_PATTERN_DATA, {1, 2})
      .packet(VORLIG_TAG_SOUND_HEADER, {9})  // a sound header does not end the pattern
      .packet(VORLIG_TAG_PATTERN_DATA, {3})
      .packet(VORLIG_TAG_SOUND_DATA, {0xAA, 0xBB})
      .packet(VORLIG_TAG_PATTERN_HEADER, {2})  // header without chunks
      .packet(VORLIG_TAG_PATTERN_HEADER, {5})  // selected again
      .packet(VORLIG_TAG_PATTERN_DATA, {})
      .packet(VORLIG_TAG_PATTERN_DATA, {4, 5})
      .packet(kInfoTag, {7, 7})
      .finish();
  auto plain = body.plain();
  vorlig_backup *b = nullptr;
  ASSERT_EQ(vorlig_backup_from_body(plain.data(), plain.size(), nullptr, &b, nullptr), 0);
  ASSERT_EQ(vorlig_backup_status(b), 0);
  EXPECT_EQ(vorlig_backup_object_count(b, 0), 2u);
  EXPECT_EQ(vorlig_backup_object_count(b, 1), 1u);
  // An unknown kind counts as zero objects here, whereas the lookups below refuse it with -1.
  EXPECT_EQ(vorlig_backup_object_count(b, 2), 0u);

  vorlig_object_info info;
  ASSERT_EQ(vorlig_backup_object(b, 0, 5, &info), 0);
  EXPECT_EQ(info.kind, 0u);
  EXPECT_EQ(info.selector, 5u);
  ASSERT_EQ(info.size, 5u);
  const uint8_t want[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(std::memcmp(info.data, want, 5), 0);
  EXPECT_EQ(info.chunk_count, 4u);
  // The index is that of the first header that selected the object. The start packet is 0, so this
  // header is 1, and selecting pattern 5 again later does not move it.
  EXPECT_EQ(info.header_index, 1u);
  EXPECT_NE(info.selected_again, 0u);

  // A header with no data still makes an object. Callers must expect a null data pointer with size
  // 0.
  ASSERT_EQ(vorlig_backup_object(b, 0, 2, &info), 0);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(info.data, nullptr);
  EXPECT_EQ(info.chunk_count, 0u);
  EXPECT_EQ(info.selected_again, 0u);

  ASSERT_EQ(vorlig_backup_object(b, 1, 9, &info), 0);
  EXPECT_EQ(info.size, 2u);
  EXPECT_EQ(info.data[0], 0xAA);
  EXPECT_EQ(info.header_index, 3u);

  // Lookups by position walk selectors in order.
  ASSERT_EQ(vorlig_backup_object_at(b, 0, 0, &info), 0);
  // Pattern 5 comes first in the body, but position 0 is pattern 2, because positions follow the
  // selector value.
  EXPECT_EQ(info.selector, 2u);
  ASSERT_EQ(vorlig_backup_object_at(b, 0, 1, &info), 0);
  EXPECT_EQ(info.selector, 5u);

  // A selector of 256 is out of range, 6 is valid but absent, and 5 exists as a pattern but not as
  // a sound, so kinds do not share selectors. Kind 2 is an invalid argument.
  const struct {
    uint32_t kind, selector;
    int status;
  } lookups[] = {{0, 256, -2}, {0, 6, -11}, {1, 5, -11}, {2, 0, -1}};
  for (const auto &l : lookups) EXPECT_EQ(vorlig_backup_object(b, l.kind, l.selector, &info), l.status);
  // With two patterns, position 2 is one past the last. That is a range error, not the -11 given
  // for an absent selector.
  EXPECT_EQ(vorlig_backup_object_at(b, 0, 2, &info), -2);
  EXPECT_EQ(vorlig_backup_object_at(b, 2, 0, &info), -1);
  EXPECT_EQ(vorlig_backup_object(b, 0, 5, nullptr), -1);
  vorlig_backup_free(b);
}

TEST(VorligBackup, NullArguments) {
  Body body;
  body.finish();
  auto plain = body.plain();
  vorlig_backup *b = nullptr;
  EXPECT_EQ(vorlig_backup_from_body(plain.data(), plain.size(), nullptr, nullptr, nullptr), -1);
  // A null body is an invalid argument even at length 0, while the whitened entry point two lines
  // down treats null with length 0 as an empty, truncated stream.
  EXPECT_EQ(vorlig_backup_from_body(nullptr, 0, nullptr, &b, nullptr), -1);
  EXPECT_EQ(vorlig_backup_from_wire(nullptr, 3, nullptr, &b, nullptr), -1);
  EXPECT_EQ(vorlig_backup_from_wire(nullptr, 0, nullptr, &b, nullptr), -6);
  EXPECT_EQ(vorlig_backup_from_wire(plain.data(), plain.size(), nullptr, nullptr, nullptr), -1);
  // A record with null members is refused; it does not fall back to the default allocator the way
  // a null record pointer does.
  vorlig_allocator incomplete{nullptr, nullptr, nullptr};
  EXPECT_EQ(vorlig_backup_from_body(plain.data(), plain.size(), &incomplete, &b, nullptr), -1);
  EXPECT_EQ(vorlig_backup_status(nullptr), -1);
  EXPECT_EQ(vorlig_backup_packet_count(nullptr), 0u);
  // Starts non-zero so that the check shows the length is cleared even when there is no backup.
  uint64_t n = 99;
  EXPECT_EQ(vorlig_backup_body(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(vorlig_backup_object_count(nullptr, 0), 0u);
  vorlig_object_info info;
  EXPECT_EQ(vorlig_backup_object(nullptr, 0, 0, &info), -1);
  EXPECT_EQ(vorlig_backup_object_at(nullptr, 0, 0, &info), -1);
  vorlig_backup_free(nullptr);
}

TEST(VorligBackup, AllocatorIsUsedAndEveryFailureFreesWhatItMade) {
  synth_body_options o{};
  o.seed = 4;
  o.patterns = 2;
  o.sounds = 2;
  o.sound_bytes = 700;
  synth_body body;
  ASSERT_EQ(synth_body_make(&o, &body), 0);
  // The record must outlive the backup, since freeing the backup returns its memory through the
  // same allocator.
  CountingAllocator counting;
  vorlig_backup *b = nullptr;
  ASSERT_EQ(vorlig_backup_from_body(body.bytes, body.length, &counting.record, &b, nullptr), 0);
  // The backup keeps the body in both plain and whitened form, so it holds more than twice the
  // body length.
  EXPECT_GT(counting.bytes, 2 * body.length);
  vorlig_backup_free(b);
  EXPECT_EQ(counting.bytes, 0u);
  // The successful run tells how many requests there are to fail. Request numbers start at 0, and
  // the loop relies on the same input making the same requests each time.
  const size_t needed = counting.requests;
  // Fail each request in turn: out of memory, nothing left behind.
  for (size_t i = 0; i < needed; i++) {
    CountingAllocator failing;
    failing.fail_at = static_cast<long>(i);
    b = nullptr;
    EXPECT_EQ(vorlig_backup_from_body(body.bytes, body.length, &failing.record, &b, nullptr), -4) << i;
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(failing.bytes, 0u) << i;
  }
  synth_body_free(&body);
}

}  // namespace
