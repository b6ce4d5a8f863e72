/*
 * rec_create.cpp: creating records, from a full record buffer (d_fillnew)
 * or from key values given one by one (d_setkey, d_makenew), and freeing
 * those values (sk_free).
 *
 * Both creations check everything that can refuse them before a slot is
 * allocated; a failure after that (a key file that cannot take the entry)
 * removes the record again, keys and slot.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"
#include "record/record.h"

/* The d_setkey entry of global field field, or null. */
static SK_ENTRY *sk_find(int32_t field)
{
  for (LL_NODE *n = db_global.setkey_list.head; n != NULL; n = n->next) {
    SK_ENTRY *e = (SK_ENTRY *)n->data;
    if (e != NULL && e->field == field)
      return e;
  }
  return NULL;
}

/* In shared mode: write access to the record type's data file and to the
 * key file of every key a new record gets (the non-optional ones); end is
 * r_field_end(rec). */
static int32_t create_allowed(int32_t rec, int32_t end)
{
  TASK *t = &db_global;
  const RECORD_DEF *rd = &t->record_table[rec];
  int32_t status = r_may_write(rd->rec_file);
  for (int32_t f = rd->rec_first_field; status == 0 && f < end; f++) {
    const FIELD_DEF *fd = &t->field_table[f];
    if (fd->fld_key != 'n' && r_optkey_no(fd) == 0)
      status = r_may_write(fd->fld_keyfile);
  }
  return status;
}

/* Allocates and initialises a slot for global record type rec: zeroed,
 * type word, own address, creation and update stamps, and empty links of
 * the timestamped sets it owns (when sets are stamped). On success the slot
 * is held (*slot) and *stamp is the record's stamp (0 when the type is not
 * timestamped). On failure nothing stays held and the slot is freed again
 * when it had been allocated. */
static int32_t new_slot(int32_t rec, DBA *dba, char **slot, uint32_t *stamp)
{
  TASK *t = &db_global;
  const RECORD_DEF *rd = &t->record_table[rec];
  const DB_ENTRY *db = t->cur_db_entry;
  int32_t n = 0;
  int32_t status = dio_pzalloc(rd->rec_file, &n);
  if (status != 0)
    return status;
  *dba = rs_make_dba(rd->rec_file - db->db_first_file, n);
  if ((status = dio_read(*dba, slot, 1)) != 0) {
    dio_pzdel(rd->rec_file, n);
    return status;
  }

  char *s = *slot;
  memset(s, 0, (size_t)rd->rec_slot_len);
  rs_set_type(s, (int16_t)(rec - db->db_first_record));
  rs_put32(s, RS_OWN_DBA, *dba);
  *stamp = 0;
  if (rd->rec_flags & REC_FLAG_STAMPED) {
    *stamp = dio_pzgetts(rd->rec_file);
    rs_put32(s, RS_CREATE_STAMP, *stamp);
    rs_put32(s, RS_UPDATE_STAMP, *stamp);
  }
  if (t->sets_stamped) {
    SET_LINK link = {0, 0, 0, dio_pzgetts(rd->rec_file)};
    for (int32_t set = db->db_first_set;
         set < db->db_first_set + db->db_set_count; set++) {
      const SET_DEF *sd = &t->set_table[set];
      if (sd->set_owner != rec || !(sd->set_flags & SET_FLAG_STAMPED))
        continue;
      if ((status = r_pset(set, s, &link)) != 0) {
        dio_release(*dba, 1);
        dio_pzdel(rd->rec_file, n);
        return status;
      }
    }
  }
  return 0;
}

/* Removes a record whose creation failed after its slot was allocated and
 * initialised: drops the creator's hold, deletes the keys inserted so far
 * and frees the slot. Returns status (the creation's failure). */
static int32_t undo_create(int32_t rec, DBA dba, int32_t status)
{
  dio_write(dba, 1);
  r_delrec(rec, dba);
  db_status = status;
  return status;
}

/* Makes the new record current; its stamp becomes the record stamp. */
static void new_current(DBA dba, uint32_t stamp)
{
  db_global.cur_record = dba;
  if (db_global.records_stamped)
    db_global.record_stamp = stamp;
}

