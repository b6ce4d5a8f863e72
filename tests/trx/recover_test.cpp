/*
 * recover_test.cpp: the log's layout, the redo of a log left by a crash,
 * damaged and missing logs, and the failures a commit must survive (a
 * commit that failed once its log was listed is finished from the log).
 */
#include "trx_fixture.h"

#include <unistd.h>

#include "trx/taf.h"

namespace trxtest {
namespace {

/* Masks the 4-byte write time at the start of every page. */
std::vector<char> without_page_times(std::vector<char> b, size_t page)
{
  for (size_t p = 0; p < b.size(); p += page)
    memset(b.data() + p, 0, std::min<size_t>(4, b.size() - p));
  return b;
}

TEST_F(TrxDb, LogHeaderHoldsAbsolutePathsAndTheTwoFileLayout)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(10));
  ASSERT_EQ(d_trbegin("t"), 0);
  ASSERT_EQ(set_balance(1, 5), 0);
  ASSERT_EQ(add(77, 7), 0);
  /* the same through d_internals: area start, index records, next free,
   * and the data file's index record */
  int32_t area = 0, records = 0, next = 0, rec[4] = {0, 0, 0, 0};
  ASSERT_EQ(d_internals(0, 11, 0, &area, sizeof area), 0);
  ASSERT_EQ(d_internals(0, 12, 0, &records, sizeof records), 0);
  ASSERT_EQ(d_internals(0, 13, 0, &next, sizeof next), 0);
  ASSERT_EQ(d_internals(0, 14, 0, rec, sizeof rec), 0);
  EXPECT_EQ(area, 550);
  EXPECT_EQ(records, 518);
  EXPECT_GT(next, 550);
  EXPECT_EQ(rec[0], 256) << "recorded pages: up to the end of its index page";
  EXPECT_GE(rec[1], 550);
  EXPECT_EQ(d_internals(0, 14, 2, rec, sizeof rec), S_INVID);
  ASSERT_EQ(d_trend(), 0);
  std::vector<char> log = file_bytes(log_path());
  ASSERT_GE(log.size(), 550u);
  int16_t n;
  memcpy(&n, log.data(), 2);
  EXPECT_EQ(n, 2);
  int16_t size;
  memcpy(&size, log.data() + 2, 2);
  EXPECT_EQ(size, 512);
  EXPECT_EQ(std::string(log.data() + 4), dir + "/trx.d01");
  EXPECT_EQ(std::string(log.data() + 2 + 258 + 2), dir + "/trx.k01");
  /* Both files touched: their index areas start the transaction area. */
  int32_t base0, base1, pages0;
  memcpy(&pages0, log.data() + 518, 4);
  memcpy(&base0, log.data() + 518 + 4, 4);
  memcpy(&base1, log.data() + 518 + 16 + 4, 4);
  EXPECT_GE(pages0, 1);
  EXPECT_EQ(std::min(base0, base1), 550);
}

/* A crash once the log is listed: the files hold the old pages (and the
 * pages the transaction added); the redo brings them to the commit, and a
 * second redo changes nothing more. */
TEST_F(TrxDb, RedoOfACrashImageBringsTheFilesToTheCommit)
{
  for (int small : {0, 1}) {
    SCOPED_TRACE(small ? "pages evicted into the log" : "pages cached");
    d_close();
    for (const char *f : {"trx.d01", "trx.k01", "zolta.log"})
      std::filesystem::remove(dir + "/" + f);
    std::filesystem::remove_all(dir + "/crash");
    ASSERT_EQ(d_setpages(small ? 5 : 200, 3), 0);
    ASSERT_NO_FATAL_FAILURE(open_db(1));
    ASSERT_NO_FATAL_FAILURE(load(150));
    ASSERT_NO_FATAL_FAILURE(commit_with_crash_image(150));
    ASSERT_EQ(d_close(), 0);
    restore("crash");
    ASSERT_EQ(d_recover("zolta.log"), 0);
    std::vector<char> once = without_page_times(file_bytes(dir + "/trx.d01"), 512);
    std::vector<char> keys = without_page_times(file_bytes(dir + "/trx.k01"), 512);
    ASSERT_EQ(d_recover("some/dir/zolta.log"), 0);
    EXPECT_EQ(without_page_times(file_bytes(dir + "/trx.d01"), 512), once);
    EXPECT_EQ(without_page_times(file_bytes(dir + "/trx.k01"), 512), keys);
    ASSERT_NO_FATAL_FAILURE(open_db(0));
    ASSERT_NO_FATAL_FAILURE(expect_committed(150));
  }
}

