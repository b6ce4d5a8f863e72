/*
 * navigate.cpp: walking a set occurrence: first, last, next and previous
 * member, and up from a member to its owner. Slots are read without hold
 * and with the normal lock check; nothing is written.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

/* The member found becomes the current record and current member; the
 * remembered stamps follow it. */
static int32_t found(int32_t set, DBA member)
{
  TASK *t = &db_global;
  t->cur_record = member;
  if (!t->records_stamped)
    return db_status = 0;
  int32_t status = set_refresh_ustamp(member, &t->record_stamp);
  if (t->member_stamp != NULL)
    t->member_stamp[set] = t->record_stamp;
  return status != 0 ? status : (db_status = 0);
}

/* d_findfm (last 0) and d_findlm (last 1). */
static int32_t find_end(int32_t set, int32_t last)
{
  TASK *t = &db_global;
  const SET_DEF *sd = &t->set_table[set];
  DBA owner = t->cur_owner[set];
  if (owner == 0)
    return dberr(S_NOCO);
  char *slot = NULL;
  int32_t status = dio_read(owner, &slot, 0);
  if (status != 0)
    return status;
  if (rs_rtype(slot) < 0)
    return db_status = S_DELETED;
  if (set_slot_rec(slot) != sd->set_owner)
    return dberr(S_BADOWNER);
  SET_LINK sl;
  memset(&sl, 0, sizeof sl);
  if ((status = r_gset(set, slot, &sl)) != 0)
    return status;
  DBA member = last ? sl.last : sl.first;
  t->cur_member[set] = member;
  if (member == 0)
    return db_status = S_EOS;
  status = found(set, member);
  if (t->sets_stamped && t->set_stamp != NULL)
    t->set_stamp[set] = (sd->set_flags & SET_FLAG_STAMPED) ? sl.stamp : 0;
  return status;
}

/* d_findnm (prev 0) and d_findpm (prev 1). */
static int32_t find_step(int32_t set, int32_t prev)
{
  TASK *t = &db_global;
  DBA owner = t->cur_owner[set];
  if (owner == 0)
    return dberr(S_NOCO);
  DBA member = t->cur_member[set];
  if (member == 0)
    return find_end(set, prev);
  char *slot = NULL;
  int32_t status = dio_read(member, &slot, 0);
  if (status != 0)
    return status;
  if (rs_rtype(slot) < 0)
    return db_status = S_DELETED;
  MEMBER_LINK ml;
  memset(&ml, 0, sizeof ml);
  if ((status = r_gmem(set, slot, &ml)) != 0)
    return status;
  if (ml.owner != owner) {
    t->cur_member[set] = 0;
    return db_status = S_SETCLASH;
  }
  DBA to = prev ? ml.prev : ml.next;
  t->cur_member[set] = to;
  if (to == 0)
    return db_status = S_EOS;
  return found(set, to);
}

extern "C" {

int32_t set_findfm(int32_t set) { return find_end(set, 0); }
int32_t set_findlm(int32_t set) { return find_end(set, 1); }
int32_t set_findnm(int32_t set) { return find_step(set, 0); }
int32_t set_findpm(int32_t set) { return find_step(set, 1); }

int32_t set_findco(int32_t set)
{
  TASK *t = &db_global;
  DBA member = t->cur_record, owner = 0;
  if (member == 0)
    return dberr(S_NOCR);
  int32_t status = set_owner_of(member, set, &owner);
  if (status != 0)
    return status;
  t->cur_owner[set] = owner;
  t->cur_member[set] = member;
  t->cur_record = owner;
  status = set_refresh_currency(set, owner, member, &t->record_stamp);
  if (t->records_stamped && t->owner_stamp != NULL)
    t->owner_stamp[set] = t->record_stamp;
  return status;
}

/* Entry of the five d_find* calls. */
static int find_api(int32_t api, int32_t (*step)(int32_t), int set, int dbn)
{
  int32_t status = db_enter(api, dbn);
  if (status != 0)
    return status;
  int32_t s = 0;
  if ((status = nset_check(set, &s, NULL)) == 0)
    status = step(s);
  return db_exit(status);
}

HYDB_API int d_findfm(int set, int dbn)
{
  return find_api(API_D_FINDFM, set_findfm, set, dbn);
}

HYDB_API int d_findlm(int set, int dbn)
{
  return find_api(API_D_FINDLM, set_findlm, set, dbn);
}

HYDB_API int d_findnm(int set, int dbn)
{
  return find_api(API_D_FINDNM, set_findnm, set, dbn);
}

HYDB_API int d_findpm(int set, int dbn)
{
  return find_api(API_D_FINDPM, set_findpm, set, dbn);
}

HYDB_API int d_findco(int set, int dbn)
{
  return find_api(API_D_FINDCO, set_findco, set, dbn);
}

}  /* extern "C" */
