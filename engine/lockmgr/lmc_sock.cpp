/*
 * lmc_sock.cpp: communication types 6 "LMC_TCP" and 7 "LMC_IP": a stream
 * socket to a lock-manager server (frames and login in lmc_net.h).
 *
 * Type 7 always uses the Unix-domain socket at the temporary-files
 * directory + the lock manager's name. Type 6 takes the name as host,
 * host:port or host:service (no service: "zolta" when the services
 * database knows it, else port 1523) and falls back to that Unix-domain
 * socket only when the resolver says the name is no host (EAI_NONAME); any
 * other resolver failure is -920, so that a passing resolver fault never
 * sends one client to a local lock manager while the others use the remote
 * one.
 *
 * Status codes of the two types differ as the operations say: type 6 has
 * its own (-930 socket, -931 send, -932 receive, -933 login, -934 logout,
 * lmc_error = errno, or 1 for a time-out); type 7 reports every transport
 * failure as -925 with lmc_error 1.
 */
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "frame.h"
#include "lmc.h"
#include "lmc_net.h"
#include "os/os.h"

namespace {

enum { RECV_OK = 0, RECV_TIMEOUT = 1, RECV_FAIL = 2 };

LMC_NET_SESSION *session()
{
  return (LMC_NET_SESSION *)db_global.lmc_session;
}

uint32_t round4(int32_t size)
{
  return ((uint32_t)(size < 0 ? 0 : size) + 3u) & ~3u;
}

/* Milliseconds left until deadline (-1: none) for poll. */
int wait_ms(int64_t deadline)
{
  if (deadline < 0)
    return -1;
  int64_t left = deadline - lmcnet_now_ms();
  if (left <= 0)
    return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
}

/* Waits for events on fd until deadline. 1 ready, 0 timed out, -1 error. */
int wait_fd(int fd, short events, int64_t deadline)
{
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int ms = wait_ms(deadline);
    int r = poll(&p, 1, ms);
    if (r > 0)
      return 1;
    if (r == 0)
      return ms == 0 || wait_ms(deadline) == 0 ? 0 : 1;
    if (errno != EINTR)
      return -1;
  }
}

/* Sends all of buf. 0, or errno (ETIMEDOUT when the deadline passed). */
int send_all(int fd, const uint8_t *buf, size_t len, int64_t deadline)
{
  size_t done = 0;
  while (done < len) {
    ssize_t n = send(fd, buf + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int w = wait_fd(fd, POLLOUT, deadline);
      if (w == 0)
        return ETIMEDOUT;
      if (w < 0)
        return errno;
      continue;
    }
    return n < 0 ? errno : EPIPE;
  }
  return 0;
}

/* Receives exactly len bytes. RECV_OK, RECV_TIMEOUT or RECV_FAIL (errno
 * set; ECONNRESET for the end of the stream). */
int recv_all(int fd, uint8_t *buf, size_t len, int64_t deadline)
{
  size_t done = 0;
  while (done < len) {
    ssize_t n = recv(fd, buf + done, len - done, MSG_DONTWAIT);
    if (n > 0) {
      done += (size_t)n;
      continue;
    }
    if (n == 0) {
      errno = ECONNRESET;
      return RECV_FAIL;
    }
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      int w = wait_fd(fd, POLLIN, deadline);
      if (w == 0)
        return RECV_TIMEOUT;
      if (w < 0)
        return RECV_FAIL;
      continue;
    }
    return RECV_FAIL;
  }
  return RECV_OK;
}

int32_t send_error(LMC_NET_SESSION *s, int err)
{
  s->dead = 1;
  if (s->type == LMC_TCP) {
    db_global.lmc_error = err == ETIMEDOUT ? LMC_ERR_TIMEOUT : err;
    return dberr(S_SEND);
  }
  db_global.lmc_error = LMC_ERR_TIMEOUT;
  return dberr(S_LMCERROR);
}

int32_t recv_error(LMC_NET_SESSION *s, int how, int err)
{
  s->dead = 1;
  if (s->type == LMC_TCP) {
    db_global.lmc_error = how == RECV_TIMEOUT ? LMC_ERR_TIMEOUT : (err != 0 ? err : EPROTO);
    return dberr(S_RECV);
  }
  db_global.lmc_error = LMC_ERR_TIMEOUT;
  return dberr(S_LMCERROR);
}

