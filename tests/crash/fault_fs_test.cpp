/*
 * fault_fs_test.cpp: the injector itself, through the engine's file layer
 * on real files: faults by kind and count, crash points, power loss with
 * dropped and torn unsynced writes, failed syncs, synchronous descriptors;
 * then one engine scenario (what d_close synced survives a power loss).
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "compile_schema.h"
#include "crash_harness.h"
#include "scratch_db.h"
#include "os/os.h"

namespace {

using faultfs::Fault;

void ignore_error(int, const char *) {}

std::string slurp(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/* Acknowledges what the child made durable, then loses power (the child
 * ends there). */
[[noreturn]] void ack_and_lose_power(crashtest::Channel &ch, faultfs::PowerLoss loss,
                                     uint32_t seed)
{
  ch.send(crashtest::kAck, 1);
  faultfs::power_loss(loss, seed);
  _exit(faultfs::kCrashExit);
}

class FaultFs : public hydbtest::ScratchDb {
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_faultfs_", ignore_error));
    faultfs::reset();
    faultfs::skip_sleeps(true);
  }
  void TearDown() override
  {
    faultfs::reset();
    leave_scratch();
  }

  static int16_t open_rw(const char *path) { return os_open(path, O_RDWR | O_CREAT, 0); }
};

/* Each case: what is armed, the calls made, and what the file layer must
 * return. Write faults below the retry budget are absorbed by the layer's
 * retries; persistent ones and disk-full are not. */
