/*
 * lock_test.cpp: the lock and free calls on record types, set types and
 * keys in shared mode: the letter rules and the refusals that change
 * nothing, the item checks, what the lock packets carry, the record lock
 * bit, and the modes in which every lock call is accepted.
 */
#include "lock_fixture.h"

namespace locktest {
namespace {

enum Kind { REC, SET, KEY };
const char *kind_name[] = {"record", "set", "key"};

/* The calls on the record, set or key item the letter table works on: a
 * covers files 0 and 2, ab files 0 and 1, the key of a.name file 2. */
int lock_of(Kind k, const char *letter)
{
  switch (k) {
  case REC: return d_reclock(REC_A, letter, 0);
  case SET: return d_setlock(SET_AB, letter, 0);
  default: return d_keylock(A_NAME, letter, 0);
  }
}

char state_of(LockDb *, Kind k)
{
  char s = '?';
  if (k == REC)
    d_reclstat(REC_A, &s, 0);
  else if (k == SET)
    d_setlstat(SET_AB, &s, 0);
  else
    d_keylstat(A_NAME, &s, 0);
  return s;
}

struct LetterCase {
  const char *what;
  const char *prior;   /* lock taken before the transaction, or null */
  bool trans;          /* request made inside a transaction */
  const char *letter;
  int expect;
  char state;          /* the item's state afterwards */
};

TEST_F(LockDb, LetterRulesOnRecordSetAndKeyItems)
{
  const LetterCase cases[] = {
      {"r on a free item", nullptr, false, "r", S_OKAY, 'r'},
      {"r on a read-locked item", "r", false, "r", S_NOTFREE, 'r'},
      {"w outside a transaction", nullptr, false, "w", S_NOTRANS, 'f'},
      {"w inside a transaction", nullptr, true, "w", S_OKAY, 'w'},
      {"w raises r", "r", true, "w", S_OKAY, 'w'},
      {"x outside a transaction", nullptr, false, "x", S_OKAY, 'x'},
      {"x raises r", "r", false, "x", S_OKAY, 'x'},
      {"x on x", "x", false, "x", S_NOTFREE, 'x'},
      {"w on x", "x", true, "w", S_NOTFREE, 'x'},
      {"r on x", "x", false, "r", S_NOTFREE, 'x'},
      {"k outside a transaction", "r", false, "k", S_NOTRANS, 'r'},
      {"k on a free item", nullptr, true, "k", S_NOTLOCKED, 'f'},
      {"k on x changes nothing", "x", true, "k", S_OKAY, 'x'},
      {"k on r", "r", true, "k", S_OKAY, 'r'},
      {"invalid letter", nullptr, false, "q", S_BADTYPE, 'f'},
      {"invalid letter on r", "r", false, "?", S_BADTYPE, 'r'},
  };
  ASSERT_NO_FATAL_FAILURE(open_shared());
  for (Kind k : {REC, SET, KEY}) {
    for (const LetterCase &c : cases) {
      SCOPED_TRACE(std::string(kind_name[k]) + ": " + c.what);
      if (c.prior != nullptr) {
        ASSERT_EQ(lock_of(k, c.prior), 0);
      }
      if (c.trans) {
        ASSERT_EQ(d_trbegin("t"), 0);
      }
      clear_sent();
      g_errors.clear();
      EXPECT_EQ(lock_of(k, c.letter), c.expect);
      EXPECT_EQ(state_of(this, k), c.state);
      if (c.expect != S_OKAY) {
        EXPECT_TRUE(sent().empty()) << "a refused request sent a packet";
        EXPECT_EQ(g_errors, std::vector<int>{c.expect});
      }
      if (c.trans) {
        ASSERT_EQ(d_trabort(), 0);
      }
      /* Back to nothing held: x survives the transaction, r does not. */
      if (state_of(this, k) != 'f') {
        ASSERT_EQ(k == REC ? d_recfree(REC_A, 0)
                  : k == SET ? d_setfree(SET_AB, 0) : d_keyfree(A_NAME, 0), 0);
      }
      for (int f = FILE_DA; f < FILE_DP; f++) {
        ASSERT_EQ(lock_count(f), 0) << "file " << f;
        ASSERT_EQ(excl_count(f), 0) << "file " << f;
      }
    }
  }
}

TEST_F(LockDb, ItemChecksRefuseAndChangeNothing)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  const int key_n = 30000 + 1;  /* a.n: field 1, no key */
  ASSERT_EQ(db_global.field_table[1].fld_key, 'n');
  struct Case {
    const char *what;
    int item;
    int expect;
  } cases[] = {
      {"below the record range", 5, S_INVNUM},
      {"record outside the database", 10099, S_INVREC},
      {"set outside the database", 20099, S_INVSET},
      {"static record type", REC_C, S_STATIC},
      {"field without a key", key_n, S_NOTKEY},
      {"field beyond the field table", 39999, S_NOTKEY},
      {"negative item", -1, S_NOTKEY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_sent();
    /* The first request is valid: it must be restored with the packet. */
    LOCK_REQ req[2] = {{REC_A, 'r'}, {c.item, 'r'}};
    EXPECT_EQ(d_lock(2, req, 0), c.expect);
    EXPECT_EQ(rec_state(REC_A), 'f');
    EXPECT_TRUE(sent().empty());
  }
  /* The single-item calls check their item first. */
  EXPECT_EQ(d_reclock(10099, "r", 0), S_INVREC);
  EXPECT_EQ(d_setlock(20099, "r", 0), S_INVSET);
  EXPECT_EQ(d_keylock(A_N, "r", 0), S_NOTKEY);
  EXPECT_EQ(d_keyfree(A_N, 0), S_NOTKEY);
  char s;
  EXPECT_EQ(d_keylstat(A_N, &s, 0), S_NOTKEY);
  /* A static record type reports "s" and needs no lock to be read. */
  EXPECT_EQ(rec_state(REC_C), 's');
}

TEST_F(LockDb, PacketRefusedAsAWhole)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  ASSERT_EQ(d_reclock(REC_B, "r", 0), 0);
  LOCK_REQ bad[3] = {{REC_A, 'r'}, {SET_SA, 'x'}, {REC_B, 'r'}};
  clear_sent();
  EXPECT_EQ(d_lock(3, bad, 0), S_NOTFREE);
  EXPECT_EQ(rec_state(REC_A), 'f');
  EXPECT_EQ(set_state(SET_SA), 'f');
  EXPECT_EQ(rec_state(REC_B), 'r');
  EXPECT_TRUE(sent().empty());

