/* The packet layer: builder, typed encoder and decoder, packet reader, pattern helpers. */
#include <string.h>

#include "pocketwire.h"
#include "pocketwire_internal.h"

/* Turns records into a whitened byte stream and back. The stream is a plain lead-in, then packets
   of tag, length byte, payload and two check bytes, then an end marker. One 16-bit rolling state
   does two jobs: it whitens the next byte and, after the payload, is itself the check value. It
   runs on from packet to packet without a reset, so packets must be read in the order they were
   written, starting from PW_CHECK_INIT. On the way out a record is encoded to a pw_packet and
   appended to a builder; on the way in pw_packet_read recovers the payload, which
   pw_fields_in_range can judge and pw_packet_decode unpacks. */
static const uint8_t lead_in_tail[4] = {0x14, 0x19, 0x9D, 0xCF};

/* Writes PW_LEAD_IN_LENGTH bytes unconditionally, so the caller checks the capacity first. These
   bytes are neither whitened nor fed to the rolling state. */
static void write_lead_in(uint8_t *out) {
  memset(out, 0x55, PW_LEAD_IN_LENGTH - 4);
  memcpy(out + PW_LEAD_IN_LENGTH - 4, lead_in_tail, 4);
}

/* Needs PW_LEAD_IN_LENGTH readable bytes. The compare is on raw bytes, as the lead-in is stored
   unwhitened. */
int pw_lead_in_matches(const uint8_t *bytes) {
  for (unsigned i = 0; i < PW_LEAD_IN_LENGTH - 4; ++i)
    if (bytes[i] != 0x55) return 0;
  return memcmp(bytes + PW_LEAD_IN_LENGTH - 4, lead_in_tail, 4) == 0;
}

/* ---- Builder ---- */

void pw_builder_init(pw_builder *builder, uint8_t *buffer, uint64_t capacity) {
  /* Init reports no error. A missing or too small buffer leaves length at 0, and later appends and
     the finish then return PW_ERR_ARG or PW_ERR_SPACE. The buffer stays the caller's and must
     outlive the builder's use of it. */
  if (!builder) return;
  builder->buffer = buffer;
  builder->capacity = capacity;
  builder->length = 0;
  builder->state = PW_CHECK_INIT;
  builder->finished = 0;
  if (buffer && capacity >= PW_LEAD_IN_LENGTH) {
    write_lead_in(buffer);
    builder->length = PW_LEAD_IN_LENGTH;
  }
}

/* The order matters: the byte is whitened with the state from before it, then the state advances
   on the plain value. pw_packet_read mirrors this, so changing one side alone breaks decoding from
   the first byte on. Room in the buffer is the caller's concern. */
static void put_byte(pw_builder *b, uint8_t plain) {
  b->buffer[b->length++] = pw_whiten_byte(b->state, plain);
  b->state = pw_crc_step(b->state, plain);
}

/* The check bytes are the state after the payload, fed on like any other byte. */
static void put_check(pw_builder *b) {
  /* Saved first because put_byte changes the state; reading b->state again for the high byte would
     give a different value. */
  const uint16_t check = b->state;
  put_byte(b, (uint8_t)(check & 0xFFu));
  put_byte(b, (uint8_t)(check >> 8));
}

/* Makes all its checks before the first put_byte, so a refused packet leaves buffer, length and
   state as they were. The tag is not checked against the known ones. A 2-byte payload takes 7
   bytes: 3 of header, 2 of payload, 2 of check. */
