/* Test generator of synthetic PO-33 backup recordings, written from the backup format alone
 * (packets, whitening, nibbles split over two channels, differential four-phase keying on a
 * carrier of one cycle per symbol). It shares nothing with vorlig's decoder. */
#ifndef SYNTH_BACKUP_H
#define SYNTH_BACKUP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYNTH_NOMINAL_CARRIER 7812.5

/* ---- Bodies ---- */

/* A plain backup body with the offset of every packet. */
typedef struct synth_body {
  uint8_t *bytes;
  size_t length;
  size_t capacity;
  size_t *packet_offsets;
  size_t packet_count;
  size_t packet_capacity;
  uint16_t state; /* rolling check state after the last packet */
} synth_body;

/* Starts a body with the start packet. Returns 0, or -1 when memory runs out. */
int synth_body_begin(synth_body *body);
/* Appends one packet (payload of 0..255 bytes). */
int synth_body_packet(synth_body *body, uint16_t tag, const uint8_t *payload, size_t length);
/* Appends a packet whose last two payload bytes (the last one when there is one) are chosen
 * so that the rolling state after the packet becomes target_state; returns -2 when none
 * reaches it (nothing is appended). length must be 1..255. */
int synth_body_packet_to_state(synth_body *body, uint16_t tag, uint8_t *payload, size_t length,
                               uint16_t target_state);
/* Appends the finish packet. */
int synth_body_finish(synth_body *body);
void synth_body_free(synth_body *body);

typedef struct synth_body_options {
  uint32_t seed;
  uint32_t patterns;     /* pattern objects, selectors 0.. */
  uint32_t sounds;       /* sound objects, selectors 0.. */
  size_t sound_bytes;    /* bytes of each sound object (9-byte header included), at least 10 */
  size_t target_length; /* sounds are lengthened until the body reaches about this many bytes (0: none) */
  /* Non-zero: the last byte of every data packet is chosen so that the rolling state after
   * it is the state after the start packet, so that many packet boundaries share one state. */
  int share_states;
} synth_body_options;

/* A complete, plausible backup: a few device packets, patterns, sounds, finish. */
int synth_body_make(const synth_body_options *options, synth_body *out);

/* The body whitened as it goes on the air. out needs body->length bytes. */
void synth_body_whiten(const synth_body *body, uint8_t *out);

/* ---- Recordings ---- */

typedef struct synth_stretch {
  size_t first_byte; /* in the body */
  size_t bytes;
} synth_stretch;

#define SYNTH_MAX_STRETCHES 8

typedef struct synth_take_options {
  double rate;           /* frames per second */
  double carrier_offset; /* Hz added to the nominal carrier (the symbol clock follows it) */
  double drift_ppm;      /* clock drift reached at the end, growing linearly from 0 */
  int swap_channels;
  double noise_rms;      /* white noise relative to a signal amplitude of 1 */
  /* Non-zero: white noise set by its ratio to each channel's signal power per sample
   * (snr_db, in dB) instead of noise_rms. */
  int noise_by_snr;
  double snr_db;
  /* Playback speed wobbling as 1 + wobble_depth x sin(2 pi wobble_hz t) (depth 0.001 is
   * +-0.1 %), on top of the drift. */
  double wobble_depth;
  double wobble_hz;
  uint32_t seed;
  double lead_seconds;   /* silence before the signal; 0 means 0.25 */
  uint32_t preamble_symbols; /* symbols before the start packet; 0 means 600 */
  uint32_t tail_symbols;     /* symbols after the finish packet; 0 means 200 */
  double trail_seconds;  /* silence after the signal; 0 means 0.25 */
  /* Stretches of the stream silenced (dropouts) and removed from the recording (cuts). */
  synth_stretch dropouts[SYNTH_MAX_STRETCHES];
  size_t dropout_count;
  synth_stretch cuts[SYNTH_MAX_STRETCHES];
  size_t cut_count;
  size_t end_after_byte; /* the recording stops after this many body bytes (0: complete) */
} synth_take_options;

/* Where a packet of the body lies in the recording (frames; -1 when it is not recorded). */
typedef struct synth_packet_frames {
  double start_frame;
  double end_frame;
} synth_packet_frames;

typedef struct synth_take {
  float *samples; /* interleaved stereo */
  uint64_t frames;
  double rate;
  double samples_per_symbol; /* at the start */
  synth_packet_frames *packets; /* one per body packet: the sidecar */
  size_t packet_count;
} synth_take;

void synth_take_options_init(synth_take_options *options, double rate);
int synth_take_make(const synth_body *body, const synth_take_options *options, synth_take *out);
void synth_take_free(synth_take *take);

/* A 2-channel 32-bit float WAV of the take. Returns 0 or -1. */
int synth_take_write_wav(const synth_take *take, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* SYNTH_BACKUP_H */
