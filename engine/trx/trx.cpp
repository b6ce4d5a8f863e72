/*
 * trx.cpp: d_trbegin, d_trend, d_trabort and the archive-log hooks.
 *
 * Commit with logging, in the order of its durable writes: every dirty
 * page of a file that existed before the transaction and every changed page
 * zero into the log (pages the transaction added into their files, which
 * are synced) -> index records, bit maps, index pages, sync of the log ->
 * log listed in the TAF -> logged pages copied back, dirty pages and page
 * zeros into their files, each file written synced -> TAF entry removed.
 * A failure after the listing leaves the log listed; d_trend or d_trabort
 * then finish the commit from the log (trx_finish_listed).
 */
#include <stdint.h>
#include <string.h>

#include "log.h"
#include "dict/dict.h"
#include "lock/locks.h"
#include "lock/session.h"
#include "key/key.h"
#include "trx/taf_ops.h"

TRX_STATS trx_stats;

/* Removes the task's log from the TAF (access, delete, release). Returns
 * 0 or the TAF's status; the release runs whenever the access did. */
static int32_t unlist_log(void)
{
  TASK *t = &db_global;
  const TAF_OPS *ops = t->taf_ops;
  if (ops == NULL) {
    t->log_listed = 0;
    return 0;
  }
  int32_t st = ops->taf_access(0);
  if (st != 0)
    return st;
  st = ops->taf_del(t->log_path);
  int32_t rst = ops->taf_release();
  if (st == 0)
    st = rst;
  if (st == 0)
    t->log_listed = 0;
  return st;
}

/* The common end of a transaction: state cleared, overflow pool dropped,
 * log closed, counted. */
static void end_transaction(int32_t committed)
{
  TASK *t = &db_global;
  if (committed) {
    trx_stats.committed++;
    if (t->ov_pages_written)
      trx_stats.logged++;
  } else {
    trx_stats.aborted++;
  }
  t->committing = 0;
  t->trans_id[0] = '\0';
  t->ov_pages_written = 0;
  dio_ixclear();
  o_close();
}

int32_t trx_finish_listed(void)
{
  TASK *t = &db_global;
  int32_t found = 0, pages = 0;
  int32_t st = log_redo(t->log_path, &found, &pages);
  if (st != 0)
    return st;
  if (!found)
    return dberr(S_LOGIO);
  if ((st = unlist_log()) != 0)
    return dberr(st);
  /* The lock manager forgets the log once the TAF no longer lists it. */
  int32_t end_st = t->use_lockmgr && t->lm_session_open ? ses_trend() : 0;
  /* The files now hold the transaction; the cache's pages and page zeros
   * (including anything changed after the failed commit step) are
   * dropped so that the next reads see the files. */
  dio_pzclr();
  dio_clear(-2);
  key_reset(t->file_count);
  st = t->open_mode == 1 ? lock_trx_end() : 0;
  end_transaction(1);
  return end_st != 0 ? end_st : st;
}

HYDB_API int d_trbegin(const char *id)
{
  TASK *t = &db_global;
  int32_t st = db_enter(API_D_TRBEGIN, DBN_NONE);
  if (st != 0)
    return st;
  if (t->open_mode == 0 || t->db_count == 0)
    return db_exit(dberr(S_DBOPEN));
  if (t->options & READONLY)
    return db_exit(dberr(S_READONLY));
  if (id == NULL || id[0] == '\0')
    return db_exit(dberr(S_TRANSID));
  /* A committed transaction whose log is still listed must be finished
   * first: its log is neither reused nor truncated meanwhile. */
  if (t->trans_id[0] != '\0' || t->log_listed)
    return db_exit(dberr(S_TRACTIVE));
  /* A write that failed before the transaction must not become part of
   * it. */
  if ((st = dio_flush()) != 0)
    return db_exit(st);
  if ((st = o_init()) != 0)
    return db_exit(st);
  vstrnzcpy(t->trans_id, id, TASK_TRANS_ID_LEN);
  trx_stats.begun++;
  db_status = 0;
  return db_exit(0);
}

