/* The frame on real databases: database numbers, number checks and
 * address checks against opened dictionaries and initialised files. */
#include <unistd.h>

#include <filesystem>
#include <functional>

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

/* The hot calls (record read and scan, key find and step, member step,
 * record creation) enter and leave the frame on an inline path when the
 * call is the outermost one on the current database. Every other case
 * must come out exactly as through the full entry: a refused database
 * number, a switch to another open database and back, the selected
 * database, an error delivered on the way out, and a callback that calls
 * the engine while the outermost call delivers its error. */
static int reentry_status = 1;
static void call_engine_from_callback(int code, const char *text) {
  FrameTest::delivered_push(code, text);
  char buf[16];
  reentry_status = d_recread(buf, 0);
}

TEST_F(FrameScenario, InlineEntryAndExitMatchTheFullFrame) {
  struct Person {
    char name[12];
    int32_t age;
  } ann = {"ann", 41}, out = {};
  const int PERSON = 10001, NAME = 1000, OWNS = 20000;
  ASSERT_EQ(d_open("alpha;beta", "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  ASSERT_EQ(d_initialize(1), 0);
  ASSERT_EQ(d_fillnew(PERSON, &ann, 0), 0);
  delivered.clear();

  /* Refused database numbers, for each call with the inline entry. */
  const std::vector<std::function<int(int)>> calls = {
      [&](int dbn) { return d_recread(&out, dbn); },
      [&](int dbn) { return d_recnext(dbn); },
      [&](int dbn) { return d_recfrst(PERSON, dbn); },
      [&](int dbn) { return d_keyfind(NAME, "ann", dbn); },
      [&](int dbn) { return d_keynext(NAME, dbn); },
      [&](int dbn) { return d_findnm(OWNS, dbn); },
      [&](int dbn) { return d_fillnew(PERSON, &ann, dbn); },
  };
  for (size_t i = 0; i < calls.size(); i++) {
    SCOPED_TRACE(i);
    for (int dbn : {2, -4, 99}) {
      delivered.clear();
      EXPECT_EQ(calls[i](dbn), S_INVDB);
      EXPECT_EQ(db_status, S_INVDB);
      EXPECT_EQ(codes(), std::vector<int>{S_INVDB});
    }
    EXPECT_EQ(db_global.api_depth, 0);
  }

  /* Each database keeps its own current record across the switches. */
  delivered.clear();
  ASSERT_EQ(d_keyfind(NAME, "ann", 0), 0);
  EXPECT_EQ(d_recread(&out, 1), S_NOCR);
  EXPECT_EQ(d_recread(&out, 0), 0);
  EXPECT_STREQ(out.name, "ann");
  EXPECT_EQ(d_setdb(1), 0);
  EXPECT_EQ(d_recread(&out, DBN_SELECTED), S_NOCR);
  EXPECT_EQ(d_setdb(0), 0);
  out = {};
  EXPECT_EQ(d_recread(&out, DBN_SELECTED), 0);
  EXPECT_EQ(out.age, 41);
  EXPECT_EQ(d_keynext(NAME, 0), S_NOTFOUND);
  EXPECT_EQ(db_status, S_NOTFOUND);
  EXPECT_EQ(d_fillnew(PERSON, &ann, 0), S_DUPLICATE);
  EXPECT_EQ(codes(), (std::vector<int>{S_NOCR, S_NOCR}));

  /* An error delivered on the way out; the callback calls the engine at
   * depth 0 and the outer call's status is what db_status shows after. */
  delivered.clear();
  ASSERT_EQ(d_keyfind(NAME, "ann", 0), 0);
  ASSERT_EQ(d_set_dberr(call_engine_from_callback), 0);
  EXPECT_EQ(d_findnm(OWNS + 5, 0), S_INVSET);
  EXPECT_EQ(db_status, S_INVSET);
  EXPECT_EQ(reentry_status, 0);
  EXPECT_EQ(db_global.api_depth, 0);
  EXPECT_EQ(codes(), std::vector<int>{S_INVSET});
  ASSERT_EQ(d_set_dberr(record), 0);

  /* Nothing open: the full entry's answer. */
  ASSERT_EQ(d_close(), 0);
  delivered.clear();
  for (size_t i = 0; i < calls.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i](0), S_DBOPEN);
    EXPECT_EQ(db_status, S_DBOPEN);
  }
  EXPECT_EQ(codes(), std::vector<int>(calls.size(), S_DBOPEN));
}
