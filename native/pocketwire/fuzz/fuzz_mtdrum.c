/* Preset parser under arbitrary bytes. Each input is parsed as it is, and once more as
 * a preset assembled from it (known names with number-like and word values), so that
 * random inputs also reach the value rules. Any broken invariant aborts. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "pocketwire.h"

static const char *const names[] = {
    "OscWave", "OscFreq", "OscAtk", "OscDcy", "ModMode", "ModRate", "ModAmt", "NFilMod", "NFilFrq", "NFilQ",
    "NEnvMod", "NEnvAtk", "NEnvDcy", "Mix",   "DistAmt", "EQFreq",  "EQGain", "Level",   "OscVel",  "NVel",
    "ModVel",  "\"Mix\"", "Bogus",   ""};
static const char *const values[] = {"Sine", "Saw", "Triangle", "Decay", "Noise", "LP", "BP", "HP", "Exp", "Lin",
                                     "Mod", "inf", "-inf", "ms", "Hz", "dB", "%", "\"", ",", "e", "E", "-", "+",
                                     ".", "0", "1", "5", "9", " ", "\t", "\r", ":"};

static void check(const uint8_t *data, size_t size) {
  pw_params a, b;
  int st = pw_mtdrum_parse((const char *)data, size, &a);
  if (st != 0 && st != PW_ERR_NO_PARAM) abort();
  for (int i = 0; i < PW_PARAMS_COUNT; i++) {
    float v = a.values[i];
    if (st != 0 && v != 0.0f) abort();             /* failures leave the record zeroed */
    if (!(v >= 0.0f && v <= 1.0f)) abort();        /* every value normalised, never NaN */
  }
  if (pw_mtdrum_parse((const char *)data, size, &b) != st || memcmp(&a, &b, sizeof a) != 0) abort();
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check(data, size);

  char text[4096];
  size_t n = 0;
  const size_t name_count = sizeof names / sizeof names[0];
  const size_t value_count = sizeof values / sizeof values[0];
  for (size_t i = 0; i + 1 < size && n < sizeof text - 128; i += 2) {
    if (data[i] & 0x80) {
      /* continue the current value with another token */
      const char *v = values[data[i + 1] % value_count];
      size_t len = strlen(v);
      memcpy(text + n, v, len);
      n += len;
    } else {
      const char *name = names[data[i] % name_count];
      const char *v = values[data[i + 1] % value_count];
      size_t ln = strlen(name), lv = strlen(v);
      text[n++] = '\n';
      memcpy(text + n, name, ln);
      n += ln;
      text[n++] = ':';
      memcpy(text + n, v, lv);
      n += lv;
    }
  }
  check((const uint8_t *)text, n);
  return 0;
}
