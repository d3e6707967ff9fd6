/* Sound objects: a 9-byte provisional header bounding the sound, then one companded code per sample. */
#include "vorlig_internal.h"

/* Splits a sound object into its bounds and codes, then expands the codes from start up to, but
   not including, end into 16-bit samples. Rendering parses the header first and relies on its
   bounds check before indexing any code. */
#define SOUND_HEADER_BYTES 9u

static uint32_t read_u32le(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Segment-and-bias expansion (as mu-law, bias 132) of a two's-complement byte's magnitude. */
static int16_t expand_sample(uint8_t code) {
  int v = (int)(int8_t)code;
  int a = v < 0 ? -v : v;
  /* Only -128 has magnitude 128; capping it keeps the exponent at 7 or below. */
  if (a > 127) a = 127;
  int exponent = a >> 4;
  int mantissa = a & 15;
  /* Code 37 has exponent 2 and mantissa 5: (40 + 132) << 2 is 688, giving 556, and -37 gives -556.
     The largest result, 32124, fits int16_t. */
  int t = (mantissa * 8 + 132) << exponent;
  return (int16_t)(v >= 0 ? t - 132 : 132 - t);
}

int vorlig_sound_header(const uint8_t *bytes, uint64_t length, vorlig_sound_info *out_info) {
  if (bytes == NULL || out_info == NULL) return VORLIG_ERR_ARG;
  if (length < SOUND_HEADER_BYTES + 1) return VORLIG_ERR_TRUNCATED;
  out_info->start = read_u32le(bytes);
  out_info->end = read_u32le(bytes + 4);
  out_info->byte8 = bytes[8];
  out_info->codes = bytes + SOUND_HEADER_BYTES;
  out_info->code_count = length - SOUND_HEADER_BYTES;
  /* Bad bounds still return VORLIG_OK, so callers must test this flag before using the range. */
  out_info->bounds_valid = out_info->start < out_info->end && out_info->end <= out_info->code_count;
  return VORLIG_OK;
}

int vorlig_sound_render(const uint8_t *bytes, uint64_t length, int16_t *out_samples, uint64_t capacity,
                        uint64_t *out_count) {
  if (out_count != NULL) *out_count = 0;
  if (bytes == NULL) return VORLIG_ERR_ARG;
  vorlig_sound_info info;
  int rc = vorlig_sound_header(bytes, length, &info);
  if (rc != VORLIG_OK) return rc;
  if (!info.bounds_valid) return VORLIG_ERR_OBJECT_RULE;
  if (out_samples == NULL) return VORLIG_ERR_ARG;
  uint64_t n = (uint64_t)info.end - info.start;
  if (capacity < n) return VORLIG_ERR_SPACE;
  for (uint64_t k = 0; k < n; k++) out_samples[k] = expand_sample(info.codes[info.start + k]);
  if (out_count != NULL) *out_count = n;
  return VORLIG_OK;
}
