/*
 * recover.cpp: d_recover, the redo of a log named by the application, and
 * the recovery check at open that redoes every log the TAF still lists.
 */
#include <stdint.h>
#include <string.h>

#include "log.h"
#include "trx/taf.h"

/* Directory (with its '/') where this task's logs live, into dir
 * (TASK_NAME_LEN bytes): that of the log's resolved name, else that of the
 * dblog setting, else none (the working directory). */
static void log_directory(char *dir)
{
  TASK *t = &db_global;
  const char *from = t->ov_named ? t->log_path : t->log_name;
  const char *slash = strrchr(from, '/');
  size_t len = slash != NULL ? (size_t)(slash - from) + 1 : 0;
  memcpy(dir, from, len);
  dir[len] = '\0';
}

int32_t recover_path(const char *name, char *path)
{
  char dir[TASK_NAME_LEN];
  log_directory(dir);
  const char *base = strrchr(name, '/');
  base = base != NULL ? base + 1 : name;
  size_t dlen = strlen(dir), blen = strlen(base);
  if (blen == 0)
    return S_INVPTR;
  if (dlen + blen >= TASK_NAME_LEN)
    return S_NAMELEN;
  memcpy(path, dir, dlen);
  memcpy(path + dlen, base, blen + 1);
  return 0;
}

int32_t recover_log(const char *name, int32_t *found, int32_t *pages)
{
  TASK *t = &db_global;
  char path[TASK_NAME_LEN];
  *found = 0;
  *pages = 0;
  int32_t st = recover_path(name, path);
  if (st != 0)
    return dberr(st);
  uint32_t saved = t->options & READONLY;
  t->options &= ~(uint32_t)READONLY;
  st = log_redo(path, found, pages);
  t->options |= saved;
  return st;
}

HYDB_API int d_recover(const char *logname)
{
  int32_t st = db_enter(API_D_RECOVER, DBN_NONE);
  if (st != 0)
    return st;
  if (logname == NULL)
    return db_exit(dberr(S_INVPTR));
  int32_t found = 0, pages = 0;
  st = recover_log(logname, &found, &pages);
  if (st == 0)
    db_status = 0;
  return db_exit(st);
}

/* 1 when listed entry i is this task's own log, listed by a commit of this
 * task that has not finished (the task is alive: its d_trend or d_trabort
 * finishes it). */
static int32_t own_listed_log(int32_t i)
{
  TASK *t = &db_global;
  char name[TAF_LOG_LEN + 1];
  if (!t->log_listed || qmr_taf_log_name(i, name, (int32_t)sizeof(name)) != 0)
    return 0;
  return strcmp(name, path_base_ext(t->log_path)) == 0;
}

int32_t recovery_check(void)
{
  TASK *t = &db_global;
  const TAF_OPS *ops = t->taf_ops;
  if (ops == NULL)
    return 0;
  int32_t st = ops->taf_access(0);
  if (st != 0)
    return st;
  int32_t listed = qmr_taf_log_count();
  if ((st = ops->taf_release()) != 0 || listed == 0)
    return st;
  dbautorec(0);
  /* The TAF stays locked for the whole redo: no other process redoes the
   * same log, and no commit lists or unlists one meanwhile. */
  if ((st = ops->taf_access(0)) != 0)
    return st;
  int32_t i = 0;
  while (i < qmr_taf_log_count()) {
    if (own_listed_log(i)) {
      i++;
      continue;
    }
    char name[TAF_LOG_LEN + 1];
    int32_t found = 0, pages = 0;
    if ((st = qmr_taf_log_name(i, name, (int32_t)sizeof(name))) != 0 ||
        (st = recover_log(name, &found, &pages)) != 0) {
      ops->taf_release();
      dberr(S_RECFAIL);
      return st;
    }
    int32_t before = qmr_taf_log_count();
    if ((st = ops->taf_del(name)) != 0) {
      ops->taf_release();
      return st;
    }
    /* The dead owner is logged out with its entry, only when the entry
     * really went (a log redone again later lowers nothing). */
    if (qmr_taf_log_count() < before)
      qmr_taf_user_gone();
  }
  return ops->taf_release();
}
