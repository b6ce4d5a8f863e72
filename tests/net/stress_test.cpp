/*
 * Processes sharing a database through `hydb lockmgr` (type 7): workers
 * move amounts between accounts under write locks and check the total
 * under read locks; now and then one is killed with SIGKILL and started
 * again under its user id (the server releases it when its connection
 * ends, or has its commit redone by the next client first). Every grant
 * goes to the worker's grant log, and the audit finds no two conflicting
 * grants at once. At the end the total holds and hydb check is clean.
 *
 * CI: 3 workers for about 5 seconds; HYDB_DEEP=1: 8 workers for a minute.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <random>

#include "dbl_support.h"
#include "grant_audit.h"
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
  std::string audit_name(int proc, int generation) const
  {
    return path(("audit." + std::to_string(proc) + "." + std::to_string(generation)).c_str());
  }

  int worker(int proc, int generation, int64_t until)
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
    dbltest::GrantLog log(audit_name(proc, generation));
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
      log.granted(writes ? 'w' : 'r');
      if (writes) {
        int32_t a = 1 + (int32_t)(rng() % ACCOUNTS), b = a % ACCOUNTS + 1, ra[2], rb[2];
        if (d_keyfind(F_ID, &a, 0) != 0 || d_recread(ra, 0) != 0 ||
            (ra[1] -= 7, d_recwrite(ra, 0)) != 0 || d_keyfind(F_ID, &b, 0) != 0 ||
            d_recread(rb, 0) != 0 || (rb[1] += 7, d_recwrite(rb, 0)) != 0)
          rc = 13;
        log.freeing();
        if ((rc != 0 ? d_trabort() : d_trend()) != 0 && rc == 0)
          rc = 15;
      } else {
        if (total() != TOTAL)
          rc = 14;
        log.freeing();
        d_freeall();
      }
    }
    d_close();
    return rc;
  }
};

/* The audit itself: what counts as a conflict, and a killed worker's
 * grant that was never freed. */
TEST_F(NetStress, TheGrantAuditCountsOverlapsWithAWriteOfTwoProcesses)
{
  struct Case {
    const char *first, *second; /* log lines of process 0 and 1 */
    int64_t second_ended;       /* process 1 killed at */
    int conflicts, unfinished;
  };
  const Case cases[] = {
      {"G r 10\nF 20\n", "G r 15\nF 25\n", 0, 0, 0},
      {"G r 10\nF 20\n", "G w 15\nF 25\n", 0, 1, 0},
      {"G w 10\nF 20\n", "G w 20\nF 25\n", 0, 0, 0},
      {"G w 10\nF 20\nG w 30\nF 40\n", "G w 21\nF 29\nG r 35\nF 36\n", 0, 1, 0},
      {"G w 30\nF 40\n", "G r 10\n", 35, 1, 0},
      {"G w 30\nF 40\n", "G r 10\n", 30, 0, 0},
      {"G w 30\nF 40\n", "G r 10\n", 0, 0, 1},
  };
  for (const Case &c : cases) {
    std::vector<dbltest::GrantLogFile> logs;
    const char *text[2] = {c.first, c.second};
    for (int p = 0; p < 2; p++) {
      std::string name = path(("audit." + std::to_string(p)).c_str());
      std::ofstream(name, std::ios::trunc) << text[p];
      logs.push_back({p, name, p == 1 ? c.second_ended : 0});
    }
    dbltest::AuditResult r = dbltest::audit_grants(logs);
    EXPECT_EQ(r.conflicts, c.conflicts) << c.first << "|" << c.second;
    EXPECT_EQ(r.unfinished, c.unfinished) << c.first << "|" << c.second;
  }
}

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
  std::vector<int> generation(procs, 0);
  for (int p = 0; p < procs; p++)
    pids[p] = dbltest::spawn([&, p]() { return worker(p, 0, until); });
  /* a killed worker's last grant is held at least until the kill (the
   * server releases it once the connection ends) */
  std::map<std::pair<int, int>, int64_t> killed;
  std::mt19937 rng(4242);
  int kills = 0;
  while (now_ms() + 1500 < until) {
    usleep(400000 + (useconds_t)(rng() % 600000));
    int p = (int)(rng() % procs);
    killed[{p, generation[p]}] = dbltest::audit_clock_ns();
    kill(pids[p], SIGKILL);
    int code = dbltest::reap(pids[p]);
    ASSERT_TRUE(code == 128 + SIGKILL || code == 0) << "worker " << p << ": " << code;
    kills++;
    int g = ++generation[p];
    pids[p] = dbltest::spawn([&, p, g]() { return worker(p, g, until); });
  }
  for (int p = 0; p < procs; p++)
    EXPECT_EQ(dbltest::reap(pids[p]), 0) << "worker " << p << "\n" << server->log();
  RecordProperty("kills", kills);

  std::vector<dbltest::GrantLogFile> logs;
  for (int p = 0; p < procs; p++)
    for (int g = 0; g <= generation[p]; g++) {
      auto it = killed.find({p, g});
      logs.push_back({p, audit_name(p, g), it == killed.end() ? 0 : it->second});
    }
  dbltest::AuditResult audit = dbltest::audit_grants(logs);
  EXPECT_EQ(audit.unfinished, 0) << "a grant without its free in a worker that was not killed";
  EXPECT_EQ(audit.conflicts, 0) << "two conflicting grants at once";
  EXPECT_GT(audit.writes, 0);
  EXPECT_GT((int)audit.grants.size() - audit.writes, 0);
  RecordProperty("grants", (int)audit.grants.size());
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
