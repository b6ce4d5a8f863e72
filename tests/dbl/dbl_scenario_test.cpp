/*
 * The lock manager over the DBL file with real processes: every user is a
 * forked process of its own, the tables live only in the DBL file of a
 * scratch directory. Runs each scenario with lockf locking and with the
 * GUARD file (PORTABLE).
 */
#include <gtest/gtest.h>

#include "dbl_support.h"
#include "scratch_dir.h"

using namespace dbltest;

namespace {

class DblScenario : public ::testing::TestWithParam<bool> {
protected:
  ScratchDir dir{"hydb_dbl_"};
  bool portable() const { return GetParam(); }
  std::string dbl() const { return dir.file("lockmgr.dbl"); }
  std::string id(const char *name) const { return dir.path() + "/" + name; }

  /* A child that logs in as user, opens the files "a" and "b" and runs fn
   * with their slots; exits with fn's result, 250 + n when step n of the
   * set-up fails. */
  pid_t user(const std::string &name, const std::function<int(const std::vector<uint16_t> &)> &fn)
  {
    return spawn([=, this]() {
      if (login(dir.path(), name, portable()) != 0)
        return 251;
      std::vector<uint16_t> slots;
      Reply r = open_files('s', {id("a"), id("b")}, &slots);
      if (r.status != 0 || r.code != LM_DONE)
        return 252;
      int rc = fn(slots);
      close_files(std::to_string(slots[0]) + " " + std::to_string(slots[1]));
      logout();
      return rc;
    });
  }

  void TearDown() override { logout(); }

