/*
 * dio_prefetch.cpp: a hint to the processor for a data slot the caller
 * will read soon (the ordered key scan reads the records of the next key
 * entries, which lie on pages far apart when the records were created in
 * another order), and the prefetch memo: the place found is kept so that
 * the read that follows (dio_read_pg) skips the address arithmetic and
 * the hash chain (invariant 15).
 */
#include <stdint.h>

#include "dio.h"
#include "dio_place.h"
#include "frame.h"
#include "dict/dict.h"

DIO_MEMO dio_memo;

void dio_prefetch_slot(DBA dba)
{
  TASK *t = &db_global;
  const PAGE_POOL *pool = &db_cache.db_pool;
  int32_t file, page, off;
  /* Only an address a read would accept (dio_place_dba: the same checks
   * as dio_read_pg's) is looked at, so that the memo holds nothing a read
   * would refuse with -6. */
  if (pool->pages == NULL || pool->hash_size <= 0 || t->pz_table == NULL ||
      dio_place_dba(dba, &file, &page, &off) != 0 || file >= db_cache.pz_count)
    return;
  /* The hash chain of the database pool, read only: no lookup is counted,
   * no mark set, no hint moved (a data file's pages live in that pool). */
  uint32_t b = ((uint32_t)file + (uint32_t)page) % (uint32_t)pool->hash_size;
  for (PAGE_ENTRY *pg = pool->hash[b]; pg != NULL; pg = pg->hash_next)
    if (pg->page == page && pg->file == file) {
      if (pg->buf == NULL)
        return;
      __builtin_prefetch(pg->buf + off);
      DIO_MEMO_ENTRY *m = &dio_memo.e[dio_memo.next++ & (DIO_MEMO_SLOTS - 1)];
      m->db = t->cur_db_entry;
      m->pg = pg;
      m->layout = db_cache.layout;
      m->dba = dba;
      m->file = file;
      m->page = page;
      m->off = off;
      return;
    }
}
