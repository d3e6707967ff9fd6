/* Merging takes of one backup: all takes are walked packet by packet in lockstep, each packet
 * is taken from a take that carries it intact, lost takes are realigned, and disagreeing takes
 * are refused. */
#include <stdlib.h>
#include <string.h>

#include "vorlig_internal.h"

#define MERGE_READ_MAX 260u
#define REALIGN_RANGE 4096u
#define MERGED_INITIAL 65536u
#define TABLE_INITIAL 4096u

enum { CURSOR_IN_STEP, CURSOR_LOST, CURSOR_EXHAUSTED };

typedef struct merge_cursor {
  const uint8_t *stream;
  uint64_t nibbles;
  uint64_t position;
  int state;
  int trusted;
  uint64_t realign_packet;
  uint64_t shift;
  int lost_placed; /* its place was proven (trusted or anchored) when it lost it */
  /* Realigned exactly where its own stream put it, counted from a place that was proven:
   * its stream vouches for the length of everything merged while it was lost, as one
   * unbroken recording would. */
  int anchored;
  /* this cycle */
  int intact;
  uint8_t bytes[MERGE_READ_MAX];
  uint64_t size;
} merge_cursor;

/* A packet that only realigned, not yet trusted takes carried. Their copy is taken on hold:
 * the walk goes on, and the hold is released once an anchored take proves its place (see
 * proves_place) while it carries a packet together with a take that has carried every packet
 * since the hold began (or is that take itself). An anchored take's stream runs unbroken in
 * length from a proven place to here, so the held copies sit where one recording puts them.
 * A walk that ends with the hold unreleased fails at the held packet, naming a take that read
 * it; a packet that no take reads fails there, naming no take. */
typedef struct merge_hold {
  int active;
  uint32_t carriers; /* takes that carried every packet since the hold began */
  uint64_t failing_packet;
  uint64_t failing_take; /* a take that read the held packet */
  uint64_t packets_merged;
  uint64_t single_copy_packets;
  uint64_t realignments;
} merge_hold;

typedef struct merge_state {
  vorlig_alloc_ctx a;
  merge_cursor cursors[VORLIG_MAX_TAKES];
  uint64_t count;
  uint8_t *merged;
  uint64_t merged_length;
  uint64_t merged_cap;
  uint64_t budget;
  uint64_t *offsets;
  uint64_t offsets_cap;
  uint64_t packets;
  int want_joins;
  vorlig_merge_join *joins;
  uint64_t join_count;
  uint64_t joins_cap;
  vorlig_merge_report *report;
  merge_hold hold;
} merge_state;

static uint8_t nibble_at(const uint8_t *stream, uint64_t q) {
  uint8_t b = stream[q >> 1];
  return (q & 1) ? (uint8_t)(b >> 4) : (uint8_t)(b & 15);
}

static uint8_t byte_at(const merge_cursor *c, uint64_t q) {
  if ((q & 1) == 0) return c->stream[q >> 1];
  return (uint8_t)(nibble_at(c->stream, q) | (nibble_at(c->stream, q + 1) << 4));
}

/* Reads one whitened packet from nibble position q at the given state, as vorlig_backup_packet_read
 * does over bytes, but straight from the nibbles and without copying them first: the same
 * rules, including that at most 260 bytes (and only whole bytes) are available.
 * On success *size is the packet's length in bytes and *after the state after it; the air
 * bytes are copied to out when it is given. */
static int read_at(const merge_cursor *c, uint64_t q, uint16_t state, uint8_t *out, uint64_t *size,
                   uint16_t *after) {
  if (q > c->nibbles) return VORLIG_ERR_TRUNCATED;
  uint64_t available = (c->nibbles - q) / 2;
  if (available > MERGE_READ_MAX) available = MERGE_READ_MAX;
  if (available < 3) return VORLIG_ERR_TRUNCATED;
  uint16_t s = state;
  uint8_t head[3];
  uint8_t plain = 0;
  for (int i = 0; i < 3; i++) {
    head[i] = byte_at(c, q + 2 * (uint64_t)i);
    plain = pw_unwhiten_byte(s, head[i]);
    s = pw_crc_step(s, plain);
  }
  uint64_t length = plain;
  if (available < length + 5) return VORLIG_ERR_TRUNCATED;
  uint64_t at = q + 6;
  if (out != NULL) memcpy(out, head, 3);
  for (uint64_t i = 0; i < length; i++, at += 2) {
    uint8_t b = byte_at(c, at);
    if (out != NULL) out[3 + i] = b;
    s = pw_crc_step(s, pw_unwhiten_byte(s, b));
  }
  uint16_t check = s;
  uint8_t b0 = byte_at(c, at), b1 = byte_at(c, at + 2);
  uint8_t lo = pw_unwhiten_byte(s, b0);
  s = pw_crc_step(s, lo);
  uint8_t hi = pw_unwhiten_byte(s, b1);
  s = pw_crc_step(s, hi);
  if ((uint16_t)(lo | (hi << 8)) != check) return VORLIG_ERR_CHECK;
  if (out != NULL) {
    out[3 + length] = b0;
    out[4 + length] = b1;
  }
  *size = length + 5;
  if (after != NULL) *after = s;
  return VORLIG_OK;
}

