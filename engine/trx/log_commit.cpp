/*
 * log_commit.cpp: the commit's writes of the log (index records, bit maps,
 * index pages, sync), the copy of logged pages back into the database
 * files, and the checked syncs of the files written.
 */
#include <stdint.h>
#include <string.h>

#include "log.h"
#include "os/os.h"
#include "dict/dict.h"

// Puts the log on disk in a fixed order: one index record per file, each touched file's bit map at
// its base, the dirty pages of the overflow pool, then a sync of the log file. The first failing
// write ends the sequence, so the sync is reached only when every write succeeded, and its status
// is returned.
int32_t o_flush(void)
{
  TASK *t = &db_global;
  if (t->options & READONLY)
    return dberr(S_READONLY);
  int32_t n = t->ov_header_files;
  int32_t len = LOG_REC_LEN * n;
  char *recs = (char *)d_alloc((uint32_t)(len > 0 ? len : 1));
  if (recs == NULL)
    return dberr(S_NOMEMORY);
  memset(recs, 0, (size_t)(len > 0 ? len : 1));
  for (int32_t f = 0; f < n; f++) {
    OV_INDEX *e = log_entry(f);
    // An untouched file keeps its zeroed record; log_redo takes a base of 0 to mean there is
    // nothing to restore.
    if (e->bitmap == NULL)
      continue;
    // Narrowed to 32 bits because the record stores pages, base and pz_saved as 4-byte fields at
    // offsets 0, 4 and 8, where read_header picks them up.
    int32_t base = (int32_t)e->base;
    memcpy(recs + LOG_REC_LEN * f, &e->pages, 4);
    memcpy(recs + LOG_REC_LEN * f + 4, &base, 4);
    memcpy(recs + LOG_REC_LEN * f + 8, &e->pz_saved, 4);
  }
  int32_t st = dio_writefile(t->ov_file, (int32_t)t->ov_index_offset, recs,
                             len, 0);
  d_free(&recs);
  for (int32_t f = 0; st == 0 && f < n; f++) {
    OV_INDEX *e = log_entry(f);
    if (e->bitmap != NULL)
      st = dio_writefile(t->ov_file, (int32_t)e->base, e->bitmap,
                         log_bitmap_len(e->pages), 0);
  }
  PAGE_POOL *pool = &db_cache.ov_pool;
  for (int32_t i = 0; st == 0 && pool->pages != NULL && i < pool->page_count;
       i++) {
    PAGE_ENTRY *pg = &pool->pages[i];
    if (pg->file < 0 || !pg->dirty)
      continue;
    // The dirty mark goes only after a successful write, so a failed page stays marked.
    if ((st = dio_out(pg)) == 0)
      pg->dirty = 0;
  }
  if (st == 0)
    st = dio_sync(t->ov_file);
  return st;
}

/* Archive hook for the pages the transaction added (above the recorded
 * count) that are not cached: read from the file, handed to d_trlog. */
static int32_t archive_added(int32_t file, const OV_INDEX *e, PAGE_ENTRY *s)
{
  int32_t now = dio_pages(file);
  for (int32_t p = e->pages + 1; p <= now; p++) {
    if (dio_findpg(file, p, NULL, NULL) == 0)
      continue;
    s->page = p;
    s->ov_addr = 0;
    int32_t st = dio_in(s);
    if (st != 0)
      return st;
    d_trlog((int16_t)file, p, s->buf, s->buf_size);
  }
  return 0;
}

int32_t o_update(void)
{
  TASK *t = &db_global;
  if (t->options & READONLY)
    return dberr(S_READONLY);
  int32_t arclog = t->arc_logging && !(t->options & NOVELLTRX);
  PAGE_ENTRY s;
  memset(&s, 0, sizeof(s));
  // One spare buffer serves every uncached page, so each image must be written and archived before
  // the next is read.
  s.buf = db_cache.spare;
  s.tag = -1;
  int32_t st = 0;
  int32_t entries[LOG_IX_ENTRIES];
  for (int32_t f = 0; st == 0 && f < t->ov_header_files; f++) {
    OV_INDEX *e = log_entry(f);
    if (e->bitmap == NULL)
      continue;
    s.file = (int16_t)f;
    s.buf_size = t->file_table[f].file_page_size;
    for (int32_t j = 0; st == 0 && j < log_ix_pages(e->pages); j++) {
      if (!log_bit_test(e->bitmap, j))
        continue;
      PAGE_ENTRY *ip;
      if ((st = dio_getpg(t->ov_file,
                          (int32_t)(e->base + log_bitmap_len(e->pages) +
                                    (int64_t)LOG_PAGE_SIZE * j),
                          t->ov_tag, &t->last_ov_page, &ip)) != 0)
        break;
      // Copied out because the index page is released before the loop below works through its
      // entries.
      memcpy(entries, ip->buf, sizeof(entries));
      dio_clrpage(ip);
      t->last_ov_page = NULL;
      for (int32_t k = 0; st == 0 && k < LOG_IX_ENTRIES; k++) {
        if (entries[k] == 0)
          continue;
        // Page numbers start at 1: entry 0 of index page 0 is page 1, and entry 0 of index page 1
        // is page LOG_IX_ENTRIES + 1.
        int32_t p = j * LOG_IX_ENTRIES + k + 1;
        PAGE_ENTRY *c;
        if (dio_findpg(f, p, NULL, &c) == 0) {
          /* The cached image is the newer one: the next flush writes it. */
          c->dirty = 1;
          continue;
        }
        s.page = p;
        s.ov_addr = entries[k];
        if ((st = dio_in(&s)) != 0)
          break;
        // The log offset served the read only; cleared, it lets the write go to the page's place
        // in the database file.
        s.ov_addr = 0;
        if ((st = dio_out(&s)) != 0)
          break;
        t->file_table[f].file_flags |= FILE_FLAG_NEEDS_SYNC;
        if (t->options & TXTEST)
          dberr(S_DEBUG);
        if (arclog)
          d_trlog((int16_t)f, p, s.buf, s.buf_size);
      }
    }
    // Relies on s still holding this file's number and page size from above.
    if (st == 0 && arclog)
      st = archive_added(f, e, &s);
  }
  return st;
}
