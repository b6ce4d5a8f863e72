/*
 * fault_sweep_test.cpp: every file-system call on the commit path (the
 * calls of d_trbegin, the transaction's body and d_trend) and on the
 * recovery path (the calls of an open that redoes a listed log) fails in
 * turn, once and persistently, with
 * each failure its kind can have (EIO, ENOSPC, a short write, a failed
 * sync). For each:
 *   - the call in progress returns 0 or an error code, never anything
 *     else, and the process goes on (a failed commit is aborted and the
 *     database closed) or, in the second mode, dies at once;
 *   - then the power fails (unsynced writes dropped; a failed sync's
 *     writes stay unsafe), and a fresh process must find the database
 *     clean with the contents of the last commit reported successful, or
 *     of the next one wholly (sweep.h's judgement): a commit reported
 *     successful is durable.
 * The numbers of calls on each path and of faulted runs are printed.
 * A third test fails a write of the copy-back after the log is listed
 * (disk full) and crashes at every durable operation of the call that
 * finishes the commit (d_trabort, or d_trend again): the commit was
 * listed, so a fresh process must find all of it.
 * Each test runs in one-user ("o"), exclusive ("x") and shared ("s") mode,
 * the last two through the in-process lock manager, the shared-mode
 * transactions locking what they read and write (modes.h). In CI those
 * two modes are thinned: the commit sweep runs the "two" workload in
 * exclusive mode and "rel" in shared mode (the most lock items), each call
 * with one of its failures and one ending (abort or death) in turn; the
 * recovery sweep gives each call one of its failures in turn; the finish
 * test takes one failed write (the middle one) instead of three.
 * HYDB_DEEP=1 adds a commit that copies evicted pages back from the log
 * (and, in the two other modes, the workloads of one-user mode), and every
 * failed write of the copy-back for the third test.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "crash_harness.h"
#include "scratch_db.h"
#include "sweep.h"
#include "workloads.h"

namespace {

using namespace crashtest;
using faultfs::Fault;

void ignore_error(int, const char *) {}

/* The failures each kind of call is given. */
struct Variant {
  const char *what;
  int err;
  int32_t short_bytes;
  bool persistent;
};

std::vector<Variant> variants(int kind)
{
  switch (kind) {
  case faultfs::kWrite:
    return {{"EIO once", EIO, -1, false},
            {"EIO persistent", EIO, -1, true},
            {"ENOSPC", ENOSPC, -1, false},
            {"short write", EIO, 100, false}};
  default:
    return {{"EIO once", EIO, -1, false}, {"EIO persistent", EIO, -1, true}};
  }
}

const int kKindsSwept[] = {faultfs::kOpen, faultfs::kRead, faultfs::kWrite, faultfs::kSync,
                           faultfs::kTruncate, faultfs::kClose, faultfs::kUnlink,
                           faultfs::kRename, faultfs::kSeek};

/* Call-index window [from, to) of each kind on a path. */
struct Window {
  int32_t from[faultfs::kKinds] = {};
  int32_t to[faultfs::kKinds] = {};
  int32_t total() const
  {
    int32_t n = 0;
    for (int k = 0; k < faultfs::kKinds; k++)
      n += to[k] - from[k];
    return n;
  }
  std::string text() const
  {
    std::string s;
    for (int k = 0; k < faultfs::kKinds; k++)
      if (to[k] > from[k])
        s += std::string(s.empty() ? "" : ", ") + faultfs::kind_name(k) + " " +
             std::to_string(to[k] - from[k]);
    return s;
  }
};

void snap(int32_t *into)
{
  for (int k = 0; k < faultfs::kKinds; k++)
    into[k] = faultfs::calls(k);
}

/* In a child: a fresh injector that shadows writes for the power loss at
 * the end, with call n of kind failing as v says. */
void start_faulted(int kind, int32_t n, const Variant &v)
{
  faultfs::reset();
  faultfs::skip_sleeps(true);
  faultfs::track(true);
  Fault f;
  f.kind = kind;
  f.nth = n;
  f.persistent = v.persistent;
  f.err = v.err;
  f.short_bytes = v.short_bytes;
  faultfs::arm(f);
}