  /* Granted by the rules, refused by the lock manager: restored too, the
   * file counters untouched. */
  LOCK_REQ two[2] = {{REC_A, 'r'}, {SET_SA, 'x'}};
  refuse_next();
  EXPECT_EQ(d_lock(2, two, 0), S_UNAVAIL);
  EXPECT_EQ(rec_state(REC_A), 'f');
  EXPECT_EQ(set_state(SET_SA), 'f');
  EXPECT_EQ(lock_count(FILE_DA), 0);
  EXPECT_EQ(excl_count(FILE_DA), 0);
  EXPECT_EQ(lock_count(FILE_DB), 1);
}

TEST_F(LockDb, SameItemTwiceInOnePacketCountsOnceAndRestoresItsFirstState)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  LOCK_REQ twice[2] = {{REC_A, 'r'}, {REC_A, 'x'}};
  refuse_next();
  EXPECT_EQ(d_lock(2, twice, 0), S_UNAVAIL);
  EXPECT_EQ(rec_state(REC_A), 'f') << "restored to a lock never held";

  clear_sent();
  EXPECT_EQ(d_lock(2, twice, 0), 0);
  EXPECT_EQ(rec_state(REC_A), 'x');
  EXPECT_EQ(sent(), (std::vector<Packet>{{'l', {{FILE_DA, 'x'}, {FILE_KA, 'x'}}}}));
  for (int f : {FILE_DA, FILE_KA}) {
    EXPECT_EQ(excl_count(f), 1) << f;
    EXPECT_EQ(lock_count(f), 0) << f;
  }
  clear_sent();
  EXPECT_EQ(d_recfree(REC_A, 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'f', {{FILE_DA, 0}, {FILE_KA, 0}}}}));
  EXPECT_EQ(excl_count(FILE_DA), 0);
  EXPECT_EQ(excl_count(FILE_KA), 0);
}

