/*
 * dbl_support.h: driving communication type 4 (the lock manager over the
 * DBL file) from test processes.
 *
 * Each process is one lock-manager user: login() chooses type 4 with the
 * TAF (and so the DBL file) in a directory and logs in; the helpers send
 * messages through the task's vector (lmc_trans) with bodies built as in
 * tests/lockmgr/lm_support.h. spawn() forks a child that runs a function
 * and exits with its result; a Pipe carries single characters between
 * processes, every wait bounded so that a broken test fails instead of
 * hanging.
 */
#ifndef HYDB_TEST_DBL_SUPPORT_H
#define HYDB_TEST_DBL_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "frame.h"
#include "hydb.h"
#include "lockmgr/lm.h"
#include "lockmgr/lmc.h"
#include "lockmgr/lmcg.h"
#include "lm_support.h"

namespace dbltest {

struct Reply {
  int32_t status = 0;          /* lmc_trans's result */
  int32_t code = 0;            /* reply code (reply body offset 0) */
  std::vector<uint8_t> bytes;  /* the reply body */
};

/* A session inherited through fork belongs to the parent: the child drops
 * its copy of the descriptor (the parent's lock stays with the parent's
 * descriptor) and starts without one. */
inline void forget_inherited_session()
{
  LMCG_SESSION *s = (LMCG_SESSION *)db_global.lmc_session;
  if (s != nullptr && db_global.lmc_type == LMC_GENERAL && s->fd >= 0)
    close(s->fd);
  db_global.lmc_session = nullptr;
}

/* Chooses type 4 with the DBL file in dir and logs in as user. Returns
 * lmc_open's status (or the first failing set-up call's). */
inline void quiet_errors(int, const char *) {}

inline int32_t login(const std::string &dir, const std::string &user, bool portable = false)
{
  forget_inherited_session();
  d_set_dberr(quiet_errors);
  int32_t st = d_on_opt(IGNOREENV);
  if (st == 0)
    st = d_dbtaf((dir + "/").c_str());
  if (st == 0)
    st = d_dbuserid(user.c_str());
  if (st == 0 && portable)
    st = d_on_opt(PORTABLE);
  if (st == 0 && !portable)
    st = d_off_opt(PORTABLE);
  if (st == 0)
    st = d_lockcomm(LMC_GENERAL);
  if (st != 0)
    return st;
  db_global.use_lockmgr = 1;
  return db_global.lmc_open();
}

inline void logout()
{
  if (db_global.lmc_close != nullptr)
    db_global.lmc_close();
}

inline Reply trans(int32_t type, const std::vector<uint8_t> &body, int32_t reply_length)
{
  Reply r;
  void *b = db_global.lmc_alloc((int32_t)body.size());
  void *rep = reply_length > 0 ? db_global.lmc_alloc(reply_length) : nullptr;
  if (!body.empty())
    memcpy(b, body.data(), body.size());
  r.status = db_global.lmc_trans(type, b, (int32_t)body.size(), rep, reply_length);
  if (rep != nullptr) {
    const uint8_t *p = (const uint8_t *)rep;
    r.bytes.assign(p, p + reply_length);
    r.code = (int16_t)lm_get16(p, LM_REPLY_CODE);
  }
  db_global.lmc_free(b);
  db_global.lmc_free(rep);
  return r;
}

/* Opens the identities in mode 's' or 'x'; the file slots into *slots. */
inline Reply open_files(char mode, const std::vector<std::string> &paths,
                        std::vector<uint16_t> *slots = nullptr)
{
  Reply r = trans(LM_MSG_OPEN, lmtest::open_body(mode, paths),
                  LM_REPLY_FILES + 2 * (int32_t)paths.size());
  if (slots != nullptr && r.status == 0 && r.code == LM_DONE) {
    slots->clear();
    for (size_t i = 0; i < paths.size(); i++)
      slots->push_back(lm_get16(r.bytes.data(), LM_REPLY_FILES + 2 * (uint32_t)i));
  }
  return r;
}

/* A lock request as "0r 1w" (file slots and letters). */
inline Reply lock(const std::string &request)
{
  return trans(LM_MSG_LOCK, lmtest::lock_body(request), LM_REPLY_SIZE);
}

inline Reply free_files(const std::string &slots)
{
  return trans(LM_MSG_FREE, lmtest::list_body(slots), 0);
}

inline Reply close_files(const std::string &slots)
{
  return trans(LM_MSG_CLOSE, lmtest::list_body(slots), 0);
}

inline Reply set_timeout(int16_t seconds)
{
  std::vector<uint8_t> b;
  lmtest::put16(b, (uint16_t)seconds);
  lmtest::put16(b, 0xFFFF);
  return trans(LM_MSG_TIMEOUT, b, 0);
}

inline Reply commit(const std::string &log)
{
  std::vector<uint8_t> b(LM_LOG_NAME_SIZE, 0);
  memcpy(b.data(), log.data(), log.size());
  return trans(LM_MSG_COMMIT, b, LM_REPLY_SIZE);
}

inline Reply end_trx()
{
  return trans(LM_MSG_END, std::vector<uint8_t>(4, 0), 0);
}

inline Reply clear(const std::string &user)
{
  std::vector<uint8_t> b(LM_CLEAR_SIZE, 0);
  memcpy(b.data(), user.data(), user.size());
  return trans(LM_MSG_CLEAR, b, 0);
}

/* Status request `code` (slot, limits) with a reply of reply_length bytes. */
inline Reply status(uint16_t code, uint16_t slot, int32_t reply_length, uint16_t users = 0,
                    uint16_t files = 0)
{
  std::vector<uint8_t> b(LM_STATUS_BODY_SIZE, 0);
  lm_put16(b.data(), LM_STATUS_CODE, code);
  lm_put16(b.data(), LM_STATUS_SLOT, slot);
  lm_put16(b.data(), LM_STATUS_USER_LIMIT, users);
  lm_put16(b.data(), LM_STATUS_FILE_LIMIT, files);
  return trans(LM_MSG_STATUS, b, reply_length);
}

inline std::vector<uint8_t> read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

inline uint16_t field16(const std::vector<uint8_t> &b, size_t off)
{
  return off + 2 <= b.size() ? lm_get16(b.data(), (uint32_t)off) : 0xFFFF;
}

/* Runs fn in a child process, which exits with its result (0..255). */
inline pid_t spawn(const std::function<int()> &fn)
{
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int rc = fn();
    _exit(rc & 0xFF);
  }
  return pid;
}

/* Waits for pid: its exit code, or 128 + the signal that ended it. */
inline int reap(pid_t pid)
{
  int st = 0;
  if (waitpid(pid, &st, 0) != pid)
    return -1;
  if (WIFEXITED(st))
    return WEXITSTATUS(st);
  return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

/* One direction between two processes: single characters. */
class Pipe {
public:
  Pipe() { (void)!pipe(fd_); }
  ~Pipe()
  {
    close(fd_[0]);
    close(fd_[1]);
  }
  void put(char c) { (void)!write(fd_[1], &c, 1); }
  /* The next character, or 0 after ms milliseconds without one. */
  char get(int ms = 30000)
  {
    struct pollfd p = {fd_[0], POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return 0;
    char c = 0;
    return read(fd_[0], &c, 1) == 1 ? c : 0;
  }

private:
  int fd_[2] = {-1, -1};
};

/* Encodes a reply code (-8 .. 0) or status as a child exit code and back. */
inline int exit_of(int32_t code)
{
  return code <= 0 && code > -100 ? -code : 200;
}

}  // namespace dbltest

#endif
