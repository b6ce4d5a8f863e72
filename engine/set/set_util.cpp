/*
 * set_util.cpp: slot helpers of the sets layer: reads without lock check,
 * record types and stamps of slots, the remembered-stamp refreshes and the
 * bookkeeping of held pages.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "slots/slots.h"
#include "set/set.h"

extern "C" {

// Passes the value returned by dio_unchecked_begin back to dio_unchecked_end before the status is
// returned, so a failed read leaves unchecked mode the same way a good one does.
int32_t set_peek(DBA dba, char **slot)
{
  int16_t unchecked = dio_unchecked_begin();
  int32_t status = dio_read(dba, slot, 0);
  dio_unchecked_end(unchecked);
  return status;
}

int32_t set_slot_rec(const char *slot)
{
  return set_slot_rec_in(slot);
}

// A failed read leaves *rec untouched. Otherwise both negative slot types come out as -1 in *rec,
// and only the status tells them apart: S_DELETED for -1, S_INVADDR for -2.
int32_t set_slot_type(DBA dba, int32_t *rec)
{
  char *slot = NULL;
  int32_t status = set_peek(dba, &slot);
  if (status != 0)
    return status;
  int32_t r = set_slot_rec(slot);
  *rec = r < 0 ? -1 : r;
  if (r == -1)
    return db_status = S_DELETED;
  if (r == -2)
    return dberr(S_INVADDR);
  return db_status = 0;
}

const MEMBER_DEF *set_member_def(int32_t set, int32_t rec)
{
  return set_member_in(&db_global.set_table[set], rec);
}

int32_t set_is_member_type(int32_t set, int32_t rec)
{
  return set_member_def(set, rec) != NULL;
}

// Status 0 with *stamp 0 means that the record type carries no stamps; compare_stamps relies on
// this to raise S_TIMESTAMP.
int32_t set_slot_stamp(DBA dba, int32_t which, uint32_t *stamp)
{
  *stamp = 0;
  char *slot = NULL;
  int32_t status = set_peek(dba, &slot);
  if (status != 0)
    return status;
  int32_t r = set_slot_rec(slot);
  if (r == -1)
    return db_status = S_DELETED;
  if (r == -2)
    return dberr(S_INVADDR);
  if (db_global.record_table[r].rec_flags & REC_FLAG_STAMPED)
    *stamp = rs_get32(slot, which == STAMP_CREATE ? RS_CREATE_STAMP
                                                  : RS_UPDATE_STAMP);
  return db_status = 0;
}

// As with slot stamps, an unstamped set gives status 0 and *stamp 0, which d_csstat turns into
// S_TIMESTAMP.
int32_t set_link_stamp(int32_t set, DBA owner, uint32_t *stamp)
{
  *stamp = 0;
  char *slot = NULL;
  int32_t status = set_peek(owner, &slot);
  if (status != 0)
    return status;
  if (rs_rtype(slot) < 0)
    return db_status = S_DELETED;
  SET_LINK link;
  memset(&link, 0, sizeof link);
  status = r_gset(set, slot, &link);
  if (status != 0)
    return status;
  if (db_global.set_table[set].set_flags & SET_FLAG_STAMPED)
    *stamp = link.stamp;
  return db_status = 0;
}

int32_t set_refresh_ustamp(DBA dba, uint32_t *stamp)
{
  uint32_t value = 0;
  int32_t status = set_slot_stamp(dba, STAMP_UPDATE, &value);
  *stamp = value;
  // Only negative statuses are passed on. A deleted record gives the positive S_DELETED, so it is
  // remembered with stamp 0 and the refresh still succeeds.
  if (status < 0)
    return status;
  return db_status = 0;
}

int32_t set_refresh_setstamp(int32_t set)
{
  TASK *t = &db_global;
  if (!t->sets_stamped || t->set_stamp == NULL)
    return 0;
  uint32_t value = 0;
  int32_t status = 0;
  // Without a current owner nothing is read, and the remembered stamp becomes 0.
  if (t->cur_owner[set] != 0)
    status = set_link_stamp(set, t->cur_owner[set], &value);
  t->set_stamp[set] = value;
  if (status < 0)
    return status;
  return db_status = 0;
}

int32_t set_rec_file(int32_t rec)
{
  return db_global.record_table[rec].rec_file;
}

int32_t set_hold(HELD *held, DBA dba, char **slot)
{
  // Checked before the read, so no page is held that the table has no room to record.
  if (held->count >= SET_MAX_HELD)
    return dberr(S_HOLDCOUNT);
  int32_t status = dio_read(dba, slot, 1);
  if (status != 0)
    return status;
  held->dba[held->count++] = dba;
  return 0;
}

/* Forgets one recorded hold of dba; 1 when one was recorded. */
static int32_t forget(HELD *held, DBA dba)
{
  for (int32_t i = held->count - 1; i >= 0; i--) {
    if (held->dba[i] == dba) {
      // The last entry fills the gap, so order is not kept: forgetting A in {A, B, C} leaves {C,
      // B}. A dba recorded twice loses one entry per call.
      held->dba[i] = held->dba[--held->count];
      return 1;
    }
  }
  return 0;
}

int32_t set_write(HELD *held, DBA dba)
{
  // The entry goes before the write, so set_release_all will not release this hold again even if
  // dio_write fails.
  if (!forget(held, dba))
    return dberr(S_HOLDCOUNT);
  return dio_write(dba, 1);
}

int32_t set_release_all(HELD *held)
{
  int32_t first = 0;
  // A failed release does not stop the loop: the remaining pages are still released, and the first
  // error is returned.
  while (held->count > 0) {
    DBA dba = held->dba[--held->count];
    int32_t status = dio_release(dba, 1);
    if (status != 0 && first == 0)
      first = status;
  }
  return first;
}

int32_t set_owner_of(DBA member, int32_t set, DBA *owner)
{
  char *slot = NULL;
  int32_t status = dio_read(member, &slot, 0);
  if (status != 0)
    return status;
  MEMBER_LINK ml;
  memset(&ml, 0, sizeof ml);
  if ((status = r_gmem(set, slot, &ml)) != 0)
    return status;
  // A zero owner in the link means the member is not connected; *owner is then left unset.
  if (ml.owner == 0)
    return dberr(S_NOTCON);
  *owner = ml.owner;
  return 0;
}

int32_t set_refresh_currency(int32_t set, DBA owner, DBA member,
                             uint32_t *owner_stamp)
{
  TASK *t = &db_global;
  int32_t status = 0;
  if (t->records_stamped) {
    int32_t st1 = 0, st2 = 0;
    if (owner_stamp != NULL)
      st1 = set_refresh_ustamp(owner, owner_stamp);
    if (t->member_stamp != NULL)
      st2 = set_refresh_ustamp(member, &t->member_stamp[set]);
    // Both refreshes have run by now, whatever the first returned; the owner's error wins over the
    // member's, and either wins over the set stamp's below.
    status = st1 != 0 ? st1 : st2;
  }
  int32_t st3 = set_refresh_setstamp(set);
  if (status == 0)
    status = st3;
  return status != 0 ? status : (db_status = 0);
}

}  /* extern "C" */
