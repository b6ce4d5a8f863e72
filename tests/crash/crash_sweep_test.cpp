/*
 * crash_sweep_test.cpp: every durable operation of a workload's run
 * (open, transactions, commits, close) in turn is a crash point. For each,
 * a child runs the workload from the same template until the crash point
 * and stops; the unsynced writes are kept (process crash), dropped or
 * torn (power loss); a fresh process then reopens the database (recovery
 * runs at open) and is judged (sweep.h): it opens, the checkers are clean,
 * and its contents are those after the last acknowledged commit or after
 * the next one, wholly.
 *
 * The recovery test crashes a second time, at every durable operation of
 * the reopen that recovers, and judges the third process.
 *
 * Every sweep runs in one-user ("o"), exclusive ("x") and shared ("s")
 * mode, the last two through the in-process lock manager (modes.h); in
 * shared mode the transactions lock what they read and write.
 *
 * CI runs every crash point of every workload in one-user mode (a long
 * workload's points share the two power-loss forms) and every fifth point
 * in the other two modes (at different offsets, a process crash and one
 * power-loss form in turn): their commits make the same durable
 * operations as one-user mode's, which covers every point. The recovery
 * crash sweep takes every second first point in one-user mode and every
 * tenth in the others.
 * HYDB_DEEP=1 adds transactions, every point in every mode, both forms
 * everywhere and more torn-write seeds. The counts of crash points and
 * power losses are printed per workload and mode.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "crash_harness.h"
#include "scratch_db.h"
#include "sweep.h"
#include "workloads.h"

namespace {

using namespace crashtest;

void ignore_error(int, const char *) {}

struct SweepCase {
  const char *label;
  Workload w;
  char mode;   /* 'o', 'x' or 's' (modes.h) */
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.label << " " << c.mode; }

/* The sweep's workloads (workloads.h) in one mode: deep mode runs more
 * transactions. */
std::vector<SweepCase> sweep_cases(char mode)
{
  int32_t n = deep() ? 4 : 2;
  return {
      {"OneFile", {"one", "one", kOneSchema, one_setup, one_txn, n}, mode},
      {"TwoFilesAndSplittingKeys", {"two", "two", kTwoSchema, two_setup, two_txn, n}, mode},
      {"SetsAcrossFiles", {"rel", "rel", kRelSchema, rel_setup, rel_txn, n}, mode},
      {"PagesEvictedIntoTheLog",
       {"big", "big", kBigSchema, big_setup, big_txn, n, 0, 4, true}, mode},
      {"FewerOpenFilesThanFiles", {"rel", "rel", kRelSchema, rel_setup, rel_txn, n, 2, 0}, mode},
  };
}

/* The first crash point and the step between points of a sweep in mode
 * (see the top comment). */
void crash_points(char mode, int32_t one_user_stride, int32_t *first, int32_t *stride)
{
  if (deep() || mode == 'o') {
    *first = 1;
    *stride = deep() ? 1 : one_user_stride;
  } else {
    *stride = 5 * one_user_stride;
    *first = mode == 'x' ? 1 : 1 + 2 * one_user_stride;
  }
}

class CrashSweep : public hydbtest::ScratchDb, public ::testing::WithParamInterface<SweepCase> {
protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_crash_", ignore_error)); }
  void TearDown() override
  {
    sweep_mode() = 'o';
    leave_scratch();
  }

  /* Runs w from the template to crash point k with loss; returns the
   * acknowledged commits. The working directory is the run's copy. */
  size_t crash_run(const Workload &w, const Reference &ref, const std::string &run, int32_t k,
                   faultfs::PowerLoss loss, uint32_t seed)
  {
    copy_dir(ref.tmpl, run);
    std::filesystem::current_path(run);
    ChildResult r = run_child([&](Channel &ch) {
      faultfs::reset();
      faultfs::skip_sleeps(true);
      faultfs::arm_crash(k, loss, seed);
      run_workload(w, ch);
    });
    EXPECT_TRUE(r.exit_code == faultfs::kCrashExit || r.exit_code == 0)
        << w.name << " crash point " << k << ": child exit " << r.exit_code << " signal "
        << r.signal;
    return r.acks.size();
  }
};

