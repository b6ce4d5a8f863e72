/*
 * Open-file table: open on demand, the descriptor clock, positioned
 * transfers with extension and closefiles, lock-bit I/O, d_setfiles and
 * d_destroy.
 */
#include "cache_fixture.h"

// Checks the layer that moves bytes between the cache and the operating system's files, by setting
// fields of db_global directly and then reading back file states, counters and raw file contents.
// Each test builds its files with open_dbs, whose second list gives the number of files per
// database. Expected failures are followed by take_err, which returns the reported code, so one
// case's error is not mistaken for the next one's. Tests that loop over cases rebuild the fixture
// for each case.
TEST_F(CacheTest, DioMaxFilesOneAlternatesTwoFiles)
{
  open_dbs({kData, kData}, {2});
  TASK *t = &db_global;
  t->max_open_files = 1;
  char buf[1024];
  for (int round = 0; round < 4; round++)
    for (int f = 0; f < 2; f++) {
      ASSERT_EQ(dio_readfile(f, 0, buf, 12, 0), 0) << round << f;
      EXPECT_EQ(t->open_files, 1);
      EXPECT_EQ(t->file_table[f].file_state, 'o');
      EXPECT_EQ(t->file_table[1 - f].file_state, 'c');
    }
  // The eight reads alternate between the files and each one pushes the other file out, so every
  // read has to open its file again: 4 opens for each, never more than one at a time.
  EXPECT_EQ(dio_file_stats(0)->opens, 4u);
  EXPECT_EQ(dio_file_stats(1)->opens, 4u);
  EXPECT_EQ(dio_stats.peak_open_files, 1u);
}

TEST_F(CacheTest, DioClockClosesAFileNotUsedSinceTheHandPassed)
{
  open_dbs({kData, kData, kData}, {3});
  TASK *t = &db_global;
  t->max_open_files = 2;
  char buf[12];
  ASSERT_EQ(dio_readfile(0, 0, buf, 12, 0), 0);
  ASSERT_EQ(dio_readfile(1, 0, buf, 12, 0), 0);
  ASSERT_EQ(dio_readfile(2, 0, buf, 12, 0), 0);   /* closes one of 0, 1 */
  EXPECT_EQ(t->open_files, 2);
  // Which of the two files the clock picks is left open; the test only needs one of them to have
  // made room for file 2.
  int closed = t->file_table[0].file_state == 'c' ? 0 : 1;
  EXPECT_EQ(t->file_table[closed].file_state, 'c');
  /* Any access pattern keeps within the limit and always succeeds. */
  for (int i = 0; i < 6; i++) {
    ASSERT_EQ(dio_readfile(i % 3, 0, buf, 12, 0), 0);
    EXPECT_LE(t->open_files, 2);
    EXPECT_EQ(dio_check(), 0);
  }
  /* Nothing open: the clock has nothing to close. */
  for (int f = 0; f < 3; f++)
    ASSERT_EQ(dio_close(f), 0);
  EXPECT_EQ(dio_closelru(), S_NOFILE);
  EXPECT_EQ(take_err(), S_NOFILE);
}

TEST_F(CacheTest, DioOpenGrowsTheDescriptorMapAndReportsMissingFiles)
{
  open_dbs({kData, kData}, {2});
  TASK *t = &db_global;
  std::vector<int> spare;
  // Using up 24 low descriptors forces the next open to return a number above 19, past the part of
  // the map that the loop below leaves out.
  for (int i = 0; i < 24; i++)
    spare.push_back(open("/dev/null", O_RDONLY));
  ASSERT_EQ(dio_open(0), 0);
  int16_t d = t->file_table[0].file_desc;
  EXPECT_GT(d, 19);
  EXPECT_EQ(t->fd_map_top, d + 4);
  EXPECT_EQ(t->fd_map[d].file, 0);
  EXPECT_EQ(t->fd_map[d].used, 1);
  // The entries gained by growing must read as unused. If d were 27, the top would be 31, and 20
  // to 31 except 27 must hold -1.
  for (int i = 20; i <= t->fd_map_top; i++) {
    if (i != d) {
      EXPECT_EQ(t->fd_map[i].file, -1) << i;
    }
  }
  for (int fd : spare)
    close(fd);
  // File 1 has not been opened yet, so its open really goes to the disk; a missing file must be
  // reported and not created.
  unlink(path(1).c_str());
  EXPECT_EQ(dio_open(1), S_NOFILE);
  EXPECT_EQ(take_err(), S_NOFILE);
  EXPECT_EQ(t->file_table[1].file_state, 'c');
}

