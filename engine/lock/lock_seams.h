/*
 * lock_seams.h: the seam of the lock layer that is not built yet: the
 * lock-manager session.
 *
 * Design note
 *
 * The open layer (and d_timeout here) would call these functions directly;
 * until they exist they are called through the constant table below,
 * whose entries carry the functions' own names. When the session lands in
 * engine/lock, each call "session_ops.initses(...)" becomes "initses(...)",
 * and the entry and its default in lock_notbuilt.cpp go away.
 *
 * Contracts (every entry returns 0 or a status the caller reports)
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
 * Defaults (lock_notbuilt.cpp): no session, every entry
 * does nothing and returns 0, except lm_user_state (state 0) and
 * lm_send_timeout, which refuses with -54.
 */
#ifndef HYDB_LOCK_SEAMS_H
#define HYDB_LOCK_SEAMS_H

#include <stdint.h>

typedef struct SESSION_OPS {
  int32_t (*initses)(int32_t incremental);
  int32_t (*termses)(int32_t dbn);
  int32_t (*lm_user_state)(const char *userid, int16_t *state);
  int32_t (*lm_send_timeout)(int32_t seconds);
} SESSION_OPS;

extern "C" {

extern const SESSION_OPS session_ops;

}  /* extern "C" */

#endif
