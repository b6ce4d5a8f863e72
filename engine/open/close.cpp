/*
 * close.cpp: d_close and d_iclose (iclose), and termfree, which removes a
 * closed database's entries from every table and renumbers the rest.
 */
#include <errno.h>
#include <string.h>

#include "frame.h"
#include "os/os.h"
#include "compare/compare.h"
#include "cache/dio.h"
#include "open.h"
#include "lock/locks.h"
#include "lock/session.h"
#include "trx/log.h"
#include "key/key.h"
#include "record/record.h"
#include "trx/taf.h"

namespace {

/* Keeps the first failure of a close path; the close itself goes on. */
inline void keep_first(int32_t *first, int32_t st)
{
  // Only negative values count as failures. A positive status leaves *first alone, and a later
  // failure never replaces an earlier one.
  if (*first == 0 && st < 0)
    *first = st;
}

/* Renumbering: a table index or first-entry number moves down by the
 * entries of the closed database that came before it. */
inline void lower(int16_t *v, int32_t by)
{
  *v = (int16_t)(*v - by);
}

/* Removes entries first .. first + n - 1 of a table of count entries of
 * the element type of *table. */
template <typename T>
int32_t drop_entries(T **table, int32_t first, int32_t n, int32_t count)
{
  // An empty range or a table that was never allocated is success with nothing done, so callers
  // need not test for optional tables.
  if (n <= 0 || *table == nullptr)
    return 0;
  void *p = *table;
  // free_table takes an inclusive range: first 4 with n 3 removes entries 4 to 6. The pointer goes
  // through p because the call may change it, and it is stored back even when the call reports a
  // failure.
  int32_t st = free_table(&p, first, first + n - 1, count, (int32_t)sizeof(T));
  *table = (T *)p;
  return st;
}

/* drop_entries, then the table's count lowered by the n entries. */
template <typename T, typename C>
int32_t drop_counted(T **table, int32_t first, int32_t n, C *count)
{
  // The removal needs the old count, so *count is lowered only afterwards, and it is lowered
  // whatever status came back.
  int32_t st = drop_entries(table, first, n, *count);
  *count = (C)(*count - n);
  return st;
}

// Counts the database's fields whose fld_key is not 'n', which is how many key numbers it uses up.
// It reads field_table through the entry's own range, so it must run before those fields are
// removed.
int32_t key_fields_of(const DB_ENTRY *e)
{
  int32_t n = 0;
  const FIELD_DEF *f = db_global.field_table;
  for (int32_t i = 0; f != nullptr && i < e->db_field_count; i++)
    if (f[e->db_first_field + i].fld_key != 'n')
      n++;
  return n;
}

void free_all_tables(void)
{
  TASK *t = &db_global;
  // The lock tables and the file guards go first, while the tables and file_count that describe
  // the files still exist.
  lock_tables_free(OPEN_ALL_DBS);
  d_free(&t->db_table);
  d_free(&t->scan_table);
  dio_guard_release(0, t->file_count);
  d_free(&t->file_guard);
  d_free(&t->file_table);
  d_free(&t->record_table);
  d_free(&t->field_table);
  d_free(&t->set_table);
  d_free(&t->member_table);
  d_free(&t->sort_table);
  d_free(&t->key_table);
  d_free(&t->cur_owner);
  d_free(&t->cur_member);
  d_free(&t->set_walk);
  d_free(&t->owner_stamp);
  d_free(&t->member_stamp);
  d_free(&t->set_stamp);
  d_free(&t->fd_map);
  d_free(&t->file_stats);
  d_free(&t->lm_file_id);
  d_free(&t->file_lock_count);
  d_free(&t->file_excl_count);
  d_free(&t->file_keep_count);
  t->db_count = 0;
  t->file_count = 0;
  t->record_count = 0;
  t->field_count = 0;
  t->set_count = 0;
  t->member_count = 0;
  t->sort_count = 0;
  t->key_count = 0;
  t->records_stamped = 0;
  t->sets_stamped = 0;
  t->cur_db_entry = nullptr;
  t->cur_scan = nullptr;
}

}  // namespace

