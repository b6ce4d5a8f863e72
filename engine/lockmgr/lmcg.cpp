/*
 * lmcg.cpp: the operations of communication type 4, "LMC_GENERAL" (the
 * lock manager over the DBL file; design note in lmcg.h): set-up, connect,
 * disconnect, the message exchange served from the DBL file, the waiting
 * of a lock request by polling, clearing a dead user, user-id check, file
 * identity, message buffers, error texts and code conversion.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "frame.h"
#include "lmc.h"
#include "lockmgr/lmcg.h"
#include "os/os.h"

namespace {

const char *const error_text[] = {
    "",
    "unable to create DBL file",
    "unable to open DBL file",
    "unable to lock DBL file",
    "unable to create GUARD file",
    "unable to unlink GUARD file",
    "GUARD file is out of sync",
    "no lock manager found",
    "duplicate userid",
    "lock manager busy",
    "time out",
    "protocol not initialized",
    "lock manager synchronization error",
    "error is handled by QMR",
    "incorrect DBL version",
};

LMCG_SESSION *session(void)
{
  return (LMCG_SESSION *)db_global.lmc_session;
}

/* A new connection record (not yet the task's); null when out of memory. */
LMCG_SESSION *new_session(void)
{
  LMCG_SESSION *s = (LMCG_SESSION *)d_alloc((uint32_t)sizeof(LMCG_SESSION));
  if (s == nullptr)
    return nullptr;
  memset(s, 0, sizeof(LMCG_SESSION));
  s->fd = -1;
  s->guard_fd = -1;
  uint32_t extra = (uint32_t)LM_USER_LIMIT * DBL_EXTRA_SIZE;
  s->extra = (uint8_t *)d_alloc(extra);
  if (s->extra == nullptr) {
    d_free(&s);
    return nullptr;
  }
  memset(s->extra, 0, extra);
  return s;
}

/* Releases the lock if held, closes the DBL file and frees the record (and
 * the task's pointer when it is the task's). */
void drop_session(LMCG_SESSION *s)
{
  if (s == nullptr)
    return;
  dbl_release(s);
  dbl_close(s);
  lm_tables_free(&s->tables);
  d_free(&s->image);
  d_free(&s->extra);
  if (db_global.lmc_session == s)
    db_global.lmc_session = nullptr;
  d_free(&s);
}

/* The converted status of lmc_error; reported unless it is `quiet` or not
 * an error. */
int32_t converted(int32_t quiet)
{
  int32_t st = lmcg_convert_errno(db_global.lmc_error);
  if (st < 0 && st != quiet)
    return dberr(st);
  return st;
}

/* A status already reported: lmc_error says so (code 13). */
int32_t reported(int32_t status)
{
  db_global.lmc_error = LMCG_REPORTED;
  return status;
}

void this_host(char *host)
{
  memset(host, 0, DBL_HOST_SIZE);
  if (gethostname(host, DBL_HOST_SIZE - 1) != 0)
    host[0] = '\0';
  host[DBL_HOST_SIZE - 1] = '\0';
}

/* Records this process in bytes 48-107 of user slot `slot`. */
void mark_process(LMCG_SESSION *s, uint16_t slot)
{
  uint8_t *e = s->extra + (size_t)slot * DBL_EXTRA_SIZE;
  memset(e, 0, DBL_EXTRA_SIZE);
  int32_t pid = (int32_t)getpid();
  memcpy(e, &pid, 4);
  this_host((char *)e + (DBL_USER_HOST - DBL_USER_PID));
}

/* True when the process recorded for user slot `slot` runs on this host
 * (kill 0 reaches it, or it exists under another owner). */
bool process_alive(const LMCG_SESSION *s, uint16_t slot)
{
  const uint8_t *e = s->extra + (size_t)slot * DBL_EXTRA_SIZE;
  int32_t pid;
  memcpy(&pid, e, 4);
  if (pid <= 0)
    return false;
  char stored[DBL_HOST_SIZE], host[DBL_HOST_SIZE];
  memcpy(stored, e + (DBL_USER_HOST - DBL_USER_PID), DBL_HOST_SIZE);
  stored[DBL_HOST_SIZE - 1] = '\0';
  this_host(host);
  if (strcmp(stored, host) != 0)
    return false;  /* another machine's process: it cannot be asked */
  if (pid == (int32_t)getpid())
    return true;
  return kill((pid_t)pid, 0) == 0 || errno == EPERM;
}

