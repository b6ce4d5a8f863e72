/*
 * recover.cpp: d_recover, the redo of a log named by the application.
 */
#include <stdint.h>
#include <string.h>

#include "log.h"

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
