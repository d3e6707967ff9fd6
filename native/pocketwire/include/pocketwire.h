/* pocketwire: the PO-32 transfer stack and drum-voice synthesiser.
 * Plain records owned by the caller, integer status codes, no global state. Only the take
 * reader allocates, through the caller's allocator (the C heap when none is given).
 * Every name is prefixed pw_ (types and functions) or PW_ (constants), and the archive
 * exports no other name; the internals shared between its sources (series sine, take
 * reader pieces) are in src/pocketwire_internal.h. */
#ifndef POCKETWIRE_H
#define POCKETWIRE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Transfer format, packets, modulator and demodulator ---- */

/* Status codes; the PO-32 commands print them as signed numbers. */
#define PW_OK 0
#define PW_ERR_ARG (-1)      /* missing pointer, zero rate, tag unknown to the codec, bad knob kind */
#define PW_ERR_RANGE (-2)    /* step, instrument, fill rate, chain length or payload length out of range */
#define PW_ERR_SPACE (-3)    /* caller's buffer too small, or a builder without its lead-in */
#define PW_ERR_FORMAT (-4)   /* bytes that do not parse or check, finished builder, no end marker */
#define PW_ERR_NO_PARAM (-5) /* preset text without one known parameter */
#define PW_ERR_NO_MEMORY (-6) /* the allocator gave nothing */

/* Rolling check: CRC-16, polynomial 0x1021, MSB first, no reflection, no final XOR,
 * started at PW_CHECK_INIT at the first byte after the lead-in and never reset inside
 * a transfer. Every byte after the lead-in is also whitened with the low byte of the
 * state before it, so readers unwhiten and check byte by byte in stream order. */
#define PW_CHECK_INIT 0x1D0Fu
/* Defined here so readers that search many bit positions (take repair, backup merging)
 * run it inline: a call per byte doubles their cost. Table-free shift form. */
static inline uint16_t pw_crc_step(uint16_t state, uint8_t byte) {
  uint16_t x = (uint16_t)(((state >> 8) ^ byte) & 0xFFu);
  x ^= (uint16_t)(x >> 4);
  return (uint16_t)((uint16_t)(state << 8) ^ (uint16_t)(x << 12) ^ (uint16_t)(x << 5) ^ x);
}
/* (plain + low byte of state) mod 256 */
static inline uint8_t pw_whiten_byte(uint16_t state, uint8_t plain) { return (uint8_t)(plain + (state & 0xFFu)); }
/* (air - low byte of state) mod 256 */
static inline uint8_t pw_unwhiten_byte(uint16_t state, uint8_t air) { return (uint8_t)(air - (state & 0xFFu)); }

/* -- Byte image of one transfer: lead-in, packets, end marker -- */

/* 124 bytes 0x55 then 14 19 9D CF, written and compared as is (not whitened, not checked).
 * Its last eight bytes, least-significant bit first, are the sync word. */
#define PW_LEAD_IN_LENGTH 128u
#define PW_SYNC_WORD 0xCF9D191455555555ull
#define PW_PACKET_OVERHEAD 5u   /* tag (2), length (1), check (2) */
#define PW_MAX_PAYLOAD 255u
#define PW_END_MARKER_LENGTH 5u

/* pw_packet tags, little-endian on the air. The end marker is no listed tag: only
 * pw_builder_finish writes it and only pw_read_end_marker reads it. */
enum pw_packet_tag {
  PW_TAG_PATCH = 0x37B2,      /* 43 bytes */
  PW_TAG_PATTERN = 0xD022,    /* 211 bytes */
  PW_TAG_STATE = 0x505A,      /* 35 to 70 bytes */
  PW_TAG_KNOB = 0xA354,       /* 2 bytes */
  PW_TAG_INSTRUMENT = 0x4AB4, /* 1 byte */
  PW_TAG_OPAQUE = 0xB892,     /* 1 byte: framed and checked, never interpreted */
  PW_TAG_END = 0x71C3
};

