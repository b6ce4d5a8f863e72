/*
 * lock_tables.cpp: the lock tables of shared mode: built at open
 * (bld_lock_tables, alloc_lfpkts), cut down when one database closes and
 * freed when all close (lock_tables_free).
 */
#include <string.h>

#include "lock.h"
#include "locks.h"
#include "dict/dict.h"

namespace {

/* Frees the file lists of descriptors first .. end - 1. */
void free_lists(LOCK_DESC *table, int32_t first, int32_t end)
{
  for (int32_t i = first; table != nullptr && i < end; i++) {
    d_free(&table[i].files);
    table[i].file_count = 0;
  }
}

/* Adds file to the ascending list of n entries (kept unique). */
void add_file(int16_t *list, int32_t *n, int32_t file)
{
  int32_t i = *n;
  for (int32_t j = 0; j < *n; j++)
    if (list[j] == file)
      return;
  while (i > 0 && list[i - 1] > file) {
    list[i] = list[i - 1];
    i--;
  }
  list[i] = (int16_t)file;
  (*n)++;
}

/* A fresh descriptor whose list has room for max files. 0 or -904. */
int32_t new_desc(LOCK_DESC *d, int32_t max)
{
  memset(d, 0, sizeof *d);
  d->state = 'f';
  d->prev_state = 'f';
  d->files = (int16_t *)d_alloc((uint32_t)(max > 0 ? max : 1) * sizeof(int16_t));
  if (d->files == nullptr)
    return dberr(S_NOMEMORY);
  return 0;
}

/* Record type r: its data file and the key file of each of its key
 * fields. */
int32_t record_desc(LOCK_DESC *d, int32_t r)
{
  const TASK *t = &db_global;
  const RECORD_DEF *rd = &t->record_table[r];
  int32_t fields = 0;
  for (int32_t f = rd->rec_first_field;
       f >= 0 && f < t->field_count && t->field_table[f].fld_rec == r; f++)
    fields++;
  int32_t st = new_desc(d, fields + 1);
  if (st != 0)
    return st;
  add_file(d->files, &d->file_count, rd->rec_file);
  for (int32_t f = rd->rec_first_field;
       f >= 0 && f < t->field_count && t->field_table[f].fld_rec == r; f++)
    if (t->field_table[f].fld_key != 'n')
      add_file(d->files, &d->file_count, t->field_table[f].fld_keyfile);
  return 0;
}

/* Set s: the data files of its owner and member record types. */
int32_t set_desc(LOCK_DESC *d, int32_t s)
{
  const TASK *t = &db_global;
  const SET_DEF *sd = &t->set_table[s];
  int32_t st = new_desc(d, sd->set_member_count + 1);
  if (st != 0)
    return st;
  add_file(d->files, &d->file_count, t->record_table[sd->set_owner].rec_file);
  for (int32_t m = 0; m < sd->set_member_count; m++) {
    int32_t rec = t->member_table[sd->set_first_member + m].mem_rec;
    add_file(d->files, &d->file_count, t->record_table[rec].rec_file);
  }
  return 0;
}

/* Key fields among fields 0 .. end - 1 (their key numbers are 0 .. n - 1
 * across the open databases). */
int32_t key_fields_below(int32_t end)
{
  int32_t n = 0;
  for (int32_t f = 0; f < end; f++)
    if (db_global.field_table[f].fld_key != 'n')
      n++;
  return n;
}

/* Frees the packets through the type's allocator. */
void free_packets(void)
{
  TASK *t = &db_global;
  if (t->lmc_free != nullptr) {
    if (t->lock_pkt != nullptr)
      t->lmc_free(t->lock_pkt);
    if (t->free_pkt != nullptr)
      t->lmc_free(t->free_pkt);
  }
  t->lock_pkt = nullptr;
  t->free_pkt = nullptr;
  t->lock_pkt_size = 0;
  t->free_pkt_size = 0;
}

/* Removes entries first .. first + n - 1 of a descriptor table of count
 * entries (their lists already freed) and lowers the file numbers at or
 * above `above` by files in the rest. */
int32_t drop_descs(LOCK_DESC **table, int32_t first, int32_t n, int32_t *count,
                   int32_t above, int32_t files)
{
  LOCK_DESC *d = *table;
  if (d == nullptr)
    return 0;
  memmove(d + first, d + first + n,
          (size_t)(*count - first - n) * sizeof(LOCK_DESC));
  *count -= n;
  for (int32_t i = 0; i < *count; i++)
    for (int32_t j = 0; j < d[i].file_count; j++)
      if (d[i].files[j] >= above)
        d[i].files[j] = (int16_t)(d[i].files[j] - files);
  void *p = *table;
  int32_t st = d_grow(&p, *count, *count, sizeof(LOCK_DESC));
  *table = (LOCK_DESC *)p;
  return st;
}

}  // namespace

/* Packets sized for files files: lock_pkt 4F + 2, free_pkt 2F + 2 bytes,
 * allocated through the type's lmc_alloc. 0 or -904. */
static int32_t alloc_lfpkts(int32_t files)
{
  TASK *t = &db_global;
  free_packets();
  if (t->lmc_alloc == nullptr)
    return dberr(S_NOMEMORY);
  t->lock_pkt = t->lmc_alloc(4 * files + 2);
  t->free_pkt = t->lmc_alloc(2 * files + 2);
  if (t->lock_pkt == nullptr || t->free_pkt == nullptr) {
    free_packets();
    return dberr(S_NOMEMORY);
  }
  t->lock_pkt_size = 4 * files + 2;
  t->free_pkt_size = 2 * files + 2;
  lock_pkt_clear();
  free_pkt_clear();
  return 0;
}

