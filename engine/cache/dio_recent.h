/*
 * dio_recent.h: a data slot read again through what the cache remembers of
 * recent reads, for d_recread (a record read right after the step that
 * found it: a set navigation step reads the member, a key scan step
 * prefetched its slot two steps before).
 *
 * dio_recent_slot is dio_read_pg's last-read path (invariant 14) and its
 * prefetch-memo path (invariant 15) for a read without the lock check and
 * without a hold, taken together with the address check d_recread makes
 * before it (check_dba: a data file of the current database, slot 1 ..
 * next - 1): both remembered places were made from an address that
 * dba_place accepted, in the current database, so only the page zero's
 * next is left to compare. When neither applies, or next does not admit
 * the slot (page zero unloaded, a slot at or past next), it answers null,
 * counting nothing, and the caller takes its full path, which then decides
 * and raises as always. So a read made here is exactly what check_dba
 * followed by dio_read_pg would have done: the hit counted once
 * (dio_count_hit), the data hint moved to the entry and the read
 * remembered as the chain find would (the last-read path leaves both as
 * they are, as there), db_status 0.
 */
#ifndef HYDB_CACHE_DIO_RECENT_H
#define HYDB_CACHE_DIO_RECENT_H

#include <stdint.h>

#include "cache/dio.h"
#include "frame.h"
#include "dict/dict.h"

/* Remembers the slot just read (invariant 14). */
static inline void dio_remember_read(DBA dba, int32_t file, PAGE_ENTRY *pg,
                                     char *slot)
{
  TASK *t = &db_global;
  t->last_read_gen = db_cache.gen;
  t->last_read_db = t->cur_db_entry;
  t->last_read_pg = pg;
  t->last_read_slot = slot;
  t->last_read_dba = dba;
  t->last_read_file = file;
}

/* The slot of dba (current database) when the last read or the prefetch
 * memo holds it and page zero's next admits it; null otherwise (nothing
 * counted). For a read without the shared-mode lock check and without a
 * hold (the pointer is valid until the next cache call). Requires an API
 * call entered on a database. */
static inline char *dio_recent_slot(DBA dba)
{
  TASK *t = &db_global;
  int32_t slot = (int32_t)(dba & 0xFFFFFF);
  if (t->pz_table == NULL)
    return NULL;
  if (dba == t->last_read_dba && t->last_read_gen == db_cache.gen &&
      t->last_read_db == t->cur_db_entry) {
    /* Invariant 14: the address maps to this file and slot pointer. */
    int32_t file = t->last_read_file;
    if (file >= db_cache.pz_count || slot >= t->pz_table[file].next)
      return NULL;
    dio_count_hit(t->last_read_pg, file, t->data_tag, &db_cache.db_stats);
    db_status = 0;
    return t->last_read_slot;
  }
  const DIO_MEMO_ENTRY *m = dio_memo_find(dba);
  /* Invariant 15; the memo keeps only files below pz_count. */
  if (m == NULL || slot >= t->pz_table[m->file].next)
    return NULL;
  PAGE_ENTRY *pg = m->pg;
  t->last_data_page = pg;
  dio_count_hit(pg, m->file, t->data_tag, &db_cache.db_stats);
  db_status = 0;
  char *at = pg->buf + m->off;
  dio_remember_read(dba, m->file, pg, at);
  return at;
}

#endif
