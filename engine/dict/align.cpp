/*
 * align.cpp: the check that a database's field layout matches the
 * program's structure alignment, and its replaceable hooks.
 *
 * The per-type rule (CalcAlignment): each element type aligns to its own
 * size: 'c' 1, 's' 2, 'i' 'l' 'd' 'f' 4, 'F' 8. A group aligns to the
 * largest alignment of its elements; its alignment is taken from the hook
 * itself (the rounding of offset 1), so that a replaced calc_alignment
 * governs groups too. Sizes are computed in 64 bits and saturate at
 * INT32_MAX, so absurd dimensions give a mismatch, never an overflow.
 */
#include <stdint.h>

#include "task.h"
#include "frame.h"
#include "dict.h"

HYDB_API CHECK_ALIGNMENT_FN check_alignment = CheckAlignment;
HYDB_API CALC_ALIGNMENT_FN calc_alignment = CalcAlignment;

int32_t dict_type_align(int32_t type)
{
  switch (type) {
  case 'c': return 1;
  case 's': return 2;
  case 'i': case 'l': case 'd': case 'f': return 4;
  case 'F': return 8;
  default: return 0;
  }
}

static int64_t round_up(int64_t v, int64_t align)
{
  return align > 1 ? (v + align - 1) / align * align : v;
}

