/*
 * dio.h: the page cache, the open-file table and page zero.
 *
 * Design notes
 *
 * What this subsystem owns
 *   - db_cache: the process-wide page cache with its two pools (database
 *     pool: pages of every data and key file; overflow pool: index pages of
 *     the log file), the page-tag table and the spare page. Created by the
 *     first dio_init, destroyed by dio_free(-2) when the last database closes.
 *   - The task's hint pointers (last_data_page, last_key_page, last_ov_page)
 *     and page tags (data_tag, key_tag, ov_tag: indexes into the tag table).
 *   - The open-file table: the descriptor map fd_map (allocated at the
 *     first open, dio_fd_map_alloc, grown here), fd_clock, open_files, max_open_files,
 *     and the open state and descriptor of every FILE_DEF.
 *   - The page-zero table pz_table (one PAGE_ZERO per database file; the log
 *     file has none) and the slot/node allocator with its delete chain.
 *   - The per-file statistics entries (FILE_STATS, in the task's file_stats
 *     table, grown at every open, dio_file_stats_grow) and the task-wide I/O
 *     counters dio_stats.
 *
 * Files
 *   dio_files.cpp   open-file table, positioned transfers, lock-bit I/O
 *                   (d_setfiles is config/files.cpp, d_destroy
 *                   open/open_files.cpp: both close above the cache)
 *   dio_pool.cpp    pools, tags, hashing, lookup, load, eviction, image I/O
 *   dio_access.cpp  the hold protocol (dio_get ... dio_release), access rules
 *   dio_flush.cpp   flush, clear, cache creation and destruction, d_setpages
 *   dio_pz.cpp      page zero, allocation, delete chain, timestamps
 *   dio_log.cpp     the table of calls into the log file and its defaults
 *                   (dio_log.h)
 *   dio_check.cpp   consistency walker and hold/descriptor counters
 *   dio_chain.cpp   page-zero and delete-chain walker of one file
 *
 * Invariants (between API calls; dio_check verifies 1-7 and 14)
 *   1. An entry is free exactly when file == -1; a free entry has hold 0,
 *      dirty 0, referenced 0, ov_addr 0 and is on no chain or list.
 *   2. Every used entry is on exactly one hash chain, the chain of bucket
 *      (file + page) mod hash_size of its pool, and no two used entries of a
 *      pool share (file, page). Page 0 is never cached.
 *   3. Every used entry of the database pool is on the page list of its file
 *      (pz_table[file].pages) and on no other; overflow-pool entries are on no
 *      page list. Their file is ov_file.
 *   4. The pool's pages-in-use count equals its used entries; the per-file
 *      count (FILE_STATS) equals the length of the file's page list; the sum
 *      of the tags' page counts equals the used entries of both pools.
 *   5. A used entry's buf_size equals its file's page size and its buffer is
 *      at least that large.
 *   6. Between API calls no entry is held (hold == 0): every hold taken by an
 *      operation is ended on every path of that operation.
 *   7. A FILE_DEF is open ('o', file_desc >= 0) exactly when an fd_map entry
 *      names it; open_files counts them and never exceeds max_open_files
 *      after a successful dio_open.
 *   8. A pz_table entry with next == 0 is unloaded and not modified.
 *   9. A hint pointer is either null or points into its pool's entry array;
 *      it is only trusted after its file and page have been compared.
 *  11. Every database file this session opened holds a guard (file_guard):
 *      an open-file-description lock on a byte far past the file's data,
 *      on a descriptor of its own that the open-file table never closes,
 *      exclusive in one-user mode unless READONLY, shared otherwise
 *      (shared and exclusive modes coordinate through the lock manager).
 *      A second process opening the file in a conflicting way gets -940
 *      at its first access instead of changing the file under this one.
 *      Guards are released when their database closes.
 *  10. Units (slots, node pages) that can hold anything are 1 .. extent and
 *      grown .. next - 1 of a loaded page zero. extent is the last unit the
 *      file's length held when page zero was read (at most next - 1),
 *      raised while units are taken from next without a gap; grown is the
 *      first unit taken from next past a gap (0: none). Units of the gap
 *      were never written and read as zeros: with a damaged next far past
 *      the file's end, scans skip the gap instead of reading it slot by
 *      slot, and a read of a page in the gap (dio_in) never extends the
 *      file. Page zero is only (re)loaded when no page of its file is
 *      cached, so the file's length is the truth then.
 *  12. Pending hits. Repeated hits in one file under one tag may be kept
 *      as a count in one of the cache's pending slots (db_cache.pending)
 *      instead of being counted at once. A slot names (file, tag, pool
 *      counters) and holds hits not yet counted. The first hit of a slot
 *      is counted eagerly (tag, file and pool counters, referenced mark,
 *      descriptor use mark); every later one marks its page referenced
 *      and adds one to the slot. So the referenced marks are always
 *      eager; while a slot is filled its file's descriptor use mark is
 *      set (when the file is open); and its counters lack exactly `hits`
 *      hit events. Every hit is the same step on a counter (halve-then-
 *      count, then one hit), so pending hits may be folded in any order,
 *      one slot at a time, and a fold of n hits gives exactly the
 *      counters of n eager counts (dio_count_hits). Whatever reads or
 *      changes the lookup and hit counters (a miss, d_dbstat,
 *      d_internals, dio_file_stats, sync_CACHE_STATS) first folds the
 *      slots (dio_hits_fold; a miss folds the slots of its tag or file,
 *      the pool counters only add); whatever clears or moves descriptor
 *      use marks or changes the tables the counters live in (the
 *      descriptor clock, the descriptor map, the tag table, the file
 *      statistics table, cache creation, extension and destruction,
 *      d_setpages, closing a database's tables) folds and empties them
 *      (dio_hits_end), so that the next hit is counted eagerly again. An
 *      empty slot has file -1 and no hits. (Opening a file marks its
 *      descriptor used; closing one leaves the marks as an eager count
 *      would; neither reads or changes lookups and hits, and a page clear
 *      only changes the page counts: none of them needs a fold.)
 *  13. The generation (db_cache.gen) never goes back and never is 0. It
 *      is raised whenever a cached page is loaded, dropped or replaced,
 *      marked dirty (also when the change is refused) or its record lock
 *      bit changed in place; whenever a page zero is loaded, changed,
 *      cleared or forgotten; whenever the cache is created, extended,
 *      rebuilt or destroyed, entries are renumbered, a database's files
 *      are guarded (an open's new tables) or released (a close's tables
 *      go), and by d_setpages. So at an equal generation no entry has
 *      changed its (file, page) or buffer and the file numbering and slot
 *      geometry seen by the cache are the same. (Changes a caller makes
 *      inside a held buffer are covered from the dio_write/dio_touch that
 *      marks them on.) The transaction log's own changes to entries need
 *      no raise: its index pages (memset, dirty mark) live in the
 *      overflow pool, never a last-read entry (invariant 14: data slots
 *      only); a commit's dirty mark on a cached data page changes neither
 *      its (file, page) nor its buffer; its images of uncached pages go
 *      through a spare entry outside both pools; and what drops an entry
 *      (dio_clrpage) raises it itself.
 *  14. The task's last-read record (last_read_*: database entry, address,
 *      file, entry, slot pointer, generation) is valid only while its
 *      generation equals db_cache.gen and its database entry is the
 *      current one; then the address maps to that file and slot pointer
 *      inside that entry's buffer, exactly as dba_place and a lookup
 *      would find it (invariant 13). A generation of 0 marks it empty.
 *  15. The layout counter (db_cache.layout) never goes back and never is
 *      0. It is raised (dio_relayout, with the generation) by every event
 *      that can free, allocate, rebuild or renumber a pool's entry array
 *      or change what a database entry or a global file number stands
 *      for: cacheinit, cache_init, cache_free, dio_init (every open: new
 *      tables, an extended or rebuilt pool), dio_free (every close:
 *      entries dropped, later files renumbered, the tables shift; and the
 *      cache's destruction) and d_setpages. Nothing else does any of
 *      these: a page load, eviction, clear, drop (dio_clrpage, a
 *      transaction abort, a refused change) only changes one entry's
 *      (file, page) and buffer inside the same array. So at an equal
 *      layout counter an entry pointer taken from the database pool still
 *      points into that pool's array, the current database entry pointer
 *      means the same database, and the file geometry (slots per page,
 *      slot size, page size) is the same; and while such an entry's file
 *      and page are still those of a page P, it is the one cached copy of
 *      P (invariants 1 and 2), with P's image in its buffer now.
 *      The prefetch memo (dio_memo, dio_prefetch.cpp) rests on this: a
 *      memo entry (database entry, address, file, page, offset, entry,
 *      layout) is made by dio_prefetch_slot for an address that
 *      dio_place_dba accepted and whose page it found on its hash chain;
 *      dio_read_pg trusts it only while its layout equals
 *      db_cache.layout, its database entry is the current one and its
 *      entry still holds (file, page); then that entry is what dba_place
 *      and the lookup would find, and the slot is at buf + offset (the
 *      buffer is read from the entry at the read, since a reload may have
 *      replaced it). Unlike the last-read record it survives page loads
 *      and evictions in between. A layout of 0 marks a memo entry empty.
 *
 * Hold protocol (per cache entry)
 *
 *   state         event                               function      next
 *   free          miss, victim chosen and loaded      dio_getpg     clean
 *   clean/dirty   read with hold flag                 dio_get/read  held
 *   held          changed and released                dio_touch/    dirty
 *                                                     dio_write(1)
 *   held          released unchanged                  dio_unget/    clean or
 *                                                     dio_release(1) dirty
 *   dirty         flushed / evicted (written)         dio_flush /   clean
 *                                                     dio_getpg
 *   clean/dirty   cleared without writing             dio_clrpage   free
 *   held          never a victim (dio_findlru skips it)
 *   A caller that will change a page reads it with hold 1, changes the
 *   buffer and calls dio_touch/dio_write with release 1. A pointer obtained
 *   without a hold is valid only until the next cache call. Releasing below
 *   zero is -9017 "bad hold count".
 *
 * Access rules (shared mode, open_mode 1; checked by dio_get/dio_read for
 * reading and dio_touch/dio_write for changing, never for the log file):
 *   read:   the file is read-, write- or exclusively locked, or static
 *           (FILE_DEF flag 2); else -24.
 *   change: a transaction is active or the file is exclusively locked, else
 *           -31; and the file is write- or exclusively locked, else -24.
 *   Read-locked: file_lock_count > 0; write-locked: file_lock_count == -1;
 *   exclusively locked: file_excl_count != 0. Without lock tables a file
 *   counts as unlocked.
 *
 * Eviction: a clock over the pool entries, one hand per page tag. A
 * referenced unheld entry loses its mark (second chance); the first
 * unreferenced unheld entry is the victim; two passes at most, else -902 and
 * no entry is changed. A dirty victim goes to its own file (overflow pool,
 * private file, or no transaction and not shared mode or exclusively locked)
 * or, otherwise, to the log through o_write.
 *
 * Hit fast path: dio_getpg answers a page named by its hint, or found on
 * its hash chain, without the slow path's argument checks (a used entry's
 * file number is already a valid one) and with the same bookkeeping: tag,
 * file and pool lookups and hits (halved first as ever), the referenced
 * mark and the descriptor's use mark. Only a miss goes to the load.
 * A repeated hit in one of the files hit last, under the same tag, costs
 * the referenced mark and an increment of its pending slot (invariant 12);
 * the first hit of a slot does the whole bookkeeping.
 *
 * Last-read fast path: dio_read_pg remembers the slot it read last
 * (invariant 14). A read of the same address in the same database at the
 * same generation skips the address arithmetic and the lookup, but still
 * applies the shared-mode read rule (locks change without a cache change)
 * and counts its hit.
 *
 * Page layout: every page of a data or key file starts with a 4-byte header
 * receiving time(NULL) (host order) each time the page is written to its own
 * file. Data slot s of a file with n slots of size z per page lives in page
 * p = (s - 1) / n + 1 at byte 4 + ((s - 1) - (p - 1) n) z. File offset of
 * page p = p x page size.
 *
 * Page zero (bytes 0 .. page size - 1 of every data and key file; integers
 * 32-bit host order):
 *
 *   OFFSET  SIZE  DESCRIPTION
 *   0       4     delete chain head (data: 0 = empty; key: -1 = empty)
 *   4       4     next never-used slot (data) or node page (key)
 *   8       4     file timestamp (0 never used once raised; wraps to 1)
 *   12      4     creation time (written once by file initialisation)
 *   16      4     0
 *   20      48    version text, NUL-padded (file initialisation)
 *   68      rest  zero
 *   Only bytes 0..11 are read and written here (PZ_DISK_LEN).
 *
 * Delete-chain link inside a freed unit:
 *   data slot: type word (2 bytes at 0) := ~(word & ~0x4000) (negative);
 *              bytes 2..5 := previous chain head.
 *   key node:  bytes 6..9 := previous chain head.
 *
 * Per-file statistics entry (FILE_STATS, 124 bytes, 32-bit counters):
 *   OFFSET  SIZE  DESCRIPTION
 *   0       12    CACHE_STATS: lookups, hits, pages now cached (16-bit) + pad
 *   12      4     opens
 *   16      8     page-zero reads, bytes
 *   24      8     page-zero writes, bytes
 *   32      8     page reads, bytes
 *   40      8     page writes, bytes (extension writes included)
 *   48      8     record-header reads straight from the file, bytes
 *   56      8     record-header writes, bytes
 *   64      4     pages added by extension
 *   68      56    fourteen lock counters (lock layer)
 *
 * Task-wide counters (dio_stats, DIO_STATS): laid out as bytes 4..127 of the
 * task statistics record of d_dbstat (memory and cache statistics of both
 * pools as folded by sync_MEM_STATS/sync_CACHE_STATS, then the I/O
 * counters), plus the peak number of open files.
 *
 * Decisions
 *   - A database address with slot 0 or a file outside the current database
 *     (or not a data file) is refused with -6 before any page is touched.
 *   - The page-zero allocator and the delete chain address data slots by
 *     their task-wide file number, so they work for any open database, not
 *     only the current one.
 *   - A page zero whose next or chain head is impossible for its file type
 *     is refused at load with -9027 (next) or -9028 (chain) and stays
 *     unloaded; a chain link read from a freed slot that is not a deleted
 *     slot or lies outside the file is refused at allocation with -9028 and
 *     nothing changes.
 *   - Shared-mode change checks run before a freed unit is rewritten, so a
 *     refused dio_pzdel leaves the cached page exactly as it was.
 *   - d_setfiles checks its argument before closing any file.
 *   - A page whose file offset does not fit 32 bits is refused with -9025.
 *   - With preallocation a buffer too small for a page (the log's 1024-byte
 *     index pages in a cache built for smaller pages) is replaced by one of
 *     the page's size, as without preallocation.
 *   - When a later database with larger pages rebuilds a preallocated pool,
 *     the dirty pages are flushed first instead of being dropped.
 *   - A failure while the cache is extended for a later database does not
 *     destroy the cache: the databases already open keep it, with their
 *     dirty pages, and the page-zero table keeps its old count. Only a
 *     failed creation (first database) frees everything.
 *   - A close that fails (-937) keeps the descriptor-map entry, so the file
 *     stays reachable by the clock.
 *   - dio_open reports -940 for EACCES and for error number 32, which is
 *     EPIPE here as on the reference platform (the file layer's open_b has
 *     already reported the sharing violation then).
 *   - Private files (flag 0x20) are never logged: dio_flush writes their
 *     dirty pages and dio_pzflush their page zero straight to the file (even
 *     inside a logged transaction), so that close keeps their changes; they
 *     get no fsync from the flush.
 *   - Dropping a modified page-zero entry without writing it (dio_pzclr,
 *     dio_clear) also clears FILE_DEF flag 4, so that the reloaded timestamp,
 *     which an earlier cycle already handed out, is raised again.
 *   - A change refused by the access rules (dio_touch/dio_write) still drops
 *     the caller's hold, and a clean page is dropped from the cache, so a
 *     buffer changed without permission never survives there.
 */
