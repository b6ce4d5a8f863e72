/*
 * open_hooks.cpp: do-nothing defaults of the steps of open and close that
 * belong to subsystems built separately (list and contracts in open.h).
 *
 * Each default is a weak symbol returning 0: a subsystem that implements
 * the step defines the function normally and its definition is linked
 * instead. With the defaults, one-user opens run end to end: no lock
 * tables and no lock-manager session.
 */
#include "frame.h"
#include "open.h"

#define OPEN_HOOK __attribute__((weak))

OPEN_HOOK int32_t bld_lock_tables(void) { return 0; }
OPEN_HOOK int32_t lock_tables_free(int32_t) { return 0; }
OPEN_HOOK int32_t free_dblocks(int32_t) { return 0; }
OPEN_HOOK int32_t initses(int32_t) { return 0; }
OPEN_HOOK int32_t termses(int32_t) { return 0; }
OPEN_HOOK int32_t lm_user_state(const char *, int16_t *state)
{
  *state = 0;
  return 0;
}
