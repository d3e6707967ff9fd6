/* vorlig: decodes PO-33 backups. Caller-supplied allocator (C heap as fall-back),
 * a matching free function for every object it returns, integer status codes. */
#ifndef VORLIG_H
#define VORLIG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORLIG_ABI_VERSION 3

/* ---- Status codes (vorlig_status_text gives their texts) ---- */
enum {
  VORLIG_OK = 0,
  VORLIG_ERR_ARG = -1,
  VORLIG_ERR_RANGE = -2,
  VORLIG_ERR_SPACE = -3,
  VORLIG_ERR_NO_MEMORY = -4,
  VORLIG_ERR_UNSUPPORTED = -5,
  VORLIG_ERR_TRUNCATED = -6,
  VORLIG_ERR_CHECK = -7,
  VORLIG_ERR_NO_START = -8,
  VORLIG_ERR_OBJECT_RULE = -9,
  VORLIG_ERR_NO_SIGNAL = -10,
  VORLIG_ERR_NOT_FOUND = -11,
  VORLIG_ERR_CANCELLED = -12,
  VORLIG_ERR_TOO_LARGE = -13,
  VORLIG_ERR_UNALIGNED = -14,
  VORLIG_ERR_BROKEN_EVERYWHERE = -15,
  VORLIG_ERR_DIFFERENT_BACKUPS = -16
};

/* ---- Allocator: null selects the C heap ---- */
typedef struct vorlig_allocator {
  void *(*allocate)(void *user, size_t size);
  void (*free)(void *user, void *pointer);
  void *user;
} vorlig_allocator;

/* ---- Backup stream ---- */

/* Device codes of the stream walk; only the PO-33 dialect is decoded. */
enum { VORLIG_DEVICE_PO32 = 32, VORLIG_DEVICE_PO33 = 33, VORLIG_DEVICE_PO35 = 35 };

#define VORLIG_INITIAL_STATE 0x1D0Fu
#define VORLIG_TAG_START 0x985Bu
#define VORLIG_TAG_FINISH 0x826Fu
#define VORLIG_TAG_PATTERN_HEADER 0xA041u
#define VORLIG_TAG_PATTERN_DATA 0xC498u
#define VORLIG_TAG_SOUND_HEADER 0x68B5u
#define VORLIG_TAG_SOUND_DATA 0xEF78u

enum { VORLIG_KIND_PATTERN = 0, VORLIG_KIND_SOUND = 1 };

typedef struct vorlig_parse_info {
  uint64_t body_length;    /* start packet through finish packet, on success */
  uint64_t packet_count;   /* packets on success; the failing packet's index on failure */
  uint16_t final_state;    /* rolling state after the finish packet */
  uint64_t failure_offset; /* where the failing packet begins */
} vorlig_parse_info;

typedef struct vorlig_packet {
  uint16_t tag;
  uint8_t length;
  uint16_t check;
  uint64_t offset; /* in the body */
} vorlig_packet;

typedef struct vorlig_object_slot {
  uint64_t size;
  uint64_t offset; /* in the object data buffer */
  uint64_t chunk_count;
  uint64_t header_index;
  uint32_t present;
  uint32_t selected_again;
} vorlig_object_slot;

/* Immutable once built; freed with vorlig_backup_free. */
typedef struct vorlig_backup {
  void *(*allocate)(void *user, size_t size);
  void (*free)(void *user, void *pointer);
  void *user;
  uint8_t *body;  /* plain */
  uint8_t *wire;  /* whitened */
  uint64_t body_length;
  vorlig_packet *packets;
  uint64_t packet_count;
  int32_t object_status;
  vorlig_object_slot objects[2][256];
  uint64_t pattern_count;
  uint64_t sound_count;
  uint8_t *object_data;
} vorlig_backup;

typedef struct vorlig_object_info {
  uint32_t kind;
  uint32_t selector;
  uint64_t size;
  const uint8_t *data; /* null when size is 0; valid until the backup is freed */
  uint64_t chunk_count;
  uint64_t header_index;
  uint32_t selected_again;
} vorlig_object_info;

int vorlig_backup_from_wire(const uint8_t *bytes, uint64_t length, const vorlig_allocator *allocator,
                            vorlig_backup **out_backup, vorlig_parse_info *out_info);
int vorlig_backup_from_body(const uint8_t *bytes, uint64_t length, const vorlig_allocator *allocator,
                            vorlig_backup **out_backup, vorlig_parse_info *out_info);
void vorlig_backup_free(vorlig_backup *backup);
int vorlig_backup_status(const vorlig_backup *backup);
uint64_t vorlig_backup_packet_count(const vorlig_backup *backup);
const uint8_t *vorlig_backup_body(const vorlig_backup *backup, uint64_t *out_length);
uint64_t vorlig_backup_object_count(const vorlig_backup *backup, uint32_t kind);
int vorlig_backup_object(const vorlig_backup *backup, uint32_t kind, uint32_t selector,
                         vorlig_object_info *out_info);
int vorlig_backup_object_at(const vorlig_backup *backup, uint32_t kind, uint64_t n,
                            vorlig_object_info *out_info);

const char *vorlig_status_text(int status);
int vorlig_abi_version(void);

/* ---- Sound objects ---- */

typedef struct vorlig_sound_info {
  uint32_t start;
  uint32_t end;
  uint8_t byte8;
  const uint8_t *codes;
  uint64_t code_count; /* object length - 9 */
  uint32_t bounds_valid;
} vorlig_sound_info;

int vorlig_sound_header(const uint8_t *bytes, uint64_t length, vorlig_sound_info *out_info);
int vorlig_sound_render(const uint8_t *bytes, uint64_t length, int16_t *out_samples, uint64_t capacity,
                        uint64_t *out_count);

