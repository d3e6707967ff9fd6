/* One ten-second drum hit at 44.1 kHz, as po32_synth_hit renders it before trimming.
 * The figure is the speed as a multiple of real time (10 s of audio over the time taken);
 * the goal is at least 1,000x, i.e. under 10 ms a hit. */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "pocketwire.h"

/* CPU time of this thread: on a busy machine wall time mostly measures the other
 * processes; the wall-clock figure is printed beside it. */
static double cpu_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static int cmp_double(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : (x > y);
}

static void voice(pw_params *p, float mix, float mod_mode, float dist, float eq_gain, float nenv_mode) {
  pw_patch_clear(p);
  p->values[PW_PARAM_OSC_FREQ] = 0.4f;
  p->values[PW_PARAM_OSC_DCY] = 0.6f;
  p->values[PW_PARAM_MOD_MODE] = mod_mode;
  p->values[PW_PARAM_MOD_RATE] = 0.4f;
  p->values[PW_PARAM_MOD_AMT] = 0.8f;
  p->values[PW_PARAM_NFIL_MOD] = 0.5f;
  p->values[PW_PARAM_NFIL_FRQ] = 0.6f;
  p->values[PW_PARAM_NFIL_Q] = 0.3f;
  p->values[PW_PARAM_NENV_MOD] = nenv_mode;
  p->values[PW_PARAM_NENV_DCY] = 0.5f;
  p->values[PW_PARAM_MIX] = mix;
  p->values[PW_PARAM_DIST_AMT] = dist;
  p->values[PW_PARAM_EQ_FREQ] = 0.5f;
  p->values[PW_PARAM_EQ_GAIN] = eq_gain;
  p->values[PW_PARAM_LEVEL] = 0.7f;
  p->values[PW_PARAM_OSC_VEL] = 0.5f;
}

static int run(const char *name, const pw_params *p) {
  enum { ROUNDS = 15 };
  const float seconds = 10.0f;
  pw_synth h;
  pw_synth_init(&h, 44100);
  uint64_t count = pw_synth_sample_count(&h, seconds);
  float *out = malloc(count * sizeof *out);
  if (!out) return 1;
  double times[ROUNDS], walls[ROUNDS];
  double sink = 0.0;
  for (int r = 0; r < ROUNDS; r++) {
    uint64_t written = 0;
    double t0 = cpu_seconds(), w0 = now_seconds();
    if (pw_synth_render(&h, p, 100, seconds, out, count, &written) != 0 || written != count) {
      free(out);
      return 1;
    }
    times[r] = cpu_seconds() - t0;
    walls[r] = now_seconds() - w0;
    sink += out[written / 2];
  }
  qsort(times, ROUNDS, sizeof times[0], cmp_double);
  qsort(walls, ROUNDS, sizeof walls[0], cmp_double);
  double median = times[ROUNDS / 2], wall = walls[ROUNDS / 2];
  printf("synth %-34s 10 s at 44.1 kHz: %.2f ms CPU = %.0fx real time (goal >= 1000x); wall %.2f ms = %.0fx%s\n",
         name, median * 1e3, seconds / median, wall * 1e3, seconds / wall, sink == 12345.0 ? " " : "");
  free(out);
  return 0;
}

int main(void) {
  pw_params p;
  int status = 0;
  voice(&p, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f);
  status |= run("sine, decay modulation", &p);
  voice(&p, 0.5f, 1.0f, 0.5f, 0.7f, 1.0f);
  status |= run("both sources, noise mod, dist, EQ", &p);
  voice(&p, 0.5f, 0.5f, 0.05f, 0.3f, 0.5f);
  status |= run("both sources, sine mod, Lin env", &p);
  return status;
}
