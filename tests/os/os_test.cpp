/*
 * os_test.cpp: the operating-system file layer on real files: whole-buffer
 * transfers, the end-of-file contract, the retry budget and EINTR, the
 * disk-full rule, positioned transfers, the readonly open, sleeping and
 * the back-off, and the table of system calls under the layer. Faults come
 * from tests/support/os_faults.h, installed through that table; retry naps
 * are recorded instead of slept.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os_faults.h"
#include "scratch_dir.h"
#include "frame.h"
#include "task.h"

namespace {

// Error codes in the order the handler received them. SetUp empties the list for each test, so an
// empty list at the end means that no call reported an error.
std::vector<int> reported;

void record_error(int code, const char *) { reported.push_back(code); }

class OsTest : public ::testing::Test {
protected:
  std::string dir;

  void SetUp() override {
    dir = make_scratch_dir("hydb_os_");
    ASSERT_FALSE(dir.empty());
    reported.clear();
    ASSERT_EQ(d_set_dberr(record_error), 0);  // initialises the task
    os_fault_reset();
    os_fault_nap_skip(1);
  }

  // Faults and the installed table are process-wide, so both are cleared here; otherwise a fault
  // armed by one test could strike the next.
  void TearDown() override {
    os_fault_reset();
    os_fault_uninstall();
    remove_scratch_dir(dir);
  }

  std::string path(const char *name) const { return dir + "/" + name; }

  /* A file of n bytes whose byte i is (i % 251) + 1. */
  std::string make_file(const char *name, int n) {
    std::string p = path(name);
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    std::vector<unsigned char> data(n);
    for (int i = 0; i < n; i++)
      data[i] = (unsigned char)(i % 251 + 1);
    EXPECT_EQ(write(fd, data.data(), n), n);
    close(fd);
    return p;
  }

  // Must stay the same formula as in make_file. Values run from 1 to 251, never 0, so file data
  // can't be mistaken for zero fill. The period 251 does not divide 512 or 4096, so data read from
  // the wrong page differs: pattern(0) is 1 but pattern(4096) is 81.
  static unsigned char pattern(int i) { return (unsigned char)(i % 251 + 1); }
};

TEST_F(OsTest, ReadPastEndZeroFillsAndMarksErrno)
{
  struct Case {
    const char *what;
    int file_size, offset, length, data_bytes;
  };
  // data_bytes is what the file still holds from the offset on: 5000 - 4096 = 904 in the last
  // case, and none when the offset lies past the end.
  const Case cases[] = {
      {"page wholly beyond the end", 100, 4096, 4096, 0},
      {"4096 bytes with 1000 left", 1000, 0, 4096, 1000},
      {"tail of a page", 5000, 4096, 4096, 904},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = make_file("f", c.file_size);
    int16_t fd = open_u(p.c_str());
    ASSERT_GE(fd, 0);
    // The buffer starts out non-zero, so the zeros checked below must have been written by
    // os_pread.
    std::vector<unsigned char> buf(c.length, 0xAA);
    EXPECT_EQ(os_pread(fd, c.offset, buf.data(), c.length), S_BADREAD);
    // The value -1 is no system error number, which lets a caller tell end of file from a failed
    // read, as both return S_BADREAD.
    EXPECT_EQ(errno, -1);
    for (int i = 0; i < c.data_bytes; i++)
      ASSERT_EQ(buf[i], pattern(c.offset + i)) << i;
    for (int i = c.data_bytes; i < c.length; i++)
      ASSERT_EQ(buf[i], 0) << i;
    EXPECT_EQ(os_close(fd), 0);
  }
  EXPECT_TRUE(reported.empty());
}

TEST_F(OsTest, WholeBufferRoundTripAtOffsets)
{
  int16_t fd = open_x(path("rw").c_str());
  ASSERT_GE(fd, 3);
  char page[512];
  // Pages are written last to first, so the first write lands at offset 1536 of an empty file and
  // the later ones fill the gap before it. The size is 2048 from the first write on.
  for (int p = 3; p >= 0; p--) {
    memset(page, 'a' + p, sizeof page);
    ASSERT_EQ(os_pwrite(fd, p * 512, page, sizeof page), 0);
  }
  EXPECT_EQ(os_filesize(fd), 2048);
  for (int p = 0; p < 4; p++) {
    ASSERT_EQ(os_pread(fd, p * 512, page, sizeof page), 0);
    EXPECT_EQ(page[0], 'a' + p);
    EXPECT_EQ(page[511], 'a' + p);
  }
  // os_commit answers 1 for success and 0 for failure, the reverse of the calls around it, which
  // return 0 when they succeed.
  EXPECT_EQ(os_commit(fd), 1);
  EXPECT_EQ(os_close(fd), 0);
}