// Returns the first failure but carries on through all tables, so the numbering stays consistent
// between them. For a single database db_count is left unchanged and the caller must lower it; for
// OPEN_ALL_DBS it becomes 0 here.
int32_t termfree(int32_t dbn)
{
  TASK *t = &db_global;
  int32_t first_err = 0;

  if (dbn == OPEN_ALL_DBS) {
    free_all_tables();
    return 0;
  }
  if (dbn < 0 || dbn >= t->db_count || t->db_table == nullptr)
    return dberr(S_INVDB);

  // A copy, not a pointer: db_table itself loses this entry further down, while the ranges taken
  // from it are needed to the end.
  const DB_ENTRY e = t->db_table[dbn];
  const int32_t nf = e.db_file_count, ff = e.db_first_file;
  const int32_t nr = e.db_record_count, fr = e.db_first_record;
  const int32_t nd = e.db_field_count, fd = e.db_first_field;
  const int32_t ns = e.db_set_count, fs = e.db_first_set;
  const int32_t nm = e.db_member_count, fm = e.db_first_member;
  const int32_t nt = e.db_sort_count, ft = e.db_first_sort;
  const int32_t nk = e.db_key_count, fk = e.db_first_key;
  // Must be counted here, before the database's entries leave field_table.
  const int32_t nkeys = key_fields_of(&e);

  /* The lock layer drops its descriptors while the counts still name the
   * database. */
  keep_first(&first_err, lock_tables_free(dbn));

  /* Per-set tables. */
  keep_first(&first_err, drop_entries(&t->cur_owner, fs, ns, t->set_count));
  keep_first(&first_err, drop_entries(&t->cur_member, fs, ns, t->set_count));
  keep_first(&first_err, drop_entries(&t->set_walk, fs, ns, t->set_count));
  keep_first(&first_err, drop_entries(&t->owner_stamp, fs, ns, t->set_count));
  keep_first(&first_err, drop_entries(&t->member_stamp, fs, ns, t->set_count));
  keep_first(&first_err, drop_entries(&t->set_stamp, fs, ns, t->set_count));
  // Last of the per-set tables, because this call lowers set_count and the calls above need the
  // old value.
  keep_first(&first_err, drop_counted(&t->set_table, fs, ns, &t->set_count));
  // After the removal, index fs holds the first set of the next database, so the loop touches
  // later databases only. With nr 5, a set_owner of 12 becomes 7.
  for (int32_t i = fs; i < t->set_count; i++) {
    lower(&t->set_table[i].set_owner, nr);
    lower(&t->set_table[i].set_first_member, nm);
  }

  keep_first(&first_err, drop_counted(&t->member_table, fm, nm, &t->member_count));
  for (int32_t i = fm; i < t->member_count; i++) {
    lower(&t->member_table[i].mem_rec, nr);
    lower(&t->member_table[i].mem_first_sort, nt);
  }

  keep_first(&first_err, drop_counted(&t->sort_table, ft, nt, &t->sort_count));
  for (int32_t i = ft; i < t->sort_count; i++) {
    lower(&t->sort_table[i].sort_field, nd);
    lower(&t->sort_table[i].sort_set, ns);
  }

  keep_first(&first_err, drop_counted(&t->field_table, fd, nd, &t->field_count));
  for (int32_t i = fd; i < t->field_count; i++) {
    FIELD_DEF *f = &t->field_table[i];
    lower(&f->fld_rec, nr);
    // Key file and key number are adjusted for key fields only. Key numbers move by nkeys, the
    // count of key fields, not by nk, the count of key_table entries.
    if (f->fld_key != 'n') {
      lower(&f->fld_keyfile, nf);
      lower(&f->fld_keyno, nkeys);
    }
    // For type 'k' fld_offset is an index into key_table rather than a byte position, so it moves
    // with that table.
    if (f->fld_type == 'k')
      lower(&f->fld_offset, nk);
  }

  keep_first(&first_err, drop_counted(&t->key_table, fk, nk, &t->key_count));
  for (int32_t i = fk; i < t->key_count; i++) {
    lower(&t->key_table[i].kd_field, nd);
    lower(&t->key_table[i].kd_component, nd);
  }

  keep_first(&first_err, drop_counted(&t->record_table, fr, nr, &t->record_count));
  for (int32_t i = fr; i < t->record_count; i++) {
    lower(&t->record_table[i].rec_file, nf);
    lower(&t->record_table[i].rec_first_field, nd);
  }

  /* Per-file tables; file_table carries the log entry behind the files. */
  dio_guard_release(ff, nf);
  keep_first(&first_err, drop_entries(&t->file_guard, ff, nf, t->file_count));
  // The extra entry makes the log entry slide down with the later files, so it is again at
  // file_table[file_count] once the count is lowered.
  keep_first(&first_err, drop_entries(&t->file_table, ff, nf, t->file_count + 1));
  keep_first(&first_err, drop_entries(&t->lm_file_id, ff, nf, t->file_count));
  keep_first(&first_err, drop_entries(&t->file_lock_count, ff, nf, t->file_count));
  keep_first(&first_err, drop_entries(&t->file_excl_count, ff, nf, t->file_count));
  keep_first(&first_err, drop_entries(&t->file_keep_count, ff, nf, t->file_count));
  // file_stats has no element type here, so free_table is called directly with the record length.
  if (t->file_stats != nullptr && nf > 0) {
    void *p = t->file_stats;
    keep_first(&first_err,
               free_table(&p, ff, ff + nf - 1, t->file_count, FILE_STATS_LEN));
    t->file_stats = p;
  }
  // Lowered only now, since each per-file removal above needed the old count.
  t->file_count -= nf;
  if (t->fd_map != nullptr) {
    for (int32_t i = 0; i <= t->fd_map_top; i++) {
      FD_ENTRY *m = &t->fd_map[i];
      // With ff 4 and nf 3, a descriptor mapped to file 8 now maps to 5, one mapped to 5 becomes
      // -1, and one mapped to 2 stays.
      if (m->file >= ff + nf)
        m->file -= nf;
      else if (m->file >= ff)
        m->file = -1;
    }
  }

  /* The database's own entries; later databases start lower. */
  keep_first(&first_err, drop_entries(&t->scan_table, dbn, 1, t->db_count));
  keep_first(&first_err, drop_entries(&t->db_table, dbn, 1, t->db_count));
  // db_count still includes the closed database, so the last remaining entry is at db_count - 2.
  for (int32_t i = dbn; i < t->db_count - 1; i++) {
    DB_ENTRY *d = &t->db_table[i];
    lower(&d->db_first_file, nf);
    lower(&d->db_first_record, nr);
    lower(&d->db_first_field, nd);
    lower(&d->db_first_set, ns);
    lower(&d->db_first_member, nm);
    lower(&d->db_first_sort, nt);
    lower(&d->db_first_key, nk);
    lower(&d->db_first_keyno, nkeys);
  }
  return first_err;
}

