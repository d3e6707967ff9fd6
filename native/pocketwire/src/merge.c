/* Several takes of one transfer merged into one list of packets: each take's keyed packets
 * in order with the gaps between them, one copy per key, and the order the takes agree on. */
#include <string.h>

#include "pocketwire.h"
#include "pocketwire_internal.h"

/* Gives each recognised packet a numbered key slot and does the rest of the work on slots.
   pw_takes_merge checks the arguments, allocates scratch arrays and hands them to merge, which
   builds a sequence per take, picks a copy per key, links keys read without a gap into chains,
   sorts the chains and marks the joins some take covered. Each step reads tables the earlier ones
   filled, so their order matters. A contradiction between takes ends in a refusal stored in the
   result, not in an error status. */
#define UNSET (-1)

/* Reads the key from the tag and the first payload byte. A null or empty payload, another tag, or
   a patch whose high nibble is neither 1 nor 2 has no key. key is written on success alone and may
   be null. */
bool pw_packet_key_of(uint16_t tag, const uint8_t *payload, uint64_t length, pw_packet_key *key) {
  if (!payload || length == 0) return false;
  pw_packet_key k = {0, 0, 0, 0};
  switch (tag) {
    case PW_TAG_PATTERN:
      k.kind = PW_KEY_PATTERN;
      k.number = payload[0];
      break;
    case PW_TAG_STATE:
      k.kind = PW_KEY_STATE;
      break;
    case PW_TAG_PATCH: {
      const uint8_t high = payload[0] >> 4;
      k.kind = PW_KEY_PATCH;
      /* The low nibble 0..15 becomes instrument 1..16: a first byte of 0x2A gives instrument 11
         and side 1. */
      k.instrument = (uint8_t)((payload[0] & 0x0F) + 1);
      if (high == 1) {
        k.side = 0;
      } else if (high == 2) {
        k.side = 1;
      } else {
        return false;
      }
      break;
    }
    default:
      return false;
  }
  if (key) *key = k;
  return true;
}

/* Patches take slots 0..31, patterns 32..287 and the state 288. Instrument 11, side 1 gives 10 * 2
   + 1 = 21. pw_key_of_slot undoes this, so the two must change together. */
uint16_t pw_key_slot(const pw_packet_key *key) {
  switch (key->kind) {
    case PW_KEY_PATCH: return (uint16_t)((key->instrument - 1) * 2 + key->side);
    case PW_KEY_PATTERN: return (uint16_t)(32 + key->number);
    default: return 32 + 256;
  }
}

/* Slot 21 gives back instrument 21 / 2 + 1 = 11 and side 21 % 2 = 1; anything from 288 up becomes
   the state key. */
pw_packet_key pw_key_of_slot(uint16_t slot) {
  pw_packet_key k = {PW_KEY_STATE, 0, 0, 0};
  if (slot < 32) {
    k.kind = PW_KEY_PATCH;
    k.instrument = (uint8_t)(slot / 2 + 1);
    k.side = (uint8_t)(slot % 2);
  } else if (slot < 32 + 256) {
    k.kind = PW_KEY_PATTERN;
    k.number = (uint8_t)(slot - 32);
  }
  return k;
}

static bool key_of_packet(const pw_take_packet *p, pw_packet_key *key) {
  return pw_packet_key_of(p->tag, p->payload, p->length, key);
}

static bool same_payload(const pw_take_packet *a, const pw_take_packet *b) {
  return a->length == b->length && memcmp(a->payload, b->payload, a->length) == 0;
}

/* Counts packets, not keys, so a key read twice counts twice. A null take leaves a zeroed report,
   and a keyed packet with some other method counts in packets alone. */
void pw_take_report_of(const pw_take *take, pw_take_report *report) {
  if (!report) return;
  memset(report, 0, sizeof *report);
  if (!take) return;
  for (uint64_t i = 0; i < take->packet_count; ++i) {
    const pw_take_packet *p = &take->packets[i];
    if (!key_of_packet(p, NULL)) {
      ++report->ignored;
      continue;
    }
    ++report->packets;
    switch (p->method) {
      case PW_READ_CLEAN: ++report->clean; break;
      case PW_READ_REPAIRED: ++report->repaired; break;
      case PW_READ_REDEMODULATED: ++report->redemodulated; break;
      default: break;
    }
  }
  report->reached_end = take->found_tail ? 1 : 0;
}

