/* vorlig at its limits: a 75 KB backup played with a wobbling speed, and the same backup in
 * white noise, swept down in per-sample SNR until fewer than 3 of 4 seeded recordings read
 * (at 44.1 and 48 kHz), and 100 small noisy or damaged decodes. Every decode that returns a
 * backup must return the body that was played: a wrong body is counted and reported.
 *   bench_vorlig_limits            the whole report
 *   bench_vorlig_limits one RATE SNR_DB SEED [DEPTH HZ [BYTES]]   one decode (SNR_DB 0: no noise) */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "synth_backup.h"
#include "vorlig.h"

#define BODY_BYTES 74756u
#define SNR_GOAL 11.5

static int make_body(synth_body *body, uint32_t seed, uint32_t objects, size_t object_bytes, size_t bytes) {
  synth_body_options o;
  memset(&o, 0, sizeof o);
  o.seed = seed;
  o.patterns = objects;
  o.sounds = objects;
  o.sound_bytes = object_bytes;
  o.target_length = bytes;
  return synth_body_make(&o, body);
}

static double cpu_now(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int wrong_total = 0;
static int verbose = 0;

/* 1 read, 0 clean failure, -1 a wrong body. A dropout silences `silent` body bytes from
 * the seed's place on. */
static int decode_damaged(const synth_body *body, double rate, double snr_db, uint32_t seed, double depth,
                          double hz, size_t silent, int *status) {
  synth_take_options to;
  synth_take_options_init(&to, rate);
  to.seed = seed;
  if (silent) {
    to.dropouts[0].first_byte = (size_t)(seed * 2654435761u) % body->length;
    to.dropouts[0].bytes = silent;
    to.dropout_count = 1;
  }
  if (snr_db != 0) {
    to.noise_by_snr = 1;
    to.snr_db = snr_db;
  }
  to.wobble_depth = depth;
  to.wobble_hz = hz;
  synth_take take;
  if (synth_take_make(body, &to, &take)) return 0;
  vorlig_backup *b = NULL;
  vorlig_decode_report report;
  int rc = vorlig_decode_audio(take.samples, take.samples + 1, take.frames, 2, rate, NULL, &b, &report);
  if (verbose) {
    /* Bytes of the captured stream that differ from what was played. */
    vorlig_take *t = NULL;
    vorlig_decode_report tr;
    int trc = vorlig_take_capture(take.samples, take.samples + 1, take.frames, 2, rate, NULL, &t, &tr);
    uint64_t n = 0, wrong = 0, first = 0;
    const uint8_t *s = vorlig_take_stream(t, &n);
    uint8_t *wire = (uint8_t *)malloc(body->length);
    if (wire) synth_body_whiten(body, wire);
    for (uint64_t i = 0; wire && i < n && i < body->length; i++)
      if (s[i] != wire[i] && wrong++ == 0) first = i;
    printf("take %d: %llu of %llu stream bytes differ, the first at %llu\n", trc, (unsigned long long)wrong,
           (unsigned long long)n, (unsigned long long)first);
    free(wire);
    vorlig_take_free(t);
  }
  synth_take_free(&take);
  *status = rc;
  if (rc != 0) return 0;
  uint64_t n = 0;
  const uint8_t *p = vorlig_backup_body(b, &n);
  int same = n == body->length && memcmp(p, body->bytes, n) == 0;
  vorlig_backup_free(b);
  return same ? 1 : -1;
}

static int decode_one(const synth_body *body, double rate, double snr_db, uint32_t seed, double depth, double hz,
                      int *status) {
  return decode_damaged(body, rate, snr_db, seed, depth, hz, 0, status);
}


static void wobble_report(const synth_body *body) {
  static const struct {
    double depth, hz;
  } cases[] = {{0.001, 0.1}, {0.001, 0.5}, {0.001, 2}, {0.001, 4}, {0.002, 0.5}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    int read = 0, status = 0;
    const double rates[2] = {44100, 48000};
    for (int r = 0; r < 2; r++) {
      int v = decode_one(body, rates[r], 30, 1 + (uint32_t)i, cases[i].depth, cases[i].hz, &status);
      if (v < 0) wrong_total++;
      read += v == 1;
    }
    printf("vorlig speed wobble +-%.1f %% at %.1f Hz (30 dB SNR): %d of 2 rates read (goal 2 of 2)%s\n",
           cases[i].depth * 100, cases[i].hz, read, read == 2 ? "" : "  [goal MISSED]");
  }
}

/* The lowest SNR of the sweep from which every step up reads at least 3 of 4. */
static void noise_report(const synth_body *body, double rate) {
  double lowest = 0;
  int broke = 0;
  double t0 = cpu_now();
  for (double snr = 13.0; snr >= 9.99 && !broke; snr -= 0.5) {
    int read = 0, status = 0;
    for (uint32_t seed = 1; seed <= 4; seed++) {
      int v = decode_one(body, rate, snr, 100 + seed, 0, 0, &status);
      if (v < 0) wrong_total++;
      read += v == 1;
    }
    printf("  %.0f Hz at %.1f dB: %d of 4 read\n", rate, snr, read);
    if (read >= 3) lowest = snr;
    else broke = 1;
  }
  if (lowest == 0) {
    printf("vorlig 75 KB backup in white noise at %.0f Hz: under 3 of 4 at 13.0 dB (goal %.1f dB)  [goal MISSED]\n", rate,
           SNR_GOAL);
    return;
  }
  printf("vorlig 75 KB backup in white noise at %.0f Hz: 3 of 4 read down to %.1f dB per-sample SNR "
         "(goal <= %.1f dB, %.1f dB %s)%s; sweep %.1f s processor\n",
         rate, lowest, SNR_GOAL, fabs(SNR_GOAL - lowest), lowest <= SNR_GOAL ? "of margin" : "short",
         lowest <= SNR_GOAL ? "" : "  [goal MISSED]", cpu_now() - t0);
}

/* 100 decodes of a 5 KB backup in heavy noise, half of them also with a dropout: every one
 * must read or fail cleanly. */
static void wrong_report(void) {
  synth_body small;
  if (make_body(&small, 36, 3, 400, 5000)) return;
  int read = 0, wrong = 0, status = 0;
  for (uint32_t seed = 1; seed <= 100; seed++) {
    double rate = seed % 2 ? 44100 : 48000;
    double snr = 8.0 + (double)(seed % 9) * 0.5;
    int v = decode_damaged(&small, rate, snr, 500 + seed, 0, 0, seed % 4 < 2 ? 0 : 40, &status);
    read += v == 1;
    wrong += v < 0;
  }
  wrong_total += wrong;
  printf("vorlig 100 noisy or damaged decodes (5 KB, 8 to 12 dB, half with a dropout): %d read, %d wrong (goal 0)%s\n",
         read, wrong, wrong ? "  [goal MISSED]" : "");
  synth_body_free(&small);
}

int main(int argc, char **argv) {
  synth_body body;
  if (make_body(&body, 35, 16, 1000, argc >= 8 ? (size_t)atol(argv[7]) : BODY_BYTES)) return 1;
  if (argc >= 5 && strcmp(argv[1], "one") == 0) {
    int status = 0;
    verbose = 1;
    double depth = argc >= 7 ? atof(argv[5]) : 0, hz = argc >= 7 ? atof(argv[6]) : 0;
    int v = decode_one(&body, atof(argv[2]), atof(argv[3]), (uint32_t)atoi(argv[4]), depth, hz, &status);
    printf("status %d: %s\n", status, v == 1 ? "read" : v == 0 ? "not read" : "WRONG BODY");
    synth_body_free(&body);
    return 0;
  }
  wobble_report(&body);
  wrong_report();
  noise_report(&body, 44100);
  noise_report(&body, 48000);
  printf("vorlig wrong bodies over all decodes of this run: %d (goal 0)%s\n", wrong_total,
         wrong_total ? "  [goal MISSED]" : "");
  synth_body_free(&body);
  return 0;
}