#ifndef HYDB_CACHE_DIO_H
#define HYDB_CACHE_DIO_H

#include <stdint.h>
#include <stddef.h>
#include "hydb.h"

/* ---- limits and constants ---- */
enum {
  DIO_DEFAULT_DB_PAGES = 17,
  DIO_DEFAULT_OV_PAGES = 5,
  DIO_MIN_DB_PAGES = 5,
  DIO_MIN_OV_PAGES = 3,
  DIO_MAX_PAGES = 32749,
  DIO_TAG_GROWTH = 3,
  DIO_PAGE_HEADER = 4,
  DIO_FD_MAP_INITIAL = 20,
  DIO_FD_MAP_GROWTH = 5,
  DIO_DEFAULT_MAX_FILES = 8,
  DIO_MAX_FILES = 255,
  PZ_DISK_LEN = 12,
  PZ_DATA_NEXT_LIMIT = 0xFFFFFF,  /* data: next at or above -> -909 */
  PZ_KEY_NEXT_LIMIT = 0xFFFFFE,   /* key: next at or above -> -909 */
  PZ_KEY_CHAIN_OFFSET = 6,        /* link inside a freed key node */
  PZ_DATA_CHAIN_OFFSET = 2,       /* link inside a freed data slot */
  DIO_RLB_BIT = 0x4000,           /* record lock bit of the type word */
  DIO_RLB_LEN = 2
};