/* Empties the tables when no user is left (the file shrinks), keeping the
 * change counter. 0 or -904. */
int32_t shrink_if_empty(LM_TABLES *t)
{
  if (t->user_count != 0)
    return 0;
  uint16_t changes = t->free_count;
  lm_tables_free(t);
  int32_t st = lm_tables_init(t, 0, 0, 0, 0, 0);
  t->free_count = changes;
  return st;
}

/* Message 15: releases user `slot` (its log redone first when it died
 * committing). 0 or the failure's status (-943, ...). */
int32_t clear_user(LMCG_SESSION *s, uint16_t slot)
{
  const LMC_RECOVERY *rec = db_global.lmc_recovery;
  int32_t st = l_clear_user(&s->tables, slot, rec != nullptr ? &rec->core : nullptr);
  if (st != 0)
    return st;
  adj_users(&s->tables);
  return 0;
}

/* Message 12: every user, file and waiting request is forgotten. 0 or
 * -904. */
int32_t terminate(LMCG_SESSION *s)
{
  LM_TABLES *t = &s->tables;
  uint16_t users = t->user_max, files = t->file_max, queue = t->queue_max;
  lm_tables_free(t);
  memset(s->extra, 0, (size_t)LM_USER_LIMIT * DBL_EXTRA_SIZE);
  return lm_tables_init(t, users, files, queue, 0, 0);
}

/* The user slot of the task, the lock taken and the tables read with room
 * for `queue` more entries: 0 with *slot set, or lmc_error set (the lock
 * released) and *slot LM_NONE. An unknown user is code 10. */
bool own_slot(LMCG_SESSION *s, uint32_t users, uint32_t files, uint32_t queue, uint16_t *slot)
{
  *slot = LM_NONE;
  int32_t code = dbl_access_user(s, users, files, queue, db_global.dbuserid, slot);
  if (code != 0) {
    db_global.lmc_error = code;
    return false;
  }
  if (*slot == LM_NONE) {
    dbl_release(s);
    db_global.lmc_error = LMCG_TIMEOUT;
    return false;
  }
  return true;
}

void commit(LMCG_SESSION *s)
{
  int32_t code = dbl_commit(s);
  if (code != 0)
    db_global.lmc_error = code;
}

/* The request half of an exchange: messages without a reply are served
 * here; 1, 3, 5 and 16 are remembered for lmcg_rcvmsg. 0, or a status
 * already reported (lmc_error 13). */
