/*
 * key_curr.cpp: the key currencies (built at open, freed at close), the
 * search context and the reset of positions after a change.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"

KEY_CTX key_ctx = {-1, NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NULL, 0, NULL, 0};

static int is_key(const FIELD_DEF *f)
{
  return f->fld_key != 'n';
}

/* Number of key fields of database entry db. */
static int32_t db_key_fields(const DB_ENTRY *db)
{
  int32_t n = 0;
  for (int32_t f = db->db_first_field;
       f < db->db_first_field + db->db_field_count; f++)
    if (is_key(&db_global.field_table[f]))
      n++;
  return n;
}

/* Path capacity of a key file of max_slots slots per page (see the
 * decisions in key.h). */
static int16_t path_levels(int32_t max_slots)
{
  int64_t m = max_slots / 2 < 2 ? 2 : max_slots / 2;
  int64_t p = m;
  int32_t k = 1;
  while (p < KEY_PAGE_LIMIT) {
    p *= m;
    k++;
  }
  return (int16_t)(k + 2);
}

static size_t round4(int32_t n)
{
  return ((size_t)n + 3u) & ~(size_t)3u;
}

/* Fills currency ck for global field f of a database whose first key
 * number is first_keyno; allocates its value and path block. 0 or -904. */
static int32_t build_currency(KEY_CURRENCY *ck, int32_t f, int32_t first_keyno)
{
  const FIELD_DEF *fld = &db_global.field_table[f];
  const FILE_DEF *kf = &db_global.file_table[fld->fld_keyfile];
  int16_t levels = path_levels(kf->file_slots);
  size_t vbytes = round4(kf->file_slot_size);
  size_t bytes = vbytes + (size_t)levels * sizeof(KEY_PATH);
  char *block = (char *)d_alloc((uint32_t)bytes);
  if (block == NULL)
    return S_NOMEMORY;
  memset(block, 0, bytes);
  memset(ck, 0, sizeof(*ck));
  ck->max_levels = levels;
  ck->status = KEY_ST_UNSET;
  ck->field = (int16_t)f;
  ck->file = fld->fld_keyfile;
  ck->prefix = (int16_t)(fld->fld_keyno - first_keyno);
  ck->value = block;
  ck->path = (KEY_PATH *)(void *)(block + vbytes);
  return 0;
}

static void free_currency(KEY_CURRENCY *ck)
{
  void *block = ck->value;
  d_free(&block);
  ck->value = NULL;
  ck->path = NULL;
}

/* Grows key_slot to hold bytes bytes, keeping its contents. 0 or -904. */
static int32_t grow_key_slot(int32_t *have, int32_t bytes)
{
  if (bytes <= *have)
    return 0;
  char *buf = (char *)d_alloc((uint32_t)bytes);
  if (buf == NULL)
    return S_NOMEMORY;
  memset(buf, 0, (size_t)bytes);
  if (db_global.key_slot != NULL && *have > 0)
    memcpy(buf, db_global.key_slot, (size_t)*have);
  d_free(&db_global.key_slot);
  db_global.key_slot = buf;
  *have = bytes;
  return 0;
}

/* Bytes of key_slot: the largest key-file slot of the open databases. */
static int32_t key_slot_bytes = 0;

int32_t key_open(void)
{
  TASK *t = &db_global;
  int32_t old = t->key_curr_count;
  int32_t total = old;
  int32_t largest = 0;
  for (int32_t d = t->prev_db_count; d < t->db_count; d++)
    total += db_key_fields(&t->db_table[d]);
  for (int32_t f = 0; f < t->file_count; f++)
    if (t->file_table[f].file_type == 'k' &&
        t->file_table[f].file_slot_size > largest)
      largest = t->file_table[f].file_slot_size;
  if (largest < KEY_SLOT_EXTRA + KEY_MAX_LEN)
    largest = KEY_SLOT_EXTRA + KEY_MAX_LEN;
  if (t->key_slot == NULL)
    key_slot_bytes = 0;
  if (grow_key_slot(&key_slot_bytes, largest) != 0)
    return dberr(S_NOMEMORY);
  if (total == old)
    return 0;

  KEY_CURRENCY *table =
      (KEY_CURRENCY *)d_alloc((uint32_t)((size_t)total * sizeof(KEY_CURRENCY)));
  if (table == NULL)
    return dberr(S_NOMEMORY);
  memset(table, 0, (size_t)total * sizeof(KEY_CURRENCY));
  if (old > 0)
    memcpy(table, t->key_curr, (size_t)old * sizeof(KEY_CURRENCY));

  int32_t st = 0;
  for (int32_t d = t->prev_db_count; d < t->db_count && st == 0; d++) {
    const DB_ENTRY *db = &t->db_table[d];
    for (int32_t f = db->db_first_field;
         f < db->db_first_field + db->db_field_count; f++) {
      const FIELD_DEF *fld = &t->field_table[f];
      if (!is_key(fld))
        continue;
      int32_t k = fld->fld_keyno;
      if (k < old || k >= total || table[k].value != NULL) {
        st = S_BTREE;     /* key numbers not dense: dictionary damaged */
        break;
      }
      if ((st = build_currency(&table[k], f, db->db_first_keyno)) != 0)
        break;
    }
  }
  if (st != 0) {
    for (int32_t k = old; k < total; k++)
      if (table[k].value != NULL)
        free_currency(&table[k]);
    d_free((void **)&table);
    return dberr(st);
  }
  d_free((void **)&t->key_curr);
  t->key_curr = table;
  t->key_curr_count = total;
  return 0;
}

