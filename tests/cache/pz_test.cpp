/*
 * Page zero: slot and node allocation, the delete chain, limits,
 * timestamps, flush and abort.
 */
#include "cache_fixture.h"

// Exercises the record kept at the start of each file: the head of the chain of freed numbers at
// offset 0, the next unused number at offset 4 and the timestamp at offset 8. Tests call alloc,
// which folds the result of dio_pzalloc into one value: a slot or page number if positive, a
// status if negative. Many cases plant a state on disk with set_pz (file, chain head, next number,
// timestamp) before the first call loads it. A loaded next number of 0 means that page zero is not
// in memory.
static int32_t alloc(int32_t file)
{
  // Starting from -1 makes a call that reports success without storing a number show up as a
  // failure.
  int32_t n = -1;
  int32_t st = dio_pzalloc(file, &n);
  return st != 0 ? st : n;
}

TEST_F(CacheTest, PzKeyFileAllocatesFromTwoAndReusesFreedPages)
{
  open_dbs({kKey}, {1});
  EXPECT_EQ(alloc(0), 2);
  EXPECT_EQ(alloc(0), 3);
  ASSERT_EQ(dio_pzdel(0, 2), 0);
  EXPECT_EQ(db_global.pz_table[0].dchain, 2);
  EXPECT_EQ(alloc(0), 2);
  // An empty chain is -1 in a key file but 0 in a data file.
  EXPECT_EQ(db_global.pz_table[0].dchain, -1);
  EXPECT_EQ(alloc(0), 4);
  // Page zero is not counted: pages 1 to 4 are in use and the next number is 5.
  EXPECT_EQ(dio_pages(0), 4);
}

TEST_F(CacheTest, PzDataDeleteChainIsLastFreedFirst)
{
  struct { bool reuse; std::vector<int32_t> after; int32_t chain; } cases[] = {
      {true, {7, 5, 11}, 0},
      {false, {11, 12, 13}, 7}};
  for (auto &c : cases) {
    SetUp();
    open_dbs({kData}, {1});
    if (!c.reuse)
      db_global.options &= ~DCHAINUSE;
    for (int32_t s = 1; s <= 10; s++)
      ASSERT_EQ(alloc(0), s);
    ASSERT_EQ(dio_pzdel(0, 5), 0);
    ASSERT_EQ(dio_pzdel(0, 7), 0);
    for (int32_t want : c.after)
      EXPECT_EQ(alloc(0), want) << c.reuse;
    EXPECT_EQ(db_global.pz_table[0].dchain, c.chain);
    TearDown();
  }
  // Balances the framework's closing TearDown, since every case has already taken its own fixture
  // down.
  SetUp();
}

TEST_F(CacheTest, PzDeletedSlotHoldsComplementedTypeWordAndChainLink)
{
  open_dbs({kData}, {1});
  db_global.options &= ~DCHAINUSE;   /* each slot a new one */
  // The lock bit 0x4000 is dropped before the complement: 0x4003 becomes 3 and then 0xFFFC, the
  // same as for a plain 3. The largest type word, 0x3FFF, becomes 0xC000, which is -0x4000, so
  // every result is negative.
  struct { int16_t word; int16_t after; } cases[] = {
      {3, (int16_t)0xFFFC}, {0x4003, (int16_t)0xFFFC}, {0, -1}, {0x3FFF, -0x4000}};
  int32_t prev = 0;
  for (int i = 0; i < 4; i++) {
    int32_t slot = alloc(0);
    char *p;
    ASSERT_EQ(dio_read(dba(0, slot), &p, 1), 0);
    memcpy(p, &cases[i].word, 2);
    ASSERT_EQ(dio_write(dba(0, slot), 1), 0);
    ASSERT_EQ(dio_pzdel(0, slot), 0);
    ASSERT_EQ(dio_read(dba(0, slot), &p, 0), 0);
    int16_t w;
    int32_t link;
    memcpy(&w, p, 2);
    // The link sits at offset 2, right after the type word, where a 4-byte value need not be
    // aligned, hence the copy.
    memcpy(&link, p + 2, 4);
    EXPECT_EQ(w, cases[i].after) << cases[i].word;
    // Each freed slot points to the one freed before it: slots 1 to 4 hold the links 0, 1, 2 and
    // 3, where 0 ends the chain.
    EXPECT_EQ(link, prev);
    prev = slot;
  }
  /* Freeing a slot twice would make a cycle: refused, nothing changes. */
  EXPECT_EQ(dio_pzdel(0, prev), S_SYSERR);
  // The call returns the general S_SYSERR, while the reported error names the cause.
  EXPECT_EQ(take_err(), S_DCHAIN);
  EXPECT_EQ(db_global.pz_table[0].dchain, prev);
}

