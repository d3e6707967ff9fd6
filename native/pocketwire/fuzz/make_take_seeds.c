/* Writes the seeds of fuzz_take: real packets and end markers made by the builder, in the
 * target's input layout (rate byte, mode byte, air bytes after the lead-in, then bit flips),
 * so the fuzzer starts from takes that read whole or need a repair instead of from noise.
 * Build and run from the checkout, after a normal build:
 *   cc -std=c11 -Inative/pocketwire/include native/pocketwire/fuzz/make_take_seeds.c \
 *      build/native/pocketwire/libpocketwire.a -lm -o /tmp/make_take_seeds
 *   /tmp/make_take_seeds native/pocketwire/fuzz/corpus/fuzz_take */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pocketwire.h"

/* The target reads at most this many air bytes after the lead-in. */
#define BODY_MAX 48u

typedef struct {
  uint8_t bytes[512];
  size_t length;
} image;

static void fail(const char *what) {
  fprintf(stderr, "make_take_seeds: %s\n", what);
  exit(1);
}

/* An image of the packets given, finished with the end marker. */
static image build(const pw_packet *packets, size_t count) {
  image im;
  pw_builder b;
  pw_builder_init(&b, im.bytes, sizeof im.bytes);
  for (size_t i = 0; i < count; ++i) {
    if (pw_builder_append(&b, &packets[i]) != PW_OK) fail("append");
  }
  uint64_t total = 0;
  if (pw_builder_finish(&b, &total) != PW_OK) fail("finish");
  im.length = (size_t)total;
  return im;
}

static pw_packet knob(int instrument, uint32_t kind, uint8_t value) {
  pw_knob_record r = {instrument, kind, value};
  pw_packet p;
  if (pw_packet_encode(PW_TAG_KNOB, &r, &p) != PW_OK) fail("knob");
  return p;
}

static pw_packet instrument(int n) {
  pw_instrument_record r = {n};
  pw_packet p;
  if (pw_packet_encode(PW_TAG_INSTRUMENT, &r, &p) != PW_OK) fail("instrument");
  return p;
}

/* Writes <dir>/<name>: rate choice, mode (0: render the image), the air bytes after the
 * lead-in, then pairs of big-endian bit numbers the target flips in those bytes. */
static void seed(const char *dir, const char *name, uint8_t rate, const image *im, const uint16_t *flips, size_t nflips) {
  const size_t body = im->length - PW_LEAD_IN_LENGTH;
  if (body > BODY_MAX) fail("image longer than the target reads");
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE *f = fopen(path, "wb");
  if (!f) fail(path);
  const uint8_t head[2] = {rate, 0};
  fwrite(head, 1, 2, f);
  fwrite(im->bytes + PW_LEAD_IN_LENGTH, 1, body, f);
  /* With fewer air bytes than BODY_MAX the target takes the flips as air bytes too, so the
   * body is padded to its full length with bytes past the end marker (never read). */
  for (size_t k = body; k < BODY_MAX; ++k) fputc(0x55, f);
  for (size_t i = 0; i < nflips; ++i) {
    const uint8_t pair[2] = {(uint8_t)(flips[i] >> 8), (uint8_t)flips[i]};
    fwrite(pair, 1, 2, f);
  }
  if (fclose(f) != 0) fail(path);
}

int main(int argc, char **argv) {
  if (argc != 2) fail("usage: make_take_seeds <corpus folder>");
  const char *dir = argv[1];
  const pw_packet two_knobs[] = {knob(1, PW_KNOB_PITCH, PW_PITCH_CENTRE), knob(7, PW_KNOB_MORPH, 200)};
  const pw_packet mixed[] = {instrument(3), knob(3, PW_KNOB_PITCH, 90), instrument(16), knob(16, PW_KNOB_MORPH, 0)};
  const pw_packet one[] = {instrument(1)};
  const image a = build(two_knobs, 2);
  const image b = build(mixed, 4);
  const image c = build(one, 1);
  /* Whole takes at each rate the target offers (8000, 11025 and 8000.5 Hz). */
  seed(dir, "knobs_8000", 0, &a, NULL, 0);
  seed(dir, "mixed_11025", 1, &b, NULL, 0);
  seed(dir, "one_8000_5", 2, &c, NULL, 0);
  /* One flipped bit inside the first packet (the flip search mends it), two a few bits
   * apart, and a burst that only re-demodulation or a resynchronisation gets past. */
  const uint16_t single[] = {13};
  const uint16_t pair[] = {20, 27};
  const uint16_t burst[] = {70, 71, 73, 76, 78, 79, 81, 84};
  seed(dir, "knobs_flip", 0, &a, single, 1);
  seed(dir, "mixed_pair", 1, &b, pair, 2);
  seed(dir, "mixed_burst", 0, &b, burst, 8);
  return 0;
}