/* Steps 2.1 to 2.11 of a logged commit. Returns 0 or the failing step's
 * status; from the TAF listing on, a failure leaves log_listed set. */
static int32_t commit_logged(void)
{
  TASK *t = &db_global;
  const TAF_OPS *ops = t->taf_ops;
  int32_t st;
  if (t->arc_logging)
    d_trmark();
  if ((st = dio_flush()) != 0 || (st = o_flush()) != 0)
    return st;
  /* The lock manager keeps the log's name from here until the end
   * message, so that it has the log redone if this task dies between. */
  const int32_t session = t->use_lockmgr && t->lm_session_open;
  if (session && (st = ses_trcommit(t->log_path)) != 0)
    return st;
  t->committing = 1;
  if (ops != NULL) {
    if ((st = ops->taf_add(t->log_path)) != 0) {
      /* not committed: the lock manager must not redo it */
      if (session)
        ses_trend();
      return dberr(st);
    }
    t->log_listed = 1;
  }
  if (t->options & TXTEST)
    dberr(S_DEBUG);
  if (t->ov_pages_written && (st = o_update()) != 0)
    return st;
  /* committing is set: every page and page zero goes to its file, and
   * every file written is synced, before the TAF entry is removed. */
  if ((st = dio_flush()) != 0)
    return st;
  if (t->log_listed && (st = unlist_log()) != 0)
    return dberr(st);
  if (session && (st = ses_trend()) != 0)
    return st;
  if (t->arc_logging)
    d_trbound();
  return 0;
}

/* Enters the frame for api and checks that a transaction is active; a
 * committed transaction whose log is still listed is finished from the log
 * (invariant 5). Returns 1 with the call's result in *st when the call ends
 * here, else 0. */
static int32_t enter_active(int32_t api, int32_t *st)
{
  if ((*st = db_enter(api, DBN_NONE)) != 0)
    return 1;
  if (db_global.trans_id[0] == '\0') {
    *st = db_exit(dberr(S_TRNOTACT));
    return 1;
  }
  if (db_global.log_listed) {
    *st = db_exit(trx_finish_listed());
    return 1;
  }
  return 0;
}

HYDB_API int d_trend(void)
{
  TASK *t = &db_global;
  int32_t st;
  if (enter_active(API_D_TREND, &st))
    return st;
  if (t->options & TRLOGGING) {
    st = commit_logged();
  } else {
    st = t->ov_pages_written ? o_update() : 0;
    if (st == 0)
      st = dio_flush();
  }
  if (st != 0)
    return db_exit(st);
  /* Locks not kept are released, kept ones lowered to read; the key
   * positions are reset with them. The commit stands whatever the lock
   * manager answers. */
  st = t->open_mode == 1 ? lock_trx_end() : 0;
  end_transaction(1);
  db_status = st;
  return db_exit(st);
}

HYDB_API int d_trabort(void)
{
  TASK *t = &db_global;
  int32_t st;
  /* Once the TAF lists the log the transaction is committed: the abort
   * finishes it from the log instead of dropping its pages. */
  if (enter_active(API_D_TRABORT, &st))
    return st;
  dio_pzclr();
  t->trans_id[0] = '\0';
  t->ov_pages_written = 0;
  if (t->open_mode == 1)
    lock_trx_abort();
  dio_clear(-2);
  key_reset(t->file_count);
  end_transaction(0);
  db_status = 0;
  return db_exit(0);
}

HYDB_API int d_trmark(void)
{
  return db_status = 0;
}

HYDB_API int d_trbound(void)
{
  return db_status = 0;
}

HYDB_API int d_trlog(int16_t, int32_t, const void *, int)
{
  return db_status = 0;
}

int32_t log_arclog(int32_t file, int32_t page, const char *buf, int32_t size)
{
  /* The hook's result does not concern the cache. */
  d_trlog((int16_t)file, page, buf, size);
  return 0;
}