TEST_F(CacheTest, PzNumberLimits)
{
  // The last number a data file hands out is 0xFFFFFE, and a key file stops one earlier, at
  // 0xFFFFFD. After that the next number stays put, so repeated attempts cannot push it past the
  // limit.
  struct { FileSpec shape; int32_t dchain, next, result, next_after; } cases[] = {
      {kData, 0, 0xFFFFFF, S_RECLIMIT, 0xFFFFFF},
      {kData, 0, 0xFFFFFE, 0xFFFFFE, 0xFFFFFF},
      {kKey, -1, 0xFFFFFE, S_RECLIMIT, 0xFFFFFE},
      {kKey, -1, 0xFFFFFD, 0xFFFFFD, 0xFFFFFE}};
  for (auto &c : cases) {
    SetUp();
    open_dbs({c.shape}, {1});
    set_pz(0, c.dchain, c.next, 1);
    EXPECT_EQ(alloc(0), c.result) << c.shape.type << c.next;
    EXPECT_EQ(take_err(), c.result < 0 ? c.result : 0);
    EXPECT_EQ(db_global.pz_table[0].next, c.next_after);
    TearDown();
  }
  SetUp();
}

TEST_F(CacheTest, PzDamagedPageZeroIsRefusedAndStaysUnloaded)
{
  // The next number must be at least 1 in a data file and 2 in a key file, and no larger than the
  // limit. A chain head must lie below it, so 9 with next 5 is refused, and 0 is no valid head in
  // a key file.
  struct { FileSpec shape; int32_t dchain, next, code; } cases[] = {
      {kData, 0, 0, S_PZNEXT},  {kData, 0, -5, S_PZNEXT},  {kData, 9, 5, S_DCHAIN},
      {kKey, -1, 1, S_PZNEXT},  {kKey, 0, 4, S_DCHAIN},    {kKey, -1, 0x1000000, S_PZNEXT}};
  for (auto &c : cases) {
    SetUp();
    open_dbs({c.shape}, {1});
    set_pz(0, c.dchain, c.next, 1);
    EXPECT_LT(alloc(0), 0);
    EXPECT_EQ(take_err(), c.code) << c.shape.type << " " << c.dchain << " " << c.next;
    EXPECT_EQ(db_global.pz_table[0].next, 0);
    EXPECT_EQ(dio_pages(0), 0);
    // Drops any error left by dio_pages, which may have tried the load again.
    take_err();
    TearDown();
  }
  SetUp();
  /* A chain head naming a slot that was never freed. */
  open_dbs({kData}, {1});
  // Head 3 lies below next 5, so page zero itself loads; the damage shows only when slot 3 turns
  // out not to be a freed one.
  set_pz(0, 3, 5, 1);
  EXPECT_LT(alloc(0), 0);
  EXPECT_EQ(take_err(), S_DCHAIN);
  EXPECT_EQ(db_global.pz_table[0].dchain, 3);
  /* An empty file has no page zero. */
  ASSERT_EQ(truncate(path(0).c_str(), 0), 0);
  // Forgets the page zero loaded above, so the next allocation must read the file that is now
  // empty. Unlike a data page past the end, a missing page zero is an error and is not filled with
  // zeroes.
  dio_clrfile(0);
  EXPECT_LT(alloc(0), 0);
  EXPECT_EQ(take_err(), S_BADREAD);
}

TEST_F(CacheTest, PzTimestampsOncePerCycleAndWrapToOne)
{
  open_dbs({kData, kData}, {2});
  TASK *t = &db_global;
  EXPECT_EQ(dio_pzsetts(0), 0u);    /* no timestamped type: nothing */
  t->records_stamped = 1;
  uint32_t a = dio_pzgetts(0);
  EXPECT_EQ(a, 2u);                 /* fresh file: 1, raised once */
  EXPECT_EQ(dio_pzgetts(0), a);
  ASSERT_EQ(dio_flush(), 0);
  uint32_t ts;
  memcpy(&ts, read_bytes(0, 8, 4).data(), 4);
  EXPECT_EQ(ts, a);
  // The flush ended the cycle, so the first request after it raises the value once more, to 3.
  EXPECT_EQ(dio_pzgetts(0), a + 1);
  EXPECT_EQ(t->file_table[0].file_flags & FILE_FLAG_TS_CURRENT, FILE_FLAG_TS_CURRENT);
  set_pz(1, 0, 1, 0xFFFFFFFFu);
  // The wrap skips 0, the value returned above when nothing is stamped. Unlike dio_pzgetts,
  // dio_pzsetts raises the value on every call, so the second one gives 2.
  EXPECT_EQ(dio_pzsetts(1), 1u);
  EXPECT_EQ(dio_pzsetts(1), 2u);
  ASSERT_EQ(dio_flush(), 0);
  EXPECT_EQ(t->file_table[0].file_flags & (FILE_FLAG_TS_CURRENT | FILE_FLAG_NEEDS_SYNC), 0);
  // The first flush wrote page zero of file 0, the second those of files 0 and 1.
  EXPECT_EQ(dio_stats.pz_writes, 3u);
}