typedef enum { REALIGN_NOT_FOUND, REALIGN_FOUND, REALIGN_AMBIGUOUS } realign_result;

/* Plain tag and length of a packet whose whitened bytes start at state. */
static void packet_head(const uint8_t *bytes, uint16_t state, uint16_t *tag, uint8_t *length) {
  uint16_t s = state;
  uint8_t p0 = pw_unwhiten_byte(s, bytes[0]);
  s = pw_crc_step(s, p0);
  uint8_t p1 = pw_unwhiten_byte(s, bytes[1]);
  s = pw_crc_step(s, p1);
  *length = pw_unwhiten_byte(s, bytes[2]);
  *tag = (uint16_t)(p0 | (p1 << 8));
}

/* A position matches when its first good packet is the finish packet, or two packets in a row check. */
static int candidate_matches(const merge_cursor *c, uint64_t q, uint16_t state) {
  if (q > c->nibbles || c->nibbles - q < 10) return 0;
  uint8_t bytes[MERGE_READ_MAX];
  uint64_t size;
  uint16_t s = state;
  if (read_at(c, q, state, bytes, &size, &s) != VORLIG_OK) return 0;
  uint16_t tag;
  uint8_t length;
  packet_head(bytes, state, &tag, &length);
  if (tag == VORLIG_TAG_FINISH && length == 0) return 1;
  uint64_t size2;
  return read_at(c, q + 2 * size, s, bytes, &size2, NULL) == VORLIG_OK;
}

/* What the trusted (else anchored) takes in step carry from the expected position on: the next
 * packet and, unless it is the finish packet, the one after it, read ahead without moving any
 * take. */
typedef struct realign_reference {
  int present;
  int packets;
  int finish;
  uint64_t length;
  uint8_t bytes[2 * MERGE_READ_MAX];
} realign_reference;

static void reference_read(const merge_state *m, uint16_t state, realign_reference *ref) {
  memset(ref, 0, sizeof *ref);
  /* Trusted takes first; else a take back exactly in its own place shows the way as well. */
  for (int pass = 0; pass < 2; pass++) {
    for (uint64_t t = 0; t < m->count; t++) {
      const merge_cursor *c = &m->cursors[t];
      if (c->state != CURSOR_IN_STEP || !(pass == 0 ? c->trusted : c->anchored)) continue;
      uint64_t size;
      uint16_t after;
      if (read_at(c, c->position, state, ref->bytes, &size, &after) != VORLIG_OK) continue;
      ref->present = 1;
      ref->packets = 1;
      ref->length = size;
      uint16_t tag;
      uint8_t length;
      packet_head(ref->bytes, state, &tag, &length);
      ref->finish = tag == VORLIG_TAG_FINISH && length == 0;
      uint64_t size2;
      if (!ref->finish &&
          read_at(c, c->position + 2 * size, after, ref->bytes + size, &size2, NULL) == VORLIG_OK) {
        ref->packets = 2;
        ref->length += size2;
      }
      return;
    }
  }
}

/* Whether the lost take carries the reference's bytes at nibble position q. */
static int agrees(const merge_cursor *c, uint64_t q, const realign_reference *ref) {
  if (q > c->nibbles || (c->nibbles - q) / 2 < ref->length) return 0;
  for (uint64_t j = 0; j < ref->length; j++)
    if (byte_at(c, q + 2 * j) != ref->bytes[j]) return 0;
  return 1;
}

