/*
 * workloads.h: the transaction workloads of the crash, power-loss and fault
 * sweeps. Each is a schema, an initial load (outside any transaction) and
 * a transaction body; the body of transaction i is deterministic, so that
 * a run without faults gives the reference contents after every commit.
 *
 *   one    one data file: updates, creations and deletions of plain
 *          records found by scanning;
 *   two    two data files and one key file with small nodes: inserts that
 *          split the B-tree, key changes, deletions (delete chains);
 *   rel    owners and members in different files: members moved between
 *          owners in a sorted and a last-order set, totals kept in step,
 *          creations and d_disdel;
 *   big    a transaction far larger than a small cache (d_setpages), so
 *          that changed pages are evicted into the log before the commit.
 *
 * Bodies return the first failing status (0 when the transaction's
 * changes are all made): a look-up that fails (a negative status) is a
 * failure, never taken for "not found". In shared mode each body first
 * locks what it changes ("w") and what it only reads ("r"), in one
 * d_lock (modes.h); the end of the transaction releases them.
 */
#ifndef HYDB_TEST_CRASH_WORKLOADS_H
#define HYDB_TEST_CRASH_WORKLOADS_H

#include <stdint.h>
#include <string.h>

#include <string>

#include "hydb.h"
#include "modes.h"

namespace crashtest {

struct Workload {
  const char *name;
  const char *db;
  const char *schema;
  int (*setup)();          /* database open and initialised */
  int (*txn)(int32_t i);   /* body of transaction i (1-based) */
  int32_t txns;            /* transactions per run */
  int32_t setfiles = 0;    /* d_setfiles before the open; 0 = default */
  int32_t pages = 0;       /* d_setpages(pages, pages); 0 = default */
  bool evicts = false;     /* its transactions must evict into the log */
};

/* Returns the status of call from the enclosing function unless it is 0. */
#define CRASH_TRY(call)        \
  do {                         \
    int st_ = (call);          \
    if (st_ != S_OKAY)         \
      return st_;              \
  } while (0)

/* ---- one: a single data file ---- */

inline const char *kOneSchema = R"(
database one {
  page 512;
  data file main "one.d01";
  record item in main { int32 id; int32 val; char pad[52]; }
}
)";

struct OneItem {
  int32_t id, val;
  char pad[52];
};

inline int one_setup()
{
  for (int32_t id = 1; id <= 40; id++) {
    OneItem it = {id, 0, {0}};
    snprintf(it.pad, sizeof it.pad, "item %d", id);
    CRASH_TRY(d_fillnew(10000, &it, 0));
  }
  return S_OKAY;
}

inline int one_txn(int32_t i)
{
  CRASH_TRY(txn_locks({{10000, 'w'}}));
  bool deleted = false;
  int st;
  for (st = d_recfrst(10000, 0); st == S_OKAY; st = d_recnext(0)) {
    OneItem it;
    CRASH_TRY(d_recread(&it, 0));
    if (it.id % 5 == i % 5) {
      it.val += i;
      CRASH_TRY(d_recwrite(&it, 0));
    } else if (!deleted && it.id % 7 == i % 7) {
      CRASH_TRY(d_delete(0));
      deleted = true;
    }
  }
  if (st < 0)
    return st;   /* the scan failed, it did not end */
  OneItem n = {100 + i, i, {0}};
  snprintf(n.pad, sizeof n.pad, "new %d", i);
  return d_fillnew(10000, &n, 0);
}

/* ---- two: two data files, a key file that splits ---- */

inline const char *kTwoSchema = R"(
database two {
  page 512;
  data file da "two.d01";
  data file db "two.d02";
  key file keys "two.k01" page 128;
  record a in da { int32 ka unique key; int32 v; }
  record b in db { int32 kb unique key; char tag[12]; }
}
)";

enum { TWO_A = 10000, TWO_B = 10001, TWO_KA = 0, TWO_KB = 1000 };

struct TwoA {
  int32_t ka, v;
};
struct TwoB {
  int32_t kb;
  char tag[12];
};

inline int two_setup()
{
  for (int32_t k = 1; k <= 24; k++) {
    TwoA a = {k * 10, k};
    TwoB b = {k * 10, {0}};
    snprintf(b.tag, sizeof b.tag, "b%d", k);
    CRASH_TRY(d_fillnew(TWO_A, &a, 0));
    CRASH_TRY(d_fillnew(TWO_B, &b, 0));
  }
  return S_OKAY;
}