/* A raised timestamp that is thrown away (abort, or a clear of the file's
 * cache) must be raised again after the reload: the value on disk was
 * already handed out by the cycle that wrote it. */
TEST_F(CacheTest, PzTimestampForgottenUnwrittenIsRaisedAgainAfterReload)
{
  open_dbs({kData}, {1});
  TASK *t = &db_global;
  t->records_stamped = 1;
  const uint32_t on_disk = 1;
  struct { const char *how; void (*forget)(); } cases[] = {
      {"abort", [] { dio_pzclr(); }},
      {"clear", [] { ASSERT_EQ(dio_clrfile(0), 0); }}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(dio_pzgetts(0), on_disk + 1);
    c.forget();
    EXPECT_EQ(t->pz_table[0].next, 0);
    // The reload brings back 1 from the disk. If the note that this cycle had already raised it
    // outlived the discarded value, 1 would be returned here instead of 2.
    EXPECT_EQ(dio_pzgetts(0), on_disk + 1);
    EXPECT_EQ(dio_pzgetts(0), on_disk + 1);
    // Throws the raised value away unwritten, so the next case also starts from 1 on disk.
    dio_pzclr();
  }
}

TEST_F(CacheTest, PzAbortForgetsAndSharedModeNeedsTransaction)
{
  open_dbs({kData}, {1}, 1);
  TASK *t = &db_global;
  EXPECT_EQ(alloc(0), S_NOTRANS);
  EXPECT_EQ(take_err(), S_NOTRANS);
  EXPECT_EQ(dio_pzdel(0, 1), S_NOTRANS);
  EXPECT_EQ(take_err(), S_NOTRANS);
  // Exclusive access stands in for a transaction, so the same allocation now succeeds.
  t->file_excl_count[0] = 1;
  EXPECT_EQ(alloc(0), 1);
  EXPECT_EQ(alloc(0), 2);
  dio_pzclr();
  EXPECT_EQ(t->pz_table[0].next, 0);
  EXPECT_EQ(alloc(0), 1);           /* reloaded from the file */
  /* In a transaction with only a read lock the freed slot is not touched. */
  t->file_excl_count[0] = 0;
  t->file_lock_count[0] = 1;
  strcpy(t->trans_id, "t1");
  EXPECT_EQ(dio_pzdel(0, 1), S_NOTLOCKED);
  EXPECT_EQ(take_err(), S_NOTLOCKED);
  EXPECT_EQ(t->pz_table[0].dchain, 0);
  // The refused free must also let go of any page it had taken hold of.
  EXPECT_EQ(dio_holds(), 0);
  t->trans_id[0] = '\0';
  dio_pzclr();
}

TEST_F(CacheTest, PzFailedExtensionGivesTheSlotBack)
{
  open_dbs({kData}, {1});
  for (int32_t s = 1; s <= 10; s++)
    ASSERT_EQ(alloc(0), s);
  char *p;
  ASSERT_EQ(dio_read(dba(0, 10), &p, 0), 0);   /* page 1 exists now */
  EXPECT_EQ(alloc(0), 11);                       /* first slot of page 2 */
  // Set only after slot 11 has been handed out, so the allocation succeeds and the failure strikes
  // when page 2 has to be added to the file.
  os_fault_set(OS_FAULT_WRITE, 1, 1, ENOSPC, -1);
  EXPECT_EQ(dio_read(dba(0, 11), &p, 0), S_NOSPACE);
  EXPECT_EQ(take_err(), S_NOSPACE);
  os_fault_reset();
  // Handing out slot 11 had moved the next number to 12. Taking it back leaves memory and file
  // agreeing on 11 with nothing left to write, and the file still ends after page 1, at 2048
  // bytes.
  EXPECT_EQ(db_global.pz_table[0].next, 11);
  EXPECT_EQ(db_global.pz_table[0].modified, 0);
  int32_t next;
  memcpy(&next, read_bytes(0, 4, 4).data(), 4);
  EXPECT_EQ(next, 11);
  EXPECT_EQ(file_size(0), 2048);
}

TEST_F(CacheTest, PzPagesInUse)
{
  // A key file uses next - 1 pages. A data file uses next - 1 slots, rounded up to pages of 10:
  // next 11 means 10 slots on one page, and next 12 starts a second.
  struct { FileSpec shape; int32_t next, pages; } cases[] = {
      {kKey, 2, 1}, {kKey, 9, 8}, {kData, 1, 0}, {kData, 2, 1},
      {kData, 11, 1}, {kData, 12, 2}};
  for (auto &c : cases) {
    SetUp();
    open_dbs({c.shape}, {1});
    set_pz(0, c.shape.type == 'k' ? -1 : 0, c.next, 1);
    EXPECT_EQ(dio_pages(0), c.pages) << c.shape.type << c.next;
    TearDown();
  }
  SetUp();
}
