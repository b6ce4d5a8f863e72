/*
 * key_build.cpp: d_keybuild, the rebuild of every key file of a database
 * from its data files.
 *
 * Optional keys: a record's optional key is inserted only when its
 * optional-key bit is set, so that the rebuilt key files agree with the
 * bits that d_keystore, d_keydel, d_keyexist, d_curkey and record deletion
 * rely on.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "slots/slots.h"
#include "slots/slots.h"
#include "key/key.h"

/* 1 when some record type stored in global data file file has a key. */
static int file_has_keys(const DB_ENTRY *db, int32_t file)
{
  const TASK *t = &db_global;
  for (int32_t r = db->db_first_record;
       r < db->db_first_record + db->db_record_count; r++) {
    if (t->record_table[r].rec_file != file)
      continue;
    for (int32_t f = t->record_table[r].rec_first_field; f < r_field_end(r); f++)
      if (t->field_table[f].fld_key != 'n')
        return 1;
  }
  return 0;
}

/* Inserts the key entries of every live record of global data file file.
 * Returns 0, -3 (a slot of an unknown record type) or the first failure. */
static int32_t index_file(const DB_ENTRY *db, int32_t file)
{
  TASK *t = &db_global;
  int32_t next = 0;
  int32_t st = dio_pznext((int16_t)file, &next);
  if (st != 0)
    return st;
  char value[KEY_MAX_LEN];
  for (int32_t s = 1; s < next; s++) {
    char *slot = NULL;
    if ((st = dio_slot_read(file, s, &slot, 1)) != 0)
      return st;
    int16_t type = rs_rtype(slot);
    if (type < 0) {
      dio_slot_release(file, s, 1);
      continue;
    }
    if (type >= db->db_record_count) {
      dio_slot_release(file, s, 1);
      return dberr(S_INVREC);
    }
    int32_t rec = db->db_first_record + type;
    const char *data = slot + t->record_table[rec].rec_data_offset;
    DBA dba = rs_make_dba(file - db->db_first_file, s);
    for (int32_t f = t->record_table[rec].rec_first_field; f < r_field_end(rec); f++) {
      const FIELD_DEF *fd = &t->field_table[f];
      if (!r_has_key(fd, slot))
        continue;
      key_fldval(f, data, value);
      if ((st = key_insert(f, value, dba)) != 0) {
        dio_slot_release(file, s, 1);
        return st;
      }
    }
    dio_slot_release(file, s, 1);
  }
  return 0;
}

HYDB_API int d_keybuild(int dbn)
{
  int32_t st = db_enter(API_D_KEYBUILD, dbn);
  if (st != 0)
    return st;
  TASK *t = &db_global;
  const DB_ENTRY *db = t->cur_db_entry;
  int32_t from = db->db_first_file, to = from + db->db_file_count;
  if (t->open_mode == OPEN_MODE_SHARED)
    for (int32_t f = from; f < to; f++)
      if (!dio_excl_locked(f))
        return db_exit(dberr(S_EXCLUSIVE));

  int32_t key_files = 0;
  for (int32_t f = from; f < to; f++) {
    if (t->file_table[f].file_type != 'k')
      continue;
    if ((st = initfile(f)) != 0)
      return db_exit(st);
    key_reset(f);
    key_files++;
  }
  if (key_files == 0)
    return db_exit(db_status = 0);
  for (int32_t f = from; f < to; f++) {
    if (t->file_table[f].file_type != 'd' || !file_has_keys(db, f))
      continue;
    if ((st = index_file(db, f)) != 0)
      return db_exit(st);
  }
  return db_exit(db_status = 0);
}
