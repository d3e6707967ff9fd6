/* The take reader: demodulates one whole recording into bits first (take_signal.c), then
 * reads packet by packet, repairing what it can (bit flips, re-demodulation with shifted
 * timing and clock, resynchronisation on check bytes). */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "pocketwire.h"
#include "pocketwire_internal.h"

#define MIN_DATA_BITS 40u /* the smallest packet (or end marker) on the air */
#define HEADER_BITS 24u
/* Windows, in bits. */
#define FLIP_WINDOW 1728u      /* a pattern packet on the air */
#define PAIR_SPAN 64u          /* second flipped bit at most 63 bits after the first */
#define REDEMOD_MIN_BITS 48u
#define REDEMOD_FIRST_BITS 384u /* a patch packet on the air */
#define RESYNC_LOOK_AHEAD 4000u

/* A repair is kept only where it can be trusted. Each bit's reliability weighs its two
 * symbols' least-squares carrier phasors: their agreement, their fit to the window and
 * their level against the take's typical symbol (about 1 for a clean bit; low or negative
 * where noise bent the phase, spoilt the fit or raised the level). */
#define PRISTINE 0.5 /* every bit of a packet at least this: the audio shows no damage */
#define DOUBTFUL 0.0 /* a bit below this is no better than a guess */
/* Audio that shows damage: flips only among this many least reliable bits, and none when
 * more bits than this are doubtful (a burst, which no one or two flips can mend). */
#define CHASE_BITS 6u
#define DOUBTFUL_MAX 6u
/* A re-demodulated packet may hold at most this many doubtful bits. */
#define REDEMOD_DOUBTFUL_MAX 2u
/* Symbols before a failing packet that, with the packet's own, give the typical symbol
 * (their median level). */
#define REFERENCE_SYMBOLS 1024u
/* Clock offsets tried by a re-demodulation: -600..600 ppm in steps of 10. */
#define REDEMOD_OFFSETS 121

static size_t min_size(size_t a, size_t b) { return a < b ? a : b; }
static size_t max_size(size_t a, size_t b) { return a > b ? a : b; }

/* ---- Reading bytes at any bit position ---- */

/* The byte starting at every bit position (least-significant bit first), 0 where fewer
 * than eight bits are left: the searches read a byte with one load. */
typedef struct bit_view {
  const uint8_t *bytes;
  size_t size; /* bits */
} bit_view;

static void fill_bytes(const uint8_t *bits, size_t n, uint8_t *bytes) {
  memset(bytes, 0, n);
  if (n < 8) return;
  uint32_t v = 0;
  for (size_t p = n; p-- > 0;) {
    v = ((v << 1) | (bits[p] & 1u)) & 0xFFu;
    if (p + 8 <= n) bytes[p] = (uint8_t)v;
  }
}

typedef struct raw_read {
  uint8_t payload[256];
  size_t length;
  uint16_t tag;
  size_t next;
  uint16_t state;
} raw_read;

/* Unwhitens the byte at p and advances the state; `extent` tracks how far the read looked,
 * so a search can tell which flipped bits cannot change its outcome. */
static inline uint8_t take_byte(const bit_view *b, size_t p, uint16_t *state, size_t *extent) {
  const uint8_t plain = pw_unwhiten_byte(*state, b->bytes[p]);
  *state = pw_crc_step(*state, plain);
  if (p + 8 > *extent) *extent = p + 8;
  return plain;
}

/* The end marker at v; `extent` grows to the byte where the reading stopped, as a byte by
 * byte read would leave it. */
static int end_marker_read(const bit_view *b, size_t v, uint16_t s, size_t *extent) {
  if (v > b->size || b->size - v < 40) return 0;
  const uint8_t air[PW_END_MARKER_LENGTH] = {b->bytes[v], b->bytes[v + 8], b->bytes[v + 16], b->bytes[v + 24],
                                               b->bytes[v + 32]};
  const unsigned matched = pw_end_marker_matched(s, air, NULL);
  const size_t stop = v + 8 * (matched < PW_END_MARKER_LENGTH ? matched + 1 : PW_END_MARKER_LENGTH);
  if (stop > *extent) *extent = stop;
  return matched == PW_END_MARKER_LENGTH;
}

