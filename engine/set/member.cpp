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

/* d_ismember (owner 0) and d_isowner (owner 1): 0 when cur_record is
 * connected in set (owns a non-empty occurrence), else 1. */
static int link_test(int32_t api, int set, int dbn, int32_t owner)
{
  int32_t s = 0;
  int32_t status = set_enter(api, set, dbn, &s);
  if (status != 0)
    return status;
  char *slot = NULL;
  MEMBER_LINK ml;
  SET_LINK sl;
  memset(&ml, 0, sizeof ml);
  memset(&sl, 0, sizeof sl);
  if (db_global.cur_record == 0)
    status = dberr(S_NOCR);
  else if ((status = set_peek(db_global.cur_record, &slot)) == 0) {
    // The flag selects which link is read from the slot: the set link for ownership, the member
    // link for membership.
    if (owner)
      status = r_gset(s, slot, &sl);
    else
      status = r_gmem(s, slot, &ml);
    if (status == 0)
      status = db_status = (owner ? sl.first : ml.owner) == 0 ? 1 : 0;
  }
  return db_exit_fast(status);
}

// Tests the current record, not the set's current member, and leaves the currency alone.
HYDB_API int d_ismember(int set, int dbn)
{
  return link_test(API_D_ISMEMBER, set, dbn, 0);
}

HYDB_API int d_isowner(int set, int dbn)
{
  return link_test(API_D_ISOWNER, set, dbn, 1);
}

// Returns the count stored in the owner's link without walking the chain, so an empty occurrence
// gives 0 with status 0. On failure *count is left untouched.
HYDB_API int d_members(int set, int32_t *count, int dbn)
{
  int32_t s = 0;
  int32_t status = set_enter(API_D_MEMBERS, set, dbn, &s);
  if (status != 0)
    return status;
  char *slot = NULL;
  DBA owner = 0;
  SET_LINK sl;
  memset(&sl, 0, sizeof sl);
  // Checked inside the frame, so this error also has to leave through done.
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
  // The type is checked before r_gset so that a current owner of the wrong type is reported as
  // S_BADOWNER.
  if (set_slot_rec(slot) != db_global.set_table[s].set_owner) {
    status = dberr(S_BADOWNER);
    goto done;
  }
  if ((status = r_gset(s, slot, &sl)) != 0)
    goto done;
  *count = sl.count;
  status = db_status = 0;
done:
  return db_exit_fast(status);
}

}  /* extern "C" */
