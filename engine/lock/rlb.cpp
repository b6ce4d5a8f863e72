/*
 * rlb.cpp: the record lock bit (0x4000 of a slot's type word) of the
 * current record: d_rlbset, d_rlbclr, d_rlbtst.
 *
 * The bit lives in the data file and is shared with every user. Its
 * read-modify-write runs under the task's write or exclusive lock on the
 * file, or else under a temporary "R" lock from the lock manager that falls
 * back to the read lock held before (or is freed) once the word is written.
 */
#include "lock.h"
#include "locks.h"
#include "session.h"
#include "cache/dio.h"
#include "dict/dict.h"

namespace {

enum { RLB_BIT = 0x4000 };

/* The temporary "R" lock on file, or its end (back to "r" when the file is
 * read-locked, else freed). 0 or the exchange's status. */
int32_t temp_lock(int32_t file, int32_t take)
{
  TASK *t = &db_global;
  const int32_t read_locked = t->file_lock_count[file] > 0;
  int32_t st;
  lock_pkt_clear();
  free_pkt_clear();
  if (take) {
    if ((st = lock_pkt_put(file, 'R')) == 0 && (st = send_lock_pkt()) == 0)
      lock_count(file, read_locked ? LC_READ_TO_RLB : LC_RLB_NEW);
  } else if (read_locked) {
    if ((st = lock_pkt_put(file, 'r')) == 0 && (st = send_lock_pkt()) == 0)
      lock_count(file, LC_RLB_TO_READ);
  } else {
    if ((st = free_pkt_put(file)) == 0 && (st = send_free_pkt()) == 0)
      lock_count(file, LC_RLB_FREED);
  }
  lock_pkt_clear();
  free_pkt_clear();
  return st;
}

/* d_rlbset (set 1) and d_rlbclr (set 0) once the frame was entered. */
int32_t rlb_change(int32_t set)
{
  TASK *t = &db_global;
  if (t->open_mode == OPEN_MODE_NONE)
    return dberr(S_DBOPEN);
  const DBA dba = t->cur_record;
  if (dba == 0)
    return dberr(S_NOCR);
  const int32_t file = (int32_t)(dba >> 24) + t->cur_db_entry->db_first_file;
  if (file < 0 || file >= t->file_count)
    return dberr(S_INVADDR);
  /* 1: without a write or exclusive lock on the file the word is changed
   * under a temporary "R" lock. */
  const int32_t temp = t->open_mode == OPEN_MODE_SHARED &&
                       t->file_lock_count != nullptr &&
                       t->file_lock_count[file] >= 0 &&
                       t->file_excl_count[file] == 0;
  if (temp && !set && t->trans_id[0] != '\0')
    return dberr(S_NOTLOCKED);
  int32_t st;
  if (temp && (st = temp_lock(file, 1)) != 0)
    return st;
  /* 3 */
  int16_t word = 0;
  st = dio_rrlb(dba, &word);
  if (st == 0) {
    const int32_t is_set = (word & RLB_BIT) != 0;
    if (set && is_set)
      t->rlb_status = S_LOCKED;
    else if (!set && !is_set)
      t->rlb_status = S_UNLOCKED;
    else
      t->rlb_status = dio_wrlb(dba, (int16_t)(set ? RLB_BIT : 0));
    st = t->rlb_status;
  }
  /* 4 */
  if (temp) {
    int32_t est = temp_lock(file, 0);
    if (st == 0 || st == S_LOCKED || st == S_UNLOCKED)
      st = est != 0 ? est : st;
  }
  return st;
}

}  // namespace

HYDB_API int d_rlbset(int dbn)
{
  int32_t st = db_enter(API_D_RLBSET, dbn);
  if (st != 0)
    return st;
  return db_exit(rlb_change(1));
}

HYDB_API int d_rlbclr(int dbn)
{
  int32_t st = db_enter(API_D_RLBCLR, dbn);
  if (st != 0)
    return st;
  return db_exit(rlb_change(0));
}

HYDB_API int d_rlbtst(int dbn)
{
  int32_t st = db_enter(API_D_RLBTST, dbn);
  if (st != 0)
    return st;
  TASK *t = &db_global;
  if (t->open_mode == OPEN_MODE_NONE)
    return db_exit(dberr(S_DBOPEN));
  if (t->cur_record == 0)
    return db_exit(dberr(S_NOCR));
  int16_t word = 0;
  if ((st = dio_rrlb(t->cur_record, &word)) != 0)
    return db_exit(st);
  t->rlb_status = (word & RLB_BIT) ? S_LOCKED : S_UNLOCKED;
  return db_exit(t->rlb_status);
}
