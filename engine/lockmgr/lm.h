/*
 * lm.h: the lock-manager core: the tables of users, files and waiting
 * requests, the handlers of the lock-manager messages, the grant and queue
 * rules, the time-out of a waiting request and the release of a dead user.
 *
 * Design notes
 *
 * What the core owns
 *   - LM_TABLES and everything it points to: the user slots (LM_USER), the
 *     file slots (LM_FILE), the queue entries (LM_QUEUE), the two bitmap
 *     areas and the name table (engine/dict/fileid.h) holding the
 *     identities of open files and the names of users' logs. The tables
 *     are created, grown and freed here (lm_tables_init, lm_tables_grow,
 *     lm_tables_free); the lock managers that run the core (in process, or
 *     over a shared file) decide when and keep the tables where they like.
 *   - The handlers of messages 1 to 7 and 15 and the status replies of
 *     message 16. Each handler takes the tables, the caller's user slot and
 *     the message body as bytes, and writes the reply body when the message
 *     has one. The caller serialises all calls; nothing here is re-entrant.
 *   - The core never reads a clock. A waiting request is advanced by its
 *     lock manager's waiting loop through l_wait with the seconds elapsed
 *     since the request began; recovery of a dead user's log and the TAF's
 *     user count are reached through LM_OPS.
 *
 * Files
 *   lm_tables.cpp    lm_tables_init, lm_tables_grow, lm_tables_free
 *   lm_users.cpp     enter_user, close_user, adj_users, adj_files,
 *                    close_file, l_dbopen, l_dbclose
 *   lm_queue.cpp     get_q, ins_head, ins_tail, ins_Record, free_q, unlink_q
 *   lm_lock.cpp      l_lock, lock_all, grant_lock, lmc_reply, l_wait,
 *                    free_partial, free_pending, freelock, l_free
 *   lm_trx.cpp       l_trcommit, l_trend, l_settimeout, l_clear_user
 *   lm_status.cpp    l_status (message 16), cvt_bin
 *   lm_check.cpp     lm_check
 *
 * Bitmaps: bit n is mask 0x80 >> (n % 8) of byte n / 8. Each user has three
 * bitmaps of file_map_bytes bytes (open_files, locked_files,
 * requested_files), laid out user after user in user_maps; each file has two
 * of user_map_bytes bytes (openers, holders), file after file in file_maps.
 *
 * User slot (LM_USER). The stored form of the shared-file lock manager is
 * 108 bytes; the offsets below are its, the core uses the fields:
 *
 *   OFFSET  SIZE  FIELD        DESCRIPTION
 *   0       18    name         user id, zero-terminated; "" = free slot
 *   18      2     spare18      -1 at entry, not used
 *   20      2     pending      files of the current request not yet granted
 *   22      2     spare22      0 at entry, not used
 *   24      2     timeout      seconds a request may wait (10 at entry;
 *                              negative: without limit)
 *   26      2     remaining    seconds left for the current request
 *   28      2     state        0 free, 1 active, 6 closed with locks held
 *   30      2     rlb_file     file slot on which this user holds "R",
 *                              -1 none (-1 at entry)
 *   32      2     spare32      not used
 *   34      2     log_name     name entry of its committing log, 0xFFFF none
 *   36      12    (bitmap references, meaningless when stored)
 *   48      60    not used
 *
 * File slot (LM_FILE), stored form 24 bytes:
 *
 *   OFFSET  SIZE  FIELD        DESCRIPTION
 *   0       2     name         name entry of the identity, 0xFFFF = free
 *   2       2     prior        level held before the running request's
 *                              grant on this file, 0 none (below)
 *   4       2     state        lock letter (below)
 *   6       2     head         first waiting queue entry, 0xFFFF none
 *   8       8     (bitmap references, meaningless when stored)
 *   16      2     prior_user   user whose request set prior, 0xFFFF none
 *   18      6     not used
 *
 * Queue entry (LM_QUEUE), 6 bytes: letter, user (0xFFFF = free), next
 * (0xFFFF = end), 16 bits each.
 *
 * Message bodies (host byte order; the lock managers' transports add their
 * headers in front):
 *
 *   open (1):    0 count n; 2 open mode ("s"/"x", sign-extended); from 4
 *                n identities, each one byte of characters shared with the
 *                previous path, then the rest of the path and its NUL
 *   close (2):   0 count n; 2 n file numbers (16-bit)
 *   lock (3):    0 count n; 2 n pairs (16-bit file number, 16-bit letter
 *                in the low byte)
 *   free (4):    0 count n; 2 n file numbers
 *   commit (5):  0 the log file name, 48 bytes, zero-terminated when shorter
 *   timeout (7): 0 16-bit seconds; 2 16-bit -1
 *   clear (15):  0 the user id, 80 bytes, zero-terminated
 *   status (16): 0 request code; 2 slot; 4 user id (22 bytes); 26 user
 *                limit; 28 file limit
 *
 * Reply body:
 *
 *   OFFSET  SIZE  FIELD
 *   0       2     reply code (LM_DONE, LM_REFUSED, LM_TIMEDOUT, ...)
 *   2       48    log file name with LM_RECOVER
 *   50      2     open: recovery-check flag (2: no check); status: answer
 *   52      2     open: count n
 *   54      2n    open: the file slot of each identity, in order
 *
 * File states and the transitions of one file's lock (function behind each):
 *
 *   f --grant r (lock_all)--> r --grant r by another--> r
 *   f --grant w/x (lock_all)--> w/x       r --raise W/X, sole holder--> w/x
 *   f/r --grant R (lock_all)--> R         R --grant r to another--> R
 *   w/x --asks r (l_lock, at once)--> r   R --holder asks r (l_lock)--> r
 *   w --asks x, grant (lock_all)--> x     x --asks w, grant--> w
 *   any --last holder frees (freelock)--> f
 *   R --R holder frees, readers remain (freelock)--> r
 *   R --a reader frees (freelock)--> R
 *   r --a reader frees, readers remain (freelock)--> r
 *   w/x/R --time-out of the request that made it so (free_partial)-->
 *            the level held when that request began (prior)
 *   "X" is set at the first open in mode "x" and lasts while the file is
 *   open; nothing is granted on it.
 *
 * A lock request of a user: l_lock queues one entry per file not granted
 * at once and counts them in pending; lock_all (run by l_lock and by every
 * l_wait) grants in user-slot order; lmc_reply answers LM_DONE when
 * pending is 0, LM_WAITING while time remains, else LM_TIMEDOUT after
 * free_partial and free_pending undid the request.
 *
 * Invariants between calls (lm_check verifies them)
 *   L1  user_count <= user_max, file_count <= file_max, queue_high <=
 *       queue_max; the last slot below each count is in use; queue entries
 *       from queue_high on are free; bitmap sizes are ceil(max / 8) >= 1.
 *   L2  Mirrors: user u has file f in open_files exactly when f has u in
 *       openers, and in locked_files exactly when f has u in holders. Free
 *       slots and bits beyond the counts are clear. Every holder is an
 *       opener.
 *   L3  "f" and "X": no holder; "w", "x": one holder; "r": one or more; "R":
 *       one or more, exactly one of them with rlb_file naming the file. A
 *       user's rlb_file names a file it holds in state "R".
 *   L4  Each in-use file's queue is a chain of in-use entries without a
 *       cycle; every in-use entry lies on exactly one chain; its user is in
 *       use, has the file open and requested, has at most one entry per
 *       file, and its letter is r, w, x, R, or W/X for a user that holds
 *       the file in state "r" (or "R": an "R" request goes ahead of a
 *       waiting raise, which is granted once the "R" holder is done).
 *   L5  pending equals the number of the user's queue entries. (A request
 *       granted by another user's pass keeps its requested files until
 *       its own lmc_reply answers it.)
 *   L6  Name counts: every name entry's count equals the number of openers
 *       of the file slots naming it plus the users whose log it is, plus
 *       (for a directory) the counts of its names. In-use file slots carry
 *       distinct live names; free ones have name 0xFFFF, state "f", head
 *       0xFFFF, no bits. The name table itself is sound (fileid_check).
 *   L7  A free user slot has pending 0, no bits, log_name 0xFFFF, rlb_file
 *       -1; a user in use has state 1 or 6.
 *   L8  prior is 0 exactly when prior_user is 0xFFFF; otherwise prior_user
 *       has a request not yet answered, holds and requested the file, and
 *       is its only holder ("w"/"x") or its "R" holder.
 *
 * Decisions (each closes a way the tables could lose or invent a lock)
 *   - A time-out returns every file of the request to the level the user
 *     held when the request began: files it did not hold are freed, a read
 *     lock it raised goes back to read, a write lock it raised to exclusive
 *     goes back to write. The level is kept in the file slot (prior), which
 *     is safe because a granted level change leaves the user the file's only
 *     holder ("w", "x") or its single "R" holder over readers it already
 *     shared the file with ("R" is never granted over the user's own "w" or
 *     "x": that is answered at once), so the old level still fits.
 *   - rlb_file, prior and prior_user live in fields the stored slot layouts
 *     leave unused (offsets above); a lock manager that keeps the tables in
 *     a shared file stores them with the rest, so every process sees them.
 *   - A request for "r" on a file the user holds (any level), for the
 *     level it already holds, or for "R" under its own write or exclusive
 *     lock, is answered at once: lowered to "r" or left as it is. Queued
 *     behind another user's entry it could never be granted, and its
 *     time-out would free the lock it had.
 *   - Only the user whose rlb_file names a file ends its "R": a reader
 *     that frees or lowers leaves the state "R" for the holder.
 *   - freelock by a user that holds nothing on the file, close_file by a
 *     user that has not opened it, do nothing. A database close also frees
 *     a read or write lock still held on a closing file (only an exclusive
 *     lock survives the close), so that no holder is left without opening.
 *   - A user that opens a file it already has open gains no second name
 *     reference (close drops exactly one).
 *   - A lock body naming a file twice counts it once with the strongest
 *     letter (r < R < w < x).
 *   - Malformed bodies (short, a file slot not in use or not opened by the
 *     user, an unknown letter, a request while one is waiting) and a full
 *     queue are refused with LM_REFUSED before anything changes. An "R"
 *     request while the user holds "R" on another file is refused too (a
 *     user holds at most one "R", the short lock around a record lock bit).
 *   - A name that cannot be stored (FILEID_NONE) is never kept: the open is
 *     refused with LM_REFUSED and its names released again; a commit is
 *     refused with LM_REFUSED and the user's log name stays as it was.
 *   - Lowering a lock, taking a waiting entry off a queue (a time-out, a
 *     cleared user) and granting a waiting entry count in free_count like
 *     a free, so that waiters of the shared-file lock manager see the
 *     change (a request granted in another user's pass is answered only
 *     when its own waiting loop reloads the tables).
 */
