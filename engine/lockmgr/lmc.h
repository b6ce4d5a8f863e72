/*
 * lmc.h: the table of lock-manager communication (LMC) types.
 *
 * lockcomm_type has one entry per type number that d_lockcomm takes (0 ..
 * LMC_TYPE_COUNT - 1), in the order of the configuration's type names:
 * "LMC_NONE", "LMC_USER", "LMC_NETBIOS", "LMC_INTERNAL", "LMC_GENERAL",
 * "LMC_SPX", "LMC_TCP", "LMC_IP", "LMC_SEMAPHORE", "LMC_VMS", "LMC_QNX",
 * "LMC_LANMAN", "LMC_NOVELL". An entry without a set-up operation is a type
 * this engine does not provide (d_lockcomm refuses it with -51).
 *
 * Choosing a type (d_lockcomm, only while no database is open) installs the
 * type's error-text operation as the task's lmc_errtext and runs its set-up,
 * which fills the task's communication operations (lmc_open, lmc_close, ...)
 * and lmc_type. Type 0 provides no lock manager: its connect and disconnect
 * do nothing and lmc_type keeps its value, so shared and exclusive opens
 * are refused with -53.
 *
 * The locking operation (task field lmc_locking; the TAF and DBL locks) of
 * a type with a lock manager is os_lockf: it never waits (a held region
 * fails at once), so the plain and the tested forms are the same and the
 * callers' attempt limits hold. Type 0 leaves the task's (the TAF module's
 * do-nothing default, which one-user mode never calls).
 */
#ifndef HYDB_LOCKMGR_LMC_H
#define HYDB_LOCKMGR_LMC_H

#include <stdint.h>
#include "hydb.h"

enum { LMC_TYPE_COUNT = 13 };

typedef int (*LMC_SETUP_FN)(int type);
typedef int32_t (*LMC_ERRSTR_FN)(char *buffer, int32_t code, int32_t size);

typedef struct LOCKCOMM_TYPE {
  const char *name;
  LMC_SETUP_FN setup;       /* null: not provided */
  LMC_ERRSTR_FN errstr;
} LOCKCOMM_TYPE;

extern "C" {

/* The types, indexed by type number. */
extern const LOCKCOMM_TYPE lockcomm_type[LMC_TYPE_COUNT];

/* Set-up of type 0: -1 while a database is open; otherwise the task's
 * connect and disconnect become lmcnone_void. lmc_type stays as it is. */
int lmcnone_lockcomm(int type);
/* Does nothing; returns 0. */
int32_t lmcnone_void(void);
/* Writes "Network error (0x%X)" with code into buffer; returns 0. */
int32_t lmcnone_errstr(char *buffer, int32_t code, int32_t size);

}  /* extern "C" */

#endif
