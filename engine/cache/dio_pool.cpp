/*
 * dio_pool.cpp: the page pools of the cache: creation, page tags, hashing,
 * lookup, load with clock eviction, and the transfer of one page image.
 */
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "dio.h"
#include "dio_log.h"
#include "frame.h"
#include "dict/dict.h"

/* Constant-initialised to what cacheinit sets, so that the cache is ready
 * before the first call without the frame calling up into it. */
HYDB_API DB_CACHE db_cache = {.db_pool = {.pages = NULL, .page_count = DIO_DEFAULT_DB_PAGES},
                              .db_stats = {},
                              .ov_pool = {.pages = NULL, .page_count = DIO_DEFAULT_OV_PAGES},
                              .pending = {{.file = -1}, {.file = -1}, {.file = -1}, {.file = -1}},
                              .gen = 1,
                              .layout = 1};
// Holds the running totals. sync_MEM_STATS and sync_CACHE_STATS fold the pool counters in, while
// dio_in and dio_out add their page transfers directly.
DIO_STATS dio_stats;

/* ---- small helpers ---- */

static inline int32_t bucket_of(const PAGE_POOL *pool, int32_t file,
                                int32_t page)
{
  return dio_bucket(pool, file, page);
}

static inline int32_t in_pool(const PAGE_POOL *pool, const PAGE_ENTRY *pg)
{
  return dio_in_pool(pool, pg);
}

/* The pool an entry belongs to, by its address (file numbers move). */
static inline PAGE_POOL *pool_of_entry(const PAGE_ENTRY *pg)
{
  // An entry in neither array would count as a database page, so callers must pass an entry of one
  // of the two pools.
  return in_pool(&db_cache.ov_pool, pg) ? &db_cache.ov_pool : &db_cache.db_pool;
}

void cacheinit(DB_CACHE *cache)
{
  /* The generation survives (invariant 13): a last-read record taken
   * before must never match again. */
  uint64_t gen = cache->gen, layout = cache->layout;
  memset(cache, 0, sizeof(*cache));
  // The counter skips 0 when it wraps, so 0 is never a live generation; the layout counter below
  // follows the same rule.
  cache->gen = gen + 1 != 0 ? gen + 1 : 1;
  cache->layout = layout + 1 != 0 ? layout + 1 : 1;  /* invariant 15 */
  // After the memset each slot would name file 0, a real file number; -1 marks it empty, and
  // fold_slot ignores it.
  for (int32_t k = 0; k < DIO_PENDING_SLOTS; k++)
    cache->pending[k].file = -1;
  // cache_init takes its sizes from page_count, so the zeroed counts must be set again before a
  // pool is built.
  cache->db_pool.page_count = DIO_DEFAULT_DB_PAGES;
  cache->ov_pool.page_count = DIO_DEFAULT_OV_PAGES;
}

PAGE_POOL *dio_pool_of(int32_t file)
{
  return file == db_global.ov_file ? &db_cache.ov_pool : &db_cache.db_pool;
}

// The table is grown in steps of FILE_STATS_LEN bytes but indexed as an array of FILE_STATS, so
// the two sizes must agree or entries would overlap.
static_assert(sizeof(FILE_STATS) == FILE_STATS_LEN,
              "per-file statistics entries are 124 bytes");

int32_t dio_file_stats_grow(void)
{
  TASK *t = &db_global;
  // Pending hits are settled before the table changes, because fold_slot looks up its entry
  // through t->file_stats at the time of the fold.
  dio_hits_end();
  return d_grow(&t->file_stats, t->file_count, t->prev_file_count, FILE_STATS_LEN);
}

FILE_STATS *dio_file_stats(int32_t file)
{
  dio_hits_fold();  /* the caller may read the cache counters */
  return dio_file_entry(file);
}

/* ---- hit statistics (invariant 12) ---- */

