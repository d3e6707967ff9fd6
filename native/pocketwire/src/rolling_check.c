/* The rolling check and whitening shared by the PO-32 transfer and the PO-33 backup stream.
 * Table-free shift form: one step per byte, done in the same pass that (un)whitens. */
#include "pocketwire.h"

uint16_t pw_crc_step(uint16_t state, uint8_t byte) {
  uint16_t x = (uint16_t)(((state >> 8) ^ byte) & 0xFFu);
  x ^= (uint16_t)(x >> 4);
  return (uint16_t)((state << 8) ^ (x << 12) ^ (x << 5) ^ x);
}

uint8_t pw_whiten_byte(uint16_t state, uint8_t plain) { return (uint8_t)(plain + (state & 0xFFu)); }

uint8_t pw_unwhiten_byte(uint16_t state, uint8_t air) { return (uint8_t)(air - (state & 0xFFu)); }
