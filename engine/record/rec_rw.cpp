/*
 * rec_rw.cpp: reading and rewriting the current record, whole
 * (d_recread, d_recwrite) or one field (d_crread, d_crwrite).
 *
 * The reads suspend the shared-mode lock check (r_read_nolock); the writes
 * read with hold under the check and validate everything before the first
 * change (design note in record.h).
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"
#include "record/record.h"
#include "slots/slot_fast.h"

/* The checks every call on the current record makes before it reads the
 * slot, in this order: a current record (-7), a valid address (-6) and the
 * caller's buffer (-49). Returns 0 or the status raised. */
static int32_t check_current(DBA dba, const void *buf)
{
  if (dba == 0)
    return dberr(S_NOCR);
  int32_t status = check_dba(dba);
  if (status != 0)
    return status;
  if (buf == NULL)
    return dberr(S_INVPTR);
  return 0;
}

/* Releases the caller's hold of dba; a release failure wins over status. */
static int32_t release_with(DBA dba, int32_t status)
{
  int32_t rel = dio_release(dba, 1);
  return rel != 0 ? rel : status;
}

/* Shared mode: may storing value into field fd (global index field) of the
 * record in slot go ahead? Its key files (its own, its group's, its
 * elements') must be writable and the sorted sets it moves the record in
 * must have their owners locked. 0 outside shared mode or when the value
 * does not change. Returns 0, -24, -31 or an r_gmem error. */
static int32_t change_allowed(int32_t field, const FIELD_DEF *fd,
                              const char *slot, const void *value)
{
  TASK *t = &db_global;
  if (t->open_mode != OPEN_MODE_SHARED || !r_fld_differs(fd, slot, value))
    return 0;
  int32_t status = 0;
  if (r_has_key(fd, slot) && (status = r_may_write(fd->fld_keyfile)) != 0)
    return status;
  int32_t g = r_group_of(field);
  if (g >= 0 && r_has_key(&t->field_table[g], slot) &&
      (status = r_may_write(t->field_table[g].fld_keyfile)) != 0)
    return status;
  if ((status = r_sortlock_check(field, fd, slot)) != 0)
    return status;
  if (fd->fld_type == 'g') {
    int32_t end = r_field_end(fd->fld_rec);
    for (int32_t e = field + 1;
         e < end && (t->field_table[e].fld_flags & FLD_FLAG_ELEMENT); e++) {
      const FIELD_DEF *efd = &t->field_table[e];
      const char *part =
          (const char *)value + (efd->fld_offset - fd->fld_offset);
      if (!r_fld_differs(efd, slot, part))
        continue;
      if (r_has_key(efd, slot) &&
          (status = r_may_write(efd->fld_keyfile)) != 0)
        return status;
      if ((status = r_sortlock_check(e, efd, slot)) != 0)
        return status;
    }
  }
  return 0;
}

/* Moves the entry of compound key field (global index field) of the record
 * at dba from its value in the slot to its value in the record buffer buf,
 * when they differ and the key is stored. Returns 0, -910 or a key
 * status. */
static int32_t move_compound(int32_t field, const FIELD_DEF *fd,
                             const char *slot, const char *data,
                             const char *buf, DBA dba)
{
  char old_key[KEY_MAX_LEN], new_key[KEY_MAX_LEN];
  key_bldcom(field, data, old_key, 1);
  key_bldcom(field, buf, new_key, 1);
  if (memcmp(old_key, new_key, (size_t)fd->fld_len) == 0 ||
      !r_has_key(fd, slot))
    return 0;
  int32_t status = key_delete(field, old_key, dba);
  if (status == S_NOTFOUND)
    return dberr(S_KEYERR);
  if (status != 0)
    return status;
  if ((status = key_insert(field, new_key, dba)) != 0)
    key_insert(field, old_key, dba); /* keep the key with the data */
  return status;
}

