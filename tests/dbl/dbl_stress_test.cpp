/*
 * Stress through the public API over the DBL file: worker processes move
 * amounts between accounts (a fixed total) under write locks and check the
 * total under read locks; now and then one is killed with SIGKILL,
 * cleared with d_lmclear and started again. Every grant is logged by its
 * process (the time after d_lock returned, the time before the free), and
 * the audit finds no two conflicting grants at once. At the end the total
 * holds, hydb check is clean and the DBL file holds empty tables.
 *
 * CI: 4 workers for about 10 seconds; HYDB_DEEP=1: 8 workers for a minute.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "dbl_support.h"
#include "grant_audit.h"
#include "run_command.h"
#include "session_fixture.h"

namespace {

using namespace dbltest;
using sestest::ACCOUNT;
using sestest::F_ID;

const int32_t ACCOUNTS = 20;
const int32_t START_BALANCE = 1000;
const int32_t TOTAL = ACCOUNTS * START_BALANCE;
const int32_t KEY_ID = 30000 + F_ID;

int64_t now_ns()
{
  return audit_clock_ns();
}

class DblStress : public sestest::SessionDb {
protected:
  int32_t use_dbl(const std::string &user)
  {
    forget_inherited_session();
    d_set_dberr(quiet_errors);
    int32_t st = d_dbtaf((dir + "/").c_str());
    if (st == 0)
      st = d_dblog((dir + "/").c_str());
    if (st == 0)
      st = d_lockcomm(LMC_GENERAL);
    if (st == 0)
      st = d_dbuserid(user.c_str());
    return st;
  }

  std::string audit_name(int proc, int generation) const
  {
    return path(("audit." + std::to_string(proc) + "." + std::to_string(generation)).c_str());
  }

  /* Sum of all balances, or -1 when an account cannot be read. */
  static int64_t total()
  {
    int64_t sum = 0;
    for (int32_t id = 1; id <= ACCOUNTS; id++) {
      int32_t rec[2];
      if (d_keyfind(F_ID, &id, 0) != 0 || d_recread(rec, 0) != 0)
        return -1;
      sum += rec[1];
    }
    return sum;
  }

  static int32_t transfer(std::mt19937 &rng)
  {
    int32_t a = 1 + (int32_t)(rng() % ACCOUNTS), b = 1 + (int32_t)(rng() % ACCOUNTS);
    if (a == b)
      b = a % ACCOUNTS + 1;
    int32_t amount = (int32_t)(rng() % 50);
    int32_t ra[2], rb[2];
    int32_t st = 0;
    if ((st = d_keyfind(F_ID, &a, 0)) == 0 && (st = d_recread(ra, 0)) == 0) {
      ra[1] -= amount;
      st = d_recwrite(ra, 0);
    }
    if (st == 0 && (st = d_keyfind(F_ID, &b, 0)) == 0 && (st = d_recread(rb, 0)) == 0) {
      rb[1] += amount;
      st = d_recwrite(rb, 0);
    }
    return st;
  }

  /* A worker until `until` (CLOCK_MONOTONIC ns). Exit codes: 0 done, 10+
   * a failure (11 open, 12 lock, 13 transfer, 14 a wrong total, 15 the
   * commit). */
  int worker(int proc, int generation, int64_t until)
  {
    if (use_dbl("w" + std::to_string(proc)) != 0 || d_open(path("acct").c_str(), "s") != 0)
      return 11;
    GrantLog log(audit_name(proc, generation));
    std::mt19937 rng((unsigned)(getpid() * 7919 + generation));
    int rc = 0;
    while (rc == 0 && now_ns() < until) {
      bool writes = rng() % 3 != 0;
      LOCK_REQ req[2] = {{ACCOUNT, writes ? 'w' : 'r'}, {KEY_ID, 'r'}};
      /* write locks are taken inside the transaction, which frees them */
      if (writes && d_trbegin("xfer") != 0) {
        rc = 13;
        break;
      }
      int32_t st = d_lock(2, req, 0);
      if (st == S_UNAVAIL) {
        if (writes)
          d_trabort();
        continue;
      }
      if (st != 0) {
        char line[32];
        int n = snprintf(line, sizeof line, "d_lock: %d\n", (int)st);
        (void)!write(2, line, (size_t)n);
        rc = 12;
        break;
      }
      log.granted(writes ? 'w' : 'r');
      if (writes && transfer(rng) != 0)
        rc = 13;
      if (!writes && total() != TOTAL)
        rc = 14;
      log.freeing();
      if (writes && (rc != 0 ? d_trabort() : d_trend()) != 0 && rc == 0)
        rc = 15;
      d_freeall();
    }
    d_close();
    return rc;
  }
};

