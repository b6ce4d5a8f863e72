/*
 * lmcg.h: communication type 4, "LMC_GENERAL": the lock manager over a
 * shared file (the DBL file). No lock-manager process exists: every process
 * that uses the databases runs the lock-manager core (lm.h) itself, under
 * an exclusive lock on the DBL file. It locks the file, reads the tables,
 * handles its own message, writes the tables back and unlocks.
 *
 * Design notes
 *
 * What this module owns
 *   - The connection record (LMCG_SESSION, db_global.lmc_session): the
 *     tables as last read, the DBL and GUARD path names, the DBL file's one
 *     descriptor, the held flag, the change counter and the DBL file's
 *     access time as last seen, the message being served.
 *   - The DBL file: lmcg_dbl.cpp reads (validating everything) and writes
 *     it and takes and releases its lock; lmcg.cpp serves the messages.
 *
 * Files
 *   DBL file    the TAF path with its last component replaced by the lock
 *               manager's name (default "lockmgr") and ".dbl"
 *   GUARD file  the same with ".lfg"; only under the PORTABLE option. It is
 *               always empty; its existence means that nobody holds the
 *               DBL lock. Whoever removes it holds the lock; creating it
 *               again (O_CREAT | O_EXCL) releases it.
 *
 * DBL file layout (host byte order; U, F, Q the maxima of the header, E and
 * S the name table's entry count and pool size):
 *
 *   OFFSET  SIZE               FIELD
 *   0       2                  version, 817
 *   2       2                  change counter (free_count, wrapping)
 *   4       2                  user_count
 *   6       2                  file_count
 *   8       2                  queue_high
 *   10      2                  U = user_max
 *   12      2                  F = file_max
 *   14      2                  Q = queue_max
 *   16      2                  0
 *   18      20                 name table counters (fileid.h stored form:
 *                              used 4, E 2, 0 2, S 4, free 4, 0 4)
 *   38      108 x U            user slots
 *           24 x F             file slots
 *           6 x Q              queue entries
 *           3 x U x ceil(F/8)  per user: open_files, locked_files,
 *                              requested_files
 *           2 x F x ceil(U/8)  per file: openers, holders
 *           16 x E             name entries (fileid.h)
 *           S                  name pool
 *
 *   ceil(n/8) is at least 1. User, file and queue slots are lm.h's stored
 *   forms (rlb_file at user bytes 30-31, prior and prior_user at file bytes
 *   2-3 and 16-17), with these bytes of the user slot that the layout
 *   leaves unused:
 *
 *   OFFSET  SIZE  FIELD
 *   48      4     process id of the user's process (0: not known)
 *   52      52    host name of that process, zero-terminated (cut to 51)
 *   104     4     0
 *
 *   Bitmap references (user 36-47, file 8-15) are written as 0.
 *
 * Invariants
 *   G1  A DBL file shorter than the 18-byte header holds empty tables. Any
 *       other content is used only when it is whole and sound: version 817,
 *       every count within its maximum, every maximum within the core's
 *       limits, the file at least as long as the layout says, the name
 *       table sound (fileid_load) and the tables sound (lm_check L1-L8).
 *       Anything else is code 14 ("incorrect DBL version", -925) and
 *       nothing is written.
 *   G2  The tables are read and written only under the DBL lock, from
 *       dbl_access to dbl_commit (or an error, which releases it). The
 *       process keeps exactly one descriptor of the DBL file, so that
 *       closing a second one never drops the lock; the lock is a
 *       non-blocking lock from offset 0 (open-file-description lock where
 *       the kernel has one, os_lockf).
 *   G3  Under PORTABLE the descriptor is closed at every unlock and the file
 *       reopened after the GUARD file is taken, so that no stale cached copy
 *       of another machine's write is read.
 *   G4  The change counter moves on every change that can make a waiting
 *       request grantable (a free, a lowered level, a waiting entry
 *       removed); waiters reload the tables only when it moved.
 *   G5  The DBL file is created with O_CREAT | O_EXCL; a file that exists is
 *       opened untouched.
 *   G6  After a DBL failure converting to -906 or -925, lmcg_avail refuses
 *       (that status) until lmc_error is cleared.
 *   G7  A process whose last write moved the change counter while a
 *       request was left waiting, and that finds the file not read since
 *       (its access time unchanged), naps once before it locks the file
 *       again, so that the waiter sees the change first. Otherwise there
 *       is nothing for anyone to see and it locks at once: a nap there (5
 *       ms to 254 ms with several users logged in) would be paid by every
 *       message of a process that works while others are idle, and by a
 *       lock holder while others wait for it to finish.
 *
 * Type codes (lmc_error) and their statuses (lmcg_convert_errno)
 *   1 create DBL -925, 2 open DBL -906, 3 lock DBL -925, 4 create GUARD
 *   -925, 5 unlink GUARD -925, 6 GUARD out of sync -925, 7 -920, 8
 *   duplicate user id -921, 9 -922, 10 time out 5, 11 not initialised -925,
 *   12 synchronisation -915, 13 already reported 0 (lmc_error cleared), 14
 *   incorrect DBL version -925, other -925.
 */
