/*
 * log_redo.cpp: redo of one log into the database files its header names.
 * The whole log is read and checked first (header, index records, bit
 * maps, index pages, every image offset against the log's size) and every
 * database file it names is opened; only then is anything written, file by
 * file, each file synced before the next.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "log.h"
#include "os/os.h"

namespace {

/* Largest bit map: 2^24 - 1 pages in 65536 index pages. */
enum { REDO_MAX_MAP = ((0x1000000 / LOG_IX_ENTRIES + 31) / 32) * 4 };

/* One file of the log header with its index record. */
struct RedoFile {
  int16_t db;               /* the database file's descriptor, -1 closed */
  int32_t page_size;
  int32_t pages;
  int32_t base;
  int32_t pz_saved;
  char path[LOG_PATH_LEN];
};

struct Redo {
  int16_t fd;
  int64_t size;             /* log size in bytes */
  int32_t n;
  RedoFile *files;
  char *page;               /* largest page of the header */
  int32_t ix[LOG_IX_ENTRIES];
  uint8_t map[REDO_MAX_MAP];
};

/* Reads len bytes at off of the log; a short or failed read is -913. */
int32_t log_read(Redo *r, int64_t off, void *buf, int32_t len)
{
  if (off < 0 || off + len > r->size)
    return S_LOGIO;
  if (os_pread(r->fd, (int32_t)off, buf, len) != 0)
    return S_LOGIO;
  dio_stats.log_reads++;
  dio_stats.log_read_bytes += (uint32_t)len;
  return 0;
}

int64_t ix_offset(const RedoFile *f, int32_t j)
{
  return (int64_t)f->base + log_bitmap_len(f->pages) +
         (int64_t)LOG_PAGE_SIZE * j;
}

/* Header and index records into r->files, checked. Returns 0, -913, -904. */
int32_t read_header(Redo *r)
{
  int16_t n16;
  int32_t st = log_read(r, 0, &n16, 2);
  if (st != 0)
    return st;
  if (n16 < 1 || n16 > LOG_MAX_FILES)
    return S_LOGIO;
  r->n = n16;
  r->files = (RedoFile *)d_alloc((uint32_t)r->n * sizeof(RedoFile));
  if (r->files == NULL)
    return S_NOMEMORY;
  memset(r->files, 0, (size_t)r->n * sizeof(RedoFile));
  for (int32_t i = 0; i < r->n; i++)
    r->files[i].db = -1;
  int64_t area = 2 + (int64_t)(LOG_HDR_ENTRY + LOG_REC_LEN) * r->n;
  int32_t largest = 0;
  for (int32_t i = 0; i < r->n; i++) {
    RedoFile *f = &r->files[i];
    char e[LOG_HDR_ENTRY];
    char rec[LOG_REC_LEN];
    if ((st = log_read(r, 2 + (int64_t)LOG_HDR_ENTRY * i, e, LOG_HDR_ENTRY)) != 0 ||
        (st = log_read(r, 2 + (int64_t)LOG_HDR_ENTRY * r->n +
                              (int64_t)LOG_REC_LEN * i,
                       rec, LOG_REC_LEN)) != 0)
      return st;
    int16_t size;
    memcpy(&size, e, 2);
    if (size < DIO_PAGE_HEADER + 4 || memchr(e + 2, 0, LOG_PATH_LEN) == NULL ||
        e[2] == '\0')
      return S_LOGIO;
    f->page_size = size;
    memcpy(f->path, e + 2, LOG_PATH_LEN);
    memcpy(&f->pages, rec, 4);
    memcpy(&f->base, rec + 4, 4);
    memcpy(&f->pz_saved, rec + 8, 4);
    if (f->base == 0)
      continue;
    /* A touched file: its index area inside the transaction area, its
     * pages addressable by 32-bit offsets in the database file. */
    if (f->pages < 1 || f->pages > 0xFFFFFF || f->base < area ||
        (f->pz_saved != 0 && f->pz_saved != 1) ||
        ((int64_t)f->pages + 1) * f->page_size > LOG_OFFSET_LIMIT ||
        ix_offset(f, log_ix_pages(f->pages)) + LOG_PZ_LEN > r->size)
      return S_LOGIO;
    if (size > largest)
      largest = size;
  }
  if (largest > 0) {
    r->page = (char *)d_alloc((uint32_t)largest);
    if (r->page == NULL)
      return S_NOMEMORY;
  }
  return 0;
}

/* Bit map of file f into r->map. */
int32_t read_map(Redo *r, const RedoFile *f)
{
  int32_t len = log_bitmap_len(f->pages);
  if (len > (int32_t)sizeof(r->map))
    return S_LOGIO;
  return log_read(r, f->base, r->map, len);
}

