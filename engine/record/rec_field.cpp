/*
 * rec_field.cpp: fetching, validating and storing one field of a record in
 * its slot, with key upkeep and sorted-set moves.
 */
#include <string.h>

#include "frame.h"
#include "compare/compare.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"
#include "set/set.h"
#include "record/record.h"

/* Cleared only while r_pfld stores the elements of a group one by one, so
 * that an element does not maintain the key of the group it belongs to. */
int32_t struct_key_chk = 1;

/* A null address, for tests of links. */
const DBA zap_dba = 0;

static inline int32_t is_string(const FIELD_DEF *fd)
{
  return fd->fld_type == 'c' && fd->fld_dims[1] == 0;
}

static inline int32_t field_index(const FIELD_DEF *fd)
{
  return (int32_t)(fd - db_global.field_table);
}

extern "C" {

int32_t r_gfld(const FIELD_DEF *fd, const char *slot, void *dest)
{
  TASK *t = &db_global;
  int16_t type = rs_type(slot);
  if (type < 0) {
    db_status = S_DELETED;
    return S_DELETED;
  }
  t->rlb_status = (type & RS_RLB) ? S_LOCKED : S_UNLOCKED;
  int32_t rec = (int32_t)(int16_t)(type & ~RS_RLB) +
                t->cur_db_entry->db_first_record;
  if (fd->fld_rec != rec)
    return dberr(S_INVFLD);
  char *out = (char *)dest;
  if (fd->fld_type == 'k') {
    int32_t field = field_index(fd);
    memset(out, 0, (size_t)fd->fld_len);
    for (int32_t k = fd->fld_offset;
         k < t->key_count && t->key_table[k].kd_field == field; k++) {
      const KEY_DEF *kd = &t->key_table[k];
      const FIELD_DEF *comp = &t->field_table[kd->kd_component];
      memcpy(out + kd->kd_offset, slot + comp->fld_offset,
             (size_t)comp->fld_len);
    }
  } else {
    memcpy(out, slot + fd->fld_offset, (size_t)fd->fld_len);
  }
  db_status = 0;
  return 0;
}

int32_t r_fld_differs(const FIELD_DEF *fd, const char *slot, const void *value)
{
  if (fd->fld_type == 'k')
    return 0;
  const char *old = slot + fd->fld_offset;
  if (is_string(fd))
    return strncmp(old, (const char *)value, (size_t)fd->fld_len) != 0;
  return memcmp(old, value, (size_t)fd->fld_len) != 0;
}

/* Set while r_chkfld checks the elements of a new group value: the group's
 * own key was then checked with the whole value. */
static int32_t whole_group_check = 0;

static void store_at(const FIELD_DEF *fd, char *dst, const void *value);

/* A new value for group element fd (global index field) alone changes the
 * value of its group; when that group is a unique key with an entry, the
 * group value the element would make must not belong to another record.
 * Returns 0, 3 or a look-up error. */
static int32_t chk_group_of_element(int32_t field, const FIELD_DEF *fd,
                                    const char *slot, const void *value)
{
  TASK *t = &db_global;
  int32_t g = r_group_of(field);
  if (g < 0)
    return 0;
  const FIELD_DEF *gfd = &t->field_table[g];
  if (gfd->fld_key != 'u' || !r_has_key(gfd, slot) ||
      gfd->fld_len > KEY_MAX_LEN || fd->fld_offset < gfd->fld_offset ||
      fd->fld_offset + fd->fld_len > gfd->fld_offset + gfd->fld_len)
    return 0;
  /* The group's bytes as they would be after the store. */
  char group[KEY_MAX_LEN];
  memcpy(group, slot + gfd->fld_offset, (size_t)gfd->fld_len);
  store_at(fd, group + (fd->fld_offset - gfd->fld_offset), value);
  if (fldcmp(gfd, group, slot + gfd->fld_offset) == 0)
    return 0;
  return r_unique_taken(r_api_field(g), group);
}

int32_t r_chkfld(int32_t field, const FIELD_DEF *fd, const char *slot,
                 const void *value)
{
  TASK *t = &db_global;
  const RECORD_DEF *rd = &t->record_table[fd->fld_rec];
  if (rs_rtype(slot) != fd->fld_rec - t->cur_db_entry->db_first_record)
    return dberr(S_INVFLD);

  char built[KEY_MAX_LEN];
  const char *stored;
  if (fd->fld_type == 'k') {
    key_bldcom(field, slot + rd->rec_data_offset, built, 0);
    stored = built;
  } else {
    stored = slot + fd->fld_offset;
  }

  int32_t cmp;
  if (fd->fld_key != 'n')
    cmp = fldcmp(fd, value, stored);
  else if (is_string(fd))
    cmp = strncmp((const char *)value, stored, (size_t)fd->fld_len);
  else
    cmp = memcmp(value, stored, (size_t)fd->fld_len);
  if (cmp == 0) {
    db_status = 0;
    return 0;
  }

  if (fd->fld_key == 'u' && r_has_key(fd, slot)) {
    int32_t status = r_unique_taken(r_api_field(field), value);
    if (status != 0) {
      db_status = status;
      return status;
    }
  }

  if (!whole_group_check && (fd->fld_flags & FLD_FLAG_ELEMENT)) {
    int32_t status = chk_group_of_element(field, fd, slot, value);
    if (status != 0) {
      db_status = status;
      return status;
    }
  }

  if (fd->fld_type == 'g') {
    int32_t end = r_field_end(fd->fld_rec);
    int32_t status = 0;
    whole_group_check = 1;
    for (int32_t e = field + 1;
         e < end && (t->field_table[e].fld_flags & FLD_FLAG_ELEMENT); e++) {
      const FIELD_DEF *efd = &t->field_table[e];
      const char *part =
          (const char *)value + (efd->fld_offset - fd->fld_offset);
      if ((status = r_chkfld(e, efd, slot, part)) != 0)
        break;
    }
    whole_group_check = 0;
    if (status != 0)
      return status;
  }
  db_status = 0;
  return 0;
}

int32_t r_group_of(int32_t field)
{
  TASK *t = &db_global;
  const FIELD_DEF *fd = &t->field_table[field];
  if (!(fd->fld_flags & FLD_FLAG_ELEMENT))
    return -1;
  const RECORD_DEF *rd = &t->record_table[fd->fld_rec];
  for (int32_t g = field - 1; g >= rd->rec_first_field; g--)
    if (t->field_table[g].fld_type == 'g')
      return g;
  return -1;
}

int32_t r_sortlock_check(int32_t field, const FIELD_DEF *fd, const char *slot)
{
  TASK *t = &db_global;
  if (t->open_mode != OPEN_MODE_SHARED || !(fd->fld_flags & FLD_FLAG_SORT))
    return 0;
  const DB_ENTRY *db = t->cur_db_entry;
  for (int32_t s = db->db_first_sort; s < db->db_first_sort + db->db_sort_count;
       s++) {
    const SORT_DEF *so = &t->sort_table[s];
    if (so->sort_field != field)
      continue;
    MEMBER_LINK ml;
    int32_t status = r_gmem(so->sort_set, slot, &ml);
    if (status != 0)
      return status;
    if (ml.owner == zap_dba)
      continue;
    int32_t owner_rec = t->set_table[so->sort_set].set_owner;
    int32_t file = t->record_table[owner_rec].rec_file;
    int32_t locked =
        (t->file_lock_count != NULL && t->file_lock_count[file] != 0) ||
        (t->file_excl_count != NULL && t->file_excl_count[file] != 0) ||
        (t->file_table[file].file_flags & FILE_FLAG_STATIC);
    if (!locked)
      return dberr(S_NOTLOCKED);
  }
  return 0;
}

/* key_delete of one entry that must exist: absence is an inconsistency. */
static int32_t delete_existing(int32_t field, const void *value, DBA dba)
{
  int32_t status = key_delete(field, value, dba);
  if (status == S_NOTFOUND)
    return dberr(S_KEYERR);
  return status;
}

/* Stores value as field fd's bytes at dst: a string up to its terminator
 * and zero-filled, a single character as one byte, anything else whole. */
static void store_at(const FIELD_DEF *fd, char *dst, const void *value)
{
  if (fd->fld_type == 'c' && fd->fld_dims[1] == 0) {
    if (fd->fld_dims[0] == 0) {
      dst[0] = ((const char *)value)[0];
    } else {
      /* String semantics: the copy stops at the terminator and the rest
       * of the field is zero-filled. */
      size_t n = strnlen((const char *)value, (size_t)fd->fld_len);
      memcpy(dst, value, n);
      memset(dst + n, 0, (size_t)fd->fld_len - n);
    }
  } else {
    memcpy(dst, value, (size_t)fd->fld_len);
  }
}

/* Stores value into the field's bytes of the slot (no key upkeep). */
static void store_bytes(const FIELD_DEF *fd, char *slot, const void *value)
{
  store_at(fd, slot + fd->fld_offset, value);
}

int32_t r_pfld(int32_t field, const FIELD_DEF *fd, char *slot,
               const void *value, const DBA *dba)
{
  TASK *t = &db_global;
  int32_t status = 0;
  db_status = 0;
  if (!r_fld_differs(fd, slot, value))
    return 0;

  if ((status = r_sortlock_check(field, fd, slot)) != 0)
    return status;

  const char *old = slot + fd->fld_offset;
  if (r_has_key(fd, slot)) {
    /* The key layer takes whole field values: a caller's string may end
     * at its terminator, so it is padded here first. */
    char padded[KEY_MAX_LEN];
    const void *key_value = value;
    if (is_string(fd) && fd->fld_dims[0] != 0) {
      size_t n = strnlen((const char *)value, (size_t)fd->fld_len);
      memcpy(padded, value, n);
      memset(padded + n, 0, (size_t)fd->fld_len - n);
      key_value = padded;
    }
    if ((status = delete_existing(field, old, *dba)) != 0)
      return status;
    if ((status = key_insert(field, key_value, *dba)) != 0) {
      /* Put the old entry back so that the key stays in step with the
       * unchanged field; the first failure is what the caller gets. */
      key_insert(field, old, *dba);
      db_status = status;
      return status;
    }
  }

  int32_t group_key = -1;
  int32_t g = struct_key_chk ? r_group_of(field) : -1;
  if (g >= 0) {
    const FIELD_DEF *gfd = &t->field_table[g];
    if (r_has_key(gfd, slot)) {
      if ((status = delete_existing(g, slot + gfd->fld_offset, *dba)) != 0)
        return status;
      group_key = g;
    }
  }

  if (fd->fld_type == 'g' && fd->fld_dims[0] == 0) {
    int32_t end = r_field_end(fd->fld_rec);
    struct_key_chk = 0;
    for (int32_t e = field + 1;
         e < end && (t->field_table[e].fld_flags & FLD_FLAG_ELEMENT); e++) {
      const FIELD_DEF *efd = &t->field_table[e];
      const char *part =
          (const char *)value + (efd->fld_offset - fd->fld_offset);
      if ((status = r_pfld(e, efd, slot, part, dba)) != 0)
        break;
    }
    struct_key_chk = 1;
    if (status != 0)
      return status;
  } else {
    store_bytes(fd, slot, value);
  }

  if (fd->fld_flags & FLD_FLAG_SORT) {
    const DB_ENTRY *db = t->cur_db_entry;
    for (int32_t s = db->db_first_sort;
         s < db->db_first_sort + db->db_sort_count; s++) {
      const SORT_DEF *so = &t->sort_table[s];
      if (so->sort_field != field)
        continue;
      MEMBER_LINK ml;
      if ((status = r_gmem(so->sort_set, slot, &ml)) != 0)
        return status;
      if (ml.owner == zap_dba)
        continue;
      if ((status = r_sortmove(so->sort_set, ml.owner, *dba)) != 0)
        return status;
    }
  }

  if (group_key >= 0) {
    const FIELD_DEF *gfd = &t->field_table[group_key];
    if ((status = key_insert(group_key, slot + gfd->fld_offset, *dba)) != 0) {
      db_status = status;
      return status;
    }
  }
  db_status = 0;
  return 0;
}

int32_t r_unique_taken(int32_t api_fld, const void *value)
{
  DBA saved = db_global.cur_record;
  uint32_t saved_stamp = db_global.record_stamp;
  int32_t status = d_keyfind(api_fld, value, db_global.cur_db);
  db_global.cur_record = saved;
  db_global.record_stamp = saved_stamp;
  if (status == 0)
    return S_DUPLICATE;
  if (status == S_NOTFOUND)
    return 0;
  return status;
}

}  /* extern "C" */