int pw_builder_append_raw(pw_builder *builder, uint16_t tag, const uint8_t *payload, uint64_t length,
                       uint64_t *out_start) {
  if (!builder || !builder->buffer) return PW_ERR_ARG;
  if (length > 0 && !payload) return PW_ERR_ARG;
  if (builder->capacity < PW_LEAD_IN_LENGTH || builder->length < PW_LEAD_IN_LENGTH) return PW_ERR_SPACE;
  if (builder->finished) return PW_ERR_FORMAT;
  /* Tested before the space check, which keeps the sum length + PW_PACKET_OVERHEAD there from
     overflowing. */
  if (length > PW_MAX_PAYLOAD) return PW_ERR_RANGE;
  /* The first half guards the unsigned subtraction in the second from wrapping. Room for the end
     marker is not reserved here, so a buffer filled to the brim makes pw_builder_finish return
     PW_ERR_SPACE. */
  if (builder->length > builder->capacity || builder->capacity - builder->length < length + PW_PACKET_OVERHEAD)
    return PW_ERR_SPACE;
  /* An offset from the start of the buffer, lead-in included, to the packet's first tag byte. */
  if (out_start) *out_start = builder->length;
  put_byte(builder, (uint8_t)(tag & 0xFFu));
  put_byte(builder, (uint8_t)(tag >> 8));
  put_byte(builder, (uint8_t)length);
  for (uint64_t i = 0; i < length; ++i) put_byte(builder, payload[i]);
  put_check(builder);
  return PW_OK;
}

/* Uses only tag, payload and length. Check bytes held in the packet are ignored and computed
   afresh, since they depend on what the builder wrote before. */
int pw_builder_append(pw_builder *builder, const pw_packet *packet) {
  if (!packet) return PW_ERR_ARG;
  return pw_builder_append_raw(builder, packet->tag, packet->payload, packet->length, NULL);
}

/* The end marker is an empty packet with the tag PW_TAG_END. Afterwards appends return
   PW_ERR_FORMAT, while a second finish writes nothing and reports the same total. */
int pw_builder_finish(pw_builder *builder, uint64_t *out_total) {
  if (!builder || !builder->buffer) return PW_ERR_ARG;
  if (builder->capacity < PW_LEAD_IN_LENGTH || builder->length < PW_LEAD_IN_LENGTH) return PW_ERR_SPACE;
  if (builder->finished) {
    if (out_total) *out_total = builder->length;
    return PW_OK;
  }
  if (builder->length > builder->capacity || builder->capacity - builder->length < PW_END_MARKER_LENGTH)
    return PW_ERR_SPACE;
  put_byte(builder, (uint8_t)(PW_TAG_END & 0xFF));
  put_byte(builder, (uint8_t)(PW_TAG_END >> 8));
  put_byte(builder, 0);
  put_check(builder);
  builder->finished = 1;
  if (out_total) *out_total = builder->length;
  return PW_OK;
}

/* ---- Typed encoder and decoder ---- */

static void put_u16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)(v & 0xFFu);
  p[1] = (uint8_t)(v >> 8);
}

static uint16_t get_u16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

/* truncate(clamp(v, 0, 1) x 65535 + 0.5) in single precision; NaN counts as 0. */
static uint16_t quantise_param(float v) {
  /* Written as a negated comparison so that NaN, for which v > 0 is false, also becomes 0. */
  if (!(v > 0.0f)) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  /* 0.5 gives 32767.5 + 0.5 = 32768; 1.0 gives 65535.5, which truncates to 65535 and still fits 16
     bits. */
  return (uint16_t)(v * 65535.0f + 0.5f);
}

/* Maps instruments 1 to 16 onto 0 to 15. The callers OR flags into the high four bits, so the
   instrument must be in that range for the two to stay apart. */
static uint8_t instrument_low(int32_t instrument) { return (uint8_t)((uint8_t)instrument - 1u); }

/* Byte 0 holds the instrument in its low half and the side in its high half; 21 little-endian
   words follow, 43 bytes in all. Any side other than 0 is encoded as right. */
static int patch_encode(const pw_patch_record *r, pw_packet *p) {
  p->tag = PW_TAG_PATCH;
  p->payload[0] = (uint8_t)(instrument_low(r->instrument) | (r->side == 0 ? PW_PATCH_SIDE_LEFT : PW_PATCH_SIDE_RIGHT));
  for (unsigned k = 0; k < 21; ++k) put_u16(p->payload + 1 + 2 * k, quantise_param(r->values[k]));
  p->length = PW_PATCH_LENGTH;
  return PW_OK;
}