/* Whether a gap lies before a packet whose index is in [lo, hi]. */
static bool gap_between(const pw_take *take, uint64_t lo, uint64_t hi) {
  for (uint64_t g = 0; g < take->gap_count; ++g) {
    if (take->gaps[g].packet_index >= lo && take->gaps[g].packet_index <= hi) return true;
  }
  return false;
}

/* Keeps the first packet of each key. A later one with the same payload is dropped; one with a
   different payload ends the build with a nonzero return, names the key in repeated and leaves seq
   partly filled. */
int pw_take_sequence_build(const pw_take *take, pw_take_sequence *seq, pw_packet_key *repeated) {
  int64_t kept[PW_KEY_SLOTS];
  for (unsigned k = 0; k < PW_KEY_SLOTS; ++k) kept[k] = UNSET;
  seq->key_count = 0;
  bool have_previous = false;
  uint64_t previous = 0;
  for (uint64_t i = 0; i < take->packet_count; ++i) {
    const pw_take_packet *p = &take->packets[i];
    pw_packet_key key;
    if (!key_of_packet(p, &key)) continue;
    const uint16_t slot = pw_key_slot(&key);
    if (kept[slot] != UNSET) {
      if (same_payload(&take->packets[kept[slot]], p)) continue;
      if (repeated) *repeated = key;
      return PW_REFUSAL_REPEATED_IN_TAKE + 1;
    }
    kept[slot] = (int64_t)i;
    const uint64_t n = seq->key_count++;
    seq->slots[n] = slot;
    seq->packet_indices[n] = i;
    /* The range starts after the last kept packet, so gaps before ignored or duplicate packets
       count too. With kept packets at 2 and 5, a gap at 4 lies in 3..5 and sets the flag. */
    seq->gap_before[n] = gap_between(take, have_previous ? previous + 1 : 0, i);
    have_previous = true;
    previous = i;
  }
  const uint64_t lo = have_previous ? previous + 1 : 0;
  /* gap_before has one entry more than there are keys: the last tells whether a gap follows the
     final key, or lies anywhere in a take without keys. */
  seq->gap_before[seq->key_count] = gap_between(take, lo, UINT64_MAX);
  return 0;
}

/* ---- The merge ---- */

typedef struct merge_work {
  /* pw_takes_merge allocates and releases all three arrays; merge just fills and reads them. */
  pw_take_sequence *seqs;
  int32_t *where; /* per take and slot: the position in its sequence, or UNSET */
  uint8_t *edge;  /* chain x chain: some take read one right after the other */
} merge_work;

/* A refusal is an outcome, so the status is PW_OK and callers must check outcome. take carries
   meaning for a key repeated within one take; the other refusals pass 0. */
static int refuse(pw_merge_result *result, int reason, const pw_packet_key *key, uint64_t take) {
  memset(result, 0, sizeof *result);
  result->outcome = PW_MERGE_REFUSED;
  result->refusal_reason = reason;
  if (key) {
    result->refusal_has_key = 1;
    result->refusal_key = *key;
  }
  result->refusal_take = take;
  return PW_OK;
}

/* UNSET stands for a conflict that cannot be pinned on one key. */
static int disagree_slot(pw_merge_result *result, int slot) {
  if (slot == UNSET) return refuse(result, PW_REFUSAL_TAKES_DISAGREE, NULL, 0);
  const pw_packet_key key = pw_key_of_slot((uint16_t)slot);
  return refuse(result, PW_REFUSAL_TAKES_DISAGREE, &key, 0);
}

