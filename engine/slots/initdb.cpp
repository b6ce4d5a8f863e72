/*
 * initdb.cpp: database file initialisation (d_initfile, d_initialize).
 *
 * An initialised file is truncated and holds its page zero and, for a key
 * file or a data file of the system record type, page 1:
 *
 * Page zero (every file), host byte order:
 *   OFFSET  SIZE  DESCRIPTION
 *   0       4     delete chain: 0 (data file), -1 (key file)
 *   4       4     next slot (data: 1, or 2 with the system record) or
 *                 next page (key file: 2)
 *   8       4     file timestamp: 1 (data file), 0 (key file)
 *   12      4     creation time (seconds)
 *   16      4     0
 *   20      48    version text (d_qmrver "%V"), NUL-padded
 *   68      rest  0
 *
 * Page 1 of a key file (an empty root node):
 *   0       4     page time          4   2  slot count 0
 *   6       4     -1 (no child)      10  rest 0
 *
 * Page 1 of a data file holding the system record type:
 *   0       4     page time
 *   4       slot 1: type word (record type within the database), own
 *                 address (file within the database << 24 | 1), and for a
 *                 timestamped record type creation and update stamps 1
 */
#include <fcntl.h>
#include <string.h>
#include <time.h>

#include "frame.h"
#include "os/os.h"
#include "cache/dio.h"
#include "slots/slots.h"

namespace {

enum {
  PZ_DCHAIN = 0,
  PZ_NEXT = 4,
  PZ_TIMESTAMP = 8,
  PZ_CREATED = 12,
  PZ_VERSION = 20,
  PZ_VERSION_LEN = 48,
  PZ_MIN_PAGE = 68,
  NODE_COUNT = 4,
  NODE_FIRST_CHILD = 6,
  SLOT_AT = 4,              /* slot 1 follows the page time */
  SLOT_TYPE = 0,
  SLOT_OWN_DBA = 2,
  SLOT_CREATED = 6,
  SLOT_UPDATED = 10,
  SLOT_STAMPED_LEN = 14
};

void put32(unsigned char *p, int32_t v) { memcpy(p, &v, sizeof v); }
void put16(unsigned char *p, int16_t v) { memcpy(p, &v, sizeof v); }

/* Index (global) of the system record type stored in file, or -1. */
int32_t system_record_of(int32_t file)
{
  const TASK *t = &db_global;
  const DB_ENTRY *e = t->cur_db_entry;
  for (int32_t r = e->db_first_record; r < e->db_first_record + e->db_record_count; r++)
    if (t->record_table[r].rec_field_count == -1 && t->record_table[r].rec_file == file)
      return r;
  return -1;
}

/* Requires the file to be held exclusively in shared mode. */
int32_t check_exclusive(int32_t file)
{
  const TASK *t = &db_global;
  if (t->open_mode != OPEN_MODE_SHARED)
    return 0;
  if (t->file_excl_count == nullptr || t->file_excl_count[file] == 0)
    return S_EXCLUSIVE;
  return 0;
}

}  // namespace