/* A place matches by the packets it reads (candidate_matches). Packet boundaries often share
 * their rolling state (after the check bytes it takes only 256 values), so a place that
 * checks can still be the wrong one: when trusted takes in step show what comes next, only
 * a place that carries those bytes is taken. */
static realign_result realign_take(const merge_cursor *c, uint16_t state, const realign_reference *ref,
                                   uint64_t *out_position) {
  uint64_t p = c->position;
  int matches = 0;
  uint64_t found = 0;
  for (uint64_t i = 0; i <= REALIGN_RANGE; i++) {
    /* A take that lost a proven place and matches exactly where its own stream puts it reads
     * on as one unbroken recording would; other matches are boundaries sharing the state. */
    if (i == 1 && matches == 1 && c->lost_placed) break;
    for (int side = 0; side < 2; side++) {
      uint64_t q;
      if (side == 0) {
        if (p > UINT64_MAX - i) continue;
        q = p + i;
      } else {
        if (i == 0 || i > p) continue;
        q = p - i;
      }
      if (q > c->nibbles || c->nibbles - q < 10) continue;
      if (ref->present) {
        if (!agrees(c, q, ref)) continue;
        /* Agreeing with two good packets, or with the finish packet, is already a match. */
        if (ref->packets < 2 && !ref->finish && !candidate_matches(c, q, state)) continue;
      } else if (!candidate_matches(c, q, state)) {
        continue;
      }
      if (++matches > 1) return REALIGN_AMBIGUOUS;
      found = q;
    }
  }
  if (matches == 0) return REALIGN_NOT_FOUND;
  *out_position = found;
  return REALIGN_FOUND;
}

static uint64_t packet_end(const merge_state *m, uint64_t d) {
  return d + 1 < m->packets ? m->offsets[d + 1] : m->merged_length;
}

static int packets_equal(const merge_state *m, uint64_t d, uint64_t e) {
  uint64_t ld = packet_end(m, d) - m->offsets[d];
  uint64_t le = packet_end(m, e) - m->offsets[e];
  return ld == le && memcmp(m->merged + m->offsets[d], m->merged + m->offsets[e], (size_t)ld) == 0;
}

/* A realigned take is trusted again once the stream since its realignment is long enough
 * and does not repeat itself within the window (a repeat could have fooled the realignment). */
static int confirm_alignment(const merge_state *m, uint64_t s, uint64_t window) {
  uint64_t n = m->packets;
  if (s >= n) return 0;
  if (2 * (m->merged_length - m->offsets[s]) <= window) return 0;
  for (uint64_t k = 1; s + k < n && 2 * (m->offsets[s + k] - m->offsets[s]) <= window; k++) {
    int differs = 0;
    for (uint64_t d = s; d + k < n && !differs; d++) differs = !packets_equal(m, d, d + k);
    if (!differs) return 0;
  }
  for (uint64_t k = 1; k <= s && 2 * (m->offsets[s] - m->offsets[s - k]) <= window; k++) {
    int differs = 0;
    for (uint64_t d = s; d < n && !differs; d++) differs = !packets_equal(m, d, d - k);
    if (!differs) return 0;
  }
  return 1;
}

static int grow(merge_state *m, void **buffer, uint64_t *cap, uint64_t need, uint64_t elem, uint64_t limit) {
  if (need <= *cap) return VORLIG_OK;
  uint64_t next = *cap ? *cap : (elem == 1 ? MERGED_INITIAL : TABLE_INITIAL);
  while (next < need) next = next > UINT64_MAX / 2 ? need : next * 2;
  if (limit && next > limit) next = limit;
  if (next < need) return VORLIG_ERR_TOO_LARGE;
  void *fresh = vorlig_alloc_array(&m->a, next, elem);
  if (fresh == NULL) return VORLIG_ERR_NO_MEMORY;
  if (*buffer != NULL) {
    memcpy(fresh, *buffer, (size_t)(*cap * elem));
    vorlig_release(&m->a, *buffer);
  }
  *buffer = fresh;
  *cap = next;
  return VORLIG_OK;
}

static int add_join(merge_state *m, uint64_t take, uint64_t length, int chosen) {
  if (!m->want_joins) return VORLIG_OK;
  void *buf = m->joins;
  int rc = grow(m, &buf, &m->joins_cap, m->join_count + 1, sizeof(vorlig_merge_join), 0);
  m->joins = (vorlig_merge_join *)buf;
  if (rc != VORLIG_OK) return rc;
  vorlig_merge_join *j = &m->joins[m->join_count++];
  memset(j, 0, sizeof *j);
  j->packet_index = m->packets;
  j->take_index = take;
  j->body_offset = m->merged_length;
  j->packet_length = length;
  j->nibble_position = m->cursors[take].position;
  j->chosen = (uint32_t)chosen;
  return VORLIG_OK;
}

