/*
 * lmc_sysv.cpp: communication type 8 "LMC_SEMAPHORE": System V message
 * queues to a lock-manager server on the same machine (lmc_net.h).
 *
 * The server's request queue and semaphore set live under ftok(dbtmp +
 * the lock manager's name, 1); the semaphore is 1 while it serves. Each
 * client creates its reply queue under ftok(dbtmp + user id, 1), its token
 * file and its queue both exclusively and owner-only, so that a stale
 * queue, a planted file or an ftok collision is never shared: that is
 * -921 "DBUSERID is already being used".
 *
 * A queue receive cannot wait with a time limit, so replies are polled
 * (IPC_NOWAIT), yielding at first and then with a growing pause of at
 * most 2 ms, until the deadline of lmc_net.h N3.
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "frame.h"
#include "lmc.h"
#include "lmc_net.h"
#include "os/os.h"

namespace {

/* the kernel's message layout: type word, then pid, user, body */
enum { KHEAD = (int)sizeof(long), FRAME_HEAD = 8 };

LMC_NET_SESSION *session()
{
  return (LMC_NET_SESSION *)db_global.lmc_session;
}

uint32_t round4(int32_t size)
{
  return ((uint32_t)(size < 0 ? 0 : size) + 3u) & ~3u;
}

void pause_us(long us)
{
  struct timespec ts = {0, us * 1000};
  nanosleep(&ts, nullptr);
}

int32_t fail(LMC_NET_SESSION *s, int32_t status)
{
  if (s != nullptr)
    s->dead = 1;
  db_global.lmc_error = LMC_ERR_TIMEOUT;
  return dberr(status);
}

int32_t sem_trans(int32_t type, void *body, int32_t length, void *reply, int32_t reply_length)
{
  LMC_NET_SESSION *s = session();
  if (s == nullptr || s->dead || body == nullptr || length < 0)
    return fail(s, S_LMCERROR);
  uint8_t *head = (uint8_t *)body - LMC_SEM_HEADER_SIZE;
  uint32_t mtype = (uint32_t)type, pid = (uint32_t)getpid(), user = (uint32_t)s->user;
  memcpy(head, &mtype, 4);
  memcpy(head + 4, &pid, 4);
  memcpy(head + 8, &user, 4);
  lmcnet_count(type, length);

  uint32_t send_size = KHEAD + FRAME_HEAD + (uint32_t)length;
  uint32_t cap = FRAME_HEAD + round4(reply_length);
  uint32_t buf_size = send_size > KHEAD + cap + 4 ? send_size : KHEAD + cap + 4;
  uint8_t *buf = (uint8_t *)d_alloc(buf_size);
  if (buf == nullptr)
    return dberr(S_NOMEMORY);
  long kt = (long)type;
  memcpy(buf, &kt, KHEAD);
  memcpy(buf + KHEAD, head + 4, FRAME_HEAD);
  memcpy(buf + KHEAD + FRAME_HEAD, body, (size_t)length);

  int64_t net = (int64_t)(db_global.net_timeout > 0 ? db_global.net_timeout : 0) * 1000;
  int64_t deadline = lmcnet_now_ms() + net;
  long pause = 50;
  int32_t st = 0;
  for (;;) {
    if (msgsnd(s->server_queue, buf, FRAME_HEAD + (size_t)length, IPC_NOWAIT) == 0)
      break;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN || lmcnet_now_ms() >= deadline) {
      st = fail(s, S_LMCERROR);
      break;
    }
    pause_us(pause);
    pause = pause < 2000 ? pause * 2 : 2000;
  }
  if (st != 0 || reply == nullptr) {
    d_free(&buf);
    return st;
  }

  /* one word more than the reply may have: a longer message is cut
   * (MSG_NOERROR) and recognised by its size */
  deadline = lmcnet_reply_deadline();
  pause = 10;
  ssize_t got;
  for (int tries = 0;; tries++) {
    got = msgrcv(s->reply_queue, buf, cap + 4, 0, IPC_NOWAIT | MSG_NOERROR);
    if (got >= 0)
      break;
    if (errno == EINTR)
      continue;
    if (errno != ENOMSG || (deadline >= 0 && lmcnet_now_ms() >= deadline)) {
      d_free(&buf);
      return fail(s, S_LMCERROR);
    }
    /* most replies come within tens of microseconds: yield first, then
     * pause longer and longer */
    if (tries < 64) {
      sched_yield();
      continue;
    }
    pause_us(pause);
    pause = pause < 2000 ? pause * 2 : 2000;
  }
  long rtype;
  memcpy(&rtype, buf, KHEAD);
  if ((uint32_t)got > cap) {
    d_free(&buf);
    return fail(s, S_LMCERROR);
  }
  if (rtype != (long)type || got < FRAME_HEAD) {
    d_free(&buf);
    s->dead = 1;
    return dberr(S_LMSYNC);
  }
  uint8_t *rhead = (uint8_t *)reply - LMC_SEM_HEADER_SIZE;
  memcpy(rhead, &mtype, 4);
  memcpy(rhead + 4, buf + KHEAD, (size_t)got);
  d_free(&buf);
  if (lmcnet_check_reply(type, (const uint8_t *)body, (uint8_t *)reply,
                         (int32_t)got - FRAME_HEAD, reply_length, 0) != 0) {
    s->dead = 1;
    return dberr(S_LMSYNC);
  }
  return 0;
}

