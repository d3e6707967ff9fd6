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

/* Status codes; the PO-32 commands print them as signed numbers. */
#define PO32_OK 0
#define PO32_ERR_ARG (-1)      /* missing pointer, zero rate, tag unknown to the codec, bad knob kind */
#define PO32_ERR_RANGE (-2)    /* step, instrument, fill rate, chain length or payload length out of range */
#define PO32_ERR_SPACE (-3)    /* caller's buffer too small, or a builder without its lead-in */
#define PO32_ERR_FORMAT (-4)   /* bytes that do not parse or check, finished builder, no end marker */
#define PO32_ERR_NO_PARAM (-5) /* preset text without one known parameter */

/* Rolling check: CRC-16, polynomial 0x1021, MSB first, no reflection, no final XOR,
 * started at PO32_CHECK_INIT at the first byte after the lead-in and never reset inside
 * a transfer. Every byte after the lead-in is also whitened with the low byte of the
 * state before it, so readers unwhiten and check byte by byte in stream order. */
#define PO32_CHECK_INIT 0x1D0Fu
uint16_t crc_step(uint16_t state, uint8_t byte);
/* (plain + low byte of state) mod 256 */
uint8_t whiten_byte(uint16_t state, uint8_t plain);
/* (air - low byte of state) mod 256 */
uint8_t unwhiten_byte(uint16_t state, uint8_t air);


/* ---- Drum-voice synthesiser and Microtonic preset parser ---- */

/* The 21 sound parameters of one side of a voice, each nominally 0..1. The order is the
 * order of the patch payload, of the array form of the arguments and of the JSON keys. */
#define PARAMS_COUNT 21
enum ParamIndex {
  PARAM_OSC_WAVE, PARAM_OSC_FREQ, PARAM_OSC_ATK, PARAM_OSC_DCY, PARAM_MOD_MODE, PARAM_MOD_RATE,
  PARAM_MOD_AMT, PARAM_NFIL_MOD, PARAM_NFIL_FRQ, PARAM_NFIL_Q, PARAM_NENV_MOD, PARAM_NENV_ATK,
  PARAM_NENV_DCY, PARAM_MIX, PARAM_DIST_AMT, PARAM_EQ_FREQ, PARAM_EQ_GAIN, PARAM_LEVEL,
  PARAM_OSC_VEL, PARAM_N_VEL, PARAM_MOD_VEL
};
typedef struct Params {
  float values[PARAMS_COUNT];
} Params;

/* Zeroes the 21 values; nothing for NULL. */
void patch_clear(Params *record);

#ifdef __cplusplus
}
#endif

#endif /* POCKETWIRE_H */
