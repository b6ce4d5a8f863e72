/*
 * lockmgr.cpp: `hydb lockmgr` (design notes in lockmgr.h).
 */
#include "lockmgr.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "lockmgr/lm.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// setup hands its result straight to the process, so a set-up failure and a failed poll give 1,
// while command-line mistakes caught by cmd_lockmgr before a Server exists give 2.
constexpr int kExitUsage = 2;

constexpr uint32_t kHeader = 16;            /* after the length word */
// read_stream accepts a length word from 16 up to 16 + 65600 = 65616. The System V side applies
// the same body limit after its own 8-byte header, so both paths hand on_frame bodies of equal
// maximum size.
constexpr uint32_t kMaxBody = 65536 + 64;   /* an open body stays below 64 KiB */
constexpr int kTcpIdSize = 152, kIpIdSize = 8;
// A login body has two bytes before the user name, and the 64-byte reply carries the user number
// in its last two bytes (62 and 63) and the result code in its first two.
constexpr int kLoginUser = 2, kLoginReply = 64, kLoginReplyUser = 62;
constexpr int16_t kLoginTaken = -6;

const char kUsage[] =
  "usage: hydb lockmgr --name NAME [--tcp [ADDR:]PORT] [--unix PATH]\n"
  "                    [--sysv DBTMP] [--log-level L] [options]\n"
  "\n"
  "Serves the lock manager NAME to clients of communication types 6\n"
  "(LMC_TCP), 7 (LMC_IP) and 8 (LMC_SEMAPHORE), over every transport named,\n"
  "until SIGTERM or SIGINT. At least one transport is required.\n"
  "\n"
  "  --name NAME          the lock manager's name\n"
  "  --tcp [ADDR:]PORT    listen on TCP (ADDR defaults to 127.0.0.1)\n"
  "  --unix PATH          listen on the Unix-domain socket PATH (the clients'\n"
  "                       temporary-files directory + NAME)\n"
  "  --sysv DBTMP         serve System V queues under the token file\n"
  "                       DBTMP + NAME (DBTMP as the clients', ending in /)\n"
  "  --socket-mode MODE   permissions of the Unix socket (octal, default 600;\n"
  "                       a directory the server creates for it gets the\n"
  "                       matching search bits, else 700)\n"
  "  --max-clients N      connections and System V users served at once\n"
  "                       (default 512)\n"
  "  --max-users N        users logged in at once (default and most 606)\n"
  "  --max-files N        files open at once (default and most 2730)\n"
  "  --max-queue N        lock requests queued at once (default and most 10922)\n"
  "  --net-timeout S      seconds a client may take to log in, to complete a\n"
  "                       frame or to read a reply (default 30)\n"
  "  --log-level L        0 errors, 1 connections (default), 2 every message\n"
  "  -h, --help           show this help\n";

int g_log_level = 1;
volatile sig_atomic_t g_stop = 0;
// Self-pipe that ends a blocking poll. The read end is polled by run and the write end is used by
// on_signal; both stay -1 until setup creates them, which on_signal checks because the handlers
// are installed earlier.
int g_wake[2] = {-1, -1};

void logf(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Level 0 is printed whatever the setting, since g_log_level is never below 0. Text beyond 1023
// characters is cut off by vsnprintf rather than overrunning the buffer.
void logf(int level, const char *fmt, ...)
{
  if (level > g_log_level)
    return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "hydb lockmgr: %s\n", text);
}

// Setting the flag alone would not be enough: the signal may arrive just before poll starts, or on
// the System V thread, and poll would then sleep on. The byte in the pipe stays readable, so the
// next poll returns at once. The pipe is non-blocking, so a full one cannot hang the handler.
void on_signal(int)
{
  g_stop = 1;
  if (g_wake[1] >= 0) {
    char c = 0;
    ssize_t n = write(g_wake[1], &c, 1);
    (void)n;
  }
}