/* The part of a packet read after its header: payload bytes from `k0` on (the earlier ones
 * are the caller's), the check bytes and the look-ahead; `s` is the state before payload
 * byte k0. */
static int read_rest(const bit_view *b, size_t v, uint16_t s, uint16_t tag, size_t n, size_t k0, int mode,
                     raw_read *out, size_t *extent) {
  const size_t len = b->size;
  for (size_t k = k0; k < n; ++k) out->payload[k] = take_byte(b, v + 24 + 8 * k, &s, extent);
  const size_t p = v + 24 + 8 * n;
  const uint16_t c = s;
  if (take_byte(b, p, &s, extent) != (c & 0xFFu)) return 0;
  if (take_byte(b, p + 8, &s, extent) != (c >> 8)) return 0;
  out->length = n;
  out->tag = tag;
  out->next = p + 16;
  out->state = s;
  if (mode == PW_LOOK_NONE) return 1;
  const int strict = mode == PW_LOOK_STRICT;
  const size_t next = out->next;
  if (len - next < HEADER_BITS) return !strict;
  uint16_t t = s;
  const uint8_t t0 = take_byte(b, next, &t, extent);
  if (t0 == 0xC3) return !strict || end_marker_read(b, next, s, extent);
  const uint8_t t1 = take_byte(b, next + 8, &t, extent);
  const uint8_t nl = take_byte(b, next + 16, &t, extent);
  const uint16_t next_tag = (uint16_t)(t0 | (t1 << 8));
  if (strict) return pw_tag_known(next_tag) && pw_tag_length_ok(next_tag, nl);
  return !pw_tag_known(next_tag) || pw_tag_length_ok(next_tag, nl);
}

/* The header of a packet at v: its tag and length when they allow a read, and the state
 * after them. */
static int read_header(const bit_view *b, size_t v, uint16_t *s, uint16_t *tag, size_t *n, size_t *extent) {
  const size_t len = b->size;
  if (v > len || len - v < 40) return 0;
  const uint8_t lo = take_byte(b, v, s, extent);
  const uint8_t hi = take_byte(b, v + 8, s, extent);
  *n = take_byte(b, v + 16, s, extent);
  *tag = (uint16_t)(lo | (hi << 8));
  if (pw_tag_known(*tag) && !pw_tag_length_ok(*tag, *n)) return 0;
  return len - v >= 40 + 8 * *n;
}

static int read_packet(const bit_view *b, size_t v, uint16_t s, int mode, raw_read *out, size_t *extent) {
  uint16_t tag = 0;
  size_t n = 0;
  if (!read_header(b, v, &s, &tag, &n, extent)) return 0;
  return read_rest(b, v, s, tag, n, 0, mode, out, extent);
}

/* Whether the first 24 bits read as a known tag with a valid length; gives the length. */
static int header_known(const uint8_t *bits, uint16_t s, size_t *n) {
  uint8_t b[3];
  for (int k = 0; k < 3; ++k) {
    uint32_t v = 0;
    for (int j = 7; j >= 0; --j) v = (v << 1) | (bits[8 * k + j] & 1u);
    const uint8_t plain = pw_unwhiten_byte(s, (uint8_t)v);
    s = pw_crc_step(s, plain);
    b[k] = plain;
  }
  const uint16_t tag = (uint16_t)(b[0] | (b[1] << 8));
  if (!pw_tag_known(tag) || !pw_tag_length_ok(tag, b[2])) return 0;
  *n = b[2];
  return 1;
}

/* ---- Gaps ---- */

int pw_take_push_gap(pw_take *take, uint64_t packet_index, uint64_t start, uint32_t open, uint64_t end) {
  if (!take) return PW_ERR_ARG;
  if (take->gap_count > 0 && take->gaps[take->gap_count - 1].packet_index == packet_index) {
    pw_take_gap *g = &take->gaps[take->gap_count - 1];
    g->open = open ? 1 : 0;
    g->end = open ? 0 : end;
    return PW_OK;
  }
  if (take->gap_count >= PW_TAKE_MAX_GAPS) return PW_ERR_SPACE;
  pw_take_gap *g = &take->gaps[take->gap_count++];
  g->start = start;
  g->open = open ? 1 : 0;
  g->end = open ? 0 : end;
  g->packet_index = packet_index;
  return PW_OK;
}

