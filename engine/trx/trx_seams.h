/*
 * trx_seams.h: the seams of the transaction layer that is not built yet:
 * the log (overflow) file, crash recovery and the TAF session, as the open
 * layer calls them.
 *
 * Design note
 *
 * The open layer sits above the transaction layer and would call its
 * functions directly; until they exist it calls them through the three
 * constant tables below, whose entries carry the functions' own names.
 * When a subsystem lands, its functions are defined in engine/trx, each
 * call "log_ops.o_setup()" becomes "o_setup()", and the table entry and its
 * default in trx_notbuilt.cpp go away. (The cache's calls into the log are
 * a different seam, installed by the log: cache/dio_log.h.)
 *
 * Contracts (every entry returns 0 or a status the caller reports)
 *   log_ops.o_setup()        places the log file's entry behind the files
 *                            of the open databases (ov_file) at open
 *   log_ops.o_free(dbn)      drops the log entries of database dbn's files
 *                            (OPEN_ALL_DBS: all) at close
 *   log_ops.o_close()        closes the log file
 *   recovery_ops.recovery_check()
 *                            checks the logs still listed in the TAF and
 *                            recovers them at open (0 or -943)
 *   taf_session_ops.taf_taskinit(task)
 *                            sets a task's TAF vector (taf_ops) and the
 *                            communication vector's locking entry; open
 *                            calls it before the task's first TAF use while
 *                            taf_ops is still null
 *   taf_session_ops.open_taf_login(), open_taf_logout()
 *                            TAF login at open and logout at close
 *   taf_session_ops.open_taf_close()
 *                            closes the TAF descriptor (d_closeall)
 *
 * Defaults (trx_notbuilt.cpp): one-user opens run end to end without a log,
 * recovery or TAF: no recovery check, no login, the log file's entry kept
 * behind the database files (the cache tells the log's pages by ov_file).
 */
#ifndef HYDB_TRX_SEAMS_H
#define HYDB_TRX_SEAMS_H

#include <stdint.h>

struct TASK;

typedef struct LOG_OPS {
  int32_t (*o_setup)(void);
  int32_t (*o_free)(int32_t dbn);
  int32_t (*o_close)(void);
} LOG_OPS;

typedef struct RECOVERY_OPS {
  int32_t (*recovery_check)(void);
} RECOVERY_OPS;

typedef struct TAF_SESSION_OPS {
  void (*taf_taskinit)(struct TASK *task);
  int32_t (*open_taf_login)(void);
  int32_t (*open_taf_logout)(void);
  int32_t (*open_taf_close)(void);
} TAF_SESSION_OPS;

extern "C" {

extern const LOG_OPS log_ops;
extern const RECOVERY_OPS recovery_ops;
extern const TAF_SESSION_OPS taf_session_ops;

}  /* extern "C" */

#endif