#ifndef HYDB_LOCKMGR_LMCG_H
#define HYDB_LOCKMGR_LMCG_H

#include <stdint.h>

#include "frame.h"
#include "lockmgr/lm.h"

enum {
  LMCG_OK = 0,
  LMCG_CREATE = 1,
  LMCG_OPEN = 2,
  LMCG_LOCK = 3,
  LMCG_GUARD_CREATE = 4,
  LMCG_GUARD_UNLINK = 5,
  LMCG_GUARD_SYNC = 6,
  LMCG_NO_LOCKMGR = 7,
  LMCG_DUPLICATE = 8,
  LMCG_BUSY = 9,
  LMCG_TIMEOUT = 10,
  LMCG_NOT_INITIALIZED = 11,
  LMCG_SYNC = 12,
  LMCG_REPORTED = 13,
  LMCG_VERSION = 14,

  DBL_VERSION = 817,
  DBL_HEADER_SIZE = 18,
  DBL_NAMES_OFFSET = 18,
  DBL_FIXED_SIZE = 38,
  DBL_USER_SIZE = 108,
  DBL_FILE_SIZE = 24,
  DBL_QUEUE_SIZE = 6,
  DBL_USER_PID = 48,
  DBL_USER_HOST = 52,
  DBL_HOST_SIZE = 52,
  DBL_EXTRA_SIZE = 60,        /* user bytes 48-107 */
  LMCG_NAME_MAX = 30,         /* longest lock-manager name */
  LMCG_PATH_SIZE = TASK_NAME_LEN + 40,
  LMCG_DEFAULT_NET_TIMEOUT = 30,
};

typedef struct LMCG_SESSION {
  LM_TABLES tables;
  int32_t loaded;           /* tables hold what the last access read */
  /* per user slot, bytes 48-107 as read (LM_USER_LIMIT entries) */
  uint8_t *extra;
  char dbl_path[LMCG_PATH_SIZE];
  char guard_path[LMCG_PATH_SIZE];
  int16_t fd;               /* the DBL file, -1 closed */
  int16_t guard_fd;         /* kept -1: the GUARD file is never held open */
  int32_t held;             /* this process holds the DBL lock */
  uint16_t seen_count;      /* change counter as last seen */
  int64_t atime_ns;         /* DBL access time after the last write, 0 none */
  uint16_t read_count;      /* change counter as read by the last access */
  int32_t left_waiting;     /* the last write moved the change counter and
                               left a request waiting */
  int32_t msg_type;
  const uint8_t *request;
  uint32_t request_length;
  uint8_t *image;           /* read and write buffer of the file image */
  uint32_t image_size;
} LMCG_SESSION;

