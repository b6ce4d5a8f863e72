/*
 * trx_notbuilt.cpp: NOT BUILT YET. The transaction layer's exported calls
 * and the defaults of its seams (trx_seams.h) until the log, recovery and
 * TAF modules land here and replace them.
 *
 * Every transaction call enters the frame with its own API number and
 * reports -54 (db_notbuilt); the archive-logging hooks, which do not enter
 * the frame, return -54 directly.
 */
#include <stdint.h>

#include "frame.h"
#include "dict/dict.h"
#include "open/open.h"
#include "trx/trx_seams.h"

/* ---- exported calls ---- */

HYDB_API int d_trbegin(const char *) { return db_notbuilt(API_D_TRBEGIN, DBN_NONE); }
HYDB_API int d_trend(void) { return db_notbuilt(API_D_TREND, DBN_NONE); }
HYDB_API int d_trabort(void) { return db_notbuilt(API_D_TRABORT, DBN_NONE); }
HYDB_API int d_recover(const char *) { return db_notbuilt(API_D_RECOVER, DBN_NONE); }
HYDB_API int d_trmark(void) { return S_NOTIMPL; }
HYDB_API int d_trbound(void) { return S_NOTIMPL; }
HYDB_API int d_trlog(int16_t, int32_t, const void *, int) { return S_NOTIMPL; }

/* ---- log file ---- */

/* Even without a log, its place behind the database files is kept: the
 * page cache tells the log's pages from database pages by ov_file. */
static int32_t no_log_setup(void)
{
  TASK *t = &db_global;
  t->ov_file = t->file_count;
  FILE_DEF *log = &t->file_table[t->file_count];
  vstrnzcpy(log->file_name, t->log_name, (int32_t)sizeof(log->file_name));
  log->file_desc = -1;
  log->file_state = 'c';
  log->file_type = 'o';
  log->file_page_size = (int16_t)t->largest_page;
  return 0;
}

static int32_t no_log_free(int32_t dbn)
{
  TASK *t = &db_global;
  if (dbn == OPEN_ALL_DBS || t->db_table == nullptr)
    t->ov_file = 0;
  else
    t->ov_file -= t->db_table[dbn].db_file_count;
  return 0;
}

static int32_t nothing(void) { return 0; }

static void no_taf_vector(TASK *) {}

extern "C" const LOG_OPS log_ops = {no_log_setup, no_log_free, nothing};
extern "C" const RECOVERY_OPS recovery_ops = {nothing};
extern "C" const TAF_SESSION_OPS taf_session_ops = {no_taf_vector, nothing,
                                                    nothing, nothing};