void dio_count_hits(uint32_t *lookups, uint32_t *hits, uint64_t n)
{
  // Gives the same result as n single steps of halve-then-count. With lookups 0x7FFFFFFE, hits 10
  // and n 5, the first round adds 2 (0x80000000 and 12), then both are halved (0x40000000 and 6)
  // and the last 3 are added, giving 0x40000003 and 9.
  while (n > 0) {
    if (*lookups & 0x80000000u) {
      *lookups >>= 1;
      *hits >>= 1;
    }
    /* The next room steps do not halve: lookups reaches the top bit only
     * after them. */
    uint64_t room = 0x80000000u - (uint64_t)*lookups;
    // After the halving step lookups is below 0x80000000, so room is at least 1 and each round
    // makes progress.
    uint64_t k = n < room ? n : room;
    *lookups += (uint32_t)k;
    *hits += (uint32_t)k;
    n -= k;
  }
}

/* dio_count_hits with the common case inline: below the halving boundary
 * all n steps are plain increments. */
static inline void count_hits(uint32_t *lookups, uint32_t *hits, uint64_t n)
{
  // Landing exactly on 0x80000000 is allowed here: the halving is due only when the next lookup is
  // counted.
  if (!(*lookups & 0x80000000u) && n <= 0x80000000u - (uint64_t)*lookups) {
    *lookups += (uint32_t)n;
    *hits += (uint32_t)n;
    return;
  }
  dio_count_hits(lookups, hits, n);
}

/* The eager bookkeeping of one hit (what dio_getpg's slow path does). */
static void count_hit_now(PAGE_ENTRY *pg, int32_t file, int16_t tagno,
                          CACHE_STATS *pstats)
{
  TASK *t = &db_global;
  DB_CACHE *c = &db_cache;
  // A negative tag, or one past the table, means the hit is counted without tag statistics.
  if (c->tags != NULL && tagno >= 0 && tagno < c->tag_count) {
    PAGE_TAG *tag = &c->tags[tagno];
    dio_halve_then_count(&tag->lookups, &tag->hits);
    tag->hits++;
  }
  // The overflow file has no per-file entry; its hits show only in the tag and pool counters.
  if (t->file_stats != NULL && file < t->file_count && file != t->ov_file) {
    FILE_STATS *fs = (FILE_STATS *)t->file_stats + file;
    dio_halve_then_count(&fs->cache.lookups, &fs->cache.hits);
    fs->cache.hits++;
  }
  pstats->lookups++;
  pstats->hits++;
  // Gives the page a second chance: the clock in dio_findlru must pass it once, clearing this
  // mark, before it can be evicted.
  pg->referenced = 1;
  int32_t desc = t->file_table[file].file_desc;
  if (desc >= 0 && desc <= t->fd_map_top && t->fd_map != NULL)
    t->fd_map[desc].used = 1;
}

/* Folds slot p's pending hits into the counters its first hit went to;
 * the slot stays filled with no hits (invariant 12). */
static void fold_slot(DIO_PENDING *p)
{
  TASK *t = &db_global;
  DB_CACHE *c = &db_cache;
  uint64_t n = p->hits;
  int32_t file = p->file;
  int16_t tagno = p->tag;
  // Cleared before the early return, so the slot ends with no hits on every path and nothing can
  // be counted twice.
  p->hits = 0;
  if (n == 0 || file < 0)
    return;
  // The slot stores a tag number, not a pointer, so the table and the range are checked again at
  // the time of the fold.
  if (c->tags != NULL && tagno >= 0 && tagno < c->tag_count)
    count_hits(&c->tags[tagno].lookups, &c->tags[tagno].hits, n);
  if (t->file_stats != NULL && file < t->file_count && file != t->ov_file) {
    FILE_STATS *fs = (FILE_STATS *)t->file_stats + file;
    count_hits(&fs->cache.lookups, &fs->cache.hits, n);
  }
  p->pool->lookups += (uint32_t)n;
  p->pool->hits += (uint32_t)n;
}

void dio_hits_fold_all(void)
{
  // Slots keep their file and tag here, unlike in dio_hits_end_all, which also empties them.
  for (int32_t k = 0; k < DIO_PENDING_SLOTS; k++)
    if (db_cache.pending[k].hits != 0)
      fold_slot(&db_cache.pending[k]);
}

void dio_hits_end_all(void)
{
  for (int32_t k = 0; k < DIO_PENDING_SLOTS; k++) {
    fold_slot(&db_cache.pending[k]);
    // An emptied slot contributes nothing to a fold until dio_count_first_hit fills it again.
    db_cache.pending[k].file = -1;
  }
}

