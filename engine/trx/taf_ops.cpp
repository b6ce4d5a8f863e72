/*
 * taf_ops.cpp: listing and unlisting logs, login and logout, the default
 * TAF operation vector and what recovery reads of the image (design note
 * in taf.h).
 */
#include <string.h>

#include "frame.h"
#include "lockmgr/lmc.h"
#include "trx/taf.h"

/* The task's lock-manager name as the TAF holds it: its first 31
 * characters. Longer names are told apart only by those. */
static void taf_lmname(char *name)
{
  memset(name, 0, TAF_LMNAME_LEN);
  vstrnzcpy(name, db_global.lockmgr_name, TAF_LMNAME_LEN);
}

/* 1 when the TAF's communication type and lock-manager name are the
 * task's. */
static int32_t taf_matches(void)
{
  char name[TAF_LMNAME_LEN];
  taf_lmname(name);
  return tafbuf.lmc_type == db_global.lmc_type &&
         strncmp(tafbuf.lockmgr, name, TAF_LMNAME_LEN) == 0;
}

/* Index of the first listed entry equal to base, or -1. An entry of 48
 * bytes has no terminator. */
static int32_t find_entry(const char *base)
{
  size_t len = strlen(base);
  if (len > TAF_LOG_LEN)
    return -1;
  for (int32_t i = 0; i < tafbuf.log_count && i < TAF_MAX_LOGS; i++) {
    const char *entry = tafbuf.logs[i];
    if (strnlen(entry, TAF_LOG_LEN) == len && memcmp(entry, base, len) == 0)
      return i;
  }
  return -1;
}

extern "C" {

const TAF_OPS qmr_taf_ops = {
    qmr_taf_login,  qmr_taf_logout,  qmr_taf_open, qmr_taf_close,
    qmr_taf_access, qmr_taf_release, qmr_taf_add,  qmr_taf_del,
};

void qmr_taf_defaults(TASK *task)
{
  if (task->taf_ops == nullptr || task->taf_ops == &qmr_taf_ops ||
      task->taf_ops == &qmr_taf_login_ops)
    task->taf_ops = task->lmc_taf_kind == LMC_TAF_LOGIN_ONLY ? &qmr_taf_login_ops : &qmr_taf_ops;
  task->lmc_recovery = &qmr_lmc_recovery;
  if (task->lmc_locking == nullptr)
    task->lmc_locking = qmr_taf_locking;
}

int32_t qmr_taf_add(const char *log_path)
{
  if (log_path == nullptr)
    return dberr(S_INVPTR);
  const char *base = path_base_ext(log_path);
  size_t len = strlen(base);
  if (len == 0)
    return dberr(S_INVPTR);
  /* A cut name would list another file: recovery would miss this log. */
  if (len > TAF_LOG_LEN)
    return dberr_note(S_NAMELEN, base);
  const TAF_OPS *ops = db_global.taf_ops;
  int32_t st = ops->taf_access(1);
  if (st != 0)
    return st;
  char *entry = tafbuf.logs[tafbuf.log_count];
  memset(entry, 0, TAF_LOG_LEN);
  memcpy(entry, base, len);
  tafbuf.log_count++;
  return ops->taf_release();
}

int32_t qmr_taf_del(const char *log_path)
{
  if (log_path == nullptr)
    return dberr(S_INVPTR);
  int32_t i = find_entry(path_base_ext(log_path));
  if (i < 0)
    return 0;
  int32_t last = --tafbuf.log_count;
  if (i != last)
    memcpy(tafbuf.logs[i], tafbuf.logs[last], TAF_LOG_LEN);
  memset(tafbuf.logs[last], 0, TAF_LOG_LEN);
  return 0;
}

int32_t qmr_taf_login(void)
{
  int32_t st = qmr_taf_open();
  if (st != 0)
    return st;
  qmr_taf_close();
  st = qmr_taf_access(0);
  if (st != 0) {
    qmr_taf_close();
    return st;
  }
  if (tafbuf.users == 0) {
    tafbuf.lmc_type = (int16_t)db_global.lmc_type;
    taf_lmname(tafbuf.lockmgr);
  } else if (!taf_matches()) {
    taf_unlock(0);
    qmr_taf_close();
    return dberr(S_TAFSYNC);
  }
  if (tafbuf.users < INT16_MAX)
    tafbuf.users++;
  return qmr_taf_release();
}

int32_t qmr_taf_logout(void)
{
  int32_t st = qmr_taf_access(0);
  if (st != 0) {
    qmr_taf_close();
    return st;
  }
  if (!taf_matches()) {
    taf_unlock(0);
    qmr_taf_close();
    return dberr(S_TAFSYNC);
  }
  if (tafbuf.users > 0)
    tafbuf.users--;
  st = qmr_taf_release();
  qmr_taf_close();
  return st;
}

int32_t qmr_taf_log_count(void)
{
  return tafbuf.log_count;
}

int32_t qmr_taf_log_name(int32_t i, char *name, int32_t size)
{
  if (name == nullptr || size <= TAF_LOG_LEN)
    return S_INVPTR;
  if (i < 0 || i >= tafbuf.log_count || i >= TAF_MAX_LOGS)
    return S_INVID;
  memcpy(name, tafbuf.logs[i], TAF_LOG_LEN);
  name[TAF_LOG_LEN] = '\0';
  return 0;
}

void qmr_taf_user_gone(void)
{
  if (tafbuf.users > 0)
    tafbuf.users--;
}

}  /* extern "C" */