/* dio_readfile / dio_writefile flags */
enum {
  DIO_EXTEND = 0x10,     /* extend the file when the read runs past its end */
  DIO_MAYCLOSE = 0x20    /* the file may be closed again (closefiles) */
};

/* The FILE_DEF.file_flags bits are the dictionary's (FILE_FLAG_*, dict.h),
 * the option bits the frame's (hydb.h). */

/* ---- statistics shapes ---- */
typedef struct MEM_STATS {
  uint32_t bytes;          /* bytes held in page buffers now */
  uint32_t peak;           /* peak of bytes */
  uint32_t allocs;         /* buffer allocations */
} MEM_STATS;

typedef struct CACHE_STATS {
  uint32_t lookups;
  uint32_t hits;
  int16_t pages;           /* pages in use */
  int16_t pad;
} CACHE_STATS;

static_assert(sizeof(MEM_STATS) == 12, "MEM_STATS is 12 bytes");
static_assert(sizeof(CACHE_STATS) == 12, "CACHE_STATS is 12 bytes");

/* Per-file statistics entry (layout in the top comment). */
typedef struct FILE_STATS {
  CACHE_STATS cache;
  uint32_t opens;
  uint32_t pz_reads, pz_read_bytes;
  uint32_t pz_writes, pz_write_bytes;
  uint32_t page_reads, page_read_bytes;
  uint32_t page_writes, page_write_bytes;
  uint32_t rlb_reads, rlb_read_bytes;
  uint32_t rlb_writes, rlb_write_bytes;
  uint32_t extended;
  uint32_t locks[14];
} FILE_STATS;

static_assert(sizeof(FILE_STATS) == 124, "file statistics entry is 124 bytes");
static_assert(offsetof(FILE_STATS, opens) == 12, "opens at 12");
static_assert(offsetof(FILE_STATS, extended) == 64, "extended at 64");
static_assert(offsetof(FILE_STATS, locks) == 68, "lock counters at 68");