void dio_count_first_hit(PAGE_ENTRY *pg, int32_t file, int16_t tagno,
                         CACHE_STATS *pstats)
{
  // The mask requires DIO_PENDING_SLOTS to be a power of two. With four slots, tags 1 and 5 share
  // slot 1, and tag -1 falls into slot 3.
  DIO_PENDING *p = &db_cache.pending[tagno & (DIO_PENDING_SLOTS - 1)];
  // The previous owner's hits must reach its own tag, file and pool counters before the fields
  // that name them are overwritten.
  if (p->hits != 0)
    fold_slot(p);
  count_hit_now(pg, file, tagno, pstats);
  p->pool = pstats;
  // This first hit has already been counted by count_hit_now, so the slot starts at zero.
  p->hits = 0;
  p->file = file;
  p->tag = tagno;
}

/* ---- pools ---- */

int32_t isprime(int32_t n)
{
  if (n < 2)
    return 0;
  if (n == 2)
    return 1;
  if (n % 2 == 0)
    return 0;
  // Even numbers are gone by now, so odd divisors up to the square root are enough: for 67 it
  // tries 3, 5 and 7, and stops because 9 * 9 exceeds 67.
  for (int32_t d = 3; d * d <= n; d += 2)
    if (n % d == 0)
      return 0;
  return 1;
}

static void mem_count(MEM_STATS *mem, int32_t new_size, int32_t old_size)
{
  mem->allocs++;
  // Unsigned wrap-around makes a shrinking buffer work too: going from 4096 to 1024 bytes lowers
  // the total by 3072. Only page buffers are counted, not the hash and entry arrays.
  mem->bytes += (uint32_t)new_size - (uint32_t)old_size;
  if (mem->bytes > mem->peak)
    mem->peak = mem->bytes;
}

// Builds a pool from its preset page_count. The pool must hold no arrays at this point, since the
// pointers are overwritten without being freed.
int32_t cache_init(PAGE_POOL *pool, int32_t prealloc, int32_t bufsize)
{
  dio_hits_end();
  dio_relayout();
  int32_t count = pool->page_count;
  // The table size is the first prime not below the odd number count | 1: 100 pages give 101
  // buckets, while 64 pages go from 65 to 67.
  int32_t hsize = count | 1;
  while (!isprime(hsize))
    hsize += 2;
  pool->hash = (PAGE_ENTRY **)d_alloc((size_t)hsize * sizeof(PAGE_ENTRY *));
  pool->pages = (PAGE_ENTRY *)d_alloc((size_t)count * sizeof(PAGE_ENTRY));
  if (pool->hash == NULL || pool->pages == NULL)
    goto fail;
  memset(pool->hash, 0, (size_t)hsize * sizeof(PAGE_ENTRY *));
  memset(pool->pages, 0, (size_t)count * sizeof(PAGE_ENTRY));
  pool->hash_size = (int16_t)hsize;
  // File -1 marks a free entry; left at zero, it would pass for a page of file 0.
  for (int32_t i = 0; i < count; i++)
    pool->pages[i].file = -1;
  // Without preallocation the buffers stay null, and dio_getpg_miss allocates each one when its
  // entry is first loaded.
  if (prealloc) {
    for (int32_t i = 0; i < count; i++) {
      char *b = (char *)d_alloc((size_t)bufsize);
      if (b == NULL)
        goto fail;
      memset(b, 0, (size_t)bufsize);
      pool->pages[i].buf = b;
      pool->pages[i].buf_alloc = (int16_t)bufsize;
      mem_count(&pool->mem, bufsize, 0);
    }
  }
  return 0;
fail:
  cache_free(pool);
  return dberr(S_NOMEMORY);
}

