/*
 * lock_release_test.cpp: what happens to the locks at the end of a
 * transaction, at an abort, by d_freeall and at close, and the lock
 * counters of the statistics records.
 */
#include "lock_fixture.h"

namespace locktest {
namespace {

// The outcome is checked at three levels that must agree: the state per record, set and key, the
// task's counts per file, and the lock manager's own table.
TEST_F(LockDb, CommitFreesWhatIsNotKeptLowersWhatIsKeptAndKeepsExclusive)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  ASSERT_EQ(d_setlock(SET_SA, "x", 0), 0);   /* file 0 exclusive */
  ASSERT_EQ(d_trbegin("t"), 0);
  // The 'k' comes after the 'w' for the same record, so b is already write-locked when it is
  // marked as kept. Record a gets no keep, so the commit frees it.
  LOCK_REQ req[4] = {{REC_B, 'w'}, {REC_B, 'k'}, {REC_A, 'w'}, {SET_AB, 'r'}};
  ASSERT_EQ(d_lock(4, req, 0), 0);
  ASSERT_EQ(d_keylock(A_NAME, "r", 0), 0);
  clear_sent();
  ASSERT_EQ(d_trend(), 0);
  /* b kept: its file 1 falls to "r"; a's key file 2 freed; file 0 stays
   * exclusive (its read lock through ab ends). */
  EXPECT_EQ(sent(), (std::vector<Packet>{{'l', {{FILE_DB, 'r'}}}, {'f', {{FILE_KA, 0}}}}));
  EXPECT_EQ(rec_state(REC_B), 'r');
  EXPECT_EQ(rec_state(REC_A), 'f');
  EXPECT_EQ(set_state(SET_AB), 'f');
  EXPECT_EQ(key_state(A_NAME), 'f');
  EXPECT_EQ(set_state(SET_SA), 'x');
  EXPECT_EQ(lock_count(FILE_DB), 1);
  EXPECT_EQ(lock_count(FILE_KA), 0);
  EXPECT_EQ(lock_count(FILE_DA), 0);
  EXPECT_EQ(excl_count(FILE_DA), 1);
  EXPECT_EQ(lm_state(FILE_DB), 'r') << "the lock manager holds the kept lock as read";
  EXPECT_EQ(lm_state(FILE_KA), 'f');
  EXPECT_EQ(lm_state(FILE_DA), 'x');
  EXPECT_EQ(counter(FILE_DB, LC_WRITE_KEPT), 1u);
  EXPECT_EQ(counter(FILE_KA, LC_WRITE_FREED), 1u);
  /* The kept lock is a plain read lock now. */
  clear_sent();
  EXPECT_EQ(d_recfree(REC_B, 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'f', {{FILE_DB, 0}}}}));
  // The commit left this hold alone, so it takes an explicit free to bring the exclusive count of
  // file 0 from 1 to 0.
  EXPECT_EQ(d_setfree(SET_SA, 0), 0);
  EXPECT_EQ(excl_count(FILE_DA), 0);
}

// A repeated keep succeeds but must not count as a second hold: after the commit the lock count of
// file 1 is 1, and a single d_recfree brings it to 0 and sends the free message.
TEST_F(LockDb, KeepTwiceInOneTransactionKeepsOnce)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  ASSERT_EQ(d_trbegin("t"), 0);
  ASSERT_EQ(d_reclock(REC_B, "w", 0), 0);
  ASSERT_EQ(d_reclock(REC_B, "k", 0), 0);
  ASSERT_EQ(d_reclock(REC_B, "k", 0), 0);
  ASSERT_EQ(d_trend(), 0);
  EXPECT_EQ(lock_count(FILE_DB), 1);
  clear_sent();
  ASSERT_EQ(d_recfree(REC_B, 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'f', {{FILE_DB, 0}}}}));
  EXPECT_EQ(lock_count(FILE_DB), 0);
}

TEST_F(LockDb, KeepOfARefusedPacketIsUndone)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  ASSERT_EQ(d_trbegin("t"), 0);
  ASSERT_EQ(d_reclock(REC_B, "w", 0), 0);
  // The first entry is valid and the second has the unknown type 'q'. The call fails as a whole,
  // so the keep from the first entry must be taken back. If it stayed, the commit would lower b to
  // a read lock instead of freeing it.
  LOCK_REQ req[2] = {{REC_B, 'k'}, {REC_A, 'q'}};
  EXPECT_EQ(d_lock(2, req, 0), S_BADTYPE);
  EXPECT_EQ(db_global.file_keep_count[FILE_DB], 0);
  ASSERT_EQ(d_trend(), 0);
  EXPECT_EQ(rec_state(REC_B), 'f');
  EXPECT_EQ(lock_count(FILE_DB), 0);
}

