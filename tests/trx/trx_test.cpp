/*
 * trx_test.cpp: transactions end to end on real files: begin, commit and
 * abort, pages evicted into the log, the order of the commit's durable
 * steps, and the failures a commit must survive.
 */
#include "trx_fixture.h"


namespace trxtest {
namespace {

TEST_F(TrxDb, BeginEndAbortRefuseOutOfOrderCalls)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  EXPECT_EQ(d_trbegin(""), S_TRANSID);
  EXPECT_EQ(d_trbegin(nullptr), S_TRANSID);
  EXPECT_EQ(d_trend(), S_TRNOTACT);
  EXPECT_EQ(d_trabort(), S_TRNOTACT);
  ASSERT_EQ(d_trbegin("a-transaction-id-longer-than-twenty"), 0);
  EXPECT_STREQ(db_global.trans_id, "a-transaction-id-lon");
  EXPECT_EQ(d_trbegin("again"), S_TRACTIVE);
  EXPECT_EQ(d_trend(), 0);
  d_close();
  EXPECT_EQ(d_trbegin("closed"), S_DBOPEN);
}

/* Commit keeps, abort drops; both with every page cached and with a cache
 * so small that the transaction's pages are evicted into the log. */
TEST_F(TrxDb, CommitKeepsAndAbortDropsWithAndWithoutEviction)
{
  struct Case {
    const char *name;
    int small_cache;
    int commit;
  } cases[] = {
      {"cached, commit", 0, 1},
      {"cached, abort", 0, 0},
      {"evicted into the log, commit", 1, 1},
      {"evicted into the log, abort", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    d_close();
    std::filesystem::remove(dir + "/trx.d01");
    std::filesystem::remove(dir + "/trx.k01");
    if (c.small_cache)
      ASSERT_EQ(d_setpages(5, 3), 0);
    else
      ASSERT_EQ(d_setpages(200, 5), 0);
    ASSERT_NO_FATAL_FAILURE(open_db(1));
    ASSERT_NO_FATAL_FAILURE(load(120));
    std::vector<char> before = file_bytes(dir + "/trx.d01");
    ASSERT_EQ(d_trbegin("t"), 0);
    for (int i = 1; i <= 120; i++)
      ASSERT_EQ(set_balance(i, -i), 0);
    ASSERT_EQ(add(500, 5), 0);
    EXPECT_EQ(db_global.ov_pages_written != 0, c.small_cache != 0);
    /* Until the commit nothing of the transaction reaches the old pages
     * of the database file. */
    std::vector<char> during = file_bytes(dir + "/trx.d01");
    ASSERT_GE(during.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), during.begin()));
    ASSERT_EQ(c.commit ? d_trend() : d_trabort(), 0);
    EXPECT_EQ(balance(7), c.commit ? -7 : 700);
    ASSERT_EQ(d_close(), 0);
    ASSERT_NO_FATAL_FAILURE(open_db(0));
    for (int i = 1; i <= 120; i++)
      ASSERT_EQ(balance(i), c.commit ? -i : 100 * i) << i;
    EXPECT_EQ(balance(500), c.commit ? 5 : -1);
    EXPECT_TRUE(g_taf.listed.empty());
  }
}

TEST_F(TrxDb, CountersOfBegunCommittedLoggedAndAborted)
{
  ASSERT_EQ(d_setpages(5, 3), 0);
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(60));
  auto counters = [] {
    uint32_t v[DBSTAT_TASK_WORDS];
    EXPECT_EQ(d_dbstat(0, 0, v, (int)sizeof v), 0);
    return std::vector<uint32_t>{v[DBSTAT_TRX_BEGUN], v[DBSTAT_TRX_COMMITTED],
                                 v[DBSTAT_TRX_ABORTED], v[DBSTAT_TRX_LOGGED]};
  };
  std::vector<uint32_t> was = counters();
  ASSERT_EQ(d_trbegin("a"), 0);
  ASSERT_EQ(set_balance(1, 1), 0);
  ASSERT_EQ(d_trend(), 0);
  ASSERT_EQ(d_trbegin("b"), 0);
  for (int i = 1; i <= 60; i++)
    ASSERT_EQ(set_balance(i, 2), 0);
  ASSERT_EQ(d_trend(), 0);
  ASSERT_EQ(d_trbegin("c"), 0);
  ASSERT_EQ(d_trabort(), 0);
  std::vector<uint32_t> now = counters();
  EXPECT_EQ(now[0] - was[0], 3u) << "begun";
  EXPECT_EQ(now[1] - was[1], 2u) << "committed";
  EXPECT_EQ(now[2] - was[2], 1u) << "aborted";
  EXPECT_EQ(now[3] - was[3], 1u) << "committed with logged pages";
}

