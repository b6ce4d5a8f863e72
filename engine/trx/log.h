/*
 * log.h: the task's log file (also the cache's overflow file), the
 * transaction calls and recovery.
 *
 * Design notes
 *
 * What this subsystem owns
 *   - The log file of the task: its resolved absolute name (log_path), its
 *     place in the file table (ov_file, one past the last database file, a
 *     FILE_DEF of type 'o' with 1024-byte pages), the header's shape
 *     (ov_header_files, ov_index_offset, ov_area_start), the next free
 *     offset of the transaction area (ov_next_free) and the flags
 *     ov_initialised, ov_named and log_listed.
 *   - ov_index: one OV_INDEX per database file of the task (file_count
 *     entries), with the file's bit map of index pages and the absolute
 *     path written into the header.
 *   - The transaction state: trans_id, committing, ov_pages_written and the
 *     transaction counters of d_dbstat (trx_stats).
 *
 * Files
 *   log_setup.cpp   naming, o_setup, ov_header_init, o_init, o_free, o_close
 *   log_write.cpp   o_fileinit, o_search, o_write, o_pzwrite, o_pages and
 *                   the cache's table into the log (log_dio_ops, installed
 *                   by o_setup as cache/dio_log.h's dio_log)
 *   log_commit.cpp  o_flush, o_update
 *   log_redo.cpp    reading and checking a log, log_redo
 *   trx.cpp         d_trbegin, d_trend, d_trabort, the archive hooks
 *                   (d_trmark, d_trbound, d_trlog, log_arclog), trx_stats
 *   recover.cpp     d_recover, recovery_check
 *
 * Invariants
 *   1. ov_file == file_count while a database is open; ov_index has
 *      file_count entries and ov_header_files == file_count after o_setup.
 *   2. ov_area_start == 2 + 274 n and ov_index_offset == 2 + 258 n with
 *      n == ov_header_files; ov_area_start <= ov_next_free.
 *   3. An OV_INDEX entry is touched (base != 0) exactly when it has a bit
 *      map; its index area lies in [ov_area_start, ov_next_free).
 *   4. ov_next_free never passes LOG_OFFSET_LIMIT: an allocation that would
 *      is refused with -913 before anything is written (every offset fits
 *      the log's 32-bit fields and the cache's 32-bit page offsets).
 *   5. log_listed is set exactly from a successful taf_add of a commit to
 *      the successful taf_del that ends it; while it is set the transaction
 *      is committed: abort and a repeated commit finish it from the log,
 *      and d_trbegin refuses (-26).
 *   6. While committing is set every database file written gets the
 *      needs-sync mark, and the flush that ends the copy syncs each one
 *      (checked) before the TAF entry is removed.
 *
 * File layout (integers in host order; n = ov_header_files)
 *
 *   OFFSET        SIZE      DESCRIPTION
 *   0             2         n, number of database files
 *   2             258 n     per file in file-number order: page size (2),
 *                           absolute path, NUL-terminated, zero-padded (256)
 *   2 + 258 n     16 n      per file: overflow index record (below),
 *                           written at commit
 *   2 + 274 n     ...       transaction area: index areas and page images
 *                           in the order they were allocated
 *
 * Overflow index record (16 bytes)
 *
 *   OFFSET  SIZE  DESCRIPTION
 *   0       4     pages: the file's page count when the transaction first
 *                 touched it, rounded up to a multiple of 256 (the pages its
 *                 index pages cover); 0 = not touched
 *   4       4     base: log offset of the file's index area; 0 = untouched
 *   8       4     page-zero flag: 1 when the page zero was saved
 *   12      4     reserved, written 0, ignored when read
 *
 * Index area of a file with P recorded pages (I = ceil(P / 256) index
 * pages, B = ((I + 31) / 32) * 4 bytes)
 *
 *   OFFSET FROM BASE  SIZE      DESCRIPTION
 *   0                 B         bit map: index page j in use when bit
 *                               (31 - j mod 32) of 32-bit word j / 32 is set
 *   B                 1024 I    index pages: entry k (4 bytes) of page j is
 *                               the log offset of the image of database
 *                               page 256 j + k + 1, or 0
 *   B + 1024 I        12        saved page zero (delete chain, next,
 *                               timestamp), valid when the flag is 1
 *
 * A page image is page-size bytes at the offset its index entry names.
 *
 * Transaction states (trx.cpp)
 *
 *   state        event                                   next
 *   none         d_trbegin (flush, o_init)               active
 *   active       d_trend steps up to o_flush             active
 *   active       d_trend sets committing, taf_add        listed
 *   listed       copy into the files, syncs, taf_del     none (committed)
 *   listed       a step failed; d_trend or d_trabort     none (committed,
 *                redo from the log, syncs, taf_del          from the log)
 *   active       d_trabort (pages and page zeros         none
 *                dropped)
 *
 * Decisions
 *   - The log's name (log_path) is made absolute when it is formed, and so
 *     are the database paths written into its header (resolved at set-up
 *     from the working directory of the open): a redo from another working
 *     directory writes into the files the transaction changed. A path that
 *     does not fit the 256-byte field, or a log base name that does not fit
 *     a 48-byte TAF entry with its terminator, is refused at set-up (-35).
 *   - The first write of a page into the log also reserves the file's index
 *     area (o_write calls o_fileinit), so a transaction that only rewrites
 *     existing slots logs them rather than writing them to their files.
 *   - The recorded page count is the file's page count rounded up to the
 *     end of its last index page: the index area keeps its size, and the
 *     pages a transaction adds there are logged. Pages above it go to their
 *     files and mark them for sync; the commit syncs them before the log is
 *     listed, so the redo never needs them.
 *   - Syncs use fdatasync: it flushes the file size with the data, and the
 *     log is reused in place from one transaction to the next, so a commit
 *     of the same shape changes no metadata.
 *   - Recovery reads and checks the whole log (header, records, bit maps,
 *     index pages, every offset against the file's size) before it writes
 *     anything; a damaged log gives -913 and changes no database file.
 *   - Without a TAF operation vector (db_global.taf_ops null) the commit
 *     lists nothing: the log is still written and synced first.
 */
