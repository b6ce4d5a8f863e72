/*
 * taf.h: the transaction activity file (TAF).
 *
 * Design note
 *
 * What this module owns
 *   - The TAF file (task setting dbtaf, default "zolta.taf"), shared by
 *     every process that uses the same databases: how many tasks are logged
 *     in, with which lock-manager communication type and lock-manager name,
 *     and the base names of the logs whose commits are being copied into the
 *     database files (at most 9).
 *   - Its in-memory image tafbuf, the task's TAF descriptor (taf_fd), the
 *     count of failed lock attempts of the current access (taf_count), and
 *     under PORTABLE the lock-flag file.
 *   - The default TAF operation vector qmr_taf_ops (taf_ops.h) and the
 *     task's default locking operation qmr_taf_locking.
 *   Files: taf_file.cpp (image, open, lock, access, release), taf_ops.cpp
 *   (add, delete, login, logout, the vector and the recovery accessors).
 *
 * File layout (470 bytes, integers 16-bit in host byte order)
 *
 *   offset  size    content
 *   0       2       communication type of the logged-in tasks
 *   2       2       number of tasks logged in
 *   4       32      lock-manager name, zero-terminated
 *   36      2       number of listed logs, 0 .. 9
 *   38      9 x 48  listed logs: base name (no directory), zero-padded;
 *                   a name of exactly 48 bytes has no terminator
 *
 *   Entries at and beyond the count are unused (a deletion moves the last
 *   entry into the freed place and leaves its old bytes behind).
 *
 * Lock forms (taf_lock / taf_unlock)
 *   - No lock manager (use_lockmgr 0, one-user mode): no lock at all.
 *   - Default: the communication type's locking operation (task field
 *     lmc_locking) on the task's one TAF descriptor, 470 bytes from offset 0,
 *     lockf operation 1 to lock (never blocks: a held lock fails at once) and
 *     0 to unlock. The provided types lock with os_lockf: an open-file-
 *     description lock where the kernel has them, so that no other
 *     descriptor of the process can drop it.
 *   - PORTABLE: the lock-flag file (dblfg_name: the TAF's name without its
 *     last '.' suffix, plus ".lfg"). Deleting it takes the lock; creating it
 *     again gives the lock up. A holder that dies leaves the file missing:
 *     nobody breaks that lock automatically (a slow holder cannot be told
 *     from a dead one); after 50 attempts the access fails with -906 and
 *     the error names the flag file (remedy in docs/taf.md).
 *
 * Invariants
 *   T1  tafbuf holds a checked image (taf_check) from the moment an access
 *       succeeds until its release; nothing reads or writes the TAF file
 *       outside an access .. release bracket, except creation.
 *   T2  The task keeps at most one descriptor of the TAF (taf_fd); no path
 *       opens or closes another descriptor of it while the lock is held.
 *       Closing the descriptor gives up the lock with it.
 *   T3  Every path that took the lock gives it up before it returns an
 *       error; a successful access returns with the lock held and only
 *       qmr_taf_release (or an error path of the caller's own through
 *       taf_unlock) gives it up.
 *   T4  A damaged file (log count outside 0 .. 9, a lock-manager name
 *       without terminator, a listed entry that is empty, a negative login
 *       count, an unknown communication type) is never used: the access
 *       gives -907 and the file is not written.
 *   T5  The TAF is created whole or not at all: its image is written and
 *       synced under a private name and linked into place, so another
 *       process never reads a half-made TAF and never overwrites one.
 *
 * State of an access
 *   unlocked --access: taf_lock (up to 50 tries), read, check--> locked
 *   locked --release: write (unless READONLY), taf_unlock--> unlocked
 *   locked --error on the way, or full with wait 1--> unlocked
 */
#ifndef HYDB_TRX_TAF_H
#define HYDB_TRX_TAF_H

#include <stdint.h>
#include "hydb.h"
#include "task.h"
#include "trx/taf_ops.h"

enum {
  TAF_SIZE = 470,
  TAF_LMNAME_LEN = 32,
  TAF_LOG_LEN = 48,
  TAF_MAX_LOGS = 9,
  TAF_LOCK_TRIES = 50,      /* lock attempts of one access */
  TAF_LOCK_OP_UNLOCK = 0,   /* lockf operations of the locking operation */
  TAF_LOCK_OP_LOCK = 1,
  TAF_LOCK_OP_TLOCK = 2,
  TAF_LOCK_OP_TEST = 3
};

/* The TAF image (layout in the design note). */
typedef struct TAF_FILE {
  int16_t lmc_type;
  int16_t users;
  char lockmgr[TAF_LMNAME_LEN];
  int16_t log_count;
  char logs[TAF_MAX_LOGS][TAF_LOG_LEN];
} TAF_FILE;

