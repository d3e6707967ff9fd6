/* Any bytes, as a plain body or as a whitened stream: a status, never a crash. */
#include <stdint.h>
#include <stdlib.h>

#include "vorlig.h"

/* Runs one input through three readers in turn: as a plain body, as a whitened stream, and as the
   stream of two takes to merge. A backup that comes back has its objects read byte by byte, and
   those that parse as sounds are rendered too. */
static void exercise(const vorlig_backup *b) {
  uint64_t n = 0;
  (void)vorlig_backup_body(b, &n);
  for (uint32_t kind = 0; kind < 2; kind++) {
    uint64_t count = vorlig_backup_object_count(b, kind);
    /* The bound is inclusive, so the lookup is also asked for index count, one past the last
       object. */
    for (uint64_t i = 0; i <= count; i++) {
      vorlig_object_info info;
      if (vorlig_backup_object_at(b, kind, i, &info) != 0) continue;
      volatile uint8_t sink = 0;
      /* The volatile sink keeps the compiler from dropping these reads. */
      for (uint64_t k = 0; k < info.size; k++) sink ^= info.data[k];
      vorlig_sound_info sound;
      if (info.size && vorlig_sound_header(info.data, info.size, &sound) == 0 && sound.bounds_valid) {
        uint64_t want = (uint64_t)sound.end - sound.start;
        /* The extra byte keeps the request above zero when want is 0. */
        int16_t *out = (int16_t *)malloc(want * sizeof(int16_t) + 1);
        uint64_t got = 0;
        if (out) vorlig_sound_render(info.data, info.size, out, want, &got);
        free(out);
      }
    }
  }
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vorlig_backup *b = NULL;
  vorlig_parse_info info;
  if (vorlig_backup_from_body(data, size, NULL, &b, &info) == 0) exercise(b);
  vorlig_backup_free(b);
  b = NULL;
  if (vorlig_backup_from_wire(data, size, NULL, &b, &info) == 0) exercise(b);
  vorlig_backup_free(b);
  /* The same bytes as one take's stream. */
  vorlig_take take = {0};
  take.stream = (uint8_t *)data;
  take.stream_length = size;
  const vorlig_take *takes[2] = {&take, &take};
  vorlig_merge_report report;
  vorlig_merge_join *joins = NULL;
  uint64_t count = 0;
  b = NULL;
  if (vorlig_takes_merge(takes, 2, NULL, &b, &report, &joins, &count) == 0) exercise(b);
  vorlig_merge_joins_free(joins, NULL);
  vorlig_backup_free(b);
  return 0;
}