// Writes nothing and leaves the per-file page lists in pz_table alone, so dirty pages must be
// flushed and entries detached beforehand, as dio_init does with dio_flush and dio_clear(-2).
// page_count survives, so cache_init can rebuild the pool at the same size.
void cache_free(PAGE_POOL *pool)
{
  dio_hits_end();  /* the cache goes: nothing stays pending */
  dio_relayout();
  if (pool->pages != NULL)
    for (int32_t i = 0; i < pool->page_count; i++)
      d_free(&pool->pages[i].buf);
  d_free(&pool->pages);
  d_free(&pool->hash);
  pool->hash_size = 0;
  // The memory counters are lost here unless sync_MEM_STATS has folded them first, as dio_free
  // does.
  memset(&pool->mem, 0, sizeof(pool->mem));
}

/* ---- page tags ---- */

int32_t pgtag_alloc(int16_t *tag)
{
  DB_CACHE *c = &db_cache;
  dio_hits_end();  /* the table may move */
  int32_t i;
  // A hand of -1 marks a free tag slot; the first one is reused before the table grows.
  for (i = 0; i < c->tag_count; i++)
    if (c->tags[i].hand == -1)
      break;
  // Also covers the first call, when there is no table and tag_count is 0. After the growth, i is
  // the first of the new slots.
  if (i == c->tag_count) {
    int32_t n = c->tag_count + DIO_TAG_GROWTH;
    PAGE_TAG *tags = (PAGE_TAG *)d_alloc((size_t)n * sizeof(PAGE_TAG));
    if (tags == NULL)
      return dberr(S_NOMEMORY);
    if (c->tag_count > 0)
      memcpy(tags, c->tags, (size_t)c->tag_count * sizeof(PAGE_TAG));
    for (int32_t k = c->tag_count; k < n; k++) {
      memset(&tags[k], 0, sizeof(PAGE_TAG));
      tags[k].hand = -1;
    }
    d_free(&c->tags);
    c->tags = tags;
    c->tag_count = (int16_t)n;
  }
  // Zeroing sets hand to 0, which both marks the slot as taken and starts its clock at entry 0.
  memset(&c->tags[i], 0, sizeof(PAGE_TAG));
  c->tags_used++;
  *tag = (int16_t)i;
  return 0;
}

int32_t pgtag_free(int16_t tag)
{
  DB_CACHE *c = &db_cache;
  dio_hits_end();  /* the tag (or the table) goes */
  if (c->tags == NULL || tag < 0 || tag >= c->tag_count ||
      c->tags[tag].hand == -1)
    return dberr(S_PAGETAG);
  c->tags[tag].hand = -1;
  // Freeing the last tag releases the whole table. Pages that still carry a tag number then get
  // null from tag_of, and dio_clrpage skips their tag count.
  if (--c->tags_used <= 0) {
    d_free(&c->tags);
    c->tag_count = 0;
    c->tags_used = 0;
  }
  return 0;
}

// Null means "no tag": callers then skip the tag counters, and dio_findlru starts its sweep at
// entry 0.
static inline PAGE_TAG *tag_of(int16_t tag)
{
  DB_CACHE *c = &db_cache;
  if (c->tags == NULL || tag < 0 || tag >= c->tag_count)
    return NULL;
  return &c->tags[tag];
}

/* ---- hashing ---- */

void dio_rehash(PAGE_ENTRY *pg)
{
  // Inserts at the head of the chain. The entry's file and page must already be final, because
  // they choose the bucket.
  PAGE_POOL *pool = pool_of_entry(pg);
  int32_t b = bucket_of(pool, pg->file, pg->page);
  pg->hash_prev = NULL;
  pg->hash_next = pool->hash[b];
  if (pg->hash_next != NULL)
    pg->hash_next->hash_prev = pg;
  pool->hash[b] = pg;
}

void dio_unhash(PAGE_ENTRY *pg)
{
  PAGE_POOL *pool = pool_of_entry(pg);
  if (pg->hash_prev != NULL)
    pg->hash_prev->hash_next = pg->hash_next;
  else {
    // The bucket is computed from the current file and page, so an entry must be unhashed before
    // either changes. dio_free follows this order when it renumbers files: unhash, change, rehash.
    int32_t b = bucket_of(pool, pg->file, pg->page);
    // The comparison leaves the bucket alone when the entry is not the head of its chain, for
    // example when it was never hashed.
    if (pool->hash[b] == pg)
      pool->hash[b] = pg->hash_next;
  }
  if (pg->hash_next != NULL)
    pg->hash_next->hash_prev = pg->hash_prev;
  pg->hash_prev = pg->hash_next = NULL;
}

