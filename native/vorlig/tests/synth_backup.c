/* Synthetic PO-33 backup recordings for tests. See synth_backup.h. */
#include "synth_backup.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pocketwire.h"

/* Enough digits for a double; the phase and wobble formulas below all use it. */
static const double SYNTH_PI = 3.14159265358979323846;

#define TAG_START 0x985Bu
#define TAG_FINISH 0x826Fu
#define TAG_PATTERN_HEADER 0xA041u
#define TAG_PATTERN_DATA 0xC498u
#define TAG_SOUND_HEADER 0x68B5u
#define TAG_SOUND_DATA 0xEF78u
#define INITIAL_STATE 0x1D0Fu

/* ---- Random numbers ---- */

static uint32_t rng_next(uint64_t *s) {
  *s ^= *s << 13;
  *s ^= *s >> 7;
  *s ^= *s << 17;
  /* Only the upper half of the 64-bit state is handed out, while the whole state carries on to the
     next call. */
  return (uint32_t)(*s >> 32);
}

/* The final | 1 keeps the state from being zero, a value the shifts and XORs in rng_next would
   never leave. The multiplication spreads small seeds such as 1 and 2 over the whole word. */
static uint64_t rng_seed(uint32_t seed) { return (0x9E3779B97F4A7C15ull ^ ((uint64_t)seed * 0x2545F4914F6CDD1Dull)) | 1; }

/* The half step keeps the result strictly between 0 and 1: the smallest value is 0.5 / 2^32, so
   log() in rng_gauss never sees zero. */
static double rng_uniform(uint64_t *s) { return ((double)rng_next(s) + 0.5) / 4294967296.0; }

/* Box-Muller transform: two uniform draws give one normal value with mean 0 and deviation 1. The
   matching sine value is not kept, so each call uses up two draws. */
static double rng_gauss(uint64_t *s) {
  double u1 = rng_uniform(s), u2 = rng_uniform(s);
  return sqrt(-2 * log(u1)) * cos(2 * SYNTH_PI * u2);
}

/* ---- Bodies ---- */

static int body_reserve(synth_body *b, size_t more) {
  /* Makes room for the bytes and for one more packet offset, so that put and synth_body_packet can
     write without checks. The capacity doubles until it fits: with 4090 bytes used and 10 more
     wanted, 4096 grows to 8192. */
  if (b->length + more > b->capacity) {
    size_t cap = b->capacity ? b->capacity : 4096;
    while (cap < b->length + more) cap *= 2;
    uint8_t *p = (uint8_t *)realloc(b->bytes, cap);
    /* The old block still belongs to b when realloc fails, so synth_body_free can release it. */
    if (!p) return -1;
    b->bytes = p;
    b->capacity = cap;
  }
  if (b->packet_count + 1 > b->packet_capacity) {
    size_t cap = b->packet_capacity ? b->packet_capacity * 2 : 256;
    size_t *p = (size_t *)realloc(b->packet_offsets, cap * sizeof(size_t));
    if (!p) return -1;
    b->packet_offsets = p;
    b->packet_capacity = cap;
  }
  return 0;
}

/* The caller must have reserved the space. Every byte goes through here, framing and check bytes
   included, because the rolling state covers the whole body and not just payloads. */
static void put(synth_body *b, uint8_t v) {
  b->bytes[b->length++] = v;
  b->state = pw_crc_step(b->state, v);
}

/* Layout: tag (low byte first), length, payload, check (low byte first), so 5 bytes of framing.
   Arguments and memory are settled before the first write, so a failed call leaves length, packet
   count and state as they were. */
int synth_body_packet(synth_body *b, uint16_t tag, const uint8_t *payload, size_t length) {
  if (length > 255 || (length && !payload)) return -2;
  if (body_reserve(b, length + 5)) return -1;
  b->packet_offsets[b->packet_count++] = b->length;
  put(b, (uint8_t)(tag & 0xFF));
  put(b, (uint8_t)(tag >> 8));
  put(b, (uint8_t)length);
  for (size_t i = 0; i < length; i++) put(b, payload[i]);
  /* The check has to be copied first, since writing its low byte already moves b->state on. */
  uint16_t check = b->state;
  put(b, (uint8_t)(check & 0xFF));
  put(b, (uint8_t)(check >> 8));
  return 0;
}

/* Searches by brute force: it runs the state over the fixed bytes once, then tries every value of
   the free bytes until the state after the check bytes equals the target. */