#ifndef HYDB_LOCKMGR_LM_H
#define HYDB_LOCKMGR_LM_H

#include <stdint.h>

#include "dict/fileid.h"

enum {
  LM_NONE = 0xFFFF,

  /* limits of the tables */
  LM_USER_LIMIT = 606,
  LM_FILE_LIMIT = 2730,
  LM_QUEUE_LIMIT = 10922,
  LM_MAP_AREA_LIMIT = 65535,
  LM_USER_NAME_SIZE = 18,

  /* lock letters and file states */
  LM_FREE = 'f',
  LM_READ = 'r',
  LM_WRITE = 'w',
  LM_EXCL = 'x',
  LM_RLB = 'R',
  LM_XOPEN = 'X',       /* opened in exclusive mode; also the raise of x */
  LM_RAISE_W = 'W',
  LM_RAISE_X = 'X',

  /* user states */
  LM_USER_FREE = 0,
  LM_USER_ACTIVE = 1,
  LM_USER_CLOSED = 6,
  LM_DEFAULT_TIMEOUT = 10,

  /* reply codes */
  LM_DONE = 0,
  LM_REFUSED = -2,
  LM_TIMEDOUT = -3,
  LM_BUSY = -4,
  LM_RECOVER = -5,
  LM_WAITING = -8,
  LM_LOGSYNC = -9,

