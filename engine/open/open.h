/*
 * open.h: opening and closing databases, file initialisation, database
 * selection, statistics and the generic table routines.
 *
 * Design notes
 *
 * What this module owns
 *   - The open state of the task: open_mode (0 none, 1 shared, 2 exclusive
 *     or one-user), open_mode_letter, the mode letter of the last open
 *     (open_last_mode), use_lockmgr while databases are open, the rename
 *     list (ren_list of REN_ENTRY) and prev_db_count.
 *   - db_table and scan_table (one DB_ENTRY and one SCAN_POS per open
 *     database, in the order of opening) and the numbering of databases.
 *   - The lifetime of every per-database table: they grow at open (through
 *     the builders named below) and shrink at close (termfree), where every
 *     index kept in a surviving entry is lowered so that the remaining
 *     databases are numbered densely from 0.
 *   - d_setdb, d_dbstat, d_freeall, d_lmstat, d_dbnum, d_renfile,
 *     d_renclean, d_destroy. (File initialisation is the slots layer's,
 *     d_closeall and d_setfiles the configuration's, communication type 0
 *     with d_lockcomm the lock-manager layer's, engine/lockmgr.)
 *
 * Invariants (between API calls)
 *   I1  open_mode == OPEN_MODE_NONE  <=>  db_count == 0  <=>  no per-database table of
 *       this module, of the dictionary or of the currency exists (all
 *       pointers null, all counts 0). The rename list outlives closes.
 *   I2  For every open database d, db_table[d] holds first indexes and
 *       counts that tile the global tables: entry d + 1 starts where d ends.
 *   I3  0 <= cur_db < db_count and 0 <= selected_db < db_count while open;
 *       cur_db_entry == &db_table[cur_db], cur_scan == &scan_table[cur_db].
 *   I4  file_table has file_count + 1 entries; the last is the log file's.
 *   I5  A failed open leaves the databases open before it exactly as they
 *       were (counts, tables' used part, cur_db, selected_db, current
 *       record); a failed first open leaves no database and no table.
 *
 * Open (dopen), one step per row. "Undo" is what a failure at that step
 * (or at any later one) releases again.
 *
 *   step                      function                   undo on failure
 *   1 remember sizes/counts   -                          restored at the end
 *   2 close all (d_open)      iclose(-2)                 (not undone)
 *   3 incremental checks      -1 none open, -26 in trx   nothing to undo
 *   4 mode letter             -11 for a bad letter       use_lockmgr restored
 *   5 configuration           cfg_read_config (the       use_lockmgr restored
 *                             initFromIniFile hook),
 *                             -53 when no type, ctb_init;
 *                             (incremental) o_close
 *   6 tables                  initdbt, load_tables,      termfree(-2) (first
 *                             renfiles, lm_file_id        open) or counts
 *                                                         restored (d_iopen)
 *   7 lock tables (mode s)    bld_lock_tables            as 6
 *   8 TAF login (first open)  qmr_taf_login              -> 11, no logout
 *   9 session, recovery,      recovery_check, initses,   key_close/o_free of
 *     log, keys, cache        o_setup, key_open,         what ran; TAF
 *                             dio_init                   logout (10)
 *   10 TAF logout             qmr_taf_logout             only when step 8
 *                                                        logged in
 *   11 restore                termfree(-2) or counts     -
 *
 * Close (iclose(dbn), dbn a database or -2 for all):
 *   1 none open: 0
 *   2 d_trabort when a transaction is active, else dio_flush; free_dblocks,
 *     dio_clear, dio_ixclear
 *   3 the only database: becomes a close of all
 *   4 dio_close of every file of the database (all files), o_close;
 *     key_close, dio_free, o_free; termses (use_lockmgr); termfree; sk_free
 *   5 one database: db_count - 1; cur_db and selected_db are lowered by one
 *     when above the closed database and become 0 when they were it (the
 *     current record then comes from database 0's save slot)
 *   6 all: ctbl_free, qmr_taf_logout (unless NOTAF), DELETELOG removes the
 *     log file (log_name; EACCES is reported as -940),
 *     every count and the open state reset, cur_db = selected_db = -3.
 *   A failing step of close is reported and the close goes on: a close
 *   always releases everything it was asked to release; the first failure
 *   is its result.
 *
 * Seams. None: the lock tables (lock/locks.h), the lock-manager session
 * (lock/session.h), the log, recovery and the TAF have landed; open and
 * close call them directly (trx/log.h, trx/taf.h).
 *
 * Decisions
 *   - A name in an open call that names a database already open, or that
 *     occurs twice in the same list, is refused with -48 "database not
 *     closed" before any dictionary is read; nothing is opened then.
 *   - An empty mode string repeats the mode letter of the previous d_open
 *     of the task; with no previous open it acts as a null mode string.
 *   - Lock and network timeouts configured before the open survive the
 *     start of a lock-manager session (open.cpp, start_session around
 *     initses): the network timeout keeps its configured value, and a
 *     configured lock timeout that differs from the one the session starts
 *     with is sent to the lock manager with d_timeout in shared mode (in
 *     exclusive mode no lock request is ever sent, the value is kept).
 *   - The TAF is logged out after a failed open only when that open logged
 *     in; a failed open never lowers another task's login count.
 *   - A failed d_iopen restores cur_db, selected_db and the current record
 *     as well as the counts, and the key currencies, log entries and log
 *     file entry of the databases it could not open are released again.
 *   - d_renfile refuses a new name of 256 characters or more (-35) and null
 *     arguments (-49), since the name must fit a file entry.
 */
#ifndef HYDB_OPEN_H
#define HYDB_OPEN_H

