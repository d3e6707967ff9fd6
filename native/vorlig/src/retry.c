/* Retry of a failed packet against its check.
 * Noise puts a symbol's errors where its phase lay near the edge of its quarter; each such
 * symbol changes the two steps it takes part in. A packet that fails its check is read again
 * with its least reliable symbols moved to their next quarter, one or two at a time. A retry
 * is kept only where it can be trusted: few doubtful symbols in the packet (a burst or a
 * dropout is beyond one or two moves), the packet's check passes, and the next packet reads
 * from the state it leaves (itself retried at most once more), or it is the finish packet. */
#include "vorlig_internal.h"

#define RETRY_SYMBOLS 8u     /* least reliable symbols tried, alone and in pairs */
#define RETRY_DOUBTFUL 20    /* a symbol below this trust is doubtful */
#define RETRY_DOUBTFUL_MAX 12u /* more doubtful symbols in a packet: no retry */
#define RETRY_PACKET 260u

/* Moves symbol i of channel ch (0 high, 1 low) by d quarters (or back with -d). */
static void retry_move(retry_ctx *r, int ch, uint64_t i, int d) {
  for (int k = 0; k < 2; k++) {
    if (i + (uint64_t)k < 1) continue;
    uint64_t q = i + (uint64_t)k - 1; /* steps i - 1 (gains d) and i (loses d) */
    if (q < r->first || q >= r->first + 2 * r->count) continue;
    int shift = ch == 0 ? 2 : 0;
    int field = (r->nibbles[q] >> shift) & 3;
    field = (field + (k == 0 ? d : -d) + 8) & 3;
    r->nibbles[q] = (uint8_t)((r->nibbles[q] & ~(3 << shift)) | (field << shift));
    uint64_t b = (q - r->first) / 2;
    r->bytes[b] = (uint8_t)(r->nibbles[r->first + 2 * b] | (r->nibbles[r->first + 2 * b + 1] << 4));
  }
}

static int retry_packet(retry_ctx *r, uint64_t off, uint16_t state, uint64_t index, int depth);

/* Whether the packet at off reads from state and the stream goes on well after it. */
static int retry_accepts(retry_ctx *r, uint64_t off, uint16_t state, uint64_t index, int depth) {
  uint8_t plain[RETRY_PACKET];
  uint64_t size = 0;
  if (vorlig_backup_packet_read(r->bytes + off, r->count - off, 1, &state, plain, &size) != VORLIG_OK) return 0;
  uint16_t tag = (uint16_t)(plain[0] | (plain[1] << 8));
  if (index == 0 && !(tag == VORLIG_TAG_START && plain[2] == 0)) return 0;
  if (index >= 1 && tag == VORLIG_TAG_FINISH && plain[2] == 0) return 1;
  uint16_t next = state;
  int rc = vorlig_backup_packet_read(r->bytes + off + size, r->count - off - size, 1, &next, NULL, NULL);
  if (rc == VORLIG_OK) return 1;
  return rc == VORLIG_ERR_CHECK && depth > 0 && retry_packet(r, off + size, state, index + 1, depth - 1);
}

typedef struct retry_symbol {
  uint8_t trust;
  uint8_t ch;
  int8_t d;
  uint64_t i;
} retry_symbol;

/* Retries the packet at byte off (read from state); on success the moves stay made. */
static int retry_packet(retry_ctx *r, uint64_t off, uint16_t state, uint64_t index, int depth) {
  if (r->count - off < 5) return 0;
  /* The packet's extent as its header reads (a move may change it; the next packet checks). */
  uint16_t s = state;
  uint8_t b0 = pw_unwhiten_byte(s, r->bytes[off]);
  s = pw_crc_step(s, b0);
  uint8_t b1 = pw_unwhiten_byte(s, r->bytes[off + 1]);
  s = pw_crc_step(s, b1);
  uint64_t span = (uint64_t)pw_unwhiten_byte(s, r->bytes[off + 2]) + 5;
  if (span > r->count - off) span = r->count - off;
  retry_symbol least[RETRY_SYMBOLS];
  unsigned kept = 0, doubtful = 0;
  /* Symbols i0..i1 make the packet's steps; the first is left alone, as moving it would
   * change the packet before, which has been read already. */
  uint64_t i0 = r->first + 2 * off + 1, i1 = r->first + 2 * (off + span);
  if (i1 >= r->symbols) i1 = r->symbols - 1;
  for (int ch = 0; ch < 2; ch++) {
    for (uint64_t i = i0; i <= i1; i++) {
      uint8_t v = r->soft[ch][i];
      retry_symbol x = {(uint8_t)(v & 0x7F), (uint8_t)ch, (int8_t)(v & 0x80 ? -1 : 1), i};
      if (x.trust < RETRY_DOUBTFUL && ++doubtful > RETRY_DOUBTFUL_MAX) return 0;
      /* Insertion into the few least trusted so far. */
      unsigned at = kept < RETRY_SYMBOLS ? kept++ : RETRY_SYMBOLS;
      if (at == RETRY_SYMBOLS) {
        if (x.trust >= least[RETRY_SYMBOLS - 1].trust) continue;
        at = RETRY_SYMBOLS - 1;
      }
      while (at > 0 && least[at - 1].trust > x.trust) {
        least[at] = least[at - 1];
        at--;
      }
      least[at] = x;
    }
  }
  for (unsigned a = 0; a < kept; a++) {
    retry_move(r, least[a].ch, least[a].i, least[a].d);
    if (retry_accepts(r, off, state, index, depth)) return 1;
    for (unsigned b = a + 1; b < kept; b++) {
      retry_move(r, least[b].ch, least[b].i, least[b].d);
      if (retry_accepts(r, off, state, index, depth)) return 1;
      retry_move(r, least[b].ch, least[b].i, -least[b].d);
    }
    retry_move(r, least[a].ch, least[a].i, -least[a].d);
  }
  return 0;
}

/* Walks the stream from the start packet, retrying each packet that fails its check. */
void vorlig_retry_stream(retry_ctx *r) {
  uint16_t state = VORLIG_INITIAL_STATE;
  uint64_t off = 0;
  for (uint64_t index = 0;; index++) {
    uint16_t s = state;
    uint8_t plain[RETRY_PACKET];
    uint64_t size = 0;
    int rc = vorlig_backup_packet_read(r->bytes + off, r->count - off, 1, &s, plain, &size);
    if (rc == VORLIG_ERR_CHECK && retry_packet(r, off, state, index, 1)) {
      s = state;
      rc = vorlig_backup_packet_read(r->bytes + off, r->count - off, 1, &s, plain, &size);
    }
    if (rc != VORLIG_OK) return;
    uint16_t tag = (uint16_t)(plain[0] | (plain[1] << 8));
    if (index == 0 && !(tag == VORLIG_TAG_START && plain[2] == 0)) return;
    if (index >= 1 && tag == VORLIG_TAG_FINISH && plain[2] == 0) return;
    state = s;
    off += size;
  }
}
