/* The backup stream: packets framed as PO-32 packets without lead-in or tag table,
 * from the start packet to the first finish packet, and the objects they carry. */
#include <string.h>

#include "vorlig_internal.h"

/* Two tag bytes, one length byte, a payload of up to 255 bytes and two check bytes. A one-byte
   length cannot ask for more, so stack buffers of this size hold any packet. */
#define PACKET_MAX 260u /* 5 + 255 */

/* Decodes one packet using a single running value, the CRC over the plain bytes so far, both as
   the whitening key and as the checksum. Each byte must therefore be unwhitened before the state
   can step to the next. On success *state moves past the check bytes, ready for the following
   packet; on failure *state, plain_out and *size are left as they were. */
int vorlig_backup_packet_read(const uint8_t *bytes, uint64_t available, int whitened, uint16_t *state,
                              uint8_t *plain_out, uint64_t *size) {
  uint8_t plain[PACKET_MAX];
  if (available < 3) return VORLIG_ERR_TRUNCATED;
  uint16_t s = *state;
  for (int i = 0; i < 3; i++) {
    uint8_t p = whitened ? pw_unwhiten_byte(s, bytes[i]) : bytes[i];
    plain[i] = p;
    s = pw_crc_step(s, p);
  }
  /* The length is known only once the first three bytes are plain, so the availability test comes
     in two stages. An empty payload needs 5 bytes in all. */
  uint64_t length = plain[2];
  if (available < length + 5) return VORLIG_ERR_TRUNCATED;
  for (uint64_t i = 3; i < 3 + length; i++) {
    uint8_t p = whitened ? pw_unwhiten_byte(s, bytes[i]) : bytes[i];
    plain[i] = p;
    s = pw_crc_step(s, p);
  }
  /* The expected check is taken before the state steps over the two check bytes, because those
     bytes are whitened and folded into the chain like the others. */
  uint16_t check = s;
  uint8_t lo = whitened ? pw_unwhiten_byte(s, bytes[3 + length]) : bytes[3 + length];
  s = pw_crc_step(s, lo);
  uint8_t hi = whitened ? pw_unwhiten_byte(s, bytes[4 + length]) : bytes[4 + length];
  s = pw_crc_step(s, hi);
  if ((uint16_t)(lo | (hi << 8)) != check) return VORLIG_ERR_CHECK;
  plain[3 + length] = lo;
  plain[4 + length] = hi;
  /* The copy waits until the check has matched, so the caller's buffer never receives a rejected
     packet. */
  if (plain_out != NULL) memcpy(plain_out, plain, (size_t)(length + 5));
  *state = s;
  if (size != NULL) *size = length + 5;
  return VORLIG_OK;
}

/* The mirror of vorlig_backup_packet_read: it whitens with the same state and steps it over the
   plain bytes, not the whitened ones. Calls that share *state produce one continuous stream, so
   packets must be encoded in the order they will be read. An argument, range or space error
   returns before anything is written. */
int vorlig_backup_packet_encode(uint16_t *state, uint16_t tag, const uint8_t *payload, uint64_t length, uint8_t *out,
                                uint64_t capacity) {
  if (state == NULL || out == NULL || (length > 0 && payload == NULL)) return VORLIG_ERR_ARG;
  if (length > 255) return VORLIG_ERR_RANGE;
  if (capacity < length + 5) return VORLIG_ERR_SPACE;
  uint16_t s = *state;
  uint64_t k = 0;
  /* The tag goes out low byte first: 0x1234 becomes 0x34, 0x12. The check in the tail has the same
     order. */
  uint8_t head[3] = {(uint8_t)(tag & 0xFF), (uint8_t)(tag >> 8), (uint8_t)length};
  for (int i = 0; i < 3; i++) {
    out[k++] = pw_whiten_byte(s, head[i]);
    s = pw_crc_step(s, head[i]);
  }
  for (uint64_t i = 0; i < length; i++) {
    out[k++] = pw_whiten_byte(s, payload[i]);
    s = pw_crc_step(s, payload[i]);
  }
  uint16_t check = s;
  uint8_t tail[2] = {(uint8_t)(check & 0xFF), (uint8_t)(check >> 8)};
  for (int i = 0; i < 2; i++) {
    out[k++] = pw_whiten_byte(s, tail[i]);
    s = pw_crc_step(s, tail[i]);
  }
  *state = s;
  return VORLIG_OK;
}

