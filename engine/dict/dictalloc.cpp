/*
 * dictalloc.cpp: growing the dictionary tables (alloc_dict) and the
 * currency tables (initcurr) for the databases being opened.
 */
#include <string.h>

#include "task.h"
#include "frame.h"
#include "dict.h"
#include "open/open.h"
#include "cache/dio.h"

static_assert(sizeof(FILE_STATS) == FILE_STATS_LEN,
              "per-file statistics entries are 124 bytes");

/* Replaces *table by a zero-filled block of count entries of size bytes
 * whose first min(count, kept) entries are copied from the old block, which
 * is freed. count 0 frees the table (null). Returns 0 or -904 (raised; the
 * old table is kept then). */
static int32_t grow(void **table, int32_t count, int32_t kept, size_t size)
{
  if (count <= 0) {
    d_free(table);
    return 0;
  }
  size_t bytes = (size_t)count * size;
  void *block = d_alloc(bytes);
  if (block == NULL)
    return dberr(S_NOMEMORY);
  memset(block, 0, bytes);
  if (kept > count)
    kept = count;
  if (*table != NULL && kept > 0)
    memcpy(block, *table, (size_t)kept * size);
  d_free(table);
  *table = block;
  return 0;
}

int32_t alloc_dict(void)
{
  TASK *t = &db_global;
  int32_t prev[7] = {0, 0, 0, 0, 0, 0, 0};
  if (t->prev_db_count > 0) {
    const DB_ENTRY *last = &t->db_table[t->prev_db_count - 1];
    prev[0] = last->db_first_file + last->db_file_count;
    prev[1] = last->db_first_record + last->db_record_count;
    prev[2] = last->db_first_field + last->db_field_count;
    prev[3] = last->db_first_set + last->db_set_count;
    prev[4] = last->db_first_member + last->db_member_count;
    prev[5] = last->db_first_sort + last->db_sort_count;
    prev[6] = last->db_first_key + last->db_key_count;
  }
  t->prev_file_count = prev[0];
  t->prev_record_count = prev[1];
  t->prev_field_count = prev[2];
  t->prev_set_count = prev[3];
  t->prev_member_count = prev[4];
  t->prev_sort_count = prev[5];
  t->prev_key_count = prev[6];

  /* The log-file entry behind the previous files is copied as well; the
   * first new file overwrites it and the log set-up places it again. */
  int32_t status = grow((void **)&t->file_table, t->file_count + 1,
                        prev[0] > 0 ? prev[0] + 1 : 0, sizeof(FILE_DEF));
  if (status == 0)
    status = grow(&t->file_stats, t->file_count, prev[0], FILE_STATS_LEN);
  /* Record and field tables always exist while a database is open. */
  if (status == 0)
    status = grow((void **)&t->record_table,
                  t->record_count > 0 ? t->record_count : 1, prev[1],
                  sizeof(RECORD_DEF));
  if (status == 0)
    status = grow((void **)&t->field_table,
                  t->field_count > 0 ? t->field_count : 1, prev[2],
                  sizeof(FIELD_DEF));
  if (status == 0)
    status = grow((void **)&t->set_table, t->set_count, prev[3],
                  sizeof(SET_DEF));
  if (status == 0)
    status = grow((void **)&t->member_table, t->member_count, prev[4],
                  sizeof(MEMBER_DEF));
  if (status == 0)
    status = grow((void **)&t->sort_table, t->sort_count, prev[5],
                  sizeof(SORT_DEF));
  if (status == 0)
    status = grow((void **)&t->key_table, t->key_count, prev[6],
                  sizeof(KEY_DEF));
  db_status = status;
  return status;
}

/* Address of the system record of database i (slot 1 of its file), with
 * its record index in *sys_rec; 0 when the database has none. */
static DBA system_dba(int32_t i, int32_t *sys_rec)
{
  const TASK *t = &db_global;
  const DB_ENTRY *db = &t->db_table[i];
  for (int32_t r = db->db_first_record;
       r < db->db_first_record + db->db_record_count; r++) {
    const RECORD_DEF *rec = &t->record_table[r];
    if (rec->rec_field_count == -1) {
      *sys_rec = r;
      return ((DBA)(uint32_t)(rec->rec_file - db->db_first_file) << 24) | 1u;
    }
  }
  *sys_rec = -1;
  return 0;
}

int32_t initcurr(void)
{
  TASK *t = &db_global;
  int32_t status = 0;
  const int32_t first_new = t->prev_db_count;

  for (int32_t i = first_new; i < t->db_count; i++) {
    t->db_table[i].db_saved_record = 0;
    t->db_table[i].db_saved_stamp = 0;
    t->scan_table[i].scan_type = -1;
    t->scan_table[i].scan_dba = 0;
  }
  if (t->set_count != 0) {
    const int32_t kept = t->prev_set_count;
    const int had_owner_stamps = t->owner_stamp != NULL;
    status = grow((void **)&t->cur_owner, t->set_count, kept, sizeof(DBA));
    if (status == 0)
      status = grow((void **)&t->cur_member, t->set_count, kept, sizeof(DBA));
    if (status == 0 && t->records_stamped) {
      status = grow((void **)&t->owner_stamp, t->set_count,
                    had_owner_stamps ? kept : 0, sizeof(uint32_t));
      if (status == 0)
        status = grow((void **)&t->member_stamp, t->set_count,
                      t->member_stamp != NULL ? kept : 0, sizeof(uint32_t));
    }
    if (status == 0 && t->sets_stamped)
      status = grow((void **)&t->set_stamp, t->set_count,
                    t->set_stamp != NULL ? kept : 0, sizeof(uint32_t));
    if (status != 0) {
      db_status = status;
      return status;
    }
  }
  /* The system record is the database's first current record and the
   * current owner of every set it owns. */
  for (int32_t i = first_new; i < t->db_count; i++) {
    DB_ENTRY *db = &t->db_table[i];
    int32_t sys_rec;
    DBA dba = system_dba(i, &sys_rec);
    if (dba == 0)
      continue;
    db->db_system_dba = dba;
    db->db_saved_record = dba;
    for (int32_t s = db->db_first_set;
         s < db->db_first_set + db->db_set_count; s++)
      if (t->set_table[s].set_owner == sys_rec)
        t->cur_owner[s] = dba;
  }
  /* Leaving the database current so far: keep its current record and its
   * stamp, as a database switch of the frame does. */
  if (first_new > 0 && t->cur_db >= 0 && t->cur_db < first_new) {
    t->db_table[t->cur_db].db_saved_record = t->cur_record;
    t->db_table[t->cur_db].db_saved_stamp = t->record_stamp;
  }
  t->cur_db = first_new;
  t->selected_db = first_new;
  t->cur_db_entry = &t->db_table[first_new];
  t->cur_scan = &t->scan_table[first_new];
  t->cur_record = t->db_table[first_new].db_saved_record;
  t->record_stamp = t->db_table[first_new].db_saved_stamp;
  db_status = 0;
  return 0;
}