int32_t sync_error(LMC_NET_SESSION *s)
{
  s->dead = 1;
  return dberr(S_LMSYNC);
}

/* One exchange over the session's socket (lmc_trans of types 6 and 7). */
int32_t sock_trans(int32_t type, void *body, int32_t length, void *reply, int32_t reply_length)
{
  LMC_NET_SESSION *s = session();
  if (s == nullptr || body == nullptr || length < 0) {
    db_global.lmc_error = LMC_ERR_TIMEOUT;
    return dberr(S_LMCERROR);
  }
  if (s->dead || s->fd < 0)
    return send_error(s, EPIPE);
  uint8_t *head = (uint8_t *)body - LMC_HEADER_SIZE;
  uint32_t frame = 16u + (uint32_t)length;
  uint32_t zero = 0, mtype = (uint32_t)type, pid = (uint32_t)getpid(), user = (uint32_t)s->user;
  memcpy(head + LMC_HDR_LENGTH, &frame, 4);
  memcpy(head + LMC_HDR_UNUSED, &zero, 4);
  memcpy(head + LMC_HDR_TYPE, &mtype, 4);
  memcpy(head + LMC_HDR_PID, &pid, 4);
  memcpy(head + LMC_HDR_USER, &user, 4);
  lmcnet_count(type, length);
  int64_t net = (int64_t)(db_global.net_timeout > 0 ? db_global.net_timeout : 0) * 1000;
  int err = send_all(s->fd, head, frame + 4u, lmcnet_now_ms() + net);
  if (err != 0)
    return send_error(s, err);
  if (reply == nullptr)
    return 0;

  int64_t deadline = lmcnet_reply_deadline();
  uint8_t *rhead = (uint8_t *)reply - LMC_HEADER_SIZE;
  uint32_t got_len;
  int r = recv_all(s->fd, (uint8_t *)&got_len, 4, deadline);
  if (r != RECV_OK)
    return recv_error(s, r, errno);
  uint32_t capacity = round4(reply_length) + 16u;
  if (got_len > capacity)
    return recv_error(s, RECV_FAIL, EMSGSIZE);
  if (got_len < 16u)
    return sync_error(s);
  memcpy(rhead, &got_len, 4);
  r = recv_all(s->fd, rhead + 4, got_len, deadline);
  if (r != RECV_OK)
    return recv_error(s, r, errno);
  uint32_t rtype;
  memcpy(&rtype, rhead + LMC_HDR_TYPE, 4);
  if (rtype != (uint32_t)type)
    return sync_error(s);
  if (lmcnet_check_reply(type, (const uint8_t *)body, (uint8_t *)reply,
                         (int32_t)(got_len - 16u), reply_length, s->type == LMC_TCP) != 0)
    return sync_error(s);
  return 0;
}

void set_nonblock_cloexec(int fd)
{
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0)
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

/* Connects fd to addr within deadline. 0 or errno. */
int connect_bounded(int fd, const struct sockaddr *addr, socklen_t len, int64_t deadline)
{
  set_nonblock_cloexec(fd);
  int r;
  do
    r = connect(fd, addr, len);
  while (r != 0 && errno == EINTR);
  if (r == 0)
    return 0;
  if (errno != EINPROGRESS && errno != EAGAIN)
    return errno;
  int w = wait_fd(fd, POLLOUT, deadline);
  if (w == 0)
    return ETIMEDOUT;
  if (w < 0)
    return errno;
  int soerr = 0;
  socklen_t sl = sizeof soerr;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0)
    return errno;
  return soerr;
}

/* Where the session connects. */
typedef struct TARGET {
  struct sockaddr_storage addr;
  socklen_t len;
  int family;
} TARGET;

/* The Unix-domain socket at dbtmp + name: 0, or -920 when it does not
 * fit a socket address. */
