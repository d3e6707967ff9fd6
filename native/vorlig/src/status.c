/* Status texts and the interface version. */
#include "vorlig_internal.h"

/* Turns status codes into fixed English texts and reports the interface version. The texts are
   string literals, so they stay valid for the whole run and must not be freed or changed by the
   caller. A code without a case gives "unknown status" rather than null, so a new code needs its
   own case here. */
const char *vorlig_status_text(int status) {
  switch (status) {
    case VORLIG_OK: return "ok";
    case VORLIG_ERR_ARG: return "invalid argument";
    case VORLIG_ERR_RANGE: return "value out of range";
    case VORLIG_ERR_SPACE: return "output buffer too small";
    case VORLIG_ERR_NO_MEMORY: return "out of memory";
    case VORLIG_ERR_UNSUPPORTED: return "unsupported device or feature";
    case VORLIG_ERR_TRUNCATED: return "input truncated before a complete packet or finish packet";
    case VORLIG_ERR_CHECK: return "packet check failed: trailer does not match rolling state";
    case VORLIG_ERR_NO_START: return "body does not begin with the start packet";
    case VORLIG_ERR_OBJECT_RULE: return "packets break an object-level rule";
    case VORLIG_ERR_NO_SIGNAL: return "no usable modem signal";
    case VORLIG_ERR_NOT_FOUND: return "not found";
    case VORLIG_ERR_CANCELLED: return "cancelled by callback";
    case VORLIG_ERR_TOO_LARGE: return "input exceeds the size budget";
    case VORLIG_ERR_UNALIGNED: return "a take could not be realigned with the other takes";
    case VORLIG_ERR_BROKEN_EVERYWHERE: return "a packet is broken in every take";
    case VORLIG_ERR_DIFFERENT_BACKUPS: return "takes carry different backups";
    default: return "unknown status";
  }
}

/* The macro's value is fixed when the library is compiled, so a caller can compare it with its own
   header's. */
int vorlig_abi_version(void) { return VORLIG_ABI_VERSION; }