TEST_F(CacheTest, DioReadPastEndExtendsTheFileExactly)
{
  struct { uint32_t options; int32_t status; off_t size; } cases[] = {
      {0, 0, 4 * 1024},                       /* extended to page 3's end */
      {NOTAF, 0, 1024},               /* zeroes, file unchanged */
      {READONLY, S_READONLY, 1024}};
  for (auto c : cases) {
    SetUp();
    open_dbs({kData}, {1});
    db_global.options |= c.options;
    char *slot = NULL;
    // With 10 slots to a page, slot 21 is the first on page 3, while the file holds page zero
    // alone. Extending it therefore gives 4 pages of 1024 bytes, not just one page more.
    int32_t st = dio_read(dba(0, 21), &slot, 0);   /* page 3 */
    EXPECT_EQ(st, c.status) << std::hex << c.options;
    EXPECT_EQ(take_err(), c.status);
    EXPECT_EQ(file_size(0), c.size);
    if (st == 0) {
      for (int i = 0; i < 60; i++)
        ASSERT_EQ(slot[i], 0);
    }
    TearDown();
  }
  // The framework has run SetUp once before the body and will run TearDown once after it. Since
  // each case ends with its own TearDown, this last SetUp gives the framework's call something to
  // take down.
  SetUp();
}

TEST_F(CacheTest, DioClosefilesClosesAfterTransfersThatAllowIt)
{
  open_dbs({kData}, {1});
  TASK *t = &db_global;
  t->options |= CLOSEFILES;
  char buf[12] = {0};
  ASSERT_EQ(dio_readfile(0, 0, buf, 12, 0), 0);
  EXPECT_EQ(t->file_table[0].file_state, 'o');
  ASSERT_EQ(dio_readfile(0, 0, buf, 12, DIO_MAYCLOSE), 0);
  EXPECT_EQ(t->file_table[0].file_state, 'c');
  ASSERT_EQ(dio_writefile(0, 100, buf, 12, DIO_MAYCLOSE), 0);
  EXPECT_EQ(t->file_table[0].file_state, 'c');
  // The first read opened the file and the second found it open, then closed it; the write had to
  // open it again, which makes 2.
  EXPECT_EQ(dio_file_stats(0)->opens, 2u);
  /* A dirty page written through the cache closes its file again. */
  char *slot;
  ASSERT_EQ(dio_read(dba(0, 1), &slot, 1), 0);
  ASSERT_EQ(dio_write(dba(0, 1), 1), 0);
  ASSERT_EQ(dio_flush(), 0);
  EXPECT_EQ(t->file_table[0].file_state, 'c');
  // Only one open was added since the last count, so loading the page and flushing it shared that
  // open.
  EXPECT_EQ(dio_file_stats(0)->opens, 3u);
}

TEST_F(CacheTest, DioWriteErrorsOfTheLogFileAreLogErrors)
{
  open_dbs({kData}, {1});
  char buf[16] = {0};
  // The fault stays in force for both writes below, so the differing codes come from the file
  // written and not from the kind of error.
  os_fault_set(OS_FAULT_WRITE, 1, -1, EIO, -1);
  os_fault_nap_skip(1);
  EXPECT_EQ(dio_writefile(db_global.ov_file, 0, buf, 16, 0), S_LOGIO);
  EXPECT_EQ(take_err(), S_LOGIO);
  EXPECT_EQ(dio_writefile(0, 0, buf, 16, 0), S_BADWRITE);
  EXPECT_EQ(take_err(), S_BADWRITE);
  // The fault is removed before READONLY is set, so the refusal can only come from the option.
  os_fault_reset();
  db_global.options |= READONLY;
  EXPECT_EQ(dio_writefile(0, 0, buf, 16, 0), S_READONLY);
  EXPECT_EQ(take_err(), S_READONLY);
}

