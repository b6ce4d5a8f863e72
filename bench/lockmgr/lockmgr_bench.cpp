/*
 * lockmgr_bench: the round-trip cost of a lock request to `hydb lockmgr`
 * over each transport (type 6 over TCP on the loopback, type 7 over the
 * Unix socket, type 8 over System V queues), through the engine's own
 * communication vector: one lock request (message 3, answered) and one
 * free (message 4, not answered) per round.
 *
 * Then the stress workload of dbl_bench (P processes, each in a loop
 * locking one of four files for writing, waiting without limit, and
 * freeing it) through hydb lockmgr with type 7 and type 6, and through the
 * DBL lock manager (type 4, SYNCFILES on as choosing it sets), for P = 1,
 * 2 and 4: lock grants per second of all P together.
 *
 *   lockmgr_bench [ROUNDS] [SECONDS]   (defaults 20000 and 5)
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "net_support.h"
#include "scratch_dir.h"

using namespace nettest;

namespace {

/* One stress process: logs in with the type, opens four files, then locks
 * and frees one of them at random until `seconds` have passed. Returns the
 * number of grants, or -1. */
long stress_worker(int type, const std::string &tmp, const std::string &name, int proc,
                   double seconds)
{
  if (use_type(type, tmp, name, "stress" + std::to_string(proc), 0, 30) != 0)
    return -1;
  if (type == LMC_GENERAL && d_dbtaf(tmp.c_str()) != 0)
    return -1;
  if (db_global.lmc_open() != 0)
    return -1;
  Bytes open;
  if (type == LMC_GENERAL) {
    /* the DBL lock manager names files by path */
    put16(open, 0, 4);
    put16(open, 2, (uint16_t)'s');
    for (int f = 0; f < 4; f++) {
      std::string path = tmp + "file" + std::to_string(f);
      open.push_back(0);
      open.insert(open.end(), path.begin(), path.end());
      open.push_back(0);
    }
  } else {
    std::vector<Bytes> ids;
    for (uint32_t f = 1; f <= 4; f++)
      ids.push_back(type == LMC_TCP ? id152(f) : id8(f));
    open = open_body(ids);
  }
  Exchange o = exchange(LM_MSG_OPEN, open, LM_REPLY_FILES + 8);
  if (o.status != 0 || (int16_t)get16(o.reply.data()) != 0)
    return -1;
  uint16_t files[4];
  for (int f = 0; f < 4; f++)
    files[f] = get16(o.reply.data() + LM_REPLY_FILES + 2 * f);
  Bytes forever;
  put16(forever, 0, 0xFFFF); /* -1: wait without limit */
  put16(forever, 2, 0xFFFF);
  exchange(LM_MSG_TIMEOUT, forever, 0);
  srand((unsigned)getpid());
  long n = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    uint16_t file = files[rand() % 4];
    Exchange l = exchange(LM_MSG_LOCK, lock_body({{file, 'w'}}), LM_REPLY_SIZE);
    if (l.status != 0 || (int16_t)get16(l.reply.data()) != 0)
      return -1;
    exchange(LM_MSG_FREE, list_body({file}), 0);
    n++;
  }
  exchange(LM_MSG_CLOSE, list_body({files[0], files[1], files[2], files[3]}), 0);
  db_global.lmc_close();
  return n;
}

/* P stress processes at once: grants per second of all, or -1. */
double stress(int type, const std::string &tmp, const std::string &name, int procs,
              double seconds)
{
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  std::vector<pid_t> pids;
  for (int p = 0; p < procs; p++) {
    pid_t pid = fork();
    if (pid == 0) {
      db_global.lmc_session = nullptr; /* a forked child starts without one */
      long n = stress_worker(type, tmp, name, p, seconds);
      (void)!write(fds[1], &n, sizeof n);
      _exit(n < 0 ? 1 : 0);
    }
    pids.push_back(pid);
  }
  long total = 0;
  bool failed = false;
  for (int p = 0; p < procs; p++) {
    long n = -1;
    if (read(fds[0], &n, sizeof n) != (ssize_t)sizeof n || n < 0)
      failed = true;
    else
      total += n;
  }
  for (pid_t pid : pids)
    waitpid(pid, nullptr, 0);
  close(fds[0]);
  close(fds[1]);
  return failed ? -1 : (double)total / seconds;
}

}  // namespace

int main(int argc, char **argv)
{
  int rounds = argc > 1 ? atoi(argv[1]) : 20000;
  double seconds = argc > 2 ? atof(argv[2]) : 5.0;
  d_set_dberr([](int, const char *) {});
  ScratchDir dir("hydb_lmbench_");
  std::string tmp = dir.path() + "/";
  LockmgrProcess server(HYDB_CLI,
                        {"--name", "lm1", "--unix", tmp + "lm1", "--tcp", "0", "--sysv", tmp,
                         "--log-level", "0"},
                        tmp + "server.log");
  if (!server.ready()) {
    fprintf(stderr, "server did not start:\n%s", server.log().c_str());
    return 1;
  }
  printf("%-28s %10s %14s\n", "transport", "rounds", "us per lock");
  struct Case {
    const char *what;
    int type;
  } cases[] = {{"type 6 (TCP loopback)", LMC_TCP},
               {"type 7 (Unix socket)", LMC_IP},
               {"type 8 (System V queues)", LMC_SEMAPHORE}};
  auto lockmgr_name = [&](int type) {
    return type == LMC_TCP ? "127.0.0.1:" + std::to_string(server.port()) : std::string("lm1");
  };
  for (const Case &c : cases) {
    std::string name = lockmgr_name(c.type);
    if (use_type(c.type, tmp, name, "bench", 10, 30) != 0 || db_global.lmc_open() != 0) {
      fprintf(stderr, "%s: cannot connect\n", c.what);
      return 1;
    }
    Exchange o = exchange(LM_MSG_OPEN, open_body({c.type == LMC_TCP ? id152(1) : id8(1)}),
                          LM_REPLY_FILES + 2);
    uint16_t file = get16(o.reply.data() + LM_REPLY_FILES);
    Bytes lock = lock_body({{file, 'w'}}), free = list_body({file});
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
      Exchange l = exchange(LM_MSG_LOCK, lock, LM_REPLY_SIZE);
      if (l.status != 0 || get16(l.reply.data()) != 0) {
        fprintf(stderr, "%s: lock failed at round %d\n", c.what, i);
        return 1;
      }
      exchange(LM_MSG_FREE, free, 0);
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                          start)
                    .count() /
                rounds;
    printf("%-28s %10d %14.2f\n", c.what, rounds, us);
    db_global.lmc_close();
  }

  printf("\n%-28s %10s %14s\n", "stress (grants/s)", "processes", "grants/s");
  const Case stress_cases[] = {{"type 4 (DBL file)", LMC_GENERAL},
                               {"type 7 (Unix socket)", LMC_IP},
                               {"type 6 (TCP loopback)", LMC_TCP}};
  for (const Case &c : stress_cases) {
    for (int procs = 1; procs <= 4; procs *= 2) {
      double rate = stress(c.type, tmp, lockmgr_name(c.type), procs, seconds);
      if (rate < 0) {
        fprintf(stderr, "%s: stress %d failed\n", c.what, procs);
        return 1;
      }
      printf("%-28s %10d %14.0f\n", c.what, procs, rate);
      fflush(stdout);
    }
  }
  return server.stop() == 0 ? 0 : 1;
}
