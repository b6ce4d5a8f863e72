/*
 * key_compound.cpp: key values in stored form. Compound keys are built
 * from their components; a descending component is stored negated
 * (floating point) or complemented (everything else), which restores the
 * value when applied again, so one routine converts both ways.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "key/key.h"

/* 1 for a single character string: a first dimension and no second. */
static int is_string(const FIELD_DEF *f)
{
  return f->fld_type == 'c' && f->fld_dims[0] != 0 && f->fld_dims[1] == 0;
}

/* Element count of a field: the product of its non-zero dimensions. */
static int32_t elements(const FIELD_DEF *f)
{
  int32_t e = 1;
  for (int k = 0; k < 3 && f->fld_dims[k] != 0; k++)
    e *= f->fld_dims[k];
  return e;
}

void key_cmpcpy(char *dst, const char *src, int32_t len)
{
  for (int32_t i = 0; i < len; i++)
    dst[i] = (char)~src[i];
}

void key_acpy(char *dst, const char *src, int32_t len)
{
  int32_t i = 0;
  for (; i < len && src[i] != 0; i++)
    dst[i] = (char)~src[i];
  if (i < len)
    memset(dst + i, 0, (size_t)(len - i));
}

void key_valcpy(const FIELD_DEF *fld, char *dst, const char *src)
{
  if (is_string(fld))
    strncpy(dst, src, (size_t)fld->fld_len);
  else
    memcpy(dst, src, (size_t)fld->fld_len);
}

/* Descending form of component comp (both directions). */
static void desc_copy(const FIELD_DEF *comp, char *dst, const char *src)
{
  int32_t n = elements(comp);
  if (comp->fld_type == 'F' && n * 8 <= comp->fld_len) {
    for (int32_t i = 0; i < n; i++) {
      double v;
      memcpy(&v, src + 8 * i, 8);
      v = 0 - v;
      memcpy(dst + 8 * i, &v, 8);
    }
  } else if (comp->fld_type == 'f' && n * 4 <= comp->fld_len) {
    for (int32_t i = 0; i < n; i++) {
      float v;
      memcpy(&v, src + 4 * i, 4);
      v = 0 - v;
      memcpy(dst + 4 * i, &v, 4);
    }
  } else if (comp->fld_type == 'c' && comp->fld_dims[0] > 1 &&
             comp->fld_dims[1] == 0) {
    key_acpy(dst, src, comp->fld_len);
  } else {
    key_cmpcpy(dst, src, comp->fld_len);
  }
}

/* Converts every component of compound field field from src laid out as a
 * compound value (from_rec 0) or as a record's data area (from_rec 1) into
 * the compound value buf; descending components through desc_copy when
 * transform is set. */
static void components(int32_t field, const char *src, int32_t from_rec,
                       char *buf, int32_t transform)
{
  const TASK *t = &db_global;
  const FIELD_DEF *fld = &t->field_table[field];
  memset(buf, 0, (size_t)fld->fld_len);
  for (int32_t k = fld->fld_offset;
       k >= 0 && k < t->key_count && t->key_table[k].kd_field == field; k++) {
    const KEY_DEF *kd = &t->key_table[k];
    const FIELD_DEF *comp = &t->field_table[kd->kd_component];
    const char *from = src + kd->kd_offset;
    if (from_rec)
      from = src + comp->fld_offset -
             t->record_table[comp->fld_rec].rec_data_offset;
    char *to = buf + kd->kd_offset;
    if (transform && kd->kd_order == 'd')
      desc_copy(comp, to, from);
    else
      key_valcpy(comp, to, from);
  }
}

void key_bldcom(int32_t field, const char *rec, char *buf, int32_t transform)
{
  components(field, rec, 1, buf, transform);
}

int32_t chk_desc_key(int32_t field, const FIELD_DEF *, const void *value,
                     char *buf)
{
  components(field, (const char *)value, 0, buf, 1);
  return 0;
}

void key_fldval(int32_t field, const char *rec, char *buf)
{
  const TASK *t = &db_global;
  const FIELD_DEF *fld = &t->field_table[field];
  if (fld->fld_type == 'k') {
    key_bldcom(field, rec, buf, 1);
    return;
  }
  const char *src =
      rec + fld->fld_offset - t->record_table[fld->fld_rec].rec_data_offset;
  key_valcpy(fld, buf, src);
}