int32_t bld_lock_tables(void)
{
  TASK *t = &db_global;
  int32_t st;
  void *p;

  /* 1: per-file counters, the earlier files' kept. */
  p = t->file_lock_count;
  st = d_grow(&p, t->file_count, t->prev_file_count, sizeof(int32_t));
  t->file_lock_count = (int32_t *)p;
  if (st != 0)
    return st;
  p = t->file_excl_count;
  st = d_grow(&p, t->file_count, t->prev_file_count, sizeof(int32_t));
  t->file_excl_count = (int32_t *)p;
  if (st != 0)
    return st;
  p = t->file_keep_count;
  st = d_grow(&p, t->file_count, t->prev_file_count, sizeof(int32_t));
  t->file_keep_count = (int32_t *)p;
  if (st != 0)
    return st;

  /* Descriptors left behind by an incremental open that failed are
   * dropped before the new ones take their places. */
  free_lists(t->rec_locks, t->prev_record_count, t->rec_lock_count);
  free_lists(t->set_locks, t->prev_set_count, t->set_lock_count);
  const int32_t old_keys = key_fields_below(t->prev_field_count);
  free_lists(t->key_locks, old_keys, t->key_lock_count);
  if (t->rec_lock_count > t->prev_record_count)
    t->rec_lock_count = t->prev_record_count;
  if (t->set_lock_count > t->prev_set_count)
    t->set_lock_count = t->prev_set_count;
  if (t->key_lock_count > old_keys)
    t->key_lock_count = old_keys;

  /* 2: record types. */
  p = t->rec_locks;
  st = d_grow(&p, t->record_count, t->rec_lock_count, sizeof(LOCK_DESC));
  t->rec_locks = (LOCK_DESC *)p;
  if (st != 0)
    return st;
  for (int32_t r = t->rec_lock_count; r < t->record_count; r++) {
    if ((st = record_desc(&t->rec_locks[r], r)) != 0)
      return st;
    t->rec_lock_count = r + 1;
  }

  /* 3: set types. */
  if (t->set_count > 0) {
    p = t->set_locks;
    st = d_grow(&p, t->set_count, t->set_lock_count, sizeof(LOCK_DESC));
    t->set_locks = (LOCK_DESC *)p;
    if (st != 0)
      return st;
    for (int32_t s = t->set_lock_count; s < t->set_count; s++) {
      if ((st = set_desc(&t->set_locks[s], s)) != 0)
        return st;
      t->set_lock_count = s + 1;
    }
  }

  /* 4: keys, indexed by key number. */
  const int32_t keys = key_fields_below(t->field_count);
  if (keys > 0) {
    p = t->key_locks;
    st = d_grow(&p, keys, t->key_lock_count, sizeof(LOCK_DESC));
    t->key_locks = (LOCK_DESC *)p;
    if (st != 0)
      return st;
    for (int32_t f = t->prev_field_count; f < t->field_count; f++) {
      const FIELD_DEF *fd = &t->field_table[f];
      if (fd->fld_key == 'n')
        continue;
      LOCK_DESC *d = &t->key_locks[fd->fld_keyno];
      if ((st = new_desc(d, 1)) != 0)
        return st;
      add_file(d->files, &d->file_count, fd->fld_keyfile);
    }
    t->key_lock_count = keys;
  }

  /* 5 */
  return alloc_lfpkts(t->file_count);
}

int32_t lock_tables_free(int32_t dbn)
{
  TASK *t = &db_global;
  if (dbn == DBN_ALL) {
    free_lists(t->rec_locks, 0, t->rec_lock_count);
    free_lists(t->set_locks, 0, t->set_lock_count);
    free_lists(t->key_locks, 0, t->key_lock_count);
    d_free(&t->rec_locks);
    d_free(&t->set_locks);
    d_free(&t->key_locks);
    t->rec_lock_count = 0;
    t->set_lock_count = 0;
    t->key_lock_count = 0;
    free_packets();
    return 0;
  }
  if (t->lock_pkt == nullptr || dbn < 0 || dbn >= t->db_count)
    return 0;
  const DB_ENTRY *e = &t->db_table[dbn];
  const int32_t ff = e->db_first_file, nf = e->db_file_count;
  int32_t nk = 0;
  for (int32_t f = 0; f < e->db_field_count; f++)
    if (t->field_table[e->db_first_field + f].fld_key != 'n')
      nk++;
  int32_t first_err = 0, st;

  free_lists(t->rec_locks, e->db_first_record, e->db_first_record + e->db_record_count);
  st = drop_descs(&t->rec_locks, e->db_first_record, e->db_record_count,
                  &t->rec_lock_count, ff + nf, nf);
  if (first_err == 0)
    first_err = st;
  free_lists(t->set_locks, e->db_first_set, e->db_first_set + e->db_set_count);
  st = drop_descs(&t->set_locks, e->db_first_set, e->db_set_count,
                  &t->set_lock_count, ff + nf, nf);
  if (first_err == 0)
    first_err = st;
  free_lists(t->key_locks, e->db_first_keyno, e->db_first_keyno + nk);
  st = drop_descs(&t->key_locks, e->db_first_keyno, nk, &t->key_lock_count,
                  ff + nf, nf);
  if (first_err == 0)
    first_err = st;
  st = alloc_lfpkts(t->file_count - nf);
  if (first_err == 0)
    first_err = st;
  return first_err;
}
