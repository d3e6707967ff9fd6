/* The start-packet search and the stream walk: every place the start pattern occurs in
 * either channel order is walked; a backup or the best take is kept. */
#include <string.h>

#include "vorlig_internal.h"

/* Packs both channels' decisions into nibbles, scans them for the encoded start packet and walks
   the byte stream from each match. vorlig_find_start_packet drives this for one or both channel
   orders; walk_step relays the walk's progress, keep_stream copies a candidate into c->kept, and
   report_found fills the report. With c->want_take clear the result is a backup in c->backup,
   otherwise a stream in c->kept. vorlig_search_init has to run first, because the order and limit
   are read from c->search. */
#define DEFAULT_SEARCH_LIMIT 32000u
#define START_NIBBLES 10

void vorlig_search_init(demod_ctx *c, const vorlig_decode_options *options) {
  c->search.order = options ? options->channel_order : 0;
  c->search.limit = options ? options->start_search_limit : 0;
}

void vorlig_kept_release(demod_ctx *c, kept_stream *k) {
  vorlig_release(&c->a, k->bytes);
  vorlig_timing_release(&c->a, &k->left);
  vorlig_timing_release(&c->a, &k->right);
  memset(k, 0, sizeof *k);
}

typedef struct walk_hook {
  demod_ctx *c;
  uint64_t length;
} walk_hook;

static int walk_step(void *user, uint64_t offset, uint64_t packets) {
  walk_hook *h = (walk_hook *)user;
  /* A length of 0 counts as finished, which avoids dividing by zero. Any status but VORLIG_OK
     becomes non-zero and so cancels the walk. */
  return vorlig_report_walk(h->c, packets, h->length ? (double)offset / (double)h->length : 1.0) != VORLIG_OK;
}

/* Builds the copy in a local and swaps it in last, so running out of memory leaves the stream
   already in c->kept untouched. */
static int keep_stream(demod_ctx *c, const uint8_t *bytes, uint64_t length, uint64_t start, uint64_t packets,
                       int status, int swapped, int timing_kind, const channel_symbols *l,
                       const channel_symbols *r) {
  kept_stream k;
  /* If a timing copy fails, the release below must find null pointers for the parts not made yet. */
  memset(&k, 0, sizeof k);
  k.bytes = (uint8_t *)vorlig_alloc(&c->a, (size_t)length);
  if (k.bytes == NULL) return VORLIG_ERR_NO_MEMORY;
  memcpy(k.bytes, bytes, (size_t)length);
  if (vorlig_timing_copy(&c->a, &l->timing, &k.left) != VORLIG_OK ||
      vorlig_timing_copy(&c->a, &r->timing, &k.right) != VORLIG_OK) {
    vorlig_kept_release(c, &k);
    return VORLIG_ERR_NO_MEMORY;
  }
  k.length = length;
  k.start_symbol = start;
  k.packets = packets;
  k.status = status;
  k.swapped = swapped;
  k.timing_kind = timing_kind;
  k.present = 1;
  vorlig_kept_release(c, &c->kept);
  c->kept = k;
  return VORLIG_OK;
}

/* The stream that walked to its finish packet, in the report. */
static void report_found(demod_ctx *c, const vorlig_parse_info *info, int swapped, uint64_t start) {
  c->report->packet_count = info->packet_count;
  c->report->body_bytes = info->body_length;
  c->report->channels_swapped = swapped;
  c->report->start_symbol = start;
}

