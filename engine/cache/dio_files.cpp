/*
 * dio_files.cpp: the open-file table (open on demand, close by a clock over
 * the descriptor map), the positioned transfers every page and page zero
 * goes through, the direct record-header I/O of the record lock bit, and the
 * exported d_setfiles and d_destroy.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>

#include "dio.h"
#include "os/os.h"
#include "frame.h"
#include "dict/dict.h"

static inline FILE_DEF *file_def(int32_t file)
{
  TASK *t = &db_global;
  if (t->file_table == NULL || file < 0 || file > t->file_count)
    return NULL;
  return &t->file_table[file];
}

/* Makes the descriptor map cover descriptor fd: grown to fd + 5 entries
 * (new entries free), fd_map_top = fd + 4. Returns 0 or -904. */
static int32_t map_cover(int32_t fd)
{
  TASK *t = &db_global;
  int32_t old = t->fd_map != NULL ? t->fd_map_top + 1 : 0;
  if (fd < old)
    return 0;
  dio_hits_end();  /* the map moves */
  int32_t n = fd + DIO_FD_MAP_GROWTH;
  if (n < t->fd_map_top + 1)
    n = t->fd_map_top + 1;
  FD_ENTRY *map = (FD_ENTRY *)d_alloc((uint32_t)n * sizeof(FD_ENTRY));
  if (map == NULL)
    return dberr(S_NOMEMORY);
  if (old > 0)
    memcpy(map, t->fd_map, (size_t)old * sizeof(FD_ENTRY));
  for (int32_t i = old; i < n; i++) {
    map[i].used = 0;
    map[i].file = -1;
  }
  d_free(&t->fd_map);
  t->fd_map = map;
  t->fd_map_top = n - 1;
  return 0;
}

int32_t dio_guard(int32_t file, int16_t d)
{
  TASK *t = &db_global;
  if (t->file_guard == NULL || file < 0 || file >= t->file_count ||
      file == t->ov_file || t->file_guard[file] != 0)
    return 0;
  int32_t kind = !t->use_lockmgr && !(t->options & READONLY) ? OS_GUARD_EXCLUSIVE
                                                             : OS_GUARD_SHARED;
  int16_t g = -1;
  int32_t st = os_guard(d, kind, &g);
  if (st != 0)
    return dberr(st);
  t->file_guard[file] = (int16_t)(g + 1);
  return 0;
}

int32_t dio_guard_files(int32_t first, int32_t count)
{
  TASK *t = &db_global;
  /* An open has just loaded the new files' tables (invariant 13). */
  dio_hits_end();
  dio_changed();
  if (t->file_guard == NULL)
    return 0;
  int32_t flags = (t->options & READONLY) ? O_RDONLY : O_RDWR;
  for (int32_t f = first; f < first + count && f < t->file_count; f++) {
    FILE_DEF *fd = file_def(f);
    if (fd == NULL || f == t->ov_file || t->file_guard[f] != 0)
      continue;
    /* A file that cannot be opened now (not created yet, no permission)
     * is guarded when it is first opened; its own open reports why. */
    int16_t d = os_open(fd->file_name, flags, 0);
    if (d < 0)
      continue;
    int32_t st = dio_guard(f, d);
    os_close(d);  /* the guard keeps its own descriptor */
    if (st != 0)
      return st;
  }
  return 0;
}

void dio_guard_release(int32_t first, int32_t count)
{
  TASK *t = &db_global;
  /* A close drops the files' tables after this (invariants 12, 13). */
  dio_hits_end();
  dio_changed();
  if (t->file_guard == NULL)
    return;
  for (int32_t f = first; f < first + count && f < t->file_count; f++)
    if (t->file_guard[f] != 0) {
      os_close((int16_t)(t->file_guard[f] - 1));
      t->file_guard[f] = 0;
    }
}

