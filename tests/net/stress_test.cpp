/*
 * Processes sharing a database through `hydb lockmgr` (type 7): workers
 * move amounts between accounts under write locks and check the total
 * under read locks; now and then one is killed with SIGKILL and started
 * again under its user id (the server releases it when its connection
 * ends, or has its commit redone by the next client first). At the end
 * the total holds and hydb check is clean.
 *
 * CI: 3 workers for about 5 seconds; HYDB_DEEP=1: 8 workers for a minute.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <random>

#include "dbl_support.h"
#include "net_support.h"
#include "run_command.h"
#include "session_fixture.h"

namespace {

using sestest::ACCOUNT;
using sestest::F_ID;

const int32_t ACCOUNTS = 10;
const int32_t TOTAL = ACCOUNTS * 1000;

int64_t now_ms()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

class NetStress : public sestest::SessionDb {
protected:
  std::string tmp;
  std::unique_ptr<nettest::LockmgrProcess> server;

  int32_t use(const std::string &user)
  {
    db_global.lmc_session = nullptr; /* a forked child starts without one */
    db_global.lm_session_open = 0;
    d_set_dberr(dbltest::quiet_errors);
    int32_t st = d_off_opt(NOTAF);
    if (st == 0)
      st = d_dbtaf(tmp.c_str());
    if (st == 0)
      st = d_lockcomm(LMC_IP);
    if (st == 0)
      st = d_lockmgr("lm1");
    if (st == 0)
      st = d_dbtmp(tmp.c_str());
    if (st == 0)
      st = d_dbuserid(user.c_str());
    return st;
  }

  /* Sum of the balances in key order, or -1 when the scan does not meet
   * every account once. */
  static int64_t total()
  {
    int64_t sum = 0;
    int32_t seen = 0, rec[2];
    for (int st = d_keyfrst(F_ID, 0); st == 0; st = d_keynext(F_ID, 0)) {
      if (d_recread(rec, 0) != 0 || rec[0] != ++seen)
        return -1;
      sum += rec[1];
    }
    return seen == ACCOUNTS ? sum : -1;
  }

  /* Exit codes: 0 done, 11 open, 12 lock, 13 transfer, 14 a wrong total,
   * 15 the commit. */
  int worker(int proc, int64_t until)
  {
    if (use("w" + std::to_string(proc)) != 0)
      return 11;
    /* a killed predecessor's id is free once the server has let it go */
    int32_t st = S_DUPUSERID;
    for (int tries = 0; tries < 200 && st == S_DUPUSERID; tries++)
      if ((st = d_open(path("acct").c_str(), "s")) == S_DUPUSERID)
        usleep(20000);
    if (st != 0 || d_timeout(1) != 0)
      return 11;
    std::mt19937 rng((unsigned)getpid());
    int rc = 0;
    while (rc == 0 && now_ms() < until) {
      bool writes = rng() % 3 != 0;
      if (writes && d_trbegin("xfer") != 0)
        return 13;
      LOCK_REQ req[2] = {{ACCOUNT, writes ? 'w' : 'r'}, {30000 + F_ID, 'r'}};
      st = d_lock(2, req, 0);
      if (st == S_UNAVAIL) {
        if (writes)
          d_trabort();
        continue;
      }
      if (st != 0)
        return 12;
      if (writes) {
        int32_t a = 1 + (int32_t)(rng() % ACCOUNTS), b = a % ACCOUNTS + 1, ra[2], rb[2];
        if (d_keyfind(F_ID, &a, 0) != 0 || d_recread(ra, 0) != 0 ||
            (ra[1] -= 7, d_recwrite(ra, 0)) != 0 || d_keyfind(F_ID, &b, 0) != 0 ||
            d_recread(rb, 0) != 0 || (rb[1] += 7, d_recwrite(rb, 0)) != 0)
          rc = 13;
        if ((rc != 0 ? d_trabort() : d_trend()) != 0 && rc == 0)
          rc = 15;
      } else {
        if (total() != TOTAL)
          rc = 14;
        d_freeall();
      }
    }
    d_close();
    return rc;
  }
};

TEST_F(NetStress, TransfersThroughTheServerKeepTheTotalWhileWorkersDie)
{
  tmp = dir + "/";
  const bool deep = getenv("HYDB_DEEP") != nullptr;
  const int procs = deep ? 8 : 3;
  const int64_t run_ms = deep ? 60000 : 5000;
  ASSERT_EQ(d_open(path("acct").c_str(), "o"), 0);
  for (int32_t id = 1; id <= ACCOUNTS; id++)
    ASSERT_EQ(store_account(id, 1000), 0);
  ASSERT_EQ(d_close(), 0);
  server = std::make_unique<nettest::LockmgrProcess>(
      HYDB_CLI, std::vector<std::string>{"--name", "lm1", "--unix", tmp + "lm1"},
      tmp + "server.log");
  ASSERT_TRUE(server->ready()) << server->log();

  const int64_t until = now_ms() + run_ms;
  std::vector<pid_t> pids(procs);
  for (int p = 0; p < procs; p++)
    pids[p] = dbltest::spawn([&, p]() { return worker(p, until); });
  std::mt19937 rng(4242);
  int kills = 0;
  while (now_ms() + 1500 < until) {
    usleep(400000 + (useconds_t)(rng() % 600000));
    int p = (int)(rng() % procs);
    kill(pids[p], SIGKILL);
    int code = dbltest::reap(pids[p]);
    ASSERT_TRUE(code == 128 + SIGKILL || code == 0) << "worker " << p << ": " << code;
    kills++;
    pids[p] = dbltest::spawn([&, p]() { return worker(p, until); });
  }
  for (int p = 0; p < procs; p++)
    EXPECT_EQ(dbltest::reap(pids[p]), 0) << "worker " << p << "\n" << server->log();
  RecordProperty("kills", kills);
  EXPECT_EQ(server->stop(), 0) << server->log();

  /* one-user mode: a killed worker's commit may still wait in the TAF and
   * is redone by this open */
  ASSERT_EQ(d_lockcomm(LMC_NONE), 0);
  ASSERT_EQ(d_open(path("acct").c_str(), "o"), 0);
  EXPECT_EQ(total(), TOTAL);
  EXPECT_EQ(d_close(), 0);
  hydbtest::CommandRun check =
      hydbtest::run_command(std::string(HYDB_CLI) + " check acct -d " + dir + " 2>&1 </dev/null");
  EXPECT_EQ(check.exit_code, 0) << check.out;
}

}  // namespace
