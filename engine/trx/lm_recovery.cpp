/*
 * lm_recovery.cpp: what the lock-manager session and the lock managers
 * below reach of recovery and the TAF (lockmgr/lmc.h LMC_RECOVERY), and
 * the TAF vector of a type that keeps no TAF (login and logout only).
 * qmr_taf_defaults installs both at open.
 */
#include <string.h>

#include "log.h"
#include "lockmgr/lmc.h"
#include "trx/taf.h"

namespace {

/* 1 when the TAF image lists the log called base. */
bool listed(const char *base)
{
  char name[TAF_LOG_LEN + 1];
  for (int32_t i = 0; i < qmr_taf_log_count(); i++)
    if (qmr_taf_log_name(i, name, (int32_t)sizeof(name)) == 0 && strcmp(name, base) == 0)
      return true;
  return false;
}

/* Redoes the log named (without directory) when the TAF lists it and
 * unlists it, logging its dead owner out; a log the TAF does not list
 * belongs to no unfinished commit and is left alone. Without a TAF (or
 * with a type whose TAF vector does nothing) the log is redone as named.
 * 0, -943, or the TAF's status. */
int32_t redo_named(const char *log_name)
{
  TASK *t = &db_global;
  const TAF_OPS *ops = t->taf_ops;
  const char *base = path_base_ext(log_name);
  int32_t found = 0, pages = 0;
  dbautorec(0);
  /* a type that keeps no TAF (the DBL file's) names the log of an
   * unfinished commit in the lock manager's tables alone */
  if (ops == nullptr || (t->options & NOTAF) != 0 || t->lmc_taf_kind == LMC_TAF_LOGIN_ONLY)
    return recover_log(base, &found, &pages) != 0 ? S_RECFAIL : 0;
  int32_t st = ops->taf_access(0);
  if (st != 0)
    return dberr(st);
  if (!listed(base))
    return ops->taf_release();
  if (recover_log(base, &found, &pages) != 0) {
    ops->taf_release();
    return S_RECFAIL;
  }
  int32_t before = qmr_taf_log_count();
  st = ops->taf_del(base);
  if (st == 0 && qmr_taf_log_count() < before)
    qmr_taf_user_gone();
  int32_t rst = ops->taf_release();
  return st != 0 ? st : rst;
}

int32_t core_recover(void *, const char *log_name)
{
  return redo_named(log_name);
}

/* A dead user without a committing log: the TAF's count of active users
 * goes down by one. */
int32_t core_user_gone(void *)
{
  const TAF_OPS *ops = db_global.taf_ops;
  if (ops == nullptr || (db_global.options & NOTAF) != 0)
    return 0;
  int32_t st = ops->taf_access(0);
  if (st != 0)
    return st;
  qmr_taf_user_gone();
  return ops->taf_release();
}

int32_t nothing(void)
{
  return 0;
}

int32_t nothing_waiting(int32_t)
{
  return 0;
}

int32_t nothing_for(const char *)
{
  return 0;
}

}  // namespace

extern "C" {

const LMC_RECOVERY qmr_lmc_recovery = {
    {nullptr, core_recover, core_user_gone},
    recovery_check,
    redo_named,
};

const TAF_OPS qmr_taf_login_ops = {
    qmr_taf_login, qmr_taf_logout, nothing,     nothing,
    nothing_waiting, nothing,      nothing_for, nothing_for,
};

}  /* extern "C" */
