/*
 * lmc_none.cpp: communication type 0, "LMC_NONE" (no lock manager), the
 * table of communication types and the choice of a type (d_lockcomm).
 *
 * Only type 0 is provided here; the entries of the other provided types
 * name their transports' set-ups (type 3: lmci.h), which end with
 * lmc_install. Choosing type 0 makes the task's
 * connect and disconnect do nothing; lmc_type keeps its value (0 in a new
 * task), so that an open in shared or exclusive mode is refused with -53
 * "Lock Manager Communication not initialized" while one-user opens need
 * no lock manager at all. Its error text is "Network error (0x%X)".
 */
#include <stdio.h>

#include "frame.h"
#include "lmc.h"
#include "lockmgr/lmcg.h"
#include "lmc_net.h"
#include "lockmgr/lmci.h"

const LOCKCOMM_TYPE lockcomm_type[LMC_TYPE_COUNT] = {
    {"LMC_NONE", lmcnone_lockcomm, lmcnone_errstr},
    {"LMC_USER", nullptr, nullptr},
    {"LMC_NETBIOS", nullptr, nullptr},
    {"LMC_INTERNAL", lmci_lockcomm, lmci_errstr},
    {"LMC_GENERAL", lmcg_lockcomm, lmcg_errstr},
    {"LMC_SPX", nullptr, nullptr},
    {"LMC_TCP", lmctcp_lockcomm, lmcnet_errstr},
    {"LMC_IP", lmcip_lockcomm, lmcnet_errstr},
    {"LMC_SEMAPHORE", lmcsem_lockcomm, lmcnet_errstr},
    {"LMC_VMS", nullptr, nullptr},
    {"LMC_QNX", nullptr, nullptr},
    {"LMC_LANMAN", nullptr, nullptr},
    {"LMC_NOVELL", nullptr, nullptr},
};

void lmc_install(const LMC_VECTOR *v, int32_t type)
{
  TASK *t = &db_global;
  t->lmc_avail = v->avail;
  t->lmc_checkid = v->checkid;
  t->lmc_open = v->open;
  t->lmc_close = v->close;
  t->lmc_trans = v->trans;
  t->lmc_locking = v->locking;
  t->lmc_fileid = v->fileid;
  t->lmc_alloc = v->alloc;
  t->lmc_free = v->free;
  t->lmc_taf_kind = v->taf_kind;
  t->lmc_type = type;
  t->lmc_error = 0;
}

int32_t lmcnone_void(void)
{
  return 0;
}

int lmcnone_lockcomm(int)
{
  int32_t st = db_enter(API_LOCKCOMM_OTHER, DBN_NONE);
  if (st != 0)
    return st;
  if (db_global.db_count > 0)
    return db_exit(dberr(S_DBOPEN));
  db_global.lmc_open = lmcnone_void;
  db_global.lmc_close = lmcnone_void;
  return db_exit(0);
}

int32_t lmcnone_errstr(char *buffer, int32_t code, int32_t size)
{
  if (buffer != nullptr && size > 0)
    snprintf(buffer, (size_t)size, "Network error (0x%X)", (unsigned int)code);
  return 0;
}

/* Chooses communication type `type` (0 .. 12) while no database is open:
 * installs its error text as the task's lmc_errtext and runs its set-up.
 * Returns 0, -1 (a database is open), -51 (no such type, or a type this
 * engine does not provide) or the set-up's status. */
HYDB_API int d_lockcomm(int type)
{
  int32_t st = db_enter(API_D_LOCKCOMM, DBN_NONE);
  if (st != 0)
    return st;
  if (db_global.open_mode != OPEN_MODE_NONE || db_global.db_count > 0)
    return db_exit(dberr(S_DBOPEN));
  if (type < 0 || type >= LMC_TYPE_COUNT || lockcomm_type[type].setup == nullptr)
    return db_exit(dberr(S_INVLMCTYPE));
  db_global.lmc_errtext = lockcomm_type[type].errstr;
  return db_exit(lockcomm_type[type].setup(type));
}