/* Task-wide counters; db_mem .. log_write_bytes are bytes 4..127 of the task
 * statistics record of d_dbstat. */
typedef struct DIO_STATS {
  MEM_STATS db_mem;        /* folded from the database pool */
  MEM_STATS ov_mem;        /* folded from the overflow pool */
  CACHE_STATS db_cache;
  CACHE_STATS ov_cache;
  uint32_t db_opens;       /* opens of database files */
  uint32_t pz_reads, pz_read_bytes;
  uint32_t pz_writes, pz_write_bytes;
  uint32_t page_reads, page_read_bytes;
  uint32_t page_writes, page_write_bytes;
  uint32_t rlb_reads, rlb_read_bytes;
  uint32_t rlb_writes, rlb_write_bytes;
  uint32_t extended;
  uint32_t log_opens;
  uint32_t log_reads, log_read_bytes;
  uint32_t log_writes, log_write_bytes;
  /* not part of the byte image above: */
  uint32_t peak_open_files;
} DIO_STATS;

static_assert(offsetof(DIO_STATS, db_opens) == 48, "db_opens at record 52");
static_assert(offsetof(DIO_STATS, log_write_bytes) == 120, "log bytes at 124");

/* ---- cache structures ---- */
typedef struct PAGE_ENTRY {
  int16_t file;            /* FILE_DEF index; -1 = free */
  int16_t tag;             /* page tag it was loaded under */
  int32_t page;            /* page number; overflow pool: byte offset */
  int32_t ov_addr;         /* offset of its image in the log; 0 = own file */
  struct PAGE_ENTRY *hash_prev, *hash_next;
  struct PAGE_ENTRY *file_prev, *file_next;   /* database pool only */
  int16_t referenced;      /* set on access, cleared by the clock */
  int16_t hold;            /* outstanding holds */
  int32_t dirty;
  int16_t buf_size;        /* page size of the image in buf */
  int16_t buf_alloc;       /* bytes allocated for buf (>= buf_size) */
  char *buf;
} PAGE_ENTRY;

typedef struct PAGE_POOL {
  PAGE_ENTRY *pages;       /* null until the cache is created */
  int16_t page_count;      /* set by cacheinit/d_setpages, fixed for life */
  int16_t hash_size;
  PAGE_ENTRY **hash;
  MEM_STATS mem;
} PAGE_POOL;

typedef struct PAGE_TAG {
  int16_t hand;            /* clock hand; -1 marks a free tag */
  int16_t pages;           /* pages loaded under this tag */
  uint32_t lookups;
  uint32_t hits;
} PAGE_TAG;

/* A pending-hit slot (invariant 12): hits in file under tag (into the pool
 * counters pool) not yet counted; file -1: empty. */
typedef struct DIO_PENDING {
  CACHE_STATS *pool;
  uint64_t hits;
  int32_t file;
  int16_t tag;
} DIO_PENDING;

/* Slots are picked by tag (tag & 3): the data, key and log tags of a task
 * each have one. */
enum { DIO_PENDING_SLOTS = 4 };

typedef struct DB_CACHE {
  PAGE_POOL db_pool;
  CACHE_STATS db_stats;
  PAGE_POOL ov_pool;
  CACHE_STATS ov_stats;
  PAGE_TAG *tags;
  int16_t tag_count;       /* entries allocated */
  int16_t tags_used;
  int32_t prealloc;        /* prealloc_cache option when created */
  int16_t buf_size;        /* page size of spare (and preallocated) buffers */
  char *spare;             /* zeroed scratch page */
  int32_t pz_count;        /* entries of the task's pz_table */
  DIO_PENDING pending[DIO_PENDING_SLOTS]; /* hits not yet counted (inv. 12) */
  uint64_t gen;            /* change counter (invariant 13), never 0 */
  uint64_t layout;         /* entry-array counter (invariant 15), never 0 */
} DB_CACHE;

/* Descriptor map entry (fd_map), indexed by descriptor: two 32-bit words. */
typedef struct FD_ENTRY {
  int32_t used;            /* accessed since the clock hand last passed */
  int32_t file;            /* FILE_DEF index holding it; -1 = none */
} FD_ENTRY;

static_assert(sizeof(FD_ENTRY) == 8, "descriptor map entry is two words");

/* In-memory page zero of one database file. */
typedef struct PAGE_ZERO {
  int32_t dchain;          /* delete chain head */
  int32_t next;            /* next never-used unit; 0 = not loaded */
  uint32_t timestamp;
  int32_t modified;
  PAGE_ENTRY *pages;       /* head of this file's cached pages */
  int32_t extent;          /* last unit the file held at load (invariant 10) */
  int32_t grown;           /* first unit taken past a gap after it, or 0 */
} PAGE_ZERO;

