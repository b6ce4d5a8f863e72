/*
 * sweep.h: the pieces the crash, power-loss and fault sweeps share: a
 * workload's template database, its reference contents after every
 * commit, one run of it in a child, and the judgement of what a fresh
 * process finds afterwards.
 *
 * Judgement (after the child stopped having had `acks` commits
 * acknowledged, i.e. d_trend returned 0 for transactions 1..acks):
 *   - the database opens (recovery runs at open) with status 0;
 *   - the delete-chain, B-tree and set checkers find nothing;
 *   - its contents equal the reference after commit `acks`, or after
 *     commit acks + 1 (the unacknowledged transaction wholly there),
 *     never anything in between.
 */
#ifndef HYDB_TEST_CRASH_SWEEP_H
#define HYDB_TEST_CRASH_SWEEP_H

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "compile_schema.h"
#include "crash_harness.h"
#include "workloads.h"

namespace crashtest {

/* Options of every process of a sweep: the TAF on, so that commits list
 * their logs and opens recover them. */
inline void sweep_options()
{
  d_off_opt(NOTAF);
  d_on_opt(IGNOREENV);
}

/* Builds w's database in dir (schema compiled, files initialised, the
 * initial load done and closed). */
inline void build_template(const Workload &w, const std::string &dir)
{
  std::filesystem::create_directories(dir);
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, w.schema));
  std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
  ChildResult r = run_child([&](Channel &ch) {
    faultfs::reset();
    d_on_opt(IGNOREENV | NOTAF);
    int st = d_open(w.db, "o");
    if (st == S_OKAY)
      st = d_initialize(0);
    if (st == S_OKAY)
      st = w.setup();
    int cl = d_close();
    ch.send(kCount, st != S_OKAY ? st : cl);
  });
  std::filesystem::current_path(here);
  ASSERT_EQ(r.counts.size(), 1u);
  ASSERT_EQ(r.counts[0], S_OKAY) << "building " << w.name;
}

/* Runs w's transactions in this (child) process: open (in the sweep's
 * mode, modes.h), then per
 * transaction d_trbegin, the body, d_trend, acknowledged on ch when
 * d_trend returned 0 (with the contents on a reference run); a failed
 * body or commit is aborted. Sends kText lines for what went wrong and,
 * at the end, kCount with the durable operations made. */
inline void run_workload(const Workload &w, Channel &ch)
{
  faultfs::skip_syncs(true);
  sweep_options();
  if (w.setfiles > 0)
    d_setfiles(w.setfiles);
  if (w.pages > 0)
    d_setpages(w.pages, w.pages);
  int st = open_in_mode(w.db);
  if (st != S_OKAY) {
    ch.send(kText, st, "open");
    return;
  }
  for (int32_t i = 1; i <= w.txns; i++) {
    st = d_trbegin("sweep");
    if (st != S_OKAY) {
      ch.send(kText, st, "d_trbegin");
      break;
    }
    st = w.txn(i);
    if (st != S_OKAY) {
      ch.send(kText, st, "body");
      d_trabort();
      continue;
    }
    /* Pages that left the cache during the transaction went to the log. */
    int32_t evicted = db_global.ov_pages_written;
    st = d_trend();
    if (st == S_OKAY) {
      if (ch.reference && evicted)
        ch.send(kCount, -1);
      /* A read between transactions: the whole dump on a reference run,
       * else one record; in shared mode under read locks freed after. */
      std::string dump;
      int rs = S_OKAY;
      with_read_locks([&] {
        if (ch.reference) {
          dump = dump_db();
        } else if (sweep_mode() == 's') {
          unsigned char buf[512];
          if (d_recfrst(record_types().front(), 0) == S_OKAY)
            d_recread(buf, 0);
        }
      }, &rs);
      if (rs != S_OKAY)
        ch.send(kText, rs, "read locks");
      ch.send(kAck, i, dump);
    } else {
      ch.send(kText, st, "d_trend");
      d_trabort();
    }
  }
  st = d_close();
  if (st != S_OKAY)
    ch.send(kText, st, "d_close");
  ch.send(kCount, faultfs::durable_ops());
}

