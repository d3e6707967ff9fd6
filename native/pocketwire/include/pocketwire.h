/* pocketwire: the PO-32 transfer stack and drum-voice synthesiser.
 * Plain records owned by the caller, integer status codes, no allocation, no global state. */
#ifndef POCKETWIRE_H
#define POCKETWIRE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Transfer format, packets, modulator and demodulator ---- */

/* ---- Drum-voice synthesiser and Microtonic preset parser ---- */

#ifdef __cplusplus
}
#endif

#endif /* POCKETWIRE_H */