static int merge(const pw_take *const *takes, uint64_t count, merge_work *w, pw_merge_result *result) {
  pw_take_sequence *seqs = w->seqs;
  for (uint64_t t = 0; t < count; ++t) {
    pw_packet_key repeated;
    if (pw_take_sequence_build(takes[t], &seqs[t], &repeated))
      return refuse(result, PW_REFUSAL_REPEATED_IN_TAKE, &repeated, t);
    int32_t *where = w->where + t * PW_KEY_SLOTS;
    for (unsigned k = 0; k < PW_KEY_SLOTS; ++k) where[k] = UNSET;
    for (uint64_t i = 0; i < seqs[t].key_count; ++i) where[seqs[t].slots[i]] = (int32_t)i;
  }
#define COPY(t, slot) (&takes[t]->packets[seqs[t].packet_indices[w->where[(t) * PW_KEY_SLOTS + (slot)]]])
#define HAS_COPY(t, slot) (w->where[(t) * PW_KEY_SLOTS + (slot)] != UNSET)

  /* One copy per key: the clean reading wins; repaired readings must agree among themselves. */
  pw_merge_choice chosen[PW_KEY_SLOTS];
  bool is_chosen[PW_KEY_SLOTS] = {false};
  uint64_t overruled = 0;
  for (uint64_t s = 0; s < count; ++s) {
    for (uint64_t i = 0; i < seqs[s].key_count; ++i) {
      const uint16_t slot = seqs[s].slots[i];
      if (is_chosen[slot]) continue;
      int64_t first_clean = UNSET, front = UNSET;
      for (uint64_t t = 0; t < count; ++t) {
        if (!HAS_COPY(t, slot)) continue;
        if (front == UNSET) front = (int64_t)t;
        if (first_clean == UNSET && COPY(t, slot)->method == PW_READ_CLEAN) first_clean = (int64_t)t;
      }
      if (first_clean != UNSET) {
        const pw_take_packet *keep = COPY(first_clean, slot);
        for (uint64_t t = 0; t < count; ++t) {
          if (!HAS_COPY(t, slot)) continue;
          const pw_take_packet *c = COPY(t, slot);
          if (c->method == PW_READ_CLEAN && !same_payload(c, keep)) return disagree_slot(result, slot);
        }
        for (uint64_t t = 0; t < count; ++t) {
          /* Clean copies have all matched by now, so a copy that differs here was not read clean.
             With repaired A, clean B and clean B, take 1 is chosen and one copy is overruled. */
          if (HAS_COPY(t, slot) && !same_payload(COPY(t, slot), keep)) ++overruled;
        }
        chosen[slot].take = (uint64_t)first_clean;
      } else {
        /* With no clean copy there is nothing to settle a difference, so one differing payload
           refuses the merge; if all match, the lowest take supplies the copy. */
        const pw_take_packet *keep = COPY(front, slot);
        for (uint64_t t = 0; t < count; ++t) {
          if (HAS_COPY(t, slot) && !same_payload(COPY(t, slot), keep)) {
            const pw_packet_key key = pw_key_of_slot(slot);
            return refuse(result, PW_REFUSAL_REPAIRS_DISAGREE, &key, 0);
          }
        }
        chosen[slot].take = (uint64_t)front;
      }
      const uint64_t t = chosen[slot].take;
      chosen[slot].packet = seqs[t].packet_indices[w->where[t * PW_KEY_SLOTS + slot]];
      is_chosen[slot] = true;
    }
  }
#undef COPY
#undef HAS_COPY

  /* Union order and the takes' evidence of what is adjacent, first and last. */
  uint16_t union_order[PW_KEY_SLOTS];
  unsigned union_count = 0;
  bool in_union[PW_KEY_SLOTS] = {false};
  int successor[PW_KEY_SLOTS], predecessor[PW_KEY_SLOTS];
  for (unsigned k = 0; k < PW_KEY_SLOTS; ++k) successor[k] = predecessor[k] = UNSET;
  int start_key = UNSET, end_key = UNSET;
  bool empty_transfer_seen = false;
  for (uint64_t s = 0; s < count; ++s) {
    const pw_take_sequence *seq = &seqs[s];
    for (uint64_t i = 0; i < seq->key_count; ++i) {
      const uint16_t slot = seq->slots[i];
      if (!in_union[slot]) {
        in_union[slot] = true;
        union_order[union_count++] = slot;
      }
    }
    const uint64_t n = seq->key_count;
    for (uint64_t i = 0; i <= n; ++i) {
      /* A gap proves nothing about adjacency, so it is skipped. A gapless entry 0 fixes the first
         key of the transfer, entry n the last, and those between link two neighbours. */
      if (seq->gap_before[i]) continue;
      if (n == 0) {
        empty_transfer_seen = true;
      } else if (i == 0) {
        const int k = seq->slots[0];
        if (start_key != UNSET && start_key != k) return disagree_slot(result, k);
        start_key = k;
      } else if (i == n) {
        const int k = seq->slots[n - 1];
        if (end_key != UNSET && end_key != k) return disagree_slot(result, k);
        end_key = k;
      } else {
        const int a = seq->slots[i - 1];
        const int b = seq->slots[i];
        if (successor[a] != UNSET && successor[a] != b) return disagree_slot(result, b);
        if (predecessor[b] != UNSET && predecessor[b] != a) return disagree_slot(result, b);
        /* Both tables are set together and checked first, so they stay mirror images and no key
           gets two neighbours on one side; the chain walk relies on that. */
        successor[a] = b;
        predecessor[b] = a;
      }
    }
  }
  /* A take with no keys and no gap says the transfer held none, which contradicts a key found in
     another take. */
  if (empty_transfer_seen && union_count > 0) return disagree_slot(result, UNSET);
  /* If one take opens without a gap on B and another reads A directly before B, B cannot be first. */
  if (start_key != UNSET && predecessor[start_key] != UNSET) return disagree_slot(result, predecessor[start_key]);
  if (end_key != UNSET && successor[end_key] != UNSET) return disagree_slot(result, successor[end_key]);

  /* Chains of keys known to be adjacent, their members one after another. */
  uint16_t members[PW_KEY_SLOTS];
  unsigned chain_first[PW_KEY_SLOTS], chain_length[PW_KEY_SLOTS];
  unsigned chain_count = 0, member_count = 0;
  int chain_of[PW_KEY_SLOTS];
  for (unsigned k = 0; k < PW_KEY_SLOTS; ++k) chain_of[k] = UNSET;
  for (unsigned u = 0; u < union_count; ++u) {
    const uint16_t slot = union_order[u];
    /* A chain starts at a key with no known predecessor; a key with no links forms a chain of its
       own. */
    if (predecessor[slot] != UNSET) continue;
    const unsigned c = chain_count++;
    chain_first[c] = member_count;
    chain_length[c] = 0;
    for (int k = slot; k != UNSET; k = successor[k]) {
      if (chain_of[k] != UNSET) return disagree_slot(result, k);
      chain_of[k] = (int)c;
      members[member_count++] = (uint16_t)k;
      ++chain_length[c];
    }
  }
  for (unsigned u = 0; u < union_count; ++u) {
    /* Keys linked in a ring have no head and so join no chain: one take read A then B, another B
       then A, both without a gap. */
    if (chain_of[union_order[u]] == UNSET) return disagree_slot(result, union_order[u]);
  }
  /* The first key heads its chain and the last key ends its own. If that is one chain, it is the
     entire transfer and leaves no room for a second. */
  if (chain_count >= 2 && start_key != UNSET && end_key != UNSET && chain_of[start_key] == chain_of[end_key])
    return disagree_slot(result, UNSET);

  /* Order the chains by what the takes read one after another. */
  uint8_t *edge = w->edge;
  memset(edge, 0, (size_t)chain_count * chain_count);
  unsigned pending[PW_KEY_SLOTS] = {0}; /* chains read before this one, not yet placed */
  for (uint64_t s = 0; s < count; ++s) {
    const pw_take_sequence *seq = &seqs[s];
    for (uint64_t i = 1; i < seq->key_count; ++i) {
      const unsigned from = (unsigned)chain_of[seq->slots[i - 1]];
      const unsigned to = (unsigned)chain_of[seq->slots[i]];
      /* Each edge counts once in pending because placing a chain subtracts one per edge; a repeat
         would keep the count above zero for good. */
      if (from == to || edge[from * chain_count + to]) continue;
      edge[from * chain_count + to] = 1;
      ++pending[to];
    }
  }
  const int start_chain = start_key != UNSET ? chain_of[start_key] : UNSET;
  const int end_chain = end_key != UNSET ? chain_of[end_key] : UNSET;
  bool placed[PW_KEY_SLOTS] = {false};
  unsigned chain_order[PW_KEY_SLOTS];
  for (unsigned placed_count = 0; placed_count < chain_count; ++placed_count) {
    int best = UNSET, best_priority = 3;
    for (unsigned c = 0; c < chain_count; ++c) {
      if (placed[c] || pending[c] != 0) continue;
      const int priority = (int)c == start_chain ? 0 : ((int)c == end_chain ? 2 : 1);
      /* On equal priority the lower index wins, so chains with no order between them stay in the
         order the takes first showed them. */
      if (best == UNSET || priority < best_priority) {
        best = (int)c;
        best_priority = priority;
      }
    }
    /* The remaining chains wait for one another, as when one take read A, gap, B and another B,
       gap, A. */
    if (best == UNSET) return disagree_slot(result, UNSET);
    placed[best] = true;
    chain_order[placed_count] = (unsigned)best;
    for (unsigned c = 0; c < chain_count; ++c) {
      if (edge[(unsigned)best * chain_count + c]) --pending[c];
    }
  }
  /* Priority chooses among ready chains alone, so an edge into the start chain or out of the end
     chain can still displace it. */
  if (start_chain != UNSET && chain_order[0] != (unsigned)start_chain) return disagree_slot(result, UNSET);
  if (end_chain != UNSET && chain_order[chain_count - 1] != (unsigned)end_chain) return disagree_slot(result, UNSET);

  /* The final list, and every take must read it in order. */
  uint16_t final_list[PW_KEY_SLOTS];
  unsigned n = 0;
  unsigned position[PW_KEY_SLOTS] = {0};
  for (unsigned o = 0; o < chain_count; ++o) {
    const unsigned c = chain_order[o];
    for (unsigned m = 0; m < chain_length[c]; ++m) {
      const uint16_t slot = members[chain_first[c] + m];
      position[slot] = n;
      final_list[n++] = slot;
    }
  }
  for (uint64_t s = 0; s < count; ++s) {
    const pw_take_sequence *seq = &seqs[s];
    for (uint64_t i = 1; i < seq->key_count; ++i) {
      /* Catches what the edges leave out: within a chain A, B, a take reading B, gap, A adds no
         edge, but its positions run 1, 0. */
      if (position[seq->slots[i]] <= position[seq->slots[i - 1]]) return disagree_slot(result, seq->slots[i]);
    }
  }

  /* Which joins of the final list some take saw without a gap. */
  bool covered[PW_KEY_SLOTS + 1] = {false};
  for (uint64_t s = 0; s < count; ++s) {
    const pw_take_sequence *seq = &seqs[s];
    const uint64_t nt = seq->key_count;
    for (uint64_t i = 0; i <= nt; ++i) {
      if (seq->gap_before[i]) continue;
      /* Join p lies before final_list[p], and join n after the last key. p comes from the key
         after the join, q from the key before: neighbours at positions 1 and 2 give p = 2 and q =
         1 + 1. */
      const unsigned p = i < nt ? position[seq->slots[i]] : n;
      const unsigned q = i == 0 ? 0 : position[seq->slots[i - 1]] + 1;
      if (p != q) return disagree_slot(result, i < nt ? seq->slots[i] : final_list[q]);
      covered[p] = true;
    }
  }

  memset(result, 0, sizeof *result);
  for (unsigned p = 0; p <= n; ++p) {
    if (covered[p]) continue;
    /* Each uncovered join becomes a span named by its neighbours. With no keys at all, the single
       span has neither. */
    pw_missing_span *span = &result->missing[result->missing_count++];
    if (p > 0) {
      span->has_after = 1;
      span->after = pw_key_of_slot(final_list[p - 1]);
    }
    if (p < n) {
      span->has_before = 1;
      span->before = pw_key_of_slot(final_list[p]);
    }
  }
  for (unsigned p = 0; p < n; ++p) result->choices[p] = chosen[final_list[p]];
  result->choice_count = n;
  result->outcome = result->missing_count == 0 ? PW_MERGE_COMPLETE : PW_MERGE_INCOMPLETE;
  result->overruled_repairs = overruled;
  return PW_OK;
}

