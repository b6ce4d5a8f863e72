/*
 * lmci.cpp: the operations of communication type 3, "LMC_INTERNAL" (the
 * lock manager inside this process; design note in lmci.h): set-up,
 * connect, disconnect, the message exchange and its dispatch to the core,
 * user-id check, file identity, message buffers and error texts.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "frame.h"
#include "lmc.h"
#include "lockmgr/lmci.h"
#include "os/os.h"

namespace {

const char *const error_text[] = {
    "",
    "no lock manager found",
    "duplicate userid",
    "lock manager busy",
    "time out",
    "protocol not initialized",
    "network synchronization error",
};

/* Milliseconds between two steps of a waiting lock request. */
const int32_t WAIT_STEP_MS = 100;

LMCI_SESSION *session(void)
{
  return (LMCI_SESSION *)db_global.lmc_session;
}

/* The task's lock-manager name; an empty one is "lockmgr". */
const char *manager_name(void)
{
  return db_global.lockmgr_name[0] != '\0' ? db_global.lockmgr_name : "lockmgr";
}

/* The task's connection record, created when there is none (created set);
 * null when out of memory. */
LMCI_SESSION *need_session(bool *created)
{
  *created = false;
  LMCI_SESSION *s = session();
  if (s != nullptr)
    return s;
  s = (LMCI_SESSION *)d_alloc((uint32_t)sizeof(LMCI_SESSION));
  if (s == nullptr)
    return nullptr;
  memset(s, 0, sizeof(LMCI_SESSION));
  s->user = LM_NONE;
  s->index = -1;
  db_global.lmc_session = s;
  *created = true;
  return s;
}

void drop_session(void)
{
  void *s = db_global.lmc_session;
  d_free(&s);
  db_global.lmc_session = nullptr;
}

/* The converted status of lmc_error, reported unless it is one of the
 * statuses the caller reports itself (`quiet`, 0 none). */
int32_t converted(int32_t quiet)
{
  int32_t st = convert_errno(db_global.lmc_error);
  if (st != 0 && st != quiet)
    return dberr(st);
  return st;
}

/* Whether the session's user slot is in use under the task's user id. */
bool own_slot(const LMCI_SESSION *s, const LM_TABLES *t)
{
  return lm_user_in_use(t, s->user) && strcmp(t->users[s->user].name, db_global.dbuserid) == 0;
}

/* Makes room for n more file slots or queue entries (which: 'f' or 'q')
 * when fewer are free. 0 or -904. */
int32_t make_room(LM_TABLES *t, char which, uint32_t n)
{
  uint32_t free_slots = which == 'f' ? (uint32_t)(t->file_max - t->file_count)
                                     : (uint32_t)(t->queue_max - t->queue_high);
  if (free_slots >= n)
    return 0;
  uint32_t add = n - free_slots;
  return which == 'f' ? lm_tables_grow(t, 0, add, 0) : lm_tables_grow(t, 0, 0, add);
}

/* Handles the request half of an exchange: messages without a reply are
 * done here, the others remembered for lmci_rcvmsg. 0 or a status. */
int32_t lmci_send(LMCI_SESSION *s, int32_t type, const uint8_t *body, uint32_t length,
                  LM_TABLES *t)
{
  s->msg_type = type;
  s->request = body;
  s->request_length = length;
  lmc_count_message(type, (int32_t)length);
  uint16_t user = s->user;
  switch (type) {
  case LM_MSG_CLOSE:
    if (lm_user_in_use(t, user))
      l_dbclose(t, user, body, length);
    /* close_user may have freed the slot; the login stays the task's */
    break;
  case LM_MSG_FREE:
    if (lm_user_in_use(t, user))
      l_free(t, user, body, length);
    break;
  case LM_MSG_END:
    if (lm_user_in_use(t, user))
      l_trend(t, user);
    break;
  case LM_MSG_TIMEOUT:
    if (lm_user_in_use(t, user))
      l_settimeout(t, user, body, length);
    break;
  case LM_MSG_CLEAR: {
    /* A dead user's locks go; its committing log is redone first. */
    char name[LM_USER_NAME_SIZE];
    if (length < 1)
      return 0;
    size_t n = strnlen((const char *)body, length);
    if (n == 0 || n >= sizeof(name))
      return 0;
    memcpy(name, body, n);
    name[n] = '\0';
    uint16_t victim = lm_find_user(t, name);
    if (victim == LM_NONE)
      return 0;
    if (victim == user)
      return S_DUPUSERID;
    /* Users of this lock manager are this process's tasks, which logged
     * out of the TAF at their close: only a committing log is redone. */
    const LMC_RECOVERY *rec = db_global.lmc_recovery;
    LM_OPS ops = {nullptr, nullptr, nullptr};
    if (rec != nullptr)
      ops = rec->core;
    ops.user_gone = nullptr;
    int32_t st = l_clear_user(t, victim, &ops);
    adj_users(t);
    return st;
  }
  default:
    break;
  }
  return 0;
}

