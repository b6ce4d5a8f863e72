/*
 * rec_disdel.cpp: d_disdel, disconnecting the current record from every
 * set it is connected in (as member and as owner) and deleting it.
 */
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"
#include "record/record.h"

extern "C" {

/* Disconnects every member of the occurrence the record owns in set. The
 * record becomes the set's current owner; afterwards it is the current
 * record again. Returns 0 or the first failure. */
static int32_t discon_members(int32_t set, DBA record)
{
  TASK *t = &db_global;
  int32_t status = set_setor(set);
  if (status != 0)
    return status;
  for (;;) {
    status = set_findfm(set);
    if (status == S_EOS)
      break;
    if (status != 0)
      return status;
    status = set_discon(set);
    if (status < 0)
      return status;
    if (status != 0 && status != S_EOS)
      return status;  /* 10: a damaged chain; stop rather than loop */
  }
  t->cur_record = record;
  if (t->records_stamped && t->owner_stamp != NULL)
    t->record_stamp = t->owner_stamp[set];
  return db_status = 0;
}

/* Disconnects the record from set when it is connected there as a member.
 * Returns 0 or the first failure. */
static int32_t discon_self(int32_t set, DBA record)
{
  char *slot = NULL;
  int32_t status = set_peek(record, &slot);
  if (status != 0)
    return status;
  MEMBER_LINK ml;
  if ((status = r_gmem(set, slot, &ml)) != 0)
    return status;
  if (ml.owner == 0)
    return 0;
  if ((status = set_smem_nolock(record, set)) != 0)
    return status;
  status = set_discon(set);
  return status == S_EOS ? 0 : status;
}

HYDB_API int d_disdel(int dbn)
{
  int32_t status = db_enter(API_D_DISDEL, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  DBA record = t->cur_record;
  int32_t rec = -1;
  if (record == 0) {
    status = dberr(S_NOCR);
    goto done;
  }
  if ((status = set_slot_type(record, &rec)) != 0) {
    if (status == S_DELETED)
      t->cur_record = 0;
    goto done;
  }
  {
    const DB_ENTRY *db = t->cur_db_entry;
    for (int32_t set = db->db_first_set;
         set < db->db_first_set + db->db_set_count; set++) {
      const SET_DEF *sd = &t->set_table[set];
      DBA saved_owner = t->cur_owner[set];
      DBA saved_member = t->cur_member[set];
      if (sd->set_owner == rec &&
          (status = discon_members(set, record)) != 0)
        goto done;
      if (set_is_member_type(set, rec) &&
          (status = discon_self(set, record)) != 0)
        goto done;
      t->cur_record = record;
      if (saved_owner == record) {
        t->cur_owner[set] = 0;
        t->cur_member[set] = 0;
      } else {
        t->cur_owner[set] = saved_owner;
        t->cur_member[set] = saved_member == record ? 0 : saved_member;
      }
    }
  }
  status = d_delete(t->cur_db);

done:
  return db_exit(status);
}

}  /* extern "C" */