const faultfs::PowerLoss kLosses[] = {faultfs::kKeepAll, faultfs::kDropUnsynced, faultfs::kTorn};

TEST_P(CrashSweep, EveryCrashPointLeavesACommittedState)
{
  const Workload &w = GetParam().w;
  const char mode = GetParam().mode;
  sweep_mode() = mode;
  Reference ref;
  ASSERT_NO_FATAL_FAILURE(make_reference(w, dir, &ref));
  if (ref.not_built)
    GTEST_SKIP() << ref.missing;
  const std::string run = dir + "/run";
  int32_t points = 0, losses = 0, failures = 0;
  int32_t seeds = deep() ? 3 : 1;
  /* HYDB_CRASH_POINT=k runs crash point k alone (process crash) and keeps
   * the files in <scratch>/kept for a look. */
  const char *only = getenv("HYDB_CRASH_POINT");
  if (only != nullptr) {
    int32_t k = atoi(only);
    size_t acks = crash_run(w, ref, run, k, faultfs::kKeepAll, 1);
    std::filesystem::current_path(dir);
    copy_dir(run, "/tmp/hydb_crash_kept");
    std::filesystem::current_path(run);
    Inspection in = inspect(w.db);
    std::filesystem::current_path(dir);
    printf("crash point %d: %zu acknowledged; files in /tmp/hydb_crash_kept\nopen %d\n%s\n"
           "found:\n%s\n", k, acks, in.open_status, in.faults.c_str(), in.dump.c_str());
    for (size_t i = 0; i < ref.states.size(); i++)
      printf("after commit %zu:\n%s\n", i, ref.states[i].c_str());
    return;
  }
  /* In CI a long run, and every run in the modes with a lock manager, gives
   * each point a process crash and one power loss, dropped and torn in
   * turn; otherwise every point gets all three. */
  const bool thin = !deep() && (ref.durable_ops > 200 || mode != 'o');
  int32_t first = 1, stride = 1;
  crash_points(mode, 1, &first, &stride);
  for (int32_t k = first; k <= ref.durable_ops && failures < 5; k += stride) {
    for (faultfs::PowerLoss loss : kLosses) {
      if (thin && loss != faultfs::kKeepAll && (loss == faultfs::kTorn) != (k % 2 == 0))
        continue;
      for (int32_t s = 0; s < (loss == faultfs::kTorn ? seeds : 1); s++) {
        size_t acks = crash_run(w, ref, run, k, loss, (uint32_t)(k * 7 + s));
        std::string why = judge(w, ref, acks);
        std::filesystem::current_path(dir);
        points++;
        if (loss != faultfs::kKeepAll)
          losses++;
        if (!why.empty()) {
          failures++;
          ADD_FAILURE() << w.name << " (" << mode_name(mode) << " mode): crash point " << k
                        << " of " << ref.durable_ops << ", "
                        << loss_name(loss) << " (seed " << k * 7 + s << "): " << why;
        }
      }
    }
  }
  printf("crash sweep %s (%s mode): %d durable operations, %d crash runs, %d of them power "
         "losses\n",
         GetParam().label, mode_name(mode), ref.durable_ops, points, losses);
  RecordProperty("crash_points", points);
  RecordProperty("power_losses", losses);
}

std::string case_name(const ::testing::TestParamInfo<SweepCase> &p)
{
  return std::string(p.param.label);
}

INSTANTIATE_TEST_SUITE_P(Workloads, CrashSweep, ::testing::ValuesIn(sweep_cases('o')), case_name);
INSTANTIATE_TEST_SUITE_P(ExclusiveMode, CrashSweep, ::testing::ValuesIn(sweep_cases('x')),
                         case_name);