/* Answers the remembered request into reply (capacity bytes). 0 or -904
 * (the tables cannot grow for it). */
int32_t lmci_rcvmsg(LMCI_SESSION *s, uint8_t *reply, uint32_t capacity, LM_TABLES *t)
{
  const uint8_t *body = s->request;
  uint32_t length = s->request_length;
  uint16_t user = s->user;
  int32_t st = 0;
  memset(reply, 0, capacity);
  if (s->msg_type == LM_MSG_OPEN && !own_slot(s, t)) {
    /* A refused or closed open released the slot (close_user); the
     * connection logs in again for the next one. */
    if (t->user_count == t->user_max && lm_tables_grow(t, 1, 0, 0) != 0)
      return S_NOMEMORY;
    user = s->user = enter_user(t, db_global.dbuserid);
  }
  if (!lm_user_in_use(t, user) && s->msg_type != LM_MSG_STATUS) {
    db_global.lmc_error = LMCI_NOT_INITIALIZED;
    return 0;
  }
  switch (s->msg_type) {
  case LM_MSG_OPEN:
    if (length >= 2 && (st = make_room(t, 'f', lm_get16(body, LM_OPEN_COUNT))) != 0)
      break;
    l_dbopen(t, user, body, length, reply, capacity);
    break;
  case LM_MSG_LOCK: {
    if (length >= 2 && (st = make_room(t, 'q', lm_get16(body, LM_LIST_COUNT))) != 0)
      break;
    int32_t r = l_lock(t, user, body, length, reply, capacity);
    if (r == LM_WAITING) {
      /* Nothing in this process can release a lock while its only task
       * waits here; the loop runs the time-out. A request without a limit
       * would wait for ever: it is refused as timed out at once. */
      LM_USER *u = &t->users[user];
      const int16_t timeout = u->timeout;
      if (timeout < 0)
        u->timeout = 0;
      time_t start = time(nullptr);
      for (;;) {
        RelinquishControl();
        int32_t elapsed = (int32_t)(time(nullptr) - start);
        r = l_wait(t, user, elapsed, reply, capacity);
        if (r != LM_WAITING)
          break;
        vnap(WAIT_STEP_MS);
      }
      u->timeout = timeout;
    }
    break;
  }
  case LM_MSG_COMMIT:
    l_trcommit(t, user, body, length, reply, capacity);
    break;
  case LM_MSG_STATUS:
    l_status(t, body, length, reply, capacity);
    break;
  default:
    break;
  }
  if (st == 0)
    lmc_count_message(s->msg_type, (int32_t)capacity);
  return st;
}

int32_t lmci_avail(void)
{
  return 0;
}

int32_t lmci_open(void)
{
  TASK *task = &db_global;
  if (!task->use_lockmgr)
    return 0;
  task->lmc_error = LMCI_OK;
  bool created;
  LMCI_SESSION *s = need_session(&created);
  if (s == nullptr)
    return dberr(S_NOMEMORY);
  const char *name = manager_name();
  LM_TABLES *t = lm_find_gptr(s, name);
  if (t == nullptr) {
    int32_t index = lm_init(name);
    if (index < 0)
      return dberr(S_NOMEMORY);
    s->index = index;
    s->tables = t = Lmc_internal_table[index].tables;
  }
  uint16_t slot = LM_NONE;
  for (uint16_t u = 0; u < t->user_count; u++) {
    LM_USER *e = &t->users[u];
    if (strcmp(e->name, task->dbuserid) != 0)
      continue;
    if (e->state == LM_USER_ACTIVE)
      task->lmc_error = LMCI_DUPLICATE;
    else if (e->state == LM_USER_CLOSED) {
      e->state = LM_USER_ACTIVE;
      slot = u;
    }
    break;
  }
  if (slot == LM_NONE && task->lmc_error == LMCI_OK) {
    if (t->user_count == t->user_max && lm_tables_grow(t, 1, 0, 0) != 0)
      return dberr(S_NOMEMORY);
    slot = enter_user(t, task->dbuserid);
    if (slot == LM_NONE)
      task->lmc_error = LMCI_FULL;
  }
  if (slot != LM_NONE)
    s->user = slot;
  int32_t st = convert_errno(task->lmc_error);
  if (st != 0 && st != S_BADUSERID && st != S_DUPUSERID)
    dberr(st);
  return st;
}

