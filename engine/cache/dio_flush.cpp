/*
 * dio_flush.cpp: cache creation and destruction, flush, clear, statistics
 * folding and d_setpages.
 */
#include <stdint.h>
#include <string.h>

#include "dio.h"
#include "dio_log.h"
#include "os/os.h"
#include "frame.h"
#include "dict/dict.h"

/* ---- sizing ---- */

int d_setpages(int dbpages, int ovpages)
{
  int32_t st = db_enter(API_D_SETPAGES, DBN_NONE);
  if (st != 0)
    return st;
  if (dbpages > DIO_MAX_PAGES || ovpages > DIO_MAX_PAGES)
    return db_exit(dberr(S_INVNUM));
  if (db_cache.db_pool.pages != NULL)
    return db_exit(dberr(S_SETPAGES));
  dio_hits_end();
  dio_relayout();
  db_cache.db_pool.page_count =
      (int16_t)(dbpages < DIO_MIN_DB_PAGES ? DIO_MIN_DB_PAGES : dbpages);
  db_cache.ov_pool.page_count =
      (int16_t)(ovpages < DIO_MIN_OV_PAGES ? DIO_MIN_OV_PAGES : ovpages);
  db_status = 0;
  return db_exit(0);
}

/* ---- statistics ---- */

static void fold_mem(MEM_STATS *into, MEM_STATS *pool)
{
  into->bytes = pool->bytes;
  if (pool->peak > into->peak)
    into->peak = pool->peak;
  into->allocs += pool->allocs;
  pool->allocs = 0;
}

static void fold_cache(CACHE_STATS *into, CACHE_STATS *pool)
{
  into->lookups += pool->lookups;
  into->hits += pool->hits;
  into->pages = pool->pages;
  pool->lookups = 0;
  pool->hits = 0;
}

void sync_MEM_STATS(void)
{
  fold_mem(&dio_stats.db_mem, &db_cache.db_pool.mem);
  fold_mem(&dio_stats.ov_mem, &db_cache.ov_pool.mem);
}

void sync_CACHE_STATS(void)
{
  dio_hits_fold();
  fold_cache(&dio_stats.db_cache, &db_cache.db_stats);
  fold_cache(&dio_stats.ov_cache, &db_cache.ov_stats);
}

/* ---- creation and destruction ---- */

static int32_t new_spare(int32_t size)
{
  DB_CACHE *c = &db_cache;
  char *b = (char *)d_alloc((uint32_t)size);
  if (b == NULL)
    return dberr(S_NOMEMORY);
  memset(b, 0, (size_t)size);
  d_free(&c->spare);
  c->spare = b;
  c->buf_size = (int16_t)size;
  return 0;
}

int32_t dio_init(void)
{
  TASK *t = &db_global;
  DB_CACHE *c = &db_cache;
  int32_t st = 0;
  dio_hits_end();
  dio_relayout();  /* new files, tables or a rebuilt pool (invariant 13) */
  if (c->db_pool.pages == NULL) {
    /* First database: fresh hints, descriptor clock and page tags. */
    t->last_data_page = t->last_key_page = t->last_ov_page = NULL;
    t->fd_clock = 0;
    if (c->tags_used == 0 &&
        ((st = pgtag_alloc(&t->data_tag)) != 0 ||
         (st = pgtag_alloc(&t->key_tag)) != 0 ||
         (st = pgtag_alloc(&t->ov_tag)) != 0))
      goto fail;
    c->prealloc = (t->options & PREALLOC_CACHE) ? 1 : 0;
    int32_t size = t->largest_page > 0 ? t->largest_page : 1;
    if ((st = cache_init(&c->db_pool, c->prealloc, size)) != 0 ||
        (st = cache_init(&c->ov_pool, c->prealloc, size)) != 0 ||
        (st = new_spare(size)) != 0 || (st = dio_pzinit()) != 0)
      goto fail;
    return 0;
  }
  {
    /* A later database: a failure leaves the cache to the databases that
     * stay open (their dirty pages included) instead of destroying it. */
    int32_t pz_before = c->pz_count;
    if ((st = dio_pzinit()) != 0)
      goto fail_extend;
    if (t->largest_page > c->buf_size) {
      if (c->prealloc) {
        /* Write what is dirty before the pool is rebuilt with larger
         * pages. */
        if ((st = dio_flush()) != 0 || (st = dio_clear(-2)) != 0)
          goto fail_extend;
        cache_free(&c->db_pool);
        t->last_data_page = t->last_key_page = NULL;
        if ((st = cache_init(&c->db_pool, 1, t->largest_page)) != 0) {
          /* Nothing is cached now: the pool of the old size will do. */
          if (cache_init(&c->db_pool, 1, c->buf_size) != 0)
            goto fail;
          goto fail_extend;
        }
      }
      if ((st = new_spare(t->largest_page)) != 0)
        goto fail_extend;
    }
    return 0;
  fail_extend:
    c->pz_count = pz_before;
    db_status = st;
    return st;
  }
fail:
  dio_free(-2);
  db_status = st;
  return st;
}

