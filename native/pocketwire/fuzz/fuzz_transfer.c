/* Fuzzes the receiving side: the packet reader, the end-marker reader, the typed decoder,
 * pw_transfer_parse and pw_decode_f32, on raw bytes, on images built from the input and then
 * damaged, and on audio of such images with the input mixed in. The first byte picks the mode. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "pocketwire.h"

/* The order matters: image_from picks from the first six only, so the end tag and the unknown
   0x1234 reach just decode_every_tag. */
static const uint16_t tags[] = {PW_TAG_PATCH, PW_TAG_PATTERN, PW_TAG_STATE,  PW_TAG_KNOB,
                                PW_TAG_INSTRUMENT, PW_TAG_OPAQUE, PW_TAG_END, 0x1234};

/* user must point to an unsigned. Returning 0 lets the parse go on to the next packet. */
static int ignore_packet(const pw_packet *p, void *user) {
  (void)p;
  (*(unsigned *)user)++;
  return 0;
}

static void decode_every_tag(const uint8_t *payload, uint64_t length) {
  /* The union is large enough and suitably aligned for whichever record a tag decodes into.
     Results are ignored, since most tags will not fit the payload. */
  union {
    pw_patch_record patch;
    pw_pattern_record pattern;
    pw_state_record state;
    pw_knob_record knob;
    pw_instrument_record instrument;
  } record;
  for (size_t t = 0; t < sizeof tags / sizeof tags[0]; ++t) pw_packet_decode(tags[t], payload, length, &record);
}

/* A valid image of packets whose tags and payloads come from the input. */
static uint64_t image_from(const uint8_t *data, size_t size, uint8_t *image, uint64_t capacity, unsigned *count) {
  pw_builder b;
  pw_builder_init(&b, image, capacity);
  *count = 0;
  size_t at = 0;
  /* Two bytes must be left: the tag and the byte after it, which a state packet uses for its
     length. */
  while (at + 1 < size) {
    const uint16_t tag = tags[data[at] % 6];
    uint64_t length = tag == PW_TAG_PATCH ? 43 : tag == PW_TAG_PATTERN ? 211 : tag == PW_TAG_KNOB ? 2 : 1;
    /* Lengths run from 35 to 70. The byte is not consumed, so it is also the first payload byte:
       40 gives 35 + 40 % 36 = 39. */
    if (tag == PW_TAG_STATE) length = 35 + data[at + 1] % 36;
    ++at;
    uint8_t payload[256] = {0};
    /* When the input runs out, the rest of the payload stays zero. The longest payload, 211 bytes,
       fits the 256-byte buffer. */
    for (uint64_t i = 0; i < length && at < size; ++i) payload[i] = data[at++];
    if (pw_builder_append_raw(&b, tag, payload, length, NULL) != PW_OK) break;
    ++*count;
  }
  uint64_t total = 0;
  /* Returns 0 when the image could not be closed, which callers take as nothing to test. */
  if (pw_builder_finish(&b, &total) != PW_OK) return 0;
  return total;
}

static void raw_bytes(const uint8_t *data, size_t size) {
  /* The starting check state comes from the input's first two bytes, low byte first.
     pw_packet_read may update it, and the end-marker reader gets it as it then stands. */
  uint16_t state = size >= 2 ? (uint16_t)(data[0] | (data[1] << 8)) : PW_CHECK_INIT;
  uint64_t consumed = 0;
  pw_packet packet;
  pw_packet_read(data, size, &state, &consumed, &packet);
  pw_end_record end;
  pw_read_end_marker(state, data, size, &end, &consumed);
  decode_every_tag(data, size);

  static uint8_t image[128 + 8192];
  pw_builder b;
  /* The builder is only initialised, for the lead-in. The input then takes the place of the
     packets from byte 128 on. */
  pw_builder_init(&b, image, sizeof image);
  const size_t n = size < 8192 ? size : 8192;
  memcpy(image + 128, data, n);
  unsigned count = 0;
  pw_transfer_parse(image, 128 + n, ignore_packet, &count, &end);
}