/* ---- lookup ---- */

int32_t dio_findpg(int32_t file, int32_t page, PAGE_ENTRY **hint,
                   PAGE_ENTRY **out)
{
  PAGE_POOL *pool = dio_pool_of(file);
  PAGE_ENTRY *pg = NULL;
  if (pool->pages == NULL) {
    if (out != NULL)
      *out = NULL;
    return S_NOTFOUND;
  }
  // The order of the tests matters: the hint may be stale, so its address is checked against the
  // pool before its fields are read.
  if (hint != NULL && *hint != NULL && in_pool(pool, *hint) &&
      (*hint)->file == file && (*hint)->page == page) {
    if (out != NULL)
      *out = *hint;
    return 0;
  }
  for (pg = pool->hash[bucket_of(pool, file, page)]; pg != NULL;
       pg = pg->hash_next)
    if (pg->file == file && pg->page == page)
      break;
  // The hint is replaced even on a miss, so it becomes null rather than keeping a page that was
  // not asked for.
  if (hint != NULL)
    *hint = pg;
  if (out != NULL)
    *out = pg;
  return pg != NULL ? 0 : S_NOTFOUND;
}

// Chooses a victim by the clock method. The chosen entry is still hashed and perhaps dirty: the
// caller must write and detach it before reuse.
int32_t dio_findlru(int32_t file, int32_t page, int16_t tagno,
                    PAGE_ENTRY **out)
{
  (void)file;
  (void)page;
  PAGE_POOL *pool = dio_pool_of(file);
  PAGE_TAG *tag = tag_of(tagno);
  int32_t count = pool->page_count;
  if (pool->pages == NULL || count <= 0)
    return dberr(S_FAULT);
  // Each tag keeps its own hand, so loads under different tags sweep the same pool from different
  // places.
  int32_t hand = tag != NULL ? tag->hand : 0;
  if (hand < 0 || hand >= count)
    hand = 0;
  // Two passes suffice: the first may only clear marks, the second then finds a page. With three
  // unheld, referenced entries and the hand at 1, pass one clears 1, 2 and 0; pass two takes entry
  // 1 and leaves the hand at 2.
  for (int32_t pass = 0; pass < 2; pass++) {
    for (int32_t i = 0; i < count; i++) {
      PAGE_ENTRY *pg = &pool->pages[hand];
      hand = hand + 1 == count ? 0 : hand + 1;
      if (pg->referenced) {
        // A held page keeps its mark and is never chosen; if every page is held, the sweep ends in
        // S_FAULT.
        if (pg->hold == 0)
          pg->referenced = 0;
        continue;
      }
      if (pg->hold == 0) {
        if (tag != NULL)
          tag->hand = (int16_t)hand;
        *out = pg;
        return 0;
      }
    }
  }
  *out = NULL;
  return dberr(S_FAULT);
}

/* ---- one page image ---- */

/* Byte offset of page in file; -9025 when it does not fit 32 bits. */
static int32_t page_offset(int32_t page, int32_t psize, int32_t *offset)
{
  // The product is formed in 64 bits so that the range test sees the true value. With 4096-byte
  // pages, page 524287 starts at 2147479552 and fits; page 524288 would start at 2147483648 and is
  // refused.
  int64_t off = (int64_t)page * (int64_t)psize;
  if (page < 0 || off > INT32_MAX)
    return dberr(S_EXTEND);
  *offset = (int32_t)off;
  return 0;
}