int32_t dio_open(int32_t file)
{
  TASK *t = &db_global;
  FILE_DEF *fd = file_def(file);
  int32_t st;
  int16_t d;
  if (fd == NULL)
    return dberr(S_NOFILE);
  if (fd->file_state == 'o')
    return 0;
  while (t->open_files >= t->max_open_files)
    if ((st = dio_closelru()) != 0)
      return st;
  for (;;) {
    d = open_b(fd->file_name, O_RDWR);
    if (d >= 0)
      break;
    if (errno == EACCES || errno == EPIPE)
      return dberr(S_FILEINUSE);
    if (errno == EINVAL)
      return dberr(S_NOFILE);
    if ((st = dio_closelru()) != 0)
      return st;
  }
  if ((st = dio_guard(file, d)) != 0 || (st = map_cover(d)) != 0) {
    os_close(d);
    return st;
  }
  t->fd_map[d].used = 1;
  t->fd_map[d].file = file;
  fd->file_desc = d;
  fd->file_state = 'o';
  t->open_files++;
  if (file == t->ov_file) {
    dio_stats.log_opens++;
  } else {
    FILE_STATS *fs = dio_file_entry(file);
    dio_stats.db_opens++;
    if (fs != NULL)
      fs->opens++;
  }
  if ((uint32_t)t->open_files > dio_stats.peak_open_files)
    dio_stats.peak_open_files = (uint32_t)t->open_files;
  return 0;
}

int32_t dio_close(int32_t file)
{
  TASK *t = &db_global;
  FILE_DEF *fd = file_def(file);
  if (fd == NULL || fd->file_state != 'o')
    return 0;
  int16_t d = fd->file_desc;
  /* A pending sync is done before the descriptor goes (a commit relies on
   * it); if it fails the file stays open with its mark. */
  if ((fd->file_flags & FILE_FLAG_NEEDS_SYNC) &&
      !(fd->file_flags & FILE_FLAG_PRIVATE) && file != t->ov_file) {
    int32_t st = dio_sync(file);
    if (st != 0)
      return st;
  }
  if (os_close(d) == -1)
    return dberr(S_CLOSE);
  /* The map entry goes only once the descriptor is really closed, so that a
   * file left open by a failed close can still be found by the clock. */
  if (t->fd_map != NULL && d >= 0 && d <= t->fd_map_top &&
      t->fd_map[d].file == file)
    t->fd_map[d].file = -1;
  fd->file_desc = -1;
  fd->file_state = 'c';
  t->open_files--;
  return 0;
}

int32_t dio_closelru(void)
{
  TASK *t = &db_global;
  if (t->fd_map == NULL || t->fd_map_top < 0)
    return dberr(S_NOFILE);
  /* The clock clears use marks: pending hits end first (invariant 12). */
  dio_hits_end();
  int32_t top = t->fd_map_top;
  int32_t hand = t->fd_clock;
  if (hand < 0 || hand > top)
    hand = 0;
  int32_t seen_open = 0;
  /* Two full passes: the first clears every used mark, so the second finds
   * an open file unless none is open or every close fails. */
  for (int32_t step = 0; step < 2 * (top + 1); step++) {
    FD_ENTRY *e = &t->fd_map[hand];
    int32_t here = hand;
    hand = hand == top ? 0 : hand + 1;
    FILE_DEF *fd = e->file >= 0 ? file_def(e->file) : NULL;
    if (fd == NULL || fd->file_state != 'o' || fd->file_desc != here) {
      e->used = 0;
    } else {
      seen_open = 1;
      if (e->used) {
        e->used = 0;
      } else if (dio_close(e->file) == 0) {
        t->fd_clock = hand;
        return 0;
      }
    }
    if (step == top && !seen_open)
      break;
  }
  t->fd_clock = hand;
  return dberr(S_NOFILE);
}

int32_t dio_open_count(void)
{
  TASK *t = &db_global;
  int32_t n = 0;
  if (t->fd_map != NULL)
    for (int32_t i = 0; i <= t->fd_map_top; i++)
      if (t->fd_map[i].file >= 0)
        n++;
  return n > t->open_files ? n : t->open_files;
}

/* ---- positioned transfers ---- */

static void count_log(uint32_t *ops, uint32_t *bytes, int32_t len)
{
  (*ops)++;
  *bytes += (uint32_t)len;
}

/* Closes file after a transfer under the closefiles option, keeping errno. */
static void maybe_close(int32_t file, int32_t flags)
{
  if ((flags & DIO_MAYCLOSE) && (db_global.options & CLOSEFILES)) {
    int e = errno;
    dio_close(file);
    errno = e;
  }
}

