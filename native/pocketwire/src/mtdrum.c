/* Microtonic drum preset text to pw_params: one "Name: value" line per parameter in the
 * preset's own units, turned into 0..1 by inverting the synthesiser's curves. */
#include <string.h>

#include "pocketwire.h"
#include "synth_approx.h"

#define MT_OK 0
#define MT_FAIL PW_ERR_NO_PARAM

/* Longest numeric run we read; anything longer is not a number we want. */
#define MT_MAX_NUMBER 63

enum { MOD_NONE, MOD_DECAY, MOD_SINE, MOD_NOISE };
enum { NENV_NONE, NENV_EXP, NENV_LIN, NENV_MOD };

typedef struct Span {
  const char *p;
  size_t n;
} Span;

typedef struct ParseState {
  int mod_mode;
  int nenv_mode;
  int recognised;
} ParseState;

void pw_patch_clear(pw_params *record) {
  if (record) memset(record, 0, sizeof *record);
}

/* NaN goes to the low end, so a clamped value is always a number in lo..hi. */
static float clamp01(float x) { return !(x > 0.0f) ? 0.0f : (x > 1.0f ? 1.0f : x); }

static int is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

static Span trim_space(Span s) {
  while (s.n > 0 && is_space(s.p[0])) {
    s.p++;
    s.n--;
  }
  while (s.n > 0 && is_space(s.p[s.n - 1])) s.n--;
  return s;
}

/* Whitespace, then one trailing comma, then one pair of enclosing double quotes, so
 * JSON-like lines ("Name": "value",) read like bare ones. */
static Span trim(Span s) {
  s = trim_space(s);
  if (s.n > 0 && s.p[s.n - 1] == ',') {
    s.n--;
    s = trim_space(s);
  }
  if (s.n >= 2 && s.p[0] == '"' && s.p[s.n - 1] == '"') {
    s.p++;
    s.n -= 2;
    s = trim_space(s);
  }
  return s;
}

static int span_is(Span s, const char *word) {
  size_t n = strlen(word);
  return s.n == n && memcmp(s.p, word, n) == 0;
}

static int starts_with(Span s, const char *word) {
  size_t n = strlen(word);
  return s.n >= n && memcmp(s.p, word, n) == 0;
}

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

static int starts_with_nocase(Span s, const char *word) {
  size_t n = strlen(word);
  if (s.n < n) return 0;
  for (size_t i = 0; i < n; i++) {
    if (lower(s.p[i]) != word[i]) return 0;
  }
  return 1;
}

static int contains(Span s, const char *word) {
  size_t n = strlen(word);
  for (size_t i = 0; i + n <= s.n; i++) {
    if (memcmp(s.p + i, word, n) == 0) return 1;
  }
  return 0;
}

static int is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