int32_t lmci_close(void)
{
  TASK *task = &db_global;
  LMCI_SESSION *s = session();
  if (s == nullptr)
    return 0;
  LM_TABLES *t = lm_find_gptr(s, manager_name());
  if (t == nullptr) {
    drop_session();
    task->lmc_error = LMCI_NO_LOCKMGR;
    return 0;
  }
  uint16_t user = s->user;
  if (own_slot(s, t)) {
    close_user(t, user);
    /* Still open (its files were not all closed): it left with what it
     * holds, and a later login under its id takes the slot back. */
    if (lm_user_in_use(t, user))
      t->users[user].state = LM_USER_CLOSED;
    adj_users(t);
  }
  int32_t st = lm_free(t);
  if (st != 0)
    dberr(st);
  drop_session();
  task->lmc_error = LMCI_OK;
  return 0;
}

int32_t lmci_checkid(const char *userid)
{
  TASK *task = &db_global;
  bool created;
  LMCI_SESSION *s = need_session(&created);
  if (s == nullptr)
    return dberr(S_NOMEMORY);
  task->lmc_error = LMCI_OK;
  LM_TABLES *t = lm_find_gptr(s, manager_name());
  if (t != nullptr && lm_find_user(t, userid) != LM_NONE)
    task->lmc_error = LMCI_DUPLICATE;
  if (created)
    drop_session();
  return converted(S_DUPUSERID);
}

int32_t lmci_trans(int32_t type, void *body, int32_t length, void *reply,
                   int32_t reply_length)
{
  TASK *task = &db_global;
  task->lmc_error = LMCI_OK;
  LMCI_SESSION *s = session();
  if (s == nullptr) {
    task->lmc_error = LMCI_NOT_INITIALIZED;
    return converted(0);
  }
  LM_TABLES *t = lm_find_gptr(s, manager_name());
  if (t == nullptr) {
    task->lmc_error = LMCI_NO_LOCKMGR;
    return converted(0);
  }
  if (body == nullptr || length < 0) {
    task->lmc_error = LMCI_SYNC;
    return converted(0);
  }
  uint8_t *request = (uint8_t *)body;
  memcpy(request - LMC_HEADER_SIZE + LMC_HDR_TYPE, &type, 4);
  int32_t st = lmci_send(s, type, request, (uint32_t)length, t);
  if (st == 0 && reply != nullptr && reply_length > 0) {
    uint8_t *answer = (uint8_t *)reply;
    uint32_t capacity = ((uint32_t)reply_length + 3u) & ~3u;
    st = lmci_rcvmsg(s, answer, capacity, t);
    memcpy(answer - LMC_HEADER_SIZE + LMC_HDR_TYPE, &s->msg_type, 4);
  }
  s->request = nullptr;
  s->request_length = 0;
  if (st != 0)
    return dberr(st);
  return converted(0);
}

const LMC_VECTOR lmci_vector = {lmci_avail, lmci_checkid, lmci_open,  lmci_close,
                               lmci_trans, os_lockf,     lmc_path_fileid, lmc_header_alloc,
                               lmc_header_free,  LMC_TAF_COMMON};

}  // namespace

int32_t convert_errno(int32_t code)
{
  switch (code) {
  case LMCI_OK: return 0;
  case LMCI_NO_LOCKMGR: return S_NOLOCKMGR;
  case LMCI_DUPLICATE: return S_DUPUSERID;
  case LMCI_FULL: return S_LMFULL;
  case LMCI_SYNC: return S_LMSYNC;
  default: return S_LMCERROR;
  }
}

int32_t lmci_errstr(char *buffer, int32_t code, int32_t size)
{
  return lmc_code_text(buffer, size, error_text, (int32_t)(sizeof error_text / sizeof error_text[0]),
                       code);
}

int lmci_lockcomm(int)
{
  int32_t st = db_enter(API_LOCKCOMM_OTHER, DBN_NONE);
  if (st != 0)
    return st;
  if (db_global.db_count > 0)
    return db_exit(dberr(S_DBOPEN));
  if ((st = lmci_avail()) != 0)
    return db_exit(dberr(st));
  lmc_install(&lmci_vector, LMC_INTERNAL);
  return db_exit(0);
}
