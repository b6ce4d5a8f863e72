/*
 * End-to-end opens over the in-process lock manager (type 3).
 */
#include "session_fixture.h"

namespace sestest {

using SessionOpen = SessionDb;

TEST_F(SessionOpen, SharedAndExclusiveOpensWorkOverTheInProcessLockManager)
{
  ASSERT_NO_FATAL_FAILURE(use_internal("u1"));
  ASSERT_EQ(d_open(path("acct").c_str(), "x"), 0);
  EXPECT_EQ(Lmc_internal_count, 1);
  EXPECT_STREQ(Lmc_internal_table[0].name, "lockmgr");
  const uint32_t commits = db_global.lmc_msg_count[LM_MSG_COMMIT];
  const uint32_t ends = db_global.lmc_msg_count[LM_MSG_END];
  EXPECT_EQ(store_account(7, 70), 0);
  /* the commit told the lock manager the log's name, and its end */
  EXPECT_EQ(db_global.lmc_msg_count[LM_MSG_COMMIT], commits + 2);
  EXPECT_EQ(db_global.lmc_msg_count[LM_MSG_END], ends + 1);
  EXPECT_EQ(d_close(), 0);
  EXPECT_EQ(Lmc_internal_count, 0);

  ASSERT_EQ(d_open(path("acct").c_str(), "s"), 0);
  EXPECT_EQ(Lmc_internal_count, 1);
  EXPECT_EQ(d_close(), 0);
  EXPECT_EQ(Lmc_internal_count, 0);
  EXPECT_TRUE(g_errors.empty());
}

}  // namespace sestest
