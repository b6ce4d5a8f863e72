/*
 * member.cpp: the membership and ownership tests and the member count.
 * Slots are read without lock check.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

extern "C" {

HYDB_API int d_ismember(int set, int dbn)
{
  int32_t status = db_enter(API_D_ISMEMBER, dbn);
  if (status != 0)
    return status;
  int32_t s = 0;
  char *slot = NULL;
  MEMBER_LINK ml;
  if ((status = nset_check(set, &s, NULL)) != 0)
    goto done;
  if (db_global.cur_record == 0) {
    status = dberr(S_NOCR);
    goto done;
  }
  if ((status = set_peek(db_global.cur_record, &slot)) != 0 ||
      (status = r_gmem(s, slot, &ml)) != 0)
    goto done;
  status = db_status = ml.owner == 0 ? 1 : 0;
done:
  return db_exit(status);
}

HYDB_API int d_isowner(int set, int dbn)
{
  int32_t status = db_enter(API_D_ISOWNER, dbn);
  if (status != 0)
    return status;
  int32_t s = 0;
  char *slot = NULL;
  SET_LINK sl;
  memset(&sl, 0, sizeof sl);
  if ((status = nset_check(set, &s, NULL)) != 0)
    goto done;
  if (db_global.cur_record == 0) {
    status = dberr(S_NOCR);
    goto done;
  }
  if ((status = set_peek(db_global.cur_record, &slot)) != 0 ||
      (status = r_gset(s, slot, &sl)) != 0)
    goto done;
  status = db_status = sl.first == 0 ? 1 : 0;
done:
  return db_exit(status);
}

HYDB_API int d_members(int set, int32_t *count, int dbn)
{
  int32_t status = db_enter(API_D_MEMBERS, dbn);
  if (status != 0)
    return status;
  int32_t s = 0;
  char *slot = NULL;
  DBA owner = 0;
  SET_LINK sl;
  memset(&sl, 0, sizeof sl);
  if ((status = nset_check(set, &s, NULL)) != 0)
    goto done;
  if (count == NULL) {
    status = dberr(S_INVPTR);
    goto done;
  }
  owner = db_global.cur_owner[s];
  if (owner == 0) {
    status = dberr(S_NOCO);
    goto done;
  }
  if ((status = set_peek(owner, &slot)) != 0)
    goto done;
  if (set_slot_rec(slot) != db_global.set_table[s].set_owner) {
    status = dberr(S_BADOWNER);
    goto done;
  }
  if ((status = r_gset(s, slot, &sl)) != 0)
    goto done;
  *count = sl.count;
  status = db_status = 0;
done:
  return db_exit(status);
}

}  /* extern "C" */
