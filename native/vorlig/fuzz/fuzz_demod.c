/* Short stereo audio of any content at any rate: a status, never a crash or a read
 * outside the samples. The first 4 bytes pick the rate, the options and whether the audio is
 * decoded whole or captured as a take and merged (each runs the whole demodulator, so one
 * of them a run doubles the runs a second); the rest are samples. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vorlig.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint32_t head;
  memcpy(&head, data, 4);
  double rates[] = {35999, 36001, 44100, 48000, 96000, 192000, 192001};
  double rate = rates[head % 7];
  size_t frames = (size - 4) / 8;
  if (frames > 16384) frames = 16384;
  /* Exactly the frames given, so a read past them is caught by the sanitizers. */
  float *samples = (float *)malloc(frames * 2 * sizeof(float) + 1);
  if (!samples) return 0;
  memcpy(samples, data + 4, frames * 2 * sizeof(float));
  vorlig_decode_options options;
  vorlig_decode_options_init(&options);
  options.mode = (head >> 4) % 3;
  options.channel_order = (head >> 6) % 3;
  options.start_search_limit = (head >> 8) & 0xFF;
  vorlig_backup *b = NULL;
  vorlig_decode_report report;
  const int as_take = (head >> 16) & 1;
  if (!as_take) {
    vorlig_decode_audio(samples, samples + 1, frames, 2, rate, &options, &b, &report);
    vorlig_backup_free(b);
  }
  vorlig_recording_traits_t traits;
  vorlig_recording_traits(samples, samples + 1, frames, 2, rate, NULL, &traits);
  vorlig_take *t = NULL;
  if (as_take) vorlig_take_capture(samples, samples + 1, frames, 2, rate, &options, &t, &report);
  if (t) {
    const vorlig_take *takes[1] = {t};
    vorlig_merge_join *joins = NULL;
    uint64_t n = 0;
    vorlig_merge_report mr;
    b = NULL;
    vorlig_takes_merge(takes, 1, NULL, &b, &mr, &joins, &n);
    vorlig_merge_joins_free(joins, NULL);
    vorlig_backup_free(b);
  }
  vorlig_take_free(t);
  free(samples);
  return 0;
}