/* ---- The reader ---- */

/* One clock offset of a re-demodulation and the bits it gave. */
typedef struct candidate {
  pw_redemodulator dem;
  pw_bit_list list;
  size_t target;
  double ppm;
  uint8_t bits[FLIP_WINDOW];
} candidate;

typedef struct weighed_bit {
  double reliability;
  size_t offset; /* from the packet's first bit */
} weighed_bit;

typedef struct take_reader {
  const pw_allocator *allocator;
  const float *samples;
  size_t count;
  double rate;
  double l;
  uint8_t *bits;  /* data bits, one per byte */
  uint8_t *bytes; /* the byte at every bit position */
  size_t size;
  const pw_phasor *symbols; /* the first pass's, by take position */
  size_t symbol_count;
  size_t offset; /* take position of data position 0 */
  pw_take *take;
  int no_memory;
  size_t v;
  uint16_t s;
  int flips, redemods, resyncs;
  size_t j;
  /* Working space of the searches. */
  weighed_bit weighed[FLIP_WINDOW];
  size_t single_extent[FLIP_WINDOW];
  double levels[REFERENCE_SYMBOLS + FLIP_WINDOW + 1];
  pw_phasor phasors[FLIP_WINDOW];
  candidate candidates[REDEMOD_OFFSETS];
} take_reader;

static bit_view view_of(const take_reader *r) {
  bit_view b = {r->bytes, r->size};
  return b;
}

static size_t take_pos(const take_reader *r, size_t v) { return v + r->offset; }

/* Recomputes the cached bytes that cover bits [from, to). */
static void refresh(take_reader *r, size_t from, size_t to) {
  const size_t n = r->size;
  if (n < 8) return;
  const size_t lo = from >= 7 ? from - 7 : 0;
  const size_t hi = min_size(to, n - 8 + 1);
  for (size_t q = lo; q < hi; ++q) {
    uint32_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 1) | r->bits[q + (size_t)k];
    r->bytes[q] = (uint8_t)v;
  }
}

static void flip(take_reader *r, size_t p) {
  r->bits[p] ^= 1u;
  refresh(r, p, p + 1);
}

static void record(take_reader *r, const raw_read *read, int method) {
  pw_take *t = r->take;
  if (t->packet_count == t->packet_capacity) {
    size_t capacity = (size_t)t->packet_capacity;
    void *items = t->packets;
    if (!pw_grow(r->allocator, &items, &capacity, sizeof(pw_take_packet))) {
      r->no_memory = 1;
      return;
    }
    t->packets = items;
    t->packet_capacity = capacity;
  }
  pw_take_packet *p = &t->packets[t->packet_count++];
  memset(p, 0, sizeof *p);
  memcpy(p->payload, read->payload, read->length);
  p->length = (uint8_t)read->length;
  p->bit_position = take_pos(r, r->v);
  p->tag = read->tag;
  p->method = (uint8_t)method;
  if (method == PW_READ_REDEMODULATED) ++t->redemodulated;
  if (!pw_tag_known(read->tag)) ++t->unknown_packets;
}