  /* message types */
  LM_MSG_OPEN = 1,
  LM_MSG_CLOSE = 2,
  LM_MSG_LOCK = 3,
  LM_MSG_FREE = 4,
  LM_MSG_COMMIT = 5,
  LM_MSG_END = 6,
  LM_MSG_TIMEOUT = 7,
  LM_MSG_RECOVERED = 8,
  LM_MSG_RECFAILED = 9,
  LM_MSG_LOGIN = 10,
  LM_MSG_LOGOUT = 11,
  LM_MSG_TERMINATE = 12,
  LM_MSG_CLEAR = 15,
  LM_MSG_STATUS = 16,

  /* body layouts */
  LM_OPEN_COUNT = 0,
  LM_OPEN_MODE = 2,
  LM_OPEN_IDS = 4,
  LM_LIST_COUNT = 0,
  LM_LIST_ITEMS = 2,
  LM_LOG_NAME_SIZE = 48,
  LM_CLEAR_SIZE = 80,
  LM_STATUS_CODE = 0,
  LM_STATUS_SLOT = 2,
  LM_STATUS_USER = 4,
  LM_STATUS_USER_LIMIT = 26,
  LM_STATUS_FILE_LIMIT = 28,
  LM_STATUS_BODY_SIZE = 44,

  /* reply layout */
  LM_REPLY_CODE = 0,
  LM_REPLY_LOG = 2,
  LM_REPLY_FLAG = 50,
  LM_REPLY_COUNT = 52,
  LM_REPLY_FILES = 54,
  LM_REPLY_SIZE = 50,        /* lock and commit replies */
  LM_STATUS_REPLY_SIZE = 52, /* status request 4 */
  LM_NO_RECOVERY_CHECK = 2,
};