static void info_set(vorlig_parse_info *info, uint64_t body, uint64_t count, uint16_t state, uint64_t offset) {
  if (info == NULL) return;
  info->body_length = body;
  info->packet_count = count;
  info->final_state = state;
  info->failure_offset = offset;
}

/* Walks the packets from the initial state, carrying one state across packet borders, so a packet
   cannot be decoded without those before it. For each packet the order is read, start rule,
   callback, progress, finish test; the callback thus also sees the start and finish packets. On
   failure info holds a packet count and the offset of the packet concerned, with body_length zero. */
int vorlig_backup_stream_parse_progress(int device, const uint8_t *bytes, uint64_t length, int whitened,
                                        uint8_t *plain_out, uint64_t capacity, backup_packet_fn callback, void *user,
                                        const backup_walk_progress *progress, vorlig_parse_info *info) {
  info_set(info, 0, 0, 0, 0);
  if (device == VORLIG_DEVICE_PO32 || device == VORLIG_DEVICE_PO35) return VORLIG_ERR_UNSUPPORTED;
  if (device != VORLIG_DEVICE_PO33) return VORLIG_ERR_ARG;
  if (bytes == NULL) return length != 0 ? VORLIG_ERR_ARG : VORLIG_ERR_TRUNCATED;
  uint16_t state = VORLIG_INITIAL_STATE;
  uint64_t offset = 0;
  uint64_t index = 0;
  uint8_t local[PACKET_MAX];
  for (;;) {
    /* A packet is accepted only when all its bytes are available, so offset never passes length
       and this cannot wrap. */
    uint64_t remaining = length - offset;
    /* Peeks at the length byte with a copy of the state, because the packet reader knows nothing
       of the output capacity and would write past it. A packet that is itself cut short is left
       for the reader to report as truncated rather than as lack of space. */
    if (plain_out != NULL && remaining >= 3) {
      uint16_t s = state;
      uint8_t b0 = whitened ? pw_unwhiten_byte(s, bytes[offset]) : bytes[offset];
      s = pw_crc_step(s, b0);
      uint8_t b1 = whitened ? pw_unwhiten_byte(s, bytes[offset + 1]) : bytes[offset + 1];
      s = pw_crc_step(s, b1);
      uint64_t n = whitened ? pw_unwhiten_byte(s, bytes[offset + 2]) : bytes[offset + 2];
      /* Testing offset against capacity first keeps the unsigned subtraction from wrapping. With
         capacity 12 and offset 10, only 2 bytes are left, so even an empty packet of 5 is refused. */
      if (remaining >= n + 5 && (offset > capacity || capacity - offset < n + 5)) {
        info_set(info, 0, index, 0, offset);
        return VORLIG_ERR_SPACE;
      }
    }
    /* Plain bytes land at the same offset as their wire bytes, so one packet offset serves both
       buffers. Without plain_out each packet overwrites the last in local, and the payload pointer
       in the view holds only during the callback. */
    uint8_t *dest = plain_out != NULL ? plain_out + offset : local;
    uint64_t size = 0;
    int rc = vorlig_backup_packet_read(bytes + offset, remaining, whitened, &state, dest, &size);
    if (rc != VORLIG_OK) {
      info_set(info, 0, index, 0, offset);
      return rc;
    }
    uint16_t tag = (uint16_t)(dest[0] | (dest[1] << 8));
    uint8_t plen = dest[2];
    if (index == 0 && !(tag == VORLIG_TAG_START && plen == 0)) {
      info_set(info, 0, 0, 0, 0);
      return VORLIG_ERR_NO_START;
    }
    if (callback != NULL) {
      backup_packet_view view;
      view.tag = tag;
      view.length = plen;
      view.check = (uint16_t)(dest[3 + plen] | (dest[4 + plen] << 8));
      view.offset = offset;
      view.payload = dest + 3;
      if (callback(&view, user) != 0) {
        info_set(info, 0, index + 1, 0, offset);
        return VORLIG_ERR_CANCELLED;
      }
    }
    offset += size;
    /* Progress is told the bytes consumed and packets done including this one. Since offset has
       already moved on, a cancellation subtracts size to report where the packet began. */
    if (progress != NULL && progress->step != NULL && progress->step(progress->user, offset, index + 1) != 0) {
      info_set(info, 0, index + 1, 0, offset - size);
      return VORLIG_ERR_CANCELLED;
    }
    /* A finish tag with a payload does not end the stream. Bytes after the real finish packet are
       never read, so body_length can be less than length. */
    if (index >= 1 && tag == VORLIG_TAG_FINISH && plen == 0) {
      info_set(info, offset, index + 1, state, 0);
      return VORLIG_OK;
    }
    /* Without a finish packet the loop ends when the reader runs out of bytes and returns
       VORLIG_ERR_TRUNCATED. */
    index++;
  }
}