int32_t initfile(int32_t file)
{
  TASK *t = &db_global;
  FILE_DEF *fd = &t->file_table[file];
  int32_t page = fd->file_page_size;
  int32_t st = check_exclusive(file);
  if (st != 0)
    return dberr(st);
  /* A page must hold page zero's fields and slot 1's header. */
  if (page < PZ_MIN_PAGE)
    return dberr(S_INCOMPAT);

  /* 4: make room for the descriptor and forget the file's cached pages. */
  if (fd->file_state == 'o') {
    st = dio_close(file);
    if (st != 0)
      return st;
  } else if (t->open_files >= t->max_open_files) {
    st = dio_closelru();
    if (st != 0)
      return st;
  }
  dio_clrfile(file);

  /* 5 */
  /* Truncated only once this session holds the file's guard: a file
   * another process has open is refused (-940), not emptied under it. */
  int16_t desc = open_b(fd->file_name, O_RDWR | O_CREAT);
  if (desc < 0)
    return dberr(S_NOFILE);
  if ((st = dio_guard(file, desc)) != 0 || (st = os_truncate(desc, 0)) != 0) {
    os_close(desc);
    return st == S_FILEINUSE ? st : dberr(st);
  }

  /* 6 */
  unsigned char *buf = (unsigned char *)d_alloc((uint32_t)page);
  if (buf == nullptr) {
    os_close(desc);
    return dberr(S_NOMEMORY);
  }
  int32_t now = (int32_t)time(nullptr);
  int32_t rec = -1;
  memset(buf, 0, (size_t)page);
  put32(buf + PZ_CREATED, now);
  d_qmrver("%V", (char *)buf + PZ_VERSION, PZ_VERSION_LEN);
  if (fd->file_type == 'k') {
    put32(buf + PZ_DCHAIN, -1);
    put32(buf + PZ_NEXT, 2);
    put32(buf + PZ_TIMESTAMP, 0);
  } else {
    rec = system_record_of(file);
    put32(buf + PZ_DCHAIN, 0);
    put32(buf + PZ_NEXT, rec >= 0 ? 2 : 1);
    put32(buf + PZ_TIMESTAMP, 1);
  }
  st = os_pwrite(desc, 0, buf, page);

  if (st == 0 && (fd->file_type == 'k' || rec >= 0)) {
    memset(buf, 0, (size_t)page);
    put32(buf, now);
    if (fd->file_type == 'k') {
      put16(buf + NODE_COUNT, 0);
      put32(buf + NODE_FIRST_CHILD, -1);
    } else {
      const DB_ENTRY *e = t->cur_db_entry;
      const RECORD_DEF *r = &t->record_table[rec];
      unsigned char *slot = buf + SLOT_AT;
      DBA own = ((DBA)(file - e->db_first_file) << 24) | 1u;
      put16(slot + SLOT_TYPE, (int16_t)(rec - e->db_first_record));
      memcpy(slot + SLOT_OWN_DBA, &own, sizeof own);
      if ((r->rec_flags & REC_FLAG_STAMPED) != 0 &&
          SLOT_AT + SLOT_STAMPED_LEN <= page) {
        put32(slot + SLOT_CREATED, 1);
        put32(slot + SLOT_UPDATED, 1);
      }
    }
    st = os_pwrite(desc, page, buf, page);
  }

  /* The emptied file and its new pages are made durable, and so is the
   * directory entry of a file created here: without that, a power loss
   * after later commits could drop the file's name, and those commits with
   * it (a commit syncs the file's data, not its directory). */
  if (st == 0 && (os_datasync(desc) != 0 || os_syncdir(fd->file_name) != 0))
    st = S_BADWRITE;

  /* 7 */
  os_close(desc);
  if (st != 0) {
    st = dberr(st);
  } else {
    st = dio_pzread(file);
    int32_t cst = dio_close(file);
    if (st == 0)
      st = cst;
  }

  /* 8 */
  d_free(&buf);
  return st;
}

HYDB_API int d_initfile(int file, int dbn)
{
  int32_t st = db_enter(API_D_INITFILE, dbn);
  if (st != 0)
    return st;
  if ((db_global.options & READONLY) != 0)
    return db_exit(dberr(S_READONLY));
  const DB_ENTRY *e = db_global.cur_db_entry;
  if (file < 0 || file >= e->db_file_count)
    return db_exit(dberr(S_NOFILE));
  return db_exit(initfile(e->db_first_file + file));
}

HYDB_API int d_initialize(int dbn)
{
  int32_t st = db_enter(API_D_INITIALIZE, dbn);
  if (st != 0)
    return st;
  if ((db_global.options & READONLY) != 0)
    return db_exit(dberr(S_READONLY));
  const DB_ENTRY *e = db_global.cur_db_entry;
  for (int32_t f = 0; f < e->db_file_count; f++)
    if (check_exclusive(e->db_first_file + f) != 0)
      return db_exit(dberr(S_EXCLUSIVE));
  for (int32_t f = 0; f < e->db_file_count && st == 0; f++)
    st = initfile(e->db_first_file + f);
  return db_exit(st);
}
