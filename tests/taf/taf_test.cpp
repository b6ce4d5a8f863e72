/*
 * The transaction activity file on real files: login at open and logout at
 * close, the lock-manager check, damaged files, listing and unlisting logs,
 * creation, the lock-attempt limit and the PORTABLE lock-flag file.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "taf_fixture.h"

using namespace taftest;

namespace {

// Copies the bytes instead of casting the pointer, since a byte buffer need not be aligned for a
// 32-bit read. The value comes out in the host's byte order, which is how the counters are
// compared below.
uint32_t get32(const unsigned char *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

/* ---- login and logout ---- */

TEST_F(TafTest, FirstLoginCreatesA470ByteTafWithOneUser)
{
  ASSERT_EQ(d_lockmgr("lm_one"), 0);
  // The counters are compared as differences from this copy, so work done before the open does not
  // disturb the expected numbers.
  TAF_STATS before = taf_stats;
  ASSERT_EQ(d_open("alpha", "o"), 0);
  std::vector<unsigned char> bytes = file_bytes(taf());
  ASSERT_EQ(bytes.size(), (size_t)TAF_SIZE);
  TAF_FILE t = read_taf(taf());
  EXPECT_EQ(t.lmc_type, 0);
  EXPECT_EQ(t.users, 1);
  EXPECT_STREQ(t.lockmgr, "lm_one");
  EXPECT_EQ(t.log_count, 0);
  EXPECT_GE(db_global.taf_fd, 0) << "open until logout";

  /* created (one write), reopened for the access, read and written once
   * by the login and once by the recovery check's look at the list */
  EXPECT_EQ(taf_stats.opens - before.opens, 2u);
  EXPECT_EQ(taf_stats.reads - before.reads, 2u);
  // Each access moves the whole image, never a part of it: 2 reads of 470 bytes give 940, and 3
  // writes give 1410.
  EXPECT_EQ(taf_stats.read_bytes - before.read_bytes, 2u * TAF_SIZE);
  EXPECT_EQ(taf_stats.writes - before.writes, 3u);
  EXPECT_EQ(taf_stats.write_bytes - before.write_bytes, 3u * TAF_SIZE);
  // 268 bytes are 67 counters of 4 bytes; the first TAF counter lies at byte 128, so its index is
  // 32. The record holds running totals, hence the comparison with taf_stats itself and not with
  // the differences from before.
  unsigned char rec[268];
  ASSERT_EQ(d_dbstat(0, 0, rec, (int)sizeof rec), 0);
  EXPECT_EQ(DBSTAT_TAF_OPENS * 4, 128);
  EXPECT_EQ(get32(rec + 4 * DBSTAT_TAF_OPENS), taf_stats.opens);
  EXPECT_EQ(get32(rec + 4 * DBSTAT_TAF_READS), taf_stats.reads);
  EXPECT_EQ(get32(rec + 4 * DBSTAT_TAF_READ_BYTES), taf_stats.read_bytes);
  EXPECT_EQ(get32(rec + 4 * DBSTAT_TAF_WRITES), taf_stats.writes);
  EXPECT_EQ(get32(rec + 4 * DBSTAT_TAF_WRITE_BYTES), taf_stats.write_bytes);

  ASSERT_EQ(d_closeall(), 0);
  EXPECT_EQ(db_global.taf_fd, -1) << "d_closeall closes the TAF too";
  ASSERT_EQ(d_close(), 0);
  t = read_taf(taf());
  EXPECT_EQ(t.users, 0);
  EXPECT_STREQ(t.lockmgr, "lm_one") << "logout keeps the set-up";
  EXPECT_TRUE(g_reported.empty());
}