int synth_body_packet_to_state(synth_body *b, uint16_t tag, uint8_t *payload, size_t length,
                               uint16_t target_state) {
  if (length < 1 || length > 255) return -2;
  /* The last two bytes reach every check value, so every reachable state; one byte reaches
   * about two in three. */
  size_t free_bytes = length >= 2 ? 2 : 1;
  uint16_t s = b->state;
  s = pw_crc_step(s, (uint8_t)(tag & 0xFF));
  s = pw_crc_step(s, (uint8_t)(tag >> 8));
  s = pw_crc_step(s, (uint8_t)length);
  /* Only the fixed part of the payload is run here: the first 22 bytes of 24, or none when length
     is 1 or 2. */
  for (size_t i = 0; i + free_bytes < length; i++) s = pw_crc_step(s, payload[i]);
  uint32_t combos = free_bytes == 2 ? 65536u : 256u;
  for (uint32_t v = 0; v < combos; v++) {
    uint16_t c = s;
    if (free_bytes == 2) c = pw_crc_step(c, (uint8_t)(v >> 8));
    c = pw_crc_step(c, (uint8_t)v);
    /* The check bytes are c itself, low byte first, and they move the state too. The comparison
       must therefore come after them, exactly as synth_body_packet writes them. */
    uint16_t e = pw_crc_step(pw_crc_step(c, (uint8_t)(c & 0xFF)), (uint8_t)(c >> 8));
    if (e == target_state) {
      /* The payload is changed only on a match. v = 0x1234 puts 0x12 in the second last byte and
         0x34 in the last, the order in which the search fed them. */
      if (free_bytes == 2) payload[length - 2] = (uint8_t)(v >> 8);
      payload[length - 1] = (uint8_t)v;
      return synth_body_packet(b, tag, payload, length);
    }
  }
  return -2;
}

int synth_body_begin(synth_body *b) {
  /* Clears the struct without freeing anything, so a body that already holds memory must go
     through synth_body_free first. */
  memset(b, 0, sizeof *b);
  b->state = INITIAL_STATE;
  return synth_body_packet(b, TAG_START, NULL, 0);
}

int synth_body_finish(synth_body *b) { return synth_body_packet(b, TAG_FINISH, NULL, 0); }

void synth_body_free(synth_body *b) {
  free(b->bytes);
  free(b->packet_offsets);
  memset(b, 0, sizeof *b);
}

/* The state runs over the plain bytes, as it did in put, and each byte is whitened with the state
   from before it. Feeding the whitened bytes back instead would give another sequence. */
void synth_body_whiten(const synth_body *b, uint8_t *out) {
  uint16_t s = INITIAL_STATE;
  for (size_t i = 0; i < b->length; i++) {
    out[i] = pw_whiten_byte(s, b->bytes[i]);
    s = pw_crc_step(s, b->bytes[i]);
  }
}

/* With share set, n must not exceed 255, the size of the copy. The search works on that copy, so
   the caller's data stays unchanged for the fallback. */
static int data_packet(synth_body *b, uint16_t tag, const uint8_t *data, size_t n, int share, uint16_t shared) {
  if (!share || n == 0) return synth_body_packet(b, tag, data, n);
  uint8_t copy[255];
  memcpy(copy, data, n);
  /* No last byte may reach the state; then the packet goes as it is. */
  if (synth_body_packet_to_state(b, tag, copy, n, shared) == 0) return 0;
  return synth_body_packet(b, tag, data, n);
}

static int chunked(synth_body *b, uint16_t tag, const uint8_t *data, size_t n, int share, uint16_t shared) {
  /* Splits data into payloads of at most 255 bytes: a 600-byte pattern becomes 255, 255 and 90.
     Empty data appends no packet. */
  for (size_t at = 0; at < n; at += 255) {
    size_t k = n - at < 255 ? n - at : 255;
    if (data_packet(b, tag, data + at, k, share, shared)) return -1;
  }
  return 0;
}

/* The same options give the same body, since all variation comes from the one seeded generator.
   After a failure, out still holds what was built and is released with synth_body_free. */