int32_t dio_readfile(int32_t file, int32_t offset, void *buf, int32_t len,
                     int32_t flags)
{
  TASK *t = &db_global;
  int32_t st = dio_open(file);
  if (st != 0)
    return st;
  int32_t log = file == t->ov_file;
  FILE_DEF *fd = &t->file_table[file];
  st = os_pread(fd->file_desc, offset, buf, len);
  if (st == 0) {
    if (log)
      count_log(&dio_stats.log_reads, &dio_stats.log_read_bytes, len);
  } else if (errno == -1) {
    /* The file ends before the buffer: the buffer is zero-filled. */
    if (t->options & READONLY) {
      st = dberr(S_READONLY);
    } else if (flags & DIO_EXTEND) {
      st = os_pwrite(fd->file_desc, offset, buf, len);
      if (st == 0) {
        if (log) {
          count_log(&dio_stats.log_writes, &dio_stats.log_write_bytes, len);
        } else {
          FILE_STATS *fs = dio_file_entry(file);
          dio_stats.page_writes++;
          dio_stats.page_write_bytes += (uint32_t)len;
          dio_stats.extended++;
          if (fs != NULL) {
            fs->page_writes++;
            fs->page_write_bytes += (uint32_t)len;
            fs->extended++;
          }
        }
      } else {
        int32_t code = (log && st == S_BADWRITE) ? S_LOGIO : st;
        if (!log && t->pz_table != NULL && file < t->file_count &&
            t->pz_table[file].next > 1) {
          /* Give back the unit whose page could not be added. */
          dio_changed();
          t->pz_table[file].next--;
          t->pz_table[file].modified = 1;
          dio_pzflush();
        }
        st = dberr(code);
      }
    } else {
      st = 0;
    }
  } else {
    st = dberr((log && st == S_BADREAD) ? S_LOGIO : st);
  }
  maybe_close(file, flags);
  return st;
}

int32_t dio_writefile(int32_t file, int32_t offset, const void *buf,
                      int32_t len, int32_t flags)
{
  TASK *t = &db_global;
  if (t->options & READONLY)
    return dberr(S_READONLY);
  int32_t st = dio_open(file);
  if (st != 0)
    return st;
  int32_t log = file == t->ov_file;
  st = os_pwrite(t->file_table[file].file_desc, offset, buf, len);
  if (st != 0)
    st = dberr((log && st == S_BADWRITE) ? S_LOGIO : st);
  else if (log)
    count_log(&dio_stats.log_writes, &dio_stats.log_write_bytes, len);
  maybe_close(file, flags);
  return st;
}

/* ---- record header and lock bit ---- */

/* File offset of the slot's first byte. */
static int32_t slot_offset(int32_t file, int32_t page, int32_t off,
                           int32_t *pos)
{
  int64_t p = (int64_t)page * db_global.file_table[file].file_page_size + off;
  if (p > INT32_MAX)
    return dberr(S_EXTEND);
  *pos = (int32_t)p;
  return 0;
}

static void count_rlb(int32_t file, int32_t write)
{
  FILE_STATS *fs = dio_file_entry(file);
  if (write) {
    dio_stats.rlb_writes++;
    dio_stats.rlb_write_bytes += DIO_RLB_LEN;
    if (fs != NULL) {
      fs->rlb_writes++;
      fs->rlb_write_bytes += DIO_RLB_LEN;
    }
  } else {
    dio_stats.rlb_reads++;
    dio_stats.rlb_read_bytes += DIO_RLB_LEN;
    if (fs != NULL) {
      fs->rlb_reads++;
      fs->rlb_read_bytes += DIO_RLB_LEN;
    }
  }
}

int32_t dio_rrlb(DBA dba, int16_t *out)
{
  TASK *t = &db_global;
  int32_t file = 0, page = 0, off = 0, pos = 0, st;
  int32_t slot = (int32_t)(dba & 0xFFFFFF);
  if ((st = dio_dba_page(dba, &file, &page, &off)) != 0)
    return st;
  if (t->open_mode != OPEN_MODE_EXCLUSIVE && !dio_excl_locked(file) && !dio_write_locked(file)) {
    char word[DIO_RLB_LEN];
    if ((st = slot_offset(file, page, off, &pos)) != 0 ||
        (st = dio_readfile(file, pos, word, DIO_RLB_LEN, 0)) != 0)
      return st;
    count_rlb(file, 0);
    memcpy(out, word, DIO_RLB_LEN);
  } else {
    char *p;
    if ((st = dio_slot_read(file, slot, &p, 0)) != 0)
      return st;
    memcpy(out, p, DIO_RLB_LEN);
  }
  db_status = 0;
  return 0;
}