TEST_F(DblStress, TransfersKeepTheTotalAndNoTwoConflictingGrantsOverlap)
{
  const bool deep = getenv("HYDB_DEEP") != nullptr;
  const int procs = getenv("DBL_PROCS") ? atoi(getenv("DBL_PROCS")) : deep ? 8 : 4;
  const int64_t run_ns = (deep ? 60 : 10) * 1000000000ll;

  ASSERT_EQ(d_open(path("acct").c_str(), "o"), 0);
  for (int32_t id = 1; id <= ACCOUNTS; id++)
    ASSERT_EQ(store_account(id, START_BALANCE), 0);
  ASSERT_EQ(d_close(), 0);

  const int64_t until = now_ns() + run_ns;
  std::vector<pid_t> pids(procs);
  std::vector<int> generation(procs, 0);
  for (int p = 0; p < procs; p++)
    pids[p] = spawn([&, p]() { return worker(p, 0, until); });

  /* kill and restart a random worker now and then; the cleared holder's
   * last grant ends, at the latest, when its clearing began */
  std::map<std::pair<int, int>, int64_t> cleared;
  std::mt19937 rng(4242);
  ASSERT_EQ(use_dbl("auditor"), 0);
  int kills = 0;
  while (now_ns() + 1500000000ll < until) {
    usleep(500000 + (useconds_t)(rng() % 1000000));
    int p = (int)(rng() % procs);
    kill(pids[p], SIGKILL);
    int code = reap(pids[p]);
    ASSERT_TRUE(code == 128 + SIGKILL || code == 0) << "worker " << p << " exited with " << code;
    cleared[{p, generation[p]}] = now_ns();
    int32_t st = d_lmclear(("w" + std::to_string(p)).c_str(), "", LMC_GENERAL);
    ASSERT_TRUE(st == 0 || st == S_UNAVAIL) << st;
    kills++;
    int g = ++generation[p];
    pids[p] = spawn([&, p, g]() { return worker(p, g, until); });
  }
  for (int p = 0; p < procs; p++)
    EXPECT_EQ(reap(pids[p]), 0) << "worker " << p;

  /* the audit */
  std::vector<GrantLogFile> logs;
  for (int p = 0; p < procs; p++)
    for (int g = 0; g <= generation[p]; g++) {
      auto it = cleared.find({p, g});
      logs.push_back({p, audit_name(p, g), it == cleared.end() ? 0 : it->second});
    }
  AuditResult audit = audit_grants(logs);
  EXPECT_EQ(audit.unfinished, 0) << "a grant without its free in a worker that was not killed";
  EXPECT_EQ(audit.conflicts, 0);
  EXPECT_GT(audit.writes, 0);
  EXPECT_GT((int)audit.grants.size() - audit.writes, 0);
  RecordProperty("grants", (int)audit.grants.size());
  RecordProperty("kills", kills);

  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0);
  EXPECT_EQ(total(), TOTAL);
  EXPECT_EQ(d_close(), 0);
  hydbtest::CommandRun check =
      hydbtest::run_command(std::string(HYDB_CLI) + " check acct -d " + dir + " 2>&1 </dev/null");
  EXPECT_EQ(check.exit_code, 0) << check.out;
  std::vector<uint8_t> b = read_file(path("lockmgr.dbl"));
  EXPECT_EQ((std::vector<uint16_t>{field16(b, 4), field16(b, 6), field16(b, 8)}),
            (std::vector<uint16_t>{0, 0, 0}));
}

}  // namespace