int32_t dio_in(PAGE_ENTRY *pg)
{
  TASK *t = &db_global;
  if (pg->buf == NULL)
    return dberr(S_INVPTR);
  FILE_DEF *fd = &t->file_table[pg->file];
  if (pg->buf_size != fd->file_page_size)
    return dberr(S_PAGESIZE);
  int32_t st;
  // A non-zero ov_addr means the newest image lies in the overflow file at that offset. Such reads
  // are not added to the page read statistics.
  if (pg->ov_addr != 0) {
    st = dio_readfile(t->ov_file, pg->ov_addr, pg->buf, pg->buf_size,
                      DIO_EXTEND);
  } else {
    int32_t off = 0;
    // Page zero of a file is kept in pz_table and never passes through the pool.
    if (pg->page == 0)
      return dberr(S_PZACCESS);
    if ((st = page_offset(pg->page, fd->file_page_size, &off)) != 0)
      return st;
    int32_t flags = (t->options & NOTAF) ? 0 : DIO_EXTEND;
    /* Only pages whose units can exist are extended (invariant 10): a
     * page in the gap past a damaged next reads as zeros and leaves the
     * file as it is. */
    const PAGE_ZERO *pz = t->pz_table != NULL && pg->file < db_cache.pz_count
                              ? &t->pz_table[pg->file] : NULL;
    // Suppose the unit page is 10 for extent and 20 for grown: pages 11 to 19 are read without
    // extending the file, while page 10 and pages from 20 on keep the flag. With grown at 0, every
    // page above 10 loses it.
    if (flags != 0 && pz != NULL && pz->next != 0 &&
        (fd->file_type == 'd' || fd->file_type == 'k') &&
        pg->page > dio_unit_page(pg->file, pz->extent) &&
        (pz->grown == 0 || pg->page < dio_unit_page(pg->file, pz->grown)))
      flags = 0;
    st = dio_readfile(pg->file, off, pg->buf, pg->buf_size, flags);
    if (st == 0 && pg->file != t->ov_file) {
      FILE_STATS *fs = dio_file_entry(pg->file);
      dio_stats.page_reads++;
      dio_stats.page_read_bytes += (uint32_t)pg->buf_size;
      if (fs != NULL) {
        fs->page_reads++;
        fs->page_read_bytes += (uint32_t)pg->buf_size;
      }
    }
  }
  return st;
}

// Writes one image but leaves the dirty flag set: the caller clears it after success, as dio_flush
// and write_victim do.
int32_t dio_out(PAGE_ENTRY *pg)
{
  TASK *t = &db_global;
  if (t->options & READONLY)
    return dberr(S_READONLY);
  if (pg->buf == NULL)
    return dberr(S_INVPTR);
  // An image with a log address goes back to that address, unstamped and uncounted. This is why
  // dio_flush zeroes ov_addr before it writes a page to its own file.
  if (pg->ov_addr != 0)
    return dio_writefile(t->ov_file, pg->ov_addr, pg->buf, pg->buf_size,
                         DIO_MAYCLOSE);
  if (pg->page == 0)
    return dberr(S_PZACCESS);
  int32_t off = 0, st;
  if ((st = page_offset(pg->page, t->file_table[pg->file].file_page_size,
                        &off)) != 0)
    return st;
  uint32_t now = (uint32_t)time(NULL);
  // The first four bytes of the page take the time of the write, and the cached copy changes with
  // them.
  memcpy(pg->buf, &now, sizeof(now));
  st = dio_writefile(pg->file, off, pg->buf, pg->buf_size, DIO_MAYCLOSE);
  if (st == 0 && pg->file != t->ov_file) {
    FILE_STATS *fs = dio_file_entry(pg->file);
    dio_stats.page_writes++;
    dio_stats.page_write_bytes += (uint32_t)pg->buf_size;
    if (fs != NULL) {
      fs->page_writes++;
      fs->page_write_bytes += (uint32_t)pg->buf_size;
    }
  }
  return st;
}

/* ---- detach ---- */

