/*
 * locks.h: the task's side of locking in shared mode: lock descriptors of
 * record types, set types and keys, the per-file lock counters, the lock
 * and free packets, the release at the end of a transaction and the record
 * lock bit.
 *
 * Called by open and close (bld_lock_tables, lock_tables_free,
 * free_dblocks) and by the transactions (lock_trx_end, lock_trx_abort).
 * Outside shared mode (open_mode != 1) every call here does nothing and
 * returns 0.
 */
#ifndef HYDB_LOCK_LOCKS_H
#define HYDB_LOCK_LOCKS_H

#include <stdint.h>

extern "C" {

/* Lock counters, descriptors and packets of the databases being opened
 * (shared mode), keeping earlier entries. 0 or -904. */
int32_t bld_lock_tables(void);
/* Removes database dbn's lock descriptors and reallocates the packets
 * (DBN_ALL: frees all). 0 or -904. */
int32_t lock_tables_free(int32_t dbn);
/* Frees every read and write lock on database dbn's files (DBN_ALL: all
 * files, and the descriptors are reset). 0 or the exchange's status. */
int32_t free_dblocks(int32_t dbn);
/* The release at the end of a committed transaction: locks not kept are
 * freed, kept ones lowered to read, exclusive ones stay; descriptors and
 * key positions reset. 0 or the exchange's status. */
int32_t lock_trx_end(void);
/* The release at an abort: keeps forgotten, then free_dblocks(DBN_ALL). */
int32_t lock_trx_abort(void);

}  /* extern "C" */

#endif