#define PW_PATCH_LENGTH 43u
#define PW_PATTERN_LENGTH 211u
#define PW_STATE_MIN_LENGTH 35u
#define PW_STATE_MAX_LENGTH 70u /* a reader accepts up to this; a chain uses at most 16 of them */
#define PW_CHAIN_MAX 16u
#define PW_PATCH_SIDE_LEFT 0x10u
#define PW_PATCH_SIDE_RIGHT 0x20u
#define PW_KNOB_PITCH 0u
#define PW_KNOB_MORPH 1u
#define PW_PITCH_CENTRE 128u
/* Morph word: low byte 0x80, high byte 1 + round(morph x 254); 0x0180 is morph 0. */
#define PW_MORPH_WORD_DEFAULT 0x0180u

/* Writes one image into the caller's buffer. */
typedef struct pw_builder {
  uint8_t *buffer;
  uint64_t capacity;
  uint64_t length;   /* bytes written so far */
  uint16_t state;    /* rolling check state */
  uint32_t finished;
} pw_builder;

typedef struct pw_packet {
  uint16_t tag;
  uint64_t offset; /* where the packet starts in its image (set by the readers) */
  uint64_t length; /* payload length */
  uint8_t payload[256];
  uint8_t check_lo; /* plain check bytes */
  uint8_t check_hi;
  uint16_t check;
  uint32_t valid;
} pw_packet;

/* What a received end marker held. */
typedef struct pw_end_record {
  uint16_t tag;          /* 0x71C3 */
  uint8_t length;        /* the plain length byte */
  uint8_t check_lo;
  uint8_t check_hi;
  uint16_t state_before_length;
  uint16_t check;        /* state after the length byte */
  uint16_t state_after;  /* state after the whole marker */
} pw_end_record;

/* Typed payloads. `instrument` is 1..16; the codec reads and writes only its low byte. */
typedef struct pw_patch_record {
  int32_t instrument;
  uint32_t side; /* 0 left; the encoder treats any other value as right; decoder gives 0 or 1 */
  float values[21]; /* the sound parameters in patch order (see pw_params) */
} pw_patch_record;

typedef struct pw_knob_record {
  int32_t instrument;
  uint32_t kind; /* PW_KNOB_PITCH or PW_KNOB_MORPH */
  uint8_t value;
} pw_knob_record;

typedef struct pw_instrument_record {
  int32_t instrument;
} pw_instrument_record;

typedef struct pw_state_record {
  uint16_t morph[16]; /* word i for instrument i + 1 */
  uint8_t tempo;
  uint8_t swing_times12;
  uint8_t chain[16];
  uint64_t chain_length;
} pw_state_record;

typedef struct pw_pattern_step {
  uint8_t instrument; /* 0 = empty, else 1..16 */
  uint8_t fill;       /* 1..15 */
  int32_t accent;
} pw_pattern_step;

/* Slots and morph words are lane-major: slot = lane x 16 + step; instrument i plays in
 * lane (i - 1) mod 4. */
typedef struct pw_pattern_record {
  int32_t number; /* only its low byte travels */
  pw_pattern_step steps[64];
  uint16_t morph[64];
  uint8_t spare[16];
  uint16_t accent_mask; /* bit s: step s accented */
} pw_pattern_record;

/* Sets up a builder and copies the lead-in when the buffer holds at least 128 bytes; with
 * a smaller or missing buffer every later call fails with PW_ERR_SPACE. */
void pw_builder_init(pw_builder *builder, uint8_t *buffer, uint64_t capacity);
/* Whitens, checks and appends one packet; on failure nothing is written.
 * Checks, in order: builder/buffer null, payload null with length > 0 (ARG); no lead-in
 * (SPACE); finished (FORMAT); length > 255 (RANGE); no room (SPACE). */
int pw_builder_append_raw(pw_builder *builder, uint16_t tag, const uint8_t *payload, uint64_t length,
                       uint64_t *out_start);
int pw_builder_append(pw_builder *builder, const pw_packet *packet);
/* Appends the end marker once; a second call reports the same total and writes nothing. */
int pw_builder_finish(pw_builder *builder, uint64_t *out_total);

/* Record by tag: pw_patch_record, pw_pattern_record, pw_state_record, pw_knob_record, pw_instrument_record.
 * Any other tag (the opaque one and the end marker included) is PW_ERR_ARG. */