int32_t dio_clrpage(PAGE_ENTRY *pg)
{
  TASK *t = &db_global;
  int32_t st = 0;
  if (pg->file < 0)
    return 0;
  dio_changed();
  int32_t ov = pool_of_entry(pg) == &db_cache.ov_pool;
  // Must come before file is set to -1 below, since the bucket is derived from file and page.
  dio_unhash(pg);
  if (!ov) {
    // An entry without a predecessor is the head of its file's list, so the head in pz_table moves
    // on to the next page.
    if (pg->file_prev != NULL)
      pg->file_prev->file_next = pg->file_next;
    else if (t->pz_table != NULL && pg->file < t->file_count &&
             t->pz_table[pg->file].pages == pg)
      t->pz_table[pg->file].pages = pg->file_next;
    if (pg->file_next != NULL)
      pg->file_next->file_prev = pg->file_prev;
    FILE_STATS *fs = dio_file_entry(pg->file);
    if (fs != NULL)
      fs->cache.pages--;
    db_cache.db_stats.pages--;
  } else {
    db_cache.ov_stats.pages--;
  }
  pg->file_prev = pg->file_next = NULL;
  pg->file = -1;
  pg->dirty = 0;
  pg->hold = 0;
  pg->ov_addr = 0;
  pg->referenced = 0;
  PAGE_TAG *tag = tag_of(pg->tag);
  if (tag != NULL) {
    // The mismatch is reported only after the entry is fully detached, so loops such as the one in
    // drop_pages still move forward on an error.
    if (tag->pages < 1)
      st = dberr(S_TAGCOUNT);
    else
      tag->pages--;
  }
  return st;
}

/* ---- load ---- */

/* Writes a dirty victim before its entry is reused (step 4 of a load). */
static int32_t write_victim(PAGE_ENTRY *pg)
{
  TASK *t = &db_global;
  int32_t st;
  int32_t ov = pg->file == t->ov_file;
  FILE_DEF *fd = &t->file_table[pg->file];
  // Overflow pages, private files, and exclusively held files outside a transaction are written
  // directly; any other victim goes through the log table.
  if (ov || (fd->file_flags & FILE_FLAG_PRIVATE) ||
      (!dio_in_trans() && (t->open_mode == OPEN_MODE_EXCLUSIVE || dio_excl_locked(pg->file)))) {
    st = dio_out(pg);
    if (st == 0 && (t->options & SYNCFILES) && !ov)
      fd->file_flags |= FILE_FLAG_NEEDS_SYNC;
  } else {
    st = dio_log->write(pg);
    // From now on dio_getpg_miss must search the log before reading a database page, or it could
    // load an outdated image from the file.
    if (st == 0)
      t->ov_pages_written = 1;
  }
  // On failure the page stays dirty and cached, and the load that wanted its entry is given up.
  if (st == 0)
    pg->dirty = 0;
  return st;
}

/* The slow path of dio_getpg: argument checks, statistics, lookup and
 * load (steps 1-8 of a load). Kept out of line so that the hit path stays
 * small. */
