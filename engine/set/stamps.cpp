/*
 * stamps.cpp: timestamps: the stamps stored in slots (d_ct*, d_ut*), the
 * stamps the task remembers beside its currency (d_gt*, d_st*) and the
 * status tests that compare the two (d_crstat, d_cmstat, d_costat,
 * d_csstat, d_recstat). Nothing here writes a slot.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

/* Which currency a call is about. */
enum { ON_RECORD = 0, ON_MEMBER = 1, ON_OWNER = 2 };

/* The address of that currency (set: global index, unused for the
 * record); raises -7, -9 or -8 when it is empty. */
static int32_t current_of(int32_t on, int32_t set, DBA *dba)
{
  const TASK *t = &db_global;
  static const int32_t empty[] = {S_NOCR, S_NOCM, S_NOCO};
  *dba = on == ON_RECORD ? t->cur_record
         : on == ON_MEMBER ? t->cur_member[set] : t->cur_owner[set];
  return *dba == 0 ? dberr(empty[on]) : 0;
}

/* The remembered stamp of that currency (records_stamped tables). */
static uint32_t *remembered(int32_t on, int32_t set)
{
  TASK *t = &db_global;
  if (on == ON_RECORD)
    return &t->record_stamp;
  uint32_t *table = on == ON_MEMBER ? t->member_stamp : t->owner_stamp;
  return table != NULL ? &table[set] : NULL;
}

/* Enters the frame (converting the set unless on is ON_RECORD) and finds
 * the currency on names. With check_out, a null out raises S_INVPTR
 * before the currency is looked at. Returns 0 inside the frame with *s
 * and *dba set, or the status with the frame already left. */
static int32_t begin(int32_t api, int32_t on, int set, int dbn,
                     int32_t check_out, const void *out, int32_t *s, DBA *dba)
{
  int32_t status = on == ON_RECORD ? db_enter_fast(api, dbn)
                                   : set_enter(api, set, dbn, s);
  if (status != 0)
    return status;
  if (check_out && out == NULL)
    return db_exit_fast(dberr(S_INVPTR));
  if ((status = current_of(on, *s, dba)) != 0)
    return db_exit_fast(status);
  return 0;
}

/* d_ct* and d_ut*: the slot stamp of a currency. */
static int slot_stamp(int32_t api, int32_t on, int32_t which, int set,
                      uint32_t *stamp, int dbn)
{
  int32_t s = 0;
  DBA dba = 0;
  int32_t status = begin(api, on, set, dbn, 1, stamp, &s, &dba);
  if (status != 0)
    return status;
  return db_exit_fast(set_slot_stamp(dba, which, stamp));
}

/* d_gt*: a remembered stamp. */
static int get_stamp(int32_t api, int32_t on, int set, uint32_t *stamp,
                     int dbn)
{
  int32_t s = 0;
  DBA dba = 0;
  int32_t status = begin(api, on, set, dbn, 1, stamp, &s, &dba);
  if (status != 0)
    return status;
  uint32_t *slot = db_global.records_stamped ? remembered(on, s) : NULL;
  if (slot == NULL)
    return db_exit_fast(dberr(S_TIMESTAMP));
  *stamp = *slot;
  return db_exit_fast(db_status = 0);
}

/* d_st*: sets a remembered stamp. */
static int put_stamp(int32_t api, int32_t on, int set, uint32_t stamp,
                     int dbn)
{
  int32_t s = 0;
  DBA dba = 0;
  int32_t status = begin(api, on, set, dbn, 0, NULL, &s, &dba);
  if (status != 0)
    return status;
  uint32_t *slot = db_global.records_stamped ? remembered(on, s) : NULL;
  if (slot == NULL)
    return db_exit_fast(dberr(S_TIMESTAMP));
  *slot = stamp;
  return db_exit_fast(db_status = 0);
}

/* Compares a remembered stamp with the stamps of the record at dba:
 * 0 unchanged, 6 deleted (or the slot re-used), 7 updated, -41 not
 * timestamped, or the read status. */
static int32_t compare_stamps(DBA dba, uint32_t seen)
{
  uint32_t created = 0, updated = 0;
  int32_t status = set_slot_stamp(dba, STAMP_CREATE, &created);
  if (status != 0)
    return status;
  if (created == 0)
    return dberr(S_TIMESTAMP);
  if (seen < created)
    return db_status = S_DELETED;
  if ((status = set_slot_stamp(dba, STAMP_UPDATE, &updated)) != 0)
    return status;
  return db_status = seen < updated ? S_UPDATED : 0;
}

/* d_crstat, d_cmstat, d_costat. */
static int stat_of(int32_t api, int32_t on, int set, int dbn)
{
  int32_t s = 0;
  DBA dba = 0;
  int32_t status = begin(api, on, set, dbn, 0, NULL, &s, &dba);
  if (status != 0)
    return status;
  uint32_t *slot = remembered(on, s);
  uint32_t seen = slot != NULL ? *slot : 0;
  return db_exit_fast(compare_stamps(dba, seen));
}