static int fail(merge_state *m, int status, uint64_t take) {
  m->report->failing_packet = m->packets;
  m->report->failing_take = take;
  return status;
}

/* Starts a hold on the packet being merged, which only untrusted takes carried. */
static void hold_begin(merge_state *m) {
  merge_hold *h = &m->hold;
  h->active = 1;
  h->failing_packet = m->packets;
  h->failing_take = m->count;
  h->packets_merged = m->report->packets_merged;
  h->single_copy_packets = m->report->single_copy_packets;
  h->realignments = m->report->realignments;
  h->carriers = 0;
  for (uint64_t t = 0; t < m->count; t++) {
    if (!m->cursors[t].intact) continue;
    h->carriers |= (uint32_t)1 << t;
    if (h->failing_take == m->count) h->failing_take = t;
  }
}

/* A take back exactly in its own place proves it once its stream has checked unbroken through
 * a realignment window since it came back, or through the finish packet: its stream then reads
 * as one recording from a proven place on. Called after the packet is appended. */
static int proves_place(const merge_state *m, const merge_cursor *c, int finish) {
  if (!c->intact || !c->anchored || c->realign_packet >= m->packets) return 0;
  return finish || 2 * (m->merged_length - m->offsets[c->realign_packet]) > REALIGN_RANGE;
}

/* After a cycle's reading: a holding take that did not carry the packet no longer vouches for
 * the held stretch (non-zero: none is left, the hold fails). */
static int hold_follow(merge_state *m) {
  merge_hold *h = &m->hold;
  for (uint64_t t = 0; t < m->count; t++)
    if (!m->cursors[t].intact) h->carriers &= ~((uint32_t)1 << t);
  return h->carriers == 0;
}

/* After the packet is appended: the hold is released when a holding take proves its place, or
 * a take outside the holders does while carrying the packet with them (it did not carry the
 * held packet, so it was lost over it and came back where its own stream put it). */
static void hold_release(merge_state *m, int finish) {
  merge_hold *h = &m->hold;
  for (uint64_t t = 0; t < m->count && h->active; t++)
    if (proves_place(m, &m->cursors[t], finish)) h->active = 0;
}

/* The failure of a hold that was never released: the held packet, named with a take that read
 * it, and the report as it stood there. */
static int hold_fail(merge_state *m) {
  const merge_hold *h = &m->hold;
  m->report->failing_packet = h->failing_packet;
  m->report->failing_take = h->failing_take;
  m->report->packets_merged = h->packets_merged;
  m->report->single_copy_packets = h->single_copy_packets;
  m->report->realignments = h->realignments;
  return VORLIG_ERR_BROKEN_EVERYWHERE;
}

