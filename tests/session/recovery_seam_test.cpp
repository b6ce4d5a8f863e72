/*
 * The recovery the lock managers demand (-5 and the release of a dead
 * user), as the trx layer installs it at open, with a real TAF: only a log
 * the TAF lists is redone and then unlisted; one it does not list is left
 * alone; one that cannot be redone stays listed and gives -943.
 */
#include <filesystem>

#include "session_fixture.h"
#include "trx/taf.h"

namespace sestest {

class RecoverySeam : public SessionDb {
protected:
  void SetUp() override
  {
    SessionDb::SetUp();
    ASSERT_EQ(d_off_opt(NOTAF), 0);
  }
  void TearDown() override
  {
    SessionDb::TearDown();
    d_on_opt(NOTAF);
  }

  static bool listed(const char *base)
  {
    const TAF_OPS *ops = db_global.taf_ops;
    EXPECT_EQ(ops->taf_access(0), 0);
    bool found = false;
    char name[TAF_LOG_LEN + 1];
    for (int32_t i = 0; i < qmr_taf_log_count(); i++)
      if (qmr_taf_log_name(i, name, (int32_t)sizeof name) == 0 && strcmp(name, base) == 0)
        found = true;
    EXPECT_EQ(ops->taf_release(), 0);
    return found;
  }

  static void unlist(const char *base)
  {
    const TAF_OPS *ops = db_global.taf_ops;
    ASSERT_EQ(ops->taf_access(0), 0);
    EXPECT_EQ(ops->taf_del(base), 0);
    EXPECT_EQ(ops->taf_release(), 0);
  }
};

TEST_F(RecoverySeam, OnlyLogsTheTafListsAreRedone)
{
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0);
  ASSERT_NE(db_global.lmc_recovery, nullptr);
  const LMC_RECOVERY *rec = db_global.lmc_recovery;
  ASSERT_EQ(store_account(1, 10), 0);
  /* a dead user's log: a copy of a committed transaction's (redoing it is
   * harmless), and one that cannot be read */
  std::filesystem::copy_file(path("u1.log"), path("dead.log"));
  {
    std::ofstream f(path("bad.log"), std::ios::binary);
    f << "not a log";
  }

  g_errors.clear();
  EXPECT_EQ(rec->recover_demanded("bad.log"), 0) << "not listed: left alone";
  EXPECT_EQ(rec->recover_demanded("dead.log"), 0);

  ASSERT_EQ(qmr_taf_add(path("bad.log").c_str()), 0);
  ASSERT_EQ(qmr_taf_add(path("dead.log").c_str()), 0);
  EXPECT_EQ(rec->recover_demanded("bad.log"), S_RECFAIL);
  EXPECT_TRUE(listed("bad.log")) << "a log that could not be redone stays listed";
  EXPECT_EQ(rec->recover_demanded("dead.log"), 0);
  EXPECT_FALSE(listed("dead.log"));
  /* the same through the core's operation of a cleared user */
  ASSERT_EQ(qmr_taf_add(path("dead.log").c_str()), 0);
  EXPECT_EQ(rec->core.recover(rec->core.context, "dead.log"), 0);
  EXPECT_FALSE(listed("dead.log"));

  unlist("bad.log");
  int32_t id = 1;
  EXPECT_EQ(d_keyfind(F_ID, &id, 0), 0);
  EXPECT_EQ(d_close(), 0);
}

}  // namespace sestest