#include <stdint.h>
#include <stddef.h>
#include "hydb.h"
#include "task.h"
#include "dict/dict.h"

enum {
  OPEN_NAME_MAX = 256,      /* a database name with its directory, NUL incl. */
  OPEN_ALL_DBS = -2,        /* database number meaning "all" in close paths */
  OPEN_NO_DB = -3           /* cur_db/selected_db after the last close */
};


/* One registered file rename (ren_list); the entry owns both strings. */
typedef struct REN_ENTRY {
  char *ren_file;           /* new file name */
  char *ren_db;             /* database name as given to d_renfile */
  int16_t ren_fileno;       /* file number within that database */
} REN_ENTRY;

/* Task statistics record of d_dbstat kind 0 (268 bytes, offsets in the
 * comment of dbstat.cpp). */
enum {
  DBSTAT_TASK_LEN = 268,
  DBSTAT_TAG_LEN = 12,
  DBSTAT_FILE_LEN = 124,
  DBSTAT_MSG_LEN = 20,
  DBSTAT_MSG_TYPES = 16
};

/* Message record of one lock-manager message type (d_dbstat kind 4). */
typedef struct DBSTAT_MSG {
  uint32_t messages;
  uint32_t sends, send_bytes;
  uint32_t receives, receive_bytes;
} DBSTAT_MSG;

/* Task-wide counters of d_dbstat kind 0 that the page cache does not keep
 * (the cache's are in dio_stats, the TAF's in taf_stats). The DBL,
 * transaction, lock and lock-manager modules count into these. */
typedef struct DBSTAT_COUNTERS {
  uint32_t dbl_opens;                       /* 148 */
  uint32_t dbl_reads, dbl_read_bytes;       /* 152, 156 */
  uint32_t dbl_writes, dbl_write_bytes;     /* 160, 164 */
  uint32_t trx_unused[4];                   /* 176: the log's trx_stats */
  uint32_t locks_unused[14];                /* 192: the lock layer's lock_stats */
  DBSTAT_MSG msg[DBSTAT_MSG_TYPES];         /* per message type; 248 sums */
} DBSTAT_COUNTERS;

extern "C" {

/* The counters above (zero until counted). */
extern DBSTAT_COUNTERS dbstat_counters;

/* ---- open and close (open.cpp, close.cpp) ---- */

/* Opens the databases named in names (";"-separated) in mode (see the
 * mode table in open.cpp); incremental adds them to those already open and
 * keeps their mode. Requires the frame entered. Returns 0 or the failing
 * step's status (-1, -11, -26, -35, -48, -53, -4, -21, -36, -904, ...). */
int32_t dopen(const char *names, const char *mode, int32_t incremental);

/* Grows db_table and scan_table for the names given and fills the new
 * entries' db_path and db_name; sets prev_db_count and db_count. Returns 0,
 * -35 (name too long) or -48 (already open, or given twice), -904. */
int32_t initdbt(const char *names);

/* Closes database dbn (a valid number, or -2 for all). Requires the frame
 * entered. Returns 0 or the first failure reported on the way. */
int32_t iclose(int32_t dbn);

/* Releases the tables of database dbn (removing its entries and lowering
 * the indexes of later ones) or, for -2, every table of the open databases
 * and every count. Returns 0 or -904 / -9008 / -49 from the table routines. */
int32_t termfree(int32_t dbn);

/* Applies the registered renames to the open databases' file entries.
 * Returns 0 or -36 for a file number the database does not have. */
int32_t renfiles(void);

/* Splits name into its directory (with "/", DB_PATH_LEN bytes) and its
 * database name (DB_NAME_LEN bytes). Returns 0 or -35 (not raised). */
int32_t open_split_name(const char *name, char *path, char *dbname);

/* Number of the first of databases 0 .. limit - 1 whose name (and, when
 * path is not empty, directory) match, or -1. */
int32_t open_find_db(const char *path, const char *dbname, int32_t limit);

/* Length of the common prefix of a and b. */
int32_t cmpfiles(const char *a, const char *b);

/* ---- table routines (open_tables.cpp) ---- */

/* Replaces *table by a block of bytes bytes whose first min(bytes, kept)
 * bytes are copied from the old block and the rest zero; frees the old
 * block. bytes <= 0 frees the table (null). Returns 0 or -904 (raised; the
 * old table is kept then). */
int32_t alloc_table(void **table, int32_t bytes, int32_t kept);

/* alloc_table with count x size bytes. */
int32_t calloc_table(void **table, int32_t count, int32_t size, int32_t kept);

/* Removes entries first .. last of the count entries of size bytes in
 * *table; the table becomes null when none remain. Nothing happens when
 * first == count or last < 0. Returns 0, -49 (null table), -9008 (size 0,
 * a range outside the table) or -904. */
int32_t free_table(void **table, int32_t first, int32_t last, int32_t count,
                   int32_t size);

/* ---- statistics (dbstat.cpp) ---- */

/* ---- tables of the databases being opened (open_curr.cpp) ---- */

/* Loads the new databases' dictionaries (inittab), grows the cache's
 * per-file statistics and descriptor map, then the currency tables
 * (initcurr). Returns 0 or the first failure (inittab's codes, -904). */
int32_t load_tables(void);

/* Grows and initialises the currency tables for the new databases, makes
 * the system record the current owner of the sets it owns, and selects the
 * first new database. Returns 0 or -904. */
int32_t initcurr(void);

/* Builds the 268-byte task statistics record into rec from the task's and
 * the cache's counters, folding the page pools' statistics in first. */
void dbstat_task_record(unsigned char *rec);

}  /* extern "C" */

#endif