int vorlig_backup_stream_parse(int device, const uint8_t *bytes, uint64_t length, int whitened, uint8_t *plain_out,
                               uint64_t capacity, backup_packet_fn callback, void *user, vorlig_parse_info *info) {
  return vorlig_backup_stream_parse_progress(device, bytes, length, whitened, plain_out, capacity, callback, user, NULL,
                                             info);
}

/* ---- Building a backup ---- */

typedef struct packet_table {
  vorlig_packet *packets;
  uint64_t capacity;
  uint64_t count;
} packet_table;

/* Callback for the decoding walk. A full table returns nonzero, which the walk turns into
   VORLIG_ERR_CANCELLED instead of writing past the array. */
static int packet_table_add(const backup_packet_view *packet, void *user) {
  packet_table *t = (packet_table *)user;
  if (t->count >= t->capacity) return 1;
  vorlig_packet *p = &t->packets[t->count++];
  p->tag = packet->tag;
  p->length = packet->length;
  p->check = packet->check;
  p->offset = packet->offset;
  return 0;
}

static void backup_release(vorlig_backup *b) {
  /* The allocator is copied to the stack because b, which holds it, is itself released last. */
  vorlig_alloc_ctx a = {b->allocate, b->free, b->user};
  vorlig_release(&a, b->body);
  vorlig_release(&a, b->wire);
  vorlig_release(&a, b->packets);
  vorlig_release(&a, b->object_data);
  vorlig_release(&a, b);
}

static void clear_objects(vorlig_backup *b) {
  memset(b->objects, 0, sizeof b->objects);
  b->pattern_count = 0;
  b->sound_count = 0;
}

