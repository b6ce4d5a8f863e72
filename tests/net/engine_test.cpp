/*
 * The engine's own clients of types 6, 7 and 8 through the public API:
 * databases opened, written and closed by two processes that share them
 * through `hydb lockmgr`.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net_support.h"
#include "session_fixture.h"

using namespace nettest;

namespace {

const std::string kProgram = HYDB_CLI;

class NetEngine : public sestest::SessionDb, public ::testing::WithParamInterface<int> {
protected:
  std::unique_ptr<LockmgrProcess> server;
  std::string tmp;

  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(SessionDb::SetUp());
    tmp = dir + "/";
    server = std::make_unique<LockmgrProcess>(
        kProgram,
        std::vector<std::string>{"--name", "lm1", "--unix", tmp + "lm1", "--tcp", "0", "--sysv",
                                 tmp},
        tmp + "server.log");
    ASSERT_TRUE(server->ready()) << server->log();
    ASSERT_NO_FATAL_FAILURE(start_child());
  }
  void TearDown() override
  {
    stop_child();
    d_close();
    EXPECT_EQ(db_global.lmc_session, nullptr);
    EXPECT_EQ(server->stop(), 0) << server->log();
    SessionDb::TearDown();
  }
  std::string name() const
  {
    return GetParam() == LMC_TCP ? "127.0.0.1:" + std::to_string(server->port()) : "lm1";
  }
  /* Chooses the test's type, lock manager and user. */
  int use(const char *user)
  {
    int st = d_lockcomm(GetParam());
    if (st == 0)
      st = d_lockmgr(name().c_str());
    if (st == 0)
      st = d_dbtmp(tmp.c_str());
    if (st == 0)
      st = d_dbuserid(user);
    /* a TAF shared by both processes (its identity goes with the login) */
    if (st == 0)
      st = d_off_opt(NOTAF);
    if (st == 0)
      st = d_dbtaf(tmp.c_str());
    return st;
  }
  /* A second process, forked while no database is open: it opens acct
   * in the mode it is sent as user "c1", closes it, and answers the
   * open's status. */
  pid_t child_ = -1;
  int to_child_ = -1, from_child_ = -1;
  void start_child()
  {
    int down[2], up[2];
    ASSERT_EQ(pipe(down), 0);
    ASSERT_EQ(pipe(up), 0);
    child_ = fork();
    if (child_ == 0) {
      close(down[1]);
      close(up[0]);
      int st = use("c1");
      char mode[2] = {0, 0};
      while (read(down[0], mode, 1) == 1) {
        int r = st;
        int32_t id = 7, rec[2] = {0, 0};
        if (r != 0) {
        } else if (mode[0] == 'O') {          /* open shared, stay */
          r = d_open(path("acct").c_str(), "s");
          if (r == 0)
            r = d_timeout(0);
        } else if (mode[0] == 'L') {          /* a transaction that writes accounts */
          r = d_trbegin("t2");
          if (r == 0 && (r = d_reclock(sestest::ACCOUNT, "w", 0)) != 0)
            d_trabort();
        } else if (mode[0] == 'R') {          /* read account 7's balance */
          r = d_keyfind(sestest::F_ID, &id, 0);
          if (r == 0)
            r = d_recread(rec, 0);
          if (r == 0)
            r = rec[1];
        } else if (mode[0] == 'F') {          /* its end */
          r = d_trend();
        } else if (mode[0] == 'C') {
          r = d_close();
        } else {
          r = d_open(path("acct").c_str(), mode);
          if (r == 0)
            r = d_close();
        }
        if (write(up[1], &r, sizeof r) != (ssize_t)sizeof r)
          break;
      }
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    to_child_ = down[1];
    from_child_ = up[0];
  }
  void stop_child()
  {
    if (child_ <= 0)
      return;
    close(to_child_);
    close(from_child_);
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }
  int child_open(const char *mode)
  {
    int r = -2000;
    if (write(to_child_, mode, 1) != 1 || read(from_child_, &r, sizeof r) != (ssize_t)sizeof r)
      return -1000;
    return r;
  }
};

TEST_P(NetEngine, AnExclusiveOpenKeepsOtherProcessesOutUntilItCloses)
{
  ASSERT_EQ(use("p1"), 0);
  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0) << server->log();
  EXPECT_EQ(store_account(7, 70), 0);
  EXPECT_EQ(child_open("s"), S_UNAVAIL) << server->log();
  ASSERT_EQ(d_close(), 0);
  EXPECT_EQ(child_open("s"), 0) << server->log();
  /* shared opens live side by side */
  ASSERT_EQ(d_open(path("acct").c_str(), "s"), 0);
  EXPECT_EQ(child_open("s"), 0) << server->log();
  EXPECT_EQ(child_open("x"), S_UNAVAIL) << server->log();
  ASSERT_EQ(d_close(), 0);
  EXPECT_TRUE(sestest::g_errors.empty());
}

TEST_P(NetEngine, ASharedWriterHoldsOffAnotherProcessUntilItsTransactionEnds)
{
  ASSERT_EQ(use("p1"), 0);
  ASSERT_EQ(d_open(path("acct").c_str(), "s"), 0) << server->log();
  ASSERT_EQ(child_open("O"), 0) << server->log();
  ASSERT_EQ(d_trbegin("t1"), 0);
  ASSERT_EQ(d_reclock(sestest::ACCOUNT, "w", 0), 0) << server->log();
  int32_t rec[2] = {7, 70};
  ASSERT_EQ(d_fillnew(sestest::ACCOUNT, rec, 0), 0);
  EXPECT_EQ(child_open("L"), S_UNAVAIL) << "granted while another process writes";
  ASSERT_EQ(d_trend(), 0);
  /* the commit freed the lock and the other process sees what it wrote */
  EXPECT_EQ(child_open("L"), 0) << server->log();
  EXPECT_EQ(child_open("R"), 70);
  EXPECT_EQ(child_open("F"), 0);
  EXPECT_EQ(child_open("C"), 0);
  ASSERT_EQ(d_close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, NetEngine, ::testing::Values(LMC_TCP, LMC_IP, LMC_SEMAPHORE),
                         [](const auto &p) { return "Type" + std::to_string(p.param); });

}  // namespace