/* The log is listed only once it is complete and synced, and every file
 * the transaction extended beyond what the log indexes is synced before
 * that. */
TEST_F(TrxDb, LogIsCompleteAndFilesSyncedWhenListed)
{
  ASSERT_EQ(d_setpages(5, 3), 0);
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(40));
  int listed_checks = 0;
  g_taf.after_add = [&] {
    listed_checks++;
    for (int32_t f = 0; f < db_global.file_count; f++)
      EXPECT_EQ(db_global.file_table[f].file_flags & FILE_FLAG_NEEDS_SYNC, 0)
          << "file " << f << " not synced before the log was listed";
    EXPECT_EQ(db_global.committing, 1);
  };
  ASSERT_EQ(d_trbegin("t"), 0);
  for (int i = 1; i <= 40; i++)
    ASSERT_EQ(set_balance(i, 7), 0);
  /* enough new accounts to pass page 256 of the data file, beyond which
   * added pages go to the file itself */
  for (int i = 100; i < 1300; i++)
    ASSERT_EQ(add(i, i), 0);
  ASSERT_EQ(d_trend(), 0);
  EXPECT_EQ(listed_checks, 1);
  EXPECT_GT(dio_pages(0), 256);
  EXPECT_EQ(g_taf.adds, 1);
  EXPECT_EQ(g_taf.dels, 1);
  EXPECT_EQ(g_taf.accesses, g_taf.releases);
  EXPECT_TRUE(g_taf.listed.empty());
}

/* Flushes of a commit that changes one database file: the log's and the
 * file's (the TAF's own writes are synchronous). */
TEST_F(TrxDb, OneFileCommitSyncsTheLogAndTheFileOnly)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(10));
  ASSERT_EQ(d_trbegin("t"), 0);
  ASSERT_EQ(set_balance(3, 33), 0);
  os_fault_reset();
  ASSERT_EQ(d_trend(), 0);
  EXPECT_EQ(os_fault_calls(OS_FAULT_FSYNC), 2);
}

/* With one file open at a time the commit's files are closed by the
 * open-file clock between their writes and their syncs: each is synced
 * before its descriptor goes. */
TEST_F(TrxDb, FilesClosedByTheClockAreSyncedBeforeTheyClose)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(10));
  ASSERT_EQ(d_setfiles(1), 0);
  ASSERT_EQ(d_trbegin("t"), 0);
  ASSERT_EQ(set_balance(3, 33), 0);
  ASSERT_EQ(add(50, 5), 0);
  os_fault_reset();
  ASSERT_EQ(d_trend(), 0);
  EXPECT_GE(os_fault_calls(OS_FAULT_FSYNC), 3) << "log, data file and key file";
  for (int32_t f = 0; f < db_global.file_count; f++)
    EXPECT_EQ(db_global.file_table[f].file_flags & FILE_FLAG_NEEDS_SYNC, 0) << f;
  /* A failed sync at such a close (the second sync: the first is the
   * log's) fails the copy; the log stays listed and the abort finishes the
   * commit from it. */
  ASSERT_EQ(d_trbegin("t2"), 0);
  ASSERT_EQ(set_balance(3, 34), 0);
  ASSERT_EQ(add(51, 5), 0);
  os_fault_set(OS_FAULT_FSYNC, 2, -1, EIO, -1);
  EXPECT_NE(d_trend(), 0);
  os_fault_reset();
  EXPECT_EQ(g_taf.listed.size(), 1u);
  EXPECT_EQ(d_trabort(), 0);
  EXPECT_TRUE(g_taf.listed.empty());
  EXPECT_EQ(balance(3), 34);
  EXPECT_EQ(balance(51), 5);
}

