/*
 * dictcheck.cpp: the validation pass over the loaded tables of one
 * database. It enforces invariants V1..V8 of dict.h so that no later module
 * can be led outside a table, a slot or a page by a damaged or hostile
 * dictionary. A sound dictionary passes unchanged; anything else is refused
 * with -21 "incompatible dictionary file".
 */
#include <string.h>

#include "task.h"
#include "frame.h"
#include "dict.h"

/* Half-open index range [lo, hi) of one table of the database. */
typedef struct RANGE {
  int32_t lo, hi;
} RANGE;

static int in_range(RANGE r, int32_t v)
{
  return v >= r.lo && v < r.hi;
}

/* A sub-range first .. first + count - 1 of r. With count 0 nothing is read
 * through first, but walkers may still start there: it must lie in r or
 * right at its end. */
static int sub_range(RANGE r, int32_t first, int32_t count)
{
  if (count < 0)
    return 0;
  if (count == 0)
    return first >= r.lo && first <= r.hi;
  return first >= r.lo && first + count <= r.hi;
}

static int is_letter(int c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static int valid_type(int c)
{
  return c != '\0' && strchr("csildfFgk", c) != NULL;
}

/* Fixed part of a slot of record type rec: type word and own address, and
 * the two stamps when the record type is timestamped. */
static int32_t slot_header(const RECORD_DEF *rec)
{
  return (rec->rec_flags & REC_FLAG_STAMPED) ? DICT_SLOT_HEADER_STAMPED
                                             : DICT_SLOT_HEADER;
}

/* A link of len bytes at offset lies inside the slot of rec, after its
 * fixed part. */
static int link_fits(const RECORD_DEF *rec, int32_t offset, int32_t len)
{
  return offset >= slot_header(rec) && offset + len <= rec->rec_slot_len;
}

typedef struct DB_RANGES {
  RANGE file, rec, fld, set, mem, sort, key;
} DB_RANGES;

static int check_file(const FILE_DEF *f)
{
  int32_t slots = f->file_slots, size = f->file_slot_size;
  int32_t page = f->file_page_size;
  if (f->file_state != 'c' || f->file_name[0] == '\0')
    return 0;
  if (slots < 1 || page < DICT_MIN_PAGE_SIZE)
    return 0;
  if (f->file_type == 'd')
    return size >= DICT_SLOT_HEADER &&
           DICT_PAGE_HEADER_LEN + slots * size <= page;
  if (f->file_type == 'k')
    return slots >= DICT_MIN_KEY_SLOTS && size > DICT_KEY_SLOT_EXTRA &&
           DICT_KEY_NODE_EXTRA + slots * size <= page;
  return 0;
}

static int check_record(const DB_RANGES *g, int32_t r)
{
  const TASK *t = &db_global;
  const RECORD_DEF *rec = &t->record_table[r];
  if (!in_range(g->file, rec->rec_file))
    return 0;
  const FILE_DEF *file = &t->file_table[rec->rec_file];
  if (file->file_type != 'd')
    return 0;
  if (rec->rec_slot_len > file->file_slot_size ||
      rec->rec_data_offset < slot_header(rec) ||
      rec->rec_data_offset > rec->rec_slot_len)
    return 0;
  int32_t count = rec->rec_field_count;
  if (count < -1 || !sub_range(g->fld, rec->rec_first_field,
                               count < 0 ? 0 : count))
    return 0;
  for (int32_t f = rec->rec_first_field; f < rec->rec_first_field + count; f++)
    if (t->field_table[f].fld_rec != r)
      return 0;
  return 1;
}

/* Field checks; keys_seen marks the key numbers (relative) in use. */
static int check_field(const DB_RANGES *g, const DB_ENTRY *db, int32_t f,
                       int32_t key_fields, unsigned char *keys_seen)
{
  const TASK *t = &db_global;
  const FIELD_DEF *fld = &t->field_table[f];
  if (!valid_type(fld->fld_type) || !is_letter(fld->fld_key))
    return 0;
  if (fld->fld_len < 0 || fld->fld_dims[0] < 0 || fld->fld_dims[1] < 0 ||
      fld->fld_dims[2] < 0)
    return 0;
  if (!in_range(g->rec, fld->fld_rec))
    return 0;
  const RECORD_DEF *rec = &t->record_table[fld->fld_rec];
  if (f < rec->rec_first_field ||
      f >= rec->rec_first_field + rec->rec_field_count)
    return 0;
  if (fld->fld_type != 'k' &&
      (fld->fld_offset < rec->rec_data_offset ||
       fld->fld_offset + fld->fld_len > rec->rec_slot_len))
    return 0;
  /* An element follows its group or another element of that group. */
  if (fld->fld_flags & FLD_FLAG_ELEMENT) {
    if (f == rec->rec_first_field || fld->fld_type == 'k' ||
        fld->fld_type == 'g')
      return 0;
    const FIELD_DEF *prev = &t->field_table[f - 1];
    if (prev->fld_type != 'g' && !(prev->fld_flags & FLD_FLAG_ELEMENT))
      return 0;
  }
  int32_t optkey = ((uint16_t)fld->fld_flags >> FLD_OPTKEY_SHIFT) & 0x3f;
  if (optkey > 0 && slot_header(rec) + (optkey - 1) / 8 >= rec->rec_slot_len)
    return 0;
  if (fld->fld_key == 'n')
    return fld->fld_type != 'k';

  if (!in_range(g->file, fld->fld_keyfile))
    return 0;
  const FILE_DEF *kf = &t->file_table[fld->fld_keyfile];
  if (kf->file_type != 'k' || fld->fld_len < 1 ||
      fld->fld_len > DICT_MAX_KEY_LEN ||
      fld->fld_len + DICT_KEY_SLOT_EXTRA > kf->file_slot_size)
    return 0;
  int32_t prefix = fld->fld_keyno - db->db_first_keyno;
  if (prefix < 0 || prefix >= key_fields || keys_seen[prefix])
    return 0;
  keys_seen[prefix] = 1;
  if (fld->fld_type == 'k' &&
      (!in_range(g->key, fld->fld_offset) ||
       t->key_table[fld->fld_offset].kd_field != f))
    return 0;
  return 1;
}

static int check_set(const DB_RANGES *g, int32_t s)
{
  const TASK *t = &db_global;
  const SET_DEF *set = &t->set_table[s];
  int32_t order = set->set_order;
  if (order != 'f' && order != 'l' && order != 'n' && order != 'a' &&
      order != 'd')
    return 0;
  if (!in_range(g->rec, set->set_owner))
    return 0;
  int32_t link = (set->set_flags & SET_FLAG_STAMPED) ? DICT_SET_LINK_STAMPED
                                                    : DICT_SET_LINK_LEN;
  if (!link_fits(&t->record_table[set->set_owner], set->set_link_offset, link))
    return 0;
  if (!sub_range(g->mem, set->set_first_member, set->set_member_count))
    return 0;
  /* Sort entries of the set's members must sort this set by fields of the
   * member's own record type. */
  for (int32_t m = set->set_first_member;
       m < set->set_first_member + set->set_member_count; m++) {
    const MEMBER_DEF *mem = &t->member_table[m];
    if (!sub_range(g->sort, mem->mem_first_sort, mem->mem_sort_count))
      return 0;
    for (int32_t k = mem->mem_first_sort;
         k < mem->mem_first_sort + mem->mem_sort_count; k++) {
      const SORT_DEF *srt = &t->sort_table[k];
      if (srt->sort_set != s || !in_range(g->fld, srt->sort_field) ||
          t->field_table[srt->sort_field].fld_rec != mem->mem_rec)
        return 0;
    }
  }
  /* Two members are ordered by comparing their k-th sort fields with the
   * first one's definition over both values: those fields need one type
   * and one length, or the comparison reads past the shorter one. */
  for (int32_t m1 = set->set_first_member;
       m1 < set->set_first_member + set->set_member_count; m1++)
    for (int32_t m2 = m1 + 1;
         m2 < set->set_first_member + set->set_member_count; m2++) {
      const MEMBER_DEF *a = &t->member_table[m1], *b = &t->member_table[m2];
      int32_t n = a->mem_sort_count < b->mem_sort_count ? a->mem_sort_count
                                                        : b->mem_sort_count;
      for (int32_t k = 0; k < n; k++) {
        const FIELD_DEF *fa =
            &t->field_table[t->sort_table[a->mem_first_sort + k].sort_field];
        const FIELD_DEF *fb =
            &t->field_table[t->sort_table[b->mem_first_sort + k].sort_field];
        if (fa->fld_type != fb->fld_type || fa->fld_len != fb->fld_len)
          return 0;
      }
    }
  return 1;
}

static int check_member(const DB_RANGES *g, int32_t m)
{
  const TASK *t = &db_global;
  const MEMBER_DEF *mem = &t->member_table[m];
  if (!in_range(g->rec, mem->mem_rec))
    return 0;
  if (!link_fits(&t->record_table[mem->mem_rec], mem->mem_link_offset,
                 DICT_MEMBER_LINK_LEN))
    return 0;
  return sub_range(g->sort, mem->mem_first_sort, mem->mem_sort_count);
}

static int check_sort(const DB_RANGES *g, int32_t s)
{
  const TASK *t = &db_global;
  const SORT_DEF *srt = &t->sort_table[s];
  return in_range(g->fld, srt->sort_field) &&
         t->field_table[srt->sort_field].fld_type != 'k' &&
         in_range(g->set, srt->sort_set);
}

static int check_key(const DB_RANGES *g, int32_t k)
{
  const TASK *t = &db_global;
  const KEY_DEF *kd = &t->key_table[k];
  if (!in_range(g->fld, kd->kd_field) || !in_range(g->fld, kd->kd_component))
    return 0;
  const FIELD_DEF *key = &t->field_table[kd->kd_field];
  const FIELD_DEF *comp = &t->field_table[kd->kd_component];
  if (key->fld_type != 'k' || comp->fld_type == 'k' ||
      comp->fld_rec != key->fld_rec)
    return 0;
  if (kd->kd_offset < 0 || kd->kd_offset + comp->fld_len > key->fld_len)
    return 0;
  return kd->kd_order == 'a' || kd->kd_order == 'd';
}

int32_t dict_validate(int32_t dbn)
{
  const TASK *t = &db_global;
  if (dbn < 0 || dbn >= t->db_count || t->db_table == NULL)
    return dberr(S_INCOMPAT);
  const DB_ENTRY *db = &t->db_table[dbn];
  DB_RANGES g;
  g.file = {db->db_first_file, db->db_first_file + db->db_file_count};
  g.rec = {db->db_first_record, db->db_first_record + db->db_record_count};
  g.fld = {db->db_first_field, db->db_first_field + db->db_field_count};
  g.set = {db->db_first_set, db->db_first_set + db->db_set_count};
  g.mem = {db->db_first_member, db->db_first_member + db->db_member_count};
  g.sort = {db->db_first_sort, db->db_first_sort + db->db_sort_count};
  g.key = {db->db_first_key, db->db_first_key + db->db_key_count};

  /* V1: the header and the database's place in the global tables. */
  if (db->db_page_size < DICT_MIN_PAGE_SIZE ||
      db->db_file_count > DICT_MAX_FILES)
    return dberr(S_INCOMPAT);
  const RANGE *all[] = {&g.file, &g.rec, &g.fld, &g.set, &g.mem, &g.sort,
                        &g.key};
  const int32_t totals[] = {t->file_count, t->record_count, t->field_count,
                            t->set_count, t->member_count, t->sort_count,
                            t->key_count};
  for (int32_t k = 0; k < 7; k++)
    if (all[k]->lo < 0 || all[k]->hi < all[k]->lo || all[k]->hi > totals[k])
      return dberr(S_INCOMPAT);

  int32_t status = 0;
  int32_t key_fields = 0;
  unsigned char *keys_seen = NULL;
  for (int32_t f = g.fld.lo; f < g.fld.hi; f++)
    if (t->field_table[f].fld_key != 'n')
      key_fields++;
  keys_seen = (unsigned char *)d_alloc((size_t)(key_fields > 0 ? key_fields : 1));
  if (keys_seen == NULL)
    return dberr(S_NOMEMORY);
  memset(keys_seen, 0, (size_t)(key_fields > 0 ? key_fields : 1));

  for (int32_t f = g.file.lo; f < g.file.hi && status == 0; f++)
    if (!check_file(&t->file_table[f]))
      status = S_INCOMPAT;
  for (int32_t r = g.rec.lo; r < g.rec.hi && status == 0; r++)
    if (!check_record(&g, r))
      status = S_INCOMPAT;
  for (int32_t f = g.fld.lo; f < g.fld.hi && status == 0; f++)
    if (!check_field(&g, db, f, key_fields, keys_seen))
      status = S_INCOMPAT;
  for (int32_t k = g.key.lo; k < g.key.hi && status == 0; k++)
    if (!check_key(&g, k))
      status = S_INCOMPAT;
  for (int32_t s = g.sort.lo; s < g.sort.hi && status == 0; s++)
    if (!check_sort(&g, s))
      status = S_INCOMPAT;
  for (int32_t m = g.mem.lo; m < g.mem.hi && status == 0; m++)
    if (!check_member(&g, m))
      status = S_INCOMPAT;
  for (int32_t s = g.set.lo; s < g.set.hi && status == 0; s++)
    if (!check_set(&g, s))
      status = S_INCOMPAT;

  d_free((void **)&keys_seen);
  return status != 0 ? dberr(status) : 0;
}