TEST_F(FaultFs, FaultsFailTheNthCallOfTheirKindOnceOrPersistently)
{
  struct Case {
    const char *what;
    Fault fault;
    int32_t expect_second;   /* status of the second os_pwrite */
    int32_t expect_hits_min;
  };
  const Case cases[] = {
      {"EIO once is retried", {faultfs::kWrite, 2, false, EIO, -1}, S_OKAY, 1},
      {"EIO persistent exhausts the retries", {faultfs::kWrite, 2, true, EIO, -1}, S_BADWRITE, 11},
      {"ENOSPC once is final", {faultfs::kWrite, 2, false, ENOSPC, -1}, S_NOSPACE, 1},
      {"short write is disk full", {faultfs::kWrite, 2, false, EIO, 10}, S_NOSPACE, 1},
      {"a fault later than the calls made", {faultfs::kWrite, 5, false, EIO, -1}, S_OKAY, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    faultfs::reset();
    faultfs::skip_sleeps(true);
    int16_t fd = open_rw("f");
    ASSERT_GE(fd, 0);
    faultfs::arm(c.fault);
    char buf[100] = {1};
    EXPECT_EQ(os_pwrite(fd, 0, buf, sizeof buf), S_OKAY);
    EXPECT_EQ(os_pwrite(fd, 100, buf, sizeof buf), c.expect_second);
    EXPECT_GE(faultfs::faults_hit(), c.expect_hits_min);
    os_close(fd);
    unlink("f");
  }

  faultfs::reset();
  faultfs::skip_sleeps(true);
  int16_t fd = open_rw("f");
  faultfs::arm({faultfs::kSync, 1, false, EIO, -1});
  EXPECT_EQ(os_commit(fd), 0) << "the failed sync is reported";
  EXPECT_EQ(os_commit(fd), 1) << "once: the next sync runs";
  faultfs::arm({faultfs::kRead, 1, false, EIO, 3});
  char b[8];
  EXPECT_EQ(os_pread(fd, 0, b, sizeof b), S_BADREAD) << "a short read";
  faultfs::arm({faultfs::kOpen, 1, true, EMFILE, -1});
  EXPECT_LT(os_open("g", O_RDWR | O_CREAT, 0), 0);
  EXPECT_LT(os_open("g", O_RDWR | O_CREAT, 0), 0) << "persistent";
  /* The first open, then each faulted open and its creat() second chance. */
  EXPECT_EQ(faultfs::calls(faultfs::kOpen), 5);
  os_close(fd);
}

/* A crash point stops the process before its operation: the earlier
 * writes are on the file, the crashed one and everything after are not. */
TEST_F(FaultFs, CrashStopsBeforeTheNthDurableOperation)
{
  for (int32_t at = 1; at <= 4; at++) {
    SCOPED_TRACE(at);
    unlink("f");
    crashtest::ChildResult r = crashtest::run_child([&](crashtest::Channel &) {
      int16_t fd = open_rw("f");
      faultfs::reset();
      faultfs::arm_crash(at, faultfs::kKeepAll);
      for (char c = 'a'; c < 'd'; c++)
        os_pwrite(fd, c - 'a', &c, 1);
      os_commit(fd);
    });
    EXPECT_EQ(r.exit_code, at <= 4 ? faultfs::kCrashExit : 0);
    EXPECT_EQ(slurp("f"), std::string("abc").substr(0, (size_t)(at - 1 < 3 ? at - 1 : 3)));
  }

  faultfs::reset();
  faultfs::skip_sleeps(true);
  int16_t fd = open_rw("f");
  faultfs::arm_crash(1, faultfs::kKeepAll, 1, faultfs::kRefuseAfter);
  char c = 'z';
  EXPECT_EQ(os_pwrite(fd, 0, &c, 1), S_BADWRITE);
  EXPECT_TRUE(faultfs::crashed());
  EXPECT_EQ(os_pread(fd, 0, &c, 1), S_BADREAD) << "refused after the crash";
  os_close(fd);
}

/* Power loss: only what a sync covered survives a drop; a torn loss keeps
 * a prefix of the unsynced writes cut at a 512-byte boundary of the file;
 * a failed sync leaves its writes unsafe even after a later good sync
 * until they are written again; O_SYNC writes are durable at once. */
TEST_F(FaultFs, PowerLossKeepsWhatWasSynced)
{
  const std::string synced(2048, 's'), later(2048, 'u');
  auto write_all = [](const char *path, const std::string &s, off_t at) {
    int16_t fd = os_open(path, O_RDWR | O_CREAT, 0);
    os_pwrite(fd, (int32_t)at, s.data(), (int32_t)s.size());
    return fd;
  };

  faultfs::reset();
  int16_t fd = write_all("f", synced, 0);
  faultfs::track(true);
  EXPECT_EQ(os_commit(fd), 1);
  os_pwrite(fd, 512, later.data(), (int32_t)later.size());
  os_pwrite(fd, 4096, "tail", 4);
  EXPECT_EQ(faultfs::unsynced_writes(), 2);
  faultfs::power_loss(faultfs::kDropUnsynced);
  os_close(fd);
  EXPECT_EQ(slurp("f"), synced) << "unsynced overwrite and extension dropped";

  /* Torn: over many seeds every survivor is synced bytes with a run of new
   * bytes that starts at the write and ends on a 512 boundary. */
  std::set<size_t> kept_lengths;
  for (uint32_t seed = 1; seed <= 40; seed++) {
    unlink("f");
    faultfs::reset();
    fd = write_all("f", synced, 0);
    faultfs::track(true);
    os_commit(fd);
    os_pwrite(fd, 100, later.data(), (int32_t)later.size());
    faultfs::power_loss(faultfs::kTorn, seed);
    os_close(fd);
    std::string got = slurp("f");
    size_t end = got.find_first_not_of('u', 100);
    size_t news = (end == std::string::npos ? got.size() : end) - 100;
    kept_lengths.insert(news);
    EXPECT_TRUE(news == 0 || news == later.size() || (100 + news) % 512 == 0) << news;
    EXPECT_EQ(got.substr(0, 100), synced.substr(0, 100));
    EXPECT_GE(got.size(), synced.size());
  }
  EXPECT_GE(kept_lengths.size(), 3u) << "torn losses keep different prefixes";

  /* A failed sync, then a good one: the first write is still lost; a write
   * made after the failure is durable. */
  unlink("f");
  faultfs::reset();
  fd = write_all("f", synced, 0);
  faultfs::track(true);
  os_commit(fd);
  os_pwrite(fd, 0, "AAAA", 4);
  faultfs::arm({faultfs::kSync, 1, false, EIO, -1});
  EXPECT_EQ(os_commit(fd), 0);
  os_pwrite(fd, 8, "BBBB", 4);
  EXPECT_EQ(os_commit(fd), 1);
  faultfs::power_loss(faultfs::kDropUnsynced);
  os_close(fd);
  std::string got = slurp("f");
  EXPECT_EQ(got.substr(0, 4), "ssss") << "never retry a sync as if the data were safe";
  EXPECT_EQ(got.substr(8, 4), "BBBB");

  unlink("f");
  faultfs::reset();
  fd = os_open("f", O_RDWR | O_CREAT | O_SYNC, 0);
  faultfs::track(true);
  os_pwrite(fd, 0, "sync", 4);
  faultfs::power_loss(faultfs::kDropUnsynced);
  os_close(fd);
  EXPECT_EQ(slurp("f"), "sync");
}

/* A created (or linked) name survives a power loss only once its
 * directory was synced; syncing the file alone is not enough. */
TEST_F(FaultFs, NewNamesNeedTheirDirectorySynced)
{
  for (bool sync_dir : {false, true}) {
    SCOPED_TRACE(sync_dir);
    unlink("made");
    unlink("linked");
    faultfs::reset();
    faultfs::track(true);
    int16_t fd = os_open("made", O_RDWR | O_CREAT, 0);
    os_pwrite(fd, 0, "data", 4);
    EXPECT_EQ(os_commit(fd), 1);
    os_close(fd);
    EXPECT_EQ(os_link("made", "linked"), 0);
    if (sync_dir) {
      int16_t d = os_open(".", O_RDONLY | O_DIRECTORY, 0);
      EXPECT_EQ(os_commit(d), 1);
      os_close(d);
    }
    faultfs::power_loss(faultfs::kDropUnsynced);
    EXPECT_EQ(access("made", F_OK) == 0, sync_dir);
    EXPECT_EQ(access("linked", F_OK) == 0, sync_dir);
    if (sync_dir) {
      EXPECT_EQ(slurp("linked"), "data");
    }
  }
}

/* ---- one engine scenario ---- */

const char *kSchema = R"(
database dur {
  page 1024;
  data file main "dur.d01";
  key file keys "dur.k01";
  record acct in main { int32 id unique key; int32 bal; }
}
)";

