/*
 * lmclear.cpp: the calls that reach the lock manager without a database
 * open: d_checkid (is a user id free?) and d_lmclear (release a dead
 * user's locks). Both complete the configuration first, so they live with
 * it; they talk to the lock manager through the chosen communication type
 * and the session's clear_username.
 */
#include <string.h>

#include "frame.h"
#include "task.h"
#include "config/config.h"
#include "lock/session.h"
#include "lockmgr/lmc.h"
#include "trx/taf.h"

namespace {

const char TEMP_USER[] = "LMCLEAR0";

bool valid_userid(const char *id)
{
  if (id[0] == '\0' || strlen(id) >= TASK_USERID_LEN)
    return false;
  for (const char *p = id; *p != '\0'; p++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_';
    if (!ok)
      return false;
  }
  return true;
}

/* Without a user id, sets a placeholder (first byte 0xFF) so that the
 * configuration does not demand one; true when it did (the caller clears
 * the first byte again). */
bool mark_userid(void)
{
  TASK *t = &db_global;
  if (t->dbuserid[0] != '\0')
    return false;
  t->dbuserid[0] = (char)0xFF;
  t->dbuserid[1] = '\0';
  return true;
}

/* Opens a temporary connection. Without a user id, or under the id being
 * cleared (which the lock manager still holds), the ids "LMCLEAR0" ..
 * "LMCLEAR9" are tried in turn while the lock manager answers -921, and
 * *temp is set: the task's user id is one of them until restored from
 * saved. 0 or the open's status. */
int32_t open_temporary(const char *clearing, char *saved, bool *temp)
{
  TASK *t = &db_global;
  *temp = false;
  memcpy(saved, t->dbuserid, TASK_USERID_LEN);
  if (t->dbuserid[0] != '\0' && strcmp(t->dbuserid, clearing) != 0)
    return t->lmc_open();
  *temp = true;
  memcpy(t->dbuserid, TEMP_USER, sizeof TEMP_USER);
  int32_t st = S_DUPUSERID;
  for (char digit = '0'; digit <= '9' && st == S_DUPUSERID; digit++) {
    t->dbuserid[sizeof TEMP_USER - 2] = digit;
    st = t->lmc_open();
  }
  return st;
}

}  // namespace

/* Tells whether user id `id` is free at the lock manager of the configured
 * communication type, without opening a database. Returns 0 (free), 3
 * (taken), -1 (a database is open), -49 (null), -42 (not 1 to 15 letters,
 * digits or "_"; returned without delivery), or the configuration's or the
 * lock manager's error. */
HYDB_API int d_checkid(const char *id)
{
  int32_t st = db_enter(API_D_CHECKID, DBN_NONE);
  if (st != 0)
    return st;
  TASK *t = &db_global;
  if (t->open_mode != OPEN_MODE_NONE || t->db_count > 0)
    return db_exit(dberr(S_DBOPEN));
  if (id == nullptr)
    return db_exit(dberr(S_INVPTR));
  if (!valid_userid(id))
    return db_exit(S_BADUSERID);
  bool marked = mark_userid();
  t->use_lockmgr = 1;
  st = cfg_read_config();
  if (st == 0 && t->lmc_checkid != nullptr) {
    st = t->lmc_avail != nullptr ? t->lmc_avail() : 0;
    if (st != 0)
      st = dberr(st);
    else if ((st = t->lmc_checkid(id)) == S_DUPUSERID)
      st = 3;
  }
  if (marked)
    t->dbuserid[0] = '\0';
  return db_exit(st);
}

/* Releases every lock of user `userid`, who died, at lock manager
 * `lockmgr` (empty: the configured one) of communication type `type` (0:
 * the configured one). With a database open, only this task's own lock
 * manager can be named (empty and 0 name it too). Returns 0, 5 (the lock manager could not clear the
 * user), -34 (empty user id), -51 (type 12, or no type chosen), -921 (the
 * id is this task's own while a database is open, or, with type 4, its
 * process still runs on this machine), -1 (another lock
 * manager while a database is open), or a configuration, connection or
 * exchange error. */
HYDB_API int d_lmclear(const char *userid, const char *lockmgr, int type)
{
  int32_t st = db_enter(API_D_LMCLEAR, DBN_NONE);
  if (st != 0)
    return st;
  TASK *t = &db_global;
  if (userid == nullptr || userid[0] == '\0')
    return db_exit(dberr(S_USERID));
  if (type == 12)
    return db_exit(dberr(S_INVLMCTYPE));
  if (strlen(userid) >= LM_CLEAR_SIZE)
    return db_exit(dberr(S_BADUSERID));
  const char *name = lockmgr != nullptr ? lockmgr : "";
  bool connected = t->db_count > 0;
  if (connected) {
    if (strcmp(userid, t->dbuserid) == 0)
      return db_exit(dberr(S_DUPUSERID));
    /* an empty name and type 0 stand for the lock manager in use */
    if ((name[0] != '\0' && strcmp(name, t->lockmgr_name) != 0) ||
        (type != 0 && type != t->lmc_type) || !t->lm_session_open)
      return db_exit(dberr(S_DBOPEN));
    st = clear_username(userid);
    if (st != 0 && st != S_DUPUSERID &&
        (t->lmc_type == LMC_INTERNAL || t->lmc_type == LMC_GENERAL))
      st = S_UNAVAIL;
    return db_exit(st);
  }
  if (name[0] != '\0' && (st = d_lockmgr(name)) != 0)
    return db_exit(st);
  if (type != 0 && (st = d_lockcomm(type)) != 0)
    return db_exit(st);
  /* The lock manager's section applies (its type and name), but no user
   * id is demanded: the connection below makes one up if needed. */
  int32_t saved_use = t->use_lockmgr;
  t->use_lockmgr = 1;
  bool marked = mark_userid();
  st = cfg_read_config();
  if (marked)
    t->dbuserid[0] = '\0';
  if (st == 0 && (t->lmc_type == LMC_NONE || t->lmc_open == nullptr))
    st = dberr(S_INVLMCTYPE);
  bool temp = false;
  bool opened = false;
  char saved_id[TASK_USERID_LEN];
  if (st == 0) {
    st = open_temporary(userid, saved_id, &temp);
    opened = st == 0;
  }
  if (st == 0) {
    /* the dead user's log is redone through the recovery seam, which an
     * open installs: this process may not have opened anything yet */
    qmr_taf_defaults(t);
    st = clear_username(userid);
    /* -921: its process still runs (type 4 knows); not a dead user */
    if (st != 0 && st != S_DUPUSERID &&
        (t->lmc_type == LMC_INTERNAL || t->lmc_type == LMC_GENERAL))
      st = S_UNAVAIL;
  }
  if (opened)
    t->lmc_close();
  if (temp)
    memcpy(t->dbuserid, saved_id, TASK_USERID_LEN);
  t->use_lockmgr = saved_use;
  return db_exit(st);
}