extern "C" {

/* The page cache (exported object). */
extern HYDB_API DB_CACHE db_cache;

/* Task-wide I/O counters (see the top comment). */
extern DIO_STATS dio_stats;

/* Zero-fills the cache descriptor and sets the pool sizes to 17 and 5. */
void cacheinit(DB_CACHE *cache);

/* ---- open-file table (dio_files.cpp) ---- */

/* Opens file (FILE_DEF index, database or log file) if it is closed,
 * closing the least recently used file first while open_files has reached
 * max_open_files. Returns 0, -940 (file in use), -905 (cannot open, or no
 * file left to close), -904 (descriptor map growth). */
int32_t dio_open(int32_t file);

/* Closes file if it is open. Returns 0 or -937 (the file stays open). */
int32_t dio_close(int32_t file);

/* Closes one open file chosen by the descriptor clock. Returns 0 or -905. */
int32_t dio_closelru(void);

/* Reads len bytes at offset of file, opening it when needed. A read past the
 * end gives a zero-filled buffer; with DIO_EXTEND the zeroes are written to
 * grow the file. With DIO_MAYCLOSE and closefiles the file is closed again.
 * Returns 0, -939 (past the end under readonly), -913 (log file), or the
 * open/read/write status. */
int32_t dio_readfile(int32_t file, int32_t offset, void *buf, int32_t len,
                     int32_t flags);

/* Writes len bytes at offset of file, opening it when needed; DIO_MAYCLOSE
 * as above. Returns 0, -939 (readonly), -913 (log file), or the open/write
 * status. */
int32_t dio_writefile(int32_t file, int32_t offset, const void *buf,
                      int32_t len, int32_t flags);

/* Reads the 2-byte type word of the slot dba names (current database): from
 * the file itself in shared mode unless the file is write- or exclusively
 * locked, else through the cache. Returns 0, -6 or an I/O/cache status. */
int32_t dio_rrlb(DBA dba, int16_t *out);

/* Sets the record lock bit 0x4000 of the slot's type word to that bit of
 * value (see the lock layer); a cleared bit inside a transaction is written
 * with the page at commit, otherwise the 2 bytes reach the file at once.
 * Returns 0, -939, -6 or an I/O/cache status. */
int32_t dio_wrlb(DBA dba, int16_t value);


/* dio_sync of every non-private database file with the needs-sync mark.
 * Returns 0 or the first failure. */
int32_t dio_sync_marked(void);

/* Number of files open now (open_files) and a count of fd_map entries that
 * name a file, for leak checks. */
int32_t dio_open_count(void);

/* ---- pools, tags, lookup and load (dio_pool.cpp) ---- */

/* 1 when n is prime (trial division by odd numbers), else 0. */
int32_t isprime(int32_t n);

/* Builds pool's hash table and entries for its page_count (prealloc: with
 * buffers of bufsize bytes). Returns 0 or -904 (pool left empty). */
int32_t cache_init(PAGE_POOL *pool, int32_t prealloc, int32_t bufsize);

/* Frees every buffer, the entries and the hash table; zeroes the pool's
 * memory statistics (page_count is kept). */
void cache_free(PAGE_POOL *pool);

/* Allocates a page tag (first free one, or grows the table by 3).
 * Returns 0 or -904. */
int32_t pgtag_alloc(int16_t *tag);

/* Frees a page tag; the table is freed with the last one. Returns 0 or
 * -9016 (bad tag or no table). */
int32_t pgtag_free(int16_t tag);

/* Lookup only. hint and out may be null. Returns 0 (found) or 2. */
int32_t dio_findpg(int32_t file, int32_t page, PAGE_ENTRY **hint,
                   PAGE_ENTRY **out);

/* Lookup or load of (file, page) under tag; marks it referenced. Returns 0,
 * -902 (every page held), -904, -9020 (bad file), -9023 (page 0), -9025
 * (offset overflow) or the victim write / read status. */
int32_t dio_getpg(int32_t file, int32_t page, int16_t tag, PAGE_ENTRY **hint,
                  PAGE_ENTRY **out);

/* dio_getpg after dio_getpg_hit returned null: the argument checks,
 * statistics, lookup (left out when walked is 1: the hint and the chain
 * were searched without a find and nothing changed since) and load. Same
 * statuses as dio_getpg. */
int32_t dio_getpg_miss(int32_t file, int32_t page, int16_t tag,
                       PAGE_ENTRY **hint, PAGE_ENTRY **out, int32_t walked);

/* Clock victim selection under tag. Returns 0 with *out, or -902. */
int32_t dio_findlru(int32_t file, int32_t page, int16_t tag,
                    PAGE_ENTRY **out);

/* Reads / writes the image of entry (own file, or the log at ov_addr).
 * Return 0 or -49, -9022, -9023, -9025, -939 and the I/O statuses. */
int32_t dio_in(PAGE_ENTRY *pg);
int32_t dio_out(PAGE_ENTRY *pg);

/* Unlinks and frees one entry without writing. Returns 0 or -9021. */
int32_t dio_clrpage(PAGE_ENTRY *pg);

/* Inserts into / removes from the entry's hash chain. */
void dio_rehash(PAGE_ENTRY *pg);
void dio_unhash(PAGE_ENTRY *pg);

/* The pool that caches pages of file (overflow pool for ov_file). */
PAGE_POOL *dio_pool_of(int32_t file);

/* Statistics entry of a database file, or null (log file, no table), with
 * pending hits folded first (invariant 12): for readers of the cache
 * counters. */
FILE_STATS *dio_file_stats(int32_t file);

/* ---- hold protocol (dio_access.cpp) ---- */

/* Key-file page access: *buf = whole page; hold 1 takes a hold. Returns 0,
 * -24 (shared mode, unlocked) or a dio_getpg status. */
int32_t dio_get(int32_t file, int32_t page, char **buf, int32_t hold);

/* Marks a cached key page dirty; release 1 drops one hold. Returns 0, -902
 * (not cached), -24/-31 (shared-mode rules), -9017. */
int32_t dio_touch(int32_t file, int32_t page, int32_t release);

/* Drops one hold (release 1) of a cached key page. Returns 0, -902, -9017. */
int32_t dio_unget(int32_t file, int32_t page, int32_t release);

/* Data-slot access through a database address of the current database:
 * *slot points at the slot inside its page. Returns 0, -6 or as dio_get. */
int32_t dio_read(DBA dba, char **slot, int32_t hold);

/* dio_read without hold of an address check_dba has just accepted (a
 * data file of the current database), for d_recread after
 * dio_recent_slot answered null: the read without the address checks that
 * cannot fail then. Returns 0, -24 or a dio_getpg status. */
int32_t dio_read_valid(DBA dba, char **slot);

/* dio_read that also hands back the slot's page entry in *entry, so that
 * a caller that holds it can end the hold with dio_drop. */
int32_t dio_read_pg(DBA dba, char **slot, int32_t hold, PAGE_ENTRY **entry);

/* Drops one hold of pg, an entry held through dio_read_pg with no cache
 * call since (the page is then still cached, so this is dio_release without
 * the lookup). Returns 0 or -9017. */
int32_t dio_drop(PAGE_ENTRY *pg);

/* Marks the slot's page dirty; release 1 drops one hold. As dio_touch. */
int32_t dio_write(DBA dba, int32_t release);

/* Drops one hold (release 1) of the slot's page. As dio_unget. */
int32_t dio_release(DBA dba, int32_t release);

/* Same three by task-wide file number and slot (any open database). */
int32_t dio_slot_read(int32_t file, int32_t slot, char **ptr, int32_t hold);
int32_t dio_slot_write(int32_t file, int32_t slot, int32_t release);
int32_t dio_slot_release(int32_t file, int32_t slot, int32_t release);

/* Splits dba (current database) into task-wide file, page and in-page
 * offset. Returns 0 or -6 (slot 0, file outside the database, not a data
 * file, no database). */
int32_t dio_dba_page(DBA dba, int32_t *file, int32_t *page, int32_t *offset);

/* Page and in-page offset of slot (>= 1) of data file file. Returns 0 or -6. */
int32_t dio_slot_page(int32_t file, int32_t slot, int32_t *page,
                      int32_t *offset);

/* Shared-mode access checks of file (0 outside shared mode). */
int32_t dio_may_read(int32_t file);   /* 0 or -24 */
int32_t dio_may_write(int32_t file);  /* 0, -31 or -24 */

/* 1 when file is exclusively locked (file_excl_count != 0), write-locked
 * (file_lock_count == -1) or read-locked (> 0); 0 without lock tables. */
int32_t dio_excl_locked(int32_t file);
int32_t dio_write_locked(int32_t file);
int32_t dio_read_locked(int32_t file);

/* 1 while a transaction is active (trans_id not empty). */
int32_t dio_in_trans(void);

/* ---- flush, clear, creation (dio_flush.cpp) ---- */

/* Exported (hydb.h): d_setpages(dbpages, ovpages) sets the pool sizes
 * before the cache exists (raised to 5 and 3). Returns 0, -40 (above 32749)
 * or -20 (cache already created). */

/* Creates the cache (first call) or extends it for a new database.
 * Returns 0, -904 or the write error of the flush before a preallocated
 * pool is rebuilt. A failed creation destroys the whole cache; a failed
 * extension leaves it to the databases already open. */
int32_t dio_init(void);

/* dbn -2: destroys the cache; else forgets closed database dbn (its pages
 * and page-zero entries; later files' pages are renumbered). Returns 0 or
 * -9021. */
int32_t dio_free(int32_t dbn);

/* Writes every dirty page and page zero, then syncs files that need it.
 * Returns 0 or the first write error. */
int32_t dio_flush(void);

/* Drops the cached pages of database dbn (-1 current, -2 all) without
 * writing and unloads their page zeros. Returns 0 or -9021. */
int32_t dio_clear(int32_t dbn);

/* Same for one file. */
int32_t dio_clrfile(int32_t file);

/* Drops every page of the overflow pool without writing. */
int32_t dio_ixclear(void);

/* Folds the pools' memory and lookup statistics into dio_stats (current
 * bytes taken, peak kept as maximum, totals added and the pool's cleared;
 * lookups and hits added and cleared, pages in use taken). */
void sync_MEM_STATS(void);
void sync_CACHE_STATS(void);

/* ---- page zero (dio_pz.cpp) ---- */

/* Grows pz_table to file_count entries, zeroing those from old_file_count.
 * Returns 0 or -904. */
int32_t dio_pzinit(void);

/* Removes database dbn's entries (later ones move down), or frees the table
 * (-2). Returns 0 or -904. */
int32_t dio_pzfree(int32_t dbn);

/* Loads the 12 bytes of file's page zero. Returns 0, -912, -914, -9027,
 * -9028 (entry left unloaded) or the open status. */
int32_t dio_pzread(int32_t file);

/* Writes every modified entry (to the files, or to the log during a logged
 * transaction). Returns 0 or the first write error. */
int32_t dio_pzflush(void);

/* Allocates one slot (data file) or node page (key file) into *out.
 * Returns 0, -31, -909, -9028 or a load/cache status. */
int32_t dio_pzalloc(int32_t file, int32_t *out);

/* Frees slot or node page n onto the delete chain. Returns 0, -31, -24, -6
 * (data slot out of range), -9024 (key page out of range) or a cache
 * status. */
int32_t dio_pzdel(int32_t file, int32_t n);

/* *next = next of file (loading it; 0 when page zero cannot be read).
 * Returns 0 or the load status. */
int32_t dio_pznext(int16_t file, int32_t *next);

/* Pages in use of file (key: next - 1; data: (next - 2) / slots + 1 when
 * next >= 2, else 0). */
int32_t dio_pages(int32_t file);

/* 1 when unit (slot or node page) of global file file can hold anything
 * (invariant 10: 1 .. extent or grown .. next - 1), else 0; loads page
 * zero (0 when it cannot be loaded). */
int32_t dio_unit_may_exist(int32_t file, int32_t unit);

/* Page that holds unit (slot of a data file, node page of a key file) of
 * global file file; 0 for unit 0 or less. */
int32_t dio_unit_page(int32_t file, int32_t unit);

/* File timestamp for this update cycle (0 when page zero cannot be read). */
uint32_t dio_pzgetts(int32_t file);

/* Raises the file timestamp (wrapping 0xFFFFFFFF to 1); 0 when timestamps
 * are not in use or page zero cannot be read. */
uint32_t dio_pzsetts(int32_t file);

/* Forgets uncommitted page-zero changes (transaction abort). */
void dio_pzclr(void);

/* ---- checks for tests and tools (dio_check.cpp) ---- */

/* Total outstanding holds over both pools (0 when no cache). */
int32_t dio_holds(void);

/* Takes the session's guard (invariant 11) of global database file file,
 * open at d, unless it already holds one. Returns 0 or -940 (raised) when
 * another process holds a conflicting guard. */
int32_t dio_guard(int32_t file, int16_t d);

/* Takes the guards (invariant 11) of global files first .. first +
 * count - 1 that exist, so that an open is refused at once (-940, raised)
 * while another process holds one of its files in a conflicting way rather
 * than at its first access. Files that cannot be opened yet are skipped:
 * they are guarded when first opened. Returns 0 or -940. */
int32_t dio_guard_files(int32_t first, int32_t count);

/* Closes the guards (invariant 11) of global files first .. first +
 * count - 1. */
void dio_guard_release(int32_t first, int32_t count);

/* fdatasync of global file file (the data and the size), opening it when
 * it is closed; clears its needs-sync mark. A failure marks the file
 * (FILE_FLAG_SYNC_FAILED) for the rest of the session: after a failed
 * fsync the system may have dropped the unwritten pages, so a later fsync
 * that succeeds proves nothing, and every later dio_flush reports -919.
 * Returns 0, -919 (-913 for the log), raised, or the open status. */
int32_t dio_sync(int32_t file);

/* Walks the cache and the open-file table against invariants 1-5 and 7.
 * Returns 0, or -9018 (hash chain), -9019 (page list), -9020 (entry),
 * -9021 (counts), -9022 (buffer size), -9015 (open-file table). Reports
 * nothing. */
int32_t dio_check(void);

enum { DIO_CHAIN_TEXT_LEN = 160 };

/* Result of dio_chain_check. */
typedef struct DIO_CHAIN_REPORT {
  int32_t units;            /* slots (data) or pages (key) 1 .. next - 1 */
  int32_t used;             /* live slots / pages not on the chain */
  int32_t free;             /* units on the delete chain */
  int32_t fault_unit;       /* slot or page of the first fault; 0 none or
                               page zero */
  char text[DIO_CHAIN_TEXT_LEN]; /* description of the first fault */
} DIO_CHAIN_REPORT;

/* Walks global data or key file file (dio_chain.cpp has the list of
 * checks): page zero's fields, the file's length against the pages in
 * use, the delete chain (links below next, no cycle, data slots marked
 * deleted, key nodes empty) and, for a data file, every slot (deleted
 * slots chained, live slots of a record type of the file naming their own
 * address), counting used and free units into rep. Requires an open
 * database owning the file and read access to it. Raises nothing for a
 * fault. Returns 0 (sound), -9028 (a fault, described in rep), -904 or a
 * cache/I/O status. */
int32_t dio_chain_check(int32_t file, DIO_CHAIN_REPORT *rep);

}  /* extern "C" */