int32_t lmcg_send(LMCG_SESSION *s, int32_t type, const uint8_t *body, uint32_t length)
{
  s->msg_type = type;
  s->request = body;
  s->request_length = length;
  LM_TABLES *t = &s->tables;
  uint16_t slot;
  switch (type) {
  case LM_MSG_CLOSE:
  case LM_MSG_FREE:
  case LM_MSG_END:
  case LM_MSG_TIMEOUT:
    if (!own_slot(s, 0, 0, 0, &slot))
      return 0;
    if (type == LM_MSG_CLOSE) {
      l_dbclose(t, slot, body, length);
      if (lm_user_in_use(t, slot) && !lm_map_empty(t->users[slot].locked_files, t->file_map_bytes))
        t->users[slot].state = LM_USER_CLOSED;
    } else if (type == LM_MSG_FREE) {
      l_free(t, slot, body, length);
    } else if (type == LM_MSG_END) {
      l_trend(t, slot);
    } else {
      l_settimeout(t, slot, body, length);
    }
    commit(s);
    return 0;
  case LM_MSG_TERMINATE: {
    int32_t code = dbl_access(s, 0, 0, 0);
    if (code != 0) {
      db_global.lmc_error = code;
      return 0;
    }
    int32_t st = terminate(s);
    if (st != 0) {
      dbl_release(s);
      return reported(dberr(st));
    }
    commit(s);
    return 0;
  }
  case LM_MSG_CLEAR: {
    char name[LM_USER_NAME_SIZE];
    size_t n = strnlen((const char *)body, length < (uint32_t)LM_CLEAR_SIZE ? length : (uint32_t)LM_CLEAR_SIZE);
    if (n == 0 || n >= sizeof name) {
      db_global.lmc_error = LMCG_TIMEOUT;  /* no such user */
      return 0;
    }
    memcpy(name, body, n);
    name[n] = '\0';
    int32_t code = dbl_access_user(s, 0, 0, 0, name, &slot);
    if (code != 0) {
      db_global.lmc_error = code;
      return 0;
    }
    if (slot == LM_NONE) {
      dbl_release(s);
      db_global.lmc_error = LMCG_TIMEOUT;
      return 0;
    }
    /* a user whose process still runs on this machine is not dead: its
     * locks are not another process's to take */
    if (process_alive(s, slot)) {
      dbl_release(s);
      return reported(dberr_note(S_DUPUSERID, name));
    }
    int32_t st = clear_user(s, slot);
    if (st != 0) {
      dbl_release(s);
      return reported(dberr(st));
    }
    commit(s);
    return 0;
  }
  default:
    return 0;
  }
}

/* Message 3 after l_lock answered "waiting": the tables are written back
 * and the request waits by polling the change counter, reloading only when
 * it moved, until granted or its time is up. */
void wait_for_grant(LMCG_SESSION *s, uint16_t slot, uint8_t *reply, uint32_t capacity)
{
  int16_t timeout = s->tables.users[slot].timeout;
  time_t start = time(nullptr);
  commit(s);
  if (db_global.lmc_error != 0)
    return;
  for (;;) {
    RelinquishControl();
    naptime();
    adjust_naptime(0);
    int32_t elapsed = (int32_t)(time(nullptr) - start);
    bool out = timeout >= 0 && elapsed >= timeout;
    if (!out) {
      int32_t code;
      int32_t moved = dbl_updated(s, &code);
      if (moved < 0) {
        db_global.lmc_error = code;
        return;
      }
      if (moved == 0)
        continue;
    }
    if (!own_slot(s, 0, 0, 0, &slot)) {
      /* forgotten meanwhile (cleared, terminated): nothing of it is left
       * waiting */
      if (db_global.lmc_error == LMCG_TIMEOUT) {
        db_global.lmc_error = 0;
        lm_put16(reply, LM_REPLY_CODE, (uint16_t)(int16_t)LM_TIMEDOUT);
      }
      return;
    }
    int32_t r = l_wait(&s->tables, slot, elapsed, reply, capacity);
    commit(s);
    if (db_global.lmc_error != 0 || r != LM_WAITING) {
      if (r == LM_DONE)
        adjust_naptime(1);
      return;
    }
  }
}

/* The reply half: answers the remembered request into reply (capacity
 * bytes). 0, with lmc_error set on a type failure. */
int32_t lmcg_rcvmsg(LMCG_SESSION *s, uint8_t *reply, uint32_t capacity)
{
  const uint8_t *body = s->request;
  uint32_t length = s->request_length;
  LM_TABLES *t = &s->tables;
  uint16_t slot;
  memset(reply, 0, capacity);
  uint16_t count = length >= 2 ? lm_get16(body, 0) : 0;
  switch (s->msg_type) {
  case LM_MSG_OPEN:
    if (capacity >= LM_REPLY_FLAG + 2)
      lm_put16(reply, LM_REPLY_FLAG, LM_NO_RECOVERY_CHECK);
    if (!own_slot(s, 1, count, 0, &slot))
      break;
    l_dbopen(t, slot, body, length, reply, capacity);
    commit(s);
    break;
  case LM_MSG_LOCK: {
    if (!own_slot(s, 0, 0, count, &slot))
      break;
    int32_t r = l_lock(t, slot, body, length, reply, capacity);
    if (r == LM_WAITING)
      wait_for_grant(s, slot, reply, capacity);
    else
      commit(s);
    break;
  }
  case LM_MSG_COMMIT:
    if (!own_slot(s, 0, 0, 0, &slot))
      break;
    l_trcommit(t, slot, body, length, reply, capacity);
    commit(s);
    break;
  case LM_MSG_STATUS: {
    int32_t code = dbl_access(s, 0, 0, 0);
    if (code != 0) {
      db_global.lmc_error = code;
      break;
    }
    l_status(t, body, length, reply, capacity);
    dbl_release(s);
    break;
  }
  default:
    break;
  }
  /* an unknown user or a reload that timed out: the request is not
   * granted */
  if (db_global.lmc_error == LMCG_TIMEOUT && capacity >= 2) {
    lm_put16(reply, LM_REPLY_CODE, (uint16_t)(int16_t)LM_TIMEDOUT);
    db_global.lmc_error = 0;
  }
  lmc_count_message(s->msg_type, (int32_t)capacity);
  return 0;
}

}  // namespace