int synth_body_make(const synth_body_options *o, synth_body *out) {
  uint64_t rng = rng_seed(o->seed);
  if (synth_body_begin(out)) return -1;
  /* Taken right after the start packet; this is the state that data_packet steers to when
     share_states is set. */
  const uint16_t shared = out->state;
  const int share = o->share_states;
  /* A few device packets that carry no objects. */
  for (int i = 0; i < 3; i++) {
    uint8_t info[24];
    for (size_t k = 0; k < sizeof info; k++) info[k] = (uint8_t)rng_next(&rng);
    if (data_packet(out, (uint16_t)(0x3100 + i), info, sizeof info, share, shared)) return -1;
  }
  for (uint32_t p = 0; p < o->patterns; p++) {
    uint8_t sel = (uint8_t)p;
    /* Header packets bypass data_packet, because steering the state would overwrite their only
       payload byte, the selector. */
    if (synth_body_packet(out, TAG_PATTERN_HEADER, &sel, 1)) return -1;
    uint8_t data[600];
    for (size_t k = 0; k < sizeof data; k++) data[k] = (uint8_t)rng_next(&rng);
    if (chunked(out, TAG_PATTERN_DATA, data, sizeof data, share, shared)) return -1;
  }
  /* At least 10 bytes leave one code after the 9-byte header and keep sound_bytes - 9 from
     wrapping around. */
  size_t sound_bytes = o->sound_bytes < 10 ? 10 : o->sound_bytes;
  if (o->target_length && o->sounds) {
    /* Counts what is already written, 5 bytes for the finish packet and 6 for each sound header
       packet (5 of framing, 1 selector). */
    size_t used = out->length + 5 + o->sounds * 6;
    if (o->target_length > used) {
      size_t per = (o->target_length - used) / o->sounds;
      /* Each full packet of 260 bytes carries 255 of data. Example: target 4000, one pattern, two
         sounds: used is 730, per is 3270 / 2 = 1635 and then 1603. Each sound takes 1638 bytes in
         7 packets, so the body ends at 4006. */
      per = per * 255 / 260; /* room for packet framing */
      if (per > sound_bytes) sound_bytes = per;
    }
  }
  uint8_t *sound = (uint8_t *)malloc(sound_bytes);
  if (!sound) return -1;
  for (uint32_t s = 0; s < o->sounds; s++) {
    uint8_t sel = (uint8_t)s;
    uint32_t codes = (uint32_t)(sound_bytes - 9);
    /* Start and end count codes after the header, so end equals the number of codes. With 1603
       sound bytes, codes is 1594, start 2 and end 1594; with 10 bytes they are 0 and 1. */
    uint32_t start = codes > 4 ? 2 : 0, end = codes;
    for (int k = 0; k < 4; k++) sound[k] = (uint8_t)(start >> (8 * k));
    for (int k = 0; k < 4; k++) sound[4 + k] = (uint8_t)(end >> (8 * k));
    sound[8] = (uint8_t)s;
    double phase = 0;
    for (size_t k = 9; k < sound_bytes; k++) {
      phase += 0.05 + 0.01 * s;
      /* A sine within -100..100 fits a signed byte. The XOR touches only its two lowest bits, so
         the sound is slightly noisy but keeps its shape. */
      sound[k] = (uint8_t)(int8_t)(100 * sin(phase)) ^ (uint8_t)(rng_next(&rng) & 3);
    }
    if (synth_body_packet(out, TAG_SOUND_HEADER, &sel, 1) ||
        chunked(out, TAG_SOUND_DATA, sound, sound_bytes, share, shared)) {
      free(sound);
      return -1;
    }
  }
  free(sound);
  return synth_body_finish(out);
}

/* ---- Recordings ---- */

void synth_take_options_init(synth_take_options *o, double rate) {
  /* Zero selects the default or switches the feature off for the remaining fields, so callers set
     only what they need. */
  memset(o, 0, sizeof *o);
  o->rate = rate;
  o->seed = 1;
}

/* Relates device time to carrier cycles. One cycle is one symbol, so the whole part of the cycle
   count is the symbol index and the fraction is the position inside that symbol. */
typedef struct clock_model {
  double f0;  /* Hz at the start */
  double a;   /* quadratic term: cycles = f0 (t + a t^2 + wobble) */
  double depth; /* wobble: speed 1 + depth sin(2 pi hz t) */
  double hz;
} clock_model;

static double clock_wobble(const clock_model *c, double t) {
  /* Without this test a wobble frequency of zero would divide by w = 0. */
  if (c->depth == 0 || !(c->hz > 0)) return 0;
  double w = 2 * SYNTH_PI * c->hz;
  /* The integral of depth * sin(w t) from 0 to t, so the wobble adds no cycles at t = 0. */
  return c->depth * (1 - cos(w * t)) / w;
}

