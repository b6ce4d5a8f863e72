/* API entry and exit: first-call initialisation, database numbers, the
 * per-database current record, nesting and re-entry. */
#include "frame_fixture.h"

using FrameEntry = FrameTest;

TEST(FrameStart, FirstCallOfProcessInitialisesTaskWithoutDatabase) {
  ASSERT_EQ(db_glob_init, 0);
  EXPECT_EQ(d_on_opt(CLOSEFILES), 0);
  EXPECT_EQ(db_glob_init, 1);
  const TASK &t = db_global;
  EXPECT_EQ(t.options, 0x84013u | CLOSEFILES);
  EXPECT_EQ(t.options_set, CLOSEFILES);
  EXPECT_EQ(t.max_open_files, 8);
  EXPECT_EQ(t.fd_map_top, 19);
  EXPECT_EQ(t.cur_db, -1);
  EXPECT_EQ(t.selected_db, -1);
  EXPECT_EQ(t.lock_timeout, 10);
  EXPECT_EQ(t.net_timeout, 30);
  EXPECT_EQ(t.lm_busy_wait, 1);
  EXPECT_EQ(t.taf_fd, -1);
  EXPECT_DOUBLE_EQ(t.nap_seconds, 0.01);
  EXPECT_EQ(t.api_depth, 0);
  EXPECT_EQ(t.api_calls, 1);
  /* A second call does not initialise again. */
  EXPECT_EQ(d_on_opt(DELETELOG), 0);
  EXPECT_EQ(db_global.options, 0x84013u | CLOSEFILES | DELETELOG);
  EXPECT_EQ(db_global.api_calls, 2);
}

TEST_F(FrameEntry, DatabaseNumbersAreCheckedAgainstOpenDatabases) {
  /* Nothing open: any database number but -3 fails with -1. */
  EXPECT_EQ(in_call([] { return 0; }, 0), S_DBOPEN);
  EXPECT_EQ(in_call([] { return 0; }, DBN_SELECTED), S_DBOPEN);
  EXPECT_EQ(in_call([] { return 0; }, DBN_NONE), 0);
  EXPECT_EQ(codes(), (std::vector<int>{S_DBOPEN, S_DBOPEN}));
  EXPECT_EQ(db_global.api_depth, 0);

  open_fake({{{1}, 0, "d"}, {{1}, 0, "d"}});
  db_global.selected_db = 1;
  struct Case { int dbn; int status; int cur_db; } cases[] = {
      {0, 0, 0}, {1, 0, 1}, {DBN_SELECTED, 0, 1}, {DBN_ALL, S_INVDB, 1},
      {2, S_INVDB, 1}, {-4, S_INVDB, 1}, {0, 0, 0}, {1000, S_INVDB, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dbn);
    EXPECT_EQ(in_call([] { return 0; }, c.dbn), c.status);
    EXPECT_EQ(db_global.cur_db, c.cur_db);
    EXPECT_EQ(db_global.api_depth, 0);
  }
}

TEST_F(FrameEntry, SwitchingDatabasesKeepsEachCurrentRecordAndStamp) {
  open_fake({{{1}, 0, "d"}, {{1}, 0, "d"}});
  db_global.cur_record = 0x01000005;
  db_global.record_stamp = 77;
  ASSERT_EQ(in_call([] { return 0; }, 1), 0);
  EXPECT_EQ(db_global.cur_db_entry, &db_global.db_table[1]);
  EXPECT_EQ(db_global.cur_scan, &db_global.scan_table[1]);
  EXPECT_EQ(db_global.cur_record, 0u);
  db_global.cur_record = 9;
  db_global.record_stamp = 3;
  ASSERT_EQ(in_call([] { return 0; }, 0), 0);
  EXPECT_EQ(db_global.cur_record, 0x01000005u);
  EXPECT_EQ(db_global.record_stamp, 77u);
  ASSERT_EQ(in_call([] { return 0; }, 1), 0);
  EXPECT_EQ(db_global.cur_record, 9u);
  EXPECT_EQ(db_global.record_stamp, 3u);
}

TEST_F(FrameEntry, NestedCallsDeliverOnceWhenTheOutermostLeaves) {
  int32_t calls_before = db_global.api_calls;
  int32_t status = in_call([] {
    int32_t inner = in_call([] { return dberr(S_INVSET); });
    /* Still pending inside the outer call. */
    EXPECT_EQ(inner, S_INVSET);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(db_global.api_depth, 1);
    return inner;
  });
  EXPECT_EQ(status, S_INVSET);
  EXPECT_EQ(codes(), std::vector<int>{S_INVSET});
  EXPECT_EQ(db_global.api_calls, calls_before + 1);
  EXPECT_EQ(db_global.err.err_code, 0);
}