typedef struct LM_USER {
  char name[LM_USER_NAME_SIZE];
  int16_t spare18;
  uint16_t pending;
  int16_t spare22;
  int16_t timeout;
  int16_t remaining;
  int16_t state;
  int16_t rlb_file;
  int16_t spare32;
  uint16_t log_name;
  uint8_t *open_files;
  uint8_t *locked_files;
  uint8_t *requested_files;
} LM_USER;

typedef struct LM_FILE {
  uint16_t name;
  uint16_t prior;
  uint16_t state;
  uint16_t head;
  uint8_t *openers;
  uint8_t *holders;
  uint16_t prior_user;
} LM_FILE;

typedef struct LM_QUEUE {
  uint16_t letter;
  uint16_t user;
  uint16_t next;
} LM_QUEUE;

typedef struct LM_TABLES {
  LM_USER *users;
  uint16_t user_max;
  uint16_t user_count;
  LM_FILE *files;
  uint16_t file_max;
  uint16_t file_count;
  LM_QUEUE *queue;
  uint16_t queue_max;
  uint16_t queue_high;
  uint16_t user_map_bytes; /* one bit per user slot */
  uint16_t file_map_bytes; /* one bit per file slot */
  uint8_t *user_maps;      /* 3 x user_max x file_map_bytes */
  uint8_t *file_maps;      /* 2 x file_max x user_map_bytes */
  FILEID_TABLE names;
  uint16_t free_count;
} LM_TABLES;

/* What the release of a dead user needs from its lock manager. */
typedef struct LM_OPS {
  void *context;
  /* Redoes the log `log_name` (as stored by l_trcommit); 0 or an error. */
  int32_t (*recover)(void *context, const char *log_name);
  /* Lowers the TAF's count of active users by one (when positive); 0 or an
   * error. */
  int32_t (*user_gone)(void *context);
} LM_OPS;

/* ---- bitmaps ---- */