static double clock_cycles(const clock_model *c, double t) { return c->f0 * (t + c->a * t * t + clock_wobble(c, t)); }

/* Device time at which the carrier has run the given number of cycles. */
static double clock_time(const clock_model *c, double cycles) {
  double u = cycles / c->f0;
  /* Solves a t^2 + t = u for the root that tends to u as a goes to 0. An a of exactly 0 would give
     0 / 0 and takes its own branch. */
  double t = c->a == 0 ? u : (-1 + sqrt(1 + 4 * c->a * u)) / (2 * c->a);
  if (c->depth == 0 || !(c->hz > 0)) return t;
  /* Newton steps on the speed, which stays near 1. */
  for (int i = 0; i < 40; i++) {
    /* The derivative of clock_cycles. The two must be changed together, or the Newton steps lose
       their fast convergence. */
    double speed = c->f0 * (1 + 2 * c->a * t + c->depth * sin(2 * SYNTH_PI * c->hz * t));
    double step = (clock_cycles(c, t) - cycles) / speed;
    t -= step;
    if (fabs(step) < 1e-13) break;
  }
  return t;
}

/* The range is half open: first_byte 10 with 5 bytes covers 10 to 14, and a stretch of 0 bytes
   covers nothing. */
static int in_stretch(const synth_stretch *list, size_t n, size_t byte) {
  for (size_t i = 0; i < n; i++)
    if (byte >= list[i].first_byte && byte < list[i].first_byte + list[i].bytes) return 1;
  return 0;
}

/* Renders the whitened body as audio: bytes become phase steps, the clock places the symbols in
   time, then frames are written and packet borders computed with the same clock. Returns -2 for a
   bad rate and -1 when memory runs out; out is then still all zero. */
