/*
 * lock_notbuilt.cpp: NOT BUILT YET. The lock layer's exported calls (lock
 * requests, lock status, the record lock bit) and the defaults of its seams (lock_seams.h) until the lock tables
 * and the session land here and replace them.
 *
 * Every call enters the frame with its own API number (and database) and
 * reports -54 (db_notbuilt).
 */
#include <stdint.h>

#include "frame.h"
#include "lock/lock_seams.h"

/* ---- exported calls ---- */

HYDB_API int d_lock(int, LOCK_REQ *, int dbn) { return db_notbuilt(API_D_LOCK, dbn); }
HYDB_API int d_reclock(int, const char *, int dbn) { return db_notbuilt(API_D_RECLOCK, dbn); }
HYDB_API int d_setlock(int, const char *, int dbn) { return db_notbuilt(API_D_SETLOCK, dbn); }
HYDB_API int d_keylock(int, const char *, int dbn) { return db_notbuilt(API_D_KEYLOCK, dbn); }
HYDB_API int d_recfree(int, int dbn) { return db_notbuilt(API_D_RECFREE, dbn); }
HYDB_API int d_setfree(int, int dbn) { return db_notbuilt(API_D_SETFREE, dbn); }
HYDB_API int d_keyfree(int, int dbn) { return db_notbuilt(API_D_KEYFREE, dbn); }
HYDB_API int d_reclstat(int, char *, int dbn) { return db_notbuilt(API_D_RECLSTAT, dbn); }
HYDB_API int d_setlstat(int, char *, int dbn) { return db_notbuilt(API_D_SETLSTAT, dbn); }
HYDB_API int d_keylstat(int, char *, int dbn) { return db_notbuilt(API_D_KEYLSTAT, dbn); }
HYDB_API int d_rlbset(int dbn) { return db_notbuilt(API_D_RLBSET, dbn); }
HYDB_API int d_rlbclr(int dbn) { return db_notbuilt(API_D_RLBCLR, dbn); }
HYDB_API int d_rlbtst(int dbn) { return db_notbuilt(API_D_RLBTST, dbn); }

/* ---- seam defaults ---- */

static int32_t nothing(void) { return 0; }

static int32_t nothing_for(int32_t) { return 0; }

extern "C" const LOCK_TABLE_OPS lock_table_ops = {nothing, nothing_for,
                                                  nothing_for};