int32_t dio_wrlb(DBA dba, int16_t value)
{
  TASK *t = &db_global;
  int32_t file = 0, page = 0, off = 0, pos = 0, st;
  int32_t slot = (int32_t)(dba & 0xFFFFFF);
  int16_t word;
  if (t->options & READONLY)
    return dberr(S_READONLY);
  if ((st = dio_dba_page(dba, &file, &page, &off)) != 0)
    return st;
  int32_t deferred = !(value & DIO_RLB_BIT) && dio_in_trans();
  if (t->open_mode != OPEN_MODE_SHARED || dio_excl_locked(file) || dio_read_locked(file) ||
      dio_write_locked(file)) {
    char *p;
    if ((st = dio_slot_read(file, slot, &p, 1)) != 0)
      return st;
    memcpy(&word, p, sizeof(word));
    word = (int16_t)((word & ~DIO_RLB_BIT) | (value & DIO_RLB_BIT));
    memcpy(p, &word, sizeof(word));
    dio_changed();  /* the cached slot changed in place */
    PAGE_ENTRY *pg = t->last_data_page;
    if (deferred)
      pg->dirty = 1;
    pg->hold--;
  }
  if (deferred) {
    db_status = 0;
    return 0;
  }
  char bytes[DIO_RLB_LEN];
  if ((st = slot_offset(file, page, off, &pos)) != 0 ||
      (st = dio_readfile(file, pos, bytes, DIO_RLB_LEN, 0)) != 0)
    return st;
  count_rlb(file, 0);
  memcpy(&word, bytes, sizeof(word));
  word = (int16_t)((word & ~DIO_RLB_BIT) | (value & DIO_RLB_BIT));
  memcpy(bytes, &word, sizeof(word));
  if ((st = dio_writefile(file, pos, bytes, DIO_RLB_LEN, DIO_MAYCLOSE)) != 0)
    return st;
  count_rlb(file, 1);
  db_status = 0;
  return 0;
}

int32_t dio_fd_map_alloc(void)
{
  TASK *t = &db_global;
  if (t->fd_map != NULL)
    return 0;
  dio_hits_end();
  int32_t n = t->fd_map_top + 1;
  if (n < 1)
    n = 1;
  FD_ENTRY *map = (FD_ENTRY *)d_alloc((uint32_t)((size_t)n * sizeof(FD_ENTRY)));
  if (map == NULL)
    return dberr(S_NOMEMORY);
  for (int32_t k = 0; k < n; k++) {
    map[k].used = 0;
    map[k].file = -1;
  }
  t->fd_map = map;
  return 0;
}

/* ---- durability ---- */

int32_t dio_sync(int32_t file)
{
  TASK *t = &db_global;
  FILE_DEF *fd = file_def(file);
  int32_t st;
  if (fd == NULL)
    return dberr(S_NOFILE);
  if (fd->file_state != 'o' && (st = dio_open(file)) != 0)
    return st;
  /* A failed sync is never retried as if the data were safe: the mark
   * stays and the caller's step fails. */
  if (os_datasync(fd->file_desc) != 0) {
    fd->file_flags |= FILE_FLAG_SYNC_FAILED;
    return dberr(file == t->ov_file ? S_LOGIO : S_BADWRITE);
  }
  fd->file_flags &= ~FILE_FLAG_NEEDS_SYNC;
  return 0;
}

int32_t dio_sync_marked(void)
{
  TASK *t = &db_global;
  if (t->file_table == NULL)
    return 0;
  for (int32_t f = 0; f < t->file_count; f++) {
    FILE_DEF *fd = &t->file_table[f];
    if ((fd->file_flags & FILE_FLAG_PRIVATE) ||
        !(fd->file_flags & FILE_FLAG_NEEDS_SYNC))
      continue;
    int32_t st = dio_sync(f);
    if (st != 0)
      return st;
  }
  return 0;
}
