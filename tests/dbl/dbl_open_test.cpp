/*
 * Databases shared by processes through the public API over the DBL file
 * (type 4): shared and exclusive opens in several processes, a user id in
 * use, and a process that dies in the middle of a commit, cleared with
 * d_lmclear (its log redone).
 */
#include <gtest/gtest.h>

#include "dbl_support.h"
#include "session_fixture.h"

namespace {

using namespace dbltest;
using sestest::ACCOUNT;
using sestest::F_ID;

class DblOpen : public sestest::SessionDb {
protected:
  std::string dbl() const { return path("lockmgr.dbl"); }

  /* In a child: type 4, TAF and logs in the scratch directory, user id. */
  int32_t use_dbl(const char *user)
  {
    forget_inherited_session();
    int32_t st = d_dbtaf((dir + "/").c_str());
    if (st == 0)
      st = d_dblog((dir + "/").c_str());
    if (st == 0)
      st = d_lockcomm(LMC_GENERAL);
    if (st == 0)
      st = d_dbuserid(user);
    return st;
  }

  /* A child that opens acct in mode as user, tells 'o' (or 'n') and keeps
   * it open until told 'q'. Exits with the open's status. */
  pid_t holder(const char *user, const char *mode, Pipe &told, Pipe &go)
  {
    return spawn([=, this, &told, &go]() {
      int32_t st = use_dbl(user);
      if (st == 0)
        st = d_open(path("acct").c_str(), mode);
      told.put(st == 0 ? 'o' : 'n');
      if (st == 0) {
        go.get();
        d_close();
      }
      return exit_of(st);
    });
  }

  std::vector<uint16_t> counts() const
  {
    std::vector<uint8_t> b = read_file(dbl());
    return {field16(b, 4), field16(b, 6), field16(b, 8)};
  }
};

TEST_F(DblOpen, ProcessesShareADatabaseAndTheLastCloseEmptiesTheTables)
{
  Pipe told, go;
  pid_t a = holder("ua", "s", told, go);
  ASSERT_EQ(told.get(), 'o');
  pid_t b = holder("ub", "s", told, go);
  ASSERT_EQ(told.get(), 'o');
  EXPECT_EQ(counts()[0], 2) << "both users logged in at the DBL file";
  go.put('q');
  go.put('q');
  EXPECT_EQ(reap(a), 0);
  EXPECT_EQ(reap(b), 0);
  EXPECT_EQ(counts(), (std::vector<uint16_t>{0, 0, 0}));
}

TEST_F(DblOpen, AUserIdInUseAndAnExclusiveOpeningAreRefused)
{
  Pipe told, go;
  pid_t a = holder("ua", "x", told, go);
  ASSERT_EQ(told.get(), 'o');
  pid_t twin = spawn([&]() {
    d_set_dberr(quiet_errors);
    int32_t st = use_dbl("ua");
    return exit_of(st == 0 ? d_open(path("acct").c_str(), "s") : st);
  });
  EXPECT_EQ(reap(twin), exit_of(S_DUPUSERID));
  pid_t other = spawn([&]() {
    d_set_dberr(quiet_errors);
    int32_t st = use_dbl("ub");
    if (st == 0)
      st = d_open(path("acct").c_str(), "s");
    if (st == 0)
      d_close();
    return st == 0 ? 0 : 1;
  });
  EXPECT_EQ(reap(other), 1) << "a shared open beside an exclusive one";
  go.put('q');
  EXPECT_EQ(reap(a), 0);
}

/* Error handler of the dying child: the commit's test interrupt (-916),
 * after the lock manager was told of the log, is where it dies. */
void die_at_commit(int code, const char *)
{
  if (code == S_DEBUG)
    kill(getpid(), SIGKILL);
}

TEST_F(DblOpen, AProcessKilledBetweenCommitAndEndIsClearedAndItsLogRedone)
{
  /* with the TAF in use: type 4 lists no log there, the DBL file names it */
  ASSERT_EQ(d_off_opt(NOTAF), 0);
  Pipe told, go;
  /* a live user of the same lock manager that opened nothing */
  pid_t alive = spawn([&]() {
    int32_t st = login(dir, "alive");
    told.put(st == 0 ? 'o' : 'n');
    go.get();
    logout();
    return exit_of(st);
  });
  ASSERT_EQ(told.get(), 'o');
  pid_t dying = spawn([&]() {
    if (use_dbl("dying") != 0 || d_open(path("acct").c_str(), "x") != 0)
      return 251;
    d_set_dberr(die_at_commit);
    d_on_opt(TXTEST);
    sestest::SessionDb::store_account(41, 410);
    return 252;  /* not reached: killed in the commit */
  });
  EXPECT_EQ(reap(dying), 128 + SIGKILL);

  ASSERT_EQ(use_dbl("clearer"), 0);
  d_set_dberr(quiet_errors);
  EXPECT_EQ(d_lmclear("alive", "", LMC_GENERAL), S_DUPUSERID) << "a live process is not cleared";
  EXPECT_EQ(d_lmclear("dying", "", LMC_GENERAL), 0);
  EXPECT_EQ(d_lmclear("dying", "", LMC_GENERAL), S_UNAVAIL) << "already gone";
  go.put('q');
  EXPECT_EQ(reap(alive), 0);

  /* the record of the transaction that had committed is there */
  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0);
  int32_t id = 41;
  EXPECT_EQ(d_keyfind(F_ID, &id, 0), 0);
  int32_t rec[2] = {0, 0};
  EXPECT_EQ(d_recread(rec, 0), 0);
  EXPECT_EQ(rec[1], 410);
  EXPECT_EQ(d_close(), 0);
  EXPECT_EQ(counts(), (std::vector<uint16_t>{0, 0, 0}));
  (void)ACCOUNT;
}

}  // namespace