/* True in CI for the modes with a lock manager: their sweeps are thinned
 * (see the top comment). */
bool thin()
{
  return !deep() && sweep_mode() != 'o';
}

/* After a fault: abort and close, or die where the process stands. */
enum After { kCarryOn = 0, kDie };

class FaultSweep : public hydbtest::ScratchDb {
protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_faults_", ignore_error)); }
  void TearDown() override
  {
    sweep_mode() = 'o';
    leave_scratch();
  }

  int32_t runs = 0, failures = 0;

  void commit_sweep(char mode);
  void recovery_sweep(char mode);
  void finish_sweep(char mode);

  /* Records in *win the calls of the transaction (d_trbegin, its body,
   * d_trend), sends the result of each step and acknowledges a commit
   * that returned 0. */
  static void commit_once(const Workload &w, Channel &ch, After after, Window *win)
  {
    sweep_options();
    int st = open_in_mode(w.db);
    if (st != S_OKAY) {
      ch.send(kCount, st);
      return;
    }
    if (win != nullptr)
      snap(win->from);
    if ((st = d_trbegin("faults")) == S_OKAY && (st = w.txn(1)) == S_OKAY) {
      st = d_trend();
      if (st == S_OKAY)
        ch.send(kAck, 1);
    }
    if (win != nullptr)
      snap(win->to);
    ch.send(kCount, st);
    if (st != S_OKAY && after == kDie)
      return;
    if (st != S_OKAY)
      ch.send(kCount, d_trabort());
    ch.send(kCount, d_close());
  }

  void judge_run(const Workload &w, const Reference &ref, const ChildResult &r,
                 const std::string &label)
  {
    runs++;
    std::string why;
    for (int32_t c : r.counts)
      if (c > 0)
        why += "a call returned " + std::to_string(c) + "; ";
    if (r.signal != 0)
      why += "the process died with signal " + std::to_string(r.signal) + "; ";
    why += judge(w, ref, r.acks.size());
    if (!why.empty() && failures++ < 8)
      ADD_FAILURE() << mode_name(sweep_mode()) << " mode, " << label << ": " << why;
  }
};

TEST_F(FaultSweep, EveryCallOfTheCommitFailsCleanly) { commit_sweep('o'); }
TEST_F(FaultSweep, EveryCallOfTheCommitInExclusiveModeFailsCleanly) { commit_sweep('x'); }
TEST_F(FaultSweep, EveryCallOfTheCommitInSharedModeFailsCleanly) { commit_sweep('s'); }