/* Layout: 16 morph words in bytes 0 to 31, tempo at 32, swing at 33, chain length at 34, chain
   from 35. The chain length must already be checked against PW_CHAIN_MAX, as pw_packet_encode
   does. */
static int state_encode(const pw_state_record *r, pw_packet *p) {
  p->tag = PW_TAG_STATE;
  for (unsigned i = 0; i < 16; ++i) put_u16(p->payload + 2 * i, r->morph[i]);
  p->payload[32] = r->tempo;
  p->payload[33] = r->swing_times12;
  p->payload[34] = (uint8_t)r->chain_length;
  for (uint64_t i = 0; i < r->chain_length; ++i) p->payload[35 + i] = r->chain[i];
  p->length = PW_STATE_MIN_LENGTH + r->chain_length;
  return PW_OK;
}

/* Layout: number at 0, four 48-byte lane blocks from 1, spare bytes at 193, accent mask at 209,
   211 bytes in all. A block is 16 step bytes followed by 16 morph words. On PW_ERR_RANGE the
   packet is left partly filled with length 0. */
int pw_pattern_encode(const pw_pattern_record *record, pw_packet *packet) {
  if (!record || !packet) return PW_ERR_ARG;
  memset(packet, 0, sizeof *packet);
  packet->tag = PW_TAG_PATTERN;
  uint8_t *out = packet->payload;
  out[0] = (uint8_t)record->number;
  for (unsigned lane = 0; lane < 4; ++lane) {
    uint8_t *block = out + 1 + 48 * lane;
    for (unsigned step = 0; step < 16; ++step) {
      const pw_pattern_step *s = &record->steps[lane * 16 + step];
      if (s->instrument == 0) {
        block[step] = 0;
        continue;
      }
      if (s->instrument > 16 || s->fill < 1 || s->fill > 15) return PW_ERR_RANGE;
      uint8_t b = s->fill;
      if (s->accent) b |= 0x80;
      /* Bits 4 and 5 hold (instrument - 1) / 4, and the remainder is implied by the lane.
         Instrument 11 belongs in lane 2 and sets only 0x20; with fill 7 and an accent the byte is
         0xA7. An instrument stored in another lane would decode as a different one, so steps must
         be placed as pw_set_trigger does. */
      if ((s->instrument - 1) & 4) b |= 0x10;
      if (s->instrument > 8) b |= 0x20;
      block[step] = b;
    }
    /* Morph words are copied for empty steps too, so those must be zero in the record for the
       payload to pass pw_fields_in_range. */
    for (unsigned step = 0; step < 16; ++step) put_u16(block + 16 + 2 * step, record->morph[lane * 16 + step]);
  }
  memcpy(out + 193, record->spare, 16);
  put_u16(out + 209, record->accent_mask);
  packet->length = PW_PATTERN_LENGTH;
  return PW_OK;
}

/* The tag alone decides which struct the record pointer is cast to, so the two must agree.
   PW_TAG_OPAQUE has no typed record and gets PW_ERR_ARG; such a payload goes through
   pw_builder_append_raw. */
int pw_packet_encode(uint16_t tag, const void *record, pw_packet *packet) {
  if (!record || !packet) return PW_ERR_ARG;
  switch (tag) {
    case PW_TAG_PATCH:
      memset(packet, 0, sizeof *packet);
      return patch_encode((const pw_patch_record *)record, packet);
    case PW_TAG_PATTERN:
      return pw_pattern_encode((const pw_pattern_record *)record, packet);
    case PW_TAG_STATE:
      if (((const pw_state_record *)record)->chain_length > PW_CHAIN_MAX) return PW_ERR_RANGE;
      memset(packet, 0, sizeof *packet);
      return state_encode((const pw_state_record *)record, packet);
    case PW_TAG_KNOB: {
      const pw_knob_record *k = (const pw_knob_record *)record;
      memset(packet, 0, sizeof *packet);
      if (k->kind > 1) return PW_ERR_ARG;
      packet->tag = PW_TAG_KNOB;
      /* Kind goes to bit 4: instrument 5 with kind 1 gives 0x04 | 0x10 = 0x14. */
      packet->payload[0] = (uint8_t)(instrument_low(k->instrument) | (k->kind * 0x10u));
      packet->payload[1] = k->value;
      packet->length = 2;
      return PW_OK;
    }
    case PW_TAG_INSTRUMENT:
      memset(packet, 0, sizeof *packet);
      packet->tag = PW_TAG_INSTRUMENT;
      packet->payload[0] = (uint8_t)(instrument_low(((const pw_instrument_record *)record)->instrument) | 0x30u);
      packet->length = 1;
      return PW_OK;
    default:
      return PW_ERR_ARG;
  }
}