/* The header's absolute paths: a redo started from another working
 * directory, holding files of the same names, writes into the database
 * the transaction changed. */
TEST_F(TrxDb, RedoFromAnotherDirectoryWritesTheTransactionsFiles)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(20));
  ASSERT_NO_FATAL_FAILURE(commit_with_crash_image(20));
  ASSERT_EQ(d_close(), 0);
  restore("crash");
  std::filesystem::create_directory(dir + "/elsewhere");
  std::filesystem::copy_file(dir + "/crash/trx.d01", dir + "/elsewhere/trx.d01");
  std::vector<char> decoy = file_bytes(dir + "/elsewhere/trx.d01");
  std::filesystem::current_path(dir + "/elsewhere");
  ASSERT_EQ(d_dblog((dir + "/").c_str()), 0);
  EXPECT_EQ(d_recover("zolta.log"), 0);
  ASSERT_EQ(d_dblog(""), 0);
  std::filesystem::current_path(dir);
  EXPECT_EQ(file_bytes(dir + "/elsewhere/trx.d01"), decoy);
  ASSERT_NO_FATAL_FAILURE(open_db(0));
  ASSERT_NO_FATAL_FAILURE(expect_committed(20));
}

/* Only a missing log means "nothing to redo"; a log that exists but cannot
 * be read, or is damaged, is an error and no database file changes. */
TEST_F(TrxDb, DamagedOrUnreadableLogsChangeNoDatabaseFile)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(60));
  ASSERT_NO_FATAL_FAILURE(commit_with_crash_image(60));
  ASSERT_EQ(d_close(), 0);
  std::vector<char> good = file_bytes(dir + "/crash/zolta.log");
  auto put16 = [](std::vector<char> &b, size_t at, int16_t v) { memcpy(b.data() + at, &v, 2); };
  auto put32 = [](std::vector<char> &b, size_t at, int32_t v) { memcpy(b.data() + at, &v, 4); };
  int32_t base0;
  memcpy(&base0, good.data() + 518 + 4, 4);
  struct Case {
    const char *name;
    std::function<void(std::vector<char> &)> damage;
  } cases[] = {
      {"file count 0", [&](std::vector<char> &b) { put16(b, 0, 0); }},
      {"file count above the files", [&](std::vector<char> &b) { put16(b, 0, 300); }},
      {"page size 0", [&](std::vector<char> &b) { put16(b, 2, 0); }},
      {"unterminated path", [&](std::vector<char> &b) { memset(b.data() + 4, 'x', 256); }},
      {"base inside the header", [&](std::vector<char> &b) { put32(b, 518 + 4, 100); }},
      {"base past the end", [&](std::vector<char> &b) { put32(b, 518 + 4, (int32_t)b.size()); }},
      {"page-zero flag 7", [&](std::vector<char> &b) { put32(b, 518 + 8, 7); }},
      {"negative page count", [&](std::vector<char> &b) { put32(b, 518, -4); }},
      {"image offset past the end",
       [&](std::vector<char> &b) { put32(b, (size_t)base0 + 4, 0x7FFFFF00); }},
      {"truncated images", [&](std::vector<char> &b) { b.resize(b.size() - 100); }},
      {"truncated header", [&](std::vector<char> &b) { b.resize(300); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    restore("crash");
    std::vector<char> bad = good;
    c.damage(bad);
    {
      std::ofstream f(log_path(), std::ios::binary | std::ios::trunc);
      f.write(bad.data(), (std::streamsize)bad.size());
    }
    std::vector<char> data = file_bytes(dir + "/trx.d01");
    std::vector<char> keys = file_bytes(dir + "/trx.k01");
    EXPECT_EQ(d_recover("zolta.log"), S_LOGIO);
    EXPECT_EQ(file_bytes(dir + "/trx.d01"), data);
    EXPECT_EQ(file_bytes(dir + "/trx.k01"), keys);
  }
  std::filesystem::remove(log_path());
  EXPECT_EQ(d_recover("zolta.log"), 0) << "a missing log has nothing to redo";
  std::filesystem::create_directory(log_path());
  EXPECT_EQ(d_recover("zolta.log"), S_NOTAFFILE) << "a log that cannot be opened";
  std::filesystem::remove(log_path());
}

TEST_F(TrxDb, RedoReportsAFailedSyncOfARedoneFile)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(20));
  ASSERT_NO_FATAL_FAILURE(commit_with_crash_image(20));
  ASSERT_EQ(d_close(), 0);
  restore("crash");
  os_fault_set(OS_FAULT_FSYNC, 1, 1, EIO, -1);
  EXPECT_EQ(d_recover("zolta.log"), S_BADWRITE);
  os_fault_reset();
  EXPECT_EQ(d_recover("zolta.log"), 0);
}