int pw_packet_encode(uint16_t tag, const void *record, pw_packet *packet);
int pw_packet_decode(uint16_t tag, const uint8_t *payload, uint64_t length, void *record);
int pw_pattern_encode(const pw_pattern_record *record, pw_packet *packet);
int pw_pattern_decode(const uint8_t *payload, uint64_t length, pw_pattern_record *record);

/* True when the tag is one of the listed packet tags (not the end marker). */
bool pw_tag_known(uint16_t tag);
/* True when the tag is listed and its payload length lies in the tag's range. */
bool pw_tag_length_ok(uint16_t tag, uint64_t length);
/* Whether a payload's fields hold values its kind can carry (false for unlisted tags and a
 * null payload): a repair that makes the check pass with a field out of range is no repair. */
bool pw_fields_in_range(uint16_t tag, const uint8_t *payload, uint64_t length);
/* Reads one whitened packet at the rolling state *state; on success stores the state
 * after both check bytes, sets *consumed = length + 5 and fills the packet (offset 0).
 * On failure *state is unchanged. */
int pw_packet_read(const uint8_t *bytes, uint64_t available, uint16_t *state, uint64_t *consumed, pw_packet *packet);
/* The five bytes at `bytes` must unwhiten at `state` to C3 71 00 and the check value. */
int pw_read_end_marker(uint16_t state, const uint8_t *bytes, uint64_t available, pw_end_record *end, uint64_t *consumed);

/* Pattern helpers that keep slot lanes and per-step accents consistent with the mask. */
void pw_pattern_init(pw_pattern_record *record, uint8_t number);
int pw_set_trigger(pw_pattern_record *record, uint8_t step, uint8_t instrument, uint8_t fill);
int pw_set_accent(pw_pattern_record *record, uint8_t step, int on);
void pw_fill_morph_default(uint16_t *words, uint64_t count);

/* -- pw_modulator: DPSK, three carrier cycles per symbol, one bit per symbol, LSB first -- */

#define PW_SYMBOL_RATE 1201.9231f /* nearest single-precision value to 15625/13 */
#define PW_SIX_PI 18.849556f
/* A 1 bit keeps the carrier's polarity, a 0 bit inverts it. */

/* Working state of one render; plain record, may be rendered in slices. */
typedef struct pw_modulator {
  const uint8_t *bytes;
  uint64_t byte_count;
  uint64_t total_bits;
  uint64_t total_samples;
  uint64_t produced;
  uint64_t next_bit;
  float rate;
  float phase;      /* symbol phase, starts at 1 so the first bit is taken at sample 0 */
  float phase_step; /* symbol rate / rate */
  float osc_s;      /* carrier phasor, starts at (0, 1) */
  float osc_c;
  float rot_s;      /* sin and cos of the per-sample carrier step */
  float rot_c;
  uint32_t polarity;
} pw_modulator;

/* ceil(rate / symbol rate x bits) in single precision; 0 when rate is 0. */
uint64_t pw_render_sample_count(uint64_t byte_count, uint32_t rate);
void pw_modulator_init(pw_modulator *modulator, const uint8_t *bytes, uint64_t byte_count, uint32_t rate);
int pw_modulator_render(pw_modulator *modulator, float *out, uint64_t capacity, uint64_t *out_written);
/* Writes exactly pw_render_sample_count(byte_count, rate) samples; the rest of out is untouched. */
int pw_render_dpsk_f32(const uint8_t *bytes, uint64_t byte_count, uint32_t rate, float *out, uint64_t capacity);

/* -- Demodulator and transfer parser -- */

/* Called for each accepted packet; nonzero stops the walk (or the demodulation). */
typedef int (*pw_packet_callback)(const pw_packet *packet, void *user);

typedef struct pw_transfer_summary {
  uint32_t accepted;  /* packets accepted since the last sync */
  uint32_t end_seen;
  pw_end_record end;
} pw_transfer_summary;

/* Demodulates mono audio into a canonical image (lead-in, accepted packets, end marker).
 * 0 with the image length when an end marker was received; PW_ERR_FORMAT without one
 * (the buffer then holds the lead-in and the accepted packets, *out_length stays 0). */
