/*
 * lock_notbuilt.cpp: NOT BUILT YET. The lock layer's exported calls of the
 * lock-manager session and the defaults of its seam (lock_seams.h) until
 * the session lands here and replaces them.
 *
 * Every call enters the frame with its own API number (and database) and
 * reports -54 (db_notbuilt).
 */
#include <stdint.h>

#include "frame.h"
#include "lock/lock_seams.h"

/* ---- exported calls ---- */

HYDB_API int d_checkid(const char *) { return db_notbuilt(API_D_CHECKID, DBN_NONE); }
HYDB_API int d_lmclear(const char *, const char *, int) { return db_notbuilt(API_D_LMCLEAR, DBN_NONE); }

/* ---- seam defaults ---- */

static int32_t nothing_for(int32_t) { return 0; }

static int32_t no_user_state(const char *, int16_t *state)
{
  *state = 0;
  return 0;
}

static int32_t no_session_timeout(int32_t) { return S_NOTIMPL; }

extern "C" const SESSION_OPS session_ops = {nothing_for, nothing_for,
                                            no_user_state, no_session_timeout};
