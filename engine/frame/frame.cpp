/*
 * frame.cpp: the task context and the API entry and exit (see frame.h for
 * the design note), plus the engine's allocation calls.
 */
#include <stdlib.h>
#include <string.h>

#include "frame.h"

HYDB_API TASK db_global;
HYDB_API int32_t db_status;
HYDB_API int32_t db_glob_init;

/* Initial values of a fresh task (zero for everything not named). */
enum {
  TASK_MAX_OPEN_FILES = 8,
  TASK_FD_MAP_TOP = 19,
  TASK_LM_BUSY_WAIT = 1,
  TASK_LOCK_TIMEOUT = 10,
  TASK_NET_TIMEOUT = 30
};

extern "C" {

void init_opts(TASK *task) {
  task->ext_options = 0;
  task->ext_options_set = 0;
  task->options = OPT_DEFAULTS;
  task->options_set = 0;
  db_status = 0;
}

void taskinit(TASK *task) {
  memset(task, 0, sizeof(*task));
  task->max_open_files = TASK_MAX_OPEN_FILES;
  task->fd_map_top = TASK_FD_MAP_TOP;
  task->cur_db = -1;
  task->selected_db = -1;
  init_opts(task);
  task->lm_busy_wait = TASK_LM_BUSY_WAIT;
  task->lock_timeout = TASK_LOCK_TIMEOUT;
  task->net_timeout = TASK_NET_TIMEOUT;
  task->use_lockmgr = 0;
  task->taf_fd = -1;
  task->nap_seconds = 0.01;
  task->lmc_type = 0;
  task->lmc_error = 0;
}

/* Makes database dbn (valid, open) current: the current record and its
 * stamp are kept per database in its DB_ENTRY save slots. */
static void switch_db(int32_t dbn) {
  TASK *t = &db_global;
  if (t->cur_db >= 0 && t->cur_db < t->db_count) {
    DB_ENTRY *old_db = &t->db_table[t->cur_db];
    old_db->db_saved_record = t->cur_record;
    old_db->db_saved_stamp = t->record_stamp;
  }
  t->cur_db = dbn;
  t->cur_db_entry = &t->db_table[dbn];
  t->cur_scan = t->scan_table != NULL ? &t->scan_table[dbn] : NULL;
  t->cur_record = t->cur_db_entry->db_saved_record;
  t->record_stamp = t->cur_db_entry->db_saved_stamp;
}

/* 1 for the calls that act on the task as a whole and enter with
 * DBN_NONE themselves. Every other call passes its caller's dbn, where
 * DBN_NONE and DBN_ALL are no documented value: taken as they are, they
 * would run a database call with no database behind it. */
static int32_t takes_no_database(int32_t api_id) {
  switch (api_id) {
  case API_D_TIMEOUT: case API_D_DBTMP: case API_D_DBLOG: case API_D_QMRINI:
  case API_D_ON_OPT: case API_D_OFF_OPT: case API_D_DEF_OPT: case API_D_CHECKID:
  case API_D_LMCLEAR: case API_D_TRBEGIN: case API_D_TREND: case API_D_TRABORT:
  case API_D_RECOVER: case API_D_DBERR: case API_D_SET_DBERR: case API_D_SETPAGES:
  case API_D_SETFILES: case API_D_DESTROY: case API_LOCKCOMM_OTHER: case API_D_LOCKCOMM:
  case API_D_OPEN: case API_D_IOPEN: case API_D_DBNUM: case API_D_RENFILE:
  case API_D_RENCLEAN: case API_D_INTERNALS: case API_D_DBSTAT: case API_D_SETDB:
  case API_D_CLOSEALL: case API_D_FREEALL: case API_D_LMSTAT: case API_D_CLOSE:
  case API_D_ICLOSE: case API_D_CTBPATH: case API_D_DBTAF: case API_D_DBUSERID:
  case API_D_LOCKMGR: case API_D_DBDPATH: case API_D_DBFPATH: case API_D_MAPCHAR:
  case API_D_SET_ALIGNMENT_PROC:
    return 1;
  default:
    return 0;
  }
}

int32_t db_enter(int32_t api_id, int32_t dbn) {
  TASK *t = &db_global;
  (void)api_id;
  if (db_glob_init == 0) {
    taskinit(t);
    db_glob_init = 1;
  }
  db_status = 0;
  if (t->api_depth < 0)
    return db_exit(S_BADNEST);
  if (t->api_depth == 0) {
    t->api_depth = 1;
    t->api_calls++;
  } else {
    t->api_depth++;
    if (t->in_err_handler)
      return db_exit(dberr(S_REENTER));
  }
  if (dbn == DBN_NONE && takes_no_database(api_id))
    return db_status;
  if (dbn < DBN_SELECTED)
    return db_exit(dberr(t->open_mode == OPEN_MODE_NONE ? S_DBOPEN : S_INVDB));
  if (t->open_mode == OPEN_MODE_NONE)
    return db_exit(dberr(S_DBOPEN));
  if (dbn == DBN_SELECTED || dbn == DBN_ALL)
    dbn = t->selected_db;
  if (dbn < 0 || dbn >= t->db_count || t->db_table == NULL)
    return db_exit(dberr(S_INVDB));
  if (dbn == t->cur_db)
    return 0;
  switch_db(dbn);
  return 0;
}

int32_t db_exit(int32_t status) {
  TASK *t = &db_global;
  if (t->api_depth <= 0)
    dberr(S_BADNEST);
  else
    t->api_depth--;
  /* The call's result is what db_status shows, to the caller and to the
   * error callback alike, whatever path produced it. */
  db_status = status;
  if (t->api_depth == 0 && (t->err.err_code < 0 || t->err.err_next != NULL)) {
    DBERR_REC copy = t->err;
    memset(&t->err, 0, sizeof(t->err));
    dberr_deliver(&copy);
    /* A callback run here (depth 0) may call the engine again. */
    db_status = status;
  }
  return status;
}

int32_t db_notbuilt(int32_t api_id, int32_t dbn) {
  int32_t status = db_enter(api_id, dbn);
  if (status != 0)
    return status;
  return db_exit(dberr(S_NOTIMPL));
}

int32_t block_entry(void) { return 0; }

void unblock_entry(void) {}

int32_t init_gptr(void **holder, int32_t size) {
  void *block = calloc(1, size > 0 ? (size_t)size : 1);
  if (block == NULL)
    return dberr(S_NOMEMORY);
  *holder = block;
  return 0;
}

HYDB_API void *d_alloc(uint32_t size) {
  void *block = malloc(size > 0 ? (size_t)size : 1);
  if (block != NULL)
    db_global.stat_mem_allocs++;
  return block;
}

HYDB_API void d_free(void *pointer) {
  void **slot = (void **)pointer;
  if (slot == NULL || *slot == NULL)
    return;
  free(*slot);
  *slot = NULL;
  db_global.stat_mem_frees++;
}

int32_t d_grow(void **table, int32_t count, int32_t kept, size_t size)
{
  if (count <= 0) {
    d_free(table);
    return 0;
  }
  size_t bytes = (size_t)count * size;
  void *block = d_alloc(bytes);
  if (block == NULL)
    return dberr(S_NOMEMORY);
  memset(block, 0, bytes);
  if (kept > count)
    kept = count;
  if (*table != NULL && kept > 0)
    memcpy(block, *table, (size_t)kept * size);
  d_free(table);
  *table = block;
  return 0;
}


}  /* extern "C" */