static int32_t saturate(int64_t v)
{
  return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

/* Product of the non-zero dimensions (1 for a scalar). */
static int64_t dims_product(const int16_t *dims)
{
  int64_t n = 1;
  for (int32_t k = 0; k < 3; k++)
    if (dims != NULL && dims[k] > 0)
      n *= dims[k];
  return n;
}

HYDB_API int32_t CalcAlignment(int32_t *offset, int32_t *size, int32_t type,
                               const int16_t *dims, int32_t flags)
{
  (void)flags;
  int32_t align = dict_type_align(type);
  if (align == 0)
    return S_INVFLD;
  *offset = saturate(round_up(*offset, align));
  *size = saturate(align * dims_product(dims));
  return 0;
}

/* Walk state of one database's fields. */
typedef struct ALIGN_WALK {
  int32_t rec;              /* record type being walked, -1 before the first */
  int64_t run;              /* running data offset in that record */
  int32_t group;            /* field index of the open group, -1 none */
  int64_t group_off;        /* running offset inside the group */
  int32_t group_align;
} ALIGN_WALK;

/* Offset and size of a field by the hook, starting from offset at. Returns
 * 0 with *off and *size set, or -1 when the hook refuses the type. */
static int32_t place(const FIELD_DEF *f, int64_t at, int64_t *off,
                     int64_t *size)
{
  int32_t o = saturate(at), s = 0;
  if (calc_alignment(&o, &s, f->fld_type, f->fld_dims, f->fld_flags) != 0)
    return -1;
  *off = o;
  *size = s;
  return 0;
}

/* Alignment of a type by the hook: where offset 1 is rounded to. */
static int32_t hook_align(const FIELD_DEF *f)
{
  int32_t o = 1, s = 0;
  if (calc_alignment(&o, &s, f->fld_type, f->fld_dims, f->fld_flags) != 0)
    return -1;
  return o < 1 ? 1 : o;
}

/* Closes the open group: its padded size times its dimensions must be its
 * length. Returns 0 or -1. */
static int32_t end_group(ALIGN_WALK *w)
{
  if (w->group < 0)
    return 0;
  const FIELD_DEF *g = &db_global.field_table[w->group];
  int64_t len = round_up(w->group_off, w->group_align) * dims_product(g->fld_dims);
  w->group = -1;
  if (len != g->fld_len)
    return -1;
  w->run += len;
  return 0;
}

/* Closes the record type being walked: its data must end at its slot end. */
static int32_t end_record(ALIGN_WALK *w)
{
  if (end_group(w) != 0)
    return -1;
  if (w->rec < 0)
    return 0;
  const RECORD_DEF *r = &db_global.record_table[w->rec];
  return w->run == r->rec_slot_len - r->rec_data_offset ? 0 : -1;
}

/* One field of the walk. Returns 0 or -1 for a mismatch. */
static int32_t walk_field(const DB_ENTRY *db, ALIGN_WALK *w, int32_t f)
{
  const TASK *t = &db_global;
  const FIELD_DEF *fld = &t->field_table[f];
  int32_t key_end = db->db_first_key + db->db_key_count;
  int32_t fld_end = db->db_first_field + db->db_field_count;
  if (fld->fld_rec != w->rec) {
    if (end_record(w) != 0)
      return -1;
    w->rec = fld->fld_rec;
    w->run = 0;
  }
  const RECORD_DEF *rec = &t->record_table[w->rec];
  int64_t want = (int64_t)fld->fld_offset - rec->rec_data_offset;
  int64_t off, size;

  if (fld->fld_flags & FLD_FLAG_ELEMENT) {
    if (w->group < 0 || place(fld, w->group_off, &off, &size) != 0)
      return -1;
    if (w->run + off + rec->rec_data_offset != fld->fld_offset ||
        size != fld->fld_len)
      return -1;
    w->group_off = off + size;
    return 0;
  }
  if (end_group(w) != 0)
    return -1;
  if (fld->fld_type == 'g') {
    int32_t align = 1;
    for (int32_t e = f + 1; e < fld_end; e++) {
      const FIELD_DEF *el = &t->field_table[e];
      if (!(el->fld_flags & FLD_FLAG_ELEMENT) || el->fld_rec != fld->fld_rec)
        break;
      int32_t a = hook_align(el);
      if (a < 0)
        return -1;
      if (a > align)
        align = a;
    }
    w->run = round_up(w->run, align);
    if (w->run != want)
      return -1;
    w->group = f;
    w->group_off = 0;
    w->group_align = align;
    return 0;
  }
  if (fld->fld_type == 'k') {
    int64_t comp_off = 0;
    for (int32_t k = fld->fld_offset;
         k >= db->db_first_key && k < key_end && t->key_table[k].kd_field == f;
         k++) {
      const KEY_DEF *kd = &t->key_table[k];
      const FIELD_DEF *comp = &t->field_table[kd->kd_component];
      if (place(comp, comp_off, &off, &size) != 0)
        return -1;
      if (off != kd->kd_offset || size != comp->fld_len)
        return -1;
      comp_off = off + size;
    }
    return comp_off == fld->fld_len ? 0 : -1;
  }
  if (place(fld, w->run, &off, &size) != 0)
    return -1;
  if (off != want || size != fld->fld_len)
    return -1;
  w->run = off + size;
  return 0;
}

HYDB_API int32_t CheckAlignment(int32_t dbn)
{
  TASK *t = &db_global;
  if (dbn == -1)
    dbn = t->selected_db;
  if (dbn < 0 || dbn >= t->db_count)
    return dberr(S_INVDB);
  if (calc_alignment == NULL)
    return 0;
  const DB_ENTRY *db = &t->db_table[dbn];
  ALIGN_WALK w = {-1, 0, -1, 0, 1};
  for (int32_t f = db->db_first_field;
       f < db->db_first_field + db->db_field_count; f++)
    if (walk_field(db, &w, f) != 0)
      return dberr(S_ALIGNMENT);
  if (end_record(&w) != 0)
    return dberr(S_ALIGNMENT);
  return 0;
}

HYDB_API int d_check_alignment(int dbn)
{
  int32_t status = db_enter(API_D_CHECK_ALIGNMENT, dbn);
  if (status != 0)
    return status;
  status = check_alignment != NULL ? check_alignment(db_global.cur_db) : 0;
  return db_exit(status);
}

HYDB_API int d_set_alignment_proc(void *check_proc, void *calc_proc)
{
  /* The hooks are replaced by assigning check_alignment and calc_alignment;
   * this older entry is kept for callers and changes nothing. */
  (void)check_proc;
  (void)calc_proc;
  return 0;
}