TEST_F(LockDb, PacketCarriesTheStrongestLetterPerFile)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  /* "w" on b and "r" on ab (files 0, 1) share file 1: one entry, "w". */
  ASSERT_EQ(d_trbegin("t"), 0);
  LOCK_REQ wr[2] = {{REC_B, 'w'}, {SET_AB, 'r'}};
  EXPECT_EQ(d_lock(2, wr, 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'l', {{FILE_DB, 'w'}, {FILE_DA, 'r'}}}}));
  EXPECT_EQ(lock_count(FILE_DB), -1);
  EXPECT_EQ(lock_count(FILE_DA), 1);
  /* A read lock under the write lock adds nothing. */
  clear_sent();
  EXPECT_EQ(d_reclock(REC_A, "r", 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'l', {{FILE_KA, 'r'}}}}));
  ASSERT_EQ(d_trabort(), 0);

  /* "r" on a (files 0, 2), then "x" on ab (files 0, 1): "x" for both of
   * ab's files; freeing ab falls back to "r" on file 0 and frees 1. */
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  clear_sent();
  EXPECT_EQ(d_setlock(SET_AB, "x", 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'l', {{FILE_DA, 'x'}, {FILE_DB, 'x'}}}}));
  clear_sent();
  EXPECT_EQ(d_setfree(SET_AB, 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'l', {{FILE_DA, 'r'}}}, {'f', {{FILE_DB, 0}}}}));
  EXPECT_EQ(lock_count(FILE_DA), 1);
  EXPECT_EQ(excl_count(FILE_DA), 0);
  clear_sent();
  EXPECT_EQ(d_recfree(REC_A, 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'f', {{FILE_DA, 0}, {FILE_KA, 0}}}}));

  /* An item already read-locked through another adds nothing for "r". */
  ASSERT_EQ(d_setlock(SET_SA, "r", 0), 0);
  clear_sent();
  EXPECT_EQ(d_reclock(REC_A, "r", 0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'l', {{FILE_KA, 'r'}}}}));
  clear_sent();
  EXPECT_EQ(d_setfree(SET_SA, 0), 0);
  EXPECT_TRUE(sent().empty()) << "file 0 is still read-locked through a";
}

TEST_F(LockDb, FreeCallsRefuse)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  EXPECT_EQ(d_recfree(REC_A, 0), S_NOTLOCKED);
  EXPECT_EQ(d_setfree(SET_AB, 0), S_NOTLOCKED);
  EXPECT_EQ(d_keyfree(A_NAME, 0), S_NOTLOCKED);
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  ASSERT_EQ(d_trbegin("t"), 0);
  EXPECT_EQ(d_recfree(REC_A, 0), S_TRFREE);
  EXPECT_EQ(d_freeall(), S_TRFREE);
  EXPECT_EQ(rec_state(REC_A), 'r');
  ASSERT_EQ(d_trabort(), 0);
}

TEST_F(LockDb, CacheRefusesUnlockedReadsAndWritesOutsideATransaction)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  EXPECT_EQ(d_keyfind(A_NAME, "k1", 0), S_NOTLOCKED);
  ASSERT_EQ(d_keylock(A_NAME, "r", 0), 0);
  ASSERT_EQ(d_keyfind(A_NAME, "k1", 0), 0);
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  ARec r = {};
  ASSERT_EQ(d_recread(&r, 0), 0);
  EXPECT_STREQ(r.name, "k1");
  r.n = 5;
  EXPECT_EQ(d_recwrite(&r, 0), S_NOTRANS);
  ASSERT_EQ(d_trbegin("t"), 0);
  EXPECT_EQ(d_recwrite(&r, 0), S_NOTLOCKED) << "a read lock does not allow writing";
  ASSERT_EQ(d_reclock(REC_A, "w", 0), 0);
  ASSERT_EQ(d_keylock(A_NAME, "k", 0), 0);
  EXPECT_EQ(d_recwrite(&r, 0), 0);
  ASSERT_EQ(d_trend(), 0);
  /* The key was kept: still readable after the commit; a was not. */
  EXPECT_EQ(key_state(A_NAME), 'r');
  EXPECT_EQ(rec_state(REC_A), 'f');
  ASSERT_EQ(d_keyfind(A_NAME, "k1", 0), 0);
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  ASSERT_EQ(d_recread(&r, 0), 0);
  EXPECT_EQ(r.n, 5);
}

