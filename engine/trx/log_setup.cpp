/*
 * log_setup.cpp: the log's name, its place behind the database files, the
 * header written at transaction begin, and the entries dropped at close.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "log.h"
#include "os/os.h"
#include "dict/dict.h"

OV_INDEX *log_entry(int32_t file)
{
  TASK *t = &db_global;
  if (t->ov_index == NULL || file < 0 || file >= t->ov_header_files)
    return NULL;
  return (OV_INDEX *)t->ov_index + file;
}

void ov_header_init(void)
{
  TASK *t = &db_global;
  int64_t n = t->ov_header_files;
  t->ov_index_offset = 2 + LOG_HDR_ENTRY * n;
  t->ov_area_start = 2 + (LOG_HDR_ENTRY + LOG_REC_LEN) * n;
  t->ov_next_free = t->ov_area_start;
  t->ov_initialised = 0;
}

/* Makes name absolute in out (LOG_PATH_LEN bytes) against the working
 * directory. Returns 0 or -35 when the result does not fit. */
static int32_t absolute_path(const char *name, char *out)
{
  size_t len = strlen(name);
  if (name[0] == '/') {
    if (len >= LOG_PATH_LEN)
      return S_NAMELEN;
    memcpy(out, name, len + 1);
    return 0;
  }
  char cwd[TASK_PATH_LEN];
  if (getcwd(cwd, sizeof(cwd)) == NULL)
    return S_NAMELEN;
  size_t clen = strlen(cwd);
  int32_t slash = clen > 0 && cwd[clen - 1] == '/' ? 0 : 1;
  if (clen + (size_t)slash + len >= LOG_PATH_LEN)
    return S_NAMELEN;
  memcpy(out, cwd, clen);
  if (slash)
    out[clen] = '/';
  memcpy(out + clen + slash, name, len + 1);
  return 0;
}

/* Forms log_path from the dblog setting (log_name) and the user id.
 * Returns 0 or -35. */
static int32_t name_log(void)
{
  TASK *t = &db_global;
  char name[(int32_t)TASK_NAME_LEN + (int32_t)LOG_USERID_CHARS + 8];
  const char *setting = t->log_name;
  size_t slen = strlen(setting);
  if (slen > 0 && setting[slen - 1] != '/') {
    memcpy(name, setting, slen + 1);
  } else {
    const char *user = t->dbuserid[0] != '\0' ? t->dbuserid : "zolta";
    size_t ulen = strlen(user);
    if (ulen > LOG_USERID_CHARS)
      ulen = LOG_USERID_CHARS;
    memcpy(name, setting, slen);
    memcpy(name + slen, user, ulen);
    memcpy(name + slen + ulen, ".log", 5);
  }
  const char *base = strrchr(name, '/');
  base = base != NULL ? base + 1 : name;
  /* The TAF keeps the base name in 48 bytes with its terminator: a longer
   * one would be cut there and recovery would look for another file. */
  if (strlen(base) >= LOG_TAF_NAME_LEN || base[0] == '\0')
    return S_NAMELEN;
  return absolute_path(name, t->log_path);
}

int32_t o_setup(void)
{
  TASK *t = &db_global;
  int32_t old = t->ov_header_files;
  int32_t n = t->file_count;
  if (!t->ov_named) {
    int32_t st = name_log();
    if (st != 0)
      return dberr(st);
    t->ov_named = 1;
  }
  if (n > old) {
    OV_INDEX *grown = (OV_INDEX *)d_alloc((uint32_t)n * sizeof(OV_INDEX));
    if (grown == NULL)
      return dberr(S_NOMEMORY);
    memset(grown, 0, (size_t)n * sizeof(OV_INDEX));
    for (int32_t f = old; f < n; f++)
      if (absolute_path(t->file_table[f].file_name, grown[f].path) != 0) {
        d_free(&grown);
        return dberr(S_NAMELEN);
      }
    if (old > 0)
      memcpy(grown, t->ov_index, (size_t)old * sizeof(OV_INDEX));
    d_free(&t->ov_index);
    t->ov_index = grown;
  }
  t->ov_header_files = n;
  t->ov_file = n;
  t->ov_pages_written = 0;
  FILE_DEF *log = &t->file_table[n];
  vstrnzcpy(log->file_name, t->log_path, (int32_t)sizeof(log->file_name));
  log->file_desc = -1;
  log->file_state = 'c';
  log->file_type = 'o';
  log->file_slots = 1;
  log->file_slot_size = LOG_PAGE_SIZE;
  log->file_page_size = LOG_PAGE_SIZE;
  log->file_flags = FILE_FLAG_RT_100;
  ov_header_init();
  dio_log_install(&log_dio_ops);
  return 0;
}