/* Returns 0, VORLIG_ERR_OBJECT_RULE or VORLIG_ERR_NO_MEMORY. */
static int backup_index_objects(vorlig_backup *b, const vorlig_alloc_ctx *a) {
  /* The selector now open for patterns and for sounds, or -1 before the first header. They are
     tracked apart, so data of the two kinds may interleave. */
  int current[2] = {-1, -1};
  uint64_t total = 0;
  for (uint64_t i = 0; i < b->packet_count; i++) {
    const vorlig_packet *p = &b->packets[i];
    int kind;
    int header;
    switch (p->tag) {
      case VORLIG_TAG_PATTERN_HEADER: kind = VORLIG_KIND_PATTERN; header = 1; break;
      case VORLIG_TAG_PATTERN_DATA: kind = VORLIG_KIND_PATTERN; header = 0; break;
      case VORLIG_TAG_SOUND_HEADER: kind = VORLIG_KIND_SOUND; header = 1; break;
      case VORLIG_TAG_SOUND_DATA: kind = VORLIG_KIND_SOUND; header = 0; break;
      /* Other tags are passed over and do not close the open object. */
      default: continue;
    }
    if (header) {
      if (p->length != 1) return VORLIG_ERR_OBJECT_RULE;
      /* The payload starts 3 bytes into the packet, after tag and length. One byte gives 0 to 255,
         which always fits the 256 slots. */
      uint8_t selector = b->body[p->offset + 3];
      vorlig_object_slot *slot = &b->objects[kind][selector];
      /* A repeated header reopens the same object: later data is appended, the count stays, and
         header_index keeps pointing to the first header. */
      if (slot->present) {
        slot->selected_again = 1;
      } else {
        slot->present = 1;
        slot->header_index = i;
        if (kind == VORLIG_KIND_PATTERN) b->pattern_count++;
        else b->sound_count++;
      }
      current[kind] = selector;
    } else {
      if (current[kind] < 0) return VORLIG_ERR_OBJECT_RULE;
      vorlig_object_slot *slot = &b->objects[kind][current[kind]];
      slot->size += p->length;
      slot->chunk_count++;
      total += p->length;
    }
  }
  b->object_data = (uint8_t *)vorlig_alloc(a, (size_t)total);
  if (b->object_data == NULL) return VORLIG_ERR_NO_MEMORY;
  /* Objects are laid end to end, patterns before sounds and each kind by rising selector. Pattern
     2 with 10 bytes, pattern 5 with 4 and sound 0 with 6 get offsets 0, 10 and 14. */
  uint64_t at = 0;
  for (int kind = 0; kind < 2; kind++) {
    for (int s = 0; s < 256; s++) {
      vorlig_object_slot *slot = &b->objects[kind][s];
      if (!slot->present) continue;
      slot->offset = at;
      at += slot->size;
    }
  }
  /* Second pass: bytes already copied per object live in 'filled'. */
  uint64_t filled[2][256];
  memset(filled, 0, sizeof filled);
  /* The replay must start with the same selection state as the first pass. It repeats no checks,
     because that pass has already proved that headers hold one byte and that data follows a
     header. Its literal 0 and 1 must agree with the VORLIG_KIND values. */
  current[0] = current[1] = -1;
  for (uint64_t i = 0; i < b->packet_count; i++) {
    const vorlig_packet *p = &b->packets[i];
    switch (p->tag) {
      case VORLIG_TAG_PATTERN_HEADER: current[0] = b->body[p->offset + 3]; break;
      case VORLIG_TAG_SOUND_HEADER: current[1] = b->body[p->offset + 3]; break;
      case VORLIG_TAG_PATTERN_DATA:
      case VORLIG_TAG_SOUND_DATA: {
        int kind = p->tag == VORLIG_TAG_PATTERN_DATA ? 0 : 1;
        int s = current[kind];
        vorlig_object_slot *slot = &b->objects[kind][s];
        memcpy(b->object_data + slot->offset + filled[kind][s], b->body + p->offset + 3, p->length);
        filled[kind][s] += p->length;
        break;
      }
      default: break;
    }
  }
  return VORLIG_OK;
}

/* Walks the wire twice: once without output to validate it and learn the sizes, then again to
   decode into buffers of exactly those sizes. *out is set only on success. */
