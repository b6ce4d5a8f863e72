/*
 * kill_test.cpp: a real child process loops over transfers between bank
 * accounts and is killed with SIGKILL at a random moment; the next child
 * reopens the database (recovery runs at open), checks it and goes on.
 *
 * Each transfer, in one transaction: moves an amount between two accounts
 * (the balance is a duplicate key, so the B-tree changes every time),
 * records a move under the paying account (a set member in another file)
 * and counts it in the account, drops the account's oldest move beyond
 * six (delete chain), and raises the transfer counter. What must hold
 * after every kill:
 *   - the checkers are clean (delete chains, B-tree against records, sets);
 *   - the balances add up to the opening total;
 *   - every account's move count equals its set's member count;
 *   - the counter is the highest transfer known durable (acknowledged, or
 *     found by the previous reopen), or the one after.
 *
 * It runs in one-user mode and, over the in-process lock manager (which
 * dies with the child), in shared mode, where each transfer write-locks
 * what it changes and the check reads under read locks (modes.h).
 *
 * CI: 300 kills (100 in shared mode); HYDB_DEEP=1: 3000. The number of
 * kills and of transfers committed is printed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>

#include <string>

#include "compile_schema.h"
#include "crash_harness.h"
#include "scratch_db.h"
#include "workloads.h"

namespace {

using namespace crashtest;

void ignore_error(int, const char *) {}

const char *kBankSchema = R"(
database bank {
  page 512;
  data file accts "bank.d01";
  data file moves "bank.d02";
  key file keys "bank.k01" page 256;
  system in accts;
  record acct in accts { int32 no unique key; int32 bal duplicate key; int32 moves; }
  record move in moves { int32 serial unique key; int32 amount; }
  record counter in accts { int32 id unique key; int32 last; }
  set accts first { owner system; member acct; }
  set hist last { owner acct; member move; }
}
)";

enum {
  ACCT = 10001, MOVE = 10002, COUNTER = 10003,
  ACCT_NO = 1000, COUNTER_ID = 3000,
  ACCTS = 20000, HIST = 20001,
  kAccounts = 8, kOpening = 1000, kKeepMoves = 6
};

struct Acct {
  int32_t no, bal, moves;
};
struct Move {
  int32_t serial, amount;
};
struct Counter {
  int32_t id, last;
};

int load()
{
  for (int32_t no = 1; no <= kAccounts; no++) {
    Acct a = {no, kOpening, 0};
    CRASH_TRY(d_fillnew(ACCT, &a, 0));
    CRASH_TRY(d_connect(ACCTS, 0));
  }
  Counter c = {1, 0};
  return d_fillnew(COUNTER, &c, 0);
}

int read_acct(int32_t no, Acct *a, DBA *dba)
{
  CRASH_TRY(d_keyfind(ACCT_NO, &no, 0));
  CRASH_TRY(d_crget(dba, 0));
  return d_recread(a, 0);
}

/* Transfer `serial`: its accounts and amount follow from the serial. */
int transfer(int32_t serial)
{
  CRASH_TRY(txn_locks({{ACCT, 'w'}, {MOVE, 'w'}, {COUNTER, 'w'}, {HIST, 'w'}}));
  uint32_t h = (uint32_t)serial * 2654435761u;
  int32_t from = 1 + (int32_t)(h % kAccounts);
  int32_t to = 1 + (int32_t)((h / kAccounts + 1 + h % (kAccounts - 1)) % kAccounts);
  if (to == from)
    to = 1 + from % kAccounts;
  int32_t amount = 1 + (int32_t)((h >> 8) % 50);
  Acct a, b;
  DBA adba, bdba;
  CRASH_TRY(read_acct(from, &a, &adba));
  CRASH_TRY(read_acct(to, &b, &bdba));
  b.bal += amount;
  CRASH_TRY(d_crset(&bdba, 0));
  CRASH_TRY(d_recwrite(&b, 0));
  a.bal -= amount;
  a.moves++;
  Move m = {serial, amount};
  CRASH_TRY(d_crset(&adba, 0));
  CRASH_TRY(d_setor(HIST, 0));
  CRASH_TRY(d_fillnew(MOVE, &m, 0));
  CRASH_TRY(d_connect(HIST, 0));
  if (a.moves > kKeepMoves) {
    CRASH_TRY(d_findfm(HIST, 0));
    CRASH_TRY(d_disdel(0));
    a.moves--;
  }
  CRASH_TRY(d_crset(&adba, 0));
  CRASH_TRY(d_recwrite(&a, 0));
  int32_t id = 1;
  Counter c;
  CRASH_TRY(d_keyfind(COUNTER_ID, &id, 0));
  CRASH_TRY(d_recread(&c, 0));
  c.last = serial;
  return d_recwrite(&c, 0);
}

/* The invariants of the top comment; "" when they hold. floor is the
 * highest transfer known durable (acknowledged, or found by an earlier
 * reopen); *last receives the counter. */