/* A commit that fails once its log is listed is committed: d_trbegin
 * refuses and leaves the log alone, and the next d_trend or d_trabort
 * finishes it from the log. */
TEST_F(TrxDb, CommitFailingAfterTheListingIsFinishedFromTheLog)
{
  struct Case {
    const char *name;
    int kind, err, expect;
    int finish_by_abort;
  } cases[] = {
      {"file sync fails, d_trend again", OS_FAULT_FSYNC, EIO, S_BADWRITE, 0},
      {"file sync fails, d_trabort", OS_FAULT_FSYNC, EIO, S_BADWRITE, 1},
      {"copy write runs out of space, d_trend again", OS_FAULT_WRITE, ENOSPC, S_NOSPACE, 0},
      {"copy write runs out of space, d_trabort", OS_FAULT_WRITE, ENOSPC, S_NOSPACE, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    d_close();
    for (const char *f : {"trx.d01", "trx.k01", "zolta.log"})
      std::filesystem::remove(dir + "/" + f);
    g_taf = FakeTaf();
    ASSERT_EQ(d_setpages(5, 3), 0);
    ASSERT_NO_FATAL_FAILURE(open_db(1));
    ASSERT_NO_FATAL_FAILURE(load(80));
    g_taf.after_add = [&] { os_fault_set(c.kind, 1, -1, c.err, -1); };
    ASSERT_EQ(d_trbegin("t"), 0);
    for (int i = 1; i <= 80; i++)
      ASSERT_EQ(set_balance(i, -i), 0);
    for (int i = 1000; i < 1040; i++)
      ASSERT_EQ(add(i, i), 0);
    EXPECT_EQ(d_trend(), c.expect);
    os_fault_reset();
    g_taf.after_add = nullptr;
    ASSERT_EQ(g_taf.listed.size(), 1u);
    std::vector<char> log = file_bytes(log_path());
    EXPECT_EQ(d_trbegin("next"), S_TRACTIVE);
    EXPECT_EQ(file_bytes(log_path()), log) << "the listed log was touched";
    EXPECT_EQ(c.finish_by_abort ? d_trabort() : d_trend(), 0);
    EXPECT_TRUE(g_taf.listed.empty());
    EXPECT_EQ(db_global.trans_id[0], '\0');
    ASSERT_NO_FATAL_FAILURE(expect_committed(80));
    /* A database file whose sync failed stays failed for the session: its
     * close says so (the files are sound: the commit was redone). */
    EXPECT_EQ(d_close(), c.kind == OS_FAULT_FSYNC ? S_BADWRITE : S_OKAY);
    ASSERT_NO_FATAL_FAILURE(open_db(0));
    ASSERT_NO_FATAL_FAILURE(expect_committed(80));
  }
}

/* A commit that fails before its log is listed is not committed: abort
 * gives the committed contents back. */
TEST_F(TrxDb, CommitFailingBeforeTheListingCanBeAborted)
{
  struct Case {
    const char *name;
    int added, fsync_fails, taf_add_fails, expect;
  } cases[] = {
      /* Pages added beyond the last index page of a file go to the file,
       * which is synced before the log: 1500 accounts pass page 256 of the
       * data file. */
      {"sync of an extended file fails", 1500, 1, 0, S_BADWRITE},
      {"sync of the log fails", 40, 1, 0, S_LOGIO},
      {"TAF addition fails", 40, 0, 1, S_TAFIO},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    d_close();
    for (const char *f : {"trx.d01", "trx.k01", "zolta.log"})
      std::filesystem::remove(dir + "/" + f);
    g_taf = FakeTaf();
    ASSERT_NO_FATAL_FAILURE(open_db(1));
    ASSERT_NO_FATAL_FAILURE(load(30));
    ASSERT_EQ(d_trbegin("t"), 0);
    for (int i = 1; i <= 30; i++)
      ASSERT_EQ(set_balance(i, -i), 0);
    for (int i = 1000; i < 1000 + c.added; i++)
      ASSERT_EQ(add(i, i), 0);
    g_taf.fail_add = c.taf_add_fails;
    if (c.fsync_fails)
      os_fault_set(OS_FAULT_FSYNC, c.fsync_fails, 1, EIO, -1);
    EXPECT_EQ(d_trend(), c.expect);
    os_fault_reset();
    EXPECT_TRUE(g_taf.listed.empty());
    EXPECT_EQ(d_trabort(), 0);
    ASSERT_NO_FATAL_FAILURE(expect_loaded(30));
    /* a failed sync of a database file stays failed for the session */
    EXPECT_EQ(d_close(), c.expect == S_BADWRITE ? S_BADWRITE : S_OKAY);
    ASSERT_NO_FATAL_FAILURE(open_db(0));
    ASSERT_NO_FATAL_FAILURE(expect_loaded(30));
  }
}

TEST_F(TrxDb, BeginReturnsTheErrorOfItsFlush)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(5));
  ASSERT_EQ(set_balance(2, 22), 0);
  os_fault_set(OS_FAULT_WRITE, 1, -1, ENOSPC, -1);
  EXPECT_EQ(d_trbegin("t"), S_NOSPACE);
  os_fault_reset();
  EXPECT_EQ(d_trend(), S_TRNOTACT);
}