#ifdef __cplusplus
static_assert(sizeof(TAF_FILE) == TAF_SIZE, "the TAF image is 470 bytes");
static_assert(offsetof(TAF_FILE, users) == 2, "login count at 2");
static_assert(offsetof(TAF_FILE, lockmgr) == 4, "lock-manager name at 4");
static_assert(offsetof(TAF_FILE, log_count) == 36, "log count at 36");
static_assert(offsetof(TAF_FILE, logs) == 38, "log entries at 38");
extern "C" {
#endif

/* The task's TAF counters (d_dbstat reports them at offsets 128 .. 147). */
typedef struct TAF_STATS {
  uint32_t opens;
  uint32_t reads, read_bytes;
  uint32_t writes, write_bytes;
} TAF_STATS;

/* The process's TAF image, the failed lock attempts of the current access
 * and the counters. */
extern TAF_FILE tafbuf;
extern int16_t taf_count;
extern TAF_STATS taf_stats;

/* The default TAF operation vector: the qmr_taf_* functions below. */
extern const TAF_OPS qmr_taf_ops;

/* The TAF vector of a communication type that keeps no TAF
 * (LMC_TAF_LOGIN_ONLY): the common login and logout; the other six do
 * nothing and return 0 (lm_recovery.cpp). */
extern const TAF_OPS qmr_taf_login_ops;
/* What the lock-manager session and the lock managers need of recovery
 * and the TAF (lockmgr/lmc.h; lm_recovery.cpp). */
extern const struct LMC_RECOVERY qmr_lmc_recovery;

/* Installs the defaults at open: taf_ops = the vector of the task's
 * lmc_taf_kind (qmr_taf_ops or qmr_taf_login_ops) unless another vector
 * was installed, lmc_recovery = &qmr_lmc_recovery, and lmc_locking =
 * qmr_taf_locking when the task has none (a communication type chosen
 * earlier keeps its own). */
void qmr_taf_defaults(TASK *task);

/* Opens the TAF when taf_fd is -1, creating it when missing (T5): a new TAF
 * holds the task's communication type and lock-manager name and no login;
 * under PORTABLE its lock-flag file is created too. Counts an open.
 * Returns 0, -945 (cannot be opened), -935 (cannot be created), -907 (its
 * image cannot be written). */
int32_t qmr_taf_open(void);

/* Closes the TAF descriptor (which gives up a lock held on it). Returns 0. */
int32_t qmr_taf_close(void);

/* Locks the TAF and reads it into tafbuf. With wait 1 and 9 logs listed,
 * prints the retry message, unlocks, naps and starts again until there is
 * room. Returns 0 with the lock held, or, unlocked: -906 (50 failed lock
 * attempts, or EINVAL from the lock), -907 (read error or damaged image),
 * -940 (PORTABLE: the flag file cannot be deleted for lack of permission,
 * reported), or the open's status. */
int32_t qmr_taf_access(int32_t wait);

/* Requires a successful access. Writes tafbuf back (not under READONLY) and
 * unlocks. Returns 0 or -907 (write or sync failure, unlocked anyway; or no
 * access held, nothing written). */
int32_t qmr_taf_release(void);

/* Lists the base name of log_path (at most 48 bytes) in the TAF: access
 * with wait, append, release, all through the task's TAF vector. Returns 0,
 * -49 (null or empty name), -35 (a base name longer than 48 bytes; nothing
 * listed) or the access or release status. */
int32_t qmr_taf_add(const char *log_path);

/* Requires a successful access. Removes the first entry equal to the base
 * name of log_path from tafbuf; the last entry moves into its place. Not
 * listed: nothing changes. Returns 0 or -49 (null name). */
int32_t qmr_taf_del(const char *log_path);

/* Registers the task in the TAF (database open): open (creating it when
 * missing), close, access; the first task sets the TAF's communication type
 * and lock-manager name, a later one must match them. Returns 0, -944 (the
 * TAF names another type or lock manager; the count is unchanged) or the
 * status of the open, access or release. */
int32_t qmr_taf_login(void);

/* Unregisters the task (last close): access, lower the login count when
 * positive, release, close. Returns 0, -944 (another type or lock manager
 * in the TAF; nothing written) or the access or release status. */
int32_t qmr_taf_logout(void);

/* The task's default locking operation: does nothing. Returns 0. */
int32_t qmr_taf_locking(int16_t fd, int32_t op, int32_t len);

/* Takes the TAF lock once, without waiting (lock forms in the design
 * note). Returns 0 when taken, non-zero when another process holds it or
 * the attempt failed (errno tells; EACCES under PORTABLE also reports
 * -940). */
int32_t taf_lock(void);

/* Gives the TAF lock up and returns status, or -907 when status is 0 and
 * syncing the TAF failed (-906 when the lock-flag file cannot be created
 * again). Under PORTABLE nothing happens unless this task holds the
 * lock. */
int32_t taf_unlock(int32_t status);

/* The lock-flag file's name for the task's TAF (static buffer, valid until
 * the next call). Used under PORTABLE; tools name it to the user when a
 * lock cannot be taken. */
const char *dblfg_name(void);

/* The part of path after its last '/', or path itself. */
const char *path_base_ext(const char *path);

/* Checks an image read from the file (T4). Returns 0 or -907. */
int32_t taf_check(const TAF_FILE *image);

/* ---- for recovery (the caller holds the access) ---- */

/* Number of logs listed in tafbuf. */
int32_t qmr_taf_log_count(void);

/* Copies the name of listed entry i (0 .. count - 1) into name (at least
 * 49 bytes), terminated. Returns 0, -49 (null name) or -50 (no such
 * entry). */
int32_t qmr_taf_log_name(int32_t i, char *name, int32_t size);

/* Lowers the login count in tafbuf by one when it is positive (the owner
 * of a log that was redone and removed is gone). The caller's release
 * writes it. */
void qmr_taf_user_gone(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