/* ---- tables of the databases being opened (open calls these after the
 * dictionary load) ---- */
extern "C" {

/* Allocates the descriptor map when it does not exist yet: fd_map_top + 1
 * free entries (no file). Returns 0 or -904 (raised). */
int32_t dio_fd_map_alloc(void);
/* Grows the per-file statistics table to file_count entries, keeping the
 * prev_file_count entries of the databases open before. 0 or -904
 * (raised). */
int32_t dio_file_stats_grow(void);

}  /* extern "C" */

/* ---- the bookkeeping of a cache hit (inline for the hit fast paths) ---- */

#include "frame.h"
#include "dict/dict.h"

/* ---- reads "without lock check" ---- */

/* From dio_unchecked_begin until the matching dio_unchecked_end, page reads
 * skip the shared-mode read-lock check (d_recread, d_crread, the scan and
 * the reads of set and key upkeep that the caller's own locks cover);
 * nothing else changes: open_mode keeps its value. Nests: begin returns the
 * previous state, which end restores. */
static inline int16_t dio_unchecked_begin(void)
{
  int16_t was = db_global.read_unchecked;
  db_global.read_unchecked = 1;
  return was;
}

static inline void dio_unchecked_end(int16_t was)
{
  db_global.read_unchecked = was;
}

/* Halves lookups and hits when lookups has its top bit set, then counts
 * one lookup; returns the new lookup count. */
