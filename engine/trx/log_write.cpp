/*
 * log_write.cpp: what the cache hands to the log during a transaction:
 * index areas reserved on first touch, page images, saved page zeros, and
 * the look-up of a page's image.
 */
#include <stdint.h>
#include <string.h>

#include "log.h"
#include "dict/dict.h"

/* Log offset of index page j of entry e. */
static int64_t ixp_offset(const OV_INDEX *e, int32_t j)
{
  return e->base + log_bitmap_len(e->pages) + (int64_t)LOG_PAGE_SIZE * j;
}

int32_t o_fileinit(int32_t file)
{
  TASK *t = &db_global;
  OV_INDEX *e = log_entry(file);
  if (e == NULL || e->bitmap != NULL)
    return 0;
  /* The file's page count, rounded up to the last index page it needs:
   * the index area is the same size, and pages the transaction adds up to
   * there are logged like the others instead of going to the file (which
   * would cost the file a sync of its own before the log is listed). */
  int32_t pages = dio_pages(file);
  if (pages < 1)
    pages = 1;
  if (pages <= 0xFFFFFF - LOG_IX_ENTRIES)
    pages = log_ix_pages(pages) * LOG_IX_ENTRIES;
  int32_t bytes = log_bitmap_len(pages);
  int64_t need = bytes + (int64_t)LOG_PAGE_SIZE * log_ix_pages(pages) +
                 LOG_PZ_LEN;
  if (t->ov_next_free + need > LOG_OFFSET_LIMIT)
    return dberr(S_LOGIO);
  uint8_t *map = (uint8_t *)d_alloc((uint32_t)bytes);
  if (map == NULL)
    return dberr(S_NOMEMORY);
  memset(map, 0, (size_t)bytes);
  e->bitmap = map;
  e->pages = pages;
  e->pz_saved = 0;
  e->base = t->ov_next_free;
  t->ov_next_free += need;
  return 0;
}

int32_t o_pages(int32_t file)
{
  OV_INDEX *e = log_entry(file);
  return e != NULL && e->bitmap != NULL ? e->pages : 0;
}

/* Index page j of entry e through the overflow pool, zeroed and marked in
 * the bit map when create is set and it was not in use. *page is null when
 * the page is not in use and create is clear. Returns 0 or a cache status. */
static int32_t index_page(OV_INDEX *e, int32_t j, int32_t create,
                          PAGE_ENTRY **page)
{
  TASK *t = &db_global;
  *page = NULL;
  int32_t used = log_bit_test(e->bitmap, j);
  if (!used && !create)
    return 0;
  int32_t st = dio_getpg(t->ov_file, (int32_t)ixp_offset(e, j), t->ov_tag,
                         &t->last_ov_page, page);
  if (st != 0)
    return st;
  if (!used) {
    /* The area may hold an older transaction's index page. */
    memset((*page)->buf, 0, (size_t)(*page)->buf_size);
    log_bit_set(e->bitmap, j);
  }
  return 0;
}

int32_t o_search(int32_t file, int32_t page, int32_t *offset)
{
  *offset = 0;
  OV_INDEX *e = log_entry(file);
  if (e == NULL || e->bitmap == NULL || page < 1 || page > e->pages)
    return 0;
  PAGE_ENTRY *ip;
  int32_t st = index_page(e, (page - 1) / LOG_IX_ENTRIES, 0, &ip);
  if (st != 0 || ip == NULL)
    return st;
  memcpy(offset, ip->buf + 4 * ((page - 1) % LOG_IX_ENTRIES), 4);
  return 0;
}

/* Writes pg to its own file and marks the file for sync. */
static int32_t write_own(PAGE_ENTRY *pg)
{
  pg->ov_addr = 0;
  int32_t st = dio_out(pg);
  if (st == 0)
    db_global.file_table[pg->file].file_flags |= FILE_FLAG_NEEDS_SYNC;
  return st;
}

int32_t o_write(PAGE_ENTRY *pg)
{
  TASK *t = &db_global;
  if (t->committing)
    return write_own(pg);
  int32_t st = o_fileinit(pg->file);
  if (st != 0)
    return st;
  OV_INDEX *e = log_entry(pg->file);
  if (e == NULL)
    return write_own(pg);
  if (pg->ov_addr != 0)
    return dio_out(pg);
  if (pg->page > e->pages)
    return write_own(pg);
  int32_t size = t->file_table[pg->file].file_page_size;
  if (t->ov_next_free + size > LOG_OFFSET_LIMIT)
    return dberr(S_LOGIO);
  /* The index page first: a failure there leaves the page unlogged and
   * still dirty, never indexed at an offset that holds no image. */
  PAGE_ENTRY *ip;
  if ((st = index_page(e, (pg->page - 1) / LOG_IX_ENTRIES, 1, &ip)) != 0)
    return st;
  int32_t offset = (int32_t)t->ov_next_free;
  pg->ov_addr = offset;
  if ((st = dio_out(pg)) != 0) {
    pg->ov_addr = 0;
    return st;
  }
  t->ov_next_free += size;
  memcpy(ip->buf + 4 * ((pg->page - 1) % LOG_IX_ENTRIES), &offset, 4);
  ip->dirty = 1;
  ip->referenced = 1;
  return 0;
}

int32_t o_pzwrite(int32_t file)
{
  TASK *t = &db_global;
  int32_t st = o_fileinit(file);
  if (st != 0)
    return st;
  OV_INDEX *e = log_entry(file);
  if (e == NULL)
    return 0;
  PAGE_ZERO *pz = &t->pz_table[file];
  char b[LOG_PZ_LEN];
  int32_t ts = (int32_t)pz->timestamp;
  memcpy(b, &pz->dchain, 4);
  memcpy(b + 4, &pz->next, 4);
  memcpy(b + 8, &ts, 4);
  int64_t off = ixp_offset(e, log_ix_pages(e->pages));
  if ((st = dio_writefile(t->ov_file, (int32_t)off, b, LOG_PZ_LEN,
                          DIO_MAYCLOSE)) != 0)
    return st;
  e->pz_saved = 1;
  t->file_table[file].file_flags &= ~FILE_FLAG_TS_CURRENT;
  return 0;
}

extern "C" const DIO_LOG_OPS log_dio_ops = {o_write, o_search, o_fileinit,
                                            o_pzwrite, o_pages, log_arclog};
