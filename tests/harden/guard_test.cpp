/*
 * guard_test.cpp: two real processes on one database in one-user mode.
 * The first holds the database open (with fewer open files allowed than
 * the database has files, so that the open-file table closes and reopens
 * descriptors); the second, forked before and started through a pipe,
 * opens it too and touches every file. A writer excludes everyone, readers
 * (READONLY) share; after the first closes, the second gets in.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "damage_db.h"
#include "scratch_db.h"

namespace {

/* Opens the database and touches every file: a scan of both data files
 * and the first key of both key files. Returns the first failure or 0;
 * the database stays open. */
int open_and_touch(int readonly)
{
  if (readonly)
    d_on_opt(READONLY);
  else
    d_off_opt(READONLY);
  int st = d_open("dmg", "o");
  if (st != 0)
    return st;
  const int calls[] = {d_recfrst(dmg::ITEM, 0), d_recfrst(dmg::NOTE, 0),
                       d_keyfrst(dmg::O_NAME, 0), d_keyfrst(dmg::N_N, 0),
                       d_recfrst(dmg::OWNER, 0)};
  for (int c : calls)
    if (c != 0)
      return c;
  return 0;
}

class Guard : public hydbtest::ScratchDb {
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_guard_", dmg::ignore_error));
    ASSERT_FALSE(dmg::build(dir).dbd.empty());
  }
  void TearDown() override
  {
    d_off_opt(READONLY);
    leave_scratch();
  }
};

TEST_F(Guard, ASecondProcessIsRefusedWhileAWriterHoldsTheDatabase)
{
  const struct {
    int first_readonly, second_readonly, second_status;
  } cases[] = {
      {0, 0, S_FILEINUSE},
      {0, 1, S_FILEINUSE},
      {1, 0, S_FILEINUSE},
      {1, 1, S_OKAY},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.first_readonly) + std::to_string(c.second_readonly));
    int go[2], back[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(back), 0);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char b;
      close(go[1]);
      close(back[0]);
      if (read(go[0], &b, 1) != 1)
        _exit(100);
      int st = open_and_touch(c.second_readonly);
      d_close();
      char r = (char)(st == S_FILEINUSE ? 1 : st == 0 ? 0 : 2);
      if (write(back[1], &r, 1) != 1 || read(go[0], &b, 1) != 1)
        _exit(101);
      /* The first has closed now: the second gets in. */
      st = open_and_touch(c.second_readonly);
      d_close();
      r = (char)(st == 0 ? 0 : 2);
      _exit(write(back[1], &r, 1) == 1 ? 0 : 102);
    }
    close(go[0]);
    close(back[1]);
    ASSERT_EQ(d_setfiles(2), S_OKAY);  /* fewer descriptors than files */
    ASSERT_EQ(open_and_touch(c.first_readonly), S_OKAY);
    char first = 9, later = 9;
    ASSERT_EQ(write(go[1], "1", 1), 1);
    EXPECT_EQ(read(back[0], &first, 1), 1);
    EXPECT_EQ(d_close(), S_OKAY);
    ASSERT_EQ(write(go[1], "2", 1), 1);
    EXPECT_EQ(read(back[0], &later, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(first, c.second_status == S_FILEINUSE ? 1 : 0);
    EXPECT_EQ(later, 0);
    close(go[1]);
    close(back[0]);
    d_setfiles(32);
  }
}

}  // namespace

namespace {

/* Initialising a database that another process holds would empty its
 * files under it: refused with -940, the files keep their records. */
TEST_F(Guard, InitialisingAHeldDatabaseIsRefused)
{
  int status = 0;
  fflush(nullptr);
  /* A child forked before the open takes the part of the other process. */
  int go[2], back[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(back), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char b;
    if (read(go[0], &b, 1) != 1)
      _exit(100);
    d_off_opt(READONLY);
    int st = d_open("dmg", "o");
    int init = st == 0 ? d_initialize(0) : st;
    d_close();
    char r = (char)(init == S_FILEINUSE ? 1 : 0);
    _exit(write(back[1], &r, 1) == 1 ? 0 : 101);
  }
  ASSERT_EQ(open_and_touch(0), S_OKAY);
  char r = 9;
  ASSERT_EQ(write(go[1], "1", 1), 1);
  EXPECT_EQ(read(back[0], &r, 1), 1);
  EXPECT_EQ(r, 1);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  char name[12] = "owner03";
  EXPECT_EQ(d_keyfind(dmg::O_NAME, name, 0), S_OKAY);
  EXPECT_EQ(d_close(), S_OKAY);
  for (int fd : {go[0], go[1], back[0], back[1]})
    close(fd);
}

}  // namespace
