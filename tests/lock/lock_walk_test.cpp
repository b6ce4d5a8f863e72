/*
 * Set walks in shared mode: every step reads its slots under the lock
 * rules (-24 for a file the task holds no lock on, the currency left as
 * it was), and a step after the locks were freed and taken again reads
 * what the file holds now, not what was cached before.
 */
#include <fcntl.h>
#include <unistd.h>

#include "lock_fixture.h"
#include "set/set.h"

using namespace locktest;

namespace {

DBA current()
{
  DBA d = 0;
  d_crget(&d, 0);
  return d;
}

DBA member_of(int set)
{
  DBA d = 0;
  d_csmget(set, &d, 0);
  return d;
}

/* Cache lookups counted so far (the database pool's). */
uint32_t lookups()
{
  uint32_t v[DBSTAT_TASK_WORDS] = {};
  EXPECT_EQ(d_dbstat(0, 0, v, (int)sizeof v), 0);
  return v[DBSTAT_DB_LOOKUPS];
}

/* A step refused by the lock rules counts no lookup: it reads nothing. */
int refused_step(int (*step)(int, int), int set)
{
  const uint32_t before = lookups();
  const int status = step(set, 0);
  EXPECT_EQ(lookups(), before) << "a refused step counted a lookup";
  return status;
}

TEST_F(LockDb, SetWalkKeepsTheLockRules)
{
  /* k1 owns two b members in set ab (files 0 and 1). */
  ASSERT_EQ(d_open(name.c_str(), "o"), 0);
  ASSERT_EQ(d_keyfind(A_NAME, "k1", 0), 0);
  const DBA owner = current();
  ASSERT_EQ(d_setor(SET_AB, 0), 0);
  for (int32_t v : {1, 2}) {
    ASSERT_EQ(d_fillnew(REC_B, &v, 0), 0);
    ASSERT_EQ(d_connect(SET_AB, 0), 0);
  }
  ASSERT_EQ(d_close(), 0);

  ASSERT_NO_FATAL_FAILURE(open_shared());
  /* set sa: the system record owns k2 and k1 (first order), all in file 0 */
  EXPECT_EQ(d_findfm(SET_SA, 0), S_NOTLOCKED);
  EXPECT_EQ(member_of(SET_SA), 0u);
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  ASSERT_EQ(d_findfm(SET_SA, 0), 0);
  const DBA first_a = current();
  ASSERT_EQ(d_findnm(SET_SA, 0), 0);
  const DBA second_a = current();
  ASSERT_EQ(d_recfree(REC_A, 0), 0);
  EXPECT_EQ(refused_step(d_findpm, SET_SA), S_NOTLOCKED);
  EXPECT_EQ(current(), second_a);
  EXPECT_EQ(member_of(SET_SA), second_a);
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  ASSERT_EQ(d_findpm(SET_SA, 0), 0);
  EXPECT_EQ(current(), first_a);

  /* set ab: the owner's file locked, the members' file not */
  ASSERT_EQ(d_crset(&owner, 0), 0);
  ASSERT_EQ(d_setor(SET_AB, 0), 0);
  EXPECT_EQ(d_findfm(SET_AB, 0), S_NOTLOCKED);
  ASSERT_EQ(d_reclock(REC_B, "r", 0), 0);
  ASSERT_EQ(d_findfm(SET_AB, 0), 0);
  const DBA b1 = current();
  ASSERT_EQ(d_recfree(REC_B, 0), 0);
  EXPECT_EQ(refused_step(d_findnm, SET_AB), S_NOTLOCKED);
  EXPECT_EQ(member_of(SET_AB), b1);
  ASSERT_EQ(d_reclock(REC_B, "r", 0), 0);
  ASSERT_EQ(d_findnm(SET_AB, 0), 0);
  EXPECT_NE(current(), b1);
  EXPECT_EQ(d_findnm(SET_AB, 0), S_EOS);
  EXPECT_EQ(g_errors, (std::vector<int>{S_NOTLOCKED, S_NOTLOCKED, S_NOTLOCKED, S_NOTLOCKED}));

  /* Unlocked, another user ends the chain of sa after its first member in
   * the file; the step from there after the lock is taken again reads the
   * file's link. */
  ASSERT_EQ(d_findfm(SET_SA, 0), 0);
  ASSERT_EQ(current(), first_a);
  int32_t file = 0, page = 0, off = 0;
  ASSERT_EQ(dio_dba_page(first_a, &file, &page, &off), 0);
  const int32_t s = db_global.cur_db_entry->db_first_set + ((int)SET_SA - (int)SET_TYPE_BASE);
  const int32_t a = db_global.cur_db_entry->db_first_record + ((int)REC_A - (int)REC_TYPE_BASE);
  const MEMBER_DEF *md = set_member_def(s, a);
  ASSERT_NE(md, nullptr);
  const off_t at = (off_t)page * db_global.file_table[file].file_page_size + off +
                   md->mem_link_offset + MEMLINK_NEXT;
  ASSERT_EQ(d_freeall(), 0);
  const int fd = open((dir + "/lk.d01").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const DBA none = 0;
  ASSERT_EQ(pwrite(fd, &none, sizeof none, at), (ssize_t)sizeof none);
  close(fd);
  ASSERT_EQ(d_reclock(REC_A, "r", 0), 0);
  EXPECT_EQ(d_findnm(SET_SA, 0), S_EOS);
  EXPECT_EQ(current(), first_a);
}

}  // namespace