void drop_session(int remove_queue, int remove_token)
{
  LMC_NET_SESSION *s = session();
  if (s == nullptr)
    return;
  if (remove_queue && s->reply_queue >= 0)
    msgctl(s->reply_queue, IPC_RMID, nullptr);
  if (remove_token && s->path[0] != '\0')
    unlink(s->path);
  void *p = s;
  d_free(&p);
  db_global.lmc_session = nullptr;
}

int32_t sem_open(void)
{
  if (db_global.use_lockmgr == 0 || session() != nullptr)
    return 0;
  char path[LMC_NET_PATH_SIZE];
  int n = snprintf(path, sizeof path, "%s%s", db_global.dbtmp, db_global.lockmgr_name);
  if (n < 0 || (size_t)n >= sizeof path)
    return dberr(S_NOLOCKMGR);
  key_t key = ftok(path, 1);
  if (key == (key_t)-1)
    return dberr(S_NOLOCKMGR);
  int server_queue = msgget(key, 0);
  int sem_set = semget(key, 1, 0);
  if (server_queue < 0 || sem_set < 0) {
    db_global.lmc_error = LMC_ERR_TIMEOUT;
    return dberr(S_LMCERROR);
  }
  if (semctl(sem_set, 0, GETVAL) != 1)
    return dberr(S_NOLOCKMGR);

  LMC_NET_SESSION *s = (LMC_NET_SESSION *)d_alloc(sizeof(LMC_NET_SESSION));
  if (s == nullptr)
    return dberr(S_NOMEMORY);
  memset(s, 0, sizeof *s);
  s->type = LMC_SEMAPHORE;
  s->fd = -1;
  s->reply_queue = -1;
  s->server_queue = server_queue;
  s->sem_set = sem_set;
  db_global.lmc_session = s;

  n = snprintf(s->path, sizeof s->path, "%s%s", db_global.dbtmp, db_global.dbuserid);
  if (n < 0 || (size_t)n >= sizeof s->path) {
    s->path[0] = '\0';
    drop_session(0, 0);
    return dberr(S_NAMELEN);
  }
  /* the token file: ours alone, never through a planted link */
  int made = 1;
  int fd = open(s->path, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
  } else if (errno == EEXIST) {
    /* left by an earlier login: usable only when it is a plain file of
     * ours and no queue stands under its key (checked below) */
    struct stat st;
    made = 0;
    if (lstat(s->path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      s->path[0] = '\0';
      drop_session(0, 0);
      errno = EEXIST;
      return S_DUPUSERID;
    }
  } else {
    int e = errno;
    s->path[0] = '\0';
    drop_session(0, 0);
    db_global.lmc_error = e;
    return dberr(S_LMCERROR);
  }
  key_t mine = ftok(s->path, 1);
  if (mine == (key_t)-1) {
    drop_session(0, made);
    db_global.lmc_error = LMC_ERR_TIMEOUT;
    return dberr(S_LMCERROR);
  }
  s->reply_queue = msgget(mine, IPC_CREAT | IPC_EXCL | 0600);
  if (s->reply_queue < 0) {
    int e = errno;
    drop_session(0, made);
    if (e == EEXIST) {
      errno = EEXIST;
      return S_DUPUSERID;
    }
    db_global.lmc_error = e;
    return dberr(S_LMCERROR);
  }

  uint8_t *body = (uint8_t *)lmcnet_alloc12(LMC_LOGIN_IP_SIZE);
  uint8_t *reply = (uint8_t *)lmcnet_alloc12(LMC_LOGIN_REPLY_SIZE);
  int32_t st = body != nullptr && reply != nullptr ? 0 : S_NOMEMORY;
  if (st == 0)
    st = lmcnet_login_body(body, 0);
  if (st == 0) {
    st = sem_trans(LM_MSG_LOGIN, body, LMC_LOGIN_IP_SIZE, reply, LMC_LOGIN_REPLY_SIZE);
    if (st == 0)
      st = lmcnet_login_result(s, reply);
    else
      st = S_LMCERROR;
  }
  lmcnet_free12(body);
  lmcnet_free12(reply);
  if (st != 0) {
    drop_session(1, 1);
    if (st < 0 && st != S_DUPUSERID)
      return dberr(st);
  }
  return st;
}

int32_t sem_close(void)
{
  LMC_NET_SESSION *s = session();
  if (s == nullptr)
    return 0;
  int32_t st = 0;
  if (!s->dead) {
    uint8_t *body = (uint8_t *)lmcnet_alloc12(1);
    if (body != nullptr) {
      st = sem_trans(LM_MSG_LOGOUT, body, 1, nullptr, 0) != 0 ? S_LMCERROR : 0;
      lmcnet_free12(body);
    }
  }
  drop_session(1, 1);
  return st;
}

}  // namespace

int lmcsem_lockcomm(int)
{
  int32_t st = db_enter(API_LOCKCOMM_OTHER, DBN_NONE);
  if (st != 0)
    return st;
  if (db_global.db_count > 0)
    return db_exit(dberr(S_DBOPEN));
  static const LMC_VECTOR sem = {lmcnet_avail, lmcnet_checkid, sem_open,       sem_close,
                                 sem_trans,    lmcnet_locking, lmcnet_fileid8, lmcnet_alloc12,
                                 lmcnet_free12, LMC_TAF_COMMON};
  lmc_install(&sem, LMC_SEMAPHORE);
  return db_exit(0);
}