/* Bytes beyond PW_PATTERN_LENGTH are ignored. Malformed step bytes do not fail the call but read
   as empty; pw_fields_in_range is the strict test. */
int pw_pattern_decode(const uint8_t *payload, uint64_t length, pw_pattern_record *record) {
  if (!payload || !record) return PW_ERR_ARG;
  if (length < PW_PATTERN_LENGTH) return PW_ERR_FORMAT;
  /* Steps skipped below rely on this clearing to read as empty. */
  memset(record, 0, sizeof *record);
  record->number = payload[0];
  for (unsigned lane = 0; lane < 4; ++lane) {
    const uint8_t *block = payload + 1 + 48 * lane;
    for (unsigned step = 0; step < 16; ++step) {
      const uint8_t b = block[step];
      pw_pattern_step *s = &record->steps[lane * 16 + step];
      /* bit 6 is never written and fill 0 means nothing plays: both read as empty */
      if (b == 0 || (b & 0x40) || (b & 0x0F) == 0) continue;
      /* The reverse of the encoder's split: 0xA7 in lane 2 gives 2 + 1 + 4 x 2 = 11, with fill 7
         and the accent set. */
      s->instrument = (uint8_t)(lane + 1 + 4 * ((b >> 4) & 3));
      s->fill = (uint8_t)(b & 0x0F);
      s->accent = (b >> 7) & 1;
    }
    for (unsigned step = 0; step < 16; ++step) record->morph[lane * 16 + step] = get_u16(block + 16 + 2 * step);
  }
  memcpy(record->spare, payload + 193, 16);
  record->accent_mask = get_u16(payload + 209);
  return PW_OK;
}

/* Here too the tag picks the struct written through the record pointer. Lengths are minimums, and
   for knob and instrument packets the unused high bits of byte 0 are ignored, unlike in
   pw_fields_in_range. */
int pw_packet_decode(uint16_t tag, const uint8_t *payload, uint64_t length, void *record) {
  if (!payload || !record) return PW_ERR_ARG;
  switch (tag) {
    case PW_TAG_PATCH: {
      if (length < PW_PATCH_LENGTH) return PW_ERR_FORMAT;
      /* The high half is 1 or 2 and becomes side 0 or 1: 0x23 is instrument 4, side 1. */
      const unsigned side = payload[0] >> 4;
      if (side != 1 && side != 2) return PW_ERR_FORMAT;
      pw_patch_record *r = (pw_patch_record *)record;
      r->instrument = (payload[0] & 0x0F) + 1;
      r->side = side - 1;
      for (unsigned k = 0; k < 21; ++k) r->values[k] = (float)get_u16(payload + 1 + 2 * k) / 65535.0f;
      return PW_OK;
    }
    case PW_TAG_PATTERN:
      return pw_pattern_decode(payload, length, (pw_pattern_record *)record);
    case PW_TAG_STATE: {
      if (length < PW_STATE_MIN_LENGTH) return PW_ERR_FORMAT;
      const uint8_t n = payload[34];
      /* The chain length comes from the payload itself, so it is held against both the record's
         limit and the bytes given before the copy. */
      if (n > PW_CHAIN_MAX || length < PW_STATE_MIN_LENGTH + n) return PW_ERR_FORMAT;
      pw_state_record *r = (pw_state_record *)record;
      memset(r, 0, sizeof *r);
      for (unsigned i = 0; i < 16; ++i) r->morph[i] = get_u16(payload + 2 * i);
      r->tempo = payload[32];
      r->swing_times12 = payload[33];
      r->chain_length = n;
      memcpy(r->chain, payload + 35, n);
      return PW_OK;
    }
    case PW_TAG_KNOB: {
      if (length < 2) return PW_ERR_FORMAT;
      pw_knob_record *r = (pw_knob_record *)record;
      r->instrument = (payload[0] & 0x0F) + 1;
      r->kind = (payload[0] >> 4) & 1u;
      r->value = payload[1];
      return PW_OK;
    }
    case PW_TAG_INSTRUMENT:
      if (length < 1) return PW_ERR_FORMAT;
      ((pw_instrument_record *)record)->instrument = (payload[0] & 0x0F) + 1;
      return PW_OK;
    default:
      return PW_ERR_ARG;
  }
}