// The login count is per task, not per database: beta joins and leaves while alpha stays open and
// the count remains 1. Closing database 0, by then the only one open, brings it to 0 and closes
// the descriptor.
TEST_F(TafTest, OnlyTheFirstOpenLogsInAndOnlyTheLastCloseLogsOut)
{
  ASSERT_TRUE(open_dbd::write(dir, "beta", open_dbd::beta()));
  ASSERT_EQ(d_open("alpha", "o"), 0);
  ASSERT_EQ(d_iopen("beta"), 0);
  EXPECT_EQ(read_taf(taf()).users, 1);
  ASSERT_EQ(d_iclose(1), 0);
  EXPECT_EQ(read_taf(taf()).users, 1);
  ASSERT_EQ(d_iclose(0), 0);
  EXPECT_EQ(read_taf(taf()).users, 0);
  EXPECT_EQ(db_global.taf_fd, -1);
}

TEST_F(TafTest, NotafOpensWithoutTouchingTheTaf)
{
  ASSERT_EQ(d_on_opt(NOTAF), 0);
  ASSERT_EQ(d_open("alpha", "o"), 0);
  ASSERT_EQ(d_close(), 0);
  // TearDown turns off only PORTABLE and READONLY, so a test that sets NOTAF has to clear it
  // itself.
  ASSERT_EQ(d_off_opt(NOTAF), 0);
  EXPECT_FALSE(exists(taf()));
}

