/*
 * dio_check.cpp: the consistency walker of the cache and the open-file
 * table, and the hold counter, shared by the tests and later by tools.
 */
#include <stdint.h>

#include "dio.h"
#include "frame.h"
#include "dict/dict.h"

// Audits the page cache and the descriptor map by recounting what the bookkeeping claims. The main
// check runs over the database pool, then the overflow pool, and the used-entry counts it gets
// back are compared with the page statistics, the per-file page lists and the tag counts. The
// first mismatch ends the walk with a bare status, without dberr. The hold count is separate and
// sums both pools.
int32_t dio_holds(void)
{
  int32_t n = 0;
  PAGE_POOL *pools[2] = {&db_cache.db_pool, &db_cache.ov_pool};
  for (int32_t k = 0; k < 2; k++)
    if (pools[k]->pages != NULL)
      for (int32_t i = 0; i < pools[k]->page_count; i++)
        n += pools[k]->pages[i].hold;
  return n;
}

/* Checks one pool: entries, hash chains and counts. */
static int32_t check_pool(PAGE_POOL *pool, int32_t ov, int32_t *used)
{
  TASK *t = &db_global;
  int32_t chained = 0;
  *used = 0;
  for (int32_t i = 0; i < pool->page_count; i++) {
    PAGE_ENTRY *pg = &pool->pages[i];
    // A negative file marks a free entry, which must keep no hold, mark, log address or link.
    if (pg->file < 0) {
      if (pg->hold || pg->dirty || pg->referenced || pg->ov_addr ||
          pg->hash_prev || pg->hash_next || pg->file_prev || pg->file_next)
        return S_CACHEPAGE;
      continue;
    }
    (*used)++;
    if (pg->page == 0 && !ov)
      return S_CACHEPAGE;
    // Only the overflow file's pages may sit in the overflow pool, and none of them in the
    // database pool.
    if (ov != (pg->file == t->ov_file) || pg->file > t->file_count)
      return S_CACHEPAGE;
    if (pg->buf == NULL || pg->buf_alloc < pg->buf_size ||
        pg->buf_size != t->file_table[pg->file].file_page_size)
      return S_PAGESIZE;
    if (pg->hold < 0)
      return S_HOLDCOUNT;
  }
  for (int32_t b = 0; b < pool->hash_size; b++) {
    PAGE_ENTRY *prev = NULL;
    int32_t len = 0;
    for (PAGE_ENTRY *pg = pool->hash[b]; pg != NULL; pg = pg->hash_next) {
      if (++len > pool->page_count || pg->hash_prev != prev || pg->file < 0)
        return S_HASHCYCLE;
      // The entry must hang in its own bucket: with 64 buckets, file 3 page 130 belongs in 133 %
      // 64 = 5.
      if ((int32_t)(((uint32_t)pg->file + (uint32_t)pg->page) %
                    (uint32_t)pool->hash_size) != b)
        return S_HASHCYCLE;
      for (PAGE_ENTRY *q = pg->hash_next; q != NULL; q = q->hash_next)
        if (q->file == pg->file && q->page == pg->page)
          return S_HASHCYCLE;
      prev = pg;
      chained++;
    }
  }
  // Chained entries are all used ones, so a smaller count means a used entry that no lookup could
  // find.
  return chained == *used ? 0 : S_HASHCYCLE;
}

int32_t dio_check(void)
{
  TASK *t = &db_global;
  DB_CACHE *c = &db_cache;
  int32_t st, used_db = 0, used_ov = 0;
  if (c->db_pool.pages != NULL) {
    if ((st = check_pool(&c->db_pool, 0, &used_db)) != 0)
      return st;
    if ((st = check_pool(&c->ov_pool, 1, &used_ov)) != 0)
      return st;
    if (c->db_stats.pages != used_db || c->ov_stats.pages != used_ov)
      return S_TAGCOUNT;
    int32_t listed = 0;
    for (int32_t f = 0; t->pz_table != NULL && f < c->pz_count; f++) {
      PAGE_ENTRY *prev = NULL;
      int32_t len = 0;
      for (PAGE_ENTRY *pg = t->pz_table[f].pages; pg != NULL;
           pg = pg->file_next) {
        if (++len > c->db_pool.page_count || pg->file != f ||
            pg->file_prev != prev)
          return S_LRUPAGE;
        prev = pg;
      }
      FILE_STATS *fs = dio_file_entry(f);
      if (fs != NULL && fs->cache.pages != len)
        return S_TAGCOUNT;
      listed += len;
    }
    // Every database page must be on its file's list; 10 used but 9 listed means one was lost.
    if (listed != used_db)
      return S_LRUPAGE;
    int32_t tagged = 0;
    for (int32_t k = 0; c->tags != NULL && k < c->tag_count; k++)
      if (c->tags[k].hand != -1)
        tagged += c->tags[k].pages;
    // Tags are shared by both pools, so their page counts must add up to both together.
    if (tagged != used_db + used_ov)
      return S_TAGCOUNT;
    /* Invariant 14: a valid last-read record names a used entry of its
     * file and a slot inside that entry's page. */
    if (t->last_read_gen == c->gen) {
      const PAGE_ENTRY *pg = t->last_read_pg;
      if (pg == NULL || !dio_in_pool(&c->db_pool, pg) ||
          pg->file != t->last_read_file || t->last_read_slot < pg->buf + DIO_PAGE_HEADER ||
          t->last_read_slot >= pg->buf + pg->buf_size)
        return S_CACHEPAGE;
    }
  }
  /* Open-file table. */
  int32_t open = 0;
  for (int32_t f = 0; t->file_table != NULL && f <= t->file_count; f++) {
    FILE_DEF *fd = &t->file_table[f];
    if (fd->file_state != 'o')
      continue;
    open++;
    // The link must hold both ways, so two open files cannot claim one descriptor.
    if (fd->file_desc < 0 || t->fd_map == NULL || fd->file_desc > t->fd_map_top ||
        t->fd_map[fd->file_desc].file != f)
      return S_REOPEN;
  }
  int32_t mapped = 0;
  for (int32_t i = 0; t->fd_map != NULL && i <= t->fd_map_top; i++)
    if (t->fd_map[i].file >= 0)
      mapped++;
  // Equal totals also rule out map entries left behind by files no longer open.
  if (open != t->open_files || mapped != open)
    return S_REOPEN;
  return 0;
}
