/*
 * io_fault_test.cpp: I/O faults under a one-user session, injected through
 * the file layer's table of system calls (tests/support/os_faults.h).
 * Each write and each fsync of a session that adds, changes and deletes
 * records is failed once and persistently; the failure is reported by the
 * call or by d_close. When d_close then succeeds, what earlier sessions
 * closed is still there; when it fails too, the files are walked like
 * damaged ones (no crash, hang or leak). A failed fsync stays reported by every
 * later flush of the session.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "damage_db.h"
#include "os_faults.h"
#include "scratch_db.h"

namespace {

class IoFault : public hydbtest::ScratchDb {
protected:
  dmg::Image base;

  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_iof_", dmg::ignore_error));
    base = dmg::build(dir);
    ASSERT_FALSE(base.dbd.empty());
  }

  void TearDown() override
  {
    os_fault_uninstall();
    leave_scratch();
  }

  /* A session with a small cache, so that pages are evicted (written)
   * inside calls: 40 new items, each rewritten, every fourth deleted.
   * Returns the first non-zero status of any call or of d_close, and
   * d_close's own status in *closed. */
  static int session(int *closed = nullptr)
  {
    int first = 0;
    auto note = [&first](int st) {
      if (first == 0 && st < 0)
        first = st;
    };
    d_setpages(4, 4);
    int st = d_open("dmg", "o");
    if (st != 0)
      return st;
    for (int i = 0; i < 40; i++) {
      dmg::Item it = {1000 + i, "io", 5000 + i};
      note(d_fillnew(dmg::ITEM, &it, 0));
      it.val = 2000 + i;
      note(d_recwrite(&it, 0));
      if (i % 4 == 0)
        note(d_delete(0));
    }
    int cst = d_close();
    note(cst);
    if (closed != nullptr)
      *closed = cst;
    return first;
  }

  /* Everything the base database held is there and sound. */
  static void expect_base_intact()
  {
    os_fault_uninstall();
    d_close();
    ASSERT_EQ(d_open("dmg", "o"), S_OKAY);
    for (int o = 0; o < 6; o++) {
      char name[12] = {0};
      snprintf(name, sizeof name, "owner%02d", o);
      EXPECT_EQ(d_keyfind(dmg::O_NAME, name, 0), S_OKAY) << name;
    }
    int items = 0;
    for (int st = d_recfrst(dmg::ITEM, 0); st == S_OKAY; st = d_recnext(0)) {
      int32_t val = 0;
      d_crread(dmg::I_VAL, &val, 0);
      items += val < 1000;
    }
    EXPECT_EQ(items, 35);
    EXPECT_EQ(d_close(), S_OKAY);
  }

  /* Calls of kind in one clean session. */
  int32_t calls_of(int kind)
  {
    dmg::put_image(dir, base);
    os_fault_reset();
    EXPECT_EQ(session(), S_OKAY);
    int32_t n = os_fault_calls(kind);
    os_fault_uninstall();
    return n;
  }

  /* Fails call nth of kind once (count 1) or from then on (count -1). */
  void sweep(int kind, int err, std::initializer_list<int32_t> counts)
  {
    int32_t total = calls_of(kind);
    ASSERT_GT(total, 0);
    /* Every call with HYDB_DEEP=1; about 40 spread over the session
     * otherwise (each trial syncs real files). */
    const char *deep = getenv("HYDB_DEEP");
    int32_t step = deep != nullptr && strcmp(deep, "1") == 0 ? 1 : total / 40 + 1;
    for (int32_t count : counts)
      for (int32_t nth = 1; nth <= total; nth += nth + step > total && nth < total ? total - nth : step) {
        SCOPED_TRACE("call " + std::to_string(nth) + (count == 1 ? " once" : " on"));
        dmg::put_image(dir, base);
        os_fault_reset();
        os_fault_nap_skip(1);
        ASSERT_EQ(os_fault_set(kind, nth, count, err, -1), 0);
        int closed = 0;
        int st = session(&closed);
        EXPECT_LT(st, 0) << "the fault went unreported";
        if (closed == S_OKAY) {
          /* The failed page stayed dirty and the close wrote it: nothing
           * closed before is lost. */
          expect_base_intact();
        } else {
          /* A fault that the close could not get past can stop a key
           * split or a set change halfway on disk (only a transaction
           * could undo that): what is left is walked like any damage. */
          os_fault_uninstall();
          EXPECT_EQ(dmg::run_walk(dir, (uint32_t)nth), dmg::WALK_OK);
        }
      }
  }
};

/* A full disk (ENOSPC is not retried); an EIO that lasts exhausts the
 * file layer's retries (a passing one is absorbed by them). */
TEST_F(IoFault, EveryFailedWriteIsReportedAndLosesNothingClosedBefore)
{
  sweep(OS_FAULT_WRITE, ENOSPC, {1, -1});
  sweep(OS_FAULT_WRITE, EIO, {-1});
}

TEST_F(IoFault, EveryFailedSyncIsReportedAndLosesNothingClosedBefore)
{
  sweep(OS_FAULT_FSYNC, EIO, {1, -1});
}

/* After one failed fsync, a later flush whose own fsyncs succeed still
 * reports the failure (the pages the failed one covered may be lost). */
TEST_F(IoFault, AFailedSyncIsNeverLaterReportedAsSuccess)
{
  dmg::put_image(dir, base);
  ASSERT_EQ(d_open("dmg", "o"), S_OKAY);
  dmg::Item it = {7, "s", 7};
  ASSERT_EQ(d_fillnew(dmg::ITEM, &it, 0), S_OKAY);
  os_fault_reset();
  ASSERT_EQ(os_fault_set(OS_FAULT_FSYNC, 1, 1, EIO, -1), 0);
  EXPECT_EQ(dio_flush(), S_BADWRITE);
  it.val = 8;
  ASSERT_EQ(d_recwrite(&it, 0), S_OKAY);
  EXPECT_EQ(dio_flush(), S_BADWRITE);
  EXPECT_EQ(d_close(), S_BADWRITE);
  os_fault_uninstall();
  ASSERT_EQ(d_open("dmg", "o"), S_OKAY);
  EXPECT_EQ(d_close(), S_OKAY);  /* a new session starts clean */
}

}  // namespace