int pw_decode_f32(const float *samples, uint64_t sample_count, float rate, pw_transfer_summary *summary,
               uint8_t *image, uint64_t image_capacity, uint64_t *out_length);
/* Walks an image packet by packet from the lead-in to the end marker. */
int pw_transfer_parse(const uint8_t *bytes, uint64_t length, pw_packet_callback callback, void *user, pw_end_record *end);


/* ---- Takes: one recording read packet by packet with repairs, and several merged ---- */

/* Allocator for the take reader and the merge; a null record selects the C heap. */
typedef struct pw_allocator {
  void *(*allocate)(void *user, size_t size);
  void (*free)(void *user, void *pointer);
  void *user;
} pw_allocator;

/* Symbols (bits) per second in double precision; take positions count symbols. */
#define PW_SYMBOL_RATE_EXACT (15625.0 / 13.0)
/* Repair budgets per take, never refilled: flip searches, re-demodulations, resynchronisations. */
#define PW_TAKE_FLIP_BUDGET 24
#define PW_TAKE_REDEMOD_BUDGET 12
#define PW_TAKE_RESYNC_BUDGET 64
/* Each resynchronisation opens at most one gap, and a take that stops early one more. */
#define PW_TAKE_MAX_GAPS (PW_TAKE_RESYNC_BUDGET + 1)

enum pw_read_method { PW_READ_CLEAN = 0, PW_READ_REPAIRED = 1, PW_READ_REDEMODULATED = 2 };

typedef struct pw_take_packet {
  uint64_t bit_position; /* first bit of the packet in the take's whole bit stream */
  uint16_t tag;
  uint8_t method; /* enum pw_read_method */
  uint8_t length; /* payload length */
  uint8_t payload[PW_MAX_PAYLOAD];
} pw_take_packet;

/* Where reading failed (a bit position) and where it resumed; open: to the end of the take. */
typedef struct pw_take_gap {
  uint64_t start;
  uint64_t end;
  uint64_t packet_index; /* packets read before the gap */
  uint32_t open;
} pw_take_gap;

/* One take's packets in the order read. pw_take_recover makes it and pw_take_free frees it;
 * a caller may also fill one of its own (packets pointing at its own array) for pw_takes_merge. */
typedef struct pw_take {
  pw_allocator allocator; /* what pw_take_free gives the take back through */
  pw_take_packet *packets;
  uint64_t packet_count;
  uint64_t packet_capacity;
  pw_take_gap gaps[PW_TAKE_MAX_GAPS];
  uint64_t gap_count;
  uint64_t repaired_bits;
  uint64_t redemodulated;
  uint64_t skipped_events;
  uint64_t unknown_packets;
  uint32_t found_tail; /* the end marker was read */
} pw_take;

/* Demodulates the whole take into bits, then reads packet by packet, repairing what it can
 * (bit flips, re-demodulation with shifted timing and clock, resynchronisation on check
 * bytes). PW_ERR_FORMAT (and no take) when the samples, count or rate are unusable, the
 * take has no sync pattern, fewer than 40 bits follow it, or no packet could be read;
 * PW_ERR_ARG without out_take or with an allocator lacking a function. Never fails on NaN
 * or infinite samples. */
int pw_take_recover(const float *samples, uint64_t count, float rate, const pw_allocator *allocator,
                    pw_take **out_take);
void pw_take_free(pw_take *take);
/* Records a gap before packet `packet_index`; a second gap at the same packet only moves
 * the first one's end. PW_ERR_SPACE when PW_TAKE_MAX_GAPS are taken. */
int pw_take_push_gap(pw_take *take, uint64_t packet_index, uint64_t start, uint32_t open, uint64_t end);

/* What a packet describes, which a merge matches takes by: a patch by instrument and side, a
 * pattern by number, or the device state. Other packets have no key. */
enum pw_key_kind { PW_KEY_PATCH = 0, PW_KEY_PATTERN = 1, PW_KEY_STATE = 2 };
typedef struct pw_packet_key {
  uint8_t kind;
  uint8_t instrument; /* patch: 1..16 */
  uint8_t side;       /* patch: 0 left, 1 right */
  uint8_t number;     /* pattern */
} pw_packet_key;
/* 32 patch keys, 256 pattern keys and the state. */
#define PW_KEY_SLOTS 289u

