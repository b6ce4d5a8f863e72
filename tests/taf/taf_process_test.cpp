/*
 * The TAF between real processes (fork): the lock is real, survives the
 * holder closing another descriptor of the file, and the 50-attempt limit
 * holds against it; a tenth log waits with the retry message until another
 * process removes an entry; tasks that log in at the same moment, the
 * first of them creating the TAF, all count.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "taf_fixture.h"

using namespace taftest;

namespace {

/* A child process running body (its result is the exit status); a child
 * that gets stuck is killed by its alarm. */
pid_t spawn(const std::function<int()> &body)
{
  pid_t pid = fork();
  if (pid == 0) {
    alarm(120);
    _exit(body());
  }
  return pid;
}

int wait_exit(pid_t pid)
{
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

char read_byte(int fd)
{
  char c = 0;
  while (read(fd, &c, 1) < 0 && errno == EINTR) {
  }
  return c;
}

void write_byte(int fd, char c)
{
  while (write(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

class TafProcessTest : public TafTest {};

TEST_F(TafProcessTest, LockHeldByAnotherProcessStopsAfterFiftyAttempts)
{
  ASSERT_EQ(qmr_taf_open(), 0);
  ASSERT_EQ(qmr_taf_close(), 0);
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  pid_t child = spawn([&]() {
    lock_for_real();
    if (qmr_taf_access(0) != 0)
      return 1;
    /* Another descriptor of the TAF opened and closed while the lock is
     * held must not drop it. */
    int other = open("zolta.taf", O_RDONLY);
    if (other < 0)
      return 2;
    close(other);
    write_byte(up[1], 'L');
    read_byte(down[0]);
    tafbuf.users = 7;
    return qmr_taf_release() == 0 ? 0 : 3;
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(read_byte(up[0]), 'L');

  lock_for_real();
  os_fault_nap_skip(1);
  EXPECT_EQ(qmr_taf_access(0), S_NOTAFFILE);
  EXPECT_EQ(taf_count, TAF_LOCK_TRIES);
  EXPECT_EQ(os_fault_naps(), TAF_LOCK_TRIES - 1);

  write_byte(down[1], 'g');
  EXPECT_EQ(wait_exit(child), 0);
  os_fault_nap_skip(0);
  ASSERT_EQ(qmr_taf_access(0), 0) << "free again once the holder released it";
  EXPECT_EQ(tafbuf.users, 7) << "the holder's write is read";
  ASSERT_EQ(qmr_taf_release(), 0);
  ASSERT_EQ(qmr_taf_close(), 0);
  for (int fd : {up[0], up[1], down[0], down[1]})
    close(fd);
}

TEST_F(TafProcessTest, TenthLogWaitsWithTheRetryMessageUntilAnEntryIsRemoved)
{
  TAF_FILE t = image(0, 2, "", {"l1.log", "l2.log", "l3.log", "l4.log", "l5.log",
                                "l6.log", "l7.log", "l8.log", "l9.log"});
  write_bytes(taf(), &t, sizeof t);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t child = spawn([&]() {
    close(err[0]);
    dup2(err[1], 2);
    lock_for_real();
    return qmr_taf_add("logs/tenth.log") == 0 ? 0 : 1;
  });
  ASSERT_GT(child, 0);
  close(err[1]);

  /* Wait for the first retry message, then make room. */
  const std::string message =
      "Fail to lock taf file !, logfile count: 9 exceeds limit 9, Retrying...\n";
  std::string seen;
  while (seen.size() < message.size()) {
    char c = 0;
    ssize_t n = read(err[0], &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    ASSERT_EQ(n, 1) << "the child ended before waiting: " << seen;
    seen += c;
  }
  EXPECT_EQ(seen, message);
  lock_for_real();
  ASSERT_EQ(qmr_taf_access(0), 0);
  ASSERT_EQ(qmr_taf_del("l4.log"), 0);
  ASSERT_EQ(qmr_taf_release(), 0);
  ASSERT_EQ(qmr_taf_close(), 0);

  std::string rest;
  char buf[256];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    ASSERT_GT(n, 0);
    rest.append(buf, (size_t)n);
  }
  close(err[0]);
  EXPECT_EQ(wait_exit(child), 0);
  for (size_t at = 0; at < rest.size(); at += message.size())
    EXPECT_EQ(rest.substr(at, message.size()), message);

  TAF_FILE after = read_taf(taf());
  ASSERT_EQ(after.log_count, 9);
  EXPECT_STREQ(after.logs[3], "l9.log") << "the last moved into the freed place";
  EXPECT_STREQ(after.logs[8], "tenth.log");
}

TEST_F(TafProcessTest, SimultaneousLoginsOnAMissingTafAllCount)
{
  const int tasks = 8;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < tasks; i++) {
    pid_t pid = spawn([&]() {
      close(start[1]);
      read_byte(start[0]);
      lock_for_real();
      return qmr_taf_login() == 0 ? 0 : 1;
    });
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);  /* every child's read returns: they start together */
  for (pid_t pid : children)
    EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_EQ(file_bytes(taf()).size(), (size_t)TAF_SIZE);
  EXPECT_EQ(read_taf(taf()).users, tasks) << "a login was lost";
}

}  // namespace
