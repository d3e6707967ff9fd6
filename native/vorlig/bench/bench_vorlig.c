/* vorlig benchmarks: demodulating 360 s stereo recordings at 96 and 48 kHz (as a ratio to
 * real time), vorlig's peak live allocation against its budget (48 MiB + 187,500 bytes per
 * second of audio), and merging four 270 s takes (as a ratio to real time). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "synth_backup.h"
#include "vorlig.h"

#define BYTES_PER_SECOND 3906.25 /* two symbols per byte at 7,812.5 symbols per second */

typedef struct counting {
  size_t live;
  size_t peak;
} counting;

/* Each block carries its size in front of it. */
static void *count_allocate(void *user, size_t size) {
  counting *c = (counting *)user;
  size_t *p = (size_t *)malloc(size + 16);
  if (!p) return NULL;
  p[0] = size;
  c->live += size;
  if (c->live > c->peak) c->peak = c->live;
  return (char *)p + 16;
}

static void count_free(void *user, void *pointer) {
  counting *c = (counting *)user;
  size_t *p = (size_t *)((char *)pointer - 16);
  c->live -= p[0];
  free(p);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Processor time of this process: on a busy machine the wall clock also counts others' work. */
static double cpu_now(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int make_body(double seconds, uint32_t seed, synth_body *body) {
  synth_body_options o;
  memset(&o, 0, sizeof o);
  o.seed = seed;
  o.patterns = 16;
  o.sounds = 16;
  o.sound_bytes = 1000;
  o.target_length = (size_t)(seconds * BYTES_PER_SECOND);
  return synth_body_make(&o, body);
}

static int bench_demodulate(double rate, double target_ratio) {
  synth_body body;
  /* Room for the lead, preamble, tail and trail within 360 s. */
  if (make_body(359.0, 1, &body)) return 1;
  synth_take_options to;
  synth_take_options_init(&to, rate);
  to.noise_rms = 0.02;
  to.carrier_offset = 3;
  synth_take take;
  if (synth_take_make(&body, &to, &take)) return 1;
  double seconds = (double)take.frames / rate;
  counting c = {0, 0};
  vorlig_allocator a = {count_allocate, count_free, &c};
  vorlig_decode_options o;
  vorlig_decode_options_init(&o);
  o.allocator = &a;
  vorlig_backup *b = NULL;
  vorlig_decode_report report;
  /* The better of two runs, so that a busy machine counts less. */
  double elapsed = 0, cpu = 0;
  int rc = 0;
  for (int run = 0; run < 2; run++) {
    vorlig_backup_free(b);
    b = NULL;
    double t0 = now(), c0 = cpu_now();
    rc = vorlig_decode_audio(take.samples, take.samples + 1, take.frames, 2, rate, &o, &b, &report);
    double e = now() - t0, p = cpu_now() - c0;
    if (run == 0 || e < elapsed) elapsed = e;
    if (run == 0 || p < cpu) cpu = p;
  }
  uint64_t n = 0;
  const uint8_t *p = vorlig_backup_body(b, &n);
  int same = rc == 0 && n == body.length && memcmp(p, body.bytes, n) == 0;
  double budget = 48.0 * 1048576.0 + 187500.0 * seconds;
  printf("vorlig demodulate %.1f s stereo at %.0f Hz: %.2f s wall, %.1fx real time (target >= %.0fx); "
         "%.2f s processor, %.1fx real time; status %d, body %s\n",
         seconds, rate, elapsed, seconds / elapsed, target_ratio, cpu, seconds / cpu, rc, same ? "matches" : "DIFFERS");
  printf("vorlig peak live allocation at %.0f Hz: %.1f MiB of a budget of %.1f MiB (%.2f of budget)\n", rate,
         (double)c.peak / 1048576.0, budget / 1048576.0, (double)c.peak / budget);
  vorlig_backup_free(b);
  synth_take_free(&take);
  synth_body_free(&body);
  return same ? 0 : 1;
}

static int bench_merge(void) {
  const double seconds = 270.0;
  synth_body body;
  if (make_body(seconds - 1.0, 2, &body)) return 1;
  uint8_t *wire = (uint8_t *)malloc(body.length);
  if (!wire) return 1;
  synth_body_whiten(&body, wire);
  /* Four takes of the same backup, each losing a different stretch (noise in its place),
   * and running on past the finish packet as captured takes do. */
  vorlig_take takes[4];
  uint8_t *streams[4];
  uint32_t rng = 12345;
  for (int k = 0; k < 4; k++) {
    size_t extra = 400;
    streams[k] = (uint8_t *)malloc(body.length + extra);
    if (!streams[k]) return 1;
    memcpy(streams[k], wire, body.length);
    for (size_t i = 0; i < extra; i++) streams[k][body.length + i] = (uint8_t)(rng = rng * 1664525u + 1013904223u) >> 24;
    size_t from = body.packet_offsets[(k + 1) * body.packet_count / 6];
    for (size_t i = from; i < from + 6000 && i < body.length; i++)
      streams[k][i] = (uint8_t)((rng = rng * 1664525u + 1013904223u) >> 24);
    memset(&takes[k], 0, sizeof takes[k]);
    takes[k].stream = streams[k];
    takes[k].stream_length = body.length + extra;
    takes[k].left.samples_per_symbol = takes[k].right.samples_per_symbol = 48000.0 / 7812.5;
  }
  const vorlig_take *in[4] = {&takes[0], &takes[1], &takes[2], &takes[3]};
  vorlig_backup *b = NULL;
  vorlig_merge_report report;
  vorlig_merge_join *joins = NULL;
  uint64_t count = 0;
  double t0 = now(), c0 = cpu_now();
  int rc = vorlig_takes_merge(in, 4, NULL, &b, &report, &joins, &count);
  double elapsed = now() - t0, cpu = cpu_now() - c0;
  uint64_t n = 0;
  const uint8_t *p = vorlig_backup_body(b, &n);
  int same = rc == 0 && n == body.length && memcmp(p, body.bytes, n) == 0;
  printf("vorlig merge 4 takes of %.0f s (%zu packets, %llu realignments): %.3f s wall (target < 0.5 s), "
         "%.0fx real time; %.3f s processor; status %d, body %s\n",
         seconds, body.packet_count, (unsigned long long)report.realignments, elapsed, seconds / elapsed, cpu, rc,
         same ? "matches" : "DIFFERS");
  vorlig_merge_joins_free(joins, NULL);
  vorlig_backup_free(b);
  for (int k = 0; k < 4; k++) free(streams[k]);
  free(wire);
  synth_body_free(&body);
  return same ? 0 : 1;
}

int main(int argc, char **argv) {
  int only_merge = argc > 1 && strcmp(argv[1], "merge") == 0;
  int failures = 0;
  if (!only_merge) {
    failures += bench_demodulate(96000, 20);
    failures += bench_demodulate(48000, 40);
  }
  failures += bench_merge();
  return failures ? 1 : 0;
}