int32_t dio_free(int32_t dbn)
{
  TASK *t = &db_global;
  DB_CACHE *c = &db_cache;
  int32_t st = 0;
  dio_hits_end();
  dio_relayout();  /* pages go, later files are renumbered */
  t->last_data_page = t->last_key_page = t->last_ov_page = NULL;
  if (dbn == -2) {
    dio_pzfree(-2);
    d_free(&c->tags);
    c->tag_count = 0;
    c->tags_used = 0;
    t->data_tag = t->key_tag = t->ov_tag = -1;
    sync_MEM_STATS();
    sync_CACHE_STATS();
    cache_free(&c->db_pool);
    cache_free(&c->ov_pool);
    memset(&c->db_stats, 0, sizeof(c->db_stats));
    memset(&c->ov_stats, 0, sizeof(c->ov_stats));
    d_free(&c->spare);
    c->buf_size = 0;
    c->prealloc = 0;
    return 0;
  }
  if (t->db_table == NULL || dbn < 0 || dbn >= t->db_count)
    return 0;
  int32_t first = t->db_table[dbn].db_first_file;
  int32_t count = t->db_table[dbn].db_file_count;
  PAGE_POOL *pool = &c->db_pool;
  dio_ixclear();
  if (pool->pages != NULL)
    for (int32_t i = 0; i < pool->page_count; i++) {
      PAGE_ENTRY *pg = &pool->pages[i];
      if (pg->file >= first && pg->file < first + count) {
        int32_t s = dio_clrpage(pg);
        if (st == 0)
          st = s;
      }
    }
  dio_pzfree(dbn);
  if (pool->pages != NULL)
    for (int32_t i = 0; i < pool->page_count; i++) {
      PAGE_ENTRY *pg = &pool->pages[i];
      if (pg->file >= first + count) {
        dio_unhash(pg);
        pg->file = (int16_t)(pg->file - count);
        dio_rehash(pg);
      }
    }
  return st;
}

/* ---- flush ---- */