TEST_F(OsTest, OffsetMinusOneUsesCurrentPositionAndPositionedLeavesIt)
{
  std::string p = make_file("f", 300);
  int16_t fd = open_u(p.c_str());
  ASSERT_GE(fd, 0);
  unsigned char buf[10];

  ASSERT_EQ(os_lseek(fd, 100, SEEK_SET), 0);
  ASSERT_EQ(os_pread(fd, -1, buf, 10), 0);
  EXPECT_EQ(buf[0], pattern(100));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 110);  // a current-position read moves on

  ASSERT_EQ(os_pread(fd, 200, buf, 10), 0);
  EXPECT_EQ(buf[0], pattern(200));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 110);  // a positioned read does not
  // The one counted seek is the explicit os_lseek above. The positioned read added none, and the
  // plain lseek calls of this test bypass the table and are not counted.
  EXPECT_EQ(os_fault_calls(OS_FAULT_SEEK), 1);

  EXPECT_EQ(os_filesize(fd), 300);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 110);  // the size query keeps the offset

  // Offset -1 is the marker for the current position; another negative offset such as -5 is
  // refused rather than read as that marker.
  EXPECT_EQ(os_pread(fd, -5, buf, 10), S_BADSEEK);
  EXPECT_EQ(os_lseek(fd, -5, SEEK_SET), S_BADSEEK);
  os_close(fd);
}

TEST_F(OsTest, TransientFailuresUseTheBudgetAndEintrDoesNot)
{
  struct Case {
    const char *what;
    int kind, err, failures;  // failures < 0: every call fails
    int expect, calls, naps;
  };
  // The budget is ten retries after the first try. Ten failures therefore take 11 calls and 10
  // naps and still succeed, while an eleventh failure ends the transfer. EINTR is repeated without
  // a nap or a charge, so 25 of them give 26 calls. ENOSPC is not retried at all.
  const Case cases[] = {
      {"read: 10 failures recovered", OS_FAULT_READ, EIO, 10, 0, 11, 10},
      {"read: 11 failures exhaust the budget", OS_FAULT_READ, EIO, 11, S_BADREAD, 11, 10},
      {"read: 25 EINTR cost nothing", OS_FAULT_READ, EINTR, 25, 0, 26, 0},
      {"write: 10 failures recovered", OS_FAULT_WRITE, EIO, 10, 0, 11, 10},
      {"write: persistent failure", OS_FAULT_WRITE, EIO, -1, S_BADWRITE, 11, 10},
      {"write: 25 EINTR cost nothing", OS_FAULT_WRITE, EINTR, 25, 0, 26, 0},
      {"write: ENOSPC is final", OS_FAULT_WRITE, ENOSPC, -1, S_NOSPACE, 1, 0},
  };
  std::string p = make_file("f", 4096);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int16_t fd = os_open(p.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    os_fault_reset();
    os_fault_nap_skip(1);
    // The arguments are the kind of call, the first call to hit, how many calls fail, the errno to
    // set, and the byte count of a short transfer, or -1 for a plain failure.
    ASSERT_EQ(os_fault_set(c.kind, 1, c.failures, c.err, -1), 0);
    char buf[512];
    int rc = c.kind == OS_FAULT_READ ? os_pread(fd, 512, buf, sizeof buf)
                                     : os_pwrite(fd, 512, buf, sizeof buf);
    EXPECT_EQ(rc, c.expect);
    if (rc == S_NOSPACE) {
      EXPECT_EQ(errno, ENOSPC);
    }
    EXPECT_EQ(os_fault_calls(c.kind), c.calls);
    EXPECT_EQ(os_fault_naps(), c.naps);
    // Each retry nap asks for 500 ms, so a used-up budget adds up to 10 * 500 = 5000 ms, recorded
    // but not slept.
    EXPECT_EQ(os_fault_nap_total_ms(), c.naps * 500);
    os_fault_reset();
    os_close(fd);
  }
}

TEST_F(OsTest, ShortTransfers)
{
  std::string p = make_file("f", 4096);
  int16_t fd = os_open(p.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);

  /* A short write is disk full whatever the platform said. */
  char out[100];
  memset(out, 'w', sizeof out);
  // The fault passes 40 of the 100 bytes and sets EIO. The layer must replace that errno with
  // ENOSPC and must not try the other 60 bytes, hence the single call.
  ASSERT_EQ(os_fault_set(OS_FAULT_WRITE, 1, 1, EIO, 40), 0);
  EXPECT_EQ(os_pwrite(fd, 0, out, sizeof out), S_NOSPACE);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(os_fault_calls(OS_FAULT_WRITE), 1);

  /* A short read keeps what it got and zero-fills the rest. */
  unsigned char in[100];
  // The file has data well past offset 1030, so a second read would have filled the buffer. The
  // short count alone is taken as end of file.
  ASSERT_EQ(os_fault_set(OS_FAULT_READ, 1, 1, 0, 30), 0);
  EXPECT_EQ(os_pread(fd, 1000, in, sizeof in), S_BADREAD);
  EXPECT_EQ(errno, -1);
  for (int i = 0; i < 30; i++)
    ASSERT_EQ(in[i], pattern(1000 + i));
  for (int i = 30; i < 100; i++)
    ASSERT_EQ(in[i], 0);
  os_close(fd);
}