/* ---- Readers ---- */

bool pw_tag_length_ok(uint16_t tag, uint64_t length) {
  switch (tag) {
    case PW_TAG_PATCH: return length == PW_PATCH_LENGTH;
    case PW_TAG_PATTERN: return length == PW_PATTERN_LENGTH;
    case PW_TAG_STATE: return length >= PW_STATE_MIN_LENGTH && length <= PW_STATE_MAX_LENGTH;
    case PW_TAG_KNOB: return length == 2;
    case PW_TAG_INSTRUMENT: return length == 1;
    case PW_TAG_OPAQUE: return length == 1;
    default: return false;
  }
}

/* A morph word that carries a value: low byte 0x80, high byte 1 + morph x 254. */
static bool morph_word_ok(uint8_t lo, uint8_t hi) { return lo == 0x80 && hi >= 1; }

/* Lists the same tags as pw_tag_length_ok; a new tag has to go into both. */
bool pw_tag_known(uint16_t tag) {
  switch (tag) {
    case PW_TAG_PATCH: case PW_TAG_PATTERN: case PW_TAG_STATE: case PW_TAG_KNOB: case PW_TAG_INSTRUMENT:
    case PW_TAG_OPAQUE: return true;
    default: return false;
  }
}

/* Checks what the packet's check bytes cannot: whether the values make sense. It is stricter than
   the decoders, so a payload that decodes may still be refused here. */
bool pw_fields_in_range(uint16_t tag, const uint8_t *payload, uint64_t length) {
  if (!payload) return false;
  switch (tag) {
    case PW_TAG_PATCH: {
      const unsigned side = payload[0] >> 4;
      return length == PW_PATCH_LENGTH && (side == 1 || side == 2);
    }
    /* Only bit 4, the kind, may be set above the instrument bits: 0x14 passes, 0x34 does not. */
    case PW_TAG_KNOB: return length == 2 && (payload[0] & 0xE0u) == 0;
    case PW_TAG_INSTRUMENT: return length == 1 && (payload[0] >> 4) == 3;
    case PW_TAG_OPAQUE: return length == 1;
    case PW_TAG_STATE: {
      if (length < PW_STATE_MIN_LENGTH) return false;
      const uint64_t chain = payload[34];
      /* Must come before the chain loop, which reads payload[35] up to payload[34 + chain]. */
      if (chain > PW_CHAIN_MAX || length < PW_STATE_MIN_LENGTH + chain) return false;
      for (uint64_t w = 0; w < 16; ++w) {
        if (!morph_word_ok(payload[2 * w], payload[2 * w + 1])) return false;
      }
      for (uint64_t k = 0; k < chain; ++k) {
        if (payload[35 + k] > 15) return false;
      }
      return true;
    }
    case PW_TAG_PATTERN: {
      if (length != PW_PATTERN_LENGTH || payload[0] > 15) return false;
      /* One bit per step. With 0x0008, filled steps at index 3 must have bit 7 set in whichever
         lane they lie, and those at other indices must not. */
      const unsigned accents = payload[209] | (payload[210] << 8);
      for (uint64_t lane = 0; lane < 4; ++lane) {
        const uint8_t *block = payload + 1 + 48 * lane;
        for (uint64_t step = 0; step < 16; ++step) {
          const uint8_t b = block[step];
          const uint8_t lo = block[16 + 2 * step], hi = block[17 + 2 * step];
          if (b == 0) {
            if (lo != 0 || hi != 0) return false;  /* an empty step carries no morph */
            continue;
          }
          if ((b & 0x40u) || (b & 0x0Fu) == 0 || !morph_word_ok(lo, hi)) return false;
          if (((b >> 7) & 1u) != ((accents >> step) & 1u)) return false;  /* accents are per step, for all lanes */
        }
      }
      return true;
    }
    default: return false;
  }
}

