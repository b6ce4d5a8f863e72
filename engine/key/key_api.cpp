/*
 * key_api.cpp: finding records by key value, walking a key field in
 * order, reading the current key value, and positioning every key of the
 * current record (d_curkey).
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "slots/slots.h"
#include "key/key.h"
#include "key/key_step.h"

int32_t key_api_field(int32_t fld, int32_t *field, FIELD_DEF **def)
{
  int32_t ri = 0;
  RECORD_DEF *rd = NULL;
  int32_t st = nfld_check(fld, &ri, field, &rd, def);
  if (st != 0)
    return st;
  if ((*def)->fld_key == 'n')
    return dberr(S_NOTKEY);
  return 0;
}

/* key_field's checks and context derivation: see key_field. Kept out of
 * line so that the remembered case stays small where it is inlined. */
static __attribute__((noinline)) int32_t key_field_check(int32_t fld, int32_t *field,
                                                         const FIELD_DEF **def)
{
  int32_t fi = 0;
  FIELD_DEF *fd = NULL;
  int32_t st = key_api_field(fld, &fi, &fd);
  if (st != 0)
    return st;
  if ((st = key_init(fi)) != 0)
    return st;
  key_ctx.api_fld = fld;
  key_ctx.api_db = db_global.cur_db_entry;
  *field = fi;
  if (def != NULL)
    *def = fd;
  return 0;
}

/* Checks API field number fld of the current database as a key field and
 * sets the search context. *field and *def receive its global index and
 * definition. Returns 0, -5 or -17 (raised). */
static inline int32_t key_field(int32_t fld, int32_t *field, const FIELD_DEF **def)
{
  /* Fast path: the context was derived for this API field of the current
   * database by an earlier key_field and nothing has replaced it since.
   * key_init clears api_db whenever it derives another context, and
   * key_close (any close) clears cfld_ptr and api_db; the table pointers
   * are compared because an open of another database may move them, as
   * key_init's own check does. The field's number, definition and key
   * kind were checked then and cannot change while the database stays
   * open. */
  TASK *t = &db_global;
  const FIELD_DEF *cf = key_ctx.cfld_ptr;
  if (fld == key_ctx.api_fld && key_ctx.api_db == t->cur_db_entry &&
      key_ctx.api_db != NULL && cf != NULL &&
      cf == &t->field_table[key_ctx.fldno] &&
      key_ctx.curkey == &t->key_curr[key_ctx.keyno]) {
    *field = key_ctx.fldno;
    if (def != NULL)
      *def = cf;
    return 0;
  }
  return key_field_check(fld, field, def);
}

/* make_current for timestamped records: see make_current. */
static __attribute__((noinline)) int32_t make_current_stamped(DBA dba)
{
  TASK *t = &db_global;
  t->cur_record = dba;
  char *slot = NULL;
  int16_t unchecked = dio_unchecked_begin();
  int32_t st = dio_read(dba, &slot, 0);
  dio_unchecked_end(unchecked);
  if (st != 0)
    return st;
  int16_t type = rs_rtype(slot);
  const DB_ENTRY *db = t->cur_db_entry;
  if (type < 0 || type >= db->db_record_count)
    return dberr(S_INVADDR);
  t->record_stamp = r_slot_ustamp(db->db_first_record + type, slot);
  db_status = 0;
  return 0;
}

/* Makes dba the current record and refreshes record_stamp from its slot
 * when records are timestamped. The slot is read without the shared-mode
 * lock check: stamps exist to detect changes without locking. Without
 * stamps nothing is read, inline. */
static inline int32_t make_current(DBA dba)
{
  TASK *t = &db_global;
  if (t->records_stamped)
    return make_current_stamped(dba);
  t->cur_record = dba;
  return 0;
}

/* The stored form of application value value of global key field field
 * (definition fd, the search context's field) into buf (fld_len bytes). A
 * plain integer (the context's int_kind) is key_valcpy's byte copy,
 * inline. */
static inline void stored_value(int32_t field, const FIELD_DEF *fd, const void *value,
                                char *buf)
{
  if (key_ctx.int_kind != 0)
    key_copy_short(buf, (const char *)value, (size_t)key_ctx.key_len);
  else if (fd->fld_type == 'k')
    chk_desc_key(field, fd, value, buf);
  else
    key_valcpy(fd, buf, (const char *)value);
}

HYDB_API int d_keyfind(int fld, const void *value, int dbn)
{
  int32_t st = db_enter_fast(API_D_KEYFIND, dbn);
  if (st != 0)
    return st;
  int32_t field = 0;
  const FIELD_DEF *fd = NULL;
  if ((st = key_field(fld, &field, &fd)) != 0)
    return db_exit_fast(st);
  if (value == NULL)
    return db_exit_fast(key_boundary(KEY_CLEAR, NULL));
  /* A local copy in stored form: the caller's value may be a short string
   * and is never read beyond its terminator. */
  char buf[KEY_MAX_LEN];
  stored_value(field, fd, value, buf);
  DBA dba = 0;
  st = key_locpos(buf, &dba);
  if (st == 0)
    st = make_current(dba);
  return db_exit_fast(st);
}