std::string check_bank(int32_t floor, int32_t *last)
{
  std::string why = check_db();
  int64_t sum = 0;
  int32_t accounts = 0;
  for (int st = d_recfrst(ACCT, 0); st == S_OKAY; st = d_recnext(0)) {
    Acct a;
    DBA dba;
    d_crget(&dba, 0);
    if (d_recread(&a, 0) != S_OKAY)
      return why + "account unreadable\n";
    sum += a.bal;
    accounts++;
    int32_t members = -1;
    d_setor(HIST, 0);
    d_members(HIST, &members, 0);
    if (members != a.moves)
      why += "account " + std::to_string(a.no) + " counts " + std::to_string(a.moves) +
             " moves, its set holds " + std::to_string(members) + "\n";
    d_crset(&dba, 0);
  }
  if (accounts != kAccounts || sum != (int64_t)kAccounts * kOpening)
    why += std::to_string(accounts) + " accounts hold " + std::to_string(sum) + "\n";
  int32_t id = 1;
  Counter c = {0, -1};
  if (d_keyfind(COUNTER_ID, &id, 0) != S_OKAY || d_recread(&c, 0) != S_OKAY)
    why += "counter missing\n";
  *last = c.last;
  if (c.last < floor || c.last > floor + 1)
    why += "counter " + std::to_string(c.last) + " where transfer " + std::to_string(floor) +
           " is known durable\n";
  return why;
}

class KillLoop : public hydbtest::ScratchDb {
protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_kill_", ignore_error)); }
  void TearDown() override
  {
    sweep_mode() = 'o';
    leave_scratch();
  }
  void loop(char mode);
};

TEST_F(KillLoop, RandomKillsLoseNoAcknowledgedTransfer) { loop('o'); }
TEST_F(KillLoop, RandomKillsInSharedModeLoseNoAcknowledgedTransfer) { loop('s'); }

void KillLoop::loop(char mode)
{
  sweep_mode() = mode;
  ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kBankSchema));
  ChildResult built = run_child([&](Channel &ch) {
    d_on_opt(IGNOREENV | NOTAF);
    int st = d_open("bank", "o");
    if (st == S_OKAY)
      st = d_initialize(0);
    if (st == S_OKAY)
      st = load();
    int cl = d_close();
    ch.send(kCount, st != S_OKAY ? st : cl);
  });
  ASSERT_EQ(built.counts.size(), 1u);
  ASSERT_EQ(built.counts[0], S_OKAY);

  /* Does this tree have transactions? */
  ChildResult probe = run_child([&](Channel &ch) {
    d_on_opt(IGNOREENV | NOTAF);
    int st = open_in_mode("bank");
    if (st == S_OKAY)
      st = d_trbegin("probe");
    if (st == S_OKAY)
      st = txn_locks({{ACCT, 'w'}});
    ch.send(kCount, st);
    d_trabort();
    d_close();
  });
  if (probe.counts.empty() || probe.counts[0] == S_NOTIMPL || probe.counts[0] == S_INVLMCTYPE)
    GTEST_SKIP() << "transactions or the " << mode_name(mode)
                 << " mode's lock manager are not built in this tree";
  ASSERT_EQ(probe.counts[0], S_OKAY);

  const int32_t kills = deep() ? 3000 : mode == 'o' ? 300 : 100;
  uint32_t rnd = (uint32_t)time(nullptr);
  printf("kill loop: delay seed %u\n", rnd);
  int32_t floor = 0, killed = 0, commits = 0, failures = 0;
  for (int32_t round = 0; round <= kills && failures < 5; round++) {
    rnd = rnd * 1103515245u + 12345u;
    /* Up to ~15 ms: from before the first commit to dozens of them. */
    const long delay_us = (long)((rnd >> 8) % 15000);
    const bool last_round = round == kills;
    ChildResult r = run_child(
        [&](Channel &ch) {
          faultfs::reset();
          faultfs::skip_syncs(true);
          d_off_opt(NOTAF);
          d_on_opt(IGNOREENV);
          int st = open_in_mode("bank");
          if (st != S_OKAY) {
            ch.send(kText, st, "reopen failed with " + std::to_string(st));
            ch.send(kCount, 0);
            return;
          }
          int32_t last = 0;
          std::string why;
          int locked = S_OKAY;
          with_read_locks([&] { why = check_bank(floor, &last); }, &locked);
          if (locked != S_OKAY)
            why += "read locks: status " + std::to_string(locked) + "\n";
          ch.send(kText, 0, why);
          ch.send(kCount, last);   /* ready: the parent may kill from now */
          if (!why.empty() || last_round) {
            d_close();
            return;
          }
          for (int32_t serial = last + 1;; serial++) {
            if ((st = d_trbegin("xfer")) != S_OKAY || (st = transfer(serial)) != S_OKAY ||
                (st = d_trend()) != S_OKAY) {
              ch.send(kText, st, "transfer " + std::to_string(serial) + " failed with " +
                                     std::to_string(st));
              return;
            }
            ch.send(kAck, serial);
          }
        },
        [&](pid_t pid, int fd) {
          int32_t head[3];
          /* Wait for the check's text and the ready count, then kill. */
          for (int m = 0; m < 2; m++) {
            if (!read_full(fd, head, sizeof head))
              return;
            std::string text((size_t)head[2], '\0');
            if (head[2] > 0 && !read_full(fd, text.data(), text.size()))
              return;
            if (head[0] == kText && !text.empty()) {
              ADD_FAILURE() << "after kill " << killed << ": " << text;
              failures++;
            }
            if (head[0] == kCount && head[1] > floor)
              floor = head[1];
          }
          if (last_round)
            return;
          struct timespec ts = {0, delay_us * 1000};
          nanosleep(&ts, nullptr);
          kill(pid, SIGKILL);
          killed++;
        });
    for (const std::string &t : r.texts) {
      ADD_FAILURE() << "kill " << killed << ": " << t;
      failures++;
    }
    commits += (int32_t)r.acks.size();
    if (!r.acks.empty() && r.acks.back() > floor)
      floor = r.acks.back();
  }
  printf("kill loop (%s mode): %d kills, %d transfers acknowledged, last known %d\n",
         mode_name(mode), killed, commits, floor);
  RecordProperty("kills", killed);
}

}  // namespace
