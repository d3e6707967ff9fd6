/* vorlig: decodes PO-33 backups. Caller-supplied allocator (C heap as fall-back),
 * a matching free function for every object it returns, integer status codes. */
#ifndef VORLIG_H
#define VORLIG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VORLIG_H */