TEST_F(LockDb, AbortFreesEveryReadAndWriteLockAndForgetsKeeps)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  // Taken before d_trbegin, yet the abort frees it too. A lock on a covers files 0 and 2, but file
  // 2 is missing from the free packet below because the key lock holds it exclusively.
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  ASSERT_EQ(d_keylock(A_NAME, "x", 0), 0);
  ASSERT_EQ(d_trbegin("t"), 0);
  LOCK_REQ req[2] = {{REC_B, 'w'}, {REC_B, 'k'}};
  ASSERT_EQ(d_lock(2, req, 0), 0);
  clear_sent();
  ASSERT_EQ(d_trabort(), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'f', {{FILE_DA, 0}, {FILE_DB, 0}}}}));
  EXPECT_EQ(rec_state(REC_A), 'f');
  EXPECT_EQ(rec_state(REC_B), 'f');
  EXPECT_EQ(key_state(A_NAME), 'x');
  for (int f : {FILE_DA, FILE_DB, FILE_KA}) {
    EXPECT_EQ(lock_count(f), 0) << f;
    EXPECT_EQ(db_global.file_keep_count[f], 0) << f;
  }
  EXPECT_EQ(counter(FILE_DB, LC_WRITE_FREED), 1u);
  EXPECT_EQ(counter(FILE_DA, LC_READ_FREED), 1u);
  EXPECT_EQ(lm_state(FILE_KA), 'x');
  EXPECT_EQ(lm_state(FILE_DB), 'f');
  /* An exclusive lock outlives a close; freed here. */
  EXPECT_EQ(d_keyfree(A_NAME, 0), 0);
}

TEST_F(LockDb, FreeallFreesReadLocksAndKeepsExclusive)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  ASSERT_EQ(d_reclock(REC_B, "r", 0), 0);
  ASSERT_EQ(d_keylock(A_NAME, "r", 0), 0);
  ASSERT_EQ(d_setlock(SET_SA, "x", 0), 0);
  clear_sent();
  ASSERT_EQ(d_freeall(), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'f', {{FILE_DB, 0}, {FILE_KA, 0}}}}));
  EXPECT_EQ(rec_state(REC_B), 'f');
  EXPECT_EQ(key_state(A_NAME), 'f');
  EXPECT_EQ(set_state(SET_SA), 'x');
  EXPECT_EQ(excl_count(FILE_DA), 1);
  // The search needs key file 2, whose read lock is gone; the exclusive hold on file 0 does not
  // stand in for it.
  EXPECT_EQ(d_keyfind(A_NAME, "k2", 0), S_NOTLOCKED);
  EXPECT_EQ(d_setfree(SET_SA, 0), 0);
}

TEST_F(LockDb, LockCountersPerFileAndTaskWide)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  uint32_t before[LOCK_COUNTERS];
  // The task-wide counters are compared as differences from this snapshot, while the per-file ones
  // are compared as absolute values.
  for (int c = 0; c < LOCK_COUNTERS; c++)
    before[c] = counter(-1, c);
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);     /* 0 on files 0, 2 */
  ASSERT_EQ(d_setlock(SET_AB, "x", 0), 0);    /* 2 on 0, 1 */
  // Record a still read-locks file 0, so that file falls from exclusive to read, while file 1 has
  // no other holder and is freed.
  ASSERT_EQ(d_setfree(SET_AB, 0), 0);         /* 8 on 0, 12 on 1 */
  ASSERT_EQ(d_trbegin("t"), 0);
  ASSERT_EQ(d_reclock(REC_A, "w", 0), 0);     /* 4 on 0, 2 */
  ASSERT_EQ(d_reclock(REC_B, "w", 0), 0);     /* 1 on 1 */
  // Record a was raised from read to write inside the transaction, and the commit frees it
  // outright rather than returning it to read. That is why file 0 counts one write freed and no
  // read freed.
  ASSERT_EQ(d_trend(), 0);                    /* 11 on 0, 1, 2 */
  struct Expect {
    int file, counter;
    uint32_t n;
  } expect[] = {
      {FILE_DA, LC_READ_NEW, 1}, {FILE_KA, LC_READ_NEW, 1},
      /* ab was free: "x" counts as new on both files, also on file 0
       * that a read-locks */
      {FILE_DA, LC_EXCL_NEW, 1}, {FILE_DB, LC_EXCL_NEW, 1},
      {FILE_DA, LC_READ_TO_EXCL, 0},
      {FILE_DA, LC_EXCL_TO_READ, 1}, {FILE_DB, LC_EXCL_FREED, 1},
      {FILE_DA, LC_READ_TO_WRITE, 1}, {FILE_KA, LC_READ_TO_WRITE, 1},
      {FILE_DB, LC_WRITE_NEW, 1},
      {FILE_DA, LC_WRITE_FREED, 1}, {FILE_DB, LC_WRITE_FREED, 1},
      {FILE_KA, LC_WRITE_FREED, 1},
      {FILE_DB, LC_READ_NEW, 0}, {FILE_DA, LC_READ_FREED, 0},
  };
  uint32_t total[LOCK_COUNTERS] = {};
  // Each row also feeds the task-wide total, so an event missing from the table fails the last
  // loop. LC_WRITE_FREED, for example, has rows for files 0, 1 and 2 and must total 3.
  for (const Expect &e : expect) {
    SCOPED_TRACE(std::to_string(e.file) + "/" + std::to_string(e.counter));
    EXPECT_EQ(counter(e.file, e.counter), e.n);
    total[e.counter] += e.n;
  }
  for (int c = 0; c < LOCK_COUNTERS; c++)
    EXPECT_EQ(counter(-1, c) - before[c], total[c]) << "task-wide counter " << c;
}