int32_t dio_flush(void)
{
  TASK *t = &db_global;
  int32_t st = 0;
  if (db_cache.db_pool.pages == NULL || t->file_table == NULL ||
      t->pz_table == NULL)
    return 0;
  int32_t logging = (t->options & TRLOGGING) && dio_in_trans() &&
                    !t->committing;
  int32_t arclog = t->arc_logging && !(t->options & NOVELLTRX);
  for (int32_t f = 0; f < t->file_count; f++) {
    FILE_DEF *fd = &t->file_table[f];
    /* A private file is never logged: its pages go straight to the file,
     * as its victims do, so that close does not drop what was written. */
    int32_t log_file = logging && !(fd->file_flags & FILE_FLAG_PRIVATE);
    PAGE_ENTRY *next;
    for (PAGE_ENTRY *pg = t->pz_table[f].pages; pg != NULL; pg = next) {
      next = pg->file_next;
      if (!pg->dirty) {
        pg->ov_addr = 0;
        continue;
      }
      if (log_file) {
        if ((st = dio_log->write(pg)) != 0)
          return st;
        if (pg->page <= dio_log->pages(f))
          continue;   /* its image is in the log; written at commit */
        fd->file_flags |= FILE_FLAG_NEEDS_SYNC;
      } else {
        pg->ov_addr = 0;
        if ((st = dio_out(pg)) != 0)
          return st;
        /* A commit makes every file it writes durable before the log is
         * unlisted, whatever SYNCFILES says. */
        if ((t->options & SYNCFILES) || t->committing)
          fd->file_flags |= FILE_FLAG_NEEDS_SYNC;
      }
      pg->hold = 0;
      pg->dirty = 0;
      if (arclog)
        dio_log->arclog(f, pg->page, pg->buf, pg->buf_size);
    }
  }
  if ((st = dio_pzflush()) != 0)
    return st;
  /* Checked: a failed sync fails the flush (and the commit step). */
  if ((st = dio_sync_marked()) != 0)
    return st;
  /* A failed sync stays failed: the pages it covered may be lost. */
  for (int32_t f = 0; f < t->file_count; f++)
    if (t->file_table[f].file_flags & FILE_FLAG_SYNC_FAILED)
      return dberr(S_BADWRITE);
  db_status = 0;
  return 0;
}

/* ---- clear ---- */

static int32_t drop_pages(int32_t file)
{
  TASK *t = &db_global;
  int32_t st = 0;
  if (t->pz_table == NULL || file < 0 || file >= db_cache.pz_count)
    return 0;
  while (t->pz_table[file].pages != NULL) {
    int32_t s = dio_clrpage(t->pz_table[file].pages);
    if (st == 0)
      st = s;
  }
  return st;
}

static void unload_pz(int32_t file)
{
  TASK *t = &db_global;
  if (t->pz_table == NULL || file < 0 || file >= db_cache.pz_count)
    return;
  PAGE_ZERO *pz = &t->pz_table[file];
  FILE_DEF *fd = &t->file_table[file];
  dio_changed();  /* page zero is cleared */
  pz->next = 0;
  if (pz->modified && !(fd->file_flags & FILE_FLAG_PRIVATE) &&
      fd->file_state == 'o')
    dio_sync(file);
  pz->modified = 0;
  /* An unwritten raise of the timestamp is dropped with the entry. */
  fd->file_flags &= ~(FILE_FLAG_NEEDS_SYNC | FILE_FLAG_TS_CURRENT);
}

int32_t dio_clear(int32_t dbn)
{
  TASK *t = &db_global;
  int32_t first, count, st = 0;
  if (dbn == -2) {
    first = 0;
    count = t->file_count;
  } else {
    DB_ENTRY *db = dbn == -1 ? t->cur_db_entry
                             : (t->db_table != NULL && dbn >= 0 &&
                                        dbn < t->db_count
                                    ? &t->db_table[dbn]
                                    : NULL);
    if (db == NULL)
      return 0;
    first = db->db_first_file;
    count = db->db_file_count;
  }
  if (t->file_table == NULL)
    return 0;
  for (int32_t f = first; f < first + count; f++) {
    int32_t s = drop_pages(f);
    if (st == 0)
      st = s;
  }
  for (int32_t f = first; f < first + count; f++)
    unload_pz(f);
  return st;
}

int32_t dio_clrfile(int32_t file)
{
  if (db_global.file_table == NULL || file < 0 || file >= db_global.file_count)
    return 0;
  int32_t st = drop_pages(file);
  unload_pz(file);
  return st;
}

int32_t dio_ixclear(void)
{
  PAGE_POOL *pool = &db_cache.ov_pool;
  int32_t st = 0;
  if (pool->pages != NULL)
    for (int32_t i = 0; i < pool->page_count; i++)
      if (pool->pages[i].file >= 0) {
        int32_t s = dio_clrpage(&pool->pages[i]);
        if (st == 0)
          st = s;
      }
  db_global.last_ov_page = NULL;
  return st;
}