TEST_F(TrxDb, TxtestReportsDebugInterruptAndStillCommits)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(5));
  ASSERT_EQ(d_on_opt(TXTEST), 0);
  ASSERT_EQ(d_trbegin("t"), 0);
  ASSERT_EQ(set_balance(2, 22), 0);
  g_errors.clear();
  EXPECT_EQ(d_trend(), 0);
  EXPECT_NE(std::find(g_errors.begin(), g_errors.end(), S_DEBUG), g_errors.end());
  ASSERT_EQ(d_off_opt(TXTEST), 0);
  EXPECT_EQ(balance(2), 22);
}

TEST_F(TrxDb, WithoutTrloggingNothingIsListedAndTheLogIsNotWritten)
{
  ASSERT_EQ(d_off_opt(TRLOGGING), 0);
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(5));
  ASSERT_EQ(d_trbegin("t"), 0);
  uintmax_t header = std::filesystem::file_size(log_path());
  ASSERT_EQ(set_balance(2, 22), 0);
  EXPECT_EQ(d_trend(), 0);
  EXPECT_EQ(g_taf.adds, 0);
  EXPECT_EQ(std::filesystem::file_size(log_path()), header);
  EXPECT_EQ(balance(2), 22);
  d_close();
  ASSERT_EQ(d_on_opt(TRLOGGING), 0);
}

TEST_F(TrxDb, DeletelogRemovesTheLogAtTheLastClose)
{
  ASSERT_EQ(d_on_opt(DELETELOG), 0);
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_EQ(d_trbegin("t"), 0);
  ASSERT_EQ(add(1, 1), 0);
  ASSERT_EQ(d_trend(), 0);
  ASSERT_TRUE(std::filesystem::exists(log_path()));
  ASSERT_EQ(d_close(), 0);
  EXPECT_FALSE(std::filesystem::exists(log_path()));
  ASSERT_EQ(d_off_opt(DELETELOG), 0);
}

/* The log is reused in place from one transaction to the next; under
 * TRUNCATELOG each begin recreates it with only its header. */
TEST_F(TrxDb, LogIsReusedUnlessTruncatelog)
{
  for (int truncate : {0, 1}) {
    SCOPED_TRACE(truncate ? "TRUNCATELOG" : "reused");
    d_close();
    ASSERT_EQ(truncate ? d_on_opt(TRUNCATELOG) : d_off_opt(TRUNCATELOG), 0);
    ASSERT_NO_FATAL_FAILURE(open_db(1));
    ASSERT_NO_FATAL_FAILURE(load(20));
    ASSERT_EQ(d_trbegin("t1"), 0);
    for (int i = 1; i <= 20; i++)
      ASSERT_EQ(set_balance(i, i), 0);
    ASSERT_EQ(d_trend(), 0);
    uintmax_t after_commit = std::filesystem::file_size(log_path());
    ASSERT_GT(after_commit, 518u);
    ASSERT_EQ(d_trbegin("t2"), 0);
    EXPECT_EQ(std::filesystem::file_size(log_path()), truncate ? 518u : after_commit)
        << "header: 2 + 258 bytes for each of the two files";
    ASSERT_EQ(d_trabort(), 0);
  }
  ASSERT_EQ(d_off_opt(TRUNCATELOG), 0);
}

/* Two databases in one transaction, then one of them closed: the log's
 * entries follow the remaining files, and a crash image of each commit
 * redoes into the right files. */
