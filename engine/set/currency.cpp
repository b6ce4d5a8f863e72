/*
 * currency.cpp: reading and setting the current record, and the current
 * member and owner of a set. Slots are read without lock check.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

/* Checks the address and looks at the slot's record type: 0, 6 (deleted),
 * -6 (raised) or the cache status. */
static int32_t type_at(DBA dba, int32_t *rec)
{
  // The address is checked first, so set_slot_type is not called for one that check_dba refuses.
  int32_t status = check_dba(dba);
  return status != 0 ? status : set_slot_type(dba, rec);
}

extern "C" {

HYDB_API int d_crget(DBA *dba, int dbn)
{
  int32_t status = db_enter_fast(API_D_CRGET, dbn);
  if (status != 0)
    return status;
  if (dba == NULL)
    return db_exit_fast(dberr(S_INVPTR));
  *dba = db_global.cur_record;
  /* An empty currency is a plain status, not an error report. */
  return db_exit_fast(db_status = *dba == 0 ? S_NOCR : 0);
}

// Makes the given address the current record; a null pointer or a zero address clears the currency
// and succeeds.
HYDB_API int d_crset(const DBA *dba, int dbn)
{
  int32_t status = db_enter_fast(API_D_CRSET, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  if (dba == NULL || *dba == 0) {
    t->cur_record = 0;
    return db_exit_fast(db_status = 0);
  }
  DBA value = *dba;
  // Checked before the assignment, so a refused address leaves the old current record in place.
  if ((status = check_dba(value)) != 0)
    return db_exit_fast(status);
  t->cur_record = value;
  int32_t rec = -1;
  status = set_slot_type(value, &rec);
  // The new value is already current when the slot is looked at. Only a deleted slot clears it
  // again; with any other status it stays.
  if (status == S_DELETED)
    t->cur_record = 0;
  return db_exit_fast(status);
}

HYDB_API int d_crtype(int *rec, int dbn)
{
  int32_t status = db_enter_fast(API_D_CRTYPE, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  int32_t r = -1;
  if (rec == NULL)
    return db_exit_fast(dberr(S_INVPTR));
  if (t->cur_record == 0)
    return db_exit_fast(dberr(S_NOCR));
  status = set_slot_type(t->cur_record, &r);
  // A deleted record stops being current here, unlike in ctype, which keeps the currency.
  if (status == S_DELETED)
    t->cur_record = 0;
  // Record types are numbered across the record table, while callers count from REC_TYPE_BASE
  // within their database. With db_first_record 10, r = 12 becomes REC_TYPE_BASE + 2. On failure
  // *rec is not written.
  if (status == 0)
    *rec = r - t->cur_db_entry->db_first_record + REC_TYPE_BASE;
  return db_exit_fast(status);
}

/* d_csmget (member 1) and d_csoget (member 0). */
static int csget(int32_t api, int set, DBA *dba, int dbn, int32_t member)
{
  int32_t s = 0;
  int32_t status = set_enter(api, set, dbn, &s);
  if (status != 0)
    return status;
  if (dba == NULL)
    return db_exit_fast(dberr(S_INVPTR));
  *dba = member ? db_global.cur_member[s] : db_global.cur_owner[s];
  // The caller's address has been written even when it is 0. The empty case sets db_status
  // directly, without raising an error through dberr.
  if (*dba == 0)
    status = db_status = member ? S_NOCM : S_NOCO;
  else
    status = db_status = 0;
  return db_exit_fast(status);
}

HYDB_API int d_csmget(int set, DBA *dba, int dbn)
{
  return csget(API_D_CSMGET, set, dba, dbn, 1);
}

HYDB_API int d_csoget(int set, DBA *dba, int dbn)
{
  return csget(API_D_CSOGET, set, dba, dbn, 0);
}

/* d_cmtype (member 1) and d_cotype (member 0). A slot deleted since it
 * became current gives status 6 (the currency is left as it is). */
static int ctype(int32_t api, int set, int *rec, int dbn, int32_t member)
{
  int32_t s = 0;
  int32_t status = set_enter(api, set, dbn, &s);
  if (status != 0)
    return status;
  if (rec == NULL)
    return db_exit_fast(dberr(S_INVPTR));
  DBA dba = member ? db_global.cur_member[s] : db_global.cur_owner[s];
  // Without a currency there is no slot to look at, so this is raised as an error, unlike in
  // csget.
  if (dba == 0)
    return db_exit_fast(dberr(member ? S_NOCM : S_NOCO));
  int32_t r = -1;
  status = set_slot_type(dba, &r);
  if (status == 0)
    *rec = r - db_global.cur_db_entry->db_first_record + REC_TYPE_BASE;
  return db_exit_fast(status);
}

HYDB_API int d_cmtype(int set, int *rec, int dbn)
{
  return ctype(API_D_CMTYPE, set, rec, dbn, 1);
}

HYDB_API int d_cotype(int set, int *rec, int dbn)
{
  return ctype(API_D_COTYPE, set, rec, dbn, 0);
}

// Sets the current member and, through set_smem_nolock, the owner it is connected to. Clearing
// with null or zero drops only the member and keeps the current owner.
HYDB_API int d_csmset(int set, const DBA *dba, int dbn)
{
  int32_t s = 0;
  int32_t status = set_enter(API_D_CSMSET, set, dbn, &s);
  if (status != 0)
    return status;
  if (dba == NULL || *dba == 0) {
    db_global.cur_member[s] = 0;
    return db_exit_fast(db_status = 0);
  }
  DBA value = *dba;
  int32_t rec = -1;
  // Only negative statuses leave here. S_DELETED is positive and falls through to the next test,
  // where it is reported as S_INVMEM.
  if ((status = type_at(value, &rec)) < 0)
    return db_exit_fast(status);
  if (status == S_DELETED || !set_is_member_type(s, rec))
    return db_exit_fast(dberr(S_INVMEM));
  return db_exit_fast(set_smem_nolock(value, s));
}

// Sets the current owner of the set. The current member is cleared each time the owner is set or
// cleared, since it may belong to the previous owner's occurrence.
HYDB_API int d_csoset(int set, const DBA *dba, int dbn)
{
  int32_t s = 0;
  int32_t status = set_enter(API_D_CSOSET, set, dbn, &s);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  if (dba == NULL || *dba == 0) {
    t->cur_owner[s] = 0;
    t->cur_member[s] = 0;
    return db_exit_fast(db_status = 0);
  }
  DBA value = *dba;
  int32_t rec = -1;
  if ((status = type_at(value, &rec)) < 0)
    return db_exit_fast(status);
  // The record type must be exactly the set's owner type; a deleted slot gives the same S_INVOWN.
  // The old currency is still untouched at this point.
  if (status == S_DELETED || rec != t->set_table[s].set_owner)
    return db_exit_fast(dberr(S_INVOWN));
  t->cur_owner[s] = value;
  t->cur_member[s] = 0;
  return db_exit_fast(db_status = 0);
}

}  /* extern "C" */