/* The field at the end of the record's data area when it is a string
 * (character field without a second dimension), or null; end is
 * r_field_end(rec). */
static const FIELD_DEF *tail_string(int32_t rec, int32_t end)
{
  TASK *t = &db_global;
  const RECORD_DEF *rd = &t->record_table[rec];
  for (int32_t f = end - 1; f >= rd->rec_first_field; f--) {
    const FIELD_DEF *fd = &t->field_table[f];
    if (fd->fld_type == 'k')
      continue;
    if (fd->fld_type == 'c' && fd->fld_dims[1] == 0 &&
        fd->fld_offset + fd->fld_len == rd->rec_slot_len)
      return fd;
    return NULL;
  }
  return NULL;
}

extern "C" {

HYDB_API int d_fillnew(int rec, const void *buf, int dbn)
{
  int32_t status = db_enter_fast(API_D_FILLNEW, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  int32_t ri = 0;
  RECORD_DEF *rd = NULL;
  DBA dba = 0;
  char *slot = NULL;
  uint32_t stamp = 0;
  const char *data = (const char *)buf;
  char value[KEY_MAX_LEN];
  int32_t end = 0, rec_end = 0, field_limit = 0;

  if ((status = nrec_check(rec, &ri, &rd)) != 0)
    goto done;
  if (rd->rec_field_count == -1) {
    status = dberr(S_DELSYS);
    goto done;
  }
  if (rd->rec_field_count > 0 && data == NULL) {
    status = dberr(S_INVPTR);
    goto done;
  }
  /* r_field_end once: the shared-mode check and the tail string need the
   * record type's whole field range, the key loops its part inside the
   * current database. */
  rec_end = r_field_end(ri);
  end = rec_end;
  field_limit = t->cur_db_entry->db_first_field + t->cur_db_entry->db_field_count;
  if (end > field_limit)
    end = field_limit;

  /* Unique keys first: a value another record holds creates nothing. */
  for (int32_t f = rd->rec_first_field; f < end; f++) {
    const FIELD_DEF *fd = &t->field_table[f];
    if (fd->fld_key != 'u' || r_optkey_no(fd) != 0)
      continue;
    const char *v = data + (fd->fld_offset - rd->rec_data_offset);
    if (fd->fld_type == 'k') {
      key_bldcom(f, data, value, 0);
      v = value;
    }
    if ((status = key_unique_taken(f, v)) != 0)
      goto done;
  }
  if ((status = create_allowed(ri, rec_end)) != 0)
    goto done;
  if ((status = new_slot(ri, &dba, &slot, &stamp)) != 0)
    goto done;

  if (rd->rec_field_count > 0) {
    const FIELD_DEF *ts = tail_string(ri, rec_end);
    int32_t n = rd->rec_slot_len - rd->rec_data_offset;
    if (ts != NULL)
      n -= ts->fld_len;
    memcpy(slot + rd->rec_data_offset, data, (size_t)n);
    if (ts != NULL) {
      /* The caller's string need only be terminated: bytes after its
       * terminator are not stored. */
      const char *src = data + (ts->fld_offset - rd->rec_data_offset);
      size_t len = strnlen(src, (size_t)ts->fld_len);
      memcpy(slot + ts->fld_offset, src, len);
    }
  }

  for (int32_t f = rd->rec_first_field; f < end; f++) {
    const FIELD_DEF *fd = &t->field_table[f];
    if (fd->fld_key == 'n' || r_optkey_no(fd) != 0)
      continue;
    key_fldval(f, slot + rd->rec_data_offset, value);
    if ((status = key_insert(f, value, dba)) != 0) {
      status = undo_create(ri, dba, status);
      goto done;
    }
  }

  if ((status = dio_write(dba, 1)) != 0)
    goto done;
  new_current(dba, stamp);

done:
  db_status = status;
  return db_exit_fast(status);
}

HYDB_API int d_setkey(int fld, const void *value, int dbn)
{
  int32_t status = db_enter(API_D_SETKEY, dbn);
  if (status != 0)
    return status;
  int32_t ri = 0, fi = 0;
  RECORD_DEF *rd = NULL;
  FIELD_DEF *fd = NULL;
  SK_ENTRY *e = NULL;

  if ((status = nfld_check(fld, &ri, &fi, &rd, &fd)) != 0)
    goto done;
  if (fd->fld_key == 'n') {
    status = dberr(S_NOTKEY);
    goto done;
  }
  if (value == NULL) {
    status = dberr(S_INVPTR);
    goto done;
  }
  if ((e = sk_find(fi)) == NULL) {
    e = (SK_ENTRY *)d_alloc(sizeof(SK_ENTRY));
    if (e == NULL) {
      status = dberr(S_NOMEMORY);
      goto done;
    }
    e->field = fi;
    e->value = (char *)d_alloc((uint32_t)fd->fld_len + 1);
    if (e->value == NULL) {
      d_free(&e);
      status = dberr(S_NOMEMORY);
      goto done;
    }
    if ((status = ll_prepend(&db_global.setkey_list, e)) != 0) {
      d_free(&e->value);
      d_free(&e);
      goto done;
    }
  }

  memset(e->value, 0, (size_t)fd->fld_len + 1);
  if (fd->fld_type == 'c' && fd->fld_dims[1] == 0) {
    if (fd->fld_dims[0] == 0)
      e->value[0] = *(const char *)value;
    else
      memcpy(e->value, value, strnlen((const char *)value, (size_t)fd->fld_len));
  } else {
    memcpy(e->value, value, (size_t)fd->fld_len);
  }
  status = 0;

done:
  db_status = status;
  return db_exit(status);
}

HYDB_API int d_makenew(int rec, int dbn)
{
  int32_t status = db_enter(API_D_MAKENEW, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  int32_t ri = 0, end = 0;
  RECORD_DEF *rd = NULL;
  DBA dba = 0;
  char *slot = NULL;
  uint32_t stamp = 0;

  if ((status = nrec_check(rec, &ri, &rd)) != 0)
    goto done;
  if (rd->rec_field_count == -1) {
    status = dberr(S_DELSYS);
    goto done;
  }
  if (rd->rec_flags & REC_FLAG_COMPOUND) {
    status = dberr(S_COMKEY);
    goto done;
  }
  end = r_field_end(ri);

  /* Every value the record needs, and no unique clash, before a slot is
   * taken: a unique key needs its value even when it is optional. */
  for (int32_t f = rd->rec_first_field; f < end; f++) {
    const FIELD_DEF *fd = &t->field_table[f];
    if (fd->fld_key == 'n')
      continue;
    SK_ENTRY *e = sk_find(f);
    if (e == NULL && (fd->fld_key == 'u' || r_optkey_no(fd) == 0)) {
      status = dberr(S_KEYREQD);
      goto done;
    }
    /* key_unique_taken is the d_keyfind of the value nested in this call
     * without that call's frame and field checks: f is a key field of a
     * record type of the current database (no compound keys here). */
    if (fd->fld_key == 'u' && (status = key_unique_taken(f, e->value)) != 0)
      goto done;
  }
  if ((status = create_allowed(ri, end)) != 0)
    goto done;
  if ((status = new_slot(ri, &dba, &slot, &stamp)) != 0)
    goto done;

  for (int32_t f = rd->rec_first_field; f < end; f++) {
    const FIELD_DEF *fd = &t->field_table[f];
    if (fd->fld_key == 'n' || r_optkey_no(fd) != 0)
      continue;
    SK_ENTRY *e = sk_find(f);
    if ((status = key_insert(f, e->value, dba)) != 0) {
      status = undo_create(ri, dba, status);
      goto done;
    }
    memcpy(slot + fd->fld_offset, e->value, (size_t)fd->fld_len);
  }

  if ((status = dio_write(dba, 1)) != 0)
    goto done;
  new_current(dba, stamp);

done:
  db_status = status;
  return db_exit(status);
}

void sk_free(void)
{
  LL_LIST *list = &db_global.setkey_list;
  for (LL_NODE *n = list->head; n != NULL; n = n->next) {
    SK_ENTRY *e = (SK_ENTRY *)n->data;
    if (e != NULL) {
      d_free(&e->value);
      d_free(&e);
    }
    n->data = NULL;
  }
  ll_free(list);
}

}  /* extern "C" */