TEST_F(TrxDb, LogNamesAndPathsThatDoNotFitAreRefusedAtOpen)
{
  std::string name47(47, 'n'), name48(48, 'n');
  ASSERT_EQ(d_dblog((dir + "/" + name48).c_str()), 0);
  EXPECT_EQ(d_open((dir + "/trx").c_str(), "o"), S_NAMELEN);
  ASSERT_EQ(d_dblog((dir + "/" + name47).c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_EQ(d_trbegin("t"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + name47));
  ASSERT_EQ(d_trend(), 0);
  d_close();
  ASSERT_EQ(d_dblog(""), 0);
  /* Database files whose absolute path does not fit the header's field. */
  std::string deep = dir;
  while (deep.size() < 250) {
    deep += "/dddddddddddddddddddd";
    std::filesystem::create_directory(deep);
  }
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(deep, kTrxSchema));
  std::filesystem::current_path(deep);
  EXPECT_EQ(d_open("trx", "o"), S_NAMELEN);
  std::filesystem::current_path(dir);
}

TEST_F(TrxDb, LogThatWouldPassItsOffsetLimitFailsBeforeWriting)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(5));
  ASSERT_EQ(d_trbegin("t"), 0);
  uintmax_t size = std::filesystem::file_size(log_path());
  db_global.ov_area_start = LOG_OFFSET_LIMIT - 600;
  db_global.ov_next_free = LOG_OFFSET_LIMIT - 600;
  ASSERT_EQ(set_balance(2, 22), 0);
  EXPECT_EQ(d_trend(), S_LOGIO);
  EXPECT_EQ(std::filesystem::file_size(log_path()), size);
  EXPECT_TRUE(g_taf.listed.empty());
  EXPECT_EQ(d_trabort(), 0);
  EXPECT_EQ(balance(2), 200);
}

/* The recovery check at open, with the real TAF: a listed log is redone,
 * unlisted and its owner logged out; a log that cannot be redone stays
 * listed, fails the open with -943 reported, and changes no file. */
