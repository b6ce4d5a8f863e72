/*
 * lock_seams.h: the seam of the lock layer that is not built yet: the
 * shared-mode lock tables.
 *
 * Design note
 *
 * The open layer and trx would call these functions directly;
 * until they exist they are called through the constant table below,
 * whose entries carry the functions' own names. When the lock tables
 * land in engine/lock, each call "lock_table_ops.free_dblocks(
 * dbn)" becomes "free_dblocks(dbn)", and the entry and its default in
 * lock_notbuilt.cpp go away.
 *
 * Contracts (every entry returns 0 or a status the caller reports)
 *   lock_table_ops.bld_lock_tables()
 *                        per-file lock counters, lock descriptors and
 *                        packets of the databases being opened (mode s)
 *   lock_table_ops.lock_tables_free(dbn)
 *                        removes database dbn's lock descriptors and
 *                        reallocates the packets (DBN_ALL: frees all);
 *                        termfree itself drops the per-file lock counters
 *   lock_table_ops.free_dblocks(dbn)
 *                        frees the locks held on database dbn's files
 *
 * Defaults (lock_notbuilt.cpp): no lock tables, every entry does nothing
 * and returns 0.
 */
#ifndef HYDB_LOCK_SEAMS_H
#define HYDB_LOCK_SEAMS_H

#include <stdint.h>

typedef struct LOCK_TABLE_OPS {
  int32_t (*bld_lock_tables)(void);
  int32_t (*lock_tables_free)(int32_t dbn);
  int32_t (*free_dblocks)(int32_t dbn);
} LOCK_TABLE_OPS;

extern "C" {

extern const LOCK_TABLE_OPS lock_table_ops;

}  /* extern "C" */

#endif
