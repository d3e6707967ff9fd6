/* Status texts and the interface version. */
#include "vorlig_internal.h"

const char *vorlig_status_text(int status) {
  switch (status) {
    case 0: return "ok";
    case -1: return "invalid argument";
    case -2: return "value out of range";
    case -3: return "output buffer too small";
    case -4: return "out of memory";
    case -5: return "unsupported device or feature";
    case -6: return "input truncated before a complete packet or finish packet";
    case -7: return "packet check failed: trailer does not match rolling state";
    case -8: return "body does not begin with the start packet";
    case -9: return "packets break an object-level rule";
    case -10: return "no usable modem signal";
    case -11: return "not found";
    case -12: return "cancelled by callback";
    case -13: return "input exceeds the size budget";
    case -14: return "a take could not be realigned with the other takes";
    case -15: return "a packet is broken in every take";
    case -16: return "takes carry different backups";
    default: return "unknown status";
  }
}

int vorlig_abi_version(void) { return VORLIG_ABI_VERSION; }