void FaultSweep::commit_sweep(char mode)
{
  sweep_mode() = mode;
  int32_t faulted = 0;
  const Workload two = {"two", "two", kTwoSchema, two_setup, two_txn, 1};
  const Workload rel = {"rel", "rel", kRelSchema, rel_setup, rel_txn, 1};
  std::vector<Workload> workloads;
  if (deep() || mode != 's')
    workloads.push_back(two);
  if (deep() || mode != 'x')
    workloads.push_back(rel);
  /* Deep: also a commit that copies pages evicted into the log back. */
  if (deep())
    workloads.push_back({"big", "big", kBigSchema, big_setup, big_txn, 1, 0, 4, true});
  for (const Workload &w : workloads) {
    const std::string base = dir + "/" + w.name, run = base + "/run";
    Reference ref;
    ASSERT_NO_FATAL_FAILURE(make_reference(w, base, &ref));
    if (ref.not_built)
      GTEST_SKIP() << ref.missing;

    /* The commit's calls, counted in a run without faults. */
    copy_dir(ref.tmpl, run);
    std::filesystem::current_path(run);
    Window window;
    Window *win = &window;
    ChildResult counted = run_child([&](Channel &ch) {
      faultfs::reset();
      faultfs::skip_syncs(true);
      commit_once(w, ch, kCarryOn, win);
      ch.send(kText, 0, std::string((const char *)win, sizeof *win));
    });
    std::filesystem::current_path(dir);
    ASSERT_FALSE(counted.texts.empty());
    memcpy(win, counted.texts.back().data(), sizeof *win);
    printf("fault sweep %s (%s mode): the transaction makes %d calls (%s)\n", w.name,
           mode_name(mode), win->total(), win->text().c_str());

    for (int kind : kKindsSwept) {
      for (int32_t n = win->from[kind] + 1; n <= win->to[kind] && failures < 8; n++) {
        const std::vector<Variant> vs = variants(kind);
        for (size_t vi = 0; vi < vs.size(); vi++) {
          const Variant &v = vs[vi];
          for (After after : {kCarryOn, kDie}) {
            /* The other modes in CI: one variant and ending per call, in turn. */
            if (thin() && (size_t)n % (2 * vs.size()) != 2 * vi + (size_t)after)
              continue;
            copy_dir(ref.tmpl, run);
            std::filesystem::current_path(run);
            ChildResult r = run_child([&](Channel &ch) {
              start_faulted(kind, n, v);
              commit_once(w, ch, after, nullptr);
              faultfs::power_loss(faultfs::kDropUnsynced);
            });
            faulted++;
            judge_run(w, ref, r,
                      std::string(w.name) + ": " + faultfs::kind_name(kind) + " call " +
                          std::to_string(n - win->from[kind]) + " of the transaction, " + v.what +
                          (after == kDie ? ", process dies" : ", aborted and closed"));
            std::filesystem::current_path(dir);
          }
        }
      }
    }
  }
  printf("fault sweep commit (%s mode): %d faulted runs\n", mode_name(mode), faulted);
  RecordProperty("commit_fault_runs", faulted);
}

TEST_F(FaultSweep, EveryCallOfRecoveryFailsCleanly) { recovery_sweep('o'); }
TEST_F(FaultSweep, EveryCallOfRecoveryInExclusiveModeFailsCleanly) { recovery_sweep('x'); }
TEST_F(FaultSweep, EveryCallOfRecoveryInSharedModeFailsCleanly) { recovery_sweep('s'); }

void FaultSweep::recovery_sweep(char mode)
{
  sweep_mode() = mode;
  const Workload w = {"two", "two", kTwoSchema, two_setup, two_txn, 1};
  const std::string run = dir + "/run", post = dir + "/post";
  Reference ref;
  ASSERT_NO_FATAL_FAILURE(make_reference(w, dir, &ref));
  if (ref.not_built)
    GTEST_SKIP() << ref.missing;

  /* Calls of a reopen, and the durable operations of one with nothing to
   * recover. */
  auto reopen = [&](const std::string &where, Window *win) {
    std::filesystem::current_path(where);
    ChildResult r = run_child([&](Channel &ch) {
      faultfs::reset();
      faultfs::skip_syncs(true);
      sweep_options();
      snap(win->from);
      int st = open_in_mode(w.db);
      snap(win->to);
      d_close();
      ch.send(kCount, st);
      ch.send(kCount, faultfs::durable_ops());
      ch.send(kText, 0, std::string((const char *)win, sizeof *win));
    });
    std::filesystem::current_path(dir);
    if (!r.texts.empty())
      memcpy(win, r.texts.back().data(), sizeof *win);
    return r.counts.size() == 2 ? r.counts[1] : -1;
  };
  Window clean, win;
  copy_dir(ref.tmpl, run);
  const int32_t clean_ops = reopen(run, &clean);

  /* A crash that leaves the log listed: the first crash point whose
   * reopen does more than a clean one. */
  size_t acks = 0;
  bool found = false;
  for (int32_t k = ref.durable_ops; k >= 1 && !found; k--) {
    copy_dir(ref.tmpl, run);
    std::filesystem::current_path(run);
    ChildResult r = run_child([&](Channel &ch) {
      faultfs::reset();
      faultfs::arm_crash(k, faultfs::kKeepAll);
      run_workload(w, ch);
    });
    std::filesystem::current_path(dir);
    acks = r.acks.size();
    copy_dir(run, post);
    if (reopen(run, &win) > clean_ops)
      found = true;
  }
  ASSERT_TRUE(found) << "no crash point left a log to recover";
  printf("fault sweep recovery (%s mode): the recovering open makes %d calls (%s)\n",
         mode_name(mode), win.total(), win.text().c_str());

  int32_t faulted = 0;
  for (int kind : kKindsSwept) {
    for (int32_t n = win.from[kind] + 1; n <= win.to[kind] && failures < 8; n++) {
      const std::vector<Variant> vs = variants(kind);
      for (size_t vi = 0; vi < vs.size(); vi++) {
        const Variant &v = vs[vi];
        if (thin() && (size_t)n % vs.size() != vi)
          continue;   /* the other modes in CI: one variant per call, in turn */
        copy_dir(post, run);
        std::filesystem::current_path(run);
        ChildResult r = run_child([&](Channel &ch) {
          start_faulted(kind, n, v);
          sweep_options();
          int st = open_in_mode(w.db);
          ch.send(kCount, st);
          if (st == S_OKAY)
            ch.send(kCount, d_close());
          faultfs::power_loss(faultfs::kDropUnsynced);
        });
        /* The acknowledgements are those of the run that crashed. */
        r.acks.assign(acks, 1);
        faulted++;
        judge_run(w, ref, r,
                  std::string("recovery: ") + faultfs::kind_name(kind) + " call " +
                      std::to_string(n - win.from[kind]) + ", " + v.what);
        std::filesystem::current_path(dir);
      }
    }
  }
  printf("fault sweep recovery (%s mode): %d faulted runs\n", mode_name(mode), faulted);
  RecordProperty("recovery_fault_runs", faulted);
}

}  // namespace