TEST_F(LockDb, CloseOfTheFirstDatabaseKeepsTheSecondsLockTables)
{
  /* A second database "lk2" with the same schema under another name. */
  std::string text = kLockSchema;
  // The 11 characters of "database lk" are replaced, and the loop then turns "lk.d01" into
  // "l2.d01" and so on, so that both databases can have their files in the same directory.
  text.replace(text.find("database lk"), 11, "database lk2");
  for (const char *from : {"lk.d01", "lk.d02", "lk.k01", "lk.d03", "lk.d04"}) {
    std::string to = std::string(from).replace(0, 2, "l2");
    text.replace(text.find(from), strlen(from), to);
  }
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, text.c_str()));
  std::string second = dir + "/lk2";
  ASSERT_EQ(d_open(second.c_str(), "o"), 0);
  ASSERT_EQ(d_initialize(0), 0);
  ASSERT_EQ(d_close(), 0);

  ASSERT_NO_FATAL_FAILURE(open_shared());
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  ASSERT_EQ(d_iopen(second.c_str()), 0);
  // Wraps the exchange again if d_iopen replaced it. An exchange that is still wrapped is left as
  // it is, since otherwise the recorder would call itself.
  record();
  /* The new database's tables were added; the lock held before stays. */
  EXPECT_EQ(rec_state(REC_A), 'r');
  EXPECT_EQ(lock_count(FILE_DA), 1);
  // The last argument selects the database: a of the first is already locked, while a of the
  // second is still free.
  EXPECT_EQ(d_reclock(REC_A, "r", 0), S_NOTFREE);
  ASSERT_EQ(d_reclock(REC_A, "r", 1), 0);
  EXPECT_EQ(lock_count(5), 1) << "the second database's first file";
  // Saved before d_iclose because the close renumbers the files. For the same reason the message
  // is decoded by hand below: sent() would look the ids up in the table as it is after the close.
  const int16_t id_da = db_global.lm_file_id[FILE_DA], id_ka = db_global.lm_file_id[FILE_KA];
  clear_sent();
  ASSERT_EQ(d_iclose(0), 0);
  /* The first database's read locks were freed before its files closed. */
  ASSERT_EQ(g_rec.messages.size(), 1u);
  EXPECT_EQ(g_rec.messages[0].first, LM_MSG_FREE);
  // A free message is a 16-bit count followed by one 16-bit id per file, here 2 and two ids, 6
  // bytes in all.
  int16_t ids[3];
  ASSERT_EQ(g_rec.messages[0].second.size(), sizeof ids);
  memcpy(ids, g_rec.messages[0].second.data(), sizeof ids);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], id_da);
  EXPECT_EQ(ids[2], id_ka);
  /* The second database is database 0 now, its files 0 to 4. */
  ASSERT_EQ(db_global.file_count, 5);
  EXPECT_EQ(rec_state(REC_A), 'r');
  // These were files 5 and 7 before the close; their counts must have moved down with them.
  EXPECT_EQ(lock_count(FILE_DA), 1);
  EXPECT_EQ(lock_count(FILE_KA), 1);
  clear_sent();
  ASSERT_EQ(d_setlock(SET_AB, "x", 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'l', {{FILE_DA, 'x'}, {FILE_DB, 'x'}}}}));
  EXPECT_EQ(lm_state(FILE_DA), 'x') << "the lock manager's file for the right file";
  clear_sent();
  // Only the key file is freed, because ab still holds file 0 exclusively.
  ASSERT_EQ(d_recfree(REC_A, 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'f', {{FILE_KA, 0}}}}));
  EXPECT_EQ(d_setfree(SET_AB, 0), 0);
  // The lock tables must have shrunk to the entries of the one database still open.
  EXPECT_EQ(db_global.rec_lock_count, db_global.record_count);
  EXPECT_EQ(db_global.set_lock_count, db_global.set_count);
}

}  // namespace
}  // namespace locktest