static int merge_walk(merge_state *m) {
  uint16_t expected = VORLIG_INITIAL_STATE;
  for (;;) {
    /* 1. Realignment of lost takes. */
    realign_reference ref_ahead;
    int ref_read = 0;
    for (uint64_t t = 0; t < m->count; t++) {
      merge_cursor *c = &m->cursors[t];
      if (c->state != CURSOR_LOST) continue;
      if (!ref_read) {
        reference_read(m, expected, &ref_ahead);
        ref_read = 1;
      }
      uint64_t found = 0;
      realign_result r = realign_take(c, expected, &ref_ahead, &found);
      if (r == REALIGN_FOUND) {
        c->anchored = c->lost_placed && found == c->position;
        c->shift = found > c->position ? found - c->position : c->position - found;
        c->position = found;
        c->state = CURSOR_IN_STEP;
        c->trusted = 0;
        c->realign_packet = m->packets;
        m->report->realignments++;
      } else if (r == REALIGN_NOT_FOUND && (c->position > c->nibbles || c->nibbles - c->position < 10)) {
        /* However long a take stays lost, it keeps looking while its stream lasts: after a
         * long dropout it may be the only carrier of what another take loses later. */
        c->state = CURSOR_EXHAUSTED;
      }
    }
    /* 2-3. Reading: trusted takes in step first, then the untrusted ones. */
    int any_in_step = 0;
    int64_t reference = -1;
    uint16_t after_reference = 0;
    uint64_t carriers = 0;
    int trusted_carried = 0;
    for (int pass = 0; pass < 2; pass++) {
      for (uint64_t t = 0; t < m->count; t++) {
        merge_cursor *c = &m->cursors[t];
        if (pass == 0) c->intact = 0;
        if (c->state != CURSOR_IN_STEP || c->trusted != (pass == 0)) continue;
        any_in_step = 1;
        if (c->position > c->nibbles || c->nibbles - c->position < 2) continue;
        uint16_t after = 0;
        if (read_at(c, c->position, expected, c->bytes, &c->size, &after) != VORLIG_OK) continue;
        if (reference < 0) {
          reference = (int64_t)t;
          after_reference = after;
        } else {
          const merge_cursor *r = &m->cursors[reference];
          if (r->size != c->size || memcmp(r->bytes, c->bytes, (size_t)c->size) != 0)
            return fail(m, VORLIG_ERR_DIFFERENT_BACKUPS, t);
        }
        c->intact = 1;
        carriers++;
        if (c->trusted) trusted_carried = 1;
      }
    }
    /* 4. No take read the packet: it is missing, whatever is on hold. */
    if (carriers == 0) return fail(m, any_in_step ? VORLIG_ERR_BROKEN_EVERYWHERE : VORLIG_ERR_UNALIGNED, m->count);
    if (m->hold.active && hold_follow(m)) return hold_fail(m);
    /* A packet needs a trusted carrier, or goes on hold when only realigned takes carry it. */
    if (!trusted_carried && !m->hold.active) hold_begin(m);
    const merge_cursor *ref = &m->cursors[reference];
    uint64_t length = ref->size;
    uint16_t tag;
    uint8_t plen;
    packet_head(ref->bytes, expected, &tag, &plen);
    /* 5. */
    if (m->packets == 0 && !(tag == VORLIG_TAG_START && plen == 0)) return fail(m, VORLIG_ERR_NO_START, 0);
    /* 6. Joins, in take order. */
    for (uint64_t t = 0; t < m->count; t++) {
      if (!m->cursors[t].intact) continue;
      int rc = add_join(m, t, length, (int64_t)t == reference);
      if (rc != VORLIG_OK) return fail(m, rc, 0);
    }
    /* 7. Append. */
    {
      void *buf = m->offsets;
      int rc = grow(m, &buf, &m->offsets_cap, m->packets + 1, sizeof(uint64_t), 0);
      m->offsets = (uint64_t *)buf;
      if (rc != VORLIG_OK) return fail(m, rc, 0);
      m->offsets[m->packets] = m->merged_length;
      if (m->merged_length + length > m->budget) return fail(m, VORLIG_ERR_TOO_LARGE, 0);
      buf = m->merged;
      rc = grow(m, &buf, &m->merged_cap, m->merged_length + length, 1, m->budget);
      m->merged = (uint8_t *)buf;
      if (rc != VORLIG_OK) return fail(m, rc, 0);
      memcpy(m->merged + m->merged_length, ref->bytes, (size_t)length);
      m->merged_length += length;
      m->packets++;
    }
    const int finish = m->packets >= 2 && tag == VORLIG_TAG_FINISH && plen == 0;
    /* 8. Trust comes back once a realigned take's copies are confirmed. */
    for (uint64_t t = 0; t < m->count; t++) {
      merge_cursor *c = &m->cursors[t];
      if (!c->intact || c->trusted) continue;
      if (confirm_alignment(m, c->realign_packet, c->shift + REALIGN_RANGE)) c->trusted = 1;
    }
    if (m->hold.active) hold_release(m, finish);
    /* 9. */
    m->report->packets_merged = m->packets;
    m->report->failing_packet = m->packets;
    if (carriers == 1) m->report->single_copy_packets++;
    /* 10. Advance. */
    for (uint64_t t = 0; t < m->count; t++) {
      merge_cursor *c = &m->cursors[t];
      if (c->state == CURSOR_EXHAUSTED) continue;
      if (c->state == CURSOR_IN_STEP && !c->intact) {
        c->lost_placed = c->trusted || c->anchored;
        c->state = CURSOR_LOST;
      }
      if (c->position > UINT64_MAX - 2 * length) c->state = CURSOR_EXHAUSTED;
      else c->position += 2 * length;
    }
    /* 11. */
    expected = after_reference;
    if (finish) return m->hold.active ? hold_fail(m) : VORLIG_OK;
  }
}