TEST_F(OsTest, NthCallFaultAndFsync)
{
  std::string p = make_file("f", 2048);
  int16_t fd = os_open(p.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  char buf[256];
  ASSERT_EQ(os_fault_set(OS_FAULT_READ, 3, 1, EIO, -1), 0);
  EXPECT_EQ(os_pread(fd, 0, buf, 256), 0);
  EXPECT_EQ(os_pread(fd, 256, buf, 256), 0);
  EXPECT_EQ(os_fault_naps(), 0);
  EXPECT_EQ(os_pread(fd, 512, buf, 256), 0);  // third call failed once, retried
  EXPECT_EQ(os_fault_naps(), 1);

  // The first commit fails and is not retried: the three fsync calls counted below are one for
  // each os_commit and one for commit_file.
  ASSERT_EQ(os_fault_set(OS_FAULT_FSYNC, 1, 1, EIO, -1), 0);
  EXPECT_EQ(os_commit(fd), 0);
  EXPECT_EQ(os_commit(fd), 1);
  commit_file(0, fd);
  EXPECT_EQ(os_fault_calls(OS_FAULT_FSYNC), 3);
  os_close(fd);

  // OS_FAULT_KINDS is not itself a kind of call, so arming it is refused with -1.
  EXPECT_EQ(os_fault_set(OS_FAULT_KINDS, 1, 1, EIO, -1), -1);
}

TEST_F(OsTest, OpenRules)
{
  std::string p = make_file("f", 64);

  /* READONLY strips the read-write bit. */
  db_global.options |= READONLY;
  int16_t fd = open_b(p.c_str(), O_RDWR);
  // The option is global and would turn the later O_RDWR opens of this test read-only, so it is
  // cleared straight after the open.
  db_global.options &= ~READONLY;
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  os_close(fd);

  /* Asking for a new file never truncates an existing one. */
  EXPECT_EQ(os_open(p.c_str(), O_RDWR | O_CREAT | O_EXCL, 0), -1);
  EXPECT_EQ(errno, EEXIST);
  struct stat st;
  ASSERT_EQ(os_stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64);

  /* Status flags are reset on open. */
  fd = os_open(p.c_str(), O_RDWR | O_APPEND, 0);
  ASSERT_GE(fd, 3);
  // The flag matters to positioned writes: on Linux, pwrite on a descriptor with O_APPEND adds at
  // the end of the file and ignores the offset.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_APPEND, 0);
  EXPECT_GT(os_mtime(fd), 0);
  os_close(fd);

  // A missing file is an ordinary outcome for the caller to judge from errno; the error handler is
  // not called.
  EXPECT_EQ(open_u(path("missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(reported.empty());

  fd = open_x(path("new").c_str());
  ASSERT_GE(fd, 0);
  os_close(fd);
  EXPECT_EQ(os_access(path("new").c_str(), F_OK), 0);
  EXPECT_EQ(os_unlink(path("new").c_str()), 0);
  EXPECT_NE(os_access(path("new").c_str(), F_OK), 0);
}

TEST_F(OsTest, OpenSharingViolationReportsFileInUse)
{
  struct Case {
    int err;
    bool in_use;
  };
  // EACCES and EPIPE are taken as another user holding the file and are reported as S_FILEINUSE.
  // Other errors just return -1. In both cases errno must still hold the original cause after the
  // handler has run.
  const Case cases[] = {{EACCES, true}, {EPIPE, true}, {ENOENT, false}, {EMFILE, false}};
  std::string p = make_file("f", 8);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    reported.clear();
    ASSERT_EQ(os_fault_set(OS_FAULT_OPEN, 1, 1, c.err, -1), 0);
    EXPECT_EQ(open_b(p.c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(reported, c.in_use ? std::vector<int>{S_FILEINUSE} : std::vector<int>{});
  }
}

TEST_F(OsTest, NapDurationsAndBackOff)
{
  /* vnap caps a request at 5 s. */
  EXPECT_EQ(vnap(7500), 0);
  EXPECT_EQ(os_fault_nap_last_ms(), 5000);
  EXPECT_EQ(vnap(250), 0);
  EXPECT_EQ(os_fault_nap_last_ms(), 250);

  /* naptime: the interval plus 0..249 ms, or 1 ms below 2 ms. */
  db_global.nap_seconds = 0.5;
  // The added part is random, so the range is checked over many draws: 0.5 s gives 500 to 749 ms.
  for (int i = 0; i < 50; i++) {
    naptime();
    ASSERT_GE(os_fault_nap_last_ms(), 500);
    ASSERT_LE(os_fault_nap_last_ms(), 749);
  }
  db_global.nap_seconds = 0.001;
  naptime();
  EXPECT_EQ(os_fault_nap_last_ms(), 1);

  /* adjust_naptime: floor 0.005 on success, ceiling 2.0 on failure. */
  db_global.nap_seconds = 0.01;
  // Success cuts the interval to a tenth: 0.01 would become 0.001 and is raised to the floor of
  // 0.005. The same step takes 2.0 to 0.2 below.
  adjust_naptime(1);
  EXPECT_DOUBLE_EQ(db_global.nap_seconds, 0.005);
  for (int i = 0; i < 30; i++)
    adjust_naptime(0);
  EXPECT_DOUBLE_EQ(db_global.nap_seconds, 2.0);
  for (int i = 0; i < 20; i++)
    adjust_naptime(0);
  EXPECT_DOUBLE_EQ(db_global.nap_seconds, 2.0);
  adjust_naptime(1);
  EXPECT_DOUBLE_EQ(db_global.nap_seconds, 0.2);
  // An argument other than 1 counts as failure, so 7 lengthens the interval by a factor of 1.3,
  // from 0.2 to 0.26.
  adjust_naptime(7);
  EXPECT_DOUBLE_EQ(db_global.nap_seconds, 0.2 * 1.3);

  for (int i = 0; i < 1000; i++) {
    int32_t r = vrand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
  }
}

TEST_F(OsTest, FailingSleepReportsAndRealSleepReturns)
{
  ASSERT_EQ(os_fault_set(OS_FAULT_NAP, 1, 1, 0, -1), 0);
  EXPECT_EQ(vnap(10), S_SYSERR);  // internal codes reach the caller folded
  EXPECT_EQ(reported, std::vector<int>{S_SYSERR});
  // The failure is returned and reported once, but is not left behind as the task's current error.
  EXPECT_EQ(db_global.err.err_code, 0);

  // From here on the naps are really slept, so the durations are kept tiny. Zero and negative
  // requests must return 0 as well.
  os_fault_nap_skip(0);
  EXPECT_EQ(vnap(1), 0);
  EXPECT_EQ(vnap(0), 0);
  EXPECT_EQ(vnap(-5), 0);
  timefunc(0);
  RelinquishControl();
}

}  // namespace

namespace {

/* A table that wraps the C library's and counts what the layer asks. */
int g_unlinks, g_opens;
// The wrappers forward to os_default_ops by name. Going through os_ops would lead back to the
// counting table and recurse without end.
int count_unlink(const char *p) { g_unlinks++; return os_default_ops.unlink(p); }
int count_open(const char *p, int fl, mode_t m) { g_opens++; return os_default_ops.open(p, fl, m); }

}  // namespace

TEST_F(OsTest, InstalledTableSeesTheLayersCallsAndTheDefaultComesBack)
{
  // The default table has to be in place first, because os_ops_install returns the table it
  // replaces and that is compared with the default below.
  os_fault_uninstall();
  // Starting from a copy keeps the C library's entry for each call that is not counted.
  OS_OPS counting = os_default_ops;
  counting.unlink = count_unlink;
  counting.open = count_open;
  g_unlinks = g_opens = 0;
  // The layer keeps the pointer, not a copy, so this local table must outlive its use; the default
  // is put back before the test returns.
  const OS_OPS *before = os_ops_install(&counting);
  EXPECT_EQ(before, &os_default_ops);
  EXPECT_EQ(os_ops, &counting);

  int16_t fd = open_x(path("t").c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(os_write(fd, "abc", 3), 0);
  EXPECT_EQ(os_close(fd), 0);
  EXPECT_EQ(os_unlink(path("t").c_str()), 0);
  EXPECT_EQ(g_opens, 1);
  EXPECT_EQ(g_unlinks, 1);

  // Null selects the default table. The second open and unlink then leave both counters at 1,
  // which shows that the counting table is out of use.
  EXPECT_EQ(os_ops_install(nullptr), &counting);
  EXPECT_EQ(os_ops, &os_default_ops);
  fd = open_x(path("u").c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(os_close(fd), 0);
  EXPECT_EQ(os_unlink(path("u").c_str()), 0);
  EXPECT_EQ(g_opens, 1);
  EXPECT_EQ(g_unlinks, 1);
}
