/* Helpers shared by the transfer sources of pocketwire; not part of the public interface. */
#ifndef POCKETWIRE_TRANSFER_INTERNAL_H
#define POCKETWIRE_TRANSFER_INTERNAL_H

#include <stdint.h>

/* 1 when the 128 bytes at `bytes` are the lead-in. */
int pocketwire_lead_in_matches(const uint8_t *bytes);

#endif