/* Page reads of file f so far (its statistics record). */
uint32_t page_reads(int f)
{
  unsigned char rec[124];
  uint32_t v = 0;
  EXPECT_EQ(d_dbstat(3, f, rec, sizeof rec), 0);
  memcpy(&v, rec + 32, 4);
  return v;
}

TEST_F(LockDb, FirstLockOnAFileDropsItsCachedPages)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  ASSERT_EQ(d_keylock(A_NAME, "r", 0), 0);
  ASSERT_EQ(d_keyfind(A_NAME, "k1", 0), 0);
  const uint32_t first = page_reads(FILE_KA);
  ASSERT_GT(first, 0u);
  /* Still locked: the cached pages serve the next lookup. */
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  ASSERT_EQ(d_keyfind(A_NAME, "k2", 0), 0);
  EXPECT_EQ(page_reads(FILE_KA), first);
  /* Freed and locked again: another task may have changed the file in
   * between, so its pages are read anew. */
  ASSERT_EQ(d_freeall(), 0);
  ASSERT_EQ(d_keylock(A_NAME, "r", 0), 0);
  ASSERT_EQ(d_keyfind(A_NAME, "k1", 0), 0);
  EXPECT_GT(page_reads(FILE_KA), first);
}

/* The scan and d_recread read without the lock check, also through the
 * page they found last; a read that is checked (the hold d_recwrite takes)
 * still needs the lock, and a first lock that drops the file's pages
 * leaves the scan to read them again. */
TEST_F(LockDb, UnlockedScanReadsWhileCheckedReadsStillNeedTheLock)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  ARec r = {};
  ASSERT_EQ(d_recfrst(REC_A, 0), 0);
  ASSERT_EQ(d_recread(&r, 0), 0);
  EXPECT_STREQ(r.name, "k1");
  EXPECT_EQ(d_recwrite(&r, 0), S_NOTLOCKED) << "the page the scan read last";
  ASSERT_EQ(d_recread(&r, 0), 0) << "d_recread after the refused write";
  EXPECT_STREQ(r.name, "k1");
  const uint32_t reads = page_reads(FILE_DA);
  /* The first lock drops the cached pages of the file. */
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  ASSERT_EQ(d_recnext(0), 0);
  ASSERT_EQ(d_recread(&r, 0), 0);
  EXPECT_STREQ(r.name, "k2");
  EXPECT_GT(page_reads(FILE_DA), reads) << "the dropped page was read again";
  ASSERT_EQ(d_recfree(REC_A, 0), 0);
  EXPECT_EQ(d_recnext(0), S_NOTFOUND);
  ASSERT_EQ(d_recprev(0), 0);
  ASSERT_EQ(d_recread(&r, 0), 0);
  EXPECT_STREQ(r.name, "k2");
  EXPECT_EQ(d_recwrite(&r, 0), S_NOTLOCKED);
  EXPECT_EQ(g_errors, (std::vector<int>{S_NOTLOCKED, S_NOTLOCKED}));
}

