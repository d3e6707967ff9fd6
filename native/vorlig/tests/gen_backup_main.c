/* vorlig_gen_backup: writes a synthetic PO-33 backup take as a 2-channel WAV, its plain body,
 * and optionally a sidecar of packet frames (index offset length start_frame end_frame). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "synth_backup.h"

/* Turns command-line options into a synthetic body and a recording of it, then writes the
   recording, the body and, if a third name is given, a text line per packet. The body is made
   first because the take is built from it, and the sidecar draws on both: byte offsets from the
   body, frame positions from the take. Bad arguments print the usage and exit with 2, while a
   failure to build or to write the recording or body exits with 1. */
static void usage(void) {
  fprintf(stderr,
          "usage: vorlig_gen_backup [options] OUT.wav BODY.bin [SIDECAR.txt]\n"
          "  --rate HZ          sample rate (default 48000)\n"
          "  --seed N           body seed (a different seed makes a different backup)\n"
          "  --take-seed N      noise and phase seed\n"
          "  --sounds N         sound objects (default 4)\n"
          "  --patterns N       pattern objects (default 4)\n"
          "  --bytes N          approximate body length\n"
          "  --swap             exchange the channels\n"
          "  --noise RMS        white noise relative to the signal\n"
          "  --offset HZ        carrier offset\n"
          "  --drift PPM        clock drift reached at the end\n"
          "  --dropout FIRST:N  silence body bytes FIRST..FIRST+N-1 (repeatable)\n"
          "  --cut FIRST:N      remove body bytes FIRST..FIRST+N-1 from the recording (repeatable)\n"
          "  --end N            stop the recording after N body bytes\n");
}

/* Parses FIRST:N, so 1500:700 gives first byte 1500 and 700 bytes. Returns -1 if the colon does
   not follow the first number or if text is left after the second. */
static int stretch(const char *s, synth_stretch *out) {
  char *end;
  out->first_byte = strtoull(s, &end, 10);
  if (*end != ':') return -1;
  out->bytes = strtoull(end + 1, &end, 10);
  return *end ? -1 : 0;
}

int main(int argc, char **argv) {
  synth_body_options bo;
  /* Zeroing leaves target_length at 0, which later means that no length was asked for and
     sound_bytes keeps its default. */
  memset(&bo, 0, sizeof bo);
  bo.seed = 1;
  bo.patterns = 4;
  bo.sounds = 4;
  bo.sound_bytes = 2000;
  synth_take_options to;
  synth_take_options_init(&to, 48000);
  const char *files[3] = {NULL, NULL, NULL};
  int nfiles = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    /* NULL for the last argument, so an option that needs a value but has none matches no branch
       below and ends in the usage message. */
    const char *v = i + 1 < argc ? argv[i + 1] : NULL;
    int takes_value = 1;
    if (!strcmp(a, "--rate") && v) to.rate = atof(v);
    else if (!strcmp(a, "--seed") && v) bo.seed = (uint32_t)strtoul(v, NULL, 10);
    else if (!strcmp(a, "--take-seed") && v) to.seed = (uint32_t)strtoul(v, NULL, 10);
    else if (!strcmp(a, "--sounds") && v) bo.sounds = (uint32_t)strtoul(v, NULL, 10);
    else if (!strcmp(a, "--patterns") && v) bo.patterns = (uint32_t)strtoul(v, NULL, 10);
    else if (!strcmp(a, "--bytes") && v) bo.target_length = strtoull(v, NULL, 10);
    else if (!strcmp(a, "--noise") && v) to.noise_rms = atof(v);
    else if (!strcmp(a, "--offset") && v) to.carrier_offset = atof(v);
    else if (!strcmp(a, "--drift") && v) to.drift_ppm = atof(v);
    else if (!strcmp(a, "--end") && v) to.end_after_byte = strtoull(v, NULL, 10);
    else if (!strcmp(a, "--dropout") && v && to.dropout_count < SYNTH_MAX_STRETCHES) {
      /* The count is checked before this slot is used. Once the list is full, a further --dropout
         falls through to the last branch and is refused like an unknown option. */
      if (stretch(v, &to.dropouts[to.dropout_count++])) { usage(); return 2; }
    } else if (!strcmp(a, "--cut") && v && to.cut_count < SYNTH_MAX_STRETCHES) {
      if (stretch(v, &to.cuts[to.cut_count++])) { usage(); return 2; }
    } else {
      /* Reached by --swap, file names and anything unrecognised, none of which consume the next
         argument. File names may therefore stand anywhere among the options. */
      takes_value = 0;
      if (!strcmp(a, "--swap")) to.swap_channels = 1;
      else if (a[0] == '-' || nfiles == 3) { usage(); return 2; }
      else files[nfiles++] = a;
    }
    /* Skips the value just used, which is why a negative one, as in --offset -12, is not mistaken
       for an option. */
    if (takes_value) i++;
  }
  if (nfiles < 2) { usage(); return 2; }
  if (bo.target_length) bo.sound_bytes = 10; /* the sounds grow to the length asked for */
  synth_body body;
  if (synth_body_make(&bo, &body)) { fprintf(stderr, "vorlig_gen_backup: out of memory\n"); return 1; }
  synth_take take;
  if (synth_take_make(&body, &to, &take)) { fprintf(stderr, "vorlig_gen_backup: cannot make the take\n"); return 1; }
  if (synth_take_write_wav(&take, files[0])) { fprintf(stderr, "vorlig_gen_backup: cannot write %s\n", files[0]); return 1; }
  FILE *f = fopen(files[1], "wb");
  /* The chain stops at the first failure. fclose is part of the check because buffered bytes may
     only reach the disk there, and a full disk would otherwise go unnoticed. */
  if (!f || fwrite(body.bytes, 1, body.length, f) != body.length || fclose(f)) {
    fprintf(stderr, "vorlig_gen_backup: cannot write %s\n", files[1]);
    return 1;
  }
  if (files[2]) {
    f = fopen(files[2], "w");
    if (!f) { fprintf(stderr, "vorlig_gen_backup: cannot write %s\n", files[2]); return 1; }
    for (size_t p = 0; p < body.packet_count; p++) {
      size_t off = body.packet_offsets[p];
      /* A packet runs up to the start of the next one, and the last runs to the end of the body.
         Offsets 0 and 9 in a 30-byte body give lengths 9 and 21. */
      size_t end = p + 1 < body.packet_count ? body.packet_offsets[p + 1] : body.length;
      fprintf(f, "%zu %zu %zu %.3f %.3f\n", p, off, end - off, take.packets[p].start_frame, take.packets[p].end_frame);
    }
    fclose(f);
  }
  synth_take_free(&take);
  synth_body_free(&body);
  return 0;
}
