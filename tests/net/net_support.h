/*
 * net_support.h: what the tests of the server-reaching communication types
 * and of `hydb lockmgr` share.
 *
 *   FakeServer     a scripted lock-manager server on one transport (TCP,
 *                  Unix socket or System V queues) in a thread of the test:
 *                  each request it receives is recorded and answered by the
 *                  next step of its script (a reply, a malformed reply, a
 *                  late reply, silence, or the end of the connection)
 *   LockmgrProcess the real server, `hydb lockmgr`, as a child process
 *   RawClient      a stream client that speaks frames byte by byte
 *   use_type()     chooses a communication type for the test's task
 */
#ifndef HYDB_TEST_NET_SUPPORT_H
#define HYDB_TEST_NET_SUPPORT_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "lockmgr/lm.h"
#include "lockmgr/lmc.h"
#include "lockmgr/lmc_net.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes &b, size_t at, uint16_t v)
{
  if (b.size() < at + 2)
    b.resize(at + 2);
  memcpy(b.data() + at, &v, 2);
}
inline uint16_t get16(const uint8_t *p)
{
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline uint32_t get32(const uint8_t *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void put32(uint8_t *p, uint32_t v)
{
  memcpy(p, &v, 4);
}

/* A reply body: code at 0, size bytes. */
inline Bytes reply_body(int16_t code, size_t size = LM_REPLY_SIZE)
{
  Bytes b(size, 0);
  put16(b, 0, (uint16_t)code);
  return b;
}

enum class Transport { Tcp, Unix, Sysv };

inline const char *transport_name(Transport t)
{
  return t == Transport::Tcp ? "Tcp" : t == Transport::Unix ? "Unix" : "Sysv";
}

struct Request {
  uint32_t type;
  uint32_t pid;
  uint32_t user;
  Bytes body;
};

/* What the fake server does with one request. */
struct Answer {
  enum What { Reply, Silence, Close } what = Reply;
  uint32_t type = 0;        /* 0: the request's type */
  Bytes body;
  int delay_ms = 0;         /* before answering */
};

using Step = std::function<Answer(const Request &)>;

inline Step reply_with(Bytes body)
{
  return [body](const Request &) {
    Answer a;
    a.body = body;
    return a;
  };
}
inline Step login_ok(uint16_t user = 7)
{
  Bytes b(LMC_LOGIN_REPLY_SIZE, 0);
  put16(b, LMC_LOGIN_REPLY_USER, user);
  return reply_with(b);
}
inline Step silence()
{
  return [](const Request &) {
    Answer a;
    a.what = Answer::Silence;
    return a;
  };
}
inline Step hang_up()
{
  return [](const Request &) {
    Answer a;
    a.what = Answer::Close;
    return a;
  };
}

inline bool wait_readable(int fd, int ms)
{
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

inline bool read_exact(int fd, uint8_t *buf, size_t len, int ms)
{
  size_t got = 0;
  while (got < len) {
    if (!wait_readable(fd, ms))
      return false;
    ssize_t n = recv(fd, buf + got, len - got, 0);
    if (n <= 0)
      return false;
    got += (size_t)n;
  }
  return true;
}

inline bool write_all(int fd, const uint8_t *buf, size_t len)
{
  size_t done = 0;
  while (done < len) {
    ssize_t n = send(fd, buf + done, len - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    done += (size_t)n;
  }
  return true;
}

/* A stream frame: length word (16 + body), 0, type, pid, user, body. */
inline Bytes stream_frame(uint32_t type, const Bytes &body, uint32_t user = 0)
{
  Bytes f(20 + body.size(), 0);
  put32(f.data(), 16 + (uint32_t)body.size());
  put32(f.data() + 8, type);
  put32(f.data() + 12, (uint32_t)getpid());
  put32(f.data() + 16, user);
  if (!body.empty())
    memcpy(f.data() + 20, body.data(), body.size());
  return f;
}


/* SETVAL takes a union semun, which some ABIs (32-bit PowerPC) pass by
 * reference: a bare int there is read as an address. */
union SemValue {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};
inline int set_value(int sem, int value)
{
  SemValue v;
  v.val = value;
  return semctl(sem, 0, SETVAL, v);
}

class FakeServer {
public:
  /* dbtmp ends with "/"; name is the lock manager's name. */
  FakeServer(Transport t, std::string dbtmp, std::string name, std::vector<Step> script)
      : t_(t), dbtmp_(std::move(dbtmp)), name_(std::move(name)), script_(std::move(script))
  {
    if (t_ == Transport::Sysv)
      setup_sysv();
    else
      setup_stream();
    thread_ = std::thread([this] { t_ == Transport::Sysv ? run_sysv() : run_stream(); });
  }
  ~FakeServer()
  {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (listen_fd_ >= 0)
      close(listen_fd_);
    if (t_ == Transport::Unix)
      unlink((dbtmp_ + name_).c_str());
    if (t_ == Transport::Sysv) {
      if (queue_ >= 0)
        msgctl(queue_, IPC_RMID, nullptr);
      if (sem_ >= 0)
        semctl(sem_, 0, IPC_RMID);
      unlink((dbtmp_ + name_).c_str());
    }
  }
  FakeServer(const FakeServer &) = delete;
  FakeServer &operator=(const FakeServer &) = delete;

  int port() const { return port_; }
  /* The lock manager's name a client of this transport uses. */
  std::string client_name() const
  {
    return t_ == Transport::Tcp ? "127.0.0.1:" + std::to_string(port_) : name_;
  }
  std::vector<Request> requests()
  {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  /* Sets the semaphore (System V only). */
  void set_semaphore(int value) { set_value(sem_, value); }
  /* Waits until the server has seen n requests (or 5 s). */
  bool wait_requests(size_t n)
  {
    for (int i = 0; i < 500; i++) {
      if (requests().size() >= n)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

private:
  void setup_stream()
  {
    if (t_ == Transport::Tcp) {
      listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_in a;
      memset(&a, 0, sizeof a);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(listen_fd_, (struct sockaddr *)&a, sizeof a);
      socklen_t l = sizeof a;
      getsockname(listen_fd_, (struct sockaddr *)&a, &l);
      port_ = ntohs(a.sin_port);
    } else {
      listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un u;
      memset(&u, 0, sizeof u);
      u.sun_family = AF_UNIX;
      snprintf(u.sun_path, sizeof u.sun_path, "%s%s", dbtmp_.c_str(), name_.c_str());
      bind(listen_fd_, (struct sockaddr *)&u, sizeof u);
    }
    listen(listen_fd_, 8);
  }

  void setup_sysv()
  {
    std::string token = dbtmp_ + name_;
    std::ofstream(token).close();
    key_t key = ftok(token.c_str(), 1);
    queue_ = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    sem_ = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    set_value(sem_, 1);
  }

  void record(const Request &r)
  {
    std::lock_guard<std::mutex> l(mu_);
    requests_.push_back(r);
  }

  void run_stream()
  {
    int fd = -1;
    while (!stop_ && fd < 0) {
      if (wait_readable(listen_fd_, 50))
        fd = accept(listen_fd_, nullptr, nullptr);
    }
    size_t step = 0;
    while (!stop_ && fd >= 0) {
      if (!wait_readable(fd, 50))
        continue;
      uint8_t len[4];
      if (!read_exact(fd, len, 4, 1000))
        break;
      uint32_t l = get32(len);
      Bytes f(l);
      if (l < 16 || !read_exact(fd, f.data(), l, 1000))
        break;
      Request r{get32(f.data() + 4), get32(f.data() + 8), get32(f.data() + 12),
                Bytes(f.begin() + 16, f.end())};
      record(r);
      if (r.type == LM_MSG_LOGOUT || step >= script_.size())
        continue;
      Answer a = script_[step++](r);
      if (a.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
      if (a.what == Answer::Close) {
        close(fd);
        fd = -1;
        break;
      }
      if (a.what == Answer::Silence)
        continue;
      Bytes out = stream_frame(a.type != 0 ? a.type : r.type, a.body, 0);
      write_all(fd, out.data(), out.size());
    }
    if (fd >= 0)
      close(fd);
  }

  void run_sysv()
  {
    std::vector<uint8_t> buf(sizeof(long) + 70000);
    int reply_queue = -1;
    size_t step = 0;
    while (!stop_) {
      ssize_t n = msgrcv(queue_, buf.data(), buf.size() - sizeof(long), 0,
                         IPC_NOWAIT | MSG_NOERROR);
      if (n < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      long mtype;
      memcpy(&mtype, buf.data(), sizeof(long));
      const uint8_t *p = buf.data() + sizeof(long);
      Request r{(uint32_t)mtype, get32(p), get32(p + 4), Bytes(p + 8, p + n)};
      record(r);
      if (r.type == LM_MSG_LOGIN) {
        std::string user((const char *)r.body.data() + LMC_LOGIN_USER);
        reply_queue = msgget(ftok((dbtmp_ + user).c_str(), 1), 0);
      }
      if (r.type == LM_MSG_LOGOUT || step >= script_.size())
        continue;
      Answer a = script_[step++](r);
      if (a.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
      if (a.what != Answer::Reply)
        continue;
      std::vector<uint8_t> m(sizeof(long) + 8 + a.body.size());
      long t = (long)(a.type != 0 ? a.type : r.type);
      memcpy(m.data(), &t, sizeof(long));
      if (!a.body.empty())
        memcpy(m.data() + sizeof(long) + 8, a.body.data(), a.body.size());
      msgsnd(reply_queue, m.data(), 8 + a.body.size(), IPC_NOWAIT);
    }
  }

  Transport t_;
  std::string dbtmp_, name_;
  std::vector<Step> script_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Request> requests_;
  int listen_fd_ = -1, port_ = 0, queue_ = -1, sem_ = -1;
};

/* The communication type of a transport (TCP is type 6 with a host name). */
inline int type_of(Transport t)
{
  return t == Transport::Tcp ? LMC_TCP : t == Transport::Unix ? LMC_IP : LMC_SEMAPHORE;
}

/* Chooses the type for the test's task and names the lock manager, the
 * temporary-files directory and the user. Short time-outs keep failing
 * cases quick: a receive waits lock_timeout + net_timeout seconds. */
inline int use_type(int type, const std::string &dbtmp, const std::string &name,
                    const std::string &user, int lock_timeout = 0, int net_timeout = 1)
{
  int st = d_lockcomm(type);
  if (st != 0)
    return st;
  snprintf(db_global.dbtmp, sizeof db_global.dbtmp, "%s", dbtmp.c_str());
  snprintf(db_global.lockmgr_name, sizeof db_global.lockmgr_name, "%s", name.c_str());
  snprintf(db_global.dbuserid, sizeof db_global.dbuserid, "%s", user.c_str());
  db_global.use_lockmgr = 1;
  db_global.lock_timeout = lock_timeout;
  db_global.net_timeout = net_timeout;
  return 0;
}

/* One exchange through the task's vector with a body and a reply of the
 * type's buffers. */
struct Exchange {
  int32_t status;
  Bytes reply;
};
inline Exchange exchange(int32_t type, const Bytes &body, int32_t reply_length)
{
  uint8_t *b = (uint8_t *)db_global.lmc_alloc((int32_t)body.size());
  uint8_t *r = reply_length > 0 ? (uint8_t *)db_global.lmc_alloc(reply_length) : nullptr;
  if (!body.empty())
    memcpy(b, body.data(), body.size());
  Exchange e;
  e.status = db_global.lmc_trans(type, b, (int32_t)body.size(), r, reply_length);
  if (r != nullptr)
    e.reply.assign(r, r + reply_length);
  db_global.lmc_free(b);
  db_global.lmc_free(r);
  return e;
}

/* A lock body: pairs of (file number, letter). */
inline Bytes lock_body(std::vector<std::pair<uint16_t, char>> items)
{
  Bytes b;
  put16(b, 0, (uint16_t)items.size());
  size_t at = 2;
  for (auto &i : items) {
    put16(b, at, i.first);
    put16(b, at + 2, (uint16_t)(unsigned char)i.second);
    at += 4;
  }
  return b;
}
inline Bytes list_body(std::vector<uint16_t> files)
{
  Bytes b;
  put16(b, 0, (uint16_t)files.size());
  for (size_t i = 0; i < files.size(); i++)
    put16(b, 2 + 2 * i, files[i]);
  return b;
}
/* An open body of identities of id_size bytes each. */
inline Bytes open_body(const std::vector<Bytes> &ids, char mode = 's')
{
  Bytes b;
  put16(b, 0, (uint16_t)ids.size());
  put16(b, 2, (uint16_t)(int16_t)mode);
  for (const Bytes &id : ids)
    b.insert(b.end(), id.begin(), id.end());
  while ((b.size() + 2) % 4 != 0)
    b.push_back(0);
  b.resize(b.size() + 2);
  return b;
}
/* An 8-byte identity (inode, device). */
inline Bytes id8(uint32_t ino, uint32_t dev = 42)
{
  Bytes b(8);
  put32(b.data(), ino);
  put32(b.data() + 4, dev);
  return b;
}
/* A 152-byte identity (inode, device name). */
inline Bytes id152(uint32_t ino, const std::string &dev = "/data@m")
{
  Bytes b(LMC_TCP_ID_SIZE, 0);
  put32(b.data(), ino);
  memcpy(b.data() + 4, dev.data(), std::min<size_t>(dev.size(), LMC_DEVNAME_SIZE - 1));
  return b;
}
inline Bytes login_body(const std::string &user, size_t size = LMC_LOGIN_IP_SIZE)
{
  Bytes b(size, 0);
  memcpy(b.data() + LMC_LOGIN_USER, user.data(), user.size());
  return b;
}

/* `hydb lockmgr` as a child process; standard error goes to a file. */
class LockmgrProcess {
public:
  LockmgrProcess(const std::string &program, const std::vector<std::string> &args,
                 const std::string &log)
      : log_(log)
  {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      std::vector<char *> argv;
      argv.push_back((char *)program.c_str());
      argv.push_back((char *)"lockmgr");
      for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 500 && !ready(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~LockmgrProcess() { stop(); }
  LockmgrProcess(const LockmgrProcess &) = delete;
  LockmgrProcess &operator=(const LockmgrProcess &) = delete;

  std::string log() const
  {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool ready() const { return log().find("ready") != std::string::npos; }
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  /* The TCP port it reported. */
  int port() const
  {
    std::string l = log();
    size_t at = l.find(" port ");
    return at == std::string::npos ? 0 : atoi(l.c_str() + at + 6);
  }
  /* SIGTERM; returns the exit status (-1 when it did not exit normally). */
  int stop()
  {
    if (pid_ <= 0)
      return status_;
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

private:
  std::string log_;
  pid_t pid_ = -1;
  int status_ = -1;
};

/* A stream client that writes and reads frames itself. */
class RawClient {
public:
  /* Unix socket path, or "tcp:PORT". */
  explicit RawClient(const std::string &where)
  {
    if (where.rfind("tcp:", 0) == 0) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_in a;
      memset(&a, 0, sizeof a);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons((uint16_t)atoi(where.c_str() + 4));
      if (connect(fd_, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
      }
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un u;
      memset(&u, 0, sizeof u);
      u.sun_family = AF_UNIX;
      snprintf(u.sun_path, sizeof u.sun_path, "%s", where.c_str());
      if (connect(fd_, (struct sockaddr *)&u, sizeof u) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~RawClient() { hang_up(); }
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;

  bool ok() const { return fd_ >= 0; }
  void hang_up()
  {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }
  bool send_raw(const Bytes &b) { return fd_ >= 0 && write_all(fd_, b.data(), b.size()); }
  bool send(uint32_t type, const Bytes &body) { return send_raw(stream_frame(type, body)); }
  /* Reads one frame (ms to wait): its type and body; false on end or time. */
  bool receive(uint32_t *type, Bytes *body, int ms = 5000)
  {
    uint8_t len[4];
    if (fd_ < 0 || !read_exact(fd_, len, 4, ms))
      return false;
    uint32_t l = get32(len);
    if (l < 16 || l > 70000)
      return false;
    Bytes f(l);
    if (!read_exact(fd_, f.data(), l, ms))
      return false;
    *type = get32(f.data() + 4);
    body->assign(f.begin() + 16, f.end());
    return true;
  }
  /* The server closed the connection (within ms). */
  bool closed_by_peer(int ms = 5000)
  {
    if (fd_ < 0 || !wait_readable(fd_, ms))
      return false;
    uint8_t b;
    ssize_t n = recv(fd_, &b, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  /* Request with a reply: the reply's code, or 1 when none came. */
  int16_t ask(uint32_t type, const Bytes &body, Bytes *reply = nullptr, int ms = 5000)
  {
    Bytes r;
    uint32_t t;
    if (!send(type, body) || !receive(&t, &r, ms) || t != type || r.size() < 2)
      return 1;
    if (reply != nullptr)
      *reply = r;
    return (int16_t)get16(r.data());
  }
  /* A status request (code 4 for user): a round trip that shows that
   * everything sent before it has been handled. */
  int16_t sync(const std::string &user = "")
  {
    Bytes b(LM_STATUS_BODY_SIZE, 0);
    put16(b, LM_STATUS_CODE, 4);
    memcpy(b.data() + LM_STATUS_USER, user.data(), std::min<size_t>(user.size(), 20));
    return ask(LM_MSG_STATUS, b);
  }
  int16_t login(const std::string &user, size_t size = LMC_LOGIN_IP_SIZE)
  {
    return ask(LM_MSG_LOGIN, login_body(user, size));
  }
  /* Opens identities; returns the code and the file numbers. */
  int16_t open(const std::vector<Bytes> &ids, std::vector<uint16_t> *files, char mode = 's')
  {
    Bytes r;
    int16_t code = ask(LM_MSG_OPEN, open_body(ids, mode), &r);
    if (code == 0 && files != nullptr && r.size() >= LM_REPLY_FILES) {
      files->clear();
      for (size_t i = 0; i < ids.size() && LM_REPLY_FILES + 2 * i + 2 <= r.size(); i++)
        files->push_back(get16(r.data() + LM_REPLY_FILES + 2 * i));
    }
    return code;
  }

private:
  int fd_ = -1;
};

}  // namespace nettest

#endif