/* The leading number of a value, before its unit (Hz, ms, dB, %). */
static int read_number(Span value, float *out) {
  Span s = trim(value);
  size_t run = 0;
  while (run < s.n && is_number_char(s.p[run])) run++;
  if (run == 0 || run > MT_MAX_NUMBER) return MT_FAIL;

  const char *c = s.p;
  const char *end = s.p + run;
  float sign = 1.0f;
  if (c < end && (*c == '+' || *c == '-')) {
    if (*c == '-') sign = -1.0f;
    c++;
  }
  int digits = 0;
  int nonzero = 0;
  float integer = 0.0f;
  while (c < end && *c >= '0' && *c <= '9') {
    integer = integer * 10.0f + (float)(*c - '0');
    nonzero |= *c != '0';
    digits++;
    c++;
  }
  /* Fraction digits as a whole number over a power of ten, so 0.5 and 0.503 come out
   * as the nearest floats; digits past the ninth cannot change a float. */
  float fraction = 0.0f;
  if (c < end && *c == '.') {
    c++;
    float numerator = 0.0f;
    float denominator = 1.0f;
    int kept = 0;
    while (c < end && *c >= '0' && *c <= '9') {
      if (kept < 9) {
        numerator = numerator * 10.0f + (float)(*c - '0');
        denominator *= 10.0f;
        kept++;
      }
      nonzero |= *c != '0';
      digits++;
      c++;
    }
    fraction = numerator / denominator;
  }
  if (digits == 0) return MT_FAIL;
  int exponent = 0;
  if (c < end && (*c == 'e' || *c == 'E')) {
    const char *e = c + 1;
    int negative = 0;
    if (e < end && (*e == '+' || *e == '-')) {
      negative = *e == '-';
      e++;
    }
    while (e < end && *e >= '0' && *e <= '9') {
      exponent = exponent * 10 + (*e - '0');
      if (exponent > 100) exponent = 100;
      e++;
    }
    if (negative) exponent = -exponent;
  }

  float v = sign * (integer + fraction);
  if (exponent > 38) {
    v = nonzero ? sign * 3.4028235e38f : 0.0f;
  } else if (exponent > 0) {
    v = v * approx_exp2(SYNTH_LOG2_10 * (float)exponent);
  } else if (exponent < -45) {
    v = 0.0f;
  } else if (exponent < -38) {
    v = v / approx_exp2(126.23326f) / approx_exp2(SYNTH_LOG2_10 * (float)(-exponent - 38));
  } else if (exponent < 0) {
    v = v / approx_exp2(SYNTH_LOG2_10 * (float)(-exponent));
  }
  *out = v;
  return MT_OK;
}

/* Inverse of 20 x 1000^p hertz. */
static float inv_freq(float hertz) {
  return clamp01(approx_log2(hertz / 20.0f) * 0.6931472f / (approx_log2(1000.0f) * 0.6931472f));
}

/* Inverse of 0.01 x 1000^p seconds. */
static float inv_decay(float ms) { return clamp01((approx_log2(ms / 1000.0f) * 0.30103f + 2.0f) / 3.0f); }