int32_t key_close(int32_t dbn)
{
  TASK *t = &db_global;
  if (dbn < 0 || dbn >= t->db_count || t->db_count <= 1) {
    for (int32_t k = 0; k < t->key_curr_count; k++)
      free_currency(&t->key_curr[k]);
    d_free((void **)&t->key_curr);
    t->key_curr_count = 0;
    d_free(&t->key_slot);
    key_slot_bytes = 0;
    key_ctx.fldno = -1;
    key_ctx.cfld_ptr = NULL;
    key_ctx.curkey = NULL;
    key_ctx.api_db = NULL;
    key_ctx.int_kind = 0;
    return 0;
  }
  const DB_ENTRY *db = &t->db_table[dbn];
  int32_t first = db->db_first_keyno;
  int32_t nk = db_key_fields(db);
  if (first < 0 || first + nk > t->key_curr_count)
    nk = 0;
  for (int32_t k = first; k < first + nk; k++)
    free_currency(&t->key_curr[k]);
  for (int32_t k = first + nk; k < t->key_curr_count; k++) {
    KEY_CURRENCY *ck = &t->key_curr[k - nk];
    *ck = t->key_curr[k];
    ck->field = (int16_t)(ck->field - db->db_field_count);
    ck->file = (int16_t)(ck->file - db->db_file_count);
  }
  t->key_curr_count -= nk;
  if (t->key_curr_count == 0)
    d_free((void **)&t->key_curr);

  /* The search context follows the renumbering; it is re-derived from the
   * field at its next use, since the tables move at close. */
  int32_t lo = db->db_first_field, hi = lo + db->db_field_count;
  if (key_ctx.fldno >= lo && key_ctx.fldno < hi)
    key_ctx.fldno = -1;
  else if (key_ctx.fldno >= hi)
    key_ctx.fldno -= db->db_field_count;
  key_ctx.cfld_ptr = NULL;
  key_ctx.curkey = NULL;
  key_ctx.api_db = NULL;
  key_ctx.int_kind = 0;
  return 0;
}

int32_t key_init(int32_t field)
{
  TASK *t = &db_global;
  if (field < 0 || field >= t->field_count)
    return dberr(S_NOTKEY);
  const FIELD_DEF *fld = &t->field_table[field];
  /* The context already describes this field: everything in it derives
   * from the field's definition, its currency and its key file, which do
   * not change while the database stays open (a close clears cfld_ptr). */
  if (field == key_ctx.fldno && fld == key_ctx.cfld_ptr && key_ctx.curkey != NULL &&
      key_ctx.keyno == fld->fld_keyno && key_ctx.keyno >= 0 &&
      key_ctx.keyno < t->key_curr_count &&
      key_ctx.curkey == &t->key_curr[key_ctx.keyno] &&
      key_ctx.keyfile == key_ctx.curkey->file)
    return 0;
  if (!is_key(fld) || fld->fld_keyno < 0 || fld->fld_keyno >= t->key_curr_count)
    return dberr(S_NOTKEY);
  KEY_CURRENCY *ck = &t->key_curr[fld->fld_keyno];
  const FILE_DEF *kf = &t->file_table[ck->file];
  key_ctx.api_db = NULL;
  key_ctx.fldno = field;
  key_ctx.cfld_ptr = fld;
  key_ctx.keyno = fld->fld_keyno;
  key_ctx.first_keyno = fld->fld_keyno - ck->prefix;
  key_ctx.prefix = ck->prefix;
  key_ctx.key_len = fld->fld_len;
  key_ctx.keyfile = ck->file;
  key_ctx.slot_len = kf->file_slot_size;
  key_ctx.max_slots = kf->file_slots;
  key_ctx.mid_slot = kf->file_slots / 2;
  key_ctx.page_size = kf->file_page_size;
  key_ctx.unique = fld->fld_key == 'u';
  key_ctx.int_kind = key_int_kind(fld);
  key_ctx.curkey = ck;
  return 0;
}

void key_reset(int32_t file)
{
  TASK *t = &db_global;
  for (int32_t k = 0; k < t->key_curr_count; k++) {
    KEY_CURRENCY *ck = &t->key_curr[k];
    if ((file == t->file_count || ck->file == file) &&
        (ck->status == KEY_ST_ON || ck->status == KEY_ST_BETWEEN))
      ck->status = KEY_ST_RELOCATE;
  }
}
