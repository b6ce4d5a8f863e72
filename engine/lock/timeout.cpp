/*
 * timeout.cpp: d_timeout, the lock time-out setting.
 *
 * The new time-out reaches a running lock-manager session through
 * lm_send_timeout (message 7), in shared mode only: exclusive mode makes
 * no lock requests.
 */
#include "frame.h"
#include "task.h"
#include "lock/session.h"

int d_timeout(int32_t seconds)
{
  int32_t status = db_enter(API_D_TIMEOUT, DBN_NONE);
  if (status != 0)
    return status;
  if (db_global.open_mode == OPEN_MODE_NONE)
    return db_exit(dberr(S_DBOPEN));
  if (db_global.open_mode == OPEN_MODE_SHARED && seconds != db_global.lock_timeout) {
    status = lm_send_timeout(seconds);
    if (status != 0)
      return db_exit(dberr(status));
    db_global.lock_timeout = seconds;
  }
  return db_exit(0);
}
