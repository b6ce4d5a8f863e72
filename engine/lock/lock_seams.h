/*
 * lock_seams.h: the seams of the lock layer that is not built yet: the
 * shared-mode lock tables and the lock-manager session.
 *
 * Design note
 *
 * The open layer (and d_timeout here) would call these functions directly;
 * until they exist they are called through the two constant tables below,
 * whose entries carry the functions' own names. When the lock tables or
 * the session land in engine/lock, each call "lock_table_ops.free_dblocks(
 * dbn)" becomes "free_dblocks(dbn)", and the entry and its default in
 * lock_notbuilt.cpp go away.
 *
 * Contracts (every entry returns 0 or a status the caller reports)
 *   lock_table_ops.bld_lock_tables()
 *                        per-file lock counters, lock descriptors and
 *                        packets of the databases being opened (mode s)
 *   lock_table_ops.lock_tables_free(dbn)
 *                        removes database dbn's lock descriptors and
 *                        reallocates the packets (DBN_ALL: frees all);
 *                        termfree itself drops the per-file lock counters
 *   lock_table_ops.free_dblocks(dbn)
 *                        frees the locks held on database dbn's files
 *   session_ops.initses(incremental)
 *                        opens the lock-manager session for the new
 *                        databases
 *   session_ops.termses(dbn)
 *                        ends the session for database dbn (DBN_ALL:
 *                        all, closing the connection)
 *   session_ops.lm_user_state(userid, state)
 *                        a user's state at the lock manager (d_lmstat)
 *   session_ops.lm_send_timeout(seconds)
 *                        sends a new lock time-out to the lock manager
 *
 * Defaults (lock_notbuilt.cpp): no lock tables and no session, every entry
 * does nothing and returns 0, except lm_user_state (state 0) and
 * lm_send_timeout, which refuses with -54.
 */
#ifndef HYDB_LOCK_SEAMS_H
#define HYDB_LOCK_SEAMS_H

#include <stdint.h>

typedef struct LOCK_TABLE_OPS {
  int32_t (*bld_lock_tables)(void);
  int32_t (*lock_tables_free)(int32_t dbn);
  int32_t (*free_dblocks)(int32_t dbn);
} LOCK_TABLE_OPS;

typedef struct SESSION_OPS {
  int32_t (*initses)(int32_t incremental);
  int32_t (*termses)(int32_t dbn);
  int32_t (*lm_user_state)(const char *userid, int16_t *state);
  int32_t (*lm_send_timeout)(int32_t seconds);
} SESSION_OPS;

extern "C" {

extern const LOCK_TABLE_OPS lock_table_ops;
extern const SESSION_OPS session_ops;

}  /* extern "C" */

#endif