int vorlig_find_start_packet(demod_ctx *c, const channel_symbols *l, const channel_symbols *r, int timing_kind,
                             int strategy_index, int strategies) {
  /* A nibble needs a symbol from both channels, so the shorter one sets the length. */
  uint64_t n = l->count < r->count ? l->count : r->count;
  if (n < START_NIBBLES) return VORLIG_ERR_NOT_FOUND;
  uint8_t start_bytes[5];
  uint16_t st = VORLIG_INITIAL_STATE;
  /* An empty packet takes 5 bytes, and encoding it from the initial state gives the same bytes
     each time, so it can be searched for as a fixed pattern. */
  vorlig_backup_packet_encode(&st, VORLIG_TAG_START, NULL, 0, start_bytes, sizeof start_bytes);
  uint8_t pattern[START_NIBBLES];
  for (int i = 0; i < 5; i++) {
    /* The low nibble comes first: byte 0xA7 gives 7, then 10. */
    pattern[2 * i] = start_bytes[i] & 15;
    pattern[2 * i + 1] = start_bytes[i] >> 4;
  }
  uint64_t limit = c->search.limit ? c->search.limit : DEFAULT_SEARCH_LIMIT;
  /* The whole pattern must fit below the limit, so the default of 32000 allows starts up to nibble
     31990. */
  if (limit > n) limit = n;
  uint8_t *nibbles = (uint8_t *)vorlig_alloc(&c->a, (size_t)n);
  uint8_t *bytes = (uint8_t *)vorlig_alloc(&c->a, (size_t)(n / 2));
  if (nibbles == NULL || bytes == NULL) {
    vorlig_release(&c->a, nibbles);
    vorlig_release(&c->a, bytes);
    return VORLIG_ERR_NO_MEMORY;
  }
  int orders[2];
  int order_count = 0;
  const uint32_t order = c->search.order;
  if (order == VORLIG_ORDER_BOTH || order == VORLIG_ORDER_AS_RECORDED) orders[order_count++] = 0;
  if (order == VORLIG_ORDER_BOTH || order == VORLIG_ORDER_SWAPPED) orders[order_count++] = 1;
  int rc = VORLIG_ERR_NOT_FOUND;
  int done = 0;
  for (int oi = 0; oi < order_count && !done; oi++) {
    int swapped = orders[oi];
    const uint8_t *hi = swapped ? r->decisions : l->decisions;
    const uint8_t *lo = swapped ? l->decisions : r->decisions;
    for (uint64_t i = 0; i < n; i++) nibbles[i] = (uint8_t)((hi[i] << 2) | lo[i]);
    vorlig_stage_begin(c, 2, (uint64_t)strategy_index + 1, (uint64_t)strategies);
    int step = vorlig_report_progress(c, (double)oi / order_count);
    if (step != VORLIG_OK) {
      rc = step;
      break;
    }
    for (uint64_t j = 0; j + START_NIBBLES <= limit; j++) {
      if ((j & 255) == 0 && j > 0) {
        /* With two orders, halfway through the second reports (0.5 + 1) / 2 = 0.75. */
        step = vorlig_report_progress(c, ((double)j / (double)limit + oi) / order_count);
        if (step != VORLIG_OK) {
          rc = step;
          done = 1;
          break;
        }
      }
      if (nibbles[j] != pattern[0] || memcmp(nibbles + j, pattern, START_NIBBLES) != 0) continue;
      c->report->start_matches++;
      /* An odd nibble at the end is dropped: 7 nibbles left make 3 bytes. */
      uint64_t count = (n - j) / 2;
      for (uint64_t k = 0; k < count; k++)
        bytes[k] = (uint8_t)(nibbles[j + 2 * k] | (nibbles[j + 2 * k + 1] << 4));
      /* Frozen timing leaves soft null, so there is nothing to guide a retry then. The soft pair
         is swapped along with the decisions, and has one entry more than the symbols. */
      if (l->soft != NULL && r->soft != NULL) {
        retry_ctx retry = {nibbles, bytes, count, j, n + 1, {swapped ? r->soft : l->soft, swapped ? l->soft : r->soft}};
        vorlig_retry_stream(&retry);
      }
      progress_state outer;
      vorlig_stage_nest(c, &outer, 3, ++c->search.candidates, 0);
      walk_hook hook = {c, count};
      backup_walk_progress wp = {walk_step, &hook};
      vorlig_parse_info info;
      int walk = vorlig_backup_stream_parse_progress(VORLIG_DEVICE_PO33, bytes, count, 1, NULL, 0, NULL, NULL,
                                                     vorlig_progress_wanted(c) ? &wp : NULL, &info);
      /* Restores the search's own stage before any exit or next match, so that later reports are
         not counted as the walk's. */
      vorlig_stage_unnest(c, &outer);
      if (walk == VORLIG_ERR_CANCELLED) {
        rc = walk;
        done = 1;
        break;
      }
      /* A backup needs a walk that reached its end, so a broken candidate only moves the search on
         to the next match. */
      if (!c->want_take) {
        if (walk != VORLIG_OK) continue;
        vorlig_backup *b = NULL;
        int built = vorlig_backup_build(bytes, info.body_length, &c->a, &b, NULL);
        if (built == VORLIG_ERR_NO_MEMORY) {
          rc = built;
          done = 1;
          break;
        }
        if (built != VORLIG_OK) continue;
        step = vorlig_report_progress(c, 1.0);
        if (step != VORLIG_OK) {
          /* Ownership passes to c->backup only after the last chance to cancel, so b is still
             freed here. */
          vorlig_backup_free(b);
          rc = step;
          done = 1;
          break;
        }
        c->backup = b;
        report_found(c, &info, swapped, j);
        rc = VORLIG_OK;
        done = 1;
        break;
      }
      uint64_t packets = info.packet_count;
      /* c->kept outlives this call, so a broken stream replaces an earlier one only with more
         packets: against 12 kept, 12 is ignored and 13 wins. A complete walk replaces it
         regardless of count. */
      if (!c->kept.present || walk == VORLIG_OK || packets > c->kept.packets) {
        int kr = keep_stream(c, bytes, count, j, packets, walk, swapped, timing_kind, l, r);
        if (kr != VORLIG_OK) {
          rc = kr;
          done = 1;
          break;
        }
      }
      if (walk == VORLIG_OK) {
        step = vorlig_report_progress(c, 1.0);
        if (step != VORLIG_OK) {
          rc = step;
          done = 1;
          break;
        }
        report_found(c, &info, swapped, j);
        rc = VORLIG_OK;
        done = 1;
        break;
      }
    }
  }
  vorlig_release(&c->a, nibbles);
  vorlig_release(&c->a, bytes);
  /* After only broken walks of a take this is still VORLIG_ERR_NOT_FOUND, although c->kept may
     hold the best partial stream. */
  return rc;
}