namespace {

/* How a task finishes a commit that failed after its log was listed. */
enum Finish { kAbort = 0, kRetry };

/* In a child: the transaction with write n failing (disk full), then,
 * when the commit failed with its log listed, the finishing call (with a
 * crash armed at its durable operation j when j > 0). Sends kCount: 1
 * when the log was listed after the failure, then the finishing call's
 * durable operations (or its status). */
void fail_then_finish(const Workload &w, Channel &ch, int32_t n, Finish finish, int32_t j,
                      faultfs::PowerLoss loss)
{
  faultfs::reset();
  faultfs::skip_sleeps(true);
  faultfs::track(true);
  Fault f;
  f.kind = faultfs::kWrite;
  f.nth = n;
  f.err = ENOSPC;
  faultfs::arm(f);
  sweep_options();
  if (open_in_mode(w.db) != S_OKAY || d_trbegin("finish") != S_OKAY || w.txn(1) != S_OKAY ||
      d_trend() == S_OKAY || !db_global.log_listed) {
    ch.send(kCount, 0);
    return;
  }
  ch.send(kCount, 1);
  int32_t before = faultfs::durable_ops();
  if (j > 0)
    faultfs::arm_crash(j, loss, (uint32_t)(n * 31 + j));
  int st = finish == kAbort ? d_trabort() : d_trend();
  ch.send(kCount, faultfs::durable_ops() - before);
  ch.send(kCount, st);
  d_close();
}

TEST_F(FaultSweep, ACrashWhileFinishingAListedCommitStillRecoversIt) { finish_sweep('o'); }
TEST_F(FaultSweep, ACrashWhileFinishingAListedCommitInExclusiveModeStillRecoversIt)
{
  finish_sweep('x');
}
TEST_F(FaultSweep, ACrashWhileFinishingAListedCommitInSharedModeStillRecoversIt)
{
  finish_sweep('s');
}

void FaultSweep::finish_sweep(char mode)
{
  sweep_mode() = mode;
  const Workload w = {"two", "two", kTwoSchema, two_setup, two_txn, 1};
  const std::string run = dir + "/run";
  Reference ref;
  ASSERT_NO_FATAL_FAILURE(make_reference(w, dir, &ref));
  if (ref.not_built)
    GTEST_SKIP() << ref.missing;

  /* The writes whose failure leaves the commit failed and listed. */
  std::vector<int32_t> listed;
  for (int32_t n = 1; n <= 200; n++) {
    copy_dir(ref.tmpl, run);
    std::filesystem::current_path(run);
    ChildResult r = run_child(
        [&](Channel &ch) { fail_then_finish(w, ch, n, kAbort, 0, faultfs::kKeepAll); });
    std::filesystem::current_path(dir);
    if (r.counts.empty() && r.exit_code == 0)
      break;
    if (!r.counts.empty() && r.counts[0] == 1)
      listed.push_back(n);
    else if (!listed.empty())
      break;   /* past the copy-back */
  }
  ASSERT_FALSE(listed.empty()) << "no failed write left the commit listed";
  if (!deep() && listed.size() > 3)
    listed = {listed.front(), listed[listed.size() / 2], listed.back()};
  if (thin())
    listed = {listed[listed.size() / 2]};

  int32_t points = 0;
  for (int32_t n : listed) {
    for (Finish finish : {kAbort, kRetry}) {
      copy_dir(ref.tmpl, run);
      std::filesystem::current_path(run);
      ChildResult probe = run_child(
          [&](Channel &ch) { fail_then_finish(w, ch, n, finish, 0, faultfs::kKeepAll); });
      std::filesystem::current_path(dir);
      ASSERT_EQ(probe.counts.size(), 3u);
      EXPECT_EQ(probe.counts[2], S_OKAY) << "write " << n << ": the finishing call failed";
      for (int32_t j = 1; j <= probe.counts[1] && failures < 8; j++) {
        faultfs::PowerLoss loss = j % 2 ? faultfs::kDropUnsynced : faultfs::kTorn;
        copy_dir(ref.tmpl, run);
        std::filesystem::current_path(run);
        ChildResult r =
            run_child([&](Channel &ch) { fail_then_finish(w, ch, n, finish, j, loss); });
        /* Listed before the failure, the transaction is committed: only
         * its whole contents are right. */
        r.acks.assign(1, 1);
        r.counts.clear();   /* markers, not statuses */
        points++;
        judge_run(w, ref, r,
                  std::string("write ") + std::to_string(n) + " failed, " +
                      (finish == kAbort ? "d_trabort" : "d_trend again") + " crashed at " +
                      std::to_string(j) + ", " + loss_name(loss));
        std::filesystem::current_path(dir);
      }
    }
  }
  printf("fault sweep finish (%s mode): %zu failed writes left the commit listed, %d crash "
         "points while finishing it\n",
         mode_name(mode), listed.size(), points);
  RecordProperty("finish_crash_points", points);
}

}  // namespace