/* Checks every image offset of file f. */
int32_t check_file(Redo *r, const RedoFile *f)
{
  int64_t area = 2 + (int64_t)(LOG_HDR_ENTRY + LOG_REC_LEN) * r->n;
  int32_t st = read_map(r, f);
  for (int32_t j = 0; st == 0 && j < log_ix_pages(f->pages); j++) {
    if (!log_bit_test(r->map, j))
      continue;
    if ((st = log_read(r, ix_offset(f, j), r->ix, sizeof(r->ix))) != 0)
      return st;
    for (int32_t k = 0; k < LOG_IX_ENTRIES; k++) {
      int64_t off = r->ix[k];
      if (off == 0)
        continue;
      if (off < area || off + f->page_size > r->size ||
          (int64_t)j * LOG_IX_ENTRIES + k + 1 > f->pages)
        return S_LOGIO;
    }
  }
  return st;
}

/* Writes file f's logged pages and page zero through its open descriptor,
 * then syncs it. */
int32_t redo_file(Redo *r, const RedoFile *f, int32_t *pages)
{
  int16_t db = f->db;
  int32_t st = read_map(r, f);
  for (int32_t j = 0; st == 0 && j < log_ix_pages(f->pages); j++) {
    if (!log_bit_test(r->map, j))
      continue;
    if ((st = log_read(r, ix_offset(f, j), r->ix, sizeof(r->ix))) != 0)
      break;
    for (int32_t k = 0; st == 0 && k < LOG_IX_ENTRIES; k++) {
      if (r->ix[k] == 0)
        continue;
      if ((st = log_read(r, r->ix[k], r->page, f->page_size)) != 0)
        break;
      uint32_t now = (uint32_t)time(NULL);
      memcpy(r->page, &now, 4);
      int64_t at = ((int64_t)j * LOG_IX_ENTRIES + k + 1) * f->page_size;
      if ((st = os_pwrite(db, (int32_t)at, r->page, f->page_size)) == 0)
        ++*pages;
    }
  }
  if (st == 0 && f->pz_saved) {
    char pz[LOG_PZ_LEN];
    if ((st = log_read(r, ix_offset(f, log_ix_pages(f->pages)), pz,
                       LOG_PZ_LEN)) == 0)
      st = os_pwrite(db, 0, pz, LOG_PZ_LEN);
  }
  /* The TAF entry goes only after the redone pages are durable. */
  if (st == 0 && os_datasync(db) != 0)
    st = S_BADWRITE;
  return st;
}

/* Opens every database file the log touched before anything is written,
 * so that a path that cannot be opened changes no file. Returns 0 or
 * -905. */
int32_t open_files(Redo *r)
{
  for (int32_t i = 0; i < r->n; i++) {
    RedoFile *f = &r->files[i];
    if (f->base != 0 && (f->db = os_open(f->path, O_RDWR, 0)) < 0)
      return S_NOFILE;
  }
  return 0;
}

/* Closes the database files; the first failure unless st is set. */
int32_t close_files(Redo *r, int32_t st)
{
  for (int32_t i = 0; r->files != NULL && i < r->n; i++)
    if (r->files[i].db >= 0) {
      if (os_close(r->files[i].db) != 0 && st == 0)
        st = S_CLOSE;
      r->files[i].db = -1;
    }
  return st;
}

}  // namespace

int32_t log_redo(const char *path, int32_t *found, int32_t *pages_redone)
{
  Redo r;
  memset(&r, 0, sizeof(r));
  *found = 0;
  *pages_redone = 0;
  r.fd = os_open(path, O_RDWR, 0);
  if (r.fd < 0) {
    if (errno == ENOENT)
      return 0;
    return dberr(errno == EACCES ? S_FILEINUSE : S_NOTAFFILE);
  }
  *found = 1;
  int32_t st = 0;
  int32_t size = os_filesize(r.fd);
  if (size < 0)
    st = S_LOGIO;
  r.size = size;
  if (st == 0)
    st = read_header(&r);
  for (int32_t i = 0; st == 0 && i < r.n; i++)
    if (r.files[i].base != 0)
      st = check_file(&r, &r.files[i]);
  if (st == 0)
    st = open_files(&r);
  for (int32_t i = 0; st == 0 && i < r.n; i++)
    if (r.files[i].base != 0)
      st = redo_file(&r, &r.files[i], pages_redone);
  st = close_files(&r, st);
  os_close(r.fd);
  d_free(&r.files);
  d_free(&r.page);
  return st != 0 ? dberr(st) : 0;
}