int32_t unix_target(TARGET *t)
{
  struct sockaddr_un *un = (struct sockaddr_un *)&t->addr;
  memset(t, 0, sizeof *t);
  un->sun_family = AF_UNIX;
  int n = snprintf(un->sun_path, sizeof un->sun_path, "%s%s", db_global.dbtmp,
                   db_global.lockmgr_name);
  if (n < 0 || (size_t)n >= sizeof un->sun_path)
    return S_NOLOCKMGR;
  t->len = (socklen_t)sizeof *un;
  t->family = AF_UNIX;
  return 0;
}

/* Resolves type 6's name: host, host:port or host:service. 0, or -920
 * (a resolver failure other than "no such host", or a name too long). */
int32_t tcp_target(TARGET *t)
{
  char host[TASK_NAME_LEN];
  snprintf(host, sizeof host, "%s", db_global.lockmgr_name);
  char *colon = strchr(host, ':');
  const char *service = nullptr;
  if (colon != nullptr) {
    *colon = '\0';
    service = colon + 1;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo *res = nullptr;
  int rc;
  if (service != nullptr && service[0] != '\0') {
    rc = getaddrinfo(host, service, &hints, &res);
  } else {
    rc = getaddrinfo(host, "zolta", &hints, &res);
    if (rc == EAI_SERVICE) {
      char port[8];
      snprintf(port, sizeof port, "%d", LMC_DEFAULT_PORT);
      rc = getaddrinfo(host, port, &hints, &res);
    }
  }
  if (rc == EAI_NONAME)
    return unix_target(t);
  if (rc != 0 || res == nullptr) {
    if (res != nullptr)
      freeaddrinfo(res);
    db_global.lmc_error = rc;
    return S_NOLOCKMGR;
  }
  memset(t, 0, sizeof *t);
  memcpy(&t->addr, res->ai_addr, res->ai_addrlen);
  t->len = res->ai_addrlen;
  t->family = res->ai_family;
  freeaddrinfo(res);
  return 0;
}

void keepalive(int fd, int family)
{
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  if (family == AF_UNIX)
    return;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int idle = db_global.net_timeout > 0 ? db_global.net_timeout : 30, intvl = 5, cnt = 3;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
}

void drop_session(void)
{
  LMC_NET_SESSION *s = session();
  if (s == nullptr)
    return;
  if (s->fd >= 0) {
    shutdown(s->fd, SHUT_RDWR);
    close(s->fd);
  }
  void *p = s;
  d_free(&p);
  db_global.lmc_session = nullptr;
}

/* lmc_open of types 6 and 7. */
int32_t sock_open_type(int32_t type)
{
  if (db_global.use_lockmgr == 0)
    return 0;
  if (session() != nullptr)
    return 0;
  TARGET target;
  int32_t st = type == LMC_TCP ? tcp_target(&target) : unix_target(&target);
  if (st != 0)
    return dberr(st);
  LMC_NET_SESSION *s = (LMC_NET_SESSION *)d_alloc(sizeof(LMC_NET_SESSION));
  if (s == nullptr)
    return dberr(S_NOMEMORY);
  memset(s, 0, sizeof *s);
  s->type = type;
  s->fd = -1;
  db_global.lmc_session = s;

  /* Connect: up to LMC_CONNECT_TRIES attempts a second apart, all within
   * the network time-out. */
  int64_t net = (int64_t)(db_global.net_timeout > 0 ? db_global.net_timeout : 1) * 1000;
  int64_t give_up = lmcnet_now_ms() + net;
  for (int attempt = 0; attempt < LMC_CONNECT_TRIES; attempt++) {
    int fd = socket(target.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      int e = errno;
      drop_session();
      db_global.lmc_error = type == LMC_TCP ? e : LMC_ERR_TIMEOUT;
      return dberr(type == LMC_TCP ? S_SOCKET : S_LMCERROR);
    }
    if (connect_bounded(fd, (struct sockaddr *)&target.addr, target.len, give_up) == 0) {
      s->fd = fd;
      break;
    }
    close(fd);
    if (attempt + 1 == LMC_CONNECT_TRIES || lmcnet_now_ms() + 1000 > give_up)
      break;
    struct timespec one = {1, 0};
    while (nanosleep(&one, &one) != 0 && errno == EINTR) {
    }
  }
  if (s->fd < 0) {
    drop_session();
    return dberr(S_NOLOCKMGR);
  }
  keepalive(s->fd, target.family);

  int32_t login_size = type == LMC_TCP ? LMC_LOGIN_TCP_SIZE : LMC_LOGIN_IP_SIZE;
  uint8_t *body = (uint8_t *)lmcnet_alloc20(login_size);
  uint8_t *reply = (uint8_t *)lmcnet_alloc20(LMC_LOGIN_REPLY_SIZE);
  if (body == nullptr || reply == nullptr) {
    lmcnet_free20(body);
    lmcnet_free20(reply);
    drop_session();
    return dberr(S_NOMEMORY);
  }
  st = lmcnet_login_body(body, type == LMC_TCP);
  if (st == 0) {
    st = sock_trans(LM_MSG_LOGIN, body, login_size, reply, LMC_LOGIN_REPLY_SIZE);
    if (st != 0) {
      st = type == LMC_TCP ? S_LOGIN : S_LMCERROR;
    } else {
      st = lmcnet_login_result(s, reply);
    }
  }
  lmcnet_free20(body);
  lmcnet_free20(reply);
  if (st != 0) {
    drop_session();
    if (st < 0 && st != S_DUPUSERID)
      return dberr(st);
  }
  return st;
}

int32_t tcp_open(void)
{
  return sock_open_type(LMC_TCP);
}

int32_t ip_open(void)
{
  return sock_open_type(LMC_IP);
}

/* lmc_close of types 6 and 7: logout (when the session is alive), then the
 * socket and the record go whatever the logout gave. */
int32_t sock_close(void)
{
  LMC_NET_SESSION *s = session();
  if (s == nullptr)
    return 0;
  int32_t st = 0;
  if (!s->dead) {
    uint8_t *body = (uint8_t *)lmcnet_alloc20(1);
    if (body != nullptr) {
      if (sock_trans(LM_MSG_LOGOUT, body, 1, nullptr, 0) != 0)
        st = s->type == LMC_TCP ? S_LOGOUT : S_LMCERROR;
      lmcnet_free20(body);
    }
  }
  drop_session();
  return st;
}

int32_t tcp_fileid(char *buffer, const char *path)
{
  struct stat st;
  char name[LMC_DEVNAME_SIZE];
  if (path == nullptr || lmc_device_name(path, &st, name, nullptr) != 0) {
    dberr_note(S_NOFILE, path);
    return -1;
  }
  if (buffer != nullptr) {
    uint32_t ino = (uint32_t)st.st_ino;
    memcpy(buffer, &ino, 4);
    memcpy(buffer + 4, name, LMC_DEVNAME_SIZE);
    buffer[4 + LMC_DEVNAME_SIZE - 1] = '\0';
  }
  return LMC_TCP_ID_SIZE;
}

int sock_setup(int type)
{
  int32_t st = db_enter(API_LOCKCOMM_OTHER, DBN_NONE);
  if (st != 0)
    return st;
  if (db_global.db_count > 0)
    return db_exit(dberr(S_DBOPEN));
  static const LMC_VECTOR tcp = {lmcnet_avail, lmcnet_checkid, tcp_open,      sock_close,
                                 sock_trans,   lmcnet_locking, tcp_fileid,   lmcnet_alloc20,
                                 lmcnet_free20, LMC_TAF_COMMON};
  static const LMC_VECTOR ip = {lmcnet_avail, lmcnet_checkid, ip_open,        sock_close,
                                sock_trans,   lmcnet_locking, lmcnet_fileid8, lmcnet_alloc20,
                                lmcnet_free20, LMC_TAF_COMMON};
  lmc_install(type == LMC_TCP ? &tcp : &ip, type);
  if (type == LMC_TCP) {
    db_global.options |= SYNCFILES;
    db_global.ext_options |= (PORTABLE & ~0x80000000u);
  }
  return db_exit(0);
}

}  // namespace

int lmctcp_lockcomm(int)
{
  return sock_setup(LMC_TCP);
}

int lmcip_lockcomm(int)
{
  return sock_setup(LMC_IP);
}