TEST_F(TafTest, AnotherLockManagerSetUpIsRefusedAndTheCountStays)
{
  struct Case {
    const char *what;
    int16_t taf_type;
    const char *taf_name;
    const char *task_name;
    int expect;
  };
  // Both names are 33 characters long and differ only in the last one. After the cut to 31
  // characters they are equal, so the login is accepted.
  const std::string long_a = std::string(31, 'n') + "_a";
  const std::string long_b = std::string(31, 'n') + "_b";
  const Case cases[] = {
      {"other name", 0, "lm_a", "lm_b", S_TAFSYNC},
      {"other type", 3, "lm_a", "lm_a", S_TAFSYNC},
      {"same set-up", 0, "lm_a", "lm_a", 0},
      /* a longer name is held and compared by its first 31 characters */
      {"same first 31 characters", 0, long_a.c_str(), long_b.c_str(), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_reported.clear();
    // The image starts with one user and one listed log, standing for a task that died while
    // logged in. An accepted login therefore also goes through the recovery check, and a refused
    // one must leave both values alone.
    TAF_FILE t = image(c.taf_type, 1, c.taf_name, {"other.log"});
    write_bytes(taf(), &t, sizeof t);
    ASSERT_EQ(d_lockmgr(c.task_name), 0);
    EXPECT_EQ(d_open("alpha", "o"), c.expect);
    TAF_FILE after = read_taf(taf());
    if (c.expect != 0) {
      EXPECT_TRUE(reported(c.expect));
      EXPECT_EQ(memcmp(&after, &t, sizeof t), 0) << "a refused login writes nothing";
      EXPECT_EQ(db_global.db_count, 0);
    } else {
      /* logged in (2), then the recovery check found other.log missing,
       * removed its entry and logged its dead owner out (1) */
      EXPECT_EQ(after.users, 1);
      EXPECT_EQ(after.log_count, 0);
      ASSERT_EQ(d_close(), 0);
      EXPECT_EQ(read_taf(taf()).users, 0);
    }
    EXPECT_EQ(db_global.taf_fd, -1);
  }
}

TEST_F(TafTest, LogoutWithAnotherSetUpInTheTafGivesTafSync)
{
  ASSERT_EQ(d_open("alpha", "o"), 0);
  TAF_FILE t = image(0, 3, "someone-else");
  // The file is truncated and rewritten in place, not replaced, so the descriptor the engine has
  // held since the open sees the new set-up when it logs out. The count of 3 must survive, because
  // this task's login is not part of that image.
  write_bytes(taf(), &t, sizeof t);
  EXPECT_EQ(d_close(), S_TAFSYNC);
  EXPECT_EQ(read_taf(taf()).users, 3);
  EXPECT_EQ(db_global.db_count, 0) << "the close completes anyway";
}

/* ---- damaged files ---- */

TEST_F(TafTest, DamagedTafIsRefusedAndLeftAsItIs)
{
  // Each case spoils one field of an otherwise sound image, so the refusal can only come from that
  // field. The values include near misses: 10 is one more than the nine entries there is room for,
  // and logs[1] counts as listed because the image lists two logs.
  struct Case {
    const char *what;
    void (*damage)(TAF_FILE *);
  };
  const Case cases[] = {
      {"log count 10", [](TAF_FILE *t) { t->log_count = 10; }},
      {"log count -1", [](TAF_FILE *t) { t->log_count = -1; }},
      {"log count 0x7fff", [](TAF_FILE *t) { t->log_count = 0x7fff; }},
      {"name without terminator", [](TAF_FILE *t) { memset(t->lockmgr, 'x', TAF_LMNAME_LEN); }},
      {"empty listed entry", [](TAF_FILE *t) { memset(t->logs[1], 0, TAF_LOG_LEN); }},
      {"negative login count", [](TAF_FILE *t) { t->users = -2; }},
      {"unknown communication type", [](TAF_FILE *t) { t->lmc_type = 13; }},
  };
  // The database files are made under NOTAF so that no TAF is involved yet; their bytes are kept
  // to show later that a refused open stops before it changes them.
  ASSERT_EQ(d_on_opt(NOTAF), 0);
  ASSERT_EQ(d_open("alpha", "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  ASSERT_EQ(d_close(), 0);
  ASSERT_EQ(d_off_opt(NOTAF), 0);
  const std::vector<unsigned char> data = file_bytes(dir + "/alpha.dat");
  const std::vector<unsigned char> keys = file_bytes(dir + "/alpha.key");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_reported.clear();
    TAF_FILE t = image(0, 1, "", {"a.log", "b.log"});
    c.damage(&t);
    write_bytes(taf(), &t, sizeof t);
    EXPECT_EQ(d_open("alpha", "o"), S_TAFIO);
    EXPECT_TRUE(reported(S_TAFIO));
    TAF_FILE after = read_taf(taf());
    EXPECT_EQ(memcmp(&after, &t, sizeof t), 0);
    // read_taf fills a short file with zeros and ignores bytes past the image, so the comparison
    // above cannot notice a changed length.
    EXPECT_EQ(file_bytes(taf()).size(), (size_t)TAF_SIZE);
    EXPECT_EQ(file_bytes(dir + "/alpha.dat"), data) << "no database file is touched";
    EXPECT_EQ(file_bytes(dir + "/alpha.key"), keys);
    EXPECT_EQ(db_global.taf_fd, -1);
  }
}

TEST_F(TafTest, ShortTafReadsAsZeroPaddedAndIsWrittenWhole)
{
  TAF_FILE t = image(0, 0, "", {"one.log"});
  // The header takes 38 bytes (the log count is at offset 36), so 10 bytes of the first entry
  // remain: "one.log" and three zeros. The reader has to supply the other 422 bytes as zeros.
  write_bytes(taf(), &t, 38 + 10);
  ASSERT_EQ(d_open("alpha", "o"), 0);
  TAF_FILE after = read_taf(taf());
  EXPECT_EQ(file_bytes(taf()).size(), (size_t)TAF_SIZE);
  /* The entry was read from the short file: the recovery check announced
   * it, found one.log missing, removed it and logged its owner out. */
  EXPECT_TRUE(reported(S_RECOVERY));
  // The count went from 0 to 1 at login and back to 0 when recovery logged out the owner of the
  // missing log, although the database is still open here.
  EXPECT_EQ(after.users, 0);
  EXPECT_EQ(after.log_count, 0);
}

TEST_F(TafTest, TafThatCannotBeOpenedOrCreatedFailsTheOpen)
{
  struct Case {
    const char *what;
    const char *taf_name;
    int expect;
    const char *text;
  };
  ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0777), 0);
  // The two names fail at different stages. The directory exists but cannot be opened as a file,
  // which is reported as a lock failure; the other path is missing, so creation is tried and fails
  // as well. The errno numbers in the texts are those of Linux.
  const Case cases[] = {
      {"a directory", "adir", S_TAFLOCK,
       "SYSTEM/OS error: -945\nFail to lock taf file : adir\nC errno = 21: Is a directory"},
      {"in a missing directory", "missing/zolta.taf", S_TAFCREATE,
       "SYSTEM/OS error: -935\nFail to create taf file: missing/zolta.taf\n"
       "C errno = 2: No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_reported.clear();
    ASSERT_EQ(d_dbtaf(c.taf_name), 0);
    EXPECT_EQ(d_open("alpha", "o"), c.expect);
    ASSERT_EQ(g_reported.size(), 1u);
    EXPECT_EQ(g_reported[0].text, c.text) << "the message names the file";
    EXPECT_EQ(db_global.taf_fd, -1);
  }
}

/* ---- creation ---- */

TEST_F(TafTest, OpenOfAnExistingTafLeavesItUntouched)
{
  // Type 3 and the name "lm" differ from the task's own set-up, yet the plain open succeeds: the
  // set-up is compared at login and logout, not here.
  TAF_FILE t = image(3, 4, "lm", {"x.log", "y.log"});
  write_bytes(taf(), &t, sizeof t);
  ASSERT_EQ(qmr_taf_open(), 0);
  EXPECT_GE(db_global.taf_fd, 0);
  ASSERT_EQ(qmr_taf_close(), 0);
  TAF_FILE after = read_taf(taf());
  EXPECT_EQ(memcmp(&after, &t, sizeof t), 0);
  EXPECT_EQ(file_bytes(taf()).size(), (size_t)TAF_SIZE);
}

TEST_F(TafTest, TafCreatedByAnotherProcessMeanwhileIsOpenedUntouched)
{
  /* The TAF appears between this task's failed open and its creation. */
  TAF_FILE t = image(0, 5, "first", {"listed.log"});
  write_bytes(taf(), &t, sizeof t);
  // The injected ENOENT makes the task believe the TAF is missing although it is there, so it goes
  // on to create one. If creation replaced an existing file, the 5 users and the listed log would
  // be lost.
  ASSERT_EQ(os_fault_set(OS_FAULT_OPEN, 1, 1, ENOENT, -1), 0);
  ASSERT_EQ(qmr_taf_open(), 0);
  ASSERT_EQ(qmr_taf_close(), 0);
  TAF_FILE after = read_taf(taf());
  EXPECT_EQ(memcmp(&after, &t, sizeof t), 0);
  EXPECT_TRUE(g_reported.empty());
}

TEST_F(TafTest, CreationLeavesNoTemporaryFileBehind)
{
  ASSERT_EQ(qmr_taf_open(), 0);
  ASSERT_EQ(qmr_taf_close(), 0);
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.')
      names.push_back(e->d_name);
  closedir(d);
  // readdir returns entries in no particular order, so they are sorted before the comparison.
  // alpha.dbd comes from SetUp.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha.dbd", "zolta.taf"}));
}

/* ---- listing and unlisting logs ---- */

TEST_F(TafTest, DeletingTheFirstOfThreeMovesTheThirdIntoItsPlace)
{
  ASSERT_EQ(qmr_taf_add("logs/a.log"), 0);
  ASSERT_EQ(qmr_taf_add("b.log"), 0);
  ASSERT_EQ(qmr_taf_add("/abs/dir/c.log"), 0);
  TAF_FILE t = read_taf(taf());
  ASSERT_EQ(t.log_count, 3);
  EXPECT_STREQ(t.logs[0], "a.log") << "listed without the directory";

  // qmr_taf_del works on the image in memory, so it needs the access before it, and the file
  // changes at the release. From a, b, c the last entry fills slot 0, giving c, b; a name that is
  // not listed is no error and changes nothing.
  ASSERT_EQ(qmr_taf_access(0), 0);
  EXPECT_EQ(qmr_taf_del("elsewhere/a.log"), 0);
  EXPECT_EQ(qmr_taf_del("not-listed.log"), 0);
  ASSERT_EQ(qmr_taf_release(), 0);
  t = read_taf(taf());
  ASSERT_EQ(t.log_count, 2);
  EXPECT_STREQ(t.logs[0], "c.log");
  EXPECT_STREQ(t.logs[1], "b.log");
  ASSERT_EQ(qmr_taf_close(), 0);
}

TEST_F(TafTest, LogNamesOfFortyEightBytesAndLonger)
{
  // The limit applies to the name without its directory: "d/" plus 48 characters is accepted and
  // fills the entry completely, while 49 characters are refused.
  const std::string name48(48, 'n');
  const std::string name49(49, 'n');
  EXPECT_EQ(qmr_taf_add(name49.c_str()), S_NAMELEN);
  EXPECT_FALSE(exists(taf())) << "refused before the TAF is touched";
  ASSERT_EQ(qmr_taf_add(("d/" + name48).c_str()), 0);
  ASSERT_EQ(qmr_taf_add("short.log"), 0);

  ASSERT_EQ(qmr_taf_access(0), 0);
  ASSERT_EQ(qmr_taf_log_count(), 2);
  // One byte more than an entry, for the terminator that a full 48-byte entry lacks; a buffer of
  // exactly TAF_LOG_LEN is refused below with S_INVPTR.
  char name[TAF_LOG_LEN + 1];
  ASSERT_EQ(qmr_taf_log_name(0, name, (int32_t)sizeof name), 0);
  EXPECT_EQ(std::string(name), name48);
  EXPECT_EQ(qmr_taf_log_name(2, name, (int32_t)sizeof name), S_INVID);
  EXPECT_EQ(qmr_taf_log_name(0, name, TAF_LOG_LEN), S_INVPTR);
  /* a 48-byte entry has no terminator: only the exact name matches */
  EXPECT_EQ(qmr_taf_del((name48 + "x").c_str()), 0);
  EXPECT_EQ(qmr_taf_log_count(), 2);
  EXPECT_EQ(qmr_taf_del(name48.c_str()), 0);
  EXPECT_EQ(qmr_taf_log_count(), 1);
  ASSERT_EQ(qmr_taf_log_name(0, name, (int32_t)sizeof name), 0);
  EXPECT_STREQ(name, "short.log");
  ASSERT_EQ(qmr_taf_release(), 0);
  ASSERT_EQ(qmr_taf_close(), 0);
}

// One user is recorded but two are reported gone: the first call takes the count from 1 to 0 and
// the second leaves it there, so it never turns negative, a value the reader would refuse as
// damage.
TEST_F(TafTest, RecoveryLowersTheLoginCountOnlyWhilePositive)
{
  TAF_FILE t = image(0, 1, "", {"dead.log"});
  write_bytes(taf(), &t, sizeof t);
  ASSERT_EQ(qmr_taf_access(0), 0);
  ASSERT_EQ(qmr_taf_del("dead.log"), 0);
  qmr_taf_user_gone();
  qmr_taf_user_gone();
  ASSERT_EQ(qmr_taf_release(), 0);
  ASSERT_EQ(qmr_taf_close(), 0);
  t = read_taf(taf());
  EXPECT_EQ(t.users, 0);
  EXPECT_EQ(t.log_count, 0);
}

TEST_F(TafTest, ReleaseUnderReadonlyWritesNothing)
{
  TAF_FILE t = image(0, 2, "");
  write_bytes(taf(), &t, sizeof t);
  ASSERT_EQ(d_on_opt(READONLY), 0);
  ASSERT_EQ(qmr_taf_access(0), 0);
  // The change reaches only the image in memory. Release still succeeds under READONLY, but the
  // file keeps its 2 users.
  tafbuf.users = 9;
  ASSERT_EQ(qmr_taf_release(), 0);
  ASSERT_EQ(qmr_taf_close(), 0);
  EXPECT_EQ(read_taf(taf()).users, 2);
}

/* ---- the lock-attempt limit ---- */

int g_lock_calls;
int g_lock_errno;

// Stands in for the lock function and fails each lock request with the errno chosen by the test.
// Other operations succeed and are not counted. errno is set last, so that the expectation above
// it cannot change the value the caller sees.
int32_t refusing_lock(int16_t, int32_t op, int32_t len)
{
  if (op == TAF_LOCK_OP_LOCK) {
    EXPECT_EQ(len, TAF_SIZE);
    g_lock_calls++;
    errno = g_lock_errno;
    return -1;
  }
  return 0;
}

TEST_F(TafTest, FiftyFailedLockAttemptsGiveNoTafFileAfterGrowingNaps)
{
  struct Case {
    const char *what;
    int err;
    int attempts;
    const char *note;
  };
  const Case cases[] = {
      {"held elsewhere", EAGAIN, TAF_LOCK_TRIES, "zolta.taf locked by another process"},
      {"EINVAL stops at once", EINVAL, 1, "zolta.taf cannot be locked"},
  };
  // The TAF is created before the refusing lock is installed, so the cases meet a file that exists
  // and only the locking fails.
  ASSERT_EQ(qmr_taf_open(), 0);
  ASSERT_EQ(qmr_taf_close(), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_reported.clear();
    os_fault_reset();
    os_fault_nap_skip(1);
    db_global.use_lockmgr = 1;
    db_global.lmc_locking = refusing_lock;
    // The nap length is global and grows with each nap, so it is reset per case. From 0.01 s,
    // twenty increases of 30 % give about 1.9 s and the next would pass 2 s, so the cap is reached
    // well within the 49 naps.
    db_global.nap_seconds = 0.01;
    g_lock_calls = 0;
    g_lock_errno = c.err;
    EXPECT_EQ(qmr_taf_access(0), S_NOTAFFILE);
    EXPECT_EQ(g_lock_calls, c.attempts);
    EXPECT_EQ(taf_count, c.attempts);
    // No nap follows the last attempt: 50 attempts make 49 naps, and the single EINVAL attempt
    // makes none.
    EXPECT_EQ(os_fault_naps(), c.attempts - 1);
    if (c.attempts == TAF_LOCK_TRIES) {
      /* 0.01 s lengthened by 30 % a nap, capped at 2 s, plus jitter */
      EXPECT_DOUBLE_EQ(db_global.nap_seconds, 2.0);
      EXPECT_GE(os_fault_nap_last_ms(), 2000);
      EXPECT_LT(os_fault_nap_last_ms(), 2250);
    }
    ASSERT_EQ(g_reported.size(), 1u);
    EXPECT_NE(g_reported[0].text.find(c.note), std::string::npos)
        << g_reported[0].text;
    qmr_taf_close();
  }
}

/* ---- PORTABLE: the lock-flag file ---- */

TEST_F(TafTest, LockFlagFileIsTheTafNameWithoutItsLastSuffix)
{
  // The cut is made at the last dot of the whole path, even when it belongs to a directory:
  // "data.old/zolta" becomes "data.lfg". A name without a dot just gains the suffix, and one
  // ending in a slash gets the file name zolta first.
  struct Case {
    const char *taf;
    const char *flag;
  };
  const Case cases[] = {
      {"zolta.taf", "zolta.lfg"},
      {"data.old/zolta", "data.lfg"},
      {"dir/x.y.taf", "dir/x.y.lfg"},
      {"plain", "plain.lfg"},
      {"dir/", "dir/zolta.lfg"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(d_dbtaf(c.taf), 0);
    EXPECT_STREQ(dblfg_name(), c.flag) << c.taf;
  }
}

// Under PORTABLE the flag file means "unlocked": taking the lock deletes it and releasing the lock
// creates it again. The refused add in the middle must not give up the lock already held, as the
// release after it still has to succeed.
TEST_F(TafTest, PortableLockDeletesTheFlagFileAndUnlockCreatesItAgain)
{
  ASSERT_EQ(d_on_opt(PORTABLE), 0);
  lock_for_real();
  const std::string flag = dir + "/zolta.lfg";
  ASSERT_EQ(qmr_taf_open(), 0);
  EXPECT_TRUE(exists(flag)) << "a new TAF starts unlocked";
  ASSERT_EQ(qmr_taf_close(), 0);

  ASSERT_EQ(qmr_taf_access(0), 0);
  EXPECT_FALSE(exists(flag));
  os_fault_nap_skip(1);
  ASSERT_EQ(qmr_taf_add("one.log"), S_NOTAFFILE) << "the lock is held already";
  g_reported.clear();
  ASSERT_EQ(qmr_taf_release(), 0);
  EXPECT_TRUE(exists(flag));
  ASSERT_EQ(qmr_taf_add("one.log"), 0);
  EXPECT_TRUE(exists(flag));
  EXPECT_EQ(read_taf(taf()).log_count, 1);
  ASSERT_EQ(qmr_taf_close(), 0);
}

TEST_F(TafTest, ReleaseWithoutAccessNeitherWritesNorGivesAwayAnotherLock)
{
  ASSERT_EQ(d_on_opt(PORTABLE), 0);
  TAF_FILE t = image(0, 2, "");
  write_bytes(taf(), &t, sizeof t);
  // The TAF was written by hand, so its flag file must be too; without it the TAF would count as
  // locked. Only its existence matters, so it is empty.
  write_bytes(dir + "/zolta.lfg", "", 0);
  lock_for_real();
  ASSERT_EQ(qmr_taf_access(0), 0);
  ASSERT_EQ(qmr_taf_release(), 0);
  /* another process takes the lock now */
  ASSERT_EQ(unlink((dir + "/zolta.lfg").c_str()), 0);
  // Without an access of its own the task must not write this value. Release refuses with S_TAFIO,
  // and the unlock reports success but does nothing, since creating the flag file would free a
  // lock that now belongs to another process.
  tafbuf.users = 9;
  EXPECT_EQ(qmr_taf_release(), S_TAFIO);
  EXPECT_EQ(taf_unlock(0), 0);
  EXPECT_FALSE(exists(dir + "/zolta.lfg")) << "the other process's lock stays";
  EXPECT_EQ(read_taf(taf()).users, 2);
  ASSERT_EQ(qmr_taf_close(), 0);
}

TEST_F(TafTest, MissingFlagFileIsNotBrokenAndTheErrorNamesIt)
{
  ASSERT_EQ(d_on_opt(PORTABLE), 0);
  ASSERT_EQ(qmr_taf_open(), 0);
  ASSERT_EQ(qmr_taf_close(), 0);
  lock_for_real();
  /* a holder died: the flag file stays missing */
  ASSERT_EQ(unlink((dir + "/zolta.lfg").c_str()), 0);
  os_fault_nap_skip(1);
  // A missing flag file looks the same whether the holder is busy or dead, so the task makes all
  // its attempts and then gives up instead of creating the file itself.
  EXPECT_EQ(qmr_taf_access(0), S_NOTAFFILE);
  EXPECT_EQ(os_fault_naps(), TAF_LOCK_TRIES - 1);
  EXPECT_FALSE(exists(dir + "/zolta.lfg")) << "the lock is never broken";
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_NE(g_reported[0].text.find("lock-flag file zolta.lfg missing"), std::string::npos)
      << g_reported[0].text;
  EXPECT_EQ(db_global.taf_fd, -1) << "under PORTABLE the TAF opens after the lock";
}

}  // namespace
