/*
 * dbl_bench: the lock manager over the DBL file (communication type 4).
 *
 *   roundtrip        one process alone: a write lock and its free (two
 *                    messages, each a locked read and write of the DBL
 *                    file), per cycle
 *   roundtrip+idle   the same with a second, idle user logged in (the nap
 *                    floor of several users applies)
 *   stress P         P processes (1, 2, 4, 8), each in a loop locking one of
 *                    four files for writing (waiting without limit) and
 *                    freeing it: lock grants per second in total
 *
 * Usage: dbl_bench [cycles] [seconds]   (defaults 2000 and 5)
 * Files live in a temporary directory that is removed at the end.
 */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "frame.h"
#include "lockmgr/lm.h"
#include "lockmgr/lmc.h"

static double now(void)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void quiet(int, const char *) {}

static char dir[64];

/* Logs in as user and opens four identities; 0 or a status. */
static int32_t start(const char *user)
{
  char taf[80];
  snprintf(taf, sizeof taf, "%s/", dir);
  d_set_dberr(quiet);
  d_on_opt(IGNOREENV);
  if (d_dbtaf(taf) != 0 || d_dbuserid(user) != 0 || d_lockcomm(LMC_GENERAL) != 0)
    return -1;
  db_global.use_lockmgr = 1;
  int32_t st = db_global.lmc_open();
  if (st != 0)
    return st;
  uint8_t *body = (uint8_t *)db_global.lmc_alloc(256);
  uint8_t *reply = (uint8_t *)db_global.lmc_alloc(64);
  uint32_t at = 4;
  lm_put16(body, 0, 4);
  lm_put16(body, 2, (uint16_t)'s');
  for (int f = 0; f < 4; f++) {
    int n = snprintf((char *)body + at + 1, 64, "%s/file%d", dir, f);
    body[at] = 0;
    at += 1 + (uint32_t)n + 1;
  }
  st = db_global.lmc_trans(LM_MSG_OPEN, body, (int32_t)at, reply, 64);
  if (st == 0 && (int16_t)lm_get16(reply, 0) != LM_DONE)
    st = -2;
  db_global.lmc_free(body);
  db_global.lmc_free(reply);
  return st;
}

static int32_t lock_free(uint16_t file)
{
  uint8_t *body = (uint8_t *)db_global.lmc_alloc(8);
  uint8_t *reply = (uint8_t *)db_global.lmc_alloc(LM_REPLY_SIZE);
  lm_put16(body, 0, 1);
  lm_put16(body, 2, file);
  lm_put16(body, 4, (uint16_t)'w');
  int32_t st = db_global.lmc_trans(LM_MSG_LOCK, body, 6, reply, LM_REPLY_SIZE);
  if (st == 0 && (int16_t)lm_get16(reply, 0) != LM_DONE)
    st = -3;
  if (st == 0)
    st = db_global.lmc_trans(LM_MSG_FREE, body, 4, nullptr, 0);
  db_global.lmc_free(body);
  db_global.lmc_free(reply);
  return st;
}

/* Closes the four identities (so that the logout frees the user slot) and
 * logs out. */
static void finish(void)
{
  uint8_t *body = (uint8_t *)db_global.lmc_alloc(12);
  lm_put16(body, 0, 4);
  for (uint16_t f = 0; f < 4; f++)
    lm_put16(body, 2 + 2u * f, f);
  db_global.lmc_trans(LM_MSG_CLOSE, body, 10, nullptr, 0);
  db_global.lmc_free(body);
  db_global.lmc_close();
}

static void set_timeout(int16_t seconds)
{
  uint8_t *body = (uint8_t *)db_global.lmc_alloc(4);
  lm_put16(body, 0, (uint16_t)seconds);
  lm_put16(body, 2, 0xFFFF);
  db_global.lmc_trans(LM_MSG_TIMEOUT, body, 4, nullptr, 0);
  db_global.lmc_free(body);
}

static void report(const char *name, long n, double seconds)
{
  printf("%-20s %8ld ops %8.3f s %12.1f us/op %10.0f ops/s\n", name, n, seconds,
         seconds * 1e6 / (double)n, (double)n / seconds);
  fflush(stdout);
}

static void roundtrip(const char *name, long cycles)
{
  pid_t pid = fork();
  if (pid == 0) {
    if (start("bench0") != 0)
      _exit(1);
    double t0 = now();
    for (long i = 0; i < cycles; i++)
      if (lock_free(0) != 0)
        _exit(2);
    report(name, cycles, now() - t0);
    finish();
    _exit(0);
  }
  int st;
  waitpid(pid, &st, 0);
}

static void stress(int procs, double seconds)
{
  int fds[2];
  if (pipe(fds) != 0)
    return;
  pid_t pids[8];
  for (int p = 0; p < procs; p++) {
    pids[p] = fork();
    if (pids[p] == 0) {
      char user[16];
      snprintf(user, sizeof user, "stress%d", p);
      if (start(user) != 0)
        _exit(1);
      set_timeout(-1);
      srand((unsigned)getpid());
      long n = 0;
      double end = now() + seconds;
      while (now() < end) {
        if (lock_free((uint16_t)(rand() % 4)) != 0)
          _exit(2);
        n++;
      }
      finish();
      (void)!write(fds[1], &n, sizeof n);
      _exit(0);
    }
  }
  long total = 0;
  for (int p = 0; p < procs; p++) {
    long n = 0;
    if (read(fds[0], &n, sizeof n) == (ssize_t)sizeof n)
      total += n;
  }
  for (int p = 0; p < procs; p++) {
    int st;
    waitpid(pids[p], &st, 0);
  }
  close(fds[0]);
  close(fds[1]);
  char name[32];
  snprintf(name, sizeof name, "stress %d", procs);
  report(name, total, seconds);
}

int main(int argc, char **argv)
{
  long cycles = argc > 1 ? atol(argv[1]) : 2000;
  double seconds = argc > 2 ? atof(argv[2]) : 5.0;
  snprintf(dir, sizeof dir, "/tmp/hydb_dblbench_XXXXXX");
  if (mkdtemp(dir) == nullptr)
    return 1;
  roundtrip("roundtrip", cycles);
  /* a second user logged in and idle */
  int go[2];
  if (pipe(go) != 0)
    return 1;
  pid_t idle = fork();
  if (idle == 0) {
    if (start("idle") != 0)
      _exit(1);
    char c;
    (void)!read(go[0], &c, 1);
    finish();
    _exit(0);
  }
  usleep(200000);
  roundtrip("roundtrip+idle", cycles / 10 > 0 ? cycles / 10 : 1);
  (void)!write(go[1], "q", 1);
  int st;
  waitpid(idle, &st, 0);
  for (int procs = 1; procs <= 8; procs *= 2)
    stress(procs, seconds);
  char cmd[96];
  snprintf(cmd, sizeof cmd, "rm -rf %s", dir);
  return system(cmd) == 0 ? 0 : 1;
}