int32_t o_guard_log(void)
{
  TASK *t = &db_global;
  /* A read-only task writes no log: it shares nothing there. */
  if (t->log_guard != 0 || (t->options & READONLY) != 0)
    return 0;
  /* A log created here gets its directory entry synced now: the first
   * commit then finds the log existing and would not sync it, and a power
   * loss would drop the name of a log the TAF lists. */
  int32_t creates = os_access(t->log_path, F_OK) != 0;
  int16_t fd = os_open(t->log_path, O_RDWR | O_CREAT, 0);
  if (fd < 0)
    return dberr_note(S_NOTAFFILE, t->log_path);
  if (creates && os_syncdir(t->log_path) != 0) {
    os_close(fd);
    return dberr_note(S_LOGIO, t->log_path);
  }
  int16_t guard = -1;
  int32_t st = os_guard(fd, OS_GUARD_EXCLUSIVE, &guard);
  os_close(fd);
  if (st == S_FILEINUSE)
    return dberr_note(S_DUPUSERID, t->log_path);
  if (st != 0)
    return dberr_note(S_NOTAFFILE, t->log_path);
  t->log_guard = (int16_t)(guard + 1);
  return 0;
}

void o_unguard_log(void)
{
  TASK *t = &db_global;
  if (t->log_guard != 0) {
    os_close((int16_t)(t->log_guard - 1));
    t->log_guard = 0;
  }
}

void log_reset_area(void)
{
  TASK *t = &db_global;
  for (int32_t f = 0; f < t->ov_header_files; f++) {
    OV_INDEX *e = log_entry(f);
    d_free(&e->bitmap);
    e->pages = 0;
    e->pz_saved = 0;
    e->base = 0;
  }
  t->ov_next_free = t->ov_area_start;
}

/* Writes the header (n, then page size and path of every file) into a new
 * or truncated log. Returns 0, -906 or a write status. */
static int32_t write_header(void)
{
  TASK *t = &db_global;
  uint32_t saved = t->options;
  t->options &= ~(uint32_t)READONLY;
  /* A log this call creates needs its directory entry made durable too:
   * recovery after a power loss finds a listed log only by its name. */
  int32_t creates = os_access(t->log_path, F_OK) != 0;
  int16_t fd = os_open(t->log_path, O_RDWR | O_CREAT | O_TRUNC, 0);
  t->options = saved;
  if (fd < 0)
    return dberr(S_NOTAFFILE);
  int32_t n = t->ov_header_files;
  int32_t len = 2 + LOG_HDR_ENTRY * n;
  char *buf = (char *)d_alloc((uint32_t)len);
  if (buf == NULL) {
    os_close(fd);
    return dberr(S_NOMEMORY);
  }
  memset(buf, 0, (size_t)len);
  int16_t n16 = (int16_t)n;
  memcpy(buf, &n16, 2);
  for (int32_t f = 0; f < n; f++) {
    char *e = buf + 2 + LOG_HDR_ENTRY * f;
    int16_t size = t->file_table[f].file_page_size;
    memcpy(e, &size, 2);
    vstrnzcpy(e + 2, log_entry(f)->path, LOG_PATH_LEN);
  }
  int32_t st = os_pwrite(fd, 0, buf, len);
  d_free(&buf);
  if (os_close(fd) != 0 && st == 0)
    st = S_LOGIO;
  if (st != 0)
    return dberr(st == S_BADWRITE ? S_LOGIO : st);
  if (creates && os_syncdir(t->log_path) != 0)
    return dberr(S_LOGIO);
  dio_stats.log_writes++;
  dio_stats.log_write_bytes += (uint32_t)len;
  return 0;
}

int32_t o_init(void)
{
  TASK *t = &db_global;
  if (!t->ov_initialised || (t->options & TRUNCATELOG)) {
    /* The log's descriptor in the open-file table would keep the old file
     * after a truncating re-create by name: close it first. */
    int32_t st = o_close();
    if (st != 0)
      return st;
    if ((st = write_header()) != 0)
      return st;
    t->ov_initialised = 1;
  }
  t->ov_pages_written = 0;
  log_reset_area();
  return 0;
}

int32_t o_free(int32_t dbn)
{
  TASK *t = &db_global;
  if (dbn == DBN_ALL || t->db_table == NULL) {
    for (int32_t f = 0; f < t->ov_header_files; f++)
      d_free(&log_entry(f)->bitmap);
    d_free(&t->ov_index);
    t->ov_header_files = 0;
    t->ov_file = 0;
    t->ov_named = 0;
    dio_log_install(NULL);
  } else {
    int32_t first = t->db_table[dbn].db_first_file;
    int32_t count = t->db_table[dbn].db_file_count;
    if (first + count > t->ov_header_files)
      count = t->ov_header_files > first ? t->ov_header_files - first : 0;
    OV_INDEX *ix = (OV_INDEX *)t->ov_index;
    for (int32_t f = first; f < first + count; f++)
      d_free(&ix[f].bitmap);
    if (count > 0)
      memmove(ix + first, ix + first + count,
              (size_t)(t->ov_header_files - first - count) * sizeof(OV_INDEX));
    t->ov_header_files -= count;
    t->ov_file -= t->db_table[dbn].db_file_count;
    if (t->ov_file < 0)
      t->ov_file = 0;
  }
  ov_header_init();
  return 0;
}

int32_t o_close(void)
{
  TASK *t = &db_global;
  if (t->file_table == NULL || t->ov_file < 0 || t->ov_file > t->file_count)
    return 0;
  if (t->file_table[t->ov_file].file_type != 'o')
    return 0;
  return dio_close(t->ov_file);
}