/* False (key untouched) for a packet that describes none. */
bool pw_packet_key_of(uint16_t tag, const uint8_t *payload, uint64_t length, pw_packet_key *key);

/* How one take read: keyed packets by method, packets without a key, the end marker. */
typedef struct pw_take_report {
  uint64_t packets;
  uint64_t clean;
  uint64_t repaired;
  uint64_t redemodulated;
  uint64_t ignored;
  uint32_t reached_end;
} pw_take_report;
void pw_take_report_of(const pw_take *take, pw_take_report *report);

enum pw_merge_outcome { PW_MERGE_COMPLETE = 0, PW_MERGE_INCOMPLETE = 1, PW_MERGE_REFUSED = 2 };
enum pw_refusal_reason { PW_REFUSAL_TAKES_DISAGREE = 0, PW_REFUSAL_REPAIRS_DISAGREE = 1, PW_REFUSAL_REPEATED_IN_TAKE = 2 };

/* The copy of a packet the merge kept: takes[take]->packets[packet]. */
typedef struct pw_merge_choice {
  uint64_t take;
  uint64_t packet;
} pw_merge_choice;

/* A join of the merged list that no take saw without a gap: after one key, before another
 * (either missing at the start or end of the list). */
typedef struct pw_missing_span {
  uint32_t has_after;
  uint32_t has_before;
  pw_packet_key after;
  pw_packet_key before;
} pw_missing_span;

typedef struct pw_merge_result {
  int32_t outcome; /* enum pw_merge_outcome */
  /* Refused: why, the key shown (when has_key) and, for a key repeated with other contents
   * inside one take, that take. */
  int32_t refusal_reason;
  uint32_t refusal_has_key;
  pw_packet_key refusal_key;
  uint64_t refusal_take;
  uint64_t overruled_repairs; /* repaired copies that differ from the clean copy kept */
  uint64_t choice_count;      /* the merged transfer, keyed packets in order */
  pw_merge_choice choices[PW_KEY_SLOTS];
  uint64_t missing_count;
  pw_missing_span missing[PW_KEY_SLOTS + 1];
} pw_merge_result;

/* Merges takes of one transfer: one copy per key (the clean reading wins; repaired readings
 * must agree), ordered by what the takes read one after another, with the joins no take saw
 * whole listed as missing. A take that holds one key twice with different contents, copies
 * that disagree, or orders that contradict refuse the merge. */
int pw_takes_merge(const pw_take *const *takes, uint64_t count, const pw_allocator *allocator,
                   pw_merge_result *result);


/* ---- Drum-voice synthesiser and Microtonic preset parser ---- */

/* The 21 sound parameters of one side of a voice, each nominally 0..1. The order is the
 * order of the patch payload, of the array form of the arguments and of the JSON keys. */
#define PW_PARAMS_COUNT 21
enum pw_param_index {
  PW_PARAM_OSC_WAVE, PW_PARAM_OSC_FREQ, PW_PARAM_OSC_ATK, PW_PARAM_OSC_DCY, PW_PARAM_MOD_MODE, PW_PARAM_MOD_RATE,
  PW_PARAM_MOD_AMT, PW_PARAM_NFIL_MOD, PW_PARAM_NFIL_FRQ, PW_PARAM_NFIL_Q, PW_PARAM_NENV_MOD, PW_PARAM_NENV_ATK,
  PW_PARAM_NENV_DCY, PW_PARAM_MIX, PW_PARAM_DIST_AMT, PW_PARAM_EQ_FREQ, PW_PARAM_EQ_GAIN, PW_PARAM_LEVEL,
  PW_PARAM_OSC_VEL, PW_PARAM_N_VEL, PW_PARAM_MOD_VEL
};
typedef struct pw_params {
  float values[PW_PARAMS_COUNT];
} pw_params;

/* Zeroes the 21 values; nothing for NULL. */
void pw_patch_clear(pw_params *record);

/* Drum-voice synthesiser: one hit of a two-source voice (pitched oscillator and
 * filtered noise), single precision, table-driven, deterministic (seeded noise). */
