/*
 * open.cpp: d_open and d_iopen (dopen, initdbt), name lookup (d_dbnum).
 *
 * Mode letters of d_open (first character of the mode string, either case):
 *   "s"  shared: use_lockmgr 1, open_mode_letter 's', open_mode 1, lock tables
 *   "x"  exclusive: use_lockmgr 1, open_mode_letter 'x', open_mode 2
 *   "o"  one user: use_lockmgr 0, open_mode_letter 'x', open_mode 2
 *   null exclusive letter, use_lockmgr unchanged
 *   ""   the letter of the task's previous d_open (null mode when none)
 * d_iopen keeps the mode of the databases already open.
 */
#include <string.h>

#include "frame.h"
#include "config/config.h"
#include "compare/compare.h"
#include "cache/dio.h"
#include "open.h"
#include "lock/locks.h"
#include "lock/session.h"
#include "trx/log.h"
#include "key/key.h"
#include "trx/taf.h"

namespace {

/* What a failed open restores (step 1 of dopen). */
struct OpenSaved {
  int32_t lock_pkt_size, free_pkt_size, largest_page;
  int32_t file_count, record_count, field_count, set_count, member_count,
      sort_count, key_count;
  int32_t cur_db, selected_db, use_lockmgr, ov_file;
  DBA cur_record;
  uint32_t record_stamp;
  int32_t has_log_entry;
  FILE_DEF log_entry;
};

void save_state(OpenSaved *s)
{
  TASK *t = &db_global;
  s->lock_pkt_size = t->lock_pkt_size;
  s->free_pkt_size = t->free_pkt_size;
  s->largest_page = t->largest_page;
  s->file_count = t->file_count;
  s->record_count = t->record_count;
  s->field_count = t->field_count;
  s->set_count = t->set_count;
  s->member_count = t->member_count;
  s->sort_count = t->sort_count;
  s->key_count = t->key_count;
  s->cur_db = t->cur_db;
  s->selected_db = t->selected_db;
  s->use_lockmgr = t->use_lockmgr;
  s->ov_file = t->ov_file;
  s->cur_record = t->cur_record;
  s->record_stamp = t->record_stamp;
  s->has_log_entry = t->file_table != nullptr;
  if (s->has_log_entry)
    s->log_entry = t->file_table[t->file_count];
}

/* Step 11 for an incremental open: the databases open before stay as
 * they were; the tables keep their (larger) allocation, only the counts and
 * the currency of the earlier databases are put back. */
void restore_state(const OpenSaved *s)
{
  TASK *t = &db_global;
  t->lock_pkt_size = s->lock_pkt_size;
  t->free_pkt_size = s->free_pkt_size;
  t->largest_page = s->largest_page;
  t->file_count = s->file_count;
  t->record_count = s->record_count;
  t->field_count = s->field_count;
  t->set_count = s->set_count;
  t->member_count = s->member_count;
  t->sort_count = s->sort_count;
  t->key_count = s->key_count;
  t->use_lockmgr = s->use_lockmgr;
  t->ov_file = s->ov_file;
  t->db_count = (int16_t)t->prev_db_count;
  if (t->db_count > 0) {
    t->cur_db = s->cur_db;
    t->selected_db = s->selected_db;
    t->cur_db_entry = &t->db_table[t->cur_db];
    t->cur_scan = &t->scan_table[t->cur_db];
    t->cur_record = s->cur_record;
    t->record_stamp = s->record_stamp;
    if (s->has_log_entry && t->file_table != nullptr)
      t->file_table[t->file_count] = s->log_entry;
  }
}

/* Resolves the mode string of d_open into the letter to use ('s', 'x',
 * 'o', or 0 for the null mode). Returns 0 or -11 (raised). */
int32_t resolve_mode(const char *mode, char *letter)
{
  char c;
  if (mode == nullptr) {
    *letter = 0;
    return 0;
  }
  c = mode[0] != '\0' ? mode[0] : db_global.open_last_mode;
  if (c >= 'A' && c <= 'Z')
    c = (char)(c - 'A' + 'a');
  if (c != 's' && c != 'x' && c != 'o' && c != 0)
    return dberr(S_BADTYPE);
  *letter = c;
  return 0;
}

/* The recovery check runs unless NOTAF is on or the DBL lock manager
 * (type 4), which recovers by itself, is in use. */
int32_t run_recovery_check(void)
{
  if ((db_global.options & NOTAF) != 0 || db_global.lmc_type == 4)
    return 0;
  return recovery_check();
}

/* Grows lm_file_id to file_count entries keeping the earlier files'. */
int32_t grow_lm_file_id(int32_t old_files)
{
  TASK *t = &db_global;
  void *table = t->lm_file_id;
  int32_t st = calloc_table(&table, t->file_count, (int32_t)sizeof(int16_t),
                            old_files * (int32_t)sizeof(int16_t));
  t->lm_file_id = (int16_t *)table;
  return st;
}

/* initses, keeping the timeouts configured before the session: the
 * session starts with the lock manager's defaults, and a configured lock
 * timeout is then sent to it (d_timeout) so that both sides agree. */
int32_t start_session(int32_t incremental)
{
  TASK *t = &db_global;
  const int32_t lock_timeout = t->lock_timeout;
  const int32_t net_timeout = t->net_timeout;
  int32_t st = initses(incremental);
  if (st != 0)
    return st;
  t->net_timeout = net_timeout;
  if (!incremental && t->lock_timeout != lock_timeout) {
    if (t->open_mode == OPEN_MODE_SHARED)
      st = d_timeout(lock_timeout);
    else
      t->lock_timeout = lock_timeout;  /* no lock manager requests */
  }
  return st;
}

}  // namespace