static inline uint32_t dio_halve_then_count(uint32_t *lookups, uint32_t *hits)
{
  if (*lookups & 0x80000000u) {
    *lookups >>= 1;
    *hits >>= 1;
  }
  return ++*lookups;
}

/* 1 when pg lies inside pool's entry array. */
static inline int32_t dio_in_pool(const PAGE_POOL *pool, const PAGE_ENTRY *pg)
{
  uintptr_t p = (uintptr_t)pg, lo = (uintptr_t)pool->pages;
  return pool->pages != NULL && p >= lo &&
         p < lo + (uintptr_t)pool->page_count * sizeof(PAGE_ENTRY);
}

extern "C" {

/* Counts n hit events (lookup and hit, halving first whenever lookups has
 * its top bit set) into lookups and hits: exactly n dio_halve_then_count
 * steps each followed by one hit. */
void dio_count_hits(uint32_t *lookups, uint32_t *hits, uint64_t n);

/* The first hit of a pending slot (invariant 12): replaces the tag's slot
 * (its hits folded first), counts this hit eagerly in the statistics of the tag,
 * the file and the pool (pstats), marks the page referenced and its
 * descriptor used, and keeps (file, tagno, pstats) in the slot. */
void dio_count_first_hit(PAGE_ENTRY *pg, int32_t file, int16_t tagno,
                         CACHE_STATS *pstats);

/* Folds every pending slot's hits into its counters; the slots stay
 * filled (invariant 12). */
void dio_hits_fold_all(void);

/* Folds every pending slot and empties it (invariant 12). */
void dio_hits_end_all(void);

}  /* extern "C" */

/* dio_hits_fold_all when a slot holds hits: every reader or changer of
 * the lookup and hit counters calls this first. */
static inline void dio_hits_fold(void)
{
  const DIO_PENDING *p = db_cache.pending;
  if ((p[0].hits | p[1].hits | p[2].hits | p[3].hits) != 0)
    dio_hits_fold_all();
}

/* dio_hits_end_all when a slot is filled: everything that clears or moves
 * descriptor use marks, or changes the tables the counters live in, calls
 * this first, so that the next hit is counted (and marks) eagerly. */
static inline void dio_hits_end(void)
{
  const DIO_PENDING *p = db_cache.pending;
  if ((p[0].file & p[1].file & p[2].file & p[3].file) != -1)
    dio_hits_end_all();
}

/* Statistics entry of a database file, or null (log file, no table),
 * without the fold of dio_file_stats: for the cache's own updates of
 * counters other than lookups and hits. */
static inline FILE_STATS *dio_file_entry(int32_t file)
{
  TASK *t = &db_global;
  if (t->file_stats == NULL || file < 0 || file >= t->file_count ||
      file == t->ov_file)
    return NULL;
  return (FILE_STATS *)t->file_stats + file;
}

/* Raises the generation (invariant 13). */
static inline void dio_changed(void)
{
  db_cache.gen++;
}

/* Raises the generation and the layout counter (invariants 13 and 15):
 * for the events that may free, rebuild or renumber the entry arrays or
 * change what a database entry and a file number stand for. */
static inline void dio_relayout(void)
{
  db_cache.gen++;
  db_cache.layout++;
}

/* Counts one lookup that hit pg (file, under tagno) in the statistics of
 * the tag, the file and the pool (pstats), and marks the page referenced
 * and its descriptor used: exactly the bookkeeping of a hit in dio_getpg.
 * A repeated hit in the file and under the tag of a pending slot is the
 * referenced mark and one increment there (invariant 12). Requires a used
 * entry of the pool pstats belongs to, of file file >= 0. */
static inline void dio_count_hit(PAGE_ENTRY *pg, int32_t file, int16_t tagno,
                                 CACHE_STATS *pstats)
{
  DIO_PENDING *p = &db_cache.pending[tagno & (DIO_PENDING_SLOTS - 1)];
  if (p->file == file && p->tag == tagno) {
    pg->referenced = 1;
    p->hits++;
    return;
  }
  dio_count_first_hit(pg, file, tagno, pstats);
}