/* Reads one packet at the given rolling state. State, consumed and packet are written only once
   both check bytes agree, so after a failure the caller still has the old state and can try
   another position. On success the new state is the one the next packet must be read with. */
int pw_packet_read(const uint8_t *bytes, uint64_t available, uint16_t *state, uint64_t *consumed, pw_packet *packet) {
  if (!bytes || !state || !consumed || !packet) return PW_ERR_ARG;
  if (available < PW_PACKET_OVERHEAD) return PW_ERR_FORMAT;
  uint16_t s = *state;
  uint8_t head[3];
  for (unsigned i = 0; i < 3; ++i) {
    /* Each byte needs the state left by the plain bytes before it, so decoding cannot skip ahead
       or start inside a packet. */
    head[i] = pw_unwhiten_byte(s, bytes[i]);
    s = pw_crc_step(s, head[i]);
  }
  const uint16_t tag = (uint16_t)(head[0] | (head[1] << 8));
  const uint64_t length = head[2];
  /* Turns away a wrong header early, before the payload is read on the strength of its length
     byte. */
  if (!pw_tag_length_ok(tag, length)) return PW_ERR_FORMAT;
  if (available < length + PW_PACKET_OVERHEAD) return PW_ERR_FORMAT;
  /* The length comes from one byte, at most 255, so it always fits. */
  uint8_t payload[256];
  for (uint64_t i = 0; i < length; ++i) {
    payload[i] = pw_unwhiten_byte(s, bytes[3 + i]);
    s = pw_crc_step(s, payload[i]);
  }
  /* Kept apart because the state moves on with the low check byte, while both halves are compared
     with the value from before it. */
  const uint16_t check = s;
  const uint8_t lo = pw_unwhiten_byte(s, bytes[3 + length]);
  if (lo != (uint8_t)(check & 0xFFu)) return PW_ERR_FORMAT;
  s = pw_crc_step(s, lo);
  const uint8_t hi = pw_unwhiten_byte(s, bytes[4 + length]);
  if (hi != (uint8_t)(check >> 8)) return PW_ERR_FORMAT;
  s = pw_crc_step(s, hi);

  /* Clearing first leaves the payload bytes beyond the length at zero. */
  memset(packet, 0, sizeof *packet);
  packet->tag = tag;
  packet->length = length;
  memcpy(packet->payload, payload, (size_t)length);
  packet->check_lo = lo;
  packet->check_hi = hi;
  packet->check = check;
  packet->valid = 1;
  *consumed = length + PW_PACKET_OVERHEAD;
  *state = s;
  return PW_OK;
}

/* Returns how many leading bytes match, stopping at the first wrong one: a right tag with a
   nonzero length byte gives 2. It checks neither the pointer nor the space, so five bytes must be
   readable. *end is filled only on a full match. */