namespace {

/* An open under a lock manager creates the task's log to guard it; the
 * first commit then finds the log existing and does not sync its
 * directory. Unless the open makes the new name durable, a power loss
 * after a commit listed the log leaves the TAF naming a log that is gone,
 * and the listed commit half-written. */
TEST_F(FaultSweep, ALogCreatedByALockManagerOpenKeepsItsNameThroughAPowerLoss)
{
  sweep_mode() = 'x';
  const Workload w = {"one", "one", kOneSchema, one_setup, one_txn, 1};
  const std::string tmpl = dir + "/tmpl";
  ASSERT_NO_FATAL_FAILURE(build_template(w, tmpl));
  std::filesystem::current_path(tmpl);
  ChildResult r = run_child([&](Channel &ch) {
    faultfs::reset();
    faultfs::track(true);
    sweep_options();
    ch.send(kCount, open_in_mode(w.db));
    ch.send(kText, 0, db_global.log_path);
    faultfs::power_loss(faultfs::kDropUnsynced);
  });
  ASSERT_EQ(r.counts.size(), 1u);
  if (r.counts[0] == S_INVLMCTYPE)
    GTEST_SKIP() << "the in-process lock manager is not built in this tree";
  ASSERT_EQ(r.counts[0], S_OKAY);
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(r.texts[0])) << r.texts[0] << " was lost";
  std::filesystem::current_path(dir);
}

}  // namespace