inline int two_txn(int32_t i)
{
  CRASH_TRY(txn_locks({{TWO_A, 'w'}, {TWO_B, 'w'}}));
  /* Inserts in a scattered order split nodes on the way. */
  for (int32_t j = 0; j < 8; j++) {
    int32_t k = i * 1000 + (j * 37) % 97;
    TwoA a = {k, j};
    TwoB b = {k + 1, {0}};
    snprintf(b.tag, sizeof b.tag, "t%d.%d", i, j);
    CRASH_TRY(d_fillnew(TWO_A, &a, 0));
    CRASH_TRY(d_fillnew(TWO_B, &b, 0));
  }
  /* An update, a key change and a deletion among the initial records. */
  int32_t k = 10 * (1 + (i * 7) % 24);
  TwoA a;
  int found = d_keyfind(TWO_KA, &k, 0);
  CRASH_TRY(found < 0 ? found : S_OKAY);
  if (found == S_OKAY) {
    CRASH_TRY(d_recread(&a, 0));
    a.v += 100;
    CRASH_TRY(d_recwrite(&a, 0));
    int32_t moved = k + 5;
    CRASH_TRY(d_crwrite(TWO_KA, &moved, 0));
  }
  int32_t kb = 10 * (1 + (i * 5) % 24);
  found = d_keyfind(TWO_KB, &kb, 0);
  CRASH_TRY(found < 0 ? found : S_OKAY);
  if (found == S_OKAY)
    CRASH_TRY(d_delete(0));
  return S_OKAY;
}

/* ---- rel: members moved between owners across files ---- */

inline const char *kRelSchema = R"(
database rel {
  page 512;
  data file owners "rel.d01";
  data file members "rel.d02";
  key file keys "rel.k01";
  system in owners;
  record acct in owners { int32 no unique key; int32 total; }
  record entry in members { int32 serial unique key; int32 amount; }
  set accts first { owner system; member acct; }
  set byamt ascending { owner acct; member entry by amount; }
  set hist last { owner acct; member entry; }
}
)";

enum {
  REL_ACCT = 10001, REL_ENTRY = 10002,
  REL_NO = 1000, REL_TOTAL = 1001, REL_SERIAL = 2000, REL_AMOUNT = 2001,
  REL_ACCTS = 20000, REL_BYAMT = 20001, REL_HIST = 20002,
  REL_ACCOUNTS = 4
};

struct RelAcct {
  int32_t no, total;
};
struct RelEntry {
  int32_t serial, amount;
};

/* Makes account no the current owner of both member sets. */
inline int rel_owner(int32_t no)
{
  CRASH_TRY(d_keyfind(REL_NO, &no, 0));
  CRASH_TRY(d_setor(REL_BYAMT, 0));
  return d_setor(REL_HIST, 0);
}

inline int rel_add_total(int32_t no, int32_t delta)
{
  CRASH_TRY(d_keyfind(REL_NO, &no, 0));
  RelAcct a;
  CRASH_TRY(d_recread(&a, 0));
  a.total += delta;
  return d_recwrite(&a, 0);
}

/* Creates entry serial with amount under account no. */
inline int rel_new_entry(int32_t no, int32_t serial, int32_t amount)
{
  RelEntry e = {serial, amount};
  CRASH_TRY(rel_owner(no));
  CRASH_TRY(d_fillnew(REL_ENTRY, &e, 0));
  CRASH_TRY(d_connect(REL_BYAMT, 0));
  CRASH_TRY(d_connect(REL_HIST, 0));
  return rel_add_total(no, amount);
}

inline int rel_setup()
{
  for (int32_t no = 1; no <= REL_ACCOUNTS; no++) {
    RelAcct a = {no, 0};
    CRASH_TRY(d_fillnew(REL_ACCT, &a, 0));
    CRASH_TRY(d_connect(REL_ACCTS, 0));
  }
  for (int32_t s = 1; s <= 12; s++)
    CRASH_TRY(rel_new_entry(1 + s % REL_ACCOUNTS, s, (s * 13) % 50));
  return S_OKAY;
}

