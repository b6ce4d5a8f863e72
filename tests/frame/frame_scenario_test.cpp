/* The frame on real databases: database numbers, number checks and
 * address checks against opened dictionaries and initialised files. */
#include <unistd.h>

#include <filesystem>

#include "frame_fixture.h"
#include "slots/slots.h"
#include "scratch_dir.h"
#include "open_dbd.h"
#include "cache/dio.h"
#include "key/key.h"

namespace fs = std::filesystem;

class FrameScenario : public FrameTest {
protected:
  std::string dir, old_cwd;

  void SetUp() override {
    FrameTest::SetUp();
    dir = make_scratch_dir("hydb_frame_");
    ASSERT_FALSE(dir.empty());
    old_cwd = fs::current_path().string();
    fs::current_path(dir);
    ASSERT_EQ(d_on_opt(IGNOREENV), 0);
    ASSERT_TRUE(open_dbd::write(dir, "alpha", open_dbd::alpha()));
    ASSERT_TRUE(open_dbd::write(dir, "beta", open_dbd::beta()));
  }

  void TearDown() override {
    d_close();
    fs::current_path(old_cwd);
    remove_scratch_dir(dir);
  }
};

TEST_F(FrameScenario, ChecksFollowTheDatabaseNamedByEachCall) {
  ASSERT_EQ(d_open("alpha;beta", "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);   /* alpha: system record in slot 1 */
  ASSERT_EQ(d_initialize(1), 0);   /* beta: empty */
  delivered.clear();
  struct Case {
    int dbn;
    DBA dba;
    int status;
  } cases[] = {
      {0, 0x00000001, 0},          {0, 0x00000002, S_INVADDR},
      {0, 0x01000001, S_INVADDR},  {1, 0x00000001, S_INVADDR},
      {1, 0x02000001, S_INVADDR},  {1, 0x03000001, S_INVADDR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dbn << " " << std::hex << c.dba);
    static DBA dba;
    dba = c.dba;
    EXPECT_EQ(in_call([] { return check_dba(dba); }, c.dbn), c.status);
  }
  int32_t rec = -1, fld = -1;
  static int32_t *prec = &rec, *pfld = &fld;
  ASSERT_EQ(in_call([] { return nfld_check(1001, prec, pfld, nullptr, nullptr); }, 0), 0);
  EXPECT_EQ(rec, 1);
  EXPECT_EQ(fld, 1);
  ASSERT_EQ(in_call([] { return nfld_check(1002, prec, pfld, nullptr, nullptr); }, 1), 0);
  EXPECT_EQ(rec, 3);   /* after alpha's two record types */
  EXPECT_EQ(fld, 6);   /* after alpha's two fields */
  EXPECT_EQ(in_call([] { return nfld_check(1002, prec, pfld, nullptr, nullptr); }, 0),
            S_INVFLD);
  EXPECT_EQ(in_call([] { return nset_check(20001, nullptr, nullptr); }, 1), S_INVSET);
  /* The current database is the one the last call named. */
  char name[32];
  EXPECT_EQ(d_internals(0, 35, 0, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "beta");
  EXPECT_EQ(in_call([] { return 0; }, 0), 0);
  EXPECT_EQ(d_internals(0, 35, 0, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "alpha");
  EXPECT_EQ(d_setdb(1), 0);
  EXPECT_EQ(in_call([] { return 0; }, DBN_SELECTED), 0);
  EXPECT_EQ(d_internals(0, 35, 0, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "beta");
  EXPECT_EQ(in_call([] { return 0; }, 2), S_INVDB);
  EXPECT_EQ(codes(), (std::vector<int>{S_INVADDR, S_INVADDR, S_INVADDR, S_INVADDR,
                                       S_INVADDR, S_INVFLD, S_INVSET, S_INVDB}));
}

TEST_F(FrameScenario, InternalsReportCachePoolsPageZeroAndDescriptors) {
  int32_t word = -1;
  /* No cache yet: nothing is copied. */
  EXPECT_EQ(d_internals(0, 69, 0, &word, 4), 0);
  EXPECT_EQ(word, -1);
  ASSERT_EQ(d_open("alpha", "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  EXPECT_EQ(d_internals(0, 69, 0, &word, 4), 0);
  EXPECT_EQ(word, 17);
  EXPECT_EQ(d_internals(0, 70, 0, &word, 4), 0);
  EXPECT_EQ(word, 5);
  int32_t lookups = 0, hits = -1;
  EXPECT_EQ(d_internals(0, 71, 0, &lookups, 4), 0);
  EXPECT_EQ(d_internals(0, 72, 0, &hits, 4), 0);
  EXPECT_GE(lookups, hits);
  EXPECT_GE(hits, 0);

  /* Page zero of the data file: read for the call when not in memory, and
   * left unloaded again. */
  int32_t pz[3] = {-7, -7, -7};
  ASSERT_EQ(dio_clear(-2), 0);
  EXPECT_EQ(d_internals(19, 0, 0, pz, sizeof(pz)), 0);
  EXPECT_EQ(pz[1], 2) << "slot 1 holds the system record";
  EXPECT_EQ(db_global.pz_table[0].next, 0);
  /* A file number beyond the files copies nothing. */
  pz[0] = -7;
  EXPECT_EQ(d_internals(19, 0, db_global.file_count, pz, sizeof(pz)), 0);
  EXPECT_EQ(pz[0], S_NOCR);

  /* The descriptor map: the entry of an open file names that file. */
  int16_t fd = db_global.file_table[0].file_desc;
  ASSERT_GE(fd, 0);
  int32_t entry[2] = {0, 0};
  EXPECT_EQ(d_internals(18, 0, fd, entry, sizeof(entry)), 0);
  EXPECT_EQ(entry[1], 0);
  EXPECT_EQ(d_internals(18, 0, db_global.fd_map_top + 1, entry, sizeof(entry)),
            S_INVID);

  /* Key currency: one entry per key field (alpha has one, the name). */
  int32_t nkeys = 0;
  EXPECT_EQ(d_internals(0, 6, 0, &nkeys, 4), 0);
  EXPECT_EQ(nkeys, 1);
  KEY_CURRENCY kc;
  memset(&kc, 0xEE, sizeof(kc));
  EXPECT_EQ(d_internals(0, 7, 0, &kc, sizeof(kc)), 0);
  EXPECT_EQ(kc.field, 0);
  EXPECT_EQ(d_internals(0, 7, 1, &kc, sizeof(kc)), S_INVID);
}