typedef struct pw_synth {
  uint32_t rate; /* output sample rate in Hz */
} pw_synth;

enum pw_synth_wave { PW_SYNTH_WAVE_SINE, PW_SYNTH_WAVE_TRIANGLE, PW_SYNTH_WAVE_SAW };
enum pw_synth_filter { PW_SYNTH_FILTER_LOW_PASS, PW_SYNTH_FILTER_BAND_PASS, PW_SYNTH_FILTER_HIGH_PASS };

/* Working state of one hit; pw_voice_setup clears and fills it, pw_voice_render advances it,
 * so a hit may be rendered in slices. */
typedef struct pw_voice {
  uint32_t rate;
  uint64_t total_samples;
  uint64_t samples_produced;
  float osc_phase;      /* cycles, 0..1 */
  float mod_noise;      /* smoothed modulation noise, the previous modulation value */
  uint32_t noise_state; /* linear congruential generator */
  float nf_b0, nf_b1, nf_b2, nf_a1, nf_a2, nf_s1, nf_s2; /* noise filter */
  float eq_b0, eq_b1, eq_b2, eq_a1, eq_a2, eq_s1, eq_s2; /* peaking EQ */
  float osc_env;
  int osc_decay_started;
  float noise_env;
  int noise_decay_started;
  float mod_env;
  float mod_x, mod_y; /* sine-modulation phasor */
  float rate_f;
  float inv_rate;
  int waveform; /* enum pw_synth_wave */
  int filter;   /* enum pw_synth_filter */
  int decay_mode, sine_mode; /* modulation mode; neither means noise */
  int noise_mod, noise_lin;  /* noise envelope mode; neither means Exp */
  int mod_active, osc_attack_on, noise_attack_on, eq_on;
  float osc_attack, osc_decay, noise_attack, noise_decay; /* seconds */
  float phase_step;                                      /* cycles per sample */
  float mod_depth;                                       /* octaves */
  float osc_growth, osc_decay_factor, noise_growth, noise_decay_factor, mod_decay_factor;
  float mod_rot_sin, mod_rot_cos;
  float mod_w, mod_w1; /* noise smoothing weight and 1 - weight */
  float lin_attack, lin_decay, lin_attack_inv, lin_decay_inv;
  float mod_period, mod_period_inv, mod_amp;
  float dist_amt;
  float out_gain, osc_gain, noise_gain, osc_vel_gain, noise_vel_gain;
  /* Constants of the distortion curve, fixed by dist_amt. */
  int dist_on;
  float dist_k, dist_s, dist_scale;
} pw_voice;

/* Stores the rate; nothing for NULL. */
void pw_synth_init(pw_synth *handle, uint32_t rate);
/* rate x seconds truncated; 0 for NULL, rate 0, seconds not above 0, or 2^64 and more. */
uint64_t pw_synth_sample_count(const pw_synth *handle, float seconds);
/* Renders the first min(capacity, count) samples of one hit of `seconds` at the handle's
 * rate. -1 when a pointer is NULL; every other input renders (values outside 0..1
 * extend the curves), 0. */
int pw_synth_render(const pw_synth *handle, const pw_params *params, int velocity, float seconds, float *out,
                 uint64_t capacity, uint64_t *written);
/* Clears the voice and sets it up for one hit; with rate 0 or no params it stays
 * cleared and renders nothing. */
void pw_voice_setup(pw_voice *voice, uint32_t rate, const pw_params *params, int velocity, float seconds);
/* Produces the next min(capacity, remaining) samples. -1 for a NULL pointer, else 0. */
int pw_voice_render(pw_voice *voice, float *out, uint64_t capacity, uint64_t *written);

/* Microtonic drum preset text (one "Name: value" line per parameter, in the preset's
 * own units) to normalised pw_params. text need not be NUL-terminated. 0 on success,
 * -1 for a NULL pointer, -5 when no known parameter is named or a line's value cannot
 * be read; on every failure the record is left zeroed. */
int pw_mtdrum_parse(const char *text, size_t length, pw_params *record);

#ifdef __cplusplus
}
#endif

#endif /* POCKETWIRE_H */