int32_t open_split_name(const char *name, char *path, char *dbname)
{
  size_t len = strlen(name);
  if (len >= OPEN_NAME_MAX)
    return S_NAMELEN;
  const char *slash = strrchr(name, '/');
  size_t dir_len = slash != nullptr ? (size_t)(slash - name) + 1 : 0;
  if (dir_len >= DB_PATH_LEN || len - dir_len >= DB_NAME_LEN)
    return S_NAMELEN;
  memcpy(path, name, dir_len);
  path[dir_len] = '\0';
  memcpy(dbname, name + dir_len, len - dir_len + 1);
  return 0;
}

int32_t open_find_db(const char *path, const char *dbname, int32_t limit)
{
  TASK *t = &db_global;
  if (t->db_table == nullptr)
    return -1;
  for (int32_t i = 0; i < limit; i++) {
    const DB_ENTRY *e = &t->db_table[i];
    if (strcmp(e->db_name, dbname) == 0 &&
        (path[0] == '\0' || strcmp(e->db_path, path) == 0))
      return i;
  }
  return -1;
}

int32_t initdbt(const char *names)
{
  TASK *t = &db_global;
  int32_t prev = t->db_table != nullptr ? t->db_count : 0;
  int32_t count = 1;
  for (const char *p = names; *p != '\0'; p++)
    if (*p == ';')
      count++;
  if (prev + count > INT16_MAX)
    return dberr(S_NAMELEN);

  t->prev_db_count = prev;
  void *dbt = t->db_table;
  int32_t st = calloc_table(&dbt, prev + count, (int32_t)sizeof(DB_ENTRY),
                            prev * (int32_t)sizeof(DB_ENTRY));
  t->db_table = (DB_ENTRY *)dbt;
  if (st != 0)
    return st;
  void *sct = t->scan_table;
  st = calloc_table(&sct, prev + count, (int32_t)sizeof(SCAN_POS),
                    prev * (int32_t)sizeof(SCAN_POS));
  t->scan_table = (SCAN_POS *)sct;
  if (st != 0)
    return st;
  t->db_count = (int16_t)(prev + count);
  if (prev > 0) {
    t->cur_db_entry = &t->db_table[t->cur_db];
    t->cur_scan = &t->scan_table[t->cur_db];
  }

  const char *elem = names;
  for (int32_t i = prev; i < prev + count; i++) {
    const char *end = strchr(elem, ';');
    size_t len = end != nullptr ? (size_t)(end - elem) : strlen(elem);
    char name[OPEN_NAME_MAX];
    if (len >= OPEN_NAME_MAX)
      return dberr(S_NAMELEN);
    memcpy(name, elem, len);
    name[len] = '\0';
    DB_ENTRY *e = &t->db_table[i];
    char path[DB_PATH_LEN];
    char dbname[DB_NAME_LEN];
    if (open_split_name(name, path, dbname) != 0)
      return dberr(S_NAMELEN);
    /* Already open, or named earlier in this list: refused before any
     * dictionary is read. */
    if (open_find_db(path, dbname, i) >= 0)
      return dberr(S_DBNOTCLOSED);
    memcpy(e->db_path, path, sizeof(e->db_path));
    memcpy(e->db_name, dbname, sizeof(e->db_name));
    t->scan_table[i].scan_type = -1;
    t->scan_table[i].scan_dba = 0;
    elem = end != nullptr ? end + 1 : elem + len;
  }
  return 0;
}