INSTANTIATE_TEST_SUITE_P(SharedMode, CrashSweep, ::testing::ValuesIn(sweep_cases('s')),
                         case_name);

/* A crash while the reopen recovers: for every first crash point after
 * which the reopen has work to redo, every durable operation of that
 * reopen is a second crash point; a third process must still find a
 * committed state. */
class RecoveryCrash : public CrashSweep {
protected:
  void sweep(char mode);
};

TEST_F(RecoveryCrash, CrashDuringRecoveryStillRecovers) { sweep('o'); }
TEST_F(RecoveryCrash, CrashDuringRecoveryInExclusiveModeStillRecovers) { sweep('x'); }
TEST_F(RecoveryCrash, CrashDuringRecoveryInSharedModeStillRecovers) { sweep('s'); }

void RecoveryCrash::sweep(char mode)
{
  sweep_mode() = mode;
  Workload w = {"two", "two", kTwoSchema, two_setup, two_txn, 2};
  Reference ref;
  ASSERT_NO_FATAL_FAILURE(make_reference(w, dir, &ref));
  if (ref.not_built)
    GTEST_SKIP() << ref.missing;
  const std::string run = dir + "/run", post = dir + "/post";

  /* Durable operations of an open and close with nothing to recover. */
  auto reopen_ops = [&](const std::string &where) {
    std::filesystem::current_path(where);
    ChildResult r = run_child([&](Channel &ch) {
      faultfs::reset();
      sweep_options();
      int st = open_in_mode(w.db);
      d_close();
      ch.send(kCount, st);
      ch.send(kCount, faultfs::durable_ops());
    });
    std::filesystem::current_path(dir);
    return r.counts.size() == 2 ? r.counts[1] : -1;
  };
  copy_dir(ref.tmpl, run);
  const int32_t clean_ops = reopen_ops(run);
  ASSERT_GE(clean_ops, 0);

  int32_t first_points = 0, second_points = 0, failures = 0;
  int32_t first = 1, stride = 1;
  crash_points(mode, 2, &first, &stride);
  for (int32_t k = first; k <= ref.durable_ops && failures < 5; k += stride) {
    /* Process crash and power loss in turn (by run, whatever the stride). */
    faultfs::PowerLoss loss =
        ((k - first) / stride) % 2 == 0 ? faultfs::kKeepAll : faultfs::kDropUnsynced;
    size_t acks = crash_run(w, ref, run, k, loss, (uint32_t)k);
    std::filesystem::current_path(dir);
    copy_dir(run, post);
    int32_t recovery_ops = reopen_ops(run);
    if (recovery_ops <= clean_ops)
      continue;   /* nothing was listed for recovery */
    first_points++;
    for (int32_t j = 1; j <= recovery_ops && failures < 5; j++) {
      copy_dir(post, run);
      std::filesystem::current_path(run);
      faultfs::PowerLoss loss2 = j % 2 ? faultfs::kDropUnsynced : faultfs::kTorn;
      ChildResult r = run_child([&](Channel &) {
        faultfs::reset();
        faultfs::skip_sleeps(true);
        faultfs::arm_crash(j, loss2, (uint32_t)(k * 131 + j));
        sweep_options();
        open_in_mode(w.db);
        d_close();
      });
      std::string why = judge(w, ref, acks);
      std::filesystem::current_path(dir);
      second_points++;
      if (r.signal != 0)
        why += " (the recovering process died with signal " + std::to_string(r.signal) + ")";
      if (!why.empty()) {
        failures++;
        ADD_FAILURE() << mode_name(mode) << " mode: first crash point " << k << " ("
                      << loss_name(loss)
                      << "), recovery crash point " << j << " of " << recovery_ops << " ("
                      << loss_name(loss2) << "): " << why;
      }
    }
  }
  printf("recovery crash sweep (%s mode): %d first crash points left work to recover, %d crash "
         "points during recovery\n",
         mode_name(mode), first_points, second_points);
  RecordProperty("recovery_crash_points", second_points);
}

}  // namespace