/* Inverse of the attack curve, by bisection (the curve has no closed inverse). */
static float inv_attack(float ms) {
  if (!(ms > 0.0f)) return 0.0f;
  float seconds = ms / 1000.0f;
  float low = 0.0f, high = 1.0f, mid = 0.5f;
  for (int i = 0; i < 32; i++) {
    mid = (low + high) / 2.0f;
    if (seconds > synth_attack_seconds(mid)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return clamp01(mid);
}

/* Inverse of p x top x 10^((p - 1) k) hertz, the modulation rate in sine and noise modes. */
static float inv_mod_rate(float hertz, float k, float top) {
  if (!(hertz > 0.0f)) return 0.0f;
  if (hertz >= top) return 1.0f;
  float low = 0.0f, high = 1.0f, mid = 0.5f;
  for (int i = 0; i < 32; i++) {
    mid = (low + high) / 2.0f;
    if (!(hertz > synth_pow10((mid - 1.0f) * k) * top * mid)) {
      high = mid;
    } else {
      low = mid;
    }
  }
  return mid;
}

/* Inverse of the level law 60x - 49 - 1/x dB over 0.0001..1. */
static float inv_level(float db) {
  if (db <= -500.0f) return 0.0f;
  float low = 0.0001f, high = 1.0f, mid = 0.5f;
  for (int i = 0; i < 32; i++) {
    mid = (low + high) / 2.0f;
    if (db > 60.0f * mid - 49.0f - 1.0f / mid) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return clamp01(mid);
}

/* A word value: the first of `words` the value starts with (case-sensitive). */
static int read_word(Span value, const char *const *words, const float *results, int count, float *out, int *index) {
  for (int i = 0; i < count; i++) {
    if (starts_with(value, words[i])) {
      *out = results[i];
      if (index) *index = i;
      return MT_OK;
    }
  }
  return MT_FAIL;
}

static int read_positive(Span value, float *out) {
  int st = read_number(value, out);
  if (st != MT_OK) return st;
  return *out > 0.0f ? MT_OK : MT_FAIL;
}

static int parse_mod_rate(Span value, const ParseState *ps, float *out) {
  float v;
  if (contains(value, "ms") || ps->mod_mode == MOD_DECAY) {
    /* A decay time in milliseconds: the modulation takes (1.03 - p) / (3p) seconds. */
    if (starts_with_nocase(value, "inf")) {
      *out = 0.0f;
      return MT_OK;
    }
    if (read_positive(value, &v) != MT_OK) return MT_FAIL;
    *out = clamp01(1.03f / (0.003f * v + 1.0f));
    return MT_OK;
  }
  if (read_number(value, &v) != MT_OK || !(v >= 0.0f)) return MT_FAIL;
  if (ps->mod_mode == MOD_SINE) {
    *out = inv_mod_rate(v, 3.5f, 2000.0f);
  } else {
    *out = v == 0.0f ? 0.0f : inv_mod_rate(v, 4.0f, 20000.0f);
  }
  return MT_OK;
}

static int parse_mod_amt(Span value, const ParseState *ps, float *out) {
  float s;
  if (read_number(value, &s) != MT_OK) return MT_FAIL;
  float range = (ps->mod_mode == MOD_SINE || ps->mod_mode == MOD_NOISE) ? 48.0f : 96.0f;
  float r = clamp01(synth_absf(s) / range);
  float w = r == 0.0f ? 0.0f : approx_exp2(0.5f * approx_log2(r));
  *out = s < 0.0f ? 0.5f - w / 2.0f : 0.5f + w / 2.0f;
  return MT_OK;
}

/* Converts one recognised line; MT_FAIL aborts the whole parse. */
static int convert(int index, Span value, ParseState *ps, float *out) {
  static const char *const waves[] = {"Sine", "Triangle", "Saw"};
  static const char *const mods[] = {"Decay", "Sine", "Noise"};
  static const char *const filters[] = {"LP", "BP", "HP"};
  static const char *const envs[] = {"Exp", "Lin", "Mod"};
  static const float thirds[] = {0.0f, 0.5f, 1.0f};
  float v;
  int which;
  switch (index) {
    case PW_PARAM_OSC_WAVE:
      return read_word(value, waves, thirds, 3, out, NULL);
    case PW_PARAM_MOD_MODE:
      if (read_word(value, mods, thirds, 3, out, &which) != MT_OK) return MT_FAIL;
      ps->mod_mode = MOD_DECAY + which;
      return MT_OK;
    case PW_PARAM_NFIL_MOD:
      return read_word(value, filters, thirds, 3, out, NULL);
    case PW_PARAM_NENV_MOD:
      if (read_word(value, envs, thirds, 3, out, &which) != MT_OK) return MT_FAIL;
      ps->nenv_mode = NENV_EXP + which;
      return MT_OK;
    case PW_PARAM_OSC_FREQ:
    case PW_PARAM_NFIL_FRQ:
    case PW_PARAM_EQ_FREQ:
      if (read_positive(value, &v) != MT_OK) return MT_FAIL;
      *out = inv_freq(v);
      return MT_OK;
    case PW_PARAM_OSC_ATK:
      if (read_number(value, &v) != MT_OK) return MT_FAIL;
      *out = inv_attack(v);
      return MT_OK;
    case PW_PARAM_OSC_DCY:
      if (read_positive(value, &v) != MT_OK) return MT_FAIL;
      *out = inv_decay(v);
      return MT_OK;
    case PW_PARAM_NENV_ATK:
      /* The Lin envelope runs its segments over 2/3 of the times, so its ms are longer. */
      if (read_number(value, &v) != MT_OK) return MT_FAIL;
      if (ps->nenv_mode == NENV_LIN) v *= 1.5f;
      *out = inv_attack(v);
      return MT_OK;
    case PW_PARAM_NENV_DCY:
      if (read_positive(value, &v) != MT_OK) return MT_FAIL;
      if (ps->nenv_mode == NENV_LIN) v *= 1.5f;
      *out = inv_decay(v);
      return MT_OK;
    case PW_PARAM_MOD_RATE:
      return parse_mod_rate(value, ps, out);
    case PW_PARAM_MOD_AMT:
      return parse_mod_amt(value, ps, out);
    case PW_PARAM_NFIL_Q:
      if (read_positive(value, &v) != MT_OK) return MT_FAIL;
      *out = clamp01(approx_log2(v / 0.1f) * 0.30103f / 5.0f);
      return MT_OK;
    case PW_PARAM_MIX:
      if (read_number(value, &v) != MT_OK) return MT_FAIL;
      *out = clamp01(1.0f - v / 100.0f);
      return MT_OK;
    case PW_PARAM_DIST_AMT:
      if (read_number(value, &v) != MT_OK) return MT_FAIL;
      *out = clamp01(v / 100.0f);
      return MT_OK;
    case PW_PARAM_EQ_GAIN:
      if (read_number(value, &v) != MT_OK) return MT_FAIL;
      *out = clamp01((v + 40.0f) / 80.0f);
      return MT_OK;
    case PW_PARAM_LEVEL:
      if (starts_with_nocase(value, "-inf")) {
        *out = 0.0f;
        return MT_OK;
      }
      if (read_number(value, &v) != MT_OK) return MT_FAIL;
      *out = inv_level(v);
      return MT_OK;
    case PW_PARAM_OSC_VEL:
    case PW_PARAM_N_VEL:
    case PW_PARAM_MOD_VEL:
      if (read_number(value, &v) != MT_OK) return MT_FAIL;
      *out = clamp01(v / 200.0f);
      return MT_OK;
    default:
      return MT_FAIL;
  }
}

/* Preset names, in pw_params order. */
static const char *const mt_names[PW_PARAMS_COUNT] = {
    "OscWave", "OscFreq", "OscAtk",  "OscDcy",  "ModMode", "ModRate", "ModAmt",
    "NFilMod", "NFilFrq", "NFilQ",   "NEnvMod", "NEnvAtk", "NEnvDcy", "Mix",
    "DistAmt", "EQFreq",  "EQGain",  "Level",   "OscVel",  "NVel",    "ModVel"};

static int find_name(Span name) {
  for (int i = 0; i < PW_PARAMS_COUNT; i++) {
    if (span_is(name, mt_names[i])) return i;
  }
  return -1;
}

/* One pass over the lines: pass 0 reads only the two mode lines, pass 1 everything
 * else, so values that depend on a mode see it whatever the line order. */
static int parse_pass(const char *text, size_t length, int pass, ParseState *ps, pw_params *record) {
  size_t start = 0;
  while (start <= length) {
    size_t end = start;
    while (end < length && text[end] != '\n') end++;
    Span line = trim_space((Span){text + start, end - start});
    const char *colon = line.n ? memchr(line.p, ':', line.n) : NULL;
    if (colon) {
      /* The quote rule applies to the name and the value on their own. */
      Span name = trim((Span){line.p, (size_t)(colon - line.p)});
      Span value = trim((Span){colon + 1, line.n - (size_t)(colon - line.p) - 1});
      int index = find_name(name);
      int mode_line = index == PW_PARAM_MOD_MODE || index == PW_PARAM_NENV_MOD;
      if (index >= 0 && mode_line == (pass == 0)) {
        ps->recognised++;
        float v = 0.0f;
        if (convert(index, value, ps, &v) != MT_OK) return MT_FAIL;
        record->values[index] = v;
      }
    }
    if (end >= length) break;
    start = end + 1;
  }
  return MT_OK;
}

int pw_mtdrum_parse(const char *text, size_t length, pw_params *record) {
  if (!text || !record) return PW_ERR_ARG;
  pw_patch_clear(record);
  ParseState ps = {MOD_NONE, NENV_NONE, 0};
  for (int pass = 0; pass < 2; pass++) {
    if (parse_pass(text, length, pass, &ps, record) != MT_OK) {
      pw_patch_clear(record);
      return MT_FAIL;
    }
  }
  if (ps.recognised == 0) {
    pw_patch_clear(record);
    return MT_FAIL;
  }
  return MT_OK;
}