/* Where nibble q of a take's stream lies in its recording, in frames. */
static double symbol_frame(const vorlig_take *take, uint64_t q) {
  if (q > 2 * take->stream_length) return -1;
  double m = (double)take->start_symbol + (double)q + 1;
  const vorlig_symbol_timing *ch[2] = {&take->left, &take->right};
  double sum = 0;
  for (int k = 0; k < 2; k++) {
    double t = m * ch[k]->samples_per_symbol + vorlig_symbol_timing_offset(ch[k], m);
    if (t < 0) t = 0;
    sum += t;
  }
  return (double)take->active_start_frame + sum / 2;
}

static void merge_release(merge_state *m) {
  vorlig_release(&m->a, m->merged);
  vorlig_release(&m->a, m->offsets);
  vorlig_release(&m->a, m->joins);
}

int vorlig_takes_merge(const vorlig_take *const *takes, uint64_t count, const vorlig_allocator *allocator,
                       vorlig_backup **out_backup, vorlig_merge_report *out_report,
                       vorlig_merge_join **out_joins, uint64_t *out_join_count) {
  vorlig_merge_report scratch;
  vorlig_merge_report *report = out_report ? out_report : &scratch;
  memset(report, 0, sizeof *report);
  if (out_backup != NULL) *out_backup = NULL;
  if (out_joins != NULL) *out_joins = NULL;
  if (out_join_count != NULL) *out_join_count = 0;
  merge_state m;
  memset(&m, 0, sizeof m);
  int bad = vorlig_allocator_resolve(allocator, &m.a) != VORLIG_OK || takes == NULL || count < 1 ||
            count > VORLIG_MAX_TAKES || out_backup == NULL || (out_joins != NULL && out_join_count == NULL);
  uint64_t longest = 0;
  for (uint64_t t = 0; !bad && t < count; t++) {
    const vorlig_take *k = takes[t];
    if (k == NULL || k->stream_length > (((uint64_t)1 << 62) - 1) || (k->stream == NULL && k->stream_length != 0)) {
      bad = 1;
      break;
    }
    if (k->stream_length > longest) longest = k->stream_length;
  }
  if (bad) {
    report->status = VORLIG_ERR_ARG;
    return VORLIG_ERR_ARG;
  }
  m.count = count;
  m.report = report;
  m.want_joins = out_joins != NULL;
  m.budget = 2 * longest + 4096;
  for (uint64_t t = 0; t < count; t++) {
    merge_cursor *c = &m.cursors[t];
    c->stream = takes[t]->stream;
    c->nibbles = 2 * takes[t]->stream_length;
    c->state = CURSOR_IN_STEP;
    c->trusted = 1;
  }
  int rc = merge_walk(&m);
  vorlig_backup *backup = NULL;
  if (rc == VORLIG_OK) {
    rc = vorlig_backup_build(m.merged, m.merged_length, &m.a, &backup, NULL);
    if (rc == VORLIG_OK && backup->body_length != m.merged_length) {
      vorlig_backup_free(backup);
      backup = NULL;
      rc = VORLIG_ERR_OBJECT_RULE;
    }
  }
  if (rc == VORLIG_OK) {
    for (uint64_t j = 0; j < m.join_count; j++) {
      vorlig_merge_join *jn = &m.joins[j];
      const vorlig_take *k = takes[jn->take_index];
      jn->start_frame = symbol_frame(k, jn->nibble_position);
      jn->end_frame = symbol_frame(k, jn->nibble_position + 2 * jn->packet_length);
    }
    *out_backup = backup;
    if (out_joins != NULL) {
      *out_joins = m.joins;
      *out_join_count = m.join_count;
      m.joins = NULL;
    }
    report->body_bytes = m.merged_length;
    report->failing_packet = 0;
    report->failing_take = 0;
  }
  merge_release(&m);
  report->status = rc;
  return rc;
}

void vorlig_merge_joins_free(vorlig_merge_join *joins, const vorlig_allocator *allocator) {
  if (joins == NULL) return;
  vorlig_alloc_ctx a;
  if (vorlig_allocator_resolve(allocator, &a) != VORLIG_OK) return;
  vorlig_release(&a, joins);
}