static void damaged_image(const uint8_t *data, size_t size) {
  static uint8_t image[65536];
  unsigned count = 0;
  if (size < 3) return;
  const uint64_t length = image_from(data + 2, size - 2, image, sizeof image, &count);
  if (length == 0) return;
  unsigned seen = 0;
  pw_end_record end;
  /* What the builder wrote always parses back, packet for packet. */
  if (pw_transfer_parse(image, length, ignore_packet, &seen, &end) != PW_OK || seen != count) abort();
  /* The first two bytes choose where the damage goes: 0x0102 is 258, which in an image of 200
     bytes is position 58. */
  const uint64_t at = ((uint64_t)data[0] << 8 | data[1]) % length;
  /* The | 1 keeps the mask from being zero, so the byte really changes. */
  image[at] ^= (uint8_t)(data[size - 1] | 1);
  seen = 0;
  pw_transfer_parse(image, length, ignore_packet, &seen, &end);
  /* Parses again with the image cut off right after the damaged byte. Neither result is checked,
     as damage may or may not be detected. */
  pw_transfer_parse(image, at + 1, ignore_packet, &seen, &end);
}

static void raw_audio(const uint8_t *data, size_t size) {
  if (size < 8) return;
  float rate;
  /* The rate is whatever float the four bytes make, NaN, infinities and negative values included. */
  memcpy(&rate, data, 4);
  static float samples[16384];
  const size_t n = (size - 4) / 4 < 16384 ? (size - 4) / 4 : 16384;
  memcpy(samples, data + 4, n * 4);
  static uint8_t image[4096];
  pw_transfer_summary summary;
  uint64_t length = 0;
  if (n > 0) pw_decode_f32(samples, n, rate, &summary, image, sizeof image, &length);
  if (n > 0 && (rate > 7999.0f && rate < 200000.0f))
    pw_decode_f32(samples, n, rate, &summary, image, sizeof image, &length);
}

static void damaged_audio(const uint8_t *data, size_t size) {
  static const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000};
  static uint8_t image[512];
  static float samples[512 * 8 * 80 + 64];
  static uint8_t decoded[65536];
  if (size < 2) return;
  unsigned count = 0;
  /* Up to 200 bytes describe the image. What lies beyond them becomes damage, so a short input
     leaves the audio untouched. */
  const size_t take = size - 1 < 200 ? size - 1 : 200;
  const uint64_t length = image_from(data + 1, take, image, sizeof image, &count);
  if (length == 0) return;
  const uint32_t rate = rates[data[0] % 6];
  const uint64_t n = pw_render_sample_count(length, rate);
  /* The loop below scatters the leftover bytes, with % n keeping the index in range. A byte of 0
     adds -2.0, 128 adds nothing and 255 adds about 1.98. */
  if (n > sizeof samples / sizeof samples[0] || pw_render_dpsk_f32(image, length, rate, samples, n) != PW_OK) abort();
  /* The input, spread over the audio, as additive damage. */
  for (size_t i = 1 + take; i < size; ++i) samples[((i * 2654435761u) % n)] += ((float)data[i] - 128.0f) / 64.0f;
  pw_transfer_summary summary;
  uint64_t out = 0;
  const int status = pw_decode_f32(samples, n, (float)rate, &summary, decoded, sizeof decoded, &out);
  /* Even from damaged audio, a successful decode must yield an image that parses. */
  if (status == PW_OK && pw_transfer_parse(decoded, out, NULL, NULL, NULL) != PW_OK) abort();
  /* take == size - 1 means that no damage was added, so a successful decode must return the image
     byte for byte. */
  if (status == PW_OK && take == size - 1 && (out != length || memcmp(decoded, image, length) != 0)) abort();
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  /* The mode byte is dropped before the call, so each mode reads its own parameters from the
     second input byte on. */
  switch (data[0] % 4) {
    case 0: raw_bytes(data + 1, size - 1); break;
    case 1: damaged_image(data + 1, size - 1); break;
    case 2: raw_audio(data + 1, size - 1); break;
    default: damaged_audio(data + 1, size - 1); break;
  }
  return 0;
}