static int compare_doubles(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* The typical symbol level about a packet at data position v: the median over the symbols
 * just read (or the lead-in) and the packet's own, which are nearly all clean even where a
 * burst struck; 0 when there is none to go by. */
static double reference_level(take_reader *r, size_t v, size_t span) {
  const size_t at = take_pos(r, v);
  const size_t from = at > REFERENCE_SYMBOLS ? at - REFERENCE_SYMBOLS : 0;
  const size_t end = min_size(at + span + 1, r->symbol_count);
  size_t n = 0;
  for (size_t k = from; k < end; ++k) {
    const double level = pw_phasor_level(&r->symbols[k]);
    if (isfinite(level)) r->levels[n++] = level;
  }
  if (n == 0) return 0.0;
  /* The order statistic alone matters, so a sort gives the same value as a selection. */
  qsort(r->levels, n, sizeof(double), compare_doubles);
  return r->levels[n / 2];
}

/* Reliability of the first pass's bit at data position p; NaN where it cannot be told. */
static double first_pass_reliability(const take_reader *r, size_t p, double ref) {
  const size_t t = take_pos(r, p);
  if (t + 1 >= r->symbol_count) return NAN;
  return pw_reliability(&r->symbols[t], &r->symbols[t + 1], r->bits[p], ref);
}

static int weighed_less(const weighed_bit *a, const weighed_bit *b) {
  return a->reliability < b->reliability || (a->reliability == b->reliability && a->offset < b->offset);
}

static int strict_read_in_range(take_reader *r, raw_read *out) {
  const bit_view b = view_of(r);
  size_t e = 0;
  return read_packet(&b, r->v, r->s, PW_LOOK_STRICT, out, &e) && pw_fields_in_range(out->tag, out->payload, out->length);
}

/* Every single flip in the window, then every pair. A flip at or beyond where a failed read
 * stopped looking cannot change that read, so those positions are passed over; and a read
 * with flips only past the header resumes at the first changed payload byte from the
 * unflipped read's state there. */
static int try_every_flip(take_reader *r, raw_read *out, size_t w) {
  const size_t v = r->v;
  size_t base_extent = v;
  {
    const bit_view b = view_of(r);
    read_packet(&b, v, r->s, PW_LOOK_STRICT, out, &base_extent);
  }
  uint16_t state = r->s, tag = 0;
  size_t n = 0, header_extent = v;
  uint16_t before[256]; /* state before each payload byte, then after the last */
  uint8_t plain[256];
  memset(before, 0, sizeof before);
  memset(plain, 0, sizeof plain);
  int header_ok;
  {
    const bit_view b = view_of(r);
    header_ok = read_header(&b, v, &state, &tag, &n, &header_extent);
    if (header_ok) {
      for (size_t k = 0; k < n; ++k) {
        before[k] = state;
        plain[k] = take_byte(&b, v + 24 + 8 * k, &state, &header_extent);
      }
      before[n] = state;
    }
  }
  /* A strict read with its first flipped bit at offset `first`, its fields in range. */
#define ATTEMPT(first, extent, ok)                                                                   \
  do {                                                                                               \
    const bit_view b_ = view_of(r);                                                                  \
    (extent) = v;                                                                                    \
    int ok_ = 0;                                                                                     \
    if (!header_ok || (first) < HEADER_BITS) {                                                       \
      ok_ = read_packet(&b_, v, r->s, PW_LOOK_STRICT, out, &(extent));                               \
    } else {                                                                                         \
      const size_t k0_ = min_size(((first) - HEADER_BITS) / 8, n);                                   \
      (extent) = v + HEADER_BITS;                                                                    \
      ok_ = read_rest(&b_, v, before[k0_], tag, n, k0_, PW_LOOK_STRICT, out, &(extent));             \
      if (ok_) memcpy(out->payload, plain, k0_);                                                     \
    }                                                                                                \
    (ok) = ok_ && pw_fields_in_range(out->tag, out->payload, out->length);                           \
  } while (0)
  for (size_t j = 0; j < w; ++j) r->single_extent[j] = base_extent;
  for (size_t j = 0; j < w && v + j < base_extent; ++j) {
    flip(r, v + j);
    size_t e = v;
    int ok;
    ATTEMPT(j, e, ok);
    if (ok) {
      r->take->repaired_bits += 1;
      return 1;
    }
    r->single_extent[j] = e;
    flip(r, v + j);
  }
  for (size_t a = 0; a < w && v + a < base_extent; ++a) {
    flip(r, v + a);
    const size_t stop = min_size(a + PAIR_SPAN, w);
    for (size_t b = a + 1; b < stop && v + b < r->single_extent[a]; ++b) {
      flip(r, v + b);
      size_t e = v;
      int ok;
      ATTEMPT(a, e, ok);
      if (ok) {
        r->take->repaired_bits += 2;
        return 1;
      }
      flip(r, v + b);
    }
    flip(r, v + a);
  }
#undef ATTEMPT
  return 0;
}

/* Flips one bit, then two, but only where the result can be trusted. The bits the read
 * covers are weighed first. Audio without a doubtful bit gets the whole search: its error
 * is a clean symbol that carries a wrong bit, which only trying every position finds.
 * Audio with a few doubtful bits gets flips among its least reliable bits only (noise puts
 * its errors there), so a pass of the 16-bit check by chance stays unlikely; and audio with
 * many is a burst, beyond what one or two flips mend. Every repair must also leave the
 * packet's fields in range. */
static int try_flips(take_reader *r, raw_read *out) {
  const size_t v = r->v;
  const size_t w = min_size(r->size - v, FLIP_WINDOW);
  size_t span = w;
  {
    const bit_view b = view_of(r);
    uint16_t state = r->s, tag = 0;
    size_t n = 0, extent = 0;
    if (read_header(&b, v, &state, &tag, &n, &extent) && pw_tag_known(tag)) span = min_size(w, 8 * n + 40 + HEADER_BITS);
  }
  const double ref = reference_level(r, v, span);
  if (!(ref > 0.0) || !isfinite(ref)) return 0;
  int pristine = 1;
  size_t doubtful = 0;
  for (size_t j = 0; j < span; ++j) {
    const double rel = first_pass_reliability(r, v + j, ref);
    if (!(rel >= PRISTINE)) pristine = 0;
    if (!(rel >= DOUBTFUL)) ++doubtful;
    r->weighed[j].reliability = isnan(rel) ? -INFINITY : rel;
    r->weighed[j].offset = j;
  }
  if (pristine) return try_every_flip(r, out, w);
  if (doubtful > DOUBTFUL_MAX) return 0;

  /* The k least reliable bits (ties by position), then in position order. */
  const size_t k = min_size(CHASE_BITS, span);
  if (k == 0) return 0;
  weighed_bit chosen[CHASE_BITS];
  size_t have = 0;
  for (size_t j = 0; j < span; ++j) {
    const weighed_bit *c = &r->weighed[j];
    if (have == k && !weighed_less(c, &chosen[k - 1])) continue;
    size_t at = have < k ? have++ : k - 1;
    while (at > 0 && weighed_less(c, &chosen[at - 1])) {
      chosen[at] = chosen[at - 1];
      --at;
    }
    chosen[at] = *c;
  }
  size_t least[CHASE_BITS];
  for (size_t i = 0; i < k; ++i) least[i] = chosen[i].offset;
  for (size_t i = 1; i < k; ++i) {
    const size_t x = least[i];
    size_t at = i;
    while (at > 0 && least[at - 1] > x) {
      least[at] = least[at - 1];
      --at;
    }
    least[at] = x;
  }
  for (size_t i = 0; i < k; ++i) {
    flip(r, v + least[i]);
    if (strict_read_in_range(r, out)) {
      r->take->repaired_bits += 1;
      return 1;
    }
    flip(r, v + least[i]);
  }
  for (size_t a = 0; a < k; ++a) {
    for (size_t b = a + 1; b < k && least[b] - least[a] < PAIR_SPAN; ++b) {
      flip(r, v + least[a]);
      flip(r, v + least[b]);
      if (strict_read_in_range(r, out)) {
        r->take->repaired_bits += 2;
        return 1;
      }
      flip(r, v + least[a]);
      flip(r, v + least[b]);
    }
  }
  return 0;
}

/* Whether re-demodulated bits came from intact audio: a packet read through a burst at some
 * timing is one of thousands of readings the search tries, and one of those passes the
 * 16-bit check by chance now and then. */
static int reads_cleanly(take_reader *r, const uint8_t *bits, size_t need, double start, double ppm, double ref) {
  if (!(ref > 0.0) || !isfinite(ref)) return 0;
  const size_t made = pw_redemodulated_phasors(r->samples, r->count, r->rate, start, ppm, need, r->phasors);
  if (made < need) return 0;
  size_t doubtful = 0;
  for (size_t j = 1; j < need; ++j) { /* the first bit has no symbol before it */
    if (!(pw_reliability(&r->phasors[j - 1], &r->phasors[j], bits[j], ref) >= DOUBTFUL)) ++doubtful;
  }
  return doubtful <= REDEMOD_DOUBTFUL_MAX;
}

static int try_redemodulate(take_reader *r, raw_read *out) {
  const size_t v = r->v;
  const size_t remaining = r->size - v;
  if (remaining < REDEMOD_MIN_BITS) return 0;
  const double a = (double)take_pos(r, v);
  const size_t limit = min_size(remaining, FLIP_WINDOW);
  const size_t first_len = min_size(remaining, REDEMOD_FIRST_BITS);
  const double ref = reference_level(r, v, first_len);
  for (int z = -24; z <= 24; ++z) {
    const double start = (a + z * 0.125) / r->l;
    if (start < 1.0) continue;
    /* Only a known header can succeed, so every clock offset first demodulates just the
     * header; those that show one are demodulated on, four at a time. */
    size_t kept = 0;
    for (int k0 = -60; k0 <= 60; k0 += 4) {
      pw_redemodulator *lanes[4];
      pw_bit_list *outs[4];
      size_t targets[4];
      const int n = 61 - k0 < 4 ? 61 - k0 : 4;
      const size_t base = kept; /* this batch's slots, after those kept so far */
      for (int l = 0; l < n; ++l) {
        candidate *c = &r->candidates[base + (size_t)l];
        c->ppm = 10.0 * (k0 + l);
        pw_redemodulator_init(&c->dem, r->samples, r->count, r->rate, start, c->ppm);
        c->list.bits = c->bits;
        c->list.size = 0;
        c->target = 0;
        lanes[l] = &c->dem;
        outs[l] = &c->list;
        targets[l] = HEADER_BITS;
      }
      pw_redemodulate_run(lanes, outs, targets, n);
      for (int l = 0; l < n; ++l) {
        candidate *c = &r->candidates[base + (size_t)l];
        if (c->list.size < HEADER_BITS) continue;
        for (uint8_t fb = 0; fb < 2; ++fb) {
          c->bits[0] = fb;
          size_t len = 0;
          if (!header_known(c->bits, r->s, &len)) continue;
          c->target = max_size(c->target, first_len);
          if (8 * len + 40 <= limit) c->target = max_size(c->target, 8 * len + 40);
        }
        if (c->target == 0) continue;
        /* Kept in clock-offset order at the front of the list. */
        candidate *to = &r->candidates[kept];
        if (to != c) {
          to->dem = c->dem;
          to->target = c->target;
          to->ppm = c->ppm;
          memcpy(to->bits, c->bits, c->list.size);
          to->list.size = c->list.size;
        }
        to->list.bits = to->bits;
        ++kept;
      }
    }
    for (size_t from = 0; from < kept; from += 4) {
      pw_redemodulator *lanes[4];
      pw_bit_list *outs[4];
      size_t targets[4];
      const int n = (int)min_size(4, kept - from);
      for (int l = 0; l < n; ++l) {
        candidate *c = &r->candidates[from + (size_t)l];
        lanes[l] = &c->dem;
        outs[l] = &c->list;
        targets[l] = c->target;
      }
      pw_redemodulate_run(lanes, outs, targets, n);
    }
    /* In clock-offset order, as if each had been demodulated alone: the first `first_len`
     * bits, and more only for a packet that needs them. */
    for (size_t ci = 0; ci < kept; ++ci) {
      candidate *c = &r->candidates[ci];
      const size_t obtained = min_size(c->list.size, first_len);
      if (obtained < REDEMOD_MIN_BITS) continue;
      for (uint8_t fb = 0; fb < 2; ++fb) {
        c->bits[0] = fb;
        size_t n = 0;
        if (!header_known(c->bits, r->s, &n)) continue;
        const size_t need = 8 * n + 40;
        if (need > limit) continue;
        if (need > obtained && c->list.size < need) continue;
        uint8_t bytes[FLIP_WINDOW];
        fill_bytes(c->bits, need, bytes);
        const bit_view plain = {bytes, need};
        size_t e = 0;
        if (read_packet(&plain, 0, r->s, PW_LOOK_NONE, out, &e) && pw_fields_in_range(out->tag, out->payload, out->length) &&
            reads_cleanly(r, c->bits, need, start, c->ppm, ref)) {
          memcpy(r->bits + v, c->bits, need);
          refresh(r, v, v + need);
          out->next = v + need;
          return 1;
        }
      }
    }
  }
  return 0;
}

/* Takes each candidate position as the unreadable packet's two check bytes, recovers the
 * check state they imply, and accepts when a packet or the end marker follows. */
static int try_resync(take_reader *r) {
  const bit_view b = view_of(r);
  const size_t len = r->size;
  const size_t top = min_size(r->v + RESYNC_LOOK_AHEAD, len);
  const size_t end = top >= MIN_DATA_BITS ? top - MIN_DATA_BITS : 0;
  raw_read read;
  for (size_t y = r->j; y < end; ++y) {
    r->j = y + 1;
    const uint8_t b0 = r->bytes[y];
    if (b0 & 1u) continue; /* 2 x l is even */
    const uint8_t b1 = r->bytes[y + 8];
    const unsigned lows[2] = {b0 / 2u, b0 / 2u + 128u};
    for (int li = 0; li < 2; ++li) {
      const unsigned l = lows[li];
      for (unsigned h = 0; h < 256; ++h) {
        const uint16_t s = (uint16_t)((h << 8) | l);
        const uint16_t s1 = pw_crc_step(s, (uint8_t)l);
        if ((uint8_t)(b1 - (s1 & 0xFFu)) != h) continue;
        const uint16_t s2 = pw_crc_step(s1, (uint8_t)h);
        size_t e = 0;
        if (read_packet(&b, y + 16, s2, PW_LOOK_STRICT, &read, &e) || end_marker_read(&b, y + 16, s2, &e)) {
          ++r->take->skipped_events;
          pw_take_push_gap(r->take, r->take->packet_count, take_pos(r, r->v), 0, take_pos(r, y + 16));
          r->v = y + 16;
          r->s = s2;
          r->j = y + 56;
          return 1;
        }
      }
    }
  }
  return 0;
}

static void run_reader(take_reader *r) {
  const size_t len = r->size;
  while (!r->no_memory) {
    const bit_view b = view_of(r);
    size_t extent = 0;
    if (end_marker_read(&b, r->v, r->s, &extent)) {
      r->take->found_tail = 1;
      return;
    }
    raw_read read;
    int got = read_packet(&b, r->v, r->s, PW_LOOK_LENIENT, &read, &extent);
    int method = PW_READ_CLEAN;
    if (!got && r->flips > 0) {
      --r->flips;
      got = try_flips(r, &read);
      method = PW_READ_REPAIRED;
    }
    if (!got && r->redemods > 0) {
      --r->redemods;
      got = try_redemodulate(r, &read);
      method = PW_READ_REDEMODULATED;
    }
    if (!got) {
      if (r->resyncs == 0) break;
      --r->resyncs;
      if (!try_resync(r)) break;
      if (r->j > len) break; /* resumed too close to the end: the open gap below takes over */
      continue;
    }
    record(r, &read, method);
    r->v = read.next;
    r->s = read.state;
    r->j = r->v + MIN_DATA_BITS;
    if (r->v + MIN_DATA_BITS > len) break;
  }
  pw_take_push_gap(r->take, r->take->packet_count, take_pos(r, r->v), 1, 0);
}

void pw_take_free(pw_take *take) {
  if (!take) return;
  pw_allocator a = take->allocator;
  pw_release(&a, take->packets);
  pw_release(&a, take);
}

int pw_take_recover(const float *samples, uint64_t count, float rate, const pw_allocator *allocator,
                    pw_take **out_take) {
  if (!out_take) return PW_ERR_ARG;
  *out_take = NULL;
  if (allocator && (!allocator->allocate || !allocator->free)) return PW_ERR_ARG;
  pw_allocator heap = {pw_heap_allocate, pw_heap_free, NULL};
  const pw_allocator *a = allocator ? allocator : &heap;
  if (!samples || count == 0 || !isfinite(rate) || !(rate > 0.0f)) return PW_ERR_FORMAT;
  if (count > SIZE_MAX / 2) return PW_ERR_NO_MEMORY;

  pw_first_pass pass = {0};
  int status = PW_ERR_NO_MEMORY;
  take_reader *r = NULL;
  pw_take *take = NULL;
  if (!pw_first_pass_run(samples, (size_t)count, rate, a, &pass)) goto done;
  status = PW_ERR_FORMAT;
  if (pass.bit_count < 64) goto done;
  uint64_t shift = 0;
  size_t found = 0; /* first data bit after the sync pattern; 0: none */
  for (size_t p = 0; p < pass.bit_count; ++p) {
    shift = (shift >> 1) | ((uint64_t)pass.bits[p] << 63);
    if (p >= 63 && shift == PW_SYNC_WORD) {
      found = p + 1;
      break;
    }
  }
  if (!found || pass.bit_count - found < MIN_DATA_BITS) goto done;

  status = PW_ERR_NO_MEMORY;
  r = pw_allocate(a, sizeof *r);
  take = pw_allocate(a, sizeof *take);
  if (!r || !take) goto done;
  memset(take, 0, sizeof *take);
  take->allocator = *a;
  memset(r, 0, offsetof(take_reader, weighed));
  r->allocator = a;
  r->samples = samples;
  r->count = (size_t)count;
  r->rate = rate;
  r->l = PW_SYMBOL_RATE_EXACT / r->rate;
  r->size = pass.bit_count - found;
  memmove(pass.bits, pass.bits + found, r->size);
  r->bits = pass.bits;
  r->bytes = pw_allocate(a, r->size);
  if (!r->bytes) goto done;
  fill_bytes(r->bits, r->size, r->bytes);
  r->symbols = pass.symbols;
  r->symbol_count = pass.symbol_count;
  r->offset = found;
  r->take = take;
  r->s = PW_CHECK_INIT;
  r->flips = PW_TAKE_FLIP_BUDGET;
  r->redemods = PW_TAKE_REDEMOD_BUDGET;
  r->resyncs = PW_TAKE_RESYNC_BUDGET;
  r->j = MIN_DATA_BITS;
  run_reader(r);
  if (r->no_memory) goto done;
  status = take->packet_count == 0 ? PW_ERR_FORMAT : PW_OK;

done:
  if (r) pw_release(a, r->bytes);
  pw_release(a, r);
  pw_release(a, pass.bits);
  pw_release(a, pass.symbols);
  if (status == PW_OK) {
    *out_take = take;
  } else if (take) {
    pw_take_free(take);
  }
  return status;
}

/* ---- Pieces for tests ---- */

static int read_bits_view(const uint8_t *bits, uint64_t length, uint8_t **bytes) {
  *bytes = malloc(length ? (size_t)length : 1);
  if (!*bytes) return 0;
  fill_bytes(bits, (size_t)length, *bytes);
  return 1;
}

int pw_read_packet_bits(const uint8_t *bits, uint64_t length, uint64_t position, uint16_t state, int mode,
                        pw_packet *packet, uint64_t *next, uint16_t *state_after) {
  uint8_t *bytes = NULL;
  if (!bits || !read_bits_view(bits, length, &bytes)) return 0;
  const bit_view b = {bytes, (size_t)length};
  raw_read r;
  size_t extent = 0;
  const int ok = read_packet(&b, (size_t)position, state, mode, &r, &extent);
  free(bytes);
  if (!ok) return 0;
  if (packet) {
    memset(packet, 0, sizeof *packet);
    packet->tag = r.tag;
    packet->length = r.length;
    memcpy(packet->payload, r.payload, r.length);
    packet->valid = 1;
  }
  if (next) *next = r.next;
  if (state_after) *state_after = r.state;
  return 1;
}

int pw_end_marker_at_bits(const uint8_t *bits, uint64_t length, uint64_t position, uint16_t state) {
  uint8_t *bytes = NULL;
  if (!bits || !read_bits_view(bits, length, &bytes)) return 0;
  const bit_view b = {bytes, (size_t)length};
  size_t extent = 0;
  const int ok = end_marker_read(&b, (size_t)position, state, &extent);
  free(bytes);
  return ok;
}