extern "C" {

HYDB_API int d_recread(void *buf, int dbn)
{
  int32_t status = db_enter_fast(API_D_RECREAD, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  DBA dba = t->cur_record;
  char *slot;        /* set by the read, used only after it succeeded */
  int32_t rec;       /* set by slot_type_fast, used only when it gives 0 */
  int32_t typed = 0; /* slot taken from the scan memo */

  /* The record the last scan step found, unchanged since (the scan memo,
   * record.h): the address and type checks and the page's lookup were
   * made by the step and still hold, so only the hit of this read is
   * counted, as dio_read_pg would (a read without lock check has no
   * shared-mode rule). The slot is live (its type word was checked by the
   * step and is unchanged at this generation), and the memo carries the
   * type's data area and stamp flag: after the lock bit, only the
   * own-address check, the copy and the stamp are left (below). */
  if (dba == scan_memo.dba && scan_memo.gen == db_cache.gen &&
      scan_memo.db == t->cur_db_entry && buf != NULL) {
    dio_count_hit(scan_memo.pg, scan_memo.file, t->data_tag,
                  &db_cache.db_stats);
    slot = scan_memo.slot;
    typed = 1;
    goto read_slot;
  }
  /* check_current with check_dba's common case inline. */
  if (dba == 0) {
    status = dberr(S_NOCR);
    goto done;
  }
  /* The slot the last read or the prefetch memo holds, with check_dba's
   * test in it (cache/dio_recent.h): what the check and the read below
   * would do, without the call. */
  if (buf != NULL && (slot = dio_recent_slot(dba)) != NULL)
    goto read_slot;
  if ((status = check_dba_fast(dba)) != 0)
    goto done;
  if (buf == NULL) {
    status = dberr(S_INVPTR);
    goto done;
  }
  {
    /* r_read_nolock without the hold: nothing between the read and the
     * copy below calls the cache, so the page stays where slot points
     * (dio.h: a pointer read without a hold is valid until the next cache
     * call) and there is no hold to end. */
    int16_t unchecked = dio_unchecked_begin();
    status = dio_read_valid(dba, &slot);
    dio_unchecked_end(unchecked);
    if (status != 0)
      goto done;
  }
read_slot:
  {
    int16_t word = rs_type(slot);
    if (word >= 0)
      t->rlb_status = (word & RS_RLB) ? S_LOCKED : S_UNLOCKED;
  }
  if (typed) {
    if (rs_dba(slot) != dba) {
      status = dberr(S_INVADDR);
      goto done;
    }
    memcpy(buf, slot + scan_memo.data_off, (size_t)scan_memo.data_len);
    if (t->records_stamped)
      t->record_stamp =
          scan_memo.stamped ? rs_get32(slot, RS_UPDATE_STAMP) : 0;
    goto done;
  }
  status = slot_type_fast(dba, slot, &rec);
  if (status == 0 && rs_dba(slot) != dba)
    status = dberr(S_INVADDR);
  if (status == 0) {
    const RECORD_DEF *rd = &t->record_table[rec];
    memcpy(buf, slot + rd->rec_data_offset,
           (size_t)(rd->rec_slot_len - rd->rec_data_offset));
    if (t->records_stamped)
      t->record_stamp = slot_ustamp_fast(rec, slot);
  }

done:
  db_status = status;
  return db_exit_fast(status);
}

HYDB_API int d_recwrite(const void *buf, int dbn)
{
  int32_t status = db_enter(API_D_RECWRITE, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  DBA dba = t->cur_record;
  const char *data = (const char *)buf;
  char *slot = NULL;
  int32_t rec = 0, end = 0;
  const RECORD_DEF *rd = NULL;
  uint32_t stamp = 0;
  char value[KEY_MAX_LEN];

  if ((status = check_current(dba, data)) != 0)
    goto done;
  if ((status = dio_read(dba, &slot, 1)) != 0)
    goto done;
  if ((status = r_slot_type(dba, slot, &rec)) != 0)
    goto fail;
  rd = &t->record_table[rec];
  end = r_field_end(rec);

  /* Validation: nothing changes unless every field may take its value. */
  for (int32_t f = rd->rec_first_field; f < end; f++) {
    const FIELD_DEF *fd = &t->field_table[f];
    if (fd->fld_flags & FLD_FLAG_ELEMENT)
      continue;
    const char *v = data + (fd->fld_offset - rd->rec_data_offset);
    if (fd->fld_type == 'k') {
      key_bldcom(f, data, value, 0);
      v = value;
    }
    if ((status = r_chkfld(f, fd, slot, v)) != 0)
      goto fail;
  }
  if (t->open_mode == OPEN_MODE_SHARED) {
    if ((status = r_may_write(rd->rec_file)) != 0)
      goto fail;
    for (int32_t f = rd->rec_first_field; f < end; f++) {
      const FIELD_DEF *fd = &t->field_table[f];
      if (fd->fld_type == 'k') {
        char old_key[KEY_MAX_LEN];
        key_bldcom(f, slot + rd->rec_data_offset, old_key, 1);
        key_bldcom(f, data, value, 1);
        if (memcmp(old_key, value, (size_t)fd->fld_len) != 0 &&
            r_has_key(fd, slot) &&
            (status = r_may_write(fd->fld_keyfile)) != 0)
          goto fail;
        continue;
      }
      status = change_allowed(f, fd, slot,
                              data + (fd->fld_offset - rd->rec_data_offset));
      if (status != 0)
        goto fail;
    }
  }

  /* Update, last entry first: compound keys (after the fields) are moved
   * while their components still hold the old values. */
  for (int32_t f = end - 1; f >= rd->rec_first_field; f--) {
    const FIELD_DEF *fd = &t->field_table[f];
    if (fd->fld_type == 'k')
      status = move_compound(f, fd, slot, slot + rd->rec_data_offset, data,
                             dba);
    else if (!(fd->fld_flags & FLD_FLAG_ELEMENT))
      status = r_pfld(f, fd, slot,
                      data + (fd->fld_offset - rd->rec_data_offset), &dba);
    if (status != 0)
      goto fail;
  }

  if (rd->rec_flags & REC_FLAG_STAMPED) {
    stamp = dio_pzgetts(rd->rec_file);
    rs_put32(slot, RS_UPDATE_STAMP, stamp);
  }
  if ((status = dio_write(dba, 1)) != 0)
    goto done;
  if (t->records_stamped)
    t->record_stamp = stamp;
  goto done;

fail:
  status = release_with(dba, status);
done:
  db_status = status;
  return db_exit(status);
}

HYDB_API int d_crread(int fld, void *buf, int dbn)
{
  int32_t status = db_enter(API_D_CRREAD, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  int32_t ri = 0, fi = 0;
  RECORD_DEF *rd = NULL;
  FIELD_DEF *fd = NULL;
  DBA dba = t->cur_record;
  char *slot = NULL;

  if ((status = nfld_check(fld, &ri, &fi, &rd, &fd)) != 0)
    goto done;
  if ((status = check_current(dba, buf)) != 0)
    goto done;
  if ((status = r_read_nolock(dba, &slot)) != 0)
    goto done;
  status = r_gfld(fd, slot, buf);
  if (status == 0 && t->records_stamped)
    t->record_stamp = r_slot_ustamp(ri, slot);
  status = release_with(dba, status);

done:
  db_status = status;
  return db_exit(status);
}

int32_t r_field_writable(const FIELD_DEF *fd)
{
  if (fd->fld_type == 'k')
    return dberr(S_ISCOMKEY);
  if (fd->fld_flags & FLD_FLAG_COMPONENT)
    return dberr(S_COMKEY);
  return 0;
}

int32_t r_write_field(int32_t field, const FIELD_DEF *fd, const RECORD_DEF *rd,
                      DBA dba, const void *value, uint32_t *stamp)
{
  TASK *t = &db_global;
  char *slot = NULL;
  int32_t status = dio_read(dba, &slot, 1);
  if (status != 0)
    return status;
  /* r_pfld may move the record in sorted sets and so change currency on
   * the way: it gets the address by value (dba is this call's copy), never
   * a currency entry. */
  if ((status = r_chkfld(field, fd, slot, value)) != 0 ||
      (t->open_mode == OPEN_MODE_SHARED &&
       ((status = r_may_write(rd->rec_file)) != 0 ||
        (status = change_allowed(field, fd, slot, value)) != 0)) ||
      (status = r_pfld(field, fd, slot, value, &dba)) != 0)
    return release_with(dba, status);
  *stamp = 0;
  if (rd->rec_flags & REC_FLAG_STAMPED) {
    *stamp = dio_pzgetts(rd->rec_file);
    rs_put32(slot, RS_UPDATE_STAMP, *stamp);
  }
  return dio_write(dba, 1);
}

HYDB_API int d_crwrite(int fld, const void *value, int dbn)
{
  int32_t status = db_enter(API_D_CRWRITE, dbn);
  if (status != 0)
    return status;
  TASK *t = &db_global;
  int32_t ri = 0, fi = 0;
  RECORD_DEF *rd = NULL;
  FIELD_DEF *fd = NULL;
  DBA dba = t->cur_record;
  uint32_t stamp = 0;

  if ((status = nfld_check(fld, &ri, &fi, &rd, &fd)) != 0 ||
      (status = r_field_writable(fd)) != 0 ||
      (status = check_current(dba, value)) != 0 ||
      (status = r_write_field(fi, fd, rd, dba, value, &stamp)) != 0)
    goto done;
  if (rd->rec_flags & REC_FLAG_STAMPED)
    t->record_stamp = stamp;
done:
  db_status = status;
  return db_exit(status);
}

}  /* extern "C" */