int32_t key_unique_taken(int32_t field, const void *value)
{
  /* What d_keyfind(field's API number, value) nested in the caller's frame
   * does, without its frame and field-number checks: the caller's field is
   * a key field of the current database, so those checks pass, the frame
   * of a nested call changes nothing (no call is counted, errors stay
   * pending for the outermost exit), and the descent, the currency and the
   * record read of a found entry are the same calls. */
  TASK *t = &db_global;
  int32_t st = key_init(field);
  if (st != 0)
    return st;
  const FIELD_DEF *fd = key_ctx.cfld_ptr;
  char buf[KEY_MAX_LEN];
  stored_value(field, fd, value, buf);
  DBA saved = t->cur_record, dba = 0;
  uint32_t saved_stamp = t->record_stamp;
  st = key_locate_new(buf, &dba);
  if (st == 0)
    st = make_current(dba);
  t->cur_record = saved;
  t->record_stamp = saved_stamp;
  if (st == 0)
    return S_DUPLICATE;
  if (st == S_NOTFOUND)
    return 0;
  return st;
}

/* The common body of d_keyfrst, d_keylast (first_last KEY_FIRST /
 * KEY_LAST) and d_keynext, d_keyprev (first_last 0, direction KEY_NEXT /
 * KEY_PREV). Inline in each, so that a step tries the leaf step
 * (key_step.h) before key_scan's full step without a call. */
static inline __attribute__((always_inline)) int key_move(int32_t api, int fld, int dbn,
                                                          int32_t first_last,
                                                          int32_t direction)
{
  int32_t st = db_enter_fast(api, dbn);
  if (st != 0)
    return st;
  int32_t field = 0;
  if ((st = key_field(fld, &field, NULL)) != 0)
    return db_exit_fast(st);
  DBA dba = 0;
  if (first_last != 0)
    st = key_boundary(first_last, &dba);
  else if (!key_leaf_step(direction == KEY_NEXT, &dba, &st))
    st = key_scan(direction, &dba);
  if (st == 0)
    st = make_current(dba);
  return db_exit_fast(st);
}

HYDB_API int d_keyfrst(int fld, int dbn)
{
  return key_move(API_D_KEYFRST, fld, dbn, KEY_FIRST, 0);
}

HYDB_API int d_keylast(int fld, int dbn)
{
  return key_move(API_D_KEYLAST, fld, dbn, KEY_LAST, 0);
}

HYDB_API int d_keynext(int fld, int dbn)
{
  return key_move(API_D_KEYNEXT, fld, dbn, 0, KEY_NEXT);
}

HYDB_API int d_keyprev(int fld, int dbn)
{
  return key_move(API_D_KEYPREV, fld, dbn, 0, KEY_PREV);
}

HYDB_API int d_keyread(void *buf, int dbn)
{
  int32_t st = db_enter(API_D_KEYREAD, dbn);
  if (st != 0)
    return st;
  if (key_ctx.fldno < 0 || (key_ctx.cfld_ptr == NULL && key_init(key_ctx.fldno) != 0))
    return db_exit(db_status = S_KEYSEQ);
  const KEY_CURRENCY *ck = key_ctx.curkey;
  if (ck->status != KEY_ST_ON && ck->status != KEY_ST_BETWEEN &&
      ck->status != KEY_ST_RELOCATE)
    return db_exit(db_status = S_KEYSEQ);
  if (buf == NULL)
    return db_exit(dberr(S_INVPTR));
  const FIELD_DEF *fd = key_ctx.cfld_ptr;
  const char *src = (const char *)db_global.key_slot + KEY_SLOT_VALUE;
  memset(buf, 0, (size_t)fd->fld_len);
  if (fd->fld_type == 'k')
    chk_desc_key(key_ctx.fldno, fd, src, (char *)buf);
  else
    key_valcpy(fd, (char *)buf, src);
  return db_exit(db_status = 0);
}

HYDB_API int d_curkey(int dbn)
{
  int32_t st = db_enter(API_D_CURKEY, dbn);
  if (st != 0)
    return st;
  TASK *t = &db_global;
  DBA cur = t->cur_record;
  if (cur == 0)
    return db_exit(dberr(S_NOCR));
  char *slot = NULL;
  if ((st = dio_read(cur, &slot, 0)) != 0)
    return db_exit(st);
  int16_t type = rs_rtype(slot);
  const DB_ENTRY *db = t->cur_db_entry;
  if (type < 0 || type >= db->db_record_count)
    return db_exit(dberr(S_INVADDR));
  int32_t rec = db->db_first_record + type;
  const char *data = slot + t->record_table[rec].rec_data_offset;
  for (int32_t k = 0; k < t->key_curr_count; k++) {
    KEY_CURRENCY *ck = &t->key_curr[k];
    const FIELD_DEF *fd = &t->field_table[ck->field];
    if (fd->fld_rec != rec || !r_has_key(fd, slot))
      continue;
    key_fldval(ck->field, data, ck->value);
    ck->dba = cur;
    ck->status = KEY_ST_RELOCATE;
  }
  return db_exit(db_status = 0);
}