/* On an error status the result is left untouched. A null allocator is accepted, but one that is
   given must supply both functions. */
int pw_takes_merge(const pw_take *const *takes, uint64_t count, const pw_allocator *allocator,
                   pw_merge_result *result) {
  if (!result || (count > 0 && !takes)) return PW_ERR_ARG;
  if (allocator && (!allocator->allocate || !allocator->free)) return PW_ERR_ARG;
  for (uint64_t t = 0; t < count; ++t) {
    if (!takes[t] || (takes[t]->packet_count > 0 && !takes[t]->packets)) return PW_ERR_ARG;
  }
  /* If count times the sum of both element sizes fits, each of the two products below fits too. */
  if (count > SIZE_MAX / (sizeof(pw_take_sequence) + PW_KEY_SLOTS * sizeof(int32_t))) return PW_ERR_NO_MEMORY;
  merge_work w;
  w.seqs = pw_allocate(allocator, (size_t)count * sizeof(pw_take_sequence));
  w.where = pw_allocate(allocator, (size_t)count * PW_KEY_SLOTS * sizeof(int32_t));
  w.edge = pw_allocate(allocator, (size_t)PW_KEY_SLOTS * PW_KEY_SLOTS);
  int status = PW_ERR_NO_MEMORY;
  /* PW_ERR_NO_MEMORY stands unless all three arrays exist; the releases run either way. */
  if (w.seqs && w.where && w.edge) status = merge(takes, count, &w, result);
  pw_release(allocator, w.seqs);
  pw_release(allocator, w.where);
  pw_release(allocator, w.edge);
  return status;
}
