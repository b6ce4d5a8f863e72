/*
 * open_curr.cpp: the tables of the databases being opened beyond the
 * dictionary: the loader's run, the cache's per-file tables and the
 * currency tables (initcurr), and the first current database.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "open.h"

int32_t load_tables(void)
{
  int32_t status = inittab();
  if (status == 0)
    status = dio_file_stats_grow();
  if (status == 0)
    status = dio_fd_map_alloc();
  if (status == 0)
    status = initcurr();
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
    status = d_grow((void **)&t->cur_owner, t->set_count, kept, sizeof(DBA));
    if (status == 0)
      status = d_grow((void **)&t->cur_member, t->set_count, kept, sizeof(DBA));
    if (status == 0)
      status = d_grow((void **)&t->set_walk, t->set_count, kept, sizeof(SET_WALK));
    if (status == 0 && t->records_stamped) {
      status = d_grow((void **)&t->owner_stamp, t->set_count,
                    had_owner_stamps ? kept : 0, sizeof(uint32_t));
      if (status == 0)
        status = d_grow((void **)&t->member_stamp, t->set_count,
                      t->member_stamp != NULL ? kept : 0, sizeof(uint32_t));
    }
    if (status == 0 && t->sets_stamped)
      status = d_grow((void **)&t->set_stamp, t->set_count,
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