TEST_F(FrameEntry, ExitWithoutEntryReportsBadNesting) {
  EXPECT_EQ(db_exit(5), 5);
  EXPECT_EQ(db_global.api_depth, 0);
  EXPECT_EQ(codes(), std::vector<int>{S_SYSERR});
  EXPECT_NE(delivered[0].text.find("bad nesting level"), std::string::npos);
  /* A negative depth on entry is refused the same way. */
  db_global.api_depth = -1;
  EXPECT_EQ(d_on_opt(CLOSEFILES), S_BADNEST);
  EXPECT_EQ(db_global.api_depth, -1);
  EXPECT_EQ(db_global.options & CLOSEFILES, 0u);
}

/* A callback that calls the engine while an immediate error is delivered
 * in the middle of a call is refused with -947, reported once. */
static int reentry_status = 0;
static void reentering_handler(int code, const char *text) {
  FrameTest::delivered_push(code, text);
  reentry_status = d_on_opt(CLOSEFILES);
}

TEST_F(FrameEntry, CallbackCallingEngineDuringFlushIsRefusedOnce) {
  ASSERT_EQ(d_set_dberr(reentering_handler), 0);
  int32_t status = in_call([] {
    int32_t s = dberr(S_NOSPACE);  /* delivered at once */
    EXPECT_EQ(db_global.api_depth, 1);
    return s;
  });
  EXPECT_EQ(status, S_NOSPACE);
  EXPECT_EQ(codes(), (std::vector<int>{S_NOSPACE, S_REENTER}));
  EXPECT_EQ(reentry_status, S_REENTER);
  EXPECT_EQ(db_global.options & CLOSEFILES, 0u);
  EXPECT_EQ(db_global.api_depth, 0);
  EXPECT_EQ(db_global.in_err_handler, 0);
  /* Outside any call, a callback may use the engine normally. */
  delivered.clear();
  EXPECT_EQ(d_dberr(S_INVREC), S_INVREC);
  EXPECT_EQ(codes(), std::vector<int>{S_INVREC});
  EXPECT_EQ(reentry_status, 0);
  EXPECT_EQ(db_global.options & CLOSEFILES, CLOSEFILES);
}

/* A caller's dbn is only 0 .. open databases - 1 or -1: the internal
 * values -2 and -3 given to a database call (one that does not enter with
 * DBN_NONE itself) are refused, with or without a database open. */
TEST_F(FrameEntry, InternalDatabaseNumbersFromCallersAreRefused) {
  const int32_t internal[] = {DBN_ALL, DBN_NONE, INT32_MIN};
  for (int32_t dbn : internal) {
    SCOPED_TRACE(dbn);
    EXPECT_EQ(d_initfile(0, dbn), S_DBOPEN);
    EXPECT_EQ(d_initialize(dbn), S_DBOPEN);
    EXPECT_EQ(d_keybuild(dbn), S_DBOPEN);
    void *buf = nullptr;
    int size = 0;
    EXPECT_EQ(d_rdcurr(&buf, &size, dbn), S_DBOPEN);
  }
  open_fake({{{1}, 0, "d"}});
  for (int32_t dbn : internal) {
    SCOPED_TRACE(dbn);
    EXPECT_EQ(d_initialize(dbn), S_INVDB);
    EXPECT_EQ(d_recfrst(10000, dbn), S_INVDB);
    EXPECT_EQ(db_global.api_depth, 0);
  }
}

/* Record, set and field numbers at the ends of the int range are refused
 * without overflowing in the range checks (the sanitizer build traps
 * signed overflow). */
TEST_F(FrameEntry, ExtremeTypeNumbersAreRefusedWithoutOverflow) {
  open_fake({{{1}, 0, "d"}});
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, INT32_MAX};
  for (int32_t n : extremes) {
    SCOPED_TRACE(n);
    EXPECT_EQ(d_recfrst(n, 0), S_INVREC);
    EXPECT_EQ(d_reclast(n, 0), S_INVREC);
    EXPECT_EQ(d_findfm(n, 0), S_INVSET);
    int32_t count = 0;
    EXPECT_EQ(d_members(n, &count, 0), S_INVSET);
    EXPECT_EQ(d_keyfrst(n, 0), S_INVFLD);
  }
}