int synth_take_make(const synth_body *body, const synth_take_options *o, synth_take *out) {
  memset(out, 0, sizeof *out);
  double rate = o->rate;
  if (!(rate > 0)) return -2;
  uint64_t rng = rng_seed(o->seed);
  size_t preamble = o->preamble_symbols ? o->preamble_symbols : 600;
  size_t tail = o->tail_symbols ? o->tail_symbols : 200;
  double lead = o->lead_seconds > 0 ? o->lead_seconds : 0.25;
  double trail = o->trail_seconds > 0 ? o->trail_seconds : 0.25;
  size_t stream_symbols = 2 * body->length;
  size_t total = 1 + preamble + stream_symbols + tail; /* symbol 0 is the phase reference */
  uint8_t *quad[2];
  quad[0] = (uint8_t *)malloc(total);
  quad[1] = (uint8_t *)malloc(total);
  uint8_t *silent = (uint8_t *)calloc(total, 1);
  /* An empty body still asks for one byte, since malloc(0) may return NULL and would look like a
     failure. */
  uint8_t *whitened = (uint8_t *)malloc(body->length ? body->length : 1);
  if (!quad[0] || !quad[1] || !silent || !whitened) {
    free(quad[0]);
    free(quad[1]);
    free(silent);
    free(whitened);
    return -1;
  }
  synth_body_whiten(body, whitened);
  /* Differential keying: each symbol's phase moves on by its two bits in quarter turns. */
  uint8_t acc[2] = {(uint8_t)(rng_next(&rng) & 3), (uint8_t)(rng_next(&rng) & 3)};
  quad[0][0] = acc[0];
  quad[1][0] = acc[1];
  for (size_t s = 1; s < total; s++) {
    uint8_t nibble;
    size_t k = s - 1;
    if (k < preamble || k >= preamble + stream_symbols) {
      nibble = (uint8_t)(rng_next(&rng) & 15);
    } else {
      size_t q = k - preamble;
      uint8_t b = whitened[q / 2];
      /* The low nibble goes first: byte 0xA7 is sent as 7, then 10. The 7 (binary 0111) moves the
         left channel by 1 quarter turn and the right by 3. */
      nibble = (q & 1) ? (uint8_t)(b >> 4) : (uint8_t)(b & 15);
      size_t byte = q / 2;
      /* Only the output is silenced. The phase keeps accumulating, so the symbols after a dropout
         have the phases they would have had without it. */
      if (in_stretch(o->dropouts, o->dropout_count, byte)) silent[s] = 1;
    }
    acc[0] = (uint8_t)((acc[0] + (nibble >> 2)) & 3); /* left: bits 3-2 */
    acc[1] = (uint8_t)((acc[1] + (nibble & 3)) & 3);  /* right: bits 1-0 */
    quad[0][s] = acc[0];
    quad[1][s] = acc[1];
  }
  free(whitened);

  clock_model clk;
  clk.f0 = SYNTH_NOMINAL_CARRIER + o->carrier_offset;
  double duration = (double)total / clk.f0;
  /* The speed at time t is f0 (1 + 2 a t), so this a reaches the wanted drift at t = duration. For
     100 ppm over 2 s, a is 2.5e-5, and 2 * 2.5e-5 * 2 gives 1e-4. */
  clk.a = o->drift_ppm * 1e-6 / (2 * duration);
  clk.depth = o->wobble_depth;
  clk.hz = o->wobble_hz;
  double signal_seconds = clock_time(&clk, (double)total);
  double end_seconds = signal_seconds;
  if (o->end_after_byte && o->end_after_byte < body->length)
    end_seconds = clock_time(&clk, (double)(1 + preamble + 2 * o->end_after_byte));
  /* Cuts remove device time from the recording. */
  double cut_from[SYNTH_MAX_STRETCHES], cut_to[SYNTH_MAX_STRETCHES];
  size_t cuts = o->cut_count < SYNTH_MAX_STRETCHES ? o->cut_count : SYNTH_MAX_STRETCHES;
  for (size_t i = 0; i < cuts; i++) {
    /* Body byte n begins at symbol 1 + preamble + 2n; with the default preamble, byte 10 begins at
       symbol 621. The packet borders below use the same formula. */
    cut_from[i] = clock_time(&clk, (double)(1 + preamble + 2 * o->cuts[i].first_byte));
    cut_to[i] = clock_time(&clk, (double)(1 + preamble + 2 * (o->cuts[i].first_byte + o->cuts[i].bytes)));
  }
  uint64_t lead_frames = (uint64_t)llround(lead * rate);
  uint64_t signal_frames = (uint64_t)ceil(end_seconds * rate);
  /* A recording that ends early stops in the middle of the signal, without trailing silence. */
  uint64_t trail_frames = o->end_after_byte ? 0 : (uint64_t)llround(trail * rate);
  /* Cuts only take frames away, so this is an upper bound on the frames written. */
  uint64_t capacity = lead_frames + signal_frames + trail_frames;
  float *samples = (float *)malloc((size_t)capacity * 2 * sizeof(float));
  if (!samples) {
    free(quad[0]);
    free(quad[1]);
    free(silent);
    return -1;
  }
  double chan_phase[2] = {2 * SYNTH_PI * rng_uniform(&rng), 2 * SYNTH_PI * rng_uniform(&rng)};
  double chan_gain[2] = {0.5, 0.45};
  double noise_sd[2];
  /* A cosine of amplitude A has power A^2 / 2. At 10 dB and gain 0.5 the noise power is 0.125 / 10
     = 0.0125, a deviation of about 0.112. */
  for (int ch = 0; ch < 2; ch++)
    noise_sd[ch] = o->noise_by_snr ? sqrt(chan_gain[ch] * chan_gain[ch] / 2 / pow(10, o->snr_db / 10))
                                   : 0.5 * o->noise_rms;
  uint64_t written = 0;
  for (uint64_t n = 0; n < capacity; n++) {
    double t = ((double)n - (double)lead_frames) / rate;
    int skip = 0;
    for (size_t i = 0; i < cuts; i++)
      if (t >= cut_from[i] && t < cut_to[i]) skip = 1;
    /* A cut frame is dropped before written moves on, so the frames on both sides of the cut
       become neighbours. */
    if (skip) continue;
    double v[2] = {0, 0};
    if (t >= 0 && t < end_seconds) {
      double cycles = clock_cycles(&clk, t);
      double sym = floor(cycles);
      size_t s = sym < 0 ? 0 : (size_t)sym;
      if (s < total && !silent[s]) {
        double frac = cycles - sym;
        for (int ch = 0; ch < 2; ch++)
          v[ch] = chan_gain[ch] * cos(2 * SYNTH_PI * frac + chan_phase[ch] + quad[ch][s] * (SYNTH_PI / 2));
      }
    }
    for (int ch = 0; ch < 2; ch++) {
      double x = v[ch];
      if (noise_sd[ch] > 0) x += noise_sd[ch] * rng_gauss(&rng);
      /* Swapping changes only the output slot; gain, phase and noise level stay with the signal's
         own channel. */
      int dest = o->swap_channels ? 1 - ch : ch;
      samples[written * 2 + dest] = (float)x;
    }
    written++;
  }
  free(quad[0]);
  free(quad[1]);
  free(silent);

  /* Sidecar: where each packet's first nibble and the nibble after its last lie. */
  out->packets = (synth_packet_frames *)calloc(body->packet_count ? body->packet_count : 1, sizeof *out->packets);
  if (!out->packets) {
    free(samples);
    return -1;
  }
  for (size_t p = 0; p < body->packet_count; p++) {
    size_t first = body->packet_offsets[p];
    /* A packet ends where the next one starts, and the last one ends with the body. */
    size_t last = p + 1 < body->packet_count ? body->packet_offsets[p + 1] : body->length;
    double frames[2];
    size_t bytes[2] = {first, last};
    for (int e = 0; e < 2; e++) {
      double tb = clock_time(&clk, (double)(1 + preamble + 2 * bytes[e]));
      double removed = 0;
      int inside = 0;
      for (size_t i = 0; i < cuts; i++) {
        /* Cuts lying before the border move it forward in the recording. The sum counts on cuts
           that do not overlap. */
        if (tb >= cut_to[i]) removed += cut_to[i] - cut_from[i];
        else if (tb >= cut_from[i]) inside = 1;
      }
      int beyond = o->end_after_byte && o->end_after_byte < body->length && bytes[e] > o->end_after_byte;
      /* With 12000 lead frames at 48000 per second, a border at 1.0 s behind a 0.25 s cut lands on
         12000 + 0.75 * 48000 = 48000. */
      frames[e] = inside || beyond ? -1 : (double)lead_frames + (tb - removed) * rate;
    }
    out->packets[p].start_frame = frames[0];
    out->packets[p].end_frame = frames[1];
  }
  out->packet_count = body->packet_count;
  out->samples = samples;
  out->frames = written;
  out->rate = rate;
  /* For example 48000 / 7812.5 = 6.144 with no carrier offset. */
  out->samples_per_symbol = rate / clk.f0;
  return 0;
}