int vorlig_backup_build(const uint8_t *wire, uint64_t length, const vorlig_alloc_ctx *a, vorlig_backup **out,
                        vorlig_parse_info *info) {
  vorlig_parse_info walk;
  int rc = vorlig_backup_stream_parse(VORLIG_DEVICE_PO33, wire, length, 1, NULL, 0, NULL, NULL, &walk);
  if (info != NULL) *info = walk;
  if (rc != VORLIG_OK) return rc;
  /* Zeroed so that backup_release finds NULL, not garbage, in fields a failed build has not
     reached. */
  vorlig_backup *b = (vorlig_backup *)vorlig_alloc_array_zeroed(a, 1, sizeof *b);
  if (b == NULL) return VORLIG_ERR_NO_MEMORY;
  b->allocate = a->allocate;
  b->free = a->free;
  b->user = a->user;
  b->body = (uint8_t *)vorlig_alloc(a, (size_t)walk.body_length);
  b->wire = (uint8_t *)vorlig_alloc(a, (size_t)walk.body_length);
  b->packets = (vorlig_packet *)vorlig_alloc_array(a, walk.packet_count, sizeof(vorlig_packet));
  if (b->body == NULL || b->wire == NULL || b->packets == NULL) {
    backup_release(b);
    return VORLIG_ERR_NO_MEMORY;
  }
  b->body_length = walk.body_length;
  /* The backup keeps its own copy, cut at the finish packet, so the caller's buffer is not needed
     afterwards. */
  memcpy(b->wire, wire, (size_t)walk.body_length);
  packet_table table = {b->packets, walk.packet_count, 0};
  vorlig_parse_info second;
  rc = vorlig_backup_stream_parse(VORLIG_DEVICE_PO33, b->wire, walk.body_length, 1, b->body, walk.body_length,
                                  packet_table_add, &table, &second);
  if (rc != VORLIG_OK || table.count != walk.packet_count) {
    backup_release(b);
    return rc != VORLIG_OK ? rc : VORLIG_ERR_OBJECT_RULE;
  }
  b->packet_count = table.count;
  rc = backup_index_objects(b, a);
  if (rc == VORLIG_ERR_NO_MEMORY) {
    backup_release(b);
    return rc;
  }
  if (rc != VORLIG_OK) {
    /* A broken object rule does not fail the build. Body and packets stay readable, while the
       object queries return this status and see no half-filled slots. */
    b->object_status = rc;
    clear_objects(b);
    vorlig_release(a, b->object_data);
    b->object_data = NULL;
  }
  *out = b;
  return VORLIG_OK;
}

int vorlig_backup_from_wire(const uint8_t *bytes, uint64_t length, const vorlig_allocator *allocator,
                            vorlig_backup **out_backup, vorlig_parse_info *out_info) {
  if (out_info != NULL) memset(out_info, 0, sizeof *out_info);
  if (out_backup == NULL) return VORLIG_ERR_ARG;
  *out_backup = NULL;
  if (bytes == NULL && length != 0) return VORLIG_ERR_ARG;
  vorlig_alloc_ctx a;
  if (vorlig_allocator_resolve(allocator, &a) != VORLIG_OK) return VORLIG_ERR_ARG;
  return vorlig_backup_build(bytes, length, &a, out_backup, out_info);
}

/* Whitens a plain body that must end exactly at its finish packet. */
static int backup_body_whiten(const uint8_t *body, uint64_t length, uint8_t *work, uint64_t capacity,
                              vorlig_parse_info *info) {
  vorlig_parse_info walk;
  /* The plain walk checks framing and check bytes before any whitening is done. */
  int rc = vorlig_backup_stream_parse(VORLIG_DEVICE_PO33, body, length, 0, NULL, 0, NULL, NULL, &walk);
  if (info != NULL) *info = walk;
  if (rc != VORLIG_OK) return rc;
  if (walk.body_length != length) {
    /* Points at the first surplus byte: if the finish packet of a 30-byte body ends at 25, the
       offset is 25. */
    if (info != NULL) info->failure_offset = walk.body_length;
    return VORLIG_ERR_OBJECT_RULE;
  }
  if (capacity < length) return VORLIG_ERR_SPACE;
  /* The chain runs unbroken over headers, payloads and check bytes, so the whole body can be
     whitened without regard to packet borders. */
  uint16_t s = VORLIG_INITIAL_STATE;
  for (uint64_t i = 0; i < length; i++) {
    work[i] = pw_whiten_byte(s, body[i]);
    s = pw_crc_step(s, body[i]);
  }
  return VORLIG_OK;
}

/* Whitens into a temporary buffer and then takes the same path as wire input. The build copies
   what it keeps, so the buffer is released whether or not it succeeds. */
