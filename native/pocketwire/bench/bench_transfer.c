/* Speed of the transfer stack, each figure as a ratio to real time measured in this run:
 * modulating a whole-device snapshot (16 instruments, 16 patterns, state) at 44.1 kHz,
 * and pw_decode_f32 of 40 s of recording at 48 kHz ending in such a snapshot. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "pocketwire.h"

/* Monotonic, so a change to the system clock cannot distort a measured interval; only differences
   between two calls mean anything. */
static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/* Builds the image in buf and returns its length: 32 patch packets (16 instruments, two sides), 16
   patterns and one state, closed by pw_builder_finish. */
static uint64_t snapshot_image(uint8_t *buf, uint64_t capacity) {
  pw_builder b;
  pw_builder_init(&b, buf, capacity);
  pw_packet p;
  for (int inst = 1; inst <= 16; ++inst) {
    for (uint32_t side = 0; side < 2; ++side) {
      pw_patch_record r = {0};
      r.instrument = inst;
      r.side = side;
      /* Gives sixteenths from 0 to 1: instrument 1, side 0, k = 3 is 14 / 16 = 0.875, and k = 4
         wraps to 0. */
      for (int k = 0; k < 21; ++k) r.values[k] = (float)((inst * 5 + k * 3 + (int)side) % 17) / 16.0f;
      pw_packet_encode(PW_TAG_PATCH, &r, &p);
      pw_builder_append(&b, &p);
    }
  }
  for (int n = 0; n < 16; ++n) {
    pw_pattern_record r;
    pw_pattern_init(&r, (uint8_t)n);
    /* Triggers go on even steps only. For s = 14 and n = 5 the arguments are 1 + 19 % 16 = 4 and 1
       + 14 = 15, so they stay within 1 to 16 and 1 to 15. */
    for (int s = 0; s < 16; s += 2) pw_set_trigger(&r, (uint8_t)s, (uint8_t)(1 + (s + n) % 16), (uint8_t)(1 + s % 15));
    pw_set_accent(&r, 4, 1);
    pw_packet_encode(PW_TAG_PATTERN, &r, &p);
    pw_builder_append(&b, &p);
  }
  pw_state_record st = {0};
  pw_fill_morph_default(st.morph, 16);
  st.tempo = 120;
  st.chain_length = 16;
  for (int i = 0; i < 16; ++i) st.chain[i] = (uint8_t)i;
  pw_packet_encode(PW_TAG_STATE, &st, &p);
  pw_builder_append(&b, &p);
  uint64_t total = 0;
  pw_builder_finish(&b, &total);
  return total;
}

int main(void) {
  static uint8_t image[65536];
  const uint64_t length = snapshot_image(image, sizeof image);

  /* Modulation. */
  const uint32_t rate = 44100;
  const uint64_t n = pw_render_sample_count(length, rate);
  float *out = malloc(n * sizeof *out);
  if (!out) return 1;
  /* The fastest run is kept, as it is the one least disturbed by other processes. */
  double best = 1e9;
  for (int rep = 0; rep < 20; ++rep) {
    const double t0 = now();
    if (pw_render_dpsk_f32(image, length, rate, out, n) != PW_OK) return 1;
    const double t = now() - t0;
    if (t < best) best = t;
  }
  const double audio = (double)n / rate;
  printf("modulate snapshot (%llu bytes, %.1f s at %u Hz): %.0fx real time (%.2f ms)\n", (unsigned long long)length, audio,
         rate, audio / best, best * 1e3);
  free(out);

  /* Demodulation: 40 s at 48 kHz, silence with light noise, then the snapshot. */
  const uint32_t drate = 48000;
  const uint64_t total = 40ull * drate;
  const uint64_t m = pw_render_sample_count(length, drate);
  /* Zeroed memory is the silence before the snapshot; the noise loop reads every sample. */
  float *rec = calloc(total, sizeof *rec);
  /* m must not exceed total, or total - m below would wrap round. */
  if (!rec || m > total) return 1;
  if (pw_render_dpsk_f32(image, length, drate, rec + (total - m), m) != PW_OK) return 1;
  /* A fixed seed gives the same noise on every run. s >> 8 has 24 bits, so the quotient is in 0 to
     1 and the added noise within ±0.025, against a signal scaled to half. */
  uint32_t s = 1;
  for (uint64_t i = 0; i < total; ++i) {
    s = s * 1664525u + 1013904223u;
    rec[i] = rec[i] * 0.5f + ((float)(s >> 8) / 16777216.0f - 0.5f) * 0.05f;
  }
  static uint8_t decoded[65536];
  best = 1e9;
  for (int rep = 0; rep < 10; ++rep) {
    pw_transfer_summary summary;
    uint64_t out_length = 0;
    const double t0 = now();
    const int status = pw_decode_f32(rec, total, (float)drate, &summary, decoded, sizeof decoded, &out_length);
    const double t = now() - t0;
    /* A decode that failed or came out at another length would make the timing meaningless. */
    if (status != PW_OK || out_length != length) {
      fprintf(stderr, "decode failed: %d\n", status);
      return 1;
    }
    if (t < best) best = t;
  }
  printf("decode_f32 (40.0 s at %u Hz): %.0fx real time (%.2f ms)\n", drate, 40.0 / best, best * 1e3);
  free(rec);
  return 0;
}
