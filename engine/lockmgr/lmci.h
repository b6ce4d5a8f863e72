/*
 * lmci.h: communication type 3, "LMC_INTERNAL": the lock manager inside
 * the client process.
 *
 * Design note
 *
 * What it owns
 *   - Lmc_internal_table / Lmc_internal_count: the registry of in-process
 *     lock managers of this process, one entry per name, each with its
 *     LM_TABLES (the core's, lm.h). The array is reallocated to the new
 *     count whenever an entry is added or removed; it is null when the
 *     count is 0.
 *   - The connection record (task field lmc_session) of a task connected
 *     to one of them: its user slot, the request being served and its
 *     message type, the entry's index and cached tables.
 *   - The operations of the type (lmci_*), installed by lmci_lockcomm.
 *
 * What it does not protect. The tables are memory of this process: a
 * second process that opens the same databases with its own in-process
 * lock manager is not seen by this one, and two such writers would grant
 * themselves every lock. Use type 4 or a lock-manager server for several
 * processes. A second task with the same user id on the same TAF is
 * refused at open (the log guard, trx), because the two would share one
 * log.
 *
 * Invariants
 *   1. Every entry below Lmc_internal_count has a name of 1 .. 255
 *      characters, distinct from the others, and tables of its own.
 *   2. An entry exists while a task is connected to it or it has users
 *      (state 6, left with locks held); the close after which it has no
 *      users removes it.
 *   3. A connection record's index and tables name the entry of the task's
 *      lock-manager name ("lockmgr" when that is empty); its user is a slot
 *      in use under the task's user id, or LM_NONE before the login.
 *   4. Messages are handled at once: lmci_send remembers messages 1, 3, 5,
 *      15 and 16 and lmci_rcvmsg answers them; every other message is done
 *      by lmci_send.
 *
 * Type codes (lmc_error) and their statuses (convert_errno):
 *
 *   CODE  TEXT                            STATUS
 *   0     ""                              0
 *   1     "no lock manager found"         -920
 *   2     "duplicate userid"              -921
 *   3     "lock manager busy"             -922 (tables full)
 *   4     "time out"                      -925
 *   5     "protocol not initialized"      -925
 *   6     "network synchronization error" -915
 *   other "unknown error"                 -925
 *
 * Message buffer (lmci_alloc): a 20-byte header (offsets LMC_HDR_* in
 * lmc.h; only the message type is used) in front of the body, the body
 * rounded up to a multiple of 4; at most 65535 bytes in all.
 */
#ifndef HYDB_LOCKMGR_LMCI_H
#define HYDB_LOCKMGR_LMCI_H

#include <stdint.h>

#include "lockmgr/lm.h"

enum {
  LMCI_NAME_SIZE = 256,

  /* type codes */
  LMCI_OK = 0,
  LMCI_NO_LOCKMGR = 1,
  LMCI_DUPLICATE = 2,
  LMCI_FULL = 3,
  LMCI_TIMEOUT = 4,
  LMCI_NOT_INITIALIZED = 5,
  LMCI_SYNC = 6,

  /* sizes of new tables */
  LMCI_USERS = 32,
  LMCI_FILES = 128,
  LMCI_QUEUE = 256,
  LMCI_NAME_ENTRIES = 32,
  LMCI_NAME_POOL = 2048,
};

typedef struct LMCI_MANAGER {
  char name[LMCI_NAME_SIZE];
  LM_TABLES *tables;
} LMCI_MANAGER;

typedef struct LMCI_SESSION {
  uint16_t user;            /* LM_NONE before the login */
  const uint8_t *request;   /* body being served (messages 1, 3, 5, 15, 16) */
  uint32_t request_length;
  int32_t msg_type;
  int32_t index;            /* in Lmc_internal_table, -1 none */
  LM_TABLES *tables;        /* cached from the entry */
} LMCI_SESSION;

extern "C" {

extern LMCI_MANAGER *Lmc_internal_table;
extern int32_t Lmc_internal_count;

/* ---- registry (lmci_table.cpp) ---- */

/* The tables of the in-process lock manager called name, or null; fills
 * the index and tables of session s when given. */
LM_TABLES *lm_find_gptr(LMCI_SESSION *s, const char *name);
/* Registers a new lock manager called name with empty tables of the
 * initial sizes. Returns its index, or -904 (nothing is left registered). */
int32_t lm_init(const char *name);
/* Removes the lock manager whose tables are t when it has no users left
 * (releasing its tables); nothing otherwise. 0 or -9007 (the registry
 * cannot shrink). */
int32_t lm_free(LM_TABLES *t);

/* ---- the type's operations (lmci.cpp) ---- */

/* Set-up of type 3: -1 while a database is open; otherwise fills the
 * task's communication vector, lmc_type 3, lmc_error 0. */
int lmci_lockcomm(int type);
/* Text of type code `code` (table above); 0. */
int32_t lmci_errstr(char *buffer, int32_t code, int32_t size);
/* Status of type code `code` (table above). */
int32_t convert_errno(int32_t code);

}  /* extern "C" */

#endif