inline int rel_txn(int32_t i)
{
  /* The system-owned set is read-locked in the same packet; its files are
   * write-locked by the record types, so the packet asks "w" for them. */
  CRASH_TRY(txn_locks({{REL_ACCT, 'w'}, {REL_ENTRY, 'w'}, {REL_BYAMT, 'w'}, {REL_HIST, 'w'},
                       {REL_ACCTS, 'r'}}));
  /* Move one entry to the next account with a new amount. */
  int32_t serial = 1 + (i * 5) % 12;
  int found = d_keyfind(REL_SERIAL, &serial, 0);
  CRASH_TRY(found < 0 ? found : S_OKAY);
  if (found == S_OKAY) {
    DBA e = 0;
    RelEntry ent;
    RelAcct from;
    CRASH_TRY(d_crget(&e, 0));
    CRASH_TRY(d_recread(&ent, 0));
    CRASH_TRY(d_findco(REL_BYAMT, 0));
    CRASH_TRY(d_recread(&from, 0));
    CRASH_TRY(d_crset(&e, 0));
    CRASH_TRY(d_setmr(REL_BYAMT, 0));
    CRASH_TRY(d_discon(REL_BYAMT, 0));
    CRASH_TRY(d_crset(&e, 0));
    CRASH_TRY(d_setmr(REL_HIST, 0));
    CRASH_TRY(d_discon(REL_HIST, 0));
    CRASH_TRY(rel_add_total(from.no, -ent.amount));
    int32_t to = 1 + from.no % REL_ACCOUNTS;
    int32_t amount = (ent.amount + 17 * i) % 60;
    CRASH_TRY(d_crset(&e, 0));
    CRASH_TRY(d_crwrite(REL_AMOUNT, &amount, 0));
    CRASH_TRY(rel_owner(to));
    CRASH_TRY(d_crset(&e, 0));
    CRASH_TRY(d_connect(REL_BYAMT, 0));
    CRASH_TRY(d_connect(REL_HIST, 0));
    CRASH_TRY(rel_add_total(to, amount));
  }
  CRASH_TRY(rel_new_entry(1 + i % REL_ACCOUNTS, 1000 + i, i % 40));
  /* Every other transaction deletes the oldest entry of one account. */
  if (i % 2 == 0) {
    int32_t no = 1 + (i / 2) % REL_ACCOUNTS;
    CRASH_TRY(rel_owner(no));
    found = d_findfm(REL_HIST, 0);
    CRASH_TRY(found < 0 ? found : S_OKAY);
    if (found == S_OKAY) {
      RelEntry old;
      CRASH_TRY(d_recread(&old, 0));
      CRASH_TRY(d_disdel(0));
      CRASH_TRY(rel_add_total(no, -old.amount));
    }
  }
  return S_OKAY;
}

/* ---- big: more changed pages than the cache holds ---- */

inline const char *kBigSchema = R"(
database big {
  page 512;
  data file d "big.d01";
  key file k "big.k01" page 256;
  record r in d { int32 k unique key; int32 v; char pad[92]; }
}
)";

struct BigRec {
  int32_t k, v;
  char pad[92];
};

inline int big_setup()
{
  for (int32_t k = 1; k <= 40; k++) {
    BigRec r = {k * 4, 0, {0}};
    CRASH_TRY(d_fillnew(10000, &r, 0));
  }
  return S_OKAY;
}

inline int big_txn(int32_t i)
{
  CRASH_TRY(txn_locks({{10000, 'w'}}));
  for (int32_t j = 0; j < 90; j++) {
    BigRec r = {10000 * i + (j * 53) % 211, j, {0}};
    snprintf(r.pad, sizeof r.pad, "txn %d rec %d", i, j);
    CRASH_TRY(d_fillnew(10000, &r, 0));
  }
  for (int32_t k = 4; k <= 160; k += 12) {
    int found = d_keyfind(0, &k, 0);
    CRASH_TRY(found < 0 ? found : S_OKAY);
    if (found != S_OKAY)
      continue;
    BigRec r;
    CRASH_TRY(d_recread(&r, 0));
    r.v += i;
    CRASH_TRY(d_recwrite(&r, 0));
  }
  return S_OKAY;
}

}  // namespace crashtest

#endif