TEST_F(CacheTest, DioLockBitInSharedModeGoesStraightToTheFile)
{
  open_dbs({kData}, {1}, 1);
  TASK *t = &db_global;
  int16_t word = 3;
  // Page 1 starts at 1024 and has a 4-byte header, and slots are 60 bytes, so slot 2 begins at
  // 1024 + 4 + 60 = 1088.
  write_bytes(0, 1024 + 4 + 60, &word, 2);   /* slot 2's type word */
  ASSERT_EQ(dio_wrlb(dba(0, 2), DIO_RLB_BIT), 0);
  // The page must not enter the cache: in shared mode a cached copy could hide a lock bit set by
  // another process.
  EXPECT_EQ(dio_findpg(0, 1, NULL, NULL), S_NOTFOUND);
  memcpy(&word, read_bytes(0, 1024 + 64, 2).data(), 2);
  EXPECT_EQ(word, 0x4003);
  int16_t seen = 0;
  ASSERT_EQ(dio_rrlb(dba(0, 2), &seen), 0);
  EXPECT_EQ(seen, 0x4003);
  EXPECT_EQ(dio_stats.rlb_writes, 1u);
  // Setting the bit reads the word first so that the type 3 survives in 0x4003; dio_rrlb accounts
  // for the second read.
  EXPECT_EQ(dio_stats.rlb_reads, 2u);
  /* Write-locked inside a transaction: clearing is deferred to the page. */
  t->file_lock_count[0] = -1;
  strcpy(t->trans_id, "t1");
  ASSERT_EQ(dio_wrlb(dba(0, 2), 0), 0);
  // The file keeps 0x4003 while the dirty page already holds 3, so the cleared bit reaches the
  // disk only when the page is written.
  memcpy(&word, read_bytes(0, 1024 + 64, 2).data(), 2);
  EXPECT_EQ(word, 0x4003);
  PAGE_ENTRY *pg;
  ASSERT_EQ(dio_findpg(0, 1, NULL, &pg), 0);
  EXPECT_TRUE(pg->dirty);
  memcpy(&word, pg->buf + 64, 2);
  EXPECT_EQ(word, 3);
  ASSERT_EQ(dio_rrlb(dba(0, 2), &seen), 0);   /* through the cache now */
  EXPECT_EQ(seen, 3);
  /* Setting a bit always reaches the file at once. */
  ASSERT_EQ(dio_wrlb(dba(0, 2), DIO_RLB_BIT), 0);
  memcpy(&word, read_bytes(0, 1024 + 64, 2).data(), 2);
  EXPECT_EQ(word, 0x4003);
  t->trans_id[0] = '\0';
  ASSERT_EQ(dio_clear(-2), 0);
}

TEST_F(CacheTest, DioSetfilesLimits)
{
  // The refused values come first, so the limit must still be 8 after each of them; 1 and 255 are
  // the ends of the accepted range.
  struct { int n, status, max_after; } cases[] = {
      {0, S_INVNUM, 8}, {256, S_INVNUM, 8}, {-1, S_INVNUM, 8},
      {255, 0, 255}, {1, 0, 1}};
  for (auto c : cases) {
    EXPECT_EQ(d_setfiles(c.n), c.status) << c.n;
    EXPECT_EQ(take_err(), c.status);
    EXPECT_EQ(db_global.max_open_files, c.max_after);
  }
}

TEST_F(CacheTest, DioDestroyChecksAndDeletesEveryFile)
{
  // This has to run before open_dbs: with databases open, an unknown name gives S_INVDB instead,
  // as the next call shows.
  EXPECT_EQ(d_destroy("db0"), S_DBOPEN);
  EXPECT_EQ(take_err(), S_DBOPEN);
  open_dbs({kData, kKey, kData}, {1, 2}, 1);
  TASK *t = &db_global;
  EXPECT_EQ(d_destroy("nosuch"), S_INVDB);
  EXPECT_EQ(take_err(), S_INVDB);
  // Database db1 owns files 1 and 2, and one exclusive file is not enough. The refusal must come
  // before the first deletion, which is why file 1 is still 2048 bytes long.
  t->file_excl_count[1] = 1;
  EXPECT_EQ(d_destroy("db1"), S_EXCLUSIVE);   /* file 2 not exclusive */
  EXPECT_EQ(take_err(), S_EXCLUSIVE);
  EXPECT_EQ(file_size(1), 2048);
  EXPECT_EQ(t->cur_db, 1);
  /* One file cannot be deleted: -940, the others are deleted anyway. */
  t->file_excl_count[2] = 1;
  char *buf;
  ASSERT_EQ(dio_get(1, 1, &buf, 0), 0);
  // A name inside a directory that does not exist makes the deletion of file 1 fail, while file 2
  // keeps its real name.
  snprintf(t->file_table[1].file_name, sizeof(t->file_table[1].file_name),
           "%s/missing/file1", dir.c_str());
  std::string data2 = path(2);
  EXPECT_EQ(d_destroy("db1"), S_FILEINUSE);
  EXPECT_EQ(take_err(), S_FILEINUSE);
  EXPECT_EQ(access(data2.c_str(), F_OK), -1);
  // File 0 belongs to db0 and must survive the destruction of db1.
  EXPECT_EQ(file_size(0), 1024);
}
