/*
 * key_optkey.cpp: optional keys of the current record: store, delete and
 * test. The record's optional-key bit tells whether its entry is in the
 * key file; bit and entry change together.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "slots/slots.h"
#include "key/key.h"

/* Checks shared by the three calls: API field fld is a key field of the
 * current record's type and an optional key; reads the current record's
 * slot (with a hold when hold is set). On success *slot, *field and *fd
 * are set and the slot is held as asked; on failure nothing is held.
 * Returns 0, -5, -17, -7, -38, -37 or a cache status. */
static int32_t optkey_prepare(int fld, int32_t hold, char **slot,
                              int32_t *field, const FIELD_DEF **fdp)
{
  TASK *t = &db_global;
  int32_t fi = 0;
  FIELD_DEF *fd = NULL;
  int32_t st = key_api_field(fld, &fi, &fd);
  if (st != 0)
    return st;
  DBA cur = t->cur_record;
  if (cur == 0)
    return dberr(S_NOCR);
  if ((st = dio_read(cur, slot, hold)) != 0)
    return st;
  int16_t type = rs_rtype(*slot);
  if (type < 0 || t->cur_db_entry->db_first_record + type != fd->fld_rec)
    st = S_BADFIELD;
  else if (r_optkey_no(fd) == 0)
    st = S_NOTOPTKEY;
  if (st != 0) {
    if (hold)
      dio_release(cur, 1);
    return dberr(st);
  }
  *field = fi;
  *fdp = fd;
  return 0;
}

/* In shared mode the record's data file and the key file must both be
 * writable before either changes: the bit is written after the entry, and
 * a refused write of the bit would part the two. Returns 0, -31 or -24
 * (raised). */
static int32_t optkey_writable(const FIELD_DEF *fd)
{
  int32_t st = dio_may_write(db_global.record_table[fd->fld_rec].rec_file);
  if (st == 0)
    st = dio_may_write(fd->fld_keyfile);
  return st == 0 ? 0 : dberr(st);
}

/* Stored key value of field (definition fd) of the record in slot. */
static void slot_value(int32_t field, const FIELD_DEF *fd, const char *slot,
                       char *buf)
{
  const RECORD_DEF *rd = &db_global.record_table[fd->fld_rec];
  key_fldval(field, slot + rd->rec_data_offset, buf);
}

HYDB_API int d_keystore(int fld, int dbn)
{
  int32_t st = db_enter(API_D_KEYSTORE, dbn);
  if (st != 0)
    return st;
  DBA cur = db_global.cur_record;
  char *slot = NULL;
  int32_t field = 0;
  const FIELD_DEF *fd = NULL;
  if ((st = optkey_prepare(fld, 1, &slot, &field, &fd)) != 0)
    return db_exit(st);
  if (r_tstopt(fd, slot) == S_DUPLICATE) {
    dio_release(cur, 1);
    return db_exit(db_status = 0);
  }
  char value[KEY_MAX_LEN];
  slot_value(field, fd, slot, value);
  if (fd->fld_key == 'u') {
    /* The value is already in stored form: it is looked up as it is, and
     * the current record stays as it was. */
    DBA found = 0;
    if ((st = key_init(field)) == 0)
      st = key_locpos(value, &found);
    if (st < 0 || st == 0) {
      dio_release(cur, 1);
      return db_exit(st == 0 ? (db_status = S_DUPLICATE) : st);
    }
  }
  if ((st = optkey_writable(fd)) == 0)
    st = key_insert(field, value, cur);
  if (st != 0) {
    dio_release(cur, 1);
    return db_exit(st);
  }
  r_setopt(fd, slot);
  return db_exit(dio_write(cur, 1));
}

HYDB_API int d_keydel(int fld, int dbn)
{
  int32_t st = db_enter(API_D_KEYDEL, dbn);
  if (st != 0)
    return st;
  DBA cur = db_global.cur_record;
  char *slot = NULL;
  int32_t field = 0;
  const FIELD_DEF *fd = NULL;
  if ((st = optkey_prepare(fld, 1, &slot, &field, &fd)) != 0)
    return db_exit(st);
  if (r_tstopt(fd, slot) != S_DUPLICATE) {
    dio_release(cur, 1);
    return db_exit(db_status = S_NOTFOUND);
  }
  char value[KEY_MAX_LEN];
  slot_value(field, fd, slot, value);
  if ((st = optkey_writable(fd)) == 0)
    st = key_delete(field, value, cur);
  if (st != 0) {
    dio_release(cur, 1);
    return db_exit(st);
  }
  r_clropt(fd, slot);
  return db_exit(dio_write(cur, 1));
}

HYDB_API int d_keyexist(int fld, int dbn)
{
  int32_t st = db_enter(API_D_KEYEXIST, dbn);
  if (st != 0)
    return st;
  char *slot = NULL;
  int32_t field = 0;
  const FIELD_DEF *fd = NULL;
  if ((st = optkey_prepare(fld, 0, &slot, &field, &fd)) != 0)
    return db_exit(st);
  st = r_tstopt(fd, slot) == S_DUPLICATE ? 0 : S_NOTFOUND;
  return db_exit(db_status = st);
}