/* A workload's template and reference contents. */
struct Reference {
  std::string tmpl;                 /* template directory */
  std::vector<std::string> states;  /* contents after 0, 1, .. commits */
  int32_t durable_ops = 0;          /* durable operations of one run */
  int not_built = 0;                /* this tree lacks a call the run needs */
  std::string missing;              /* which, for the skip message */
  bool evicted = false;             /* a transaction wrote pages to the log */
};

/* Builds the template under base and runs the workload once without
 * faults (in a copy) for the reference contents. */
inline void make_reference(const Workload &w, const std::string &base, Reference *ref)
{
  ref->tmpl = base + "/tmpl";
  ASSERT_NO_FATAL_FAILURE(build_template(w, ref->tmpl));
  const std::string run = base + "/ref";
  copy_dir(ref->tmpl, run);
  std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(run);
  Inspection first = inspect(w.db);
  /* The in-process lock manager (-51) or the lock calls (-54) may not be
   * built in this tree yet. */
  for (int code : {first.open_status, first.lock_status}) {
    if (code == S_NOTIMPL || code == S_INVLMCTYPE) {
      ref->not_built = 1;
      ref->missing = std::string(mode_name(sweep_mode())) + " mode: the inspection's open or " +
                     "read locks returned " + std::to_string(code) + ": not built in this tree";
      std::filesystem::current_path(here);
      return;
    }
  }
  ASSERT_EQ(first.open_status, S_OKAY);
  ASSERT_EQ(first.faults, "");
  ChildResult r = run_child([&](Channel &ch) {
    faultfs::reset();
    ch.reference = true;
    run_workload(w, ch);
  });
  std::filesystem::current_path(here);
  /* d_trbegin, or in the modes with a lock manager the in-process lock
   * manager (-51) or the lock calls (-54), may not be built yet. */
  for (size_t i = 0; i < r.texts.size(); i++) {
    int32_t code = r.text_codes[i];
    if (r.texts[i] == "d_trbegin" || code == S_NOTIMPL || code == S_INVLMCTYPE) {
      ref->not_built = 1;
      ref->missing = r.texts[i] + " returned " + std::to_string(code) + " in " +
                     mode_name(sweep_mode()) + " mode: not built in this tree";
    }
  }
  if (ref->not_built)
    return;
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_TRUE(r.texts.empty()) << w.name << ": reference run failed at " << r.texts[0]
                               << " with " << r.text_codes[0] << " in "
                               << mode_name(sweep_mode()) << " mode";
  ASSERT_EQ((int32_t)r.acks.size(), w.txns);
  ASSERT_FALSE(r.counts.empty());
  ref->durable_ops = r.counts.back();
  ref->evicted = r.counts.size() > 1;
  if (w.evicts) {
    ASSERT_TRUE(ref->evicted) << w.name << ": no page was evicted into the log";
  }
  ref->states.push_back(first.dump);
  for (const std::string &s : r.ack_texts)
    ref->states.push_back(s);
}

/* Judges what a fresh process finds in the working directory after a
 * child that had `acks` commits acknowledged (see the top comment).
 * Returns "" or what is wrong. */
inline std::string judge(const Workload &w, const Reference &ref, size_t acks)
{
  Inspection in = inspect(w.db);
  if (in.child_signal != 0)
    return "the reopening process died with signal " + std::to_string(in.child_signal);
  if (in.open_status != S_OKAY)
    return "reopen failed with " + std::to_string(in.open_status);
  if (!in.faults.empty())
    return "checkers: " + in.faults;
  if (acks < ref.states.size() && in.dump == ref.states[acks])
    return "";
  if (acks + 1 < ref.states.size() && in.dump == ref.states[acks + 1])
    return "";
  return "contents match neither commit " + std::to_string(acks) + " nor " +
         std::to_string(acks + 1) + " (acknowledged: " + std::to_string(acks) + ")";
}

inline const char *loss_name(faultfs::PowerLoss loss)
{
  return loss == faultfs::kKeepAll ? "process crash"
                                   : loss == faultfs::kDropUnsynced ? "power loss (dropped)"
                                                                    : "power loss (torn)";
}

}  // namespace crashtest

#endif