TEST_F(TrxDb, TransactionsOverTwoDatabasesAndAfterClosingOne)
{
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, R"(
database aux {
  page 512;
  data file d "aux.d01";
  key file k "aux.k01";
  record thing { int32 v unique key; int32 w; }
}
)"));
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(30));
  ASSERT_EQ(d_iopen((dir + "/aux").c_str()), 0);
  ASSERT_EQ(d_initialize(1), 0);
  ASSERT_EQ(db_global.ov_file, 4);
  ASSERT_EQ(d_trbegin("both"), 0);
  ASSERT_EQ(set_balance(5, -5), 0);
  int32_t thing[2] = {7, 70};
  ASSERT_EQ(d_fillnew(10000, thing, 1), 0);
  ASSERT_EQ(d_trend(), 0);
  std::vector<char> log = file_bytes(log_path());
  int16_t n;
  memcpy(&n, log.data(), 2);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(log.data() + 2 + 258 * 2 + 2), dir + "/aux.d01");
  /* close "trx" (database 0): aux moves to files 0 and 1 */
  ASSERT_EQ(d_iclose(0), 0);
  ASSERT_EQ(db_global.ov_file, 2);
  g_taf.after_add = [this] {
    std::filesystem::create_directory(dir + "/img");
    for (const char *f : {"aux.d01", "aux.k01", "zolta.log"})
      std::filesystem::copy_file(dir + "/" + f, dir + "/img/" + f,
                                 std::filesystem::copy_options::overwrite_existing);
  };
  ASSERT_EQ(d_trbegin("aux only"), 0);
  int32_t v = 7, w = 71;
  ASSERT_EQ(d_keyfind(0, &v, 0), 0);
  ASSERT_EQ(d_crwrite(1, &w, 0), 0);
  ASSERT_EQ(d_trend(), 0);
  g_taf.after_add = nullptr;
  log = file_bytes(log_path());
  memcpy(&n, log.data(), 2);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::string(log.data() + 4), dir + "/aux.d01");
  ASSERT_EQ(d_close(), 0);
  for (const char *f : {"aux.d01", "aux.k01", "zolta.log"})
    std::filesystem::copy_file(dir + "/img/" + f, dir + "/" + f,
                               std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(d_recover("zolta.log"), 0);
  ASSERT_NO_FATAL_FAILURE(open_db(0));
  EXPECT_EQ(balance(5), -5);
  ASSERT_EQ(d_iopen((dir + "/aux").c_str()), 0);
  ASSERT_EQ(d_keyfind(0, &v, 1), 0);
  ASSERT_EQ(d_crread(1, &w, 1), 0);
  EXPECT_EQ(w, 71);
}

TEST(LogGeometry, IndexPagesBitMapsAndBits)
{
  struct Case {
    int32_t pages, index_pages, map_bytes;
  } cases[] = {{1, 1, 4}, {256, 1, 4}, {257, 2, 4}, {300, 2, 4},
               {256 * 32, 32, 4}, {256 * 32 + 1, 33, 8}};
  for (const Case &c : cases) {
    EXPECT_EQ(log_ix_pages(c.pages), c.index_pages) << c.pages;
    EXPECT_EQ(log_bitmap_len(c.pages), c.map_bytes) << c.pages;
  }
  /* page 257 lives in index page 1: bit 1 is mask 0x40000000 of word 0 */
  uint8_t map[8] = {0};
  log_bit_set(map, (257 - 1) / 256);
  uint32_t w0;
  memcpy(&w0, map, 4);
  EXPECT_EQ(w0, 0x40000000u);
  EXPECT_TRUE(log_bit_test(map, 1));
  EXPECT_FALSE(log_bit_test(map, 0));
  log_bit_set(map, 33);
  uint32_t w1;
  memcpy(&w1, map + 4, 4);
  EXPECT_EQ(w1, 0x40000000u);
}

/* The log's name: the user id (or zolta) with ".log", in the working
 * directory, in the dblog directory, or dblog itself; always absolute. */
TEST_F(TrxDb, LogIsNamedAfterTheUserIdWhereDblogSays)
{
  std::filesystem::create_directory(dir + "/logs");
  struct Case {
    const char *user, *dblog, *expect;
  } cases[] = {
      {"", "", "/zolta.log"},
      {"ops", "", "/ops.log"},
      {"ops", "logs/", "/logs/ops.log"},
      {"ops", "logs/mine.lg", "/logs/mine.lg"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.dblog);
    d_close();
    ASSERT_EQ(d_dbuserid(c.user), 0);
    ASSERT_EQ(d_dblog(c.dblog), 0);
    ASSERT_NO_FATAL_FAILURE(open_db(1));
    EXPECT_EQ(std::string(db_global.log_path), dir + c.expect);
    ASSERT_EQ(d_trbegin("t"), 0);
    ASSERT_EQ(d_trend(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + c.expect));
  }
  d_close();
  ASSERT_EQ(d_dbuserid(""), 0);
  ASSERT_EQ(d_dblog(""), 0);
}

}  // namespace
}  // namespace trxtest