// Closes one database or all of them. A failing step is remembered but does not stop the rest, so
// the database is gone even when an error is returned.
int32_t iclose(int32_t dbn)
{
  TASK *t = &db_global;
  int32_t first_err = 0;

  /* 1 */
  if (t->db_count == 0)
    return 0;
  if (dbn != OPEN_ALL_DBS && (dbn < 0 || dbn >= t->db_count))
    return dberr(S_INVDB);

  /* 2 */
  if (t->trans_id[0] != '\0')
    keep_first(&first_err, d_trabort());
  else
    keep_first(&first_err, dio_flush());
  // Locks are given up only after the abort or flush above, so changed pages are written while
  // they are still held.
  keep_first(&first_err, free_dblocks(dbn));
  keep_first(&first_err, dio_clear(dbn));
  keep_first(&first_err, dio_ixclear());

  /* 3 */
  if (t->db_count == 1)
    dbn = OPEN_ALL_DBS;

  /* 4 */
  int32_t from = 0, to = t->file_count;
  // The file range comes from db_table, which is still intact because termfree runs later.
  if (dbn != OPEN_ALL_DBS) {
    from = t->db_table[dbn].db_first_file;
    to = from + t->db_table[dbn].db_file_count;
  }
  for (int32_t f = from; f < to; f++)
    keep_first(&first_err, dio_close(f));
  keep_first(&first_err, o_close());
  // These calls identify the database by its number, so they must precede termfree, which removes
  // its entry and renumbers the others.
  keep_first(&first_err, key_close(dbn));
  keep_first(&first_err, dio_free(dbn));
  keep_first(&first_err, o_free(dbn));
  if (t->use_lockmgr)
    keep_first(&first_err, termses(dbn));
  keep_first(&first_err, termfree(dbn));
  sk_free();

  if (dbn != OPEN_ALL_DBS) {
    /* 5: the databases behind the closed one move down by one. */
    lower(&t->db_count, 1);
    // Closing 1 while 3 is current makes 2 current. Closing the current one selects database 0 and
    // takes up its saved record and stamp; db_table[0] is already the first remaining database.
    if (t->cur_db > dbn) {
      t->cur_db--;
    } else if (t->cur_db == dbn) {
      t->cur_db = 0;
      t->cur_record = t->db_table[0].db_saved_record;
      t->record_stamp = t->db_table[0].db_saved_stamp;
    }
    if (t->selected_db > dbn)
      t->selected_db--;
    else if (t->selected_db == dbn)
      t->selected_db = 0;
    /* The tables were reallocated: the pointers follow in every case. */
    t->cur_db_entry = &t->db_table[t->cur_db];
    t->cur_scan = &t->scan_table[t->cur_db];
    return first_err;
  }

  /* 6: the last database is closed. */
  if (t->ctbl != nullptr)
    ctbl_free(0);
  // The logout status is held back and raised only after the task state has been reset.
  int32_t logout = 0;
  if ((t->options & NOTAF) == 0)
    logout = qmr_taf_logout();
  int32_t unlink_failed = 0;
  /* The log as the log module named it; never one the TAF still lists
   * (a commit that could not be finished is redone from it). */
  if ((t->options & DELETELOG) != 0 && t->log_path[0] != '\0' &&
      !t->log_listed) {
    // Only EACCES is reported; other unlink failures, such as a log that does not exist, are
    // ignored.
    if (os_unlink(t->log_path) != 0 && errno == EACCES)
      unlink_failed = 1;
  }
  o_unguard_log();
  t->db_count = 0;
  t->open_mode = OPEN_MODE_NONE;
  t->use_lockmgr = 0;
  t->lm_session_open = 0;
  t->cur_record = 0;
  t->record_stamp = 0;
  t->largest_page = 0;
  t->cur_db = OPEN_NO_DB;
  t->selected_db = OPEN_NO_DB;
  t->cur_db_entry = nullptr;
  t->cur_scan = nullptr;
  t->lm_busy_wait = 1;
  // Neither error displaces an earlier one, and a logout failure takes precedence over a failed
  // unlink.
  if (logout != 0)
    keep_first(&first_err, dberr(logout));
  if (unlink_failed)
    keep_first(&first_err, dberr(S_FILEINUSE));
  return first_err;
}

HYDB_API int d_close(void)
{
  int32_t st = db_enter(API_D_CLOSE, DBN_NONE);
  if (st != 0)
    return st;
  return db_exit(iclose(OPEN_ALL_DBS));
}

HYDB_API int d_iclose(int dbn)
{
  /* With nothing open the call succeeds without needing a database. */
  int32_t st = db_enter(API_D_ICLOSE, db_global.db_count > 0 ? dbn : DBN_NONE);
  if (st != 0)
    return st;
  if (db_global.db_count == 0)
    return db_exit(0);
  int32_t target = dbn;
  // -1 stands for the selected database and is resolved here, before iclose checks the range.
  if (dbn == -1)
    target = db_global.selected_db;
  return db_exit(iclose(target));
}