static inline bool lm_bit(const uint8_t *map, uint32_t n)
{
  return (map[n / 8] & (0x80u >> (n % 8))) != 0;
}
static inline void lm_bit_set(uint8_t *map, uint32_t n)
{
  map[n / 8] = (uint8_t)(map[n / 8] | (0x80u >> (n % 8)));
}
static inline void lm_bit_clr(uint8_t *map, uint32_t n)
{
  map[n / 8] = (uint8_t)(map[n / 8] & ~(0x80u >> (n % 8)));
}

static inline bool lm_map_empty(const uint8_t *map, uint32_t bytes)
{
  for (uint32_t i = 0; i < bytes; i++)
    if (map[i] != 0)
      return false;
  return true;
}

/* A user slot below user_count with a name; a file slot below file_count
 * with a name. */
static inline bool lm_user_in_use(const LM_TABLES *t, uint16_t user)
{
  return user < t->user_count && t->users[user].name[0] != '\0';
}
static inline bool lm_file_in_use(const LM_TABLES *t, uint16_t file)
{
  return file < t->file_count && t->files[file].name != LM_NONE;
}

/* ---- body fields (host byte order, unaligned) ---- */

uint16_t lm_get16(const uint8_t *body, uint32_t offset);
void lm_put16(uint8_t *body, uint32_t offset, uint16_t value);

/* ---- tables (lm_tables.cpp) ---- */

/* Creates empty tables with room for users, files and queue entries and a
 * name table of name_entries entries and a name_pool-byte pool. Returns 0
 * or -904 (a limit passed, no memory; nothing is left allocated). */
int32_t lm_tables_init(LM_TABLES *t, uint32_t users, uint32_t files, uint32_t queue,
                       uint32_t name_entries, uint32_t name_pool);
/* Grows the tables by the given numbers of slots, keeping every slot and
 * every bitmap bit; new queue entries are free. Returns 0 or -904 (beyond
 * 606 users, 2730 files, 10922 queue entries, a bitmap area beyond 65535
 * bytes, or no memory) with the tables unchanged. */
int32_t lm_tables_grow(LM_TABLES *t, uint32_t add_users, uint32_t add_files,
                       uint32_t add_queue);
/* Frees everything the tables hold and zeroes them. */
void lm_tables_free(LM_TABLES *t);

/* ---- users and files (lm_users.cpp) ---- */

/* Logs in `name` (1 to 17 characters): the first free slot below
 * user_count, else slot user_count. Returns the slot, or LM_NONE when the
 * table is full or the name does not fit. */
uint16_t enter_user(LM_TABLES *t, const char *name);
/* Frees the user's slot if it has no file open (drops its log name); else
 * does nothing. */
void close_user(LM_TABLES *t, uint16_t user);
/* Lowers user_count / file_count past free slots at the end. */
void adj_users(LM_TABLES *t);
void adj_files(LM_TABLES *t);
/* Ends the user's opening of file (its bits, one name reference); frees the
 * slot when nobody has it open any more. Nothing unless the user has the
 * file open. */
void close_file(LM_TABLES *t, uint16_t user, uint16_t file);
/* Message 1. Writes the reply (54 + 2n bytes needed) and returns its code:
 * LM_DONE, or LM_REFUSED (conflict with an exclusive opening, too few file
 * slots, a name that cannot be stored, a malformed body or a short reply
 * buffer); a refusal changes no file slot and releases the user with
 * close_user. */
int32_t l_dbopen(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length,
                 uint8_t *reply, uint32_t reply_length);
/* Message 2: closes the listed files (an exclusively held one stays open
 * with its lock; other locks still held on a closing file are freed), then
 * close_user. Entries that name no file the user has open are ignored. */
void l_dbclose(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length);

/* ---- queue (lm_queue.cpp) ---- */