/* Hash bucket of (file, page) in pool: (file + page) mod hash size. */
static inline int32_t dio_bucket(const PAGE_POOL *pool, int32_t file,
                                 int32_t page)
{
  return (int32_t)(((uint32_t)file + (uint32_t)page) % (uint32_t)pool->hash_size);
}

/* The entry of (file, page) in pool (the file's pool): *hint when it names
 * the page and lies in the pool, else the find on the page's hash chain,
 * which then moves into *hint; null when not cached, with *walked set to 1
 * when the chain was searched. Counts nothing. hint may be null. */
static inline PAGE_ENTRY *dio_cached_in(PAGE_POOL *pool, int32_t file,
                                        int32_t page, PAGE_ENTRY **hint,
                                        int32_t *walked)
{
  PAGE_ENTRY *pg;
  if (hint != NULL && (pg = *hint) != NULL && pg->file == file &&
      pg->page == page && dio_in_pool(pool, pg))
    return pg;
  if (pool->pages == NULL)
    return NULL;
  for (pg = pool->hash[dio_bucket(pool, file, page)]; pg != NULL;
       pg = pg->hash_next)
    if (pg->file == file && pg->page == page)
      break;
  if (pg == NULL) {
    *walked = 1;
    return NULL;
  }
  if (hint != NULL)
    *hint = pg;
  return pg;
}

/* The hit path of dio_getpg, inline for the cache's own callers. When
 * (file, page) is cached, found through *hint (when it names the page and
 * lies in the file's pool) or its hash chain (the hint then moves to the
 * find), counts the hit exactly as dio_getpg does (dio_count_hit) and
 * returns the entry. Returns null, counting nothing, when the page is not
 * cached or the arguments need dio_getpg's checks; the caller then calls
 * dio_getpg_miss with *walked: 1 when the chain was searched without a
 * find, else 0. hint may be null. A used entry's file is a valid index (a
 * database file below file_count, or ov_file in the overflow pool), so
 * the argument checks of a miss cannot fail on a hit. */
static inline PAGE_ENTRY *dio_getpg_hit(int32_t file, int32_t page,
                                        int16_t tagno, PAGE_ENTRY **hint,
                                        int32_t *walked)
{
  TASK *t = &db_global;
  DB_CACHE *c = &db_cache;
  PAGE_ENTRY *pg;
  *walked = 0;
  if (file < 0 || t->file_table == NULL)
    return NULL;
  int32_t ov = file == t->ov_file;
  if (!ov && t->pz_table == NULL)
    return NULL;
  PAGE_POOL *pool = ov ? &c->ov_pool : &c->db_pool;
  if ((pg = dio_cached_in(pool, file, page, hint, walked)) != NULL)
    dio_count_hit(pg, file, tagno, ov ? &c->ov_stats : &c->db_stats);
  return pg;
}

/* ---- key-layer helpers (pkey; dio_prefetch.cpp) ---- */

/* The next unit of global file file's page zero when it is loaded: what
 * dio_pznext gives then, without its call (no load, no status). 0 when
 * page zero is not loaded or file is no data or key file of the table;
 * the caller then calls dio_pznext. */
static inline int32_t dio_pznext_loaded(int32_t file)
{
  TASK *t = &db_global;
  if (t->pz_table == NULL || t->file_table == NULL || file < 0 ||
      file >= db_cache.pz_count || file >= t->file_count)
    return 0;
  char type = t->file_table[file].file_type;
  return type == 'd' || type == 'k' ? t->pz_table[file].next : 0;
}

/* A read without hold of the key page whose used entry pg is, in the
 * database pool, of key file file (never the overflow file), when the
 * caller knows by the generation (invariant 13) that a lookup would find
 * pg: what dio_get does then, without the lookup. Applies the shared-mode
 * read rule first (-24, nothing counted), then counts the hit as
 * dio_getpg does (invariant 12) and moves the key hint to pg. Returns 0
 * or S_NOTLOCKED (raised). */
static inline int32_t dio_key_hit_read(PAGE_ENTRY *pg, int32_t file)
{
  TASK *t = &db_global;
  int32_t st = t->open_mode == OPEN_MODE_SHARED && !t->read_unchecked
                   ? dio_may_read(file) : 0;
  if (st != 0)
    return dberr(st);
  t->last_key_page = pg;
  dio_count_hit(pg, file, t->key_tag, &db_cache.db_stats);
  db_status = 0;
  return 0;
}

extern "C" {

/* Asks the processor to fetch the slot dba names (current database) into
 * its cache when the slot's page is cached: found by its hash chain, with
 * no lookup counted, no referenced or use mark set, no hint changed and no
 * error raised; an address that names no slot, or a page not cached, is
 * ignored. Changes nothing the engine can observe. */
void dio_prefetch_slot(DBA dba);

}  /* extern "C" */

/* ---- the prefetch memo (invariant 15; dio_prefetch.cpp) ---- */

enum { DIO_MEMO_SLOTS = 4 };

/* One place dio_prefetch_slot found: dba of database db maps to slot
 * offset off of page page of global file file, cached in entry pg, at
 * layout counter layout (0: empty). */
typedef struct DIO_MEMO_ENTRY {
  const struct DB_ENTRY *db;
  PAGE_ENTRY *pg;
  uint64_t layout;
  DBA dba;
  int32_t file;
  int32_t page;
  int32_t off;
} DIO_MEMO_ENTRY;

/* The last DIO_MEMO_SLOTS places found (a ring: next is the entry the
 * next find replaces). */
typedef struct DIO_MEMO {
  DIO_MEMO_ENTRY e[DIO_MEMO_SLOTS];
  uint32_t next;
} DIO_MEMO;

extern "C" {
extern DIO_MEMO dio_memo;
}

/* The memo entry of dba in the current database when it is still valid
 * (invariant 15), or null. Only one entry is probed, the one made
 * DIO_MEMO_AGE finds before the newest: a reader whose finds run two
 * entries ahead of its reads (the key scan) meets its address there, and
 * every other read (which never met a find) pays one compare. An address
 * the probe misses takes the full path, which finds the same entry. */
enum { DIO_MEMO_AGE = 2 };

static inline const DIO_MEMO_ENTRY *dio_memo_find(DBA dba)
{
  const DIO_MEMO_ENTRY *m =
      &dio_memo.e[(dio_memo.next - 1 - DIO_MEMO_AGE) & (DIO_MEMO_SLOTS - 1)];
  if (m->dba == dba && m->layout == db_cache.layout &&
      m->db == db_global.cur_db_entry && m->pg->page == m->page &&
      m->pg->file == m->file)
    return m;
  return NULL;
}

#endif