int32_t dopen(const char *names, const char *mode, int32_t incremental)
{
  TASK *t = &db_global;
  int32_t st = 0;
  char letter = 0;
  int32_t logged_in = 0, keys_opened = 0, log_set_up = 0, guarded = 0;
  int32_t session_started = 0;
  OpenSaved saved;

  if (names == nullptr)
    return dberr(S_INVPTR);
  /* 2: a new open replaces whatever is open. */
  if (!incremental && t->db_count > 0)
    iclose(OPEN_ALL_DBS);
  int32_t was_open = t->db_count > 0;
  /* 1: what a failure restores. */
  save_state(&saved);
  t->prev_db_count = t->db_count;

  /* 3 */
  if (incremental && !was_open)
    return dberr(S_DBOPEN);
  if (incremental && t->trans_id[0] != '\0')
    return dberr(S_TRACTIVE);

  /* 4 */
  if (!incremental) {
    st = resolve_mode(mode, &letter);
    if (st != 0)
      return st;
    if (mode != nullptr)
      t->open_last_mode = letter;
    if (letter == 's' || letter == 'x')
      t->use_lockmgr = 1;
    else if (letter == 'o')
      t->use_lockmgr = 0;
    t->open_mode_letter = letter == 's' ? 's' : 'x';
  }

  /* 5 */
  if (!incremental) {
    st = cfg_read_config();
    if (st != 0)
      goto restore;
    if (t->use_lockmgr && t->lmc_type == 0) {
      st = dberr(S_NOLMC);
      goto restore;
    }
    st = ctb_init();
    if (st != 0)
      goto restore;
  } else {
    o_close();
  }

  /* 6 */
  st = initdbt(names);
  if (st == 0)
    st = load_tables();
  if (st == 0)
    st = renfiles();
  if (st == 0 && t->use_lockmgr)
    st = grow_lm_file_id(saved.file_count);
  if (st != 0)
    goto fail;

  /* 7 */
  if (incremental ? t->open_mode == OPEN_MODE_SHARED : t->open_mode_letter == 's') {
    st = bld_lock_tables();
    if (st != 0)
      goto fail;
    t->open_mode = OPEN_MODE_SHARED;
  } else {
    t->open_mode = OPEN_MODE_EXCLUSIVE;
  }
  /* A database another process holds is refused here, before the TAF
   * login and before recovery could write into its files. */
  st = dio_guard_files(saved.file_count, t->file_count - saved.file_count);
  guarded = 1;
  if (st != 0)
    goto fail;

  /* 8: the TAF vector and locking operation default to the TAF module's
   * unless a communication type installed its own. */
  qmr_taf_defaults(t);
  if (!incremental && (t->options & NOTAF) == 0) {
    st = qmr_taf_login();
    if (st != 0) {
      st = dberr(st);
      goto restore;
    }
    logged_in = 1;
  }

  /* 9 */
  if (t->use_lockmgr) {
    if (t->lmc_type == 3)
      st = run_recovery_check();
    if (st == 0) {
      st = start_session(incremental);
      session_started = st == 0;
    }
  } else {
    st = run_recovery_check();
  }
  if (st == 0) {
    st = o_setup();
    log_set_up = st == 0;
  }
  /* Two tasks under one user id would write one log. */
  if (st == 0 && t->use_lockmgr)
    st = o_guard_log();
  if (st == 0) {
    st = key_open();
    keys_opened = st == 0;
  }
  if (st == 0)
    st = dio_init();
  if (st == 0)
    return 0;

fail:
  /* 10: only an open that logged in logs out again. */
  if (logged_in) {
    int32_t lst = qmr_taf_logout();
    if (lst != 0)
      dberr(lst);
  }
  /* Releases what the log and key layers built for the new databases. */
  if (keys_opened) {
    for (int32_t i = t->db_count - 1; i >= t->prev_db_count; i--)
      key_close(i);
  }
  if (log_set_up) {
    for (int32_t i = t->db_count - 1; i >= t->prev_db_count; i--)
      o_free(i);
  }
  /* The lock manager forgets the new databases' files (all of them, and
   * the connection, for a first open). */
  if (session_started) {
    if (!incremental) {
      termses(OPEN_ALL_DBS);
      o_unguard_log();
    } else {
      for (int32_t i = t->db_count - 1; i >= t->prev_db_count; i--)
        termses(i);
    }
  }

restore:
  /* 11 */
  {
    int32_t keep = st;
    /* Only once the tables were loaded do the guards cover the new files. */
    if (guarded && t->file_count > saved.file_count)
      dio_guard_release(saved.file_count, t->file_count - saved.file_count);
    if (!was_open) {
      t->open_mode = OPEN_MODE_NONE;
      termfree(OPEN_ALL_DBS);
      t->cur_db = OPEN_NO_DB;
      t->selected_db = OPEN_NO_DB;
      t->cur_db_entry = nullptr;
      t->cur_scan = nullptr;
      t->cur_record = 0;
      t->record_stamp = 0;
    }
    restore_state(&saved);
    db_status = keep;
    return keep;
  }
}

HYDB_API int d_open(const char *names, const char *mode)
{
  int32_t st = db_enter(API_D_OPEN, DBN_NONE);
  if (st != 0)
    return st;
  return db_exit(dopen(names, mode, 0));
}

HYDB_API int d_iopen(const char *names)
{
  int32_t st = db_enter(API_D_IOPEN, DBN_NONE);
  if (st != 0)
    return st;
  return db_exit(dopen(names, "", 1));
}

HYDB_API int d_dbnum(const char *name)
{
  int32_t st = db_enter(API_D_DBNUM, DBN_NONE);
  if (st != 0)
    return st;
  if (name == nullptr)
    return db_exit(dberr(S_INVPTR));
  char path[DB_PATH_LEN];
  char dbname[DB_NAME_LEN];
  if (open_split_name(name, path, dbname) != 0)
    return db_exit(dberr(S_NAMELEN));
  int32_t n = open_find_db(path, dbname, db_global.db_count);
  if (n < 0) {
    db_status = S_INVDB;  /* an answer, not an error: not reported */
    return db_exit(S_INVDB);
  }
  n = db_exit(n);
  db_status = 0;  /* a database number, not a status */
  return n;
}