extern "C" {

/* ---- the type's operations (lmcg.cpp) ---- */

/* Set-up of type 4 (d_lockcomm): -1 while a database is open, avail's
 * status when it refuses; else fills the task's vector, turns on SYNCFILES
 * and clears lmc_error. */
int lmcg_lockcomm(int type);
/* 0, or the status of the last DBL failure (-906, -925) until cleared. */
int32_t lmcg_avail(void);
/* 0 when userid is not logged in at the DBL file; -921 when it is; or the
 * status of a DBL failure. */
int32_t lmcg_checkid(const char *userid);
/* Logs in the task's user id: 0, -921 (in use), 5 (user table full), -35
 * (lock-manager name longer than 30 characters) or a DBL failure. */
int32_t lmcg_open(void);
/* Logs out (the slot stays, state 6, while the user still holds locks) and
 * closes the DBL file; releases the connection record. Always 0. */
int32_t lmcg_close(void);
/* One exchange (lmc.h): the message is served from the DBL file. 0 or the
 * type's status (lmc_error). */
int32_t lmcg_trans(int32_t type, void *body, int32_t length, void *reply,
                   int32_t reply_length);
/* Text of a type code (always 0). */
int32_t lmcg_errstr(char *buffer, int32_t code, int32_t size);
/* Status of a type code (table above); code 13 clears lmc_error. */
int32_t lmcg_convert_errno(int32_t code);

/* ---- the DBL file (lmcg_dbl.cpp) ---- */

/* Sets the DBL and GUARD path names from the TAF path and lockmgr_name.
 * 0 or S_NAMELEN. */
int32_t dbl_name(LMCG_SESSION *s);
/* Opens the DBL file, creating it (and under PORTABLE the GUARD file) when
 * missing. 0, or the type code (LMCG_OPEN, LMCG_GUARD_CREATE). */
int32_t dbl_open(LMCG_SESSION *s);
/* Closes the DBL file's descriptor (nothing when closed). */
void dbl_close(LMCG_SESSION *s);
/* One try to take the DBL lock: 0 held; 1 another process has it; else a
 * type code (-940 reported for an unremovable GUARD file). */
int32_t dbl_lock(LMCG_SESSION *s);
/* Releases the DBL lock. 0 or a type code (LMCG_OPEN, LMCG_GUARD_SYNC). */
int32_t dbl_unlock(LMCG_SESSION *s);
/* Takes the DBL lock (waiting at most net_timeout seconds) and reads the
 * tables with room for users, files and queue entries more. 0, or a type
 * code (lock released): LMCG_OPEN, LMCG_LOCK, LMCG_VERSION (damaged file),
 * LMCG_REPORTED (-904 reported: the tables cannot grow so). */
int32_t dbl_access(LMCG_SESSION *s, uint32_t users, uint32_t files, uint32_t queue);
/* dbl_access, then the slot of userid (LM_NONE when unknown) into *slot;
 * userid null: no look-up. */
int32_t dbl_access_user(LMCG_SESSION *s, uint32_t users, uint32_t files, uint32_t queue,
                        const char *userid, uint16_t *slot);
/* Writes the tables and releases the lock. 0, or LMCG_REPORTED (a write
 * failure reported; the lock released). */
int32_t dbl_commit(LMCG_SESSION *s);
/* Takes the lock and looks at the change counter: 1 when it moved (the
 * lock is kept), 0 when not or when another process holds the lock (not
 * held), or -1 with a type code in *code. */
int32_t dbl_updated(LMCG_SESSION *s, int32_t *code);
/* Releases the lock when held, ignoring failures (error paths). */
void dbl_release(LMCG_SESSION *s);
/* Parses a DBL file image of size bytes into t (replacing it), extra (when
 * given) receiving bytes 48-107 of each user slot. room_* are added to the
 * stored counts for the new maxima. 0, LMCG_VERSION (damaged) or S_NOMEMORY
 * (the tables cannot grow: beyond the core's limits or no memory); t is
 * left empty on failure. */
int32_t dbl_parse(LM_TABLES *t, uint8_t *extra, const uint8_t *image, uint32_t size,
                  uint32_t room_users, uint32_t room_files, uint32_t room_queue);
/* Bytes of the stored form of t. */
uint32_t dbl_image_size(const LM_TABLES *t);
/* Writes the stored form of t into image (dbl_image_size bytes). */
void dbl_build(const LM_TABLES *t, const uint8_t *extra, uint8_t *image);

}  /* extern "C" */

#endif