TEST_F(LockDb, RecordLockBit)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  ASSERT_EQ(d_keylock(A_NAME, "r", 0), 0);
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  ASSERT_EQ(d_keyfind(A_NAME, "k1", 0), 0);
  DBA k1 = 0;
  ASSERT_EQ(d_crget(&k1, 0), 0);
  /* Under a read lock: a temporary "R" lock, then back to "r". */
  clear_sent();
  EXPECT_EQ(d_rlbset(0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'l', {{FILE_DA, 'R'}}}, {'l', {{FILE_DA, 'r'}}}}));
  EXPECT_EQ(counter(FILE_DA, LC_READ_TO_RLB), 1u);
  EXPECT_EQ(counter(FILE_DA, LC_RLB_TO_READ), 1u);
  EXPECT_EQ(d_rlbset(0), S_LOCKED);
  EXPECT_EQ(d_rlbtst(0), S_LOCKED);
  EXPECT_EQ(d_rlbclr(0), 0);
  EXPECT_EQ(d_rlbclr(0), S_UNLOCKED);
  EXPECT_EQ(d_rlbtst(0), S_UNLOCKED);

  /* Without any lock on the file: "R", then freed. */
  ASSERT_EQ(d_recfree(REC_A, 0), 0);
  ASSERT_EQ(d_keyfree(A_NAME, 0), 0);
  ASSERT_EQ(d_crset(&k1, 0), 0);
  clear_sent();
  EXPECT_EQ(d_rlbset(0), 0);
  EXPECT_EQ(sent(), (std::vector<Packet>{{'l', {{FILE_DA, 'R'}}}, {'f', {{FILE_DA, 0}}}}));
  EXPECT_EQ(counter(FILE_DA, LC_RLB_NEW), 1u);
  EXPECT_EQ(counter(FILE_DA, LC_RLB_FREED), 1u);

  /* Clearing inside a transaction needs a write or exclusive lock. */
  ASSERT_EQ(d_trbegin("t"), 0);
  clear_sent();
  EXPECT_EQ(d_rlbclr(0), S_NOTLOCKED);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(d_rlbtst(0), S_LOCKED) << "the bit was left alone";
  ASSERT_EQ(d_reclock(REC_A, "w", 0), 0);
  clear_sent();
  EXPECT_EQ(d_rlbclr(0), 0);
  EXPECT_TRUE(sent().empty()) << "the write lock covers the change";
  ASSERT_EQ(d_trend(), 0);
  EXPECT_EQ(d_rlbtst(0), S_UNLOCKED);

  ASSERT_EQ(d_crset(nullptr, 0), 0);
  EXPECT_EQ(d_rlbset(0), S_NOCR);
}

TEST_F(LockDb, PrivateFileCountsAsExclusivelyHeldAndNeverCausesAMessage)
{
  ASSERT_NO_FATAL_FAILURE(open_shared());
  EXPECT_EQ(db_global.lm_file_id[FILE_DP], -1);
  EXPECT_EQ(excl_count(FILE_DP), 1);
  ASSERT_EQ(d_trbegin("t"), 0);
  EXPECT_EQ(d_reclock(REC_P, "w", 0), 0);
  EXPECT_EQ(d_reclock(REC_P, "k", 0), 0);
  int32_t u = 7;
  EXPECT_EQ(d_fillnew(REC_P, &u, 0), 0);
  ASSERT_EQ(d_trend(), 0);
  EXPECT_EQ(rec_state(REC_P), 'r');
  EXPECT_EQ(d_rlbset(0), 0);
  EXPECT_EQ(d_recfree(REC_P, 0), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(excl_count(FILE_DP), 1);
  EXPECT_EQ(lock_count(FILE_DP), 0);
  EXPECT_EQ(db_global.file_keep_count[FILE_DP], 0);
}

TEST_F(LockDb, ExclusiveAndOneUserModesAcceptEveryLockCall)
{
  for (const char *mode : {"x", "o"}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(open_mode(mode));
    LOCK_REQ any[2] = {{REC_A, 'q'}, {5, 'w'}};
    EXPECT_EQ(d_lock(2, any, 0), 0);
    EXPECT_EQ(d_reclock(REC_A, "?", 0), 0);
    EXPECT_EQ(d_setlock(SET_AB, "w", 0), 0);
    EXPECT_EQ(d_keylock(A_NAME, "k", 0), 0);
    EXPECT_EQ(d_recfree(REC_A, 0), 0);
    EXPECT_EQ(d_setfree(SET_AB, 0), 0);
    EXPECT_EQ(d_keyfree(A_NAME, 0), 0);
    EXPECT_EQ(d_freeall(), 0);
    EXPECT_EQ(rec_state(REC_A), 'f');
    EXPECT_EQ(rec_state(REC_C), 'f');
    EXPECT_EQ(set_state(SET_AB), 'f');
    EXPECT_EQ(key_state(A_NAME), 'f');
    /* The item is still checked. */
    EXPECT_EQ(d_reclock(10099, "r", 0), S_INVREC);
    /* No lock needed to read. */
    EXPECT_EQ(d_keyfind(A_NAME, "k1", 0), 0);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(d_close(), 0);
  }
}

}  // namespace
}  // namespace locktest
