/*
 * rec_delete.cpp: deleting a record: its keys, its stamps and its slot
 * (r_delrec), and the public d_delete with its set and currency rules.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"
#include "record/record.h"

extern "C" {

// Set links and currency are not looked at here, so d_delete checks the links first and clears the
// currency afterwards. The hold taken by dio_read lasts until dio_write drops it, and an exit
// between the two has to release it.
int32_t r_delrec(int32_t rec, DBA dba)
{
  TASK *t = &db_global;
  const RECORD_DEF *rd = &t->record_table[rec];
  char *slot = NULL;
  int32_t status = dio_read(dba, &slot, 1);
  if (status != 0)
    return status;

  char value[KEY_MAX_LEN];
  int32_t end = r_field_end(rec);
  for (int32_t f = rd->rec_first_field; f < end; f++) {
    const FIELD_DEF *fd = &t->field_table[f];
    if (!r_has_key(fd, slot))
      continue;
    key_fldval(f, slot + rd->rec_data_offset, value);
    status = key_delete(f, value, dba);
    // A missing entry is normal when undo_create calls this after a partly finished creation: if
    // the second of three keys could not be inserted, the first is deleted here and the other two
    // are simply not found.
    if (status == S_NOTFOUND)
      status = 0; /* no entry left to remove */
    if (status != 0) {
      int32_t rel = dio_release(dba, 1);
      return rel != 0 ? rel : status;
    }
  }

  if (rd->rec_flags & REC_FLAG_STAMPED) {
    uint32_t stamp = dio_pzgetts(rd->rec_file);
    rs_put32(slot, RS_CREATE_STAMP, stamp);
    rs_put32(slot, RS_UPDATE_STAMP, stamp);
  }
  if ((status = dio_write(dba, 1)) != 0)
    return status;
  return dio_pzdel(rd->rec_file, dba_slot(dba));
}

/* Refusals of d_delete that need the slot: deleted (6), system record
 * (-22), owner of a non-empty set (-12), member of a set (-13), and in
 * shared mode a data or key file the deletion may not change. */
static int32_t delete_allowed(int32_t rec, const char *slot)
{
  TASK *t = &db_global;
  const RECORD_DEF *rd = &t->record_table[rec];
  if (rd->rec_field_count == -1)
    return dberr(S_DELSYS);
  // set_owner and mem_rec hold global record numbers, like rec, so both tables can be scanned
  // whole without narrowing them to one database.
  for (int32_t s = 0; s < t->set_count; s++) {
    const SET_DEF *sd = &t->set_table[s];
    if (sd->set_owner == rec &&
        rs_get32(slot, sd->set_link_offset + SETLINK_FIRST) != zap_dba)
      return dberr(S_HASMEM);
  }
  for (int32_t m = 0; m < t->member_count; m++) {
    const MEMBER_DEF *md = &t->member_table[m];
    if (md->mem_rec == rec &&
        rs_get32(slot, md->mem_link_offset + MEMLINK_OWNER) != zap_dba)
      return dberr(S_ISMEM);
  }
  int32_t status = r_may_write(rd->rec_file);
  int32_t end = r_field_end(rec);
  for (int32_t f = rd->rec_first_field; status == 0 && f < end; f++) {
    const FIELD_DEF *fd = &t->field_table[f];
    // A key in which the record has no entry needs no write access, as r_delrec skips it by the
    // same test.
    if (r_has_key(fd, slot))
      status = r_may_write(fd->fld_keyfile);
  }
  return status;
}

HYDB_API int d_delete(int dbn)
{
  int32_t status = db_enter(API_D_DELETE, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  DBA dba = t->cur_record;
  char *slot = NULL;
  int32_t rec = 0;

  if (dba == 0) {
    status = dberr(S_NOCR);
    goto done;
  }
  if ((status = check_dba(dba)) != 0)
    goto done;
  if ((status = dio_read(dba, &slot, 1)) != 0)
    goto done;
  if ((status = r_slot_type(dba, slot, &rec)) == 0)
    status = delete_allowed(rec, slot);
  {
    // Released whatever the checks said, since r_delrec takes its own hold. A failed release
    // replaces the earlier status, and the deletion does not start.
    int32_t rel = dio_release(dba, 1);
    if (rel != 0)
      status = rel;
  }
  if (status != 0)
    goto done;

  if ((status = r_delrec(rec, dba)) != 0)
    goto done;

  {
    const DB_ENTRY *db = t->cur_db_entry;
    for (int32_t s = db->db_first_set; s < db->db_first_set + db->db_set_count;
         s++) {
      // Deleting the current owner clears the set stamp too. Deleting the current member clears
      // only the member entries, so a different record that is current owner stays current.
      if (t->cur_owner[s] == dba) {
        t->cur_owner[s] = 0;
        if (t->records_stamped && t->owner_stamp != NULL)
          t->owner_stamp[s] = 0;
        if (t->sets_stamped && t->set_stamp != NULL)
          t->set_stamp[s] = 0;
      }
      if (t->cur_member[s] == dba) {
        t->cur_member[s] = 0;
        if (t->records_stamped && t->member_stamp != NULL)
          t->member_stamp[s] = 0;
      }
    }
  }
  t->cur_record = 0;
  t->record_stamp = 0;
  status = 0;

done:
  db_status = status;
  return db_exit(status);
}

}  /* extern "C" */