TEST_F(TrxDb, OpenRedoesListedLogsAndKeepsTheOnesThatFail)
{
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(60));
  ASSERT_NO_FATAL_FAILURE(commit_with_crash_image(60));
  ASSERT_EQ(d_close(), 0);
  auto write_taf = [&](int16_t users) {
    TAF_FILE img;
    memset(&img, 0, sizeof img);
    img.users = users;
    img.log_count = 1;
    strcpy(img.logs[0], "zolta.log");
    std::ofstream f(dir + "/zolta.taf", std::ios::binary | std::ios::trunc);
    f.write((const char *)&img, sizeof img);
  };
  auto read_taf = [&] {
    TAF_FILE img;
    std::vector<char> b = file_bytes(dir + "/zolta.taf");
    memset(&img, 0, sizeof img);
    memcpy(&img, b.data(), std::min(b.size(), sizeof img));
    return img;
  };
  db_global.taf_ops = &qmr_taf_ops;
  ASSERT_EQ(d_dbtaf("zolta.taf"), 0);
  ASSERT_EQ(d_off_opt(NOTAF), 0);

  /* damaged: the file count of the log is 0 */
  restore("crash");
  std::vector<char> log = file_bytes(log_path());
  memset(log.data(), 0, 2);
  {
    std::ofstream f(log_path(), std::ios::binary | std::ios::trunc);
    f.write(log.data(), (std::streamsize)log.size());
  }
  write_taf(1);
  std::vector<char> data = file_bytes(dir + "/trx.d01");
  g_errors.clear();
  EXPECT_EQ(d_open((dir + "/trx").c_str(), "o"), S_LOGIO);
  EXPECT_NE(std::find(g_errors.begin(), g_errors.end(), S_RECFAIL), g_errors.end());
  EXPECT_EQ(read_taf().log_count, 1);
  EXPECT_EQ(read_taf().users, 1);
  EXPECT_EQ(file_bytes(dir + "/trx.d01"), data);

  /* sound: redone at open */
  restore("crash");
  g_errors.clear();
  ASSERT_NO_FATAL_FAILURE(open_db(0));
  EXPECT_NE(std::find(g_errors.begin(), g_errors.end(), S_RECOVERY), g_errors.end());
  EXPECT_EQ(read_taf().log_count, 0);
  EXPECT_EQ(read_taf().users, 1) << "logged in, and the dead owner logged out";
  ASSERT_NO_FATAL_FAILURE(expect_committed(60));
  ASSERT_EQ(d_close(), 0);
  EXPECT_EQ(read_taf().users, 0);
  /* A second redo of the same log by the application lowers nothing. */
  EXPECT_EQ(d_recover("zolta.log"), 0);
  EXPECT_EQ(read_taf().users, 0);
  ASSERT_EQ(d_on_opt(NOTAF), 0);
}

/* A commit whose log stays listed after a failed copy is finished when the
 * task opens other databases (d_open closes everything first, and closing
 * ends the transaction): the check at that open finds nothing left, and the
 * task's login is not lowered. */
TEST_F(TrxDb, OpenAfterAnUnfinishedCommitFinishesItFirst)
{
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, R"(
database aux {
  data file d "aux.d01";
  record thing { int32 v; }
}
)"));
  db_global.taf_ops = &qmr_taf_ops;
  ASSERT_EQ(d_dbtaf("zolta.taf"), 0);
  ASSERT_EQ(d_off_opt(NOTAF), 0);
  ASSERT_NO_FATAL_FAILURE(open_db(1));
  ASSERT_NO_FATAL_FAILURE(load(10));
  ASSERT_EQ(d_trbegin("t"), 0);
  ASSERT_EQ(set_balance(3, -3), 0);
  /* syncs: the log, then the data file (which fails; the TAF's writes
   * are synchronous writes, not syncs) */
  os_fault_set(OS_FAULT_FSYNC, 2, -1, EIO, -1);
  EXPECT_EQ(d_trend(), S_BADWRITE);
  os_fault_reset();
  ASSERT_EQ(db_global.log_listed, 1);
  EXPECT_EQ(d_iopen((dir + "/aux").c_str()), S_TRACTIVE);
  g_errors.clear();
  ASSERT_EQ(d_open((dir + "/aux").c_str(), "o"), 0);
  EXPECT_EQ(std::find(g_errors.begin(), g_errors.end(), S_RECOVERY), g_errors.end());
  TAF_FILE img;
  std::vector<char> b = file_bytes(dir + "/zolta.taf");
  ASSERT_EQ(b.size(), sizeof img);
  memcpy(&img, b.data(), sizeof img);
  EXPECT_EQ(img.log_count, 0);
  EXPECT_EQ(img.users, 1);
  ASSERT_EQ(d_close(), 0);
  ASSERT_NO_FATAL_FAILURE(open_db(0));
  EXPECT_EQ(balance(3), -3);
  ASSERT_EQ(d_close(), 0);
  ASSERT_EQ(d_on_opt(NOTAF), 0);
}

}  // namespace
}  // namespace trxtest
