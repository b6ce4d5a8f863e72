/*
 * curcopy.cpp: copying currency between sets and the current record
 * (d_setmm .. d_setro) and r_smem, which makes a record the current member
 * of a set together with its owner. Slots are read without lock check.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

extern "C" {

int32_t r_smem(const DBA *dba, int32_t set)
{
  TASK *t = &db_global;
  DBA member = *dba, owner = 0;
  int32_t status = set_owner_of(member, set, &owner);
  if (status != 0)
    return status;
  t->cur_owner[set] = owner;
  t->cur_member[set] = member;
  return set_refresh_currency(set, owner, member,
                              t->owner_stamp != NULL ? &t->owner_stamp[set] : NULL);
}

int32_t set_smem_nolock(DBA dba, int32_t set)
{
  int16_t unchecked = dio_unchecked_begin();
  int32_t status = r_smem(&dba, set);
  dio_unchecked_end(unchecked);
  return status;
}

/* Target's owner := dba (of the target's owner type: checked by the
 * caller) with its remembered stamp; no current member. */
static int32_t set_owner_to(int32_t target, DBA dba, uint32_t stamp)
{
  TASK *t = &db_global;
  t->cur_owner[target] = dba;
  t->cur_member[target] = 0;
  if (t->records_stamped) {
    if (t->owner_stamp != NULL)
      t->owner_stamp[target] = stamp;
    if (t->member_stamp != NULL)
      t->member_stamp[target] = 0;
  }
  int32_t status = set_refresh_setstamp(target);
  return status != 0 ? status : (db_status = 0);
}

/* 0 when the record at dba is of the owner type of set, else -18 (raised)
 * or the read status. */
static int32_t check_owner_type(int32_t set, DBA dba)
{
  int32_t rec = -1;
  int32_t status = set_slot_type(dba, &rec);
  if (status < 0)
    return status;
  if (status == S_DELETED || rec != db_global.set_table[set].set_owner)
    return dberr(S_INVOWN);
  return 0;
}

int32_t set_setor(int32_t set)
{
  TASK *t = &db_global;
  DBA rec = t->cur_record;
  if (rec == 0)
    return dberr(S_NOCR);
  int32_t status = check_owner_type(set, rec);
  if (status != 0)
    return status;
  return set_owner_to(set, rec, t->record_stamp);
}

/* Enters the frame for api and converts the two API set numbers. Returns 0
 * inside the frame, or the status with the frame already left (-2). */
static int32_t enter_two(int32_t api, int target, int source, int dbn,
                         int32_t *t, int32_t *s)
{
  int32_t status = set_enter(api, target, dbn, t);
  if (status == 0 && (status = nset_check(source, s, NULL)) != 0)
    return db_exit_fast(status);
  return status;
}

HYDB_API int d_setmm(int target, int source, int dbn)
{
  int32_t ts = 0, ss = 0;
  int32_t status = enter_two(API_D_SETMM, target, source, dbn, &ts, &ss);
  if (status != 0)
    return status;
  DBA dba = db_global.cur_member[ss];
  if (dba == 0)
    return db_exit_fast(dberr(S_NOCM));
  return db_exit_fast(set_smem_nolock(dba, ts));
}

HYDB_API int d_setmo(int target, int source, int dbn)
{
  int32_t ts = 0, ss = 0;
  int32_t status = enter_two(API_D_SETMO, target, source, dbn, &ts, &ss);
  if (status != 0)
    return status;
  DBA dba = db_global.cur_owner[ss];
  if (dba == 0)
    return db_exit_fast(dberr(S_NOCO));
  if (!set_is_member_type(ts, db_global.set_table[ss].set_owner))
    return db_exit_fast(dberr(S_INVMEM));
  return db_exit_fast(set_smem_nolock(dba, ts));
}

HYDB_API int d_setmr(int set, int dbn)
{
  int32_t s = 0;
  int32_t status = set_enter(API_D_SETMR, set, dbn, &s);
  if (status != 0)
    return status;
  DBA dba = db_global.cur_record;
  if (dba == 0)
    return db_exit_fast(dberr(S_NOCR));
  return db_exit_fast(set_smem_nolock(dba, s));
}

HYDB_API int d_setom(int target, int source, int dbn)
{
  int32_t ts = 0, ss = 0;
  int32_t status = enter_two(API_D_SETOM, target, source, dbn, &ts, &ss);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  DBA dba = t->cur_member[ss];
  if (dba == 0)
    return db_exit_fast(dberr(S_NOCM));
  if ((status = check_owner_type(ts, dba)) != 0)
    return db_exit_fast(status);
  uint32_t stamp = 0;
  if (t->records_stamped && t->member_stamp != NULL)
    stamp = t->member_stamp[ss];
  return db_exit_fast(set_owner_to(ts, dba, stamp));
}

HYDB_API int d_setoo(int target, int source, int dbn)
{
  int32_t ts = 0, ss = 0;
  int32_t status = enter_two(API_D_SETOO, target, source, dbn, &ts, &ss);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  if (t->set_table[ts].set_owner != t->set_table[ss].set_owner)
    return db_exit_fast(dberr(S_INVOWN));
  DBA dba = t->cur_owner[ss];
  if (dba == 0)
    return db_exit_fast(dberr(S_NOCO));
  uint32_t stamp = 0;
  if (t->records_stamped && t->owner_stamp != NULL)
    stamp = t->owner_stamp[ss];
  return db_exit_fast(set_owner_to(ts, dba, stamp));
}

HYDB_API int d_setor(int set, int dbn)
{
  int32_t s = 0;
  int32_t status = set_enter(API_D_SETOR, set, dbn, &s);
  return status != 0 ? status : db_exit_fast(set_setor(s));
}

/* d_setrm (member 1) and d_setro (member 0). */
static int setr(int32_t api, int set, int dbn, int32_t member)
{
  int32_t s = 0;
  int32_t status = set_enter(api, set, dbn, &s);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  DBA dba = member ? t->cur_member[s] : t->cur_owner[s];
  if (dba == 0)
    return db_exit_fast(dberr(member ? S_NOCM : S_NOCO));
  t->cur_record = dba;
  if (t->records_stamped) {
    uint32_t *table = member ? t->member_stamp : t->owner_stamp;
    t->record_stamp = table != NULL ? table[s] : 0;
  }
  return db_exit_fast(db_status = 0);
}

HYDB_API int d_setrm(int set, int dbn)
{
  return setr(API_D_SETRM, set, dbn, 1);
}

HYDB_API int d_setro(int set, int dbn)
{
  return setr(API_D_SETRO, set, dbn, 0);
}

}  /* extern "C" */
