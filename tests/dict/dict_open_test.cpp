/*
 * The loader behind the public API: databases opened with d_open, their
 * dictionaries found through d_dbdpath, numbers converted by d_recnum,
 * d_fldnum and d_setnum, and a damaged dictionary refused at open.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dbd_builder.h"
#include "hydb.h"
#include "scratch_db.h"

namespace {

std::vector<int> g_errors;

void record_error(int code, const char *) { g_errors.push_back(code); }

class DictOpen : public hydbtest::ScratchDb {
protected:
  void SetUp() override
  {
    g_errors.clear();
    /* the database files are created in the working directory */
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_dictopen_", record_error, IGNOREENV));
    ASSERT_EQ(mkdir("dict", 0700), 0);
    ASSERT_EQ(d_dbdpath((dir + "/dict").c_str()), 0);
  }

  void TearDown() override { leave_scratch(); }

  void put(const std::string &name, const dbd::Dbd &d)
  {
    ASSERT_TRUE(dbd::write(dir + "/dict/" + name + ".dbd", d));
  }
};

TEST_F(DictOpen, OpenedDatabasesAnswerNumberQueries)
{
  put("shop", dbd::sample_shop());
  put("stock", dbd::sample_stock());
  ASSERT_EQ(d_open("shop;stock", "o"), 0);
  EXPECT_EQ(d_check_alignment(0), 0);
  EXPECT_EQ(d_check_alignment(1), 0);

  int32_t index = -1;
  EXPECT_EQ(d_recnum(&index, 10000, 1), 0);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(d_fldnum(&index, 1000, 1), 0);  /* lot.batch */
  EXPECT_EQ(index, 8);
  EXPECT_EQ(d_setnum(&index, 20001, 0), 0);
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(g_errors.empty());

  /* The system record of shop (slot 1 of its file 0) is the current owner
   * of its set at once (internals topic 16: cur_owner of a set). */
  DBA owner = 0;
  EXPECT_EQ(d_internals(16, 0, 0, &owner, sizeof owner), 0);
  EXPECT_EQ(owner, 1u);
  EXPECT_EQ(d_internals(16, 0, 2, &owner, sizeof owner), 0);
  EXPECT_EQ(owner, 0u);
}

TEST_F(DictOpen, DamagedDictionaryIsRefusedAtOpen)
{
  dbd::Dbd d = dbd::sample_shop();
  d.flds[0].len = 40;  /* the name no longer fits its slot or its key */
  put("shop", d);
  EXPECT_EQ(d_open("shop", "o"), S_INCOMPAT);
  EXPECT_EQ(g_errors, std::vector<int>{S_INCOMPAT});
  /* nothing is open afterwards */
  int32_t index = -1;
  EXPECT_EQ(d_recnum(&index, 10000, 0), S_DBOPEN);
}

}  // namespace