extern "C" {

HYDB_API int d_ctscr(uint32_t *stamp, int dbn)
{
  return slot_stamp(API_D_CTSCR, ON_RECORD, STAMP_CREATE, 0, stamp, dbn);
}

HYDB_API int d_ctscm(int set, uint32_t *stamp, int dbn)
{
  return slot_stamp(API_D_CTSCM, ON_MEMBER, STAMP_CREATE, set, stamp, dbn);
}

HYDB_API int d_ctsco(int set, uint32_t *stamp, int dbn)
{
  return slot_stamp(API_D_CTSCO, ON_OWNER, STAMP_CREATE, set, stamp, dbn);
}

HYDB_API int d_utscr(uint32_t *stamp, int dbn)
{
  return slot_stamp(API_D_UTSCR, ON_RECORD, STAMP_UPDATE, 0, stamp, dbn);
}

HYDB_API int d_utscm(int set, uint32_t *stamp, int dbn)
{
  return slot_stamp(API_D_UTSCM, ON_MEMBER, STAMP_UPDATE, set, stamp, dbn);
}

HYDB_API int d_utsco(int set, uint32_t *stamp, int dbn)
{
  return slot_stamp(API_D_UTSCO, ON_OWNER, STAMP_UPDATE, set, stamp, dbn);
}

HYDB_API int d_utscs(int set, uint32_t *stamp, int dbn)
{
  int32_t s = 0;
  DBA owner = 0;
  int32_t status =
      begin(API_D_UTSCS, ON_OWNER, set, dbn, 1, stamp, &s, &owner);
  if (status != 0)
    return status;
  return db_exit_fast(set_link_stamp(s, owner, stamp));
}

HYDB_API int d_gtscr(uint32_t *stamp, int dbn)
{
  return get_stamp(API_D_GTSCR, ON_RECORD, 0, stamp, dbn);
}

HYDB_API int d_gtscm(int set, uint32_t *stamp, int dbn)
{
  return get_stamp(API_D_GTSCM, ON_MEMBER, set, stamp, dbn);
}

HYDB_API int d_gtsco(int set, uint32_t *stamp, int dbn)
{
  return get_stamp(API_D_GTSCO, ON_OWNER, set, stamp, dbn);
}

HYDB_API int d_gtscs(int set, uint32_t *stamp, int dbn)
{
  int32_t s = 0;
  DBA owner = 0;
  int32_t status =
      begin(API_D_GTSCS, ON_OWNER, set, dbn, 1, stamp, &s, &owner);
  if (status != 0)
    return status;
  if (!db_global.sets_stamped || db_global.set_stamp == NULL)
    return db_exit_fast(dberr(S_TIMESTAMP));
  *stamp = db_global.set_stamp[s];
  return db_exit_fast(db_status = 0);
}

HYDB_API int d_stscr(uint32_t stamp, int dbn)
{
  return put_stamp(API_D_STSCR, ON_RECORD, 0, stamp, dbn);
}

HYDB_API int d_stscm(int set, uint32_t stamp, int dbn)
{
  return put_stamp(API_D_STSCM, ON_MEMBER, set, stamp, dbn);
}

HYDB_API int d_stsco(int set, uint32_t stamp, int dbn)
{
  return put_stamp(API_D_STSCO, ON_OWNER, set, stamp, dbn);
}

HYDB_API int d_stscs(int set, uint32_t stamp, int dbn)
{
  int32_t s = 0;
  DBA owner = 0;
  int32_t status =
      begin(API_D_STSCS, ON_OWNER, set, dbn, 0, NULL, &s, &owner);
  if (status != 0)
    return status;
  if (!db_global.sets_stamped || db_global.set_stamp == NULL)
    return db_exit_fast(dberr(S_TIMESTAMP));
  db_global.set_stamp[s] = stamp;
  return db_exit_fast(db_status = 0);
}

HYDB_API int d_crstat(int dbn)
{
  return stat_of(API_D_CRSTAT, ON_RECORD, 0, dbn);
}

HYDB_API int d_cmstat(int set, int dbn)
{
  return stat_of(API_D_CMSTAT, ON_MEMBER, set, dbn);
}

HYDB_API int d_costat(int set, int dbn)
{
  return stat_of(API_D_COSTAT, ON_OWNER, set, dbn);
}

HYDB_API int d_csstat(int set, int dbn)
{
  int32_t s = 0;
  DBA owner = 0;
  int32_t status =
      begin(API_D_CSSTAT, ON_OWNER, set, dbn, 0, NULL, &s, &owner);
  if (status != 0)
    return status;
  uint32_t stamp = 0;
  if ((status = set_link_stamp(s, owner, &stamp)) != 0)
    return db_exit_fast(status);
  if (stamp == 0)
    return db_exit_fast(dberr(S_TIMESTAMP));
  uint32_t seen = 0;
  if (db_global.sets_stamped && db_global.set_stamp != NULL)
    seen = db_global.set_stamp[s];
  return db_exit_fast(db_status = seen < stamp ? S_UPDATED : 0);
}

HYDB_API int d_recstat(DBA dba, uint32_t stamp, int dbn)
{
  int32_t status = db_enter_fast(API_D_RECSTAT, dbn);
  if (status != 0)
    return status;
  if ((status = check_dba(dba)) != 0)
    return db_exit_fast(status);
  char *slot = NULL;
  if ((status = dio_read(dba, &slot, 0)) != 0)
    return db_exit_fast(status);
  int32_t rec = set_slot_rec(slot);
  if (rec == -1)
    return db_exit_fast(db_status = S_DELETED);
  if (rec == -2)
    return db_exit_fast(dberr(S_INVADDR));
  if (!(db_global.record_table[rec].rec_flags & REC_FLAG_STAMPED))
    return db_exit_fast(dberr(S_TIMESTAMP));
  uint32_t created = rs_get32(slot, RS_CREATE_STAMP);
  uint32_t updated = rs_get32(slot, RS_UPDATE_STAMP);
  if (stamp < created)
    return db_exit_fast(db_status = S_DELETED);
  return db_exit_fast(db_status = stamp < updated ? S_UPDATED : 0);
}

}  /* extern "C" */