#ifndef HYDB_TRX_LOG_H
#define HYDB_TRX_LOG_H

#include <stdint.h>
#include <stddef.h>
#include <string.h>
#include "hydb.h"
#include "frame.h"
#include "cache/dio.h"
#include "cache/dio_log.h"

enum {
  LOG_PAGE_SIZE = 1024,          /* index pages and the log's FILE_DEF */
  LOG_IX_ENTRIES = 256,          /* entries per index page */
  LOG_PATH_LEN = 256,            /* path field of the header */
  LOG_HDR_ENTRY = 258,           /* page size + path */
  LOG_REC_LEN = 16,              /* overflow index record */
  LOG_PZ_LEN = 12,               /* saved page zero */
  LOG_TAF_NAME_LEN = 48,         /* a TAF entry, terminator included */
  LOG_USERID_CHARS = 32,         /* characters of the user id in the name */
  LOG_MAX_FILES = 255            /* more files than a task can open */
};

/* Highest offset + 1 that a log may reach: what its 32-bit fields and the
 * cache's 32-bit offsets address. */
#define LOG_OFFSET_LIMIT ((int64_t)INT32_MAX)

/* In-memory overflow index entry of one database file. */
typedef struct OV_INDEX {
  int32_t pages;           /* recorded page count; 0 = untouched */
  int32_t pz_saved;        /* page zero saved into the log */
  int64_t base;            /* log offset of the index area; 0 = untouched */
  uint8_t *bitmap;         /* B bytes while touched, else null */
  char path[LOG_PATH_LEN]; /* absolute path written into the header */
} OV_INDEX;

/* Index-area geometry of a file with pages recorded pages. */
static inline int32_t log_ix_pages(int32_t pages)
{
  return (pages + LOG_IX_ENTRIES - 1) / LOG_IX_ENTRIES;
}
static inline int32_t log_bitmap_len(int32_t pages)
{
  return ((log_ix_pages(pages) + 31) / 32) * 4;
}
/* Bit j of a bit map (32-bit words in host order, bit 31 - j mod 32). */
static inline int32_t log_bit_test(const uint8_t *map, int32_t j)
{
  uint32_t w;
  memcpy(&w, map + (j / 32) * 4, 4);
  return (w >> (31 - j % 32)) & 1u;
}
static inline void log_bit_set(uint8_t *map, int32_t j)
{
  uint32_t w;
  memcpy(&w, map + (j / 32) * 4, 4);
  w |= 1u << (31 - j % 32);
  memcpy(map + (j / 32) * 4, &w, 4);
}

/* Transaction counters (d_dbstat kind 0 reports them at 176 .. 191). */
typedef struct TRX_STATS {
  uint32_t begun;
  uint32_t committed;
  uint32_t aborted;
  uint32_t logged;         /* committed with pages evicted into the log */
} TRX_STATS;

