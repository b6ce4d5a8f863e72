/*
 * cursave.cpp: saving one database's currency into a caller-held buffer
 * and restoring it (layout in set.h).
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

/* Size of the currency buffer of the current database. */
static int32_t curr_size(void)
{
  const TASK *t = &db_global;
  int32_t n = t->cur_db_entry->db_set_count;
  // Four bytes for the current record plus an owner and a member address per set. With n = 3 this
  // is 28; record stamps add 28 more and set stamps 12, giving 68.
  int32_t size = 4 + 8 * n;
  if (t->records_stamped)
    size += 4 + 8 * n;
  if (t->sets_stamped)
    size += 4 * n;
  return size;
}

/* Copies n 32-bit values (table may be null: zeroes) into buf. */
static char *put_table(char *buf, const uint32_t *table, int32_t first,
                       int32_t n)
{
  // A missing table still takes up its n zeroed entries, so the parts after it keep their offsets.
  if (table != NULL)
    memcpy(buf, table + first, (size_t)n * 4);
  else
    memset(buf, 0, (size_t)n * 4);
  return buf + (size_t)n * 4;
}

static const char *get_table(const char *buf, uint32_t *table, int32_t first,
                             int32_t n)
{
  // Without a table the values are skipped, but the pointer still moves on to the next part.
  if (table != NULL)
    memcpy(table + first, buf, (size_t)n * 4);
  return buf + (size_t)n * 4;
}

// The order of the parts must match d_wrcurr, and their total must match curr_size. Only the
// current database's own range of sets is copied, starting at first.
static void fill(char *buf)
{
  const TASK *t = &db_global;
  int32_t first = t->cur_db_entry->db_first_set;
  int32_t n = t->cur_db_entry->db_set_count;
  memcpy(buf, &t->cur_record, 4);
  buf += 4;
  buf = put_table(buf, t->cur_owner, first, n);
  buf = put_table(buf, t->cur_member, first, n);
  if (t->records_stamped) {
    memcpy(buf, &t->record_stamp, 4);
    buf += 4;
    buf = put_table(buf, t->owner_stamp, first, n);
    buf = put_table(buf, t->member_stamp, first, n);
  }
  if (t->sets_stamped)
    put_table(buf, t->set_stamp, first, n);
}

extern "C" {

// Hands the caller a new buffer, which d_wrcurr later frees. *buf and *size are written only on
// success.
HYDB_API int d_rdcurr(void **buf, int *size, int dbn)
{
  int32_t status = db_enter_fast(API_D_RDCURR, dbn);
  if (status != 0)
    return status;
  if (buf == NULL || size == NULL)
    return db_exit_fast(dberr(S_INVPTR));
  int32_t bytes = curr_size();
  char *mem = (char *)d_alloc((uint32_t)bytes);
  if (mem == NULL)
    return db_exit_fast(dberr(S_NOMEMORY));
  memset(mem, 0, (size_t)bytes);
  fill(mem);
  *buf = mem;
  *size = bytes;
  return db_exit_fast(db_status = 0);
}

// Refills a buffer from d_rdcurr without checking its size, so the database and the stamp settings
// must be the same as when it was allocated.
HYDB_API int d_rerdcurr(void **buf, int dbn)
{
  int32_t status = db_enter_fast(API_D_RERDCURR, dbn);
  if (status != 0)
    return status;
  if (buf == NULL || *buf == NULL)
    return db_exit_fast(dberr(S_INVPTR));
  fill((char *)*buf);
  return db_exit_fast(db_status = 0);
}

HYDB_API int d_wrcurr(void *buf, int dbn)
{
  int32_t status = db_enter_fast(API_D_WRCURR, dbn);
  if (status != 0)
    return status;
  if (buf == NULL)
    return db_exit_fast(db_status = 0);
  TASK *t = &db_global;
  int32_t first = t->cur_db_entry->db_first_set;
  int32_t n = t->cur_db_entry->db_set_count;
  const char *p = (const char *)buf;
  memcpy(&t->cur_record, p, 4);
  p += 4;
  p = get_table(p, t->cur_owner, first, n);
  p = get_table(p, t->cur_member, first, n);
  // The stamp settings decide where each part starts, so they must be as they were at saving.
  if (t->records_stamped) {
    memcpy(&t->record_stamp, p, 4);
    p += 4;
    p = get_table(p, t->owner_stamp, first, n);
    p = get_table(p, t->member_stamp, first, n);
  }
  if (t->sets_stamped)
    get_table(p, t->set_stamp, first, n);
  // The buffer is used up by restoring. d_free gets the address of the local parameter, so the
  // caller's own pointer keeps its old value and must not be used again.
  d_free(&buf);
  return db_exit_fast(db_status = 0);
}

}  /* extern "C" */