void synth_take_free(synth_take *take) {
  free(take->samples);
  free(take->packets);
  memset(take, 0, sizeof *take);
}

/* Writes the low 16 bits byte by byte, so the file is little-endian on every host. */
static void le16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void le32(uint8_t *p, uint32_t v) {
  le16(p, v & 0xFFFF);
  le16(p + 2, v >> 16);
}

int synth_take_write_wav(const synth_take *take, const char *path) {
  FILE *f = fopen(path, "wb");
  if (!f) return -1;
  uint64_t data = take->frames * 2 * 4;
  /* The RIFF size field holds 36 + data in 32 bits, so anything larger cannot be described by the
     header. */
  if (data > 0xFFFFFFFFull - 36) {
    fclose(f);
    return -1;
  }
  uint8_t h[44];
  memcpy(h, "RIFF", 4);
  le32(h + 4, (uint32_t)(36 + data));
  memcpy(h + 8, "WAVEfmt ", 8);
  le32(h + 16, 16);
  le16(h + 20, 3); /* IEEE float */
  le16(h + 22, 2);
  uint32_t rate = (uint32_t)llround(take->rate);
  le32(h + 24, rate);
  le32(h + 28, rate * 8);
  le16(h + 32, 8);
  le16(h + 34, 32);
  memcpy(h + 36, "data", 4);
  le32(h + 40, (uint32_t)data);
  int ok = fwrite(h, 1, sizeof h, f) == sizeof h;
  for (uint64_t i = 0; ok && i < take->frames * 2; i++) {
    uint8_t b[4];
    uint32_t u;
    /* Copies the bit pattern of the float; a cast would convert its value to an integer. */
    memcpy(&u, &take->samples[i], 4);
    le32(b, u);
    ok = fwrite(b, 1, 4, f) == 4;
  }
  /* Buffered data may reach the disk only on closing, so a failing fclose counts as a failed
     write. */
  if (fclose(f) != 0) ok = 0;
  return ok ? 0 : -1;
}