extern "C" {

int32_t lmcg_convert_errno(int32_t code)
{
  switch (code) {
  case LMCG_OK: return 0;
  case LMCG_OPEN: return S_NOTAFFILE;
  case LMCG_NO_LOCKMGR: return S_NOLOCKMGR;
  case LMCG_DUPLICATE: return S_DUPUSERID;
  case LMCG_BUSY: return S_LMFULL;
  case LMCG_TIMEOUT: return S_UNAVAIL;
  case LMCG_SYNC: return S_LMSYNC;
  case LMCG_REPORTED:
    db_global.lmc_error = LMCG_OK;
    return 0;
  default: return S_LMCERROR;
  }
}

int32_t lmcg_errstr(char *buffer, int32_t code, int32_t size)
{
  return lmc_code_text(buffer, size, error_text, (int32_t)(sizeof error_text / sizeof error_text[0]),
                       code);
}

int32_t lmcg_avail(void)
{
  int32_t code = db_global.lmc_error;
  if (code == LMCG_OK || code == LMCG_REPORTED)
    return 0;
  int32_t st = lmcg_convert_errno(code);
  return st == S_NOTAFFILE || st == S_LMCERROR ? st : 0;
}

int32_t lmcg_open(void)
{
  TASK *task = &db_global;
  if (!task->use_lockmgr)
    return 0;
  task->lmc_error = LMCG_OK;
  LMCG_SESSION *s = session();
  if (s == nullptr) {
    s = new_session();
    if (s == nullptr)
      return dberr(S_NOMEMORY);
    task->lmc_session = s;
  }
  int32_t st = dbl_name(s);
  if (st != 0) {
    drop_session(s);
    return dberr(st);
  }
  if ((task->ext_options & (PORTABLE & ~0x80000000u)) != 0) {
    int32_t code = dbl_open(s);
    dbl_close(s);
    if (code != 0) {
      task->lmc_error = code;
      drop_session(s);
      return converted(0);
    }
  }
  uint16_t slot = LM_NONE;
  int32_t code = dbl_access_user(s, 1, 1, 0, task->dbuserid, &slot);
  if (code != 0) {
    task->lmc_error = code;
    drop_session(s);
    return converted(0);
  }
  LM_TABLES *t = &s->tables;
  if (slot == LM_NONE) {
    slot = enter_user(t, task->dbuserid);
    if (slot == LM_NONE) {
      dbl_release(s);
      task->lmc_error = LMCG_TIMEOUT;  /* the table is full: login refused */
      drop_session(s);
      return converted(0);
    }
  } else if (t->users[slot].state != LM_USER_CLOSED) {
    dbl_release(s);
    task->lmc_error = LMCG_DUPLICATE;
    drop_session(s);
    return converted(S_DUPUSERID);
  } else {
    t->users[slot].state = LM_USER_ACTIVE;
  }
  mark_process(s, slot);
  commit(s);
  if (task->lmc_error != 0) {
    drop_session(s);
    return converted(0);
  }
  return 0;
}

int32_t lmcg_close(void)
{
  TASK *task = &db_global;
  LMCG_SESSION *s = session();
  if (s == nullptr)
    return 0;
  if (lmcg_avail() == 0) {
    uint16_t slot = LM_NONE;
    if (dbl_access_user(s, 0, 0, 0, task->dbuserid, &slot) == 0) {
      LM_TABLES *t = &s->tables;
      if (slot != LM_NONE) {
        close_user(t, slot);
        /* still open: it left with what it holds, and a later login under
         * its id takes the slot back */
        if (lm_user_in_use(t, slot))
          t->users[slot].state = LM_USER_CLOSED;
        adj_users(t);
      }
      if (shrink_if_empty(t) != 0)
        dbl_release(s);
      else
        dbl_commit(s);
    }
  }
  drop_session(s);
  task->lmc_error = LMCG_OK;
  return 0;
}

int32_t lmcg_checkid(const char *userid)
{
  TASK *task = &db_global;
  task->lmc_error = LMCG_OK;
  if (userid == nullptr)
    return dberr(S_INVPTR);
  LMCG_SESSION *s = session();
  bool created = s == nullptr;
  if (created && (s = new_session()) == nullptr)
    return dberr(S_NOMEMORY);
  int32_t st = dbl_name(s);
  if (st != 0) {
    if (created)
      drop_session(s);
    return dberr(st);
  }
  uint16_t slot = LM_NONE;
  int32_t code = dbl_access_user(s, 1, 1, 0, userid, &slot);
  if (code != 0) {
    task->lmc_error = code;
  } else {
    if (slot != LM_NONE)
      task->lmc_error = LMCG_DUPLICATE;
    dbl_release(s);
  }
  if (created)
    drop_session(s);
  return converted(S_DUPUSERID);
}

int32_t lmcg_trans(int32_t type, void *body, int32_t length, void *reply,
                   int32_t reply_length)
{
  TASK *task = &db_global;
  task->lmc_error = LMCG_OK;
  LMCG_SESSION *s = session();
  if (s == nullptr) {
    task->lmc_error = LMCG_NOT_INITIALIZED;
    return converted(0);
  }
  if (body == nullptr || length < 0) {
    task->lmc_error = LMCG_SYNC;
    return converted(0);
  }
  uint8_t *request = (uint8_t *)body;
  memcpy(request - LMC_HEADER_SIZE + LMC_HDR_TYPE, &type, 4);
  lmc_count_message(type, length);
  int32_t st = lmcg_send(s, type, request, (uint32_t)length);
  if (st == 0 && task->lmc_error == LMCG_OK && reply != nullptr && reply_length > 0) {
    uint8_t *answer = (uint8_t *)reply;
    uint32_t capacity = ((uint32_t)reply_length + 3u) & ~3u;
    st = lmcg_rcvmsg(s, answer, capacity);
    memcpy(answer - LMC_HEADER_SIZE + LMC_HDR_TYPE, &s->msg_type, 4);
    int32_t got;
    memcpy(&got, answer - LMC_HEADER_SIZE + LMC_HDR_TYPE, 4);
    if (st == 0 && task->lmc_error == LMCG_OK && got != type)
      task->lmc_error = LMCG_SYNC;
  }
  s->request = nullptr;
  s->request_length = 0;
  if (st != 0)
    return st;
  return converted(0);
}

const LMC_VECTOR lmcg_vector = {lmcg_avail, lmcg_checkid,     lmcg_open,       lmcg_close,
                               lmcg_trans, os_lockf,         lmc_path_fileid, lmc_header_alloc,
                               lmc_header_free, LMC_TAF_LOGIN_ONLY};

int lmcg_lockcomm(int)
{
  int32_t st = db_enter(API_LOCKCOMM_OTHER, DBN_NONE);
  if (st != 0)
    return st;
  TASK *t = &db_global;
  if (t->db_count > 0)
    return db_exit(dberr(S_DBOPEN));
  if ((st = lmcg_avail()) != 0)
    return db_exit(dberr(st));
  lmc_install(&lmcg_vector, LMC_GENERAL);
  t->options |= SYNCFILES;
  return db_exit(0);
}

}  /* extern "C" */