// The monotonic clock keeps lock waits and network timeouts unaffected when the system time is
// set. The values are only good for differences.
int64_t now_ms()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Copying through memcpy allows any alignment, which matters because identities and headers are
// read at arbitrary offsets in byte buffers. The byte order is the host's; nothing is swapped.
uint32_t get32(const uint8_t *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void put32(uint8_t *p, uint32_t v)
{
  memcpy(p, &v, 4);
}

enum class Kind { Tcp, Unix, Sysv };

// State of one connection or one System V user. It lives in Server::clients_, a map, so references
// stay valid while other clients come and go, but not after drop has erased this one.
struct Client {
  int id = 0;
  Kind kind = Kind::Unix;
  int fd = -1;              /* stream */
  int reply_queue = -1;     /* sysv */
  pid_t pid = 0;            /* sysv: the process that logged in */
  // Set for Unix sockets from the peer credentials and for System V from the creator of the reply
  // queue. It stays false for TCP, and clear_request refuses to disconnect another client unless
  // both sides have a uid.
  bool have_uid = false;
  uid_t uid = 0;
  std::string peer;
  int64_t since = 0;        /* connected */
  bool logged_in = false;
  // Slot number in the core's user table. It can change during a session, so on_frame runs
  // ensure_user before it passes this to the core.
  uint16_t user = LM_NONE;
  std::string name;
  /* stream input: the length word, then the frame */
  uint8_t lenword[4];
  // Bytes of the length word received so far. It stays at 4 while the frame itself arrives and
  // returns to 0 when the frame is complete, so a value above 0 also tells housekeeping that a
  // frame is under way.
  uint32_t len_got = 0;
  uint32_t need = 0;
  std::vector<uint8_t> frame;
  uint32_t frame_got = 0;
  int64_t frame_start = 0;
  /* stream output */
  std::vector<uint8_t> out;
  // Bytes of out already sent. Output is pending exactly while out.size() is greater than out_off,
  // and while that holds no further request is read from this client.
  size_t out_off = 0;
  // Time at which a reply was put into an empty buffer; the timeout for an unread reply counts
  // from here and is not restarted by partial sends.
  int64_t out_since = 0;
  /* a lock request waiting in the core */
  bool waiting = false;
  // Start of the lock wait, from which service_waiters works out the elapsed seconds it passes to
  // l_wait.
  int64_t wait_start = 0;
  bool closing = false;     /* release after the output drains */
  /* to be dropped by the loop (sweep): a failed send, a drained logout.
   * Handlers never erase a client themselves while others may still use
   * a reference to it. */
  const char *broken = nullptr;
};

/* A user whose client went away while committing (see lockmgr.h). */
struct DeadUser {
  Kind kind;
  int recoverer = -1;       /* client id answered -5, -1 none */
  bool failed = false;      /* recovery failed: locks stay */
};

struct Options {
  std::string name;
  std::string tcp, unix_path, sysv;
  unsigned socket_mode = 0600;
  int max_clients = 512;
  /* the core's table bounds: a login, an open or a lock request that
   * needs more is refused (-2) */
  uint32_t max_users = LM_USER_LIMIT;
  uint32_t max_files = LM_FILE_LIMIT;
  uint32_t max_queue = LM_QUEUE_LIMIT;
  int net_timeout = 30;
};

struct SysvMsg {
  long mtype;
  std::vector<uint8_t> data;  /* pid, user, body */
};

// Runs everything on one thread, except that a helper thread blocks in msgrcv and passes messages
// over through sysv_in_. Stream input goes from read_stream, System V input from on_sysv, and both
// meet in on_frame, which calls the core and answers through send_reply. Call setup once, then
// run; the destructor cleans up after a failure at any stage of setup.
class Server {
public:
  explicit Server(const Options &o) : opt_(o) {}
  ~Server() { shutdown_all(); }
  int setup();
  int run();

private:
  int setup_tcp();
  int setup_unix();
  int setup_sysv();
  void shutdown_all();
  void accept_on(int lfd, Kind kind);
  void read_stream(Client &c);
  void write_stream(Client &c);
  void on_frame(Client &c, uint32_t type, const uint8_t *body, uint32_t len);
  void send_reply(Client &c, uint32_t type, const uint8_t *body, uint32_t len);
  void release(Client &c, const char *why);
  void drop(int id, const char *why);
  void service_waiters();
  void sweep();
  void housekeeping();
  void sysv_pump();
  void on_sysv(SysvMsg &m);
  bool ensure_user(Client &c);
  bool demand_recovery(Client &c, uint32_t type, const uint8_t *body, uint32_t len);
  void clear_request(Client &c, const uint8_t *body, uint32_t len);
  int find_client_by_name(const std::string &name) const;
  void handle_login(Client &c, const uint8_t *body, uint32_t len);
  void handle_open(Client &c, const uint8_t *body, uint32_t len);
  void finish_dead(uint16_t user);

  Options opt_;
  LM_TABLES t_{};
  // True while t_ holds initialised tables, so shutdown_all frees them once even though it runs
  // both at the end of run and from the destructor.
  bool tables_ = false;
  int tcp_fd_ = -1, unix_fd_ = -1;
  std::string token_;
  int req_queue_ = -1, sem_ = -1;
  std::thread sysv_thread_;
  std::mutex sysv_mu_;
  // Filled by the System V thread and emptied by sysv_pump; both must hold sysv_mu_. The client
  // map and the lock tables belong to the main thread alone and have no lock.
  std::deque<SysvMsg> sysv_in_;
  int sysv_pipe_[2] = {-1, -1};
  std::map<int, Client> clients_;
  // Keyed by the core's user slot. An entry means the slot and its locks are being kept until
  // finish_dead clears them, and handle_login turns away the same name meanwhile.
  std::map<uint16_t, DeadUser> dead_;
  // Ids count up and are not given to a later client, so an id saved in a poll round or a drop
  // list either finds the same client or nothing.
  int next_id_ = 1;
  int64_t last_house_ = 0;
  bool unix_created_ = false;
  bool token_owned_ = true;
};

/* ---- set-up ---------------------------------------------------------- */

int Server::setup()
{
  // The tables start small and grow on demand: users in ensure_user, files in handle_open, queue
  // entries in on_frame. Taking the minimum with the configured bound keeps a small limit honoured
  // from the start: with --max-users 5 the first table has 5 slots, not 16.
  if (lm_tables_init(&t_, std::min<uint32_t>(16, opt_.max_users),
                     std::min<uint32_t>(64, opt_.max_files),
                     std::min<uint32_t>(256, opt_.max_queue), 1024, 16384) != 0) {
    logf(0, "cannot create the lock tables");
    return kExitFailed;
  }
  tables_ = true;
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return kExitFailed;
  if (!opt_.tcp.empty() && setup_tcp() != 0)
    return kExitFailed;
  if (!opt_.unix_path.empty() && setup_unix() != 0)
    return kExitFailed;
  if (!opt_.sysv.empty() && setup_sysv() != 0)
    return kExitFailed;
  return kExitOk;
}

int Server::setup_tcp()
{
  std::string addr = "127.0.0.1", port = opt_.tcp;
  // The last colon separates the port, so an IPv6 address may contain colons of its own:
  // "[::1]:5000" gives address "[::1]", then "::1" once the brackets are removed, and port 5000.
  // Without a colon the whole text is the port and the loopback address applies.
  size_t colon = opt_.tcp.rfind(':');
  if (colon != std::string::npos) {
    addr = opt_.tcp.substr(0, colon);
    port = opt_.tcp.substr(colon + 1);
    if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']')
      addr = addr.substr(1, addr.size() - 2);
  }
  struct sockaddr_storage ss;
  memset(&ss, 0, sizeof ss);
  socklen_t sl;
  int family;
  char *end = nullptr;
  long p = strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || p < 0 || p > 65535) {
    logf(0, "bad TCP port '%s'", port.c_str());
    return -1;
  }
  struct sockaddr_in *in4 = (struct sockaddr_in *)&ss;
  struct sockaddr_in6 *in6 = (struct sockaddr_in6 *)&ss;
  if (inet_pton(AF_INET, addr.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons((uint16_t)p);
    sl = sizeof *in4;
    family = AF_INET;
  } else if (inet_pton(AF_INET6, addr.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons((uint16_t)p);
    sl = sizeof *in6;
    family = AF_INET6;
  } else {
    logf(0, "bad TCP address '%s' (a numeric address is required)", addr.c_str());
    return -1;
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  int on = 1;
  // Lets a restarted server bind its port again while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, (struct sockaddr *)&ss, sl) != 0 || listen(fd, 128) != 0) {
    logf(0, "cannot listen on TCP %s: %s", opt_.tcp.c_str(), strerror(errno));
    close(fd);
    return -1;
  }
  /* report the port really bound (PORT 0 asks the system for one) */
  struct sockaddr_storage got;
  socklen_t gl = sizeof got;
  getsockname(fd, (struct sockaddr *)&got, &gl);
  int bound = family == AF_INET ? ntohs(((struct sockaddr_in *)&got)->sin_port)
                                : ntohs(((struct sockaddr_in6 *)&got)->sin6_port);
  logf(0, "listening on TCP %s port %d", addr.c_str(), bound);
  tcp_fd_ = fd;
  return 0;
}

int Server::setup_unix()
{
  struct sockaddr_un un;
  memset(&un, 0, sizeof un);
  un.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, so the zeroed structure always keeps a
  // terminating NUL after the copy.
  if (opt_.unix_path.size() >= sizeof un.sun_path) {
    logf(0, "socket path too long: %s", opt_.unix_path.c_str());
    return -1;
  }
  memcpy(un.sun_path, opt_.unix_path.c_str(), opt_.unix_path.size());
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, which makes dir empty and selects
  // the current directory. With "/tmp/lm/A" it is "/tmp/lm/". Only this last directory is created,
  // not missing parents.
  std::string dir = opt_.unix_path.substr(0, opt_.unix_path.rfind('/') + 1);
  if (dir.empty())
    dir = "./";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    /* search bits for whoever may use the socket */
    mode_t mode = 0700 | ((opt_.socket_mode & 0060) ? 0010 : 0) |
                  ((opt_.socket_mode & 0006) ? 0001 : 0);
    if (mkdir(dir.c_str(), mode) != 0) {
      logf(0, "cannot create %s: %s", dir.c_str(), strerror(errno));
      return -1;
    }
    // mkdir applies the process umask, which could remove the search bits just chosen; chmod sets
    // them exactly.
    chmod(dir.c_str(), mode);
  } else if ((st.st_mode & 0002) != 0 && (st.st_mode & S_ISVTX) == 0) {
    // In such a directory without the sticky bit, any local user could remove the socket and put
    // another in its place.
    logf(0, "refusing %s: the directory is writable by everyone", dir.c_str());
    return -1;
  }
  // lstat does not follow a symbolic link, so a link at this path counts as "no socket" and is
  // left alone.
  if (lstat(opt_.unix_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      logf(0, "%s exists and is no socket", opt_.unix_path.c_str());
      return -1;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file outlives the process that bound it, so its presence proves nothing. A
    // successful connect shows that somebody is listening; otherwise the file is removed, because
    // bind fails on an existing path.
    bool alive = probe >= 0 && connect(probe, (struct sockaddr *)&un, sizeof un) == 0;
    if (probe >= 0)
      close(probe);
    if (alive) {
      logf(0, "another lock manager serves %s", opt_.unix_path.c_str());
      return -1;
    }
    unlink(opt_.unix_path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  // The umask makes bind create the socket with no access for group and others, so there is no
  // moment with wider permissions than configured. The chmod further down then sets the requested
  // mode.
  mode_t old = umask(0177);
  int r = bind(fd, (struct sockaddr *)&un, sizeof un);
  umask(old);
  if (r != 0 || listen(fd, 128) != 0) {
    logf(0, "cannot listen on %s: %s", opt_.unix_path.c_str(), strerror(errno));
    close(fd);
    return -1;
  }
  unix_created_ = true;
  chmod(opt_.unix_path.c_str(), opt_.socket_mode);
  logf(0, "listening on %s", opt_.unix_path.c_str());
  unix_fd_ = fd;
  return 0;
}

int Server::setup_sysv()
{
  token_ = opt_.sysv + opt_.name;
  /* The clients of type 7 and 8 find the server under the same path
   * (temporary-files directory + name): when this server listens there,
   * the socket is the token. */
  bool socket_is_token = unix_created_ && token_ == opt_.unix_path;
  // -2 means the Unix socket already serves as the token and no file is needed. It must differ
  // from -1, which open returns on failure and which the tests below look for.
  int tfd = socket_is_token ? -2 : open(token_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (tfd == -1 && errno == EEXIST) {
    /* a token left by a server that stopped without cleaning up, unless
     * one still serves it */
    key_t key = ftok(token_.c_str(), 1);
    // Flags of 0 look up an existing semaphore without creating one, so this step leaves nothing
    // behind when there is none.
    int sem = key == -1 ? -1 : semget(key, 1, 0);
    if (sem >= 0) {
      int val = semctl(sem, 0, GETVAL);
      int pid = semctl(sem, 0, GETPID);
      if (val == 1 && pid > 0 && kill(pid, 0) == 0) {
        logf(0, "another lock manager serves %s", token_.c_str());
        return -1;
      }
      semctl(sem, 0, IPC_RMID);
    }
    int q = key == -1 ? -1 : msgget(key, 0);
    if (q >= 0)
      msgctl(q, IPC_RMID, nullptr);
    struct stat st;
    if (lstat(token_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      logf(0, "%s exists and is no regular file", token_.c_str());
      return -1;
    }
    unlink(token_.c_str());
    tfd = open(token_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (tfd == -1) {
    logf(0, "cannot create the token file %s: %s", token_.c_str(), strerror(errno));
    token_.clear();
    return -1;
  }
  if (tfd >= 0)
    close(tfd);
  else
    token_owned_ = false;
  // The key is computed afresh because ftok builds it from the file's device and inode, and a
  // token that was just recreated may have another inode than the old one.
  key_t key = ftok(token_.c_str(), 1);
  if (key == -1) {
    logf(0, "ftok of %s failed: %s", token_.c_str(), strerror(errno));
    return -1;
  }
  // IPC_EXCL makes this fail when a queue or semaphore with the key already exists, instead of
  // silently sharing it. What was created before a failure is stored in the members and removed by
  // shutdown_all.
  req_queue_ = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
  sem_ = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
  if (req_queue_ < 0 || sem_ < 0) {
    logf(0, "cannot create the request queue and semaphore of %s: %s", token_.c_str(),
         strerror(errno));
    return -1;
  }
  // The value 1 tells others that the server is up, and semop also records this process as the
  // last one to operate on the semaphore. The check for a running server further up reads exactly
  // these two things, GETVAL and GETPID. It comes after the request queue exists.
  struct sembuf up = {0, 1, 0};
  if (semop(sem_, &up, 1) != 0) {
    logf(0, "cannot raise the semaphore: %s", strerror(errno));
    return -1;
  }
  if (pipe2(sysv_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    return -1;
  // The thread gets its own copies of the two descriptors, because shutdown_all resets the members
  // while the thread may still be running.
  int q = req_queue_, wake = sysv_pipe_[1];
  sysv_thread_ = std::thread([this, q, wake]() {
    /* one byte more than a frame may have: a longer message is cut by
     * MSG_NOERROR and recognised by its size */
    std::vector<uint8_t> buf(sizeof(long) + 8 + kMaxBody + 1);
    for (;;) {
      ssize_t n = msgrcv(q, buf.data(), buf.size() - sizeof(long), 0, MSG_NOERROR);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        break; /* EIDRM at shutdown */
      }
      SysvMsg m;
      memcpy(&m.mtype, buf.data(), sizeof(long));
      m.data.assign(buf.data() + sizeof(long), buf.data() + sizeof(long) + n);
      {
        std::lock_guard<std::mutex> lock(sysv_mu_);
        // Bounds the memory used when messages arrive faster than the loop handles them; beyond
        // 4096 entries a message is discarded.
        if (sysv_in_.size() < 4096)
          sysv_in_.push_back(std::move(m));
      }
      // The message is queued before the byte is written, and run drains the pipe before it pumps,
      // so a message that arrives during the pumping still leaves a byte for the next poll. A
      // failed write on a full pipe does no harm, since the bytes in it already wake the loop.
      char c = 0;
      ssize_t w = write(wake, &c, 1);
      (void)w;
    }
  });
  logf(0, "serving System V queues under %s", token_.c_str());
  return 0;
}

// Can be called repeatedly, as every resource is marked gone after its release. Clients go first
// because release still needs the lock tables. Removing the request queue is what makes the
// blocked msgrcv return, so it must precede the join, and the pipe closes only after the join
// because the thread writes to it.
void Server::shutdown_all()
{
  // The ids are copied first because drop erases from clients_, which would invalidate the
  // iterator of a loop over the map.
  std::vector<int> ids;
  for (auto &kv : clients_)
    ids.push_back(kv.first);
  for (int id : ids)
    drop(id, "server stopping");
  if (tcp_fd_ >= 0)
    close(tcp_fd_);
  tcp_fd_ = -1;
  if (unix_fd_ >= 0) {
    close(unix_fd_);
    unix_fd_ = -1;
  }
  if (unix_created_) {
    unlink(opt_.unix_path.c_str());
    unix_created_ = false;
  }
  if (sem_ >= 0) {
    semctl(sem_, 0, IPC_RMID);
    sem_ = -1;
  }
  if (req_queue_ >= 0) {
    msgctl(req_queue_, IPC_RMID, nullptr);
    req_queue_ = -1;
  }
  if (sysv_thread_.joinable())
    sysv_thread_.join();
  if (!token_.empty()) {
    if (token_owned_)
      unlink(token_.c_str());
    token_.clear();
  }
  for (int &fd : sysv_pipe_)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  if (tables_) {
    lm_tables_free(&t_);
    tables_ = false;
  }
  for (int &fd : g_wake)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
}

/* ---- the loop -------------------------------------------------------- */

int Server::run()
{
  while (!g_stop) {
    std::vector<struct pollfd> fds;
    std::vector<int> owner; /* client id, or -1 tcp, -2 unix, -3 wake, -4 sysv */
    fds.push_back({g_wake[0], POLLIN, 0});
    owner.push_back(-3);
    if (sysv_pipe_[0] >= 0) {
      fds.push_back({sysv_pipe_[0], POLLIN, 0});
      owner.push_back(-4);
    }
    // The listener is still polled when the number of clients equals the limit, so that accept_on
    // can take a surplus connection and close it at once instead of leaving it in the backlog.
    if (tcp_fd_ >= 0 && (int)clients_.size() <= opt_.max_clients) {
      fds.push_back({tcp_fd_, POLLIN, 0});
      owner.push_back(-1);
    }
    if (unix_fd_ >= 0 && (int)clients_.size() <= opt_.max_clients) {
      fds.push_back({unix_fd_, POLLIN, 0});
      owner.push_back(-2);
    }
    for (auto &kv : clients_) {
      Client &c = kv.second;
      if (c.fd < 0)
        continue;
      // Hang-ups are watched even while the client waits for a lock, so its request and locks are
      // released when it disappears. Input is watched only when it neither waits nor has output
      // pending, which limits a client to one request at a time.
      short ev = POLLRDHUP;
      if (!c.waiting && !c.closing && c.out.size() == c.out_off)
        ev |= POLLIN;
      if (c.out.size() > c.out_off)
        ev |= POLLOUT;
      fds.push_back({c.fd, ev, 0});
      owner.push_back(c.id);
    }
    /* waiting requests are advanced every 100 ms; housekeeping every second */
    int timeout = 1000;
    for (auto &kv : clients_)
      if (kv.second.waiting)
        timeout = 100;
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) {
      logf(0, "poll: %s", strerror(errno));
      return kExitFailed;
    }
    // After EINTR n is -1 and the revents fields mean nothing, so the events are skipped, while
    // waiters and housekeeping below still get their turn.
    for (size_t i = 0; n > 0 && i < fds.size(); i++) {
      if (fds[i].revents == 0)
        continue;
      int who = owner[i];
      if (who == -3) {
        char buf[64];
        while (read(g_wake[0], buf, sizeof buf) > 0) {
        }
      } else if (who == -4) {
        char buf[256];
        while (read(sysv_pipe_[0], buf, sizeof buf) > 0) {
        }
        sysv_pump();
      } else if (who == -1) {
        accept_on(tcp_fd_, Kind::Tcp);
      } else if (who == -2) {
        accept_on(unix_fd_, Kind::Unix);
      } else {
        auto it = clients_.find(who);
        if (it == clients_.end())
          continue;
        Client &c = it->second;
        if (c.broken != nullptr)
          continue;
        if (fds[i].revents & POLLOUT)
          write_stream(c);
        // The client is looked up again because a handler may have dropped it. Input goes before a
        // hang-up reported in the same round, so frames sent just before closing are still
        // handled; recv returning 0 then ends the connection.
        if (clients_.count(who) && (fds[i].revents & POLLIN))
          read_stream(c);
        else if (clients_.count(who) && (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) &&
                 !(fds[i].revents & POLLIN))
          drop(who, "connection closed");
      }
    }
    service_waiters();
    if (now_ms() - last_house_ >= 1000)
      housekeeping();
  }
  logf(0, "stopping");
  shutdown_all();
  return kExitOk;
}

void Server::accept_on(int lfd, Kind kind)
{
  for (;;) {
    struct sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    int fd = accept4(lfd, (struct sockaddr *)&ss, &sl, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    // Accepting and closing gives the refused client a prompt end of connection. The loop goes on
    // until accept4 has nothing more, which works because the listening sockets are non-blocking.
    if ((int)clients_.size() >= opt_.max_clients) {
      logf(1, "connection refused: %d clients already", opt_.max_clients);
      close(fd);
      continue;
    }
    Client c;
    c.id = next_id_++;
    c.kind = kind;
    c.fd = fd;
    c.since = now_ms();
    if (kind == Kind::Unix) {
      struct ucred cred;
      socklen_t cl = sizeof cred;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0) {
        c.have_uid = true;
        c.uid = cred.uid;
        c.peer = "pid " + std::to_string(cred.pid) + " uid " + std::to_string(cred.uid);
      }
    } else {
      int on = 1;
      // Replies are small and the client waits for each, so Nagle's delay would only add latency.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
      char host[INET6_ADDRSTRLEN] = "?";
      if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &((struct sockaddr_in *)&ss)->sin_addr, host, sizeof host);
      else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &((struct sockaddr_in6 *)&ss)->sin6_addr, host, sizeof host);
      c.peer = host;
    }
    logf(1, "client %d connected (%s)", c.id, c.peer.c_str());
    clients_.emplace(c.id, std::move(c));
  }
}

// Assembles one frame in two stages, the length word and then the bytes it announces, and keeps
// partial progress in the client so that a call can stop anywhere. A frame takes at least two
// rounds, so one call handles at most 32 frames before other clients get their turn; poll reports
// the remaining input again.
void Server::read_stream(Client &c)
{
  int id = c.id;
  for (int rounds = 0; rounds < 64; rounds++) {
    // Tested before every round, not just on entry, because on_frame may have left the client
    // waiting for a lock, logging out or with an unsent reply.
    if (c.waiting || c.closing || c.broken != nullptr || c.out.size() > c.out_off)
      return;
    ssize_t n;
    if (c.len_got < 4) {
      n = recv(c.fd, c.lenword + c.len_got, 4 - c.len_got, 0);
    } else {
      n = recv(c.fd, c.frame.data() + c.frame_got, c.need - c.frame_got, 0);
    }
    if (n == 0) {
      drop(id, "connection closed");
      return;
    }
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        drop(id, "receive failed");
      return;
    }
    if (c.len_got < 4) {
      if (c.len_got == 0)
        c.frame_start = now_ms();
      c.len_got += (uint32_t)n;
      if (c.len_got < 4)
        continue;
      uint32_t len = get32(c.lenword);
      // Checked before the allocation, so a length word cannot demand more than 65616 bytes, and
      // before the header is read, so the type at offset 4 is always present.
      if (len < kHeader || len > kHeader + kMaxBody) {
        logf(1, "client %d: frame length %u refused", c.id, len);
        drop(id, "bad frame");
        return;
      }
      c.need = len;
      c.frame.assign(len, 0);
      c.frame_got = 0;
      continue;
    }
    c.frame_got += (uint32_t)n;
    if (c.frame_got < c.need)
      continue;
    // The frame moves to a local vector so that body stays valid while on_frame runs, even if the
    // handler drops this client and frees its buffers.
    std::vector<uint8_t> frame;
    frame.swap(c.frame);
    c.len_got = 0;
    c.need = 0;
    c.frame_got = 0;
    uint32_t type = get32(frame.data() + 4);
    on_frame(c, type, frame.data() + kHeader, (uint32_t)frame.size() - kHeader);
    // If on_frame dropped the client, c is a dangling reference; only the copied id may be used to
    // find out.
    if (!clients_.count(id))
      return;
  }
}

// Sends as much as the socket takes and keeps the rest for the next POLLOUT. Errors and a finished
// logout are only noted in broken, so callers such as send_reply and service_waiters can go on
// using their reference; sweep drops the client later.
void Server::write_stream(Client &c)
{
  while (c.out_off < c.out.size()) {
    ssize_t n = send(c.fd, c.out.data() + c.out_off, c.out.size() - c.out_off,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.out_off += (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    c.broken = "send failed";
    return;
  }
  c.out.clear();
  c.out_off = 0;
  if (c.closing)
    c.broken = "logged out";
}

// On a stream the reply is a length word, a 16-byte header and the body: a 64-byte login reply has
// length word 80 and takes 84 bytes. On System V the message type carries the request type, and
// only pid and user precede the body.
void Server::send_reply(Client &c, uint32_t type, const uint8_t *body, uint32_t len)
{
  logf(2, "client %d: reply to %u, code %d", c.id, type, (int16_t)lm_get16(body, 0));
  uint32_t user = c.user == LM_NONE ? 0 : c.user;
  if (c.kind == Kind::Sysv) {
    std::vector<uint8_t> m(sizeof(long) + 8 + len);
    long mtype = (long)type;
    memcpy(m.data(), &mtype, sizeof(long));
    put32(m.data() + sizeof(long), (uint32_t)getpid());
    put32(m.data() + sizeof(long) + 4, user);
    memcpy(m.data() + sizeof(long) + 8, body, len);
    int r;
    do
      r = msgsnd(c.reply_queue, m.data(), 8 + len, IPC_NOWAIT);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
      logf(1, "client %d: cannot reply (%s)", c.id, strerror(errno));
      c.broken = "reply queue full or gone";
    }
    return;
  }
  size_t at = c.out.size();
  if (c.out.empty())
    c.out_since = now_ms();
  c.out.resize(at + 20 + len);
  put32(c.out.data() + at, kHeader + len);
  put32(c.out.data() + at + 4, 0);
  put32(c.out.data() + at + 8, type);
  put32(c.out.data() + at + 12, (uint32_t)getpid());
  put32(c.out.data() + at + 16, user);
  memcpy(c.out.data() + at + 20, body, len);
  write_stream(c);
}

/* ---- users ------------------------------------------------------------ */

int Server::find_client_by_name(const std::string &name) const
{
  for (const auto &kv : clients_)
    if (kv.second.logged_in && strcasecmp(kv.second.name.c_str(), name.c_str()) == 0)
      return kv.first;
  return -1;
}

/* The core frees a user's slot when its last file closes (or an open is
 * refused); a client stays logged in and gets a slot again. */
bool Server::ensure_user(Client &c)
{
  // The name is compared as well as the slot, because a freed slot may since have been given to
  // another user.
  if (c.user != LM_NONE && lm_user_in_use(&t_, c.user) &&
      strcasecmp(t_.users[c.user].name, c.name.c_str()) == 0)
    return true;
  uint16_t u = lm_find_user(&t_, c.name.c_str());
  if (u == LM_NONE) {
    u = enter_user(&t_, c.name.c_str());
    // Grows by up to 16 slots without passing the limit: with a limit of 606 and 600 slots present
    // it adds 6, and with all 606 present it adds none, so c.user becomes LM_NONE and false is
    // returned.
    uint32_t add = std::min<uint32_t>(16, opt_.max_users - t_.user_max);
    if (u == LM_NONE && add > 0 && lm_tables_grow(&t_, add, 0, 0) == 0)
      u = enter_user(&t_, c.name.c_str());
  }
  c.user = u;
  return u != LM_NONE;
}

// Accepts a name that is terminated or runs to the end of the body, but not an empty or overlong
// one. The client is marked logged in only once it has a slot, and every outcome is answered, a
// refusal with a zero user number.
void Server::handle_login(Client &c, const uint8_t *body, uint32_t len)
{
  uint8_t reply[kLoginReply] = {};
  char name[LM_USER_NAME_SIZE] = {};
  bool ok = len >= kLoginUser + 2;
  size_t n = ok ? strnlen((const char *)body + kLoginUser, len - kLoginUser) : 0;
  ok = ok && n > 0 && n < LM_USER_NAME_SIZE;
  if (ok)
    memcpy(name, body + kLoginUser, n);
  int16_t code = LM_DONE;
  if (!ok) {
    code = LM_REFUSED;
  } else if (find_client_by_name(name) >= 0) {
    code = kLoginTaken;
  } else {
    uint16_t existing = lm_find_user(&t_, name);
    if (existing != LM_NONE && dead_.count(existing)) {
      code = kLoginTaken;  /* its transaction is not recovered yet */
    } else {
      // The name must be stored first because ensure_user looks it up in c; it is cleared again
      // when no slot can be had.
      c.name = name;
      if (!ensure_user(c)) {
        code = LM_REFUSED;
        c.name.clear();
      }
    }
  }
  if (code == LM_DONE) {
    c.logged_in = true;
    lm_put16(reply, kLoginReplyUser, c.user);
    logf(1, "client %d logged in as %s (user %u)", c.id, c.name.c_str(), c.user);
  } else {
    logf(1, "client %d: login refused (%d)", c.id, code);
  }
  lm_put16(reply, 0, (uint16_t)code);
  send_reply(c, LM_MSG_LOGIN, reply, sizeof reply);
}

void Server::handle_open(Client &c, const uint8_t *body, uint32_t len)
{
  uint32_t idsize = c.kind == Kind::Tcp ? kTcpIdSize : kIpIdSize;
  uint16_t count = len >= 4 ? lm_get16(body, 0) : 0;
  std::vector<uint8_t> reply(LM_REPLY_FILES + 2u * count, 0);
  // The count is the client's claim and is checked against the bytes present. Three identities of
  // 8 bytes need 4 + 24 = 28 bytes; a shorter body is refused before any identity is read.
  if (len < 4 || (uint64_t)count * idsize + 4 > len) {
    lm_put16(reply.data(), 0, (uint16_t)LM_REFUSED);
    send_reply(c, LM_MSG_OPEN, reply.data(), (uint32_t)reply.size());
    return;
  }
  /* identities become names of the core's table: "<device>/#<inode>" */
  std::vector<uint8_t> core;
  core.resize(4);
  memcpy(core.data(), body, 4);
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *id = body + 4 + (size_t)i * idsize;
    char text[256];
    uint32_t ino = get32(id);
    if (c.kind == Kind::Tcp) {
      char dev[kTcpIdSize - 4 + 1] = {};
      memcpy(dev, id + 4, kTcpIdSize - 4);
      // Replacing the slashes leaves the one before "#" as the only one in the name. Device
      // "/dev/sda1" with inode 7 becomes "tcp:|dev|sda1/#7". The "tcp:" and "dev:" prefixes keep
      // the two kinds of identity apart.
      for (char *p = dev; *p; p++)
        if (*p == '/')
          *p = '|';
      snprintf(text, sizeof text, "tcp:%s/#%u", dev, ino);
    } else {
      snprintf(text, sizeof text, "dev:%u/#%u", get32(id + 4), ino);
    }
    core.push_back(0);
    core.insert(core.end(), text, text + strlen(text) + 1);
  }
  /* room for the new files */
  uint32_t free_slots = (uint32_t)(t_.file_max - t_.file_count);
  for (uint16_t f = 0; f < t_.file_count; f++)
    if (t_.files[f].name == LM_NONE)
      free_slots++;
  if (free_slots < count && t_.file_max < opt_.max_files) {
    // Adds what is lacking plus 32 spare slots, then cuts that to the limit. With 10 identities
    // and 3 free slots it asks for 39.
    uint32_t add = count - free_slots + 32;
    if (t_.file_max + add > opt_.max_files)
      add = opt_.max_files - t_.file_max;
    lm_tables_grow(&t_, 0, add, 0);
  }
  l_dbopen(&t_, c.user, core.data(), (uint32_t)core.size(), reply.data(),
           (uint32_t)reply.size());
  ensure_user(c);
  send_reply(c, LM_MSG_OPEN, reply.data(), (uint32_t)reply.size());
}

/* A live client's request that expects a reply, while a dead user's log
 * waits to be redone: answers -5 and returns true. */
/* The size of the reply the client waits for: an open reply carries a
 * file number per identity sent, whatever its code. */
uint32_t reply_size(uint32_t type, const uint8_t *body, uint32_t len)
{
  if (type == LM_MSG_OPEN)
    return LM_REPLY_FILES + 2u * (len >= 2 ? lm_get16(body, 0) : 0u);
  return type == LM_MSG_STATUS ? (uint32_t)LM_STATUS_REPLY_SIZE : (uint32_t)LM_REPLY_SIZE;
}

// Offers each dead user's log to one live client at a time; entries whose recovery failed or that
// another client is working on are passed over. When it returns true the caller's request has been
// answered with LM_RECOVER and must not be carried out.
bool Server::demand_recovery(Client &c, uint32_t type, const uint8_t *body, uint32_t len)
{
  for (auto &kv : dead_) {
    DeadUser &d = kv.second;
    if (d.failed || (d.recoverer >= 0 && d.recoverer != c.id))
      continue;
    LM_USER &u = t_.users[kv.first];
    char name[FILEID_PATH_MAX + 1];
    fileid_string(&t_.names, u.log_name, name);
    std::string log = name;
    // TCP clients get the log name without its extension, whatever its case: "orders.log" is sent
    // as "orders". A name consisting of ".log" alone is kept.
    if (c.kind == Kind::Tcp && log.size() > 4 &&
        strcasecmp(log.c_str() + log.size() - 4, ".log") == 0)
      log.resize(log.size() - 4);
    uint8_t reply[LM_REPLY_FILES] = {};
    lm_put16(reply, 0, (uint16_t)LM_RECOVER);
    snprintf((char *)reply + LM_REPLY_LOG, LM_LOG_NAME_SIZE, "%s", log.c_str());
    d.recoverer = c.id;
    logf(1, "client %d: asked to recover %s", c.id, name);
    std::vector<uint8_t> r(reply, reply + LM_REPLY_FILES);
    // The code goes out in a reply of the size that fits the request, zero-filled, so a client
    // reading a fixed number of bytes for an open or lock is not left short.
    r.resize(std::max<uint32_t>(reply_size(type, body, len), LM_REPLY_SIZE));
    send_reply(c, type, r.data(), (uint32_t)r.size());
    return true;
  }
  return false;
}

int32_t no_recover(void *, const char *)
{
  return 0; /* a client has redone the log already */
}
int32_t nothing(void *)
{
  return 0;
}

// The core's locks and slot are released before the entry goes. The parameter is a copy, so
// passing the key of the entry being erased is fine.
void Server::finish_dead(uint16_t user)
{
  LM_OPS ops = {nullptr, no_recover, nothing};
  l_clear_user(&t_, user, &ops);
  dead_.erase(user);
}

// Has four outcomes: an unknown name is only logged, a connected user is disconnected if both
// sides have the same uid, a user awaiting recovery has it offered again, and any other leftover
// slot is cleared directly. The client gets no reply in any case.
void Server::clear_request(Client &c, const uint8_t *body, uint32_t len)
{
  char name[LM_CLEAR_SIZE + 1] = {};
  memcpy(name, body, std::min<uint32_t>(len, LM_CLEAR_SIZE));
  uint16_t u = lm_find_user(&t_, name);
  if (u == LM_NONE) {
    logf(1, "client %d: clear of unknown user %s", c.id, name);
    return;
  }
  int owner = find_client_by_name(name);
  if (owner >= 0) {
    Client &o = clients_.at(owner);
    if (owner == c.id || !c.have_uid || !o.have_uid || c.uid != o.uid) {
      logf(0, "client %d: clear of connected user %s refused", c.id, name);
      return;
    }
    logf(1, "client %d: clears connected user %s", c.id, name);
    // drop goes through release, so a user cleared in the middle of a commit still ends up in
    // dead_ with its locks kept.
    drop(owner, "cleared");
    return;
  }
  auto d = dead_.find(u);
  if (d != dead_.end()) {
    /* its log still waits: ask the next live client again */
    d->second.failed = false;
    d->second.recoverer = -1;
    logf(1, "client %d: recovery of %s asked again", c.id, name);
    return;
  }
  LM_OPS ops = {nullptr, no_recover, nothing};
  l_clear_user(&t_, u, &ops);
  logf(1, "client %d: cleared user %s", c.id, name);
}

// Entry point for requests of every transport. It may drop c, so a caller must look the client up
// again by id before using it. Login must come first and happen once; any other breach of the
// protocol ends the connection.
void Server::on_frame(Client &c, uint32_t type, const uint8_t *body, uint32_t len)
{
  logf(2, "client %d: message %u, %u bytes", c.id, type, len);
  if (type == LM_MSG_LOGIN) {
    if (c.logged_in) {
      drop(c.id, "second login");
      return;
    }
    handle_login(c, body, len);
    return;
  }
  if (!c.logged_in) {
    drop(c.id, "request before login");
    return;
  }
  if (type == LM_MSG_LOGOUT) {
    // The user's locks go now, but the connection stays until earlier output has drained. No reply
    // is sent to a logout.
    release(c, "logged out");
    c.closing = true;
    if (c.kind == Kind::Sysv || c.out.size() == c.out_off)
      c.broken = "logged out";
    return;
  }
  bool replies = type == LM_MSG_OPEN || type == LM_MSG_LOCK || type == LM_MSG_COMMIT ||
                 type == LM_MSG_STATUS;
  if (!replies && type != LM_MSG_CLOSE && type != LM_MSG_FREE && type != LM_MSG_END &&
      type != LM_MSG_TIMEOUT && type != LM_MSG_RECOVERED && type != LM_MSG_RECFAILED &&
      type != LM_MSG_CLEAR) {
    logf(1, "client %d: unknown message %u", c.id, type);
    drop(c.id, "unknown message");
    return;
  }
  // With no slot available, requests that expect an answer are refused so that the client does not
  // hang; the others are dropped silently, as nobody waits for them.
  if (!ensure_user(c)) {
    if (replies) {
      std::vector<uint8_t> r(reply_size(type, body, len), 0);
      lm_put16(r.data(), 0, (uint16_t)LM_REFUSED);
      send_reply(c, type, r.data(), (uint32_t)r.size());
    }
    return;
  }
  // Only requests that could gain access or commit are held back by a pending recovery. Closing,
  // freeing and status still work, and so do the messages that report the recovery's result.
  if ((type == LM_MSG_OPEN || type == LM_MSG_LOCK || type == LM_MSG_COMMIT) &&
      demand_recovery(c, type, body, len))
    return;
  switch (type) {
  case LM_MSG_OPEN:
    handle_open(c, body, len);
    break;
  case LM_MSG_CLOSE:
    l_dbclose(&t_, c.user, body, len);
    ensure_user(c);
    break;
  case LM_MSG_LOCK: {
    uint16_t n = len >= 2 ? lm_get16(body, 0) : 0;
    uint32_t used = 0;
    // Counts the occupied entries up to the high-water mark. The table grows when fewer than n are
    // free, by n + 256 or as much as the limit allows.
    for (uint16_t q = 0; q < t_.queue_high; q++)
      if (t_.queue[q].user != LM_NONE)
        used++;
    if (t_.queue_max - used < n && t_.queue_max < opt_.max_queue) {
      uint32_t add = n + 256u;
      if (t_.queue_max + add > opt_.max_queue)
        add = opt_.max_queue - t_.queue_max;
      lm_tables_grow(&t_, 0, 0, add);
    }
    uint8_t reply[LM_REPLY_SIZE] = {};
    int32_t code = l_lock(&t_, c.user, body, len, reply, sizeof reply);
    if (code == LM_WAITING) {
      // No reply goes out yet. The flag stops further input from this client and makes run poll
      // every 100 ms until service_waiters can answer.
      c.waiting = true;
      c.wait_start = now_ms();
    } else {
      send_reply(c, type, reply, sizeof reply);
    }
    break;
  }
  case LM_MSG_FREE:
    l_free(&t_, c.user, body, len);
    break;
  case LM_MSG_COMMIT: {
    uint8_t reply[LM_REPLY_SIZE] = {};
    l_trcommit(&t_, c.user, body, len, reply, sizeof reply);
    send_reply(c, type, reply, sizeof reply);
    break;
  }
  case LM_MSG_END:
    l_trend(&t_, c.user);
    break;
  case LM_MSG_TIMEOUT:
    l_settimeout(&t_, c.user, body, len);
    break;
  case LM_MSG_RECOVERED:
  case LM_MSG_RECFAILED:
    for (auto &kv : dead_) {
      if (kv.second.recoverer != c.id)
        continue;
      // Only the client that was asked can settle an entry, since the loop skips entries with
      // another recoverer. finish_dead erases from the map being walked, so the break that follows
      // is required.
      if (type == LM_MSG_RECOVERED) {
        logf(1, "client %d: recovered the log of user %u", c.id, kv.first);
        finish_dead(kv.first);
      } else {
        logf(0, "client %d: recovery of user %u failed; its locks stay", c.id, kv.first);
        kv.second.failed = true;
        kv.second.recoverer = -1;
      }
      break;
    }
    break;
  case LM_MSG_CLEAR:
    clear_request(c, body, len);
    break;
  case LM_MSG_STATUS: {
    uint8_t reply[LM_STATUS_REPLY_SIZE] = {};
    l_status(&t_, body, len, reply, sizeof reply);
    send_reply(c, type, reply, sizeof reply);
    break;
  }
  }
}

/* ---- going away -------------------------------------------------------- */

void Server::release(Client &c, const char *why)
{
  for (auto &kv : dead_)
    if (kv.second.recoverer == c.id)
      kv.second.recoverer = -1;
  if (!c.logged_in)
    return;
  c.logged_in = false;
  uint16_t u = c.user;
  // If the core has already given the slot to someone else, clearing it would take away that
  // user's locks, so the name has to match.
  if (u == LM_NONE || !lm_user_in_use(&t_, u) ||
      strcasecmp(t_.users[u].name, c.name.c_str()) != 0)
    return;
  if (c.waiting) {
    /* undo the request it waited on */
    t_.users[u].timeout = 0;
    uint8_t r[LM_REPLY_SIZE];
    l_wait(&t_, u, 1 << 20, r, sizeof r);
    c.waiting = false;
  }
  // A log name in the user's entry marks a commit under way. Clearing the user now would expose
  // half-written data to others, so the slot stays and demand_recovery asks a live client to redo
  // the log.
  if (t_.users[u].log_name != LM_NONE) {
    logf(0, "user %s went away while committing (%s): its locks stay until its log is "
            "recovered",
         c.name.c_str(), why);
    DeadUser d;
    d.kind = c.kind;
    dead_[u] = d;
    return;
  }
  LM_OPS ops = {nullptr, no_recover, nothing};
  l_clear_user(&t_, u, &ops);
}

// The one way out for a client with a connection or a core user: release, close, erase. An unknown
// id is ignored, which lets lists of ids be worked through even when an earlier drop removed one.
// References to the client are invalid afterwards.
void Server::drop(int id, const char *why)
{
  auto it = clients_.find(id);
  if (it == clients_.end())
    return;
  Client &c = it->second;
  release(c, why);
  logf(1, "client %d gone (%s)", id, why);
  if (c.fd >= 0)
    close(c.fd);
  clients_.erase(it);
}

// Asks the core again for every waiting request and sends the reply once the outcome is known.
// send_reply does not erase clients, so looping over the map is allowed; sweep removes the broken
// ones afterwards.
void Server::service_waiters()
{
  for (auto &kv : clients_) {
    Client &c = kv.second;
    if (!c.waiting)
      continue;
    uint8_t reply[LM_REPLY_SIZE] = {};
    // Whole seconds, rounded down: 2500 ms counts as 2.
    int32_t elapsed = (int32_t)((now_ms() - c.wait_start) / 1000);
    int32_t code = l_wait(&t_, c.user, elapsed, reply, sizeof reply);
    if (code == LM_WAITING)
      continue;
    c.waiting = false;
    send_reply(c, LM_MSG_LOCK, reply, sizeof reply);
  }
  sweep();
}

void Server::sweep()
{
  std::vector<std::pair<int, const char *>> gone;
  for (auto &kv : clients_)
    if (kv.second.broken != nullptr)
      gone.push_back({kv.first, kv.second.broken});
  for (auto &g : gone)
    drop(g.first, g.second);
}

// Removes clients that stall: no login, an unfinished frame or an unread reply for longer than
// net_timeout. A logged-in client that is idle or waits for a lock is left alone. As drop erases
// from the map, victims are collected first.
void Server::housekeeping()
{
  int64_t now = last_house_ = now_ms();
  int64_t limit = (int64_t)opt_.net_timeout * 1000;
  std::vector<std::pair<int, const char *>> gone;
  for (auto &kv : clients_) {
    Client &c = kv.second;
    if (c.kind == Kind::Sysv) {
      struct msqid_ds ds;
      // Message queues give no sign when a client dies, so the process and its reply queue are
      // checked here. Only ESRCH counts as gone, because kill also fails with EPERM for a live
      // process of another user.
      if ((c.pid > 0 && kill(c.pid, 0) != 0 && errno == ESRCH) ||
          msgctl(c.reply_queue, IPC_STAT, &ds) != 0)
        gone.push_back({c.id, "process gone"});
      continue;
    }
    if (!c.logged_in && now - c.since > limit)
      gone.push_back({c.id, "no login in time"});
    else if (c.len_got > 0 && now - c.frame_start > limit)
      gone.push_back({c.id, "frame not completed in time"});
    else if (c.out.size() > c.out_off && now - c.out_since > limit)
      gone.push_back({c.id, "reply not read in time"});
  }
  for (auto &g : gone)
    drop(g.first, g.second);
}

/* ---- System V --------------------------------------------------------- */

void Server::sysv_pump()
{
  for (;;) {
    SysvMsg m;
    {
      std::lock_guard<std::mutex> lock(sysv_mu_);
      if (sysv_in_.empty())
        return;
      m = std::move(sysv_in_.front());
      sysv_in_.pop_front();
    }
    on_sysv(m);
  }
}

// A login finds the client's reply queue and creates a Client; any other message is matched to an
// existing one by process id. Logins without a valid name or reply queue get no answer, since
// there is nowhere to send one.
void Server::on_sysv(SysvMsg &m)
{
  if (m.data.size() < 8 || m.data.size() > 8 + kMaxBody) {
    logf(1, "System V message of %zu bytes refused", m.data.size());
    return;
  }
  pid_t pid = (pid_t)get32(m.data.data());
  const uint8_t *body = m.data.data() + 8;
  uint32_t len = (uint32_t)m.data.size() - 8;
  if (m.mtype == LM_MSG_LOGIN) {
    if (len < kLoginUser + 2)
      return;
    char name[LM_USER_NAME_SIZE] = {};
    size_t n = strnlen((const char *)body + kLoginUser, len - kLoginUser);
    if (n == 0 || n >= LM_USER_NAME_SIZE)
      return;
    memcpy(name, body + kLoginUser, n);
    // The client's queue is found like the server's own, through ftok on directory plus name, so
    // the client must have created that file and queue before it logs in.
    std::string path = opt_.sysv + name;
    key_t key = ftok(path.c_str(), 1);
    int q = key == -1 ? -1 : msgget(key, 0);
    struct msqid_ds ds;
    if (q < 0 || msgctl(q, IPC_STAT, &ds) != 0) {
      logf(1, "login of %s: no reply queue", name);
      return;
    }
    if ((int)clients_.size() >= opt_.max_clients) {
      logf(1, "login of %s refused: %d clients already", name, opt_.max_clients);
      uint8_t reply[kLoginReply] = {};
      lm_put16(reply, 0, (uint16_t)LM_REFUSED);
      // A temporary client, never entered in clients_, lets send_reply deliver the refusal to the
      // queue.
      Client tmp;
      tmp.kind = Kind::Sysv;
      tmp.reply_queue = q;
      send_reply(tmp, LM_MSG_LOGIN, reply, sizeof reply);
      return;
    }
    Client c;
    c.id = next_id_++;
    c.kind = Kind::Sysv;
    c.reply_queue = q;
    c.pid = pid;
    c.have_uid = true;
    c.uid = ds.msg_perm.cuid;
    c.since = now_ms();
    c.peer = "pid " + std::to_string(pid);
    int id = c.id;
    clients_.emplace(id, std::move(c));
    // The reference is taken from the map because c has been moved from.
    Client &cl = clients_.at(id);
    handle_login(cl, body, len);
    // A refused login has no user slot and no descriptor, and its reply is already in the queue,
    // so erasing the entry is enough.
    if (!cl.logged_in)
      clients_.erase(id);
    return;
  }
  /* every other message acts for the client that logged in from pid (the
   * user number in the header may be an older slot: the core frees a slot
   * when its last file closes and the client gets a new one) */
  for (auto &kv : clients_) {
    Client &c = kv.second;
    if (c.kind != Kind::Sysv || c.pid != pid || !c.logged_in || c.broken != nullptr)
      continue;
    if (c.waiting) {
      logf(1, "client %d: message while waiting, ignored", c.id);
      return;
    }
    on_frame(c, (uint32_t)m.mtype, body, len);
    return;
  }
  logf(1, "System V message %ld from pid %d that is not logged in, ignored", m.mtype,
       (int)pid);
}

}  // namespace

// Parses the options, checks them and serves until stopped. Its return values are the kExit codes;
// nothing is opened before the whole command line has been accepted.
int cmd_lockmgr(const std::vector<std::string> &args)
{
  Options o;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return kExitOk;
    }
    // Takes the following argument as the value and advances i past it, so the loop does not read
    // it as an option. It returns false at the end of the list.
    auto value = [&](std::string &dst) {
      if (i + 1 >= args.size())
        return false;
      dst = args[++i];
      return true;
    };
    std::string v;
    bool ok = true;
    if (a == "--name")
      ok = value(o.name);
    else if (a == "--tcp")
      ok = value(o.tcp) && !o.tcp.empty();
    else if (a == "--unix")
      ok = value(o.unix_path) && !o.unix_path.empty();
    else if (a == "--sysv")
      ok = value(o.sysv) && !o.sysv.empty();
    else if (a == "--log-level" || a == "--max-clients" || a == "--net-timeout" ||
             a == "--socket-mode" || a == "--max-users" || a == "--max-files" ||
             a == "--max-queue") {
      ok = value(v);
      char *end = nullptr;
      long n = ok ? strtol(v.c_str(), &end, a == "--socket-mode" ? 8 : 10) : 0;
      ok = ok && !v.empty() && *end == '\0' && n >= 0;
      // Larger levels are lowered to 2 instead of being refused.
      if (ok && a == "--log-level")
        g_log_level = (int)std::min(n, 2L);
      else if (ok && a == "--max-clients")
        ok = n >= 1 && n <= 4096 && (o.max_clients = (int)n) > 0;
      else if (ok && a == "--max-users")
        ok = n >= 1 && n <= LM_USER_LIMIT && (o.max_users = (uint32_t)n) > 0;
      else if (ok && a == "--max-files")
        ok = n >= 1 && n <= LM_FILE_LIMIT && (o.max_files = (uint32_t)n) > 0;
      else if (ok && a == "--max-queue")
        ok = n >= 1 && n <= LM_QUEUE_LIMIT && (o.max_queue = (uint32_t)n) > 0;
      else if (ok && a == "--net-timeout")
        ok = n >= 1 && n <= 3600 && (o.net_timeout = (int)n) > 0;
      else if (ok)
        ok = n <= 0777 && ((o.socket_mode = (unsigned)n) & 0600) == 0600;
    } else {
      std::cerr << "hydb lockmgr: unknown option " << a << "\n" << kUsage;
      return kExitUsage;
    }
    if (!ok) {
      std::cerr << "hydb lockmgr: bad or missing value for " << a << "\n" << kUsage;
      return kExitUsage;
    }
  }
  // The name becomes the last part of the token path, so a slash in it would point to another
  // directory.
  if (o.name.empty() || o.name.size() > 255 ||
      o.name.find_first_of("/ \t") != std::string::npos) {
    std::cerr << "hydb lockmgr: --name NAME is required (no '/' or blanks)\n" << kUsage;
    return kExitUsage;
  }
  if (o.tcp.empty() && o.unix_path.empty() && o.sysv.empty()) {
    std::cerr << "hydb lockmgr: name at least one of --tcp, --unix, --sysv\n" << kUsage;
    return kExitUsage;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  // The handlers are installed before setup, so a signal during set-up is remembered in g_stop and
  // run stops without serving anyone.
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // Otherwise a write to a pipe or socket whose other end is closed would end the process;
  // ignored, it shows up as an error return.
  signal(SIGPIPE, SIG_IGN);
  Server s(o);
  int st = s.setup();
  if (st != kExitOk)
    return st;
  logf(0, "lock manager %s ready", o.name.c_str());
  return s.run();
}
