/*
 * lock.h: the lock requests of a task in shared mode: the lock descriptors
 * of record types, set types and keys, the per-file lock counters, the
 * contents of the lock and free packets, the release at the end of a
 * transaction and the record lock bit.
 *
 * Design note
 *
 * What this module owns
 *   - The task's rec_locks (rec_lock_count entries, one per record type of
 *     the open databases), set_locks (set_lock_count) and key_locks
 *     (key_lock_count, indexed by the global key number fld_keyno), each
 *     descriptor with its own file list (d_alloc'd).
 *   - The per-file counters file_lock_count, file_excl_count and
 *     file_keep_count (file_count 32-bit entries; termfree shrinks them
 *     with the other per-file tables).
 *   - The packets lock_pkt and free_pkt (allocated through the
 *     communication type's lmc_alloc, released through lmc_free) and their
 *     contents; the session (session.h) only sends them.
 *   - The lock counters: per file in FILE_STATS.locks, task-wide in
 *     lock_stats (d_dbstat kind 0 reports them).
 *
 * Lock items (d_lock), tested from the top on the item taken as unsigned:
 *   >= 30000   key: item - 30000 is a global field index whose field must
 *              be a key field (else -17)
 *   >= 20000   set type of the current database (else -2)
 *   >= 10000   record type of the current database (else -3; static: -33)
 *   below      -40
 *
 * Invariants (shared mode, between calls)
 *   L1  file_lock_count[f] is -1 while f is write-locked, else the number
 *       of descriptors in state "r" that include f (0: no read lock).
 *       file_excl_count[f] is the number of descriptors in state "x" that
 *       include f, plus 1 for a file that is never identified to the lock
 *       manager (lm_file_id -1, dictionary flag 0x20).
 *   L2  A descriptor's file list is ascending, each file once; a key
 *       descriptor has exactly its key file.
 *   L3  Every descriptor is "f", "r", "w" or "x"; "w" only inside a
 *       transaction. pending is 0 between calls (it marks a descriptor
 *       already touched by the packet being built).
 *   L4  file_keep_count[f] is the number of descriptors with keep set that
 *       include f; keep is only set inside a transaction, once per
 *       descriptor and transaction.
 *   L5  lock_pkt holds at most one entry per file, letter the strongest
 *       one asked for the file ("r" < "w" < "x"); free_pkt at most one
 *       entry per file. Both are empty (count 0) once a call returns.
 *
 * Packets (host byte order, unaligned; session.h sends them)
 *   lock_pkt  OFFSET 0 SIZE 2 count n; OFFSET 2 + 4i SIZE 2 lm_file_id,
 *             OFFSET 4 + 4i SIZE 2 letter (low byte); 4F + 2 bytes
 *   free_pkt  OFFSET 0 SIZE 2 count n; OFFSET 2 + 2i SIZE 2 lm_file_id;
 *             2F + 2 bytes (F: file_count)
 *
 * Lock counters (index into lock_stats.counts and FILE_STATS.locks)
 *   0 read obtained on a file with none      7 write lowered to read (kept)
 *   1 write obtained without a read lock     8 exclusive lowered to read
 *   2 exclusive obtained without read lock   9 "R" lowered back to read
 *   3 "R" obtained on a file with no lock   10 read freed
 *   4 read raised to write                  11 write freed
 *   5 read raised to exclusive              12 exclusive freed
 *   6 read raised to "R"                    13 "R" freed
 *
 * Decisions
 *   - The same descriptor named twice in one d_lock keeps the state it had
 *     before the call as its previous state (restored on refusal) and
 *     counts once when the packet is granted.
 *   - A keep made by a refused d_lock is undone with it; a second keep of
 *     the same descriptor in one transaction adds nothing (a double count
 *     would leave its files read-locked for ever after the transaction).
 *   - An exclusive request on a descriptor read-locked under another
 *     descriptor's write lock leaves the write lock's -1 alone.
 *   - At the end of a transaction an exclusive lock that stays is not
 *     counted as lowered or freed (neither happens).
 */
#ifndef HYDB_LOCK_LOCK_H
#define HYDB_LOCK_LOCK_H

#include <stdint.h>

#include "frame.h"

enum {
  LOCK_ITEM_REC = 10000,
  LOCK_ITEM_SET = 20000,
  LOCK_ITEM_KEY = 30000,
  LOCK_COUNTERS = 14
};

/* Lock counters (order of the statistics records). */
enum LOCK_COUNTER {
  LC_READ_NEW = 0,
  LC_WRITE_NEW = 1,
  LC_EXCL_NEW = 2,
  LC_RLB_NEW = 3,
  LC_READ_TO_WRITE = 4,
  LC_READ_TO_EXCL = 5,
  LC_READ_TO_RLB = 6,
  LC_WRITE_KEPT = 7,
  LC_EXCL_TO_READ = 8,
  LC_RLB_TO_READ = 9,
  LC_READ_FREED = 10,
  LC_WRITE_FREED = 11,
  LC_EXCL_FREED = 12,
  LC_RLB_FREED = 13
};

/* The lock state of one record type, set type or key. */
typedef struct LOCK_DESC {
  char state;               /* 'f', 'r', 'w', 'x' */
  char prev_state;          /* state before the packet being processed */
  int16_t *files;           /* global file numbers, ascending (L2) */
  int32_t file_count;
  int32_t keep;             /* keep request in the current transaction */
  int32_t pending;          /* touched by the packet being built (L3) */
  int32_t prev_keep;        /* keep before the packet being processed */
} LOCK_DESC;

/* Task-wide totals of the lock counters (d_dbstat kind 0). */
typedef struct LOCK_STATS {
  uint32_t counts[LOCK_COUNTERS];
} LOCK_STATS;

extern "C" {

extern LOCK_STATS lock_stats;

/* Counts event c for file (its statistics entry and the task total). */
void lock_count(int32_t file, int32_t c);

/* Empties lock_pkt / free_pkt (count 0). */
void lock_pkt_clear(void);
void free_pkt_clear(void);
/* Entries now in the packet. */
int32_t lock_pkt_entries(void);
int32_t free_pkt_entries(void);
/* Adds (lm_file_id of file, letter) to lock_pkt, or replaces the letter of
 * the file's entry when it already has one. 0 or -9006. */
int32_t lock_pkt_put(int32_t file, char letter);
/* Adds file's lm_file_id to free_pkt. 0 or -9006. */
int32_t free_pkt_put(int32_t file);

/* Applies the request letter to descriptor d and adds to lock_pkt what the
 * lock manager must grant. 0, -11, -23, -24, -31 (raised) or -9006. */
int32_t process_lock(LOCK_DESC *d, char letter);
/* Sends lock_pkt and, once granted, updates the per-file counters for the
 * descriptors of the count requests. 0 or the exchange's status (5 when
 * refused or timed out). */
int32_t lock_files(int32_t count, const LOCK_REQ *requests);
/* Records a keep request on d (inside a transaction). 0. */
int32_t keep_locks(LOCK_DESC *d);
/* Releases d's files: lowers or frees them at the lock manager. 0, -908
 * (keep count below zero) or the exchange's status. */
int32_t free_files(LOCK_DESC *d);
/* Every descriptor to its state after a transaction: kept ones "r",
 * others "f" unless "x". */
void reset_locks(void);

/* The descriptor an item of d_lock names (current database). 0, -2, -3,
 * -17, -33, -40 (raised). is_set tells a set descriptor apart. */
int32_t lock_find(int32_t item, LOCK_DESC **d, int32_t *is_set);

}  /* extern "C" */

#endif