/* ---- Demodulator ---- */

enum { VORLIG_MODE_AUTO = 0, VORLIG_MODE_ADAPTIVE = 1, VORLIG_MODE_PREFIX_FROZEN = 2 };
enum { VORLIG_ORDER_BOTH = 0, VORLIG_ORDER_AS_RECORDED = 1, VORLIG_ORDER_SWAPPED = 2 };
enum { VORLIG_TIMING_NONE = 0, VORLIG_TIMING_ADAPTIVE = 1, VORLIG_TIMING_PREFIX_FROZEN = 2 };

/* Progress stages: 0 active span, 1 channel demodulation, 2 start search, 3 walk of one candidate. */
typedef struct vorlig_progress_stage {
  int32_t stage;
  uint64_t index;
  uint64_t total;
  double last_fraction;
  uint64_t packets_walked;
} vorlig_progress_stage;

/* A non-zero answer cancels the call. */
typedef int (*vorlig_progress_fn)(const vorlig_progress_stage *stage, void *user, double fraction);

typedef struct vorlig_decode_options {
  uint32_t mode;
  uint32_t channel_order;
  uint64_t start_search_limit; /* symbol positions per channel order; 0 means 32,000 */
  const vorlig_allocator *allocator;
  double max_seconds; /* 0 means 360 */
  vorlig_progress_fn progress;
  void *progress_user;
} vorlig_decode_options;

typedef struct vorlig_decode_report {
  int32_t status;
  int32_t timing;
  int32_t channels_swapped;
  uint64_t start_symbol;
  uint64_t active_start_frame;
  uint64_t active_end_frame;
  double left_carrier;
  double right_carrier;
  /* How well the symbols hold their four phases (1: perfectly), the median over stretches of
   * sounding symbols away from gaps, for the best timing tried: a codec lowers it everywhere,
   * a dropout or a skip nowhere. */
  double left_coherence;
  double right_coherence;
  uint64_t packet_count;
  uint64_t body_bytes;
  int32_t start_matches;
} vorlig_decode_report;

/* Boundary i lies at i * samples_per_symbol + offset(i) samples from the active start. */
typedef struct vorlig_symbol_timing {
  double samples_per_symbol;
  uint32_t frozen;
  double frozen_offset;
  double *block_centres; /* in symbols */
  double *block_offsets; /* in samples */
  uint64_t block_count;
} vorlig_symbol_timing;

/* One recording's best stream; freed with vorlig_take_free. */
typedef struct vorlig_take {
  void *(*allocate)(void *user, size_t size);
  void (*free)(void *user, void *pointer);
  void *user;
  uint8_t *stream; /* whitened, from the start packet to the end of the symbols */
  uint64_t stream_length;
  uint64_t active_start_frame;
  uint64_t start_symbol;
  vorlig_symbol_timing left;
  vorlig_symbol_timing right;
} vorlig_take;

void vorlig_decode_options_init(vorlig_decode_options *options);
int vorlig_decode_audio(const float *left, const float *right, uint64_t frames, uint64_t stride,
                        double sample_rate, const vorlig_decode_options *options, vorlig_backup **out_backup,
                        vorlig_decode_report *out_report);
int vorlig_take_capture(const float *left, const float *right, uint64_t frames, uint64_t stride,
                        double sample_rate, const vorlig_decode_options *options, vorlig_take **out_take,
                        vorlig_decode_report *out_report);
const uint8_t *vorlig_take_stream(const vorlig_take *take, uint64_t *out_length);
void vorlig_take_free(vorlig_take *take);

/* ---- Merging takes ---- */

#define VORLIG_MAX_TAKES 16

/* Spectral and channel traits of a recording, for telling why no backup could be read from it:
 * band powers are mean powers per frequency relative to the carrier's core band (6-9.5 kHz),
 * over the recording's loud stretches. */
typedef struct vorlig_recording_traits_t {
  double carrier_share;       /* core band over the whole spectrum */
  double upper_band;          /* 12.5-15 kHz, where the carrier's symbols still need energy */
  double null_band;           /* 15.45-15.8 kHz, around the null at twice the carrier, where noise shows */
  double top_band;            /* 16.5-19.5 kHz, above the carrier's main lobe */
  double channel_correlation; /* of the two channels over the same stretches */
} vorlig_recording_traits_t;

int vorlig_recording_traits(const float *left, const float *right, uint64_t frames, uint64_t stride,
                            double sample_rate, const vorlig_allocator *allocator, vorlig_recording_traits_t *out);

typedef struct vorlig_merge_report {
  int32_t status;
  uint64_t packets_merged;
  uint64_t body_bytes;
  uint64_t failing_packet;
  /* -15: a take that read the packet where its place could not be proven, or the number of
   * takes when no take read it. */
  uint64_t failing_take;
  uint64_t single_copy_packets;
  uint64_t realignments;
} vorlig_merge_report;

typedef struct vorlig_merge_join {
  uint64_t packet_index;
  uint64_t take_index;
  uint64_t body_offset;
  uint64_t packet_length;
  uint64_t nibble_position;
  uint32_t chosen;
  double start_frame; /* -1 beyond the take's stream */
  double end_frame;
} vorlig_merge_join;

int vorlig_takes_merge(const vorlig_take *const *takes, uint64_t count, const vorlig_allocator *allocator,
                       vorlig_backup **out_backup, vorlig_merge_report *out_report,
                       vorlig_merge_join **out_joins, uint64_t *out_join_count);
void vorlig_merge_joins_free(vorlig_merge_join *joins, const vorlig_allocator *allocator);

#ifdef __cplusplus
}
#endif

#endif /* VORLIG_H */
