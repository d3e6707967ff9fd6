/* pw_take_recover on short audio: either raw samples (NaN and infinities included) or a
 * transfer image the input describes, rendered and then tampered with, so the repair
 * searches are reached. The take's invariants are checked on every run. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "pocketwire.h"

static void check(int ok) {
  if (!ok) abort();
}

static void check_take(const pw_take *t) {
  check(t->packet_count > 0);
  check(t->repaired_bits <= 2 * PW_TAKE_FLIP_BUDGET);
  check(t->redemodulated <= PW_TAKE_REDEMOD_BUDGET);
  check(t->skipped_events <= PW_TAKE_RESYNC_BUDGET);
  for (uint64_t i = 1; i < t->packet_count; ++i) check(t->packets[i].bit_position > t->packets[i - 1].bit_position);
  for (uint64_t g = 0; g < t->gap_count; ++g) {
    check(t->gaps[g].packet_index <= t->packet_count);
    if (!t->gaps[g].open) check(t->gaps[g].end >= t->gaps[g].start);
    if (g > 0) check(t->gaps[g].packet_index > t->gaps[g - 1].packet_index);
    if (g + 1 < t->gap_count) check(!t->gaps[g].open);
  }
  if (t->found_tail) check(t->gap_count == 0 || !t->gaps[t->gap_count - 1].open);
  if (!t->found_tail) check(t->gap_count > 0 && t->gaps[t->gap_count - 1].open);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const float rates[] = {8000.0f, 11025.0f, 8000.5f};
  const float rate = rates[data[0] % 3];
  const int raw = data[1] & 1;
  data += 2;
  size -= 2;
  float *audio = NULL;
  size_t count = 0;
  if (raw) {
    /* Raw floats, at most a quarter of a second. */
    count = size / 4 < 12000 ? size / 4 : 12000;
    audio = malloc(count ? count * 4 : 4);
    if (!audio) return 0;
    if (count) memcpy(audio, data, count * 4);
  } else {
    /* Bytes after the lead-in (at most 48, no end marker added: the input decides), then
     * the last input bytes flip air bits of the rendered image. */
    const size_t body = size < 48 ? size : 48;
    uint8_t image[128 + 48];
    memset(image, 0x55, 128);
    image[124] = 0x14;
    image[125] = 0x19;
    image[126] = 0x9D;
    image[127] = 0xCF;
    memcpy(image + 128, data, body);
    for (size_t k = body; k + 1 < size; k += 2) {
      const size_t bit = ((size_t)data[k] << 8 | data[k + 1]) % (body * 8 + 1);
      if (bit < body * 8) image[128 + bit / 8] ^= (uint8_t)(1u << (bit % 8));
    }
    const uint32_t r = (uint32_t)rate;
    count = (size_t)pw_render_sample_count(128 + body, r);
    audio = malloc(count ? count * sizeof(float) : 4);
    if (!audio) return 0;
    if (pw_render_dpsk_f32(image, 128 + body, r, audio, count) != PW_OK) {
      free(audio);
      return 0;
    }
  }
  pw_take *take = NULL;
  if (pw_take_recover(audio, count, rate, NULL, &take) == PW_OK) {
    check_take(take);
    pw_take_free(take);
  } else {
    check(take == NULL);
  }
  free(audio);
  return 0;
}