enum { ACCT = 10000, ACCT_ID = 0 };

struct Acct {
  int32_t id, bal;
};

/* What d_close wrote and synced (SYNCFILES) survives a power loss that
 * follows at once, dropped or torn; the database reopens clean. */
TEST_F(FaultFs, SyncedCloseSurvivesPowerLoss)
{
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kSchema));
  ASSERT_EQ(d_open("dur", "o"), S_OKAY);
  ASSERT_EQ(d_initialize(0), S_OKAY);
  for (int32_t i = 1; i <= 60; i++) {
    Acct a = {i, 100};
    ASSERT_EQ(d_fillnew(ACCT, &a, 0), S_OKAY);
  }
  ASSERT_EQ(d_close(), S_OKAY);
  const std::string tmpl = dir + "/tmpl", run = dir + "/run";
  std::filesystem::create_directory(tmpl);
  for (const char *f : {"dur.dbd", "dur.d01", "dur.k01"})
    std::filesystem::copy_file(dir + "/" + f, tmpl + "/" + f);

  for (faultfs::PowerLoss loss : {faultfs::kDropUnsynced, faultfs::kTorn}) {
    SCOPED_TRACE(loss);
    crashtest::copy_dir(tmpl, run);
    std::filesystem::current_path(run);
    crashtest::ChildResult r = crashtest::run_child([&](crashtest::Channel &ch) {
      faultfs::reset();
      faultfs::track(true);
      d_on_opt(SYNCFILES);
      if (d_open("dur", "o") != S_OKAY)
        _exit(3);
      for (int32_t i = 1; i <= 60; i += 7) {
        Acct a = {i, 0};
        if (d_keyfind(ACCT_ID, &i, 0) != S_OKAY ||
            d_recread(&a, 0) != S_OKAY)
          _exit(4);
        a.bal = 100 + i;
        if (d_recwrite(&a, 0) != S_OKAY)
          _exit(5);
        Acct n = {1000 + i, i};
        if (d_fillnew(ACCT, &n, 0) != S_OKAY)
          _exit(6);
      }
      if (d_close() != S_OKAY)
        _exit(7);
      ack_and_lose_power(ch, loss, 7);
    });
    ASSERT_EQ(r.exit_code, faultfs::kCrashExit);
    ASSERT_EQ(r.acks.size(), 1u);
    crashtest::Inspection in = crashtest::inspect("dur", IGNOREENV | NOTAF);
    EXPECT_EQ(in.open_status, S_OKAY);
    EXPECT_EQ(in.faults, "");
    for (int32_t i = 1; i <= 60; i += 7) {
      Acct a = {i, 100 + i}, n = {1000 + i, i};
      EXPECT_NE(in.dump.find(crashtest::hex((const unsigned char *)&a, sizeof a)),
                std::string::npos)
          << i;
      EXPECT_NE(in.dump.find(crashtest::hex((const unsigned char *)&n, sizeof n)),
                std::string::npos)
          << i;
    }
    std::filesystem::current_path(dir);
  }
}

/* Files that d_initialize creates keep their names across a power loss:
 * a commit syncs a file's data but not its directory, so an unsynced name
 * would take every later commit to the file with it. */
TEST_F(FaultFs, CommitAfterInitializeSurvivesPowerLoss)
{
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kSchema));
  for (faultfs::PowerLoss loss : {faultfs::kDropUnsynced, faultfs::kTorn}) {
    SCOPED_TRACE(loss);
    std::filesystem::remove("dur.d01");
    std::filesystem::remove("dur.k01");
    std::filesystem::remove("zolta.taf");
    crashtest::ChildResult r = crashtest::run_child([&](crashtest::Channel &ch) {
      faultfs::reset();
      faultfs::track(true);
      d_off_opt(NOTAF);
      if (d_open("dur", "o") != S_OKAY || d_initialize(0) != S_OKAY)
        _exit(3);
      Acct a = {42, 4200};
      if (d_trbegin("t1") != S_OKAY || d_fillnew(ACCT, &a, 0) != S_OKAY ||
          d_trend() != S_OKAY)
        _exit(4);
      ack_and_lose_power(ch, loss, 11);
    });
    ASSERT_EQ(r.exit_code, faultfs::kCrashExit);
    ASSERT_EQ(r.acks.size(), 1u);
    crashtest::Inspection in = crashtest::inspect("dur", IGNOREENV);
    EXPECT_EQ(in.open_status, S_OKAY);
    EXPECT_EQ(in.faults, "");
    Acct a = {42, 4200};
    EXPECT_NE(in.dump.find(crashtest::hex((const unsigned char *)&a, sizeof a)),
              std::string::npos)
        << "the committed record";
  }
}

}  // namespace