unsigned pw_end_marker_matched(uint16_t state, const uint8_t *bytes, pw_end_record *end) {
  uint16_t s = state;
  const uint8_t t0 = pw_unwhiten_byte(s, bytes[0]);
  if (t0 != (PW_TAG_END & 0xFF)) return 0;
  s = pw_crc_step(s, t0);
  const uint8_t t1 = pw_unwhiten_byte(s, bytes[1]);
  if (t1 != (PW_TAG_END >> 8)) return 1;
  s = pw_crc_step(s, t1);
  /* The state between tag and length byte, kept only to be reported in the end record. */
  const uint16_t before_length = s;
  const uint8_t len = pw_unwhiten_byte(s, bytes[2]);
  if (len != 0) return 2;
  s = pw_crc_step(s, len);
  const uint16_t check = s;
  const uint8_t lo = pw_unwhiten_byte(s, bytes[3]);
  if (lo != (uint8_t)(check & 0xFFu)) return 3;
  s = pw_crc_step(s, lo);
  const uint8_t hi = pw_unwhiten_byte(s, bytes[4]);
  if (hi != (uint8_t)(check >> 8)) return 4;
  s = pw_crc_step(s, hi);
  if (end) {
    end->tag = PW_TAG_END;
    end->length = len;
    end->check_lo = lo;
    end->check_hi = hi;
    end->state_before_length = before_length;
    end->check = check;
    end->state_after = s;
  }
  return PW_END_MARKER_LENGTH;
}

/* Too few bytes count as PW_ERR_ARG, not PW_ERR_FORMAT. The state is passed by value, so the state
   after the marker is available only through end->state_after. */
int pw_read_end_marker(uint16_t state, const uint8_t *bytes, uint64_t available, pw_end_record *end, uint64_t *consumed) {
  if (!bytes || available < PW_END_MARKER_LENGTH) return PW_ERR_ARG;
  if (pw_end_marker_matched(state, bytes, end) != PW_END_MARKER_LENGTH) return PW_ERR_FORMAT;
  if (consumed) *consumed = PW_END_MARKER_LENGTH;
  return PW_OK;
}

/* ---- Pattern helpers ---- */

void pw_pattern_init(pw_pattern_record *record, uint8_t number) {
  if (!record) return;
  memset(record, 0, sizeof *record);
  record->number = number;
}

int pw_set_trigger(pw_pattern_record *record, uint8_t step, uint8_t instrument, uint8_t fill) {
  if (!record) return PW_ERR_ARG;
  if (step > 15 || fill < 1 || fill > 15 || instrument < 1 || instrument > 16) return PW_ERR_RANGE;
  /* Instrument 11 at step 5 goes to lane 10 % 4 = 2, slot 37. Instruments 3, 7, 11 and 15 share
     that lane, so a new trigger replaces whichever of them held the step. */
  const unsigned slot = ((instrument - 1u) % 4u) * 16u + step;
  record->steps[slot].instrument = instrument;
  record->steps[slot].fill = fill;
  /* Taken from the mask so that accents and triggers may be set in either order and still agree. */
  record->steps[slot].accent = (record->accent_mask >> step) & 1;
  record->morph[slot] = PW_MORPH_WORD_DEFAULT;
  return PW_OK;
}

/* The mask remembers the accent even when no lane has a trigger at this step; pw_set_trigger picks
   it up later. Empty steps keep accent 0. */
int pw_set_accent(pw_pattern_record *record, uint8_t step, int on) {
  if (!record) return PW_ERR_ARG;
  if (step > 15) return PW_ERR_RANGE;
  if (on)
    record->accent_mask = (uint16_t)(record->accent_mask | (1u << step));
  else
    record->accent_mask = (uint16_t)(record->accent_mask & ~(1u << step));
  for (unsigned lane = 0; lane < 4; ++lane) {
    pw_pattern_step *s = &record->steps[lane * 16 + step];
    if (s->instrument != 0) s->accent = on ? 1 : 0;
  }
  return PW_OK;
}

/* The count is in words, not bytes. Suited to the 16 morph words of a state record; in a pattern,
   empty steps must keep zero words. */
void pw_fill_morph_default(uint16_t *words, uint64_t count) {
  if (!words) return;
  for (uint64_t i = 0; i < count; ++i) words[i] = PW_MORPH_WORD_DEFAULT;
}
