/*
 * session_fixture.h: a small database on real files in a private directory
 * for the session and in-process lock-manager tests, and a helper that
 * chooses type 3 and a user id.
 *
 * "acct": one record type account (id unique key, balance) in "acct.d01",
 * keys in "acct.k01".
 */
#ifndef HYDB_TEST_SESSION_FIXTURE_H
#define HYDB_TEST_SESSION_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"
#include "cache/dio.h"
#include "lockmgr/lmc.h"
#include "lockmgr/lmci.h"
#include "scratch_db.h"
#include "compile_schema.h"

namespace sestest {

inline const char *kAcctSchema = R"(
database acct {
  page 512;
  data file accounts "acct.d01";
  key file keys "acct.k01";

  record account {
    int32 id unique key;
    int32 balance;
  }
}
)";

enum { ACCOUNT = 10000, F_ID = 0, F_BALANCE = 1 };

inline std::vector<int> g_errors;
inline void ses_error(int code, const char *) { g_errors.push_back(code); }

class SessionDb : public hydbtest::ScratchDb {
protected:
  void SetUp() override
  {
    g_errors.clear();
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_ses_", ses_error));
    ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kAcctSchema));
    /* the files, made in one-user mode */
    ASSERT_EQ(d_open(path("acct").c_str(), "o"), 0);
    ASSERT_EQ(d_initialize(0), 0);
    ASSERT_EQ(d_close(), 0);
  }

  void TearDown() override
  {
    expect_no_holds();
    d_close();
    EXPECT_EQ(Lmc_internal_count, 0) << "an in-process lock manager was left behind";
    d_lockcomm(LMC_NONE);
    d_dbuserid("");
    db_global.lmc_type = LMC_NONE;
    db_global.lockmgr_name[0] = '\0';
    leave_scratch();
  }

  std::string path(const char *name) const { return dir + "/" + name; }

  /* Chooses the in-process lock manager and user id `user`. */
  static void use_internal(const char *user)
  {
    ASSERT_EQ(d_lockcomm(LMC_INTERNAL), 0);
    ASSERT_EQ(d_dbuserid(user), 0);
  }

  /* Stores account id with balance in a transaction of its own. */
  static int store_account(int32_t id, int32_t balance)
  {
    int st = d_trbegin("t1");
    if (st != 0)
      return st;
    int32_t rec[2] = {id, balance};
    if ((st = d_fillnew(ACCOUNT, rec, 0)) != 0) {
      d_trabort();
      return st;
    }
    return d_trend();
  }
};

}  // namespace sestest

#endif