/* First free entry (raising queue_high past it), or LM_NONE when full. */
uint16_t get_q(LM_TABLES *t);
void ins_head(LM_TABLES *t, uint16_t file, uint16_t entry);
void ins_tail(LM_TABLES *t, uint16_t file, uint16_t entry);
/* "R" entries: behind the leading run of "R" entries, ahead of the rest. */
void ins_Record(LM_TABLES *t, uint16_t file, uint16_t entry);
void free_q(LM_TABLES *t, uint16_t entry);
/* The user's entry in file's queue, or LM_NONE. */
uint16_t find_q(const LM_TABLES *t, uint16_t file, uint16_t user);
/* Takes entry off file's queue (head or after its predecessor). */
void unlink_q(LM_TABLES *t, uint16_t file, uint16_t entry);

/* ---- locks (lm_lock.cpp) ---- */

/* Message 3. Writes the reply code (reply of at least 2 bytes) and returns
 * it: LM_DONE, LM_WAITING (the caller's waiting loop goes on with l_wait),
 * LM_TIMEDOUT (timeout 0 and not grantable), or LM_REFUSED (upgrade
 * deadlock, malformed body, full queue: nothing changed). */
int32_t l_lock(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length,
               uint8_t *reply, uint32_t reply_length);
/* One step of a waiting loop: remaining becomes timeout - elapsed (1 for a
 * negative timeout), lock_all, lmc_reply. Returns LM_DONE, LM_WAITING or
 * LM_TIMEDOUT (written to reply when given). */
int32_t l_wait(LM_TABLES *t, uint16_t user, int32_t elapsed, uint8_t *reply,
               uint32_t reply_length);
/* Grants what can be granted, users in slot order. */
void lock_all(LM_TABLES *t);
void grant_lock(LM_TABLES *t, uint16_t user, uint16_t file, uint16_t letter);
/* LM_DONE, LM_WAITING, or LM_TIMEDOUT after undoing the request. */
int32_t lmc_reply(LM_TABLES *t, uint16_t user);
void free_partial(LM_TABLES *t, uint16_t user);
void free_pending(LM_TABLES *t, uint16_t user);
/* Releases the user's lock on file; nothing unless it holds one. */
void freelock(LM_TABLES *t, uint16_t user, uint16_t file);
/* Message 4: freelock for every listed file. */
void l_free(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length);

/* ---- transactions, time-out, clearing (lm_trx.cpp) ---- */

/* Message 5: keeps the log name (48 bytes at most) in the user's log_name.
 * Returns and writes LM_DONE, or LM_REFUSED (empty name, no room in the
 * name table: log_name unchanged). */
int32_t l_trcommit(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length,
                   uint8_t *reply, uint32_t reply_length);
/* Message 6: drops the user's log name. */
void l_trend(LM_TABLES *t, uint16_t user);
/* Message 7: the user's timeout becomes the body's first 16-bit field. */
void l_settimeout(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length);
/* Releases a dead user (message 15): with a log name, ops->recover first
 * (failure: -943, the user left as it was), else ops->user_gone; then every
 * lock, every open file, every waiting entry and the slot. Returns 0, -943
 * or the status of user_gone. */
int32_t l_clear_user(LM_TABLES *t, uint16_t user, const LM_OPS *ops);
/* The slot of user id `name` below user_count, or LM_NONE. */
uint16_t lm_find_user(const LM_TABLES *t, const char *name);

/* ---- status (lm_status.cpp) ---- */

/* Message 16: answers request codes 0 (table sizes), 1 (all users and
 * files), 2 (one user), 3 (one file) and 4 (one user's state) in the reply
 * (layouts in lm_status.cpp); returns the reply code (LM_DONE, or
 * LM_REFUSED for an unknown code, a slot out of its table or a reply buffer
 * too short). */
int32_t l_status(const LM_TABLES *t, const uint8_t *body, uint32_t length, uint8_t *reply,
                 uint32_t reply_length);
/* Writes the 8 bits of byte as "0"/"1", most significant first, and a NUL
 * (9 bytes). */
void cvt_bin(char *buffer, uint8_t byte);

/* ---- checker (lm_check.cpp) ---- */

/* Verifies L1-L8. Returns 0, or the number of the first invariant found
 * broken; when text is given, a short description goes there (size
 * bytes). */
int32_t lm_check(const LM_TABLES *t, char *text, uint32_t size);

#endif
