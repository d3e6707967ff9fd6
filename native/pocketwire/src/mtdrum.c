/* Microtonic drum preset text to Params. */
#include <string.h>

#include "pocketwire.h"

void patch_clear(Params *record) {
  if (record) memset(record, 0, sizeof *record);
}
