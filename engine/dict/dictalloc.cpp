/*
 * dictalloc.cpp: growing the dictionary tables (alloc_dict) for the
 * databases being opened.
 */
#include <string.h>

#include "task.h"
#include "frame.h"
#include "dict.h"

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
  int32_t status = d_grow((void **)&t->file_table, t->file_count + 1,
                        prev[0] > 0 ? prev[0] + 1 : 0, sizeof(FILE_DEF));
  if (status == 0)
    status = d_grow((void **)&t->file_guard, t->file_count, prev[0], sizeof(int16_t));
  /* Record and field tables always exist while a database is open. */
  if (status == 0)
    status = d_grow((void **)&t->record_table,
                  t->record_count > 0 ? t->record_count : 1, prev[1],
                  sizeof(RECORD_DEF));
  if (status == 0)
    status = d_grow((void **)&t->field_table,
                  t->field_count > 0 ? t->field_count : 1, prev[2],
                  sizeof(FIELD_DEF));
  if (status == 0)
    status = d_grow((void **)&t->set_table, t->set_count, prev[3],
                  sizeof(SET_DEF));
  if (status == 0)
    status = d_grow((void **)&t->member_table, t->member_count, prev[4],
                  sizeof(MEMBER_DEF));
  if (status == 0)
    status = d_grow((void **)&t->sort_table, t->sort_count, prev[5],
                  sizeof(SORT_DEF));
  if (status == 0)
    status = d_grow((void **)&t->key_table, t->key_count, prev[6],
                  sizeof(KEY_DEF));
  db_status = status;
  return status;
}