  /* The header counters of the DBL file: user_count, file_count,
   * queue_high. */
  std::vector<uint16_t> counts() const
  {
    std::vector<uint8_t> b = read_file(dbl());
    return {field16(b, 4), field16(b, 6), field16(b, 8)};
  }
};

TEST_P(DblScenario, FirstLoginCreatesTheFileAndTheLastLogoutLeavesEmptyTables)
{
  ASSERT_EQ(login(dir.path(), "first", portable()), 0);
  std::vector<uint8_t> b = read_file(dbl());
  ASSERT_GE(b.size(), (size_t)DBL_FIXED_SIZE + DBL_USER_SIZE);
  EXPECT_EQ(field16(b, 0), DBL_VERSION);
  EXPECT_EQ(field16(b, 4), 1);  /* user_count */
  EXPECT_STREQ((const char *)b.data() + DBL_FIXED_SIZE, "first");
  /* this process's id is kept in the slot's unused bytes 48-51 */
  int32_t pid;
  memcpy(&pid, b.data() + DBL_FIXED_SIZE + DBL_USER_PID, 4);
  EXPECT_EQ(pid, (int32_t)getpid());
  EXPECT_EQ(dir.exists("lockmgr.lfg"), portable());
  std::vector<uint16_t> slots;
  ASSERT_EQ(open_files('s', {id("a")}, &slots).code, LM_DONE);
  ASSERT_EQ(lock("0w").code, LM_DONE);
  ASSERT_EQ(close_files("0").status, 0);
  logout();
  b = read_file(dbl());
  ASSERT_GE(b.size(), (size_t)DBL_FIXED_SIZE);
  for (size_t off : {4, 6, 8, 10, 12, 14})
    EXPECT_EQ(field16(b, off), 0) << "header offset " << off;
  EXPECT_EQ(dir.exists("lockmgr.lfg"), portable());
}

TEST_P(DblScenario, ReadersShareAndAWriterIsGrantedOnceTheyFree)
{
  Pipe to_readers, from_readers, from_writer;
  auto reader = [&](const char *name) {
    return user(name, [&](const std::vector<uint16_t> &s) {
      Reply r = lock(std::to_string(s[0]) + "r");
      from_readers.put(r.code == LM_DONE ? 'g' : 'n');
      if (to_readers.get() != 'f')
        return 99;
      free_files(std::to_string(s[0]));
      return 0;
    });
  };
  pid_t r1 = reader("reader1"), r2 = reader("reader2");
  EXPECT_EQ(from_readers.get(), 'g');
  EXPECT_EQ(from_readers.get(), 'g');
  pid_t w = user("writer", [&](const std::vector<uint16_t> &s) {
    set_timeout(20);
    from_writer.put('s');
    Reply r = lock(std::to_string(s[0]) + "w");
    from_writer.put(r.code == LM_DONE ? 'g' : 'n');
    return exit_of(r.code);
  });
  EXPECT_EQ(from_writer.get(), 's');
  /* while both readers hold their locks the writer is not granted */
  EXPECT_EQ(from_writer.get(300), 0);
  to_readers.put('f');
  to_readers.put('f');
  EXPECT_EQ(from_writer.get(), 'g');
  EXPECT_EQ(reap(r1), 0);
  EXPECT_EQ(reap(r2), 0);
  EXPECT_EQ(reap(w), 0);
  EXPECT_EQ(counts(), (std::vector<uint16_t>{0, 0, 0}));
}

TEST_P(DblScenario, ATimedOutRequestAnswersMinus3AndReleasesWhatItWasGranted)
{
  Pipe ready, done;
  pid_t holder = user("holder", [&](const std::vector<uint16_t> &s) {
    Reply r = lock(std::to_string(s[1]) + "w");
    ready.put(r.code == LM_DONE ? 'g' : 'n');
    return done.get() == 'q' ? 0 : 99;
  });
  ASSERT_EQ(ready.get(), 'g');
  pid_t asker = user("asker", [&](const std::vector<uint16_t> &s) {
    set_timeout(1);
    /* "a" is free and granted at once, "b" waits and times out: the whole
     * request is undone */
    Reply r = lock(std::to_string(s[0]) + "w " + std::to_string(s[1]) + "w");
    return exit_of(r.code);
  });
  EXPECT_EQ(reap(asker), exit_of(LM_TIMEDOUT));
  pid_t third = user("third", [&](const std::vector<uint16_t> &s) {
    set_timeout(0);
    return exit_of(lock(std::to_string(s[0]) + "x").code);
  });
  EXPECT_EQ(reap(third), 0) << "the timed-out request kept its grant on \"a\"";
  done.put('q');
  EXPECT_EQ(reap(holder), 0);
}

TEST_P(DblScenario, OneUserIdTwiceIsRefusedAndExclusiveOpeningsConflict)
{
  Pipe ready, done;
  pid_t first = spawn([&]() {
    if (login(dir.path(), "same", portable()) != 0)
      return 251;
    Reply r = open_files('x', {id("a")});
    ready.put(r.code == LM_DONE ? 'o' : 'n');
    return done.get() == 'q' ? 0 : 99;
  });
  ASSERT_EQ(ready.get(), 'o');
  pid_t twin = spawn([&]() { return exit_of(login(dir.path(), "same", portable())); });
  EXPECT_EQ(reap(twin), exit_of(S_DUPUSERID));
  pid_t check = spawn([&]() {
    forget_inherited_session();
    d_set_dberr(quiet_errors);
    d_dbtaf((dir.path() + "/").c_str());
    if (portable())
      d_on_opt(PORTABLE);
    else
      d_off_opt(PORTABLE);
    d_lockcomm(LMC_GENERAL);
    return exit_of(db_global.lmc_checkid("same"));
  });
  EXPECT_EQ(reap(check), exit_of(S_DUPUSERID));
  pid_t other = spawn([&]() {
    if (login(dir.path(), "other", portable()) != 0)
      return 251;
    return exit_of(open_files('s', {id("a")}).code);
  });
  EXPECT_EQ(reap(other), exit_of(LM_REFUSED));
  done.put('q');
  EXPECT_EQ(reap(first), 0);
}

TEST_P(DblScenario, AKilledHolderKeepsItsLocksUntilClearedAndALiveOneIsNotCleared)
{
  Pipe ready;
  pid_t victim = user("victim", [&](const std::vector<uint16_t> &s) {
    Reply r = lock(std::to_string(s[0]) + "w");
    ready.put(r.code == LM_DONE ? 'g' : 'n');
    pause();
    return 0;
  });
  ASSERT_EQ(ready.get(), 'g');
  ASSERT_EQ(login(dir.path(), "survivor", portable()), 0);
  std::vector<uint16_t> s;
  ASSERT_EQ(open_files('s', {id("a"), id("b")}, &s).code, LM_DONE);
  ASSERT_EQ(set_timeout(0).status, 0);
  /* alive: refused, its locks stay */
  EXPECT_EQ(clear("victim").status, S_DUPUSERID);
  EXPECT_EQ(lock(std::to_string(s[0]) + "r").code, LM_TIMEDOUT);
  kill(victim, SIGKILL);
  EXPECT_EQ(reap(victim), 128 + SIGKILL);
  /* dead but not cleared: the lock is still held */
  EXPECT_EQ(lock(std::to_string(s[0]) + "r").code, LM_TIMEDOUT);
  pid_t again = spawn([&]() { return exit_of(login(dir.path(), "victim", portable())); });
  EXPECT_EQ(reap(again), exit_of(S_DUPUSERID));
  EXPECT_EQ(clear("victim").status, 0);
  EXPECT_EQ(lock(std::to_string(s[0]) + "w").code, LM_DONE);
  EXPECT_EQ(clear("nobody").status, S_UNAVAIL);
  close_files(std::to_string(s[0]) + " " + std::to_string(s[1]));
  logout();
  EXPECT_EQ(counts(), (std::vector<uint16_t>{0, 0, 0}));
}

TEST_P(DblScenario, AWriteLockLoweredToReadWakesAWaitingReader)
{
  Pipe ready, queued, granted, done;
  pid_t writer = user("writer", [&](const std::vector<uint16_t> &s) {
    Reply r = lock(std::to_string(s[0]) + "w");
    ready.put(r.code == LM_DONE ? 'g' : 'n');
    if (queued.get() != 'l')
      return 98;
    /* until the reader's request is queued (queue_high moves) */
    for (int i = 0; i < 3000 && field16(read_file(dbl()), 8) == 0; i++)
      usleep(10000);
    /* the transaction's end keeps the lock as a read lock */
    r = lock(std::to_string(s[0]) + "r");
    if (r.code != LM_DONE)
      return 97;
    /* hold the read lock until the reader reports: a reader that missed
     * the change would only be answered by its time-out */
    char c = granted.get(60000);
    done.put(c);
    return 0;
  });
  ASSERT_EQ(ready.get(), 'g');
  pid_t reader = user("reader", [&](const std::vector<uint16_t> &s) {
    set_timeout(30);
    queued.put('l');
    Reply r = lock(std::to_string(s[0]) + "r");
    granted.put(r.code == LM_DONE ? 'g' : 't');
    return exit_of(r.code);
  });
  EXPECT_EQ(done.get(60000), 'g');
  EXPECT_EQ(reap(reader), 0);
  EXPECT_EQ(reap(writer), 0);
}

TEST_P(DblScenario, ANegativeTimeOutWaitsUntilGranted)
{
  Pipe ready, go;
  pid_t holder = user("holder", [&](const std::vector<uint16_t> &s) {
    lock(std::to_string(s[0]) + "x");
    ready.put('g');
    go.get();
    free_files(std::to_string(s[0]));
    return 0;
  });
  ASSERT_EQ(ready.get(), 'g');
  pid_t waiter = user("waiter", [&](const std::vector<uint16_t> &s) {
    set_timeout(-1);
    ready.put('w');
    return exit_of(lock(std::to_string(s[0]) + "w").code);
  });
  ASSERT_EQ(ready.get(), 'w');
  sleep(2);  /* past what a time-out of 0 or 1 would allow */
  go.put('f');
  EXPECT_EQ(reap(waiter), 0);
  EXPECT_EQ(reap(holder), 0);
}

INSTANTIATE_TEST_SUITE_P(Locking, DblScenario, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return i.param ? std::string("Guard") : std::string("Lockf");
                         });

}  // namespace