extern "C" {

/* The task's transaction counters (trx.cpp). */
extern TRX_STATS trx_stats;

/* ---- set-up and lifetime (log_setup.cpp) ---- */

/* The task's OV_INDEX of file (null outside 0 .. file_count - 1). */
OV_INDEX *log_entry(int32_t file);

/* Header shape from file_count: index records at 2 + 258 n, area start
 * and next free at 2 + 274 n; clears ov_initialised. */
void ov_header_init(void);

/* Takes the guard of the task's log (named by o_setup) for the session,
 * creating the log when missing: an exclusive open-file-description lock
 * that a second task under the same user id (the same log) cannot take,
 * whichever lock manager each of them uses. Nothing when held already
 * or under READONLY (such a task writes no log). Returns 0, -921 (another task holds the log), -906 (cannot be opened), -913 (the directory of a log it created could not be synced).
 * Released by o_unguard_log. */
int32_t o_guard_log(void);
/* Releases the log's guard (nothing when none is held). */
void o_unguard_log(void);

/* Called by database open (after the dictionary is loaded): names the log
 * once per task (absolute), places it at file_count, grows ov_index keeping
 * the earlier databases' entries and resolving the new files' absolute
 * paths, fills the log's FILE_DEF and re-shapes the header. Returns 0, -35
 * (a path or the log's base name too long), -904. */
int32_t o_setup(void);

/* Called by transaction begin: writes the header when n changed since it
 * was last written (or under TRUNCATELOG, recreating the file), then resets
 * the transaction area and every file's index. Returns 0, -906 (log cannot
 * be created), -913 (write error) or another write status. */
int32_t o_init(void);

/* Called by close: drops the entries of database dbn's files (or all, -2,
 * which also forgets the log's name) and re-shapes the header. Returns 0. */
int32_t o_free(int32_t dbn);

/* Closes the log file if it is open. Returns 0 or -937. */
int32_t o_close(void);

/* Forgets every file's index (bit maps freed, records zeroed) and resets
 * the next free offset to the area start. */
void log_reset_area(void);

/* ---- writing during a transaction (log_write.cpp) ---- */

/* Reserves file's index area on its first touch in this transaction.
 * Requires an open database. Returns 0, -913 (log would pass its limit),
 * -904. */
int32_t o_fileinit(int32_t file);

/* *offset = log offset of the image of (file, page), or 0. Returns 0 or
 * the index page's read status. */
int32_t o_search(int32_t file, int32_t page, int32_t *offset);

/* Writes the dirty page pg during a transaction: to its log image (a new
 * one allocated and indexed on its first write), or, for a page above the
 * recorded count or while committing, to its own file with the file marked
 * for sync. Returns 0, -913 or the write status. */
int32_t o_write(PAGE_ENTRY *pg);

/* Saves file's page zero (12 bytes) into its index area and sets the
 * page-zero flag. Returns 0, -913 or the write status. */
int32_t o_pzwrite(int32_t file);

/* Recorded page count of file (0 when untouched). */
int32_t o_pages(int32_t file);

/* Archive-log hook for a page written to a database file: hands it to
 * d_trlog. Returns 0 (the hook's result does not concern the cache). */
int32_t log_arclog(int32_t file, int32_t page, const char *buf, int32_t size);

/* The cache's table into the log (cache/dio_log.h): the functions above.
 * o_setup installs it, o_free(-2) restores the cache's defaults. */
extern const DIO_LOG_OPS log_dio_ops;

/* ---- commit (log_commit.cpp) ---- */

/* Writes the index records, bit maps and dirty index pages, then syncs the
 * log. Returns 0, -939 (readonly), -913 or a write status. */
int32_t o_flush(void);

/* Copies every logged page that is not cached into its database file
 * (cached ones are marked dirty for the flush that follows), marking the
 * files for sync. Returns 0, -939, -913 or the first I/O status. */
int32_t o_update(void);

/* ---- redo (log_redo.cpp) ---- */

/* Redoes the log at path into the database files its header names, checks
 * the whole log before writing, and syncs every file it wrote before
 * returning. *found = 0 when the log does not exist (ENOENT: nothing to
 * redo, status 0). Returns 0, -913 (damaged or unreadable log), -905 (a
 * database file cannot be opened), -904, -940, -906 (the log exists but
 * cannot be opened), or the write / sync status. Reports errors. */
int32_t log_redo(const char *path, int32_t *found, int32_t *pages_redone);

/* ---- recovery (recover.cpp) ---- */

/* The recovery check at database open (skipped by the caller under NOTAF
 * and for communication type 4): when the TAF lists logs, reports -30 and,
 * holding the TAF's lock, redoes each listed log (not this task's own while
 * its commit is unfinished), unlists it and logs its dead owner out.
 * Returns 0, the TAF's status, or the failed redo's status with -943
 * reported (that log and the ones after it stay listed). */
int32_t recovery_check(void);

/* path (TASK_NAME_LEN bytes) = the directory of the task's logs followed by
 * the part of name after its last '/'. Returns 0, -35, -49 (empty name). */
int32_t recover_path(const char *name, char *path);

/* log_redo of the log name names (recover_path), with the readonly option
 * off for the redo. Returns as log_redo, or -35 / -49 (raised). */
int32_t recover_log(const char *name, int32_t *found, int32_t *pages);

/* ---- transactions (trx.cpp) ---- */

/* Finishes a commit whose log the TAF lists: redo from the log, sync, taf
 * removal, cache dropped, transaction ended and counted as a commit.
 * Returns 0 or the failing step's status (the log stays listed). */
int32_t trx_finish_listed(void);

}  /* extern "C" */

#endif