int vorlig_backup_from_body(const uint8_t *bytes, uint64_t length, const vorlig_allocator *allocator,
                            vorlig_backup **out_backup, vorlig_parse_info *out_info) {
  if (out_info != NULL) memset(out_info, 0, sizeof *out_info);
  if (out_backup == NULL || bytes == NULL) return VORLIG_ERR_ARG;
  *out_backup = NULL;
  vorlig_alloc_ctx a;
  if (vorlig_allocator_resolve(allocator, &a) != VORLIG_OK) return VORLIG_ERR_ARG;
  /* Guards the narrowing to size_t where that type is smaller than 64 bits. */
  if (length > (uint64_t)SIZE_MAX) return VORLIG_ERR_NO_MEMORY;
  uint8_t *work = (uint8_t *)vorlig_alloc(&a, (size_t)length);
  if (work == NULL) return VORLIG_ERR_NO_MEMORY;
  int rc = backup_body_whiten(bytes, length, work, length, out_info);
  if (rc == VORLIG_OK) rc = vorlig_backup_build(work, length, &a, out_backup, out_info);
  vorlig_release(&a, work);
  return rc;
}

void vorlig_backup_free(vorlig_backup *backup) {
  if (backup != NULL) backup_release(backup);
}

int vorlig_backup_status(const vorlig_backup *backup) {
  return backup == NULL ? VORLIG_ERR_ARG : backup->object_status;
}

uint64_t vorlig_backup_packet_count(const vorlig_backup *backup) {
  return backup == NULL ? 0 : backup->packet_count;
}

/* The returned bytes belong to the backup and last until vorlig_backup_free. */
const uint8_t *vorlig_backup_body(const vorlig_backup *backup, uint64_t *out_length) {
  if (backup == NULL) {
    if (out_length != NULL) *out_length = 0;
    return NULL;
  }
  if (out_length != NULL) *out_length = backup->body_length;
  return backup->body;
}

/* Zero can also mean a bad argument or a broken object rule; vorlig_backup_status tells the latter
   apart. */
uint64_t vorlig_backup_object_count(const vorlig_backup *backup, uint32_t kind) {
  if (backup == NULL || kind > 1 || backup->object_status != 0) return 0;
  return kind == VORLIG_KIND_PATTERN ? backup->pattern_count : backup->sound_count;
}

static void object_info_fill(const vorlig_backup *b, uint32_t kind, uint32_t selector, vorlig_object_info *info) {
  const vorlig_object_slot *slot = &b->objects[kind][selector];
  info->kind = kind;
  info->selector = selector;
  info->size = slot->size;
  /* An empty object gets NULL, since its offset would point at the next object's bytes or the end
     of the data. */
  info->data = slot->size != 0 ? b->object_data + slot->offset : NULL;
  info->chunk_count = slot->chunk_count;
  info->header_index = slot->header_index;
  info->selected_again = slot->selected_again;
}

int vorlig_backup_object(const vorlig_backup *backup, uint32_t kind, uint32_t selector,
                         vorlig_object_info *out_info) {
  if (backup == NULL || out_info == NULL || kind > 1) return VORLIG_ERR_ARG;
  if (backup->object_status != 0) return backup->object_status;
  if (selector > 255) return VORLIG_ERR_RANGE;
  if (!backup->objects[kind][selector].present) return VORLIG_ERR_NOT_FOUND;
  object_info_fill(backup, kind, selector, out_info);
  return VORLIG_OK;
}

/* Finds the n-th present object by rising selector, not by order in the stream. With selectors 3,
   7 and 200, n = 1 gives 7 and n = 3 gives VORLIG_ERR_RANGE. */
int vorlig_backup_object_at(const vorlig_backup *backup, uint32_t kind, uint64_t n,
                            vorlig_object_info *out_info) {
  if (backup == NULL || out_info == NULL || kind > 1) return VORLIG_ERR_ARG;
  if (backup->object_status != 0) return backup->object_status;
  uint64_t seen = 0;
  for (uint32_t s = 0; s < 256; s++) {
    if (!backup->objects[kind][s].present) continue;
    if (seen == n) {
      object_info_fill(backup, kind, s, out_info);
      return VORLIG_OK;
    }
    seen++;
  }
  return VORLIG_ERR_RANGE;
}