int32_t dio_getpg_miss(int32_t file, int32_t page, int16_t tagno,
                       PAGE_ENTRY **hint, PAGE_ENTRY **out, int32_t searched)
{
  TASK *t = &db_global;
  DB_CACHE *c = &db_cache;
  PAGE_ENTRY *pg = NULL;
  int32_t st;
  // file may equal file_count here only for the overflow file; the next check refuses that number
  // for database files.
  if (t->file_table == NULL || file < 0 || file > t->file_count)
    return dberr(S_CACHEPAGE);
  int32_t ov = file == t->ov_file;
  if (!ov && (t->pz_table == NULL || file >= t->file_count))
    return dberr(S_CACHEPAGE);
  PAGE_POOL *pool = ov ? &c->ov_pool : &c->db_pool;
  CACHE_STATS *pstats = ov ? &c->ov_stats : &c->db_stats;
  PAGE_TAG *tag = tag_of(tagno);
  FILE_STATS *fs = dio_file_entry(file);
  FILE_DEF *fd = &t->file_table[file];

  /* This lookup counts into the tag's and the file's halving counters:
   * the hits pending there are counted first (the pool's counters only
   * add, so their pending hits may come later). */
  for (int32_t k = 0; k < DIO_PENDING_SLOTS; k++) {
    DIO_PENDING *p = &c->pending[k];
    if (p->hits != 0 && (p->tag == tagno || p->file == file))
      fold_slot(p);
  }
  // The lookup is counted before the search, so misses and failed loads count as lookups too.
  if (tag != NULL)
    dio_halve_then_count(&tag->lookups, &tag->hits);
  if (fs != NULL)
    dio_halve_then_count(&fs->cache.lookups, &fs->cache.hits);
  pstats->lookups++;

  /* searched: the fast path has just walked the hint and the hash chain
   * without a find, and nothing changed since: the page is not cached. */
  if (!searched && dio_findpg(file, page, hint, &pg) == 0) {
    if (tag != NULL)
      tag->hits++;
    if (fs != NULL)
      fs->cache.hits++;
    pstats->hits++;
    goto found;
  }
  if (page == 0 && !ov)
    return dberr(S_PZACCESS);
  if (pool->pages == NULL)
    return dberr(S_FAULT);

  if ((st = dio_findlru(file, page, tagno, &pg)) != 0)
    return st;
  dio_changed();  /* the victim's entry is reused (invariant 13) */
  if (pg->file >= 0) {
    if (pg->dirty && (st = write_victim(pg)) != 0)
      return st;
    // Runs after the write, because detaching clears the dirty flag and the log address.
    if ((st = dio_clrpage(pg)) != 0)
      return st;
  }
  // A preallocated pool keeps any buffer that is large enough, while the other kind wants an exact
  // fit: a 4096-byte buffer serves a 1024-byte page in the first case and is replaced in the
  // second.
  if (pg->buf == NULL || (c->prealloc ? pg->buf_alloc < fd->file_page_size
                                       : pg->buf_alloc != fd->file_page_size)) {
    // The new buffer is obtained before the old one is freed, so running out of memory leaves a
    // free entry with its old buffer intact.
    char *b = (char *)d_alloc((uint32_t)fd->file_page_size);
    if (b == NULL)
      return dberr(S_NOMEMORY);
    memset(b, 0, (size_t)fd->file_page_size);
    mem_count(&pool->mem, fd->file_page_size, pg->buf ? pg->buf_alloc : 0);
    d_free(&pg->buf);
    pg->buf = b;
    pg->buf_alloc = fd->file_page_size;
  }
  // Set to the file's page size even when the buffer is larger, because dio_in refuses any other
  // size.
  pg->buf_size = fd->file_page_size;

  {
    int32_t addr = 0;
    // For the overflow file the page number itself serves as the byte address, so dio_in takes its
    // log branch.
    if (ov)
      addr = page;
    else if (t->ov_pages_written && (st = dio_log->search(file, page, &addr)) != 0)
      return st;
    pg->file = (int16_t)file;
    pg->page = page;
    pg->ov_addr = addr;
  }
  // The entry is not yet hashed, listed or counted, so resetting these three fields is enough to
  // make it free again.
  if ((st = dio_in(pg)) != 0) {
    pg->file = -1;
    pg->page = 0;
    pg->ov_addr = 0;
    return st;
  }
  dio_rehash(pg);
  pg->tag = tagno;
  if (!ov) {
    // Puts the page at the head of its file's list, the one dio_flush and drop_pages walk.
    PAGE_ZERO *pz = &t->pz_table[file];
    pg->file_prev = NULL;
    pg->file_next = pz->pages;
    if (pz->pages != NULL)
      pz->pages->file_prev = pg;
    pz->pages = pg;
    if (fs != NULL)
      fs->cache.pages++;
  }
  if (tag != NULL)
    tag->pages++;
  pstats->pages++;
  if (hint != NULL)
    *hint = pg;

found:
  // Hits and fresh loads both end here. No hold is taken, so a later load may evict the page
  // unless the caller holds it.
  pg->referenced = 1;
  if (fd->file_desc >= 0 && fd->file_desc <= t->fd_map_top &&
      t->fd_map != NULL)
    t->fd_map[fd->file_desc].used = 1;
  *out = pg;
  return 0;
}

int32_t dio_getpg(int32_t file, int32_t page, int16_t tagno, PAGE_ENTRY **hint,
                  PAGE_ENTRY **out)
{
  /* A cached page is found and counted inline; misses and bad arguments
   * take the slow path, which loads without walking the chain again. */
  int32_t walked;
  // walked reports whether the chain has already been searched, and is passed on as the searched
  // argument of the slow path.
  PAGE_ENTRY *pg = dio_getpg_hit(file, page, tagno, hint, &walked);
  if (pg == NULL)
    return dio_getpg_miss(file, page, tagno, hint, out, walked);
  *out = pg;
  return 0;
}
