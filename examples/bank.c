/*
 * bank.c: the hydb demo application, a small bank ledger.
 *
 * Usage: bank DIRECTORY
 *
 * DIRECTORY holds the compiled dictionary bank.dbd (from `hydb compile
 * bank.hdb`); the database files are created there. The program loads a
 * few thousand records, then shows the data model at work: a customer's
 * accounts and entries walked through sets, key look-ups and a key range,
 * a sequential scan, record timestamps across a re-open, a transfer between
 * two accounts inside a transaction (one committed, one aborted), and the
 * engine's statistics. Then it opens the database again in shared mode
 * over the in-process lock manager (communication type 3) and makes the
 * same transfers the way a shared-mode program must: it locks the account
 * record type before it reads ("r", freed after) and before it writes
 * ("w", inside the transaction, released by the commit or the abort).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <hydb.h>
#include "bank.h"

#define DB 0            /* the only open database */
#define N_CUSTOMERS 60
#define LMC_IN_PROCESS 3  /* communication type: the lock manager in this process */

static const char *given[] = {"Aiko", "Bruno", "Chiara", "Dmitri", "Elin",
                              "Farid", "Grace", "Hugo", "Ines", "Jonas"};
static const char *surnames[] = {"Adams", "Berg", "Costa", "Dubois", "Eriksen",
                                 "Fischer"};
static const char *cities[] = {"Lisbon", "Oslo", "Lyon", "Turin", "Gdansk"};
static const char *kinds[] = {"checking", "savings", "travel", "pension"};
static const char *memos[] = {"groceries", "salary", "rent", "coffee", "books",
                              "train", "interest", "pharmacy", "gift", "fuel"};

static unsigned long rng_state = 20240601;

/* Small deterministic generator, so that every run shows the same data. */
static int rnd(int n)
{
  rng_state = rng_state * 1103515245ul + 12345ul;
  return (int)((rng_state >> 16) % (unsigned long)n);
}

static int failed;

/* Engine errors arrive here instead of the default prompt. */
static void on_error(int code, const char *text)
{
  (void)code;
  fprintf(stderr, "hydb: %s\n", text);
  failed = 1;
}

/* Stops the demo when a call does not return what it should. */
static void expect(int status, int wanted, const char *what)
{
  if (status != wanted) {
    fprintf(stderr, "bank: %s returned %d\n", what, status);
    d_close();
    exit(1);
  }
}

static void print_date(int32_t d)
{
  printf("%04d-%02d-%02d", (int)(d / 10000), (int)(d / 100 % 100), (int)(d % 100));
}

/* Creates the customers, their accounts and their entries. Returns the
 * number of entries. */
static int load(void)
{
  int n_entries = 0, n_accounts = 0;
  for (int c = 0; c < N_CUSTOMERS; c++) {
    struct customer cu;
    memset(&cu, 0, sizeof cu);
    snprintf(cu.name, sizeof cu.name, "%s, %s", surnames[c % 6], given[c / 6]);
    snprintf(cu.city, sizeof cu.city, "%s", cities[rnd(5)]);
    snprintf(cu.email, sizeof cu.email, "%c.%s@example.org", given[c / 6][0] + 32,
             surnames[c % 6]);
    for (char *p = cu.email; *p; p++)
      if (*p >= 'A' && *p <= 'Z')
        *p = (char)(*p + 32);
    cu.since = 1990 + rnd(34);
    expect(d_fillnew(REC_CUSTOMER, &cu, DB), S_OKAY, "d_fillnew(customer)");
    /* every third customer has verified the e-mail address: optional key */
    if (c % 3 == 0)
      expect(d_keystore(FLD_CUSTOMER_EMAIL, DB), S_OKAY, "d_keystore");
    /* the system record is the current owner of "customers" */
    expect(d_connect(SET_CUSTOMERS, DB), S_OKAY, "d_connect(customers)");
    expect(d_setor(SET_ACCOUNTS, DB), S_OKAY, "d_setor(accounts)");

    int accounts = 1 + rnd(4);
    for (int a = 0; a < accounts; a++) {
      struct account ac;
      memset(&ac, 0, sizeof ac);
      snprintf(ac.number, sizeof ac.number, "ACC-%05d", ++n_accounts % 100000);
      snprintf(ac.kind, sizeof ac.kind, "%s", kinds[a % 4]);
      ac.opened = 20100101 + 10000 * rnd(13) + 100 * rnd(12) + rnd(28);
      expect(d_fillnew(REC_ACCOUNT, &ac, DB), S_OKAY, "d_fillnew(account)");
      expect(d_connect(SET_ACCOUNTS, DB), S_OKAY, "d_connect(accounts)");
      expect(d_setor(SET_ENTRIES, DB), S_OKAY, "d_setor(entries)");

      int entries = 10 + rnd(30);
      for (int e = 0; e < entries; e++) {
        struct entry en;
        memset(&en, 0, sizeof en);
        en.date = 20240101 + 100 * rnd(6) + rnd(28);
        memcpy(en.account, ac.number, sizeof en.account);
        int m = rnd(10);
        snprintf(en.memo, sizeof en.memo, "%s", memos[m]);
        en.amount = (m == 1 ? 2500.0 : -(double)(1 + rnd(20000)) / 100.0);
        ac.balance += en.amount;
        expect(d_fillnew(REC_ENTRY, &en, DB), S_OKAY, "d_fillnew(entry)");
        expect(d_connect(SET_ENTRIES, DB), S_OKAY, "d_connect(entries)");
        n_entries++;
      }
      /* the account is the owner of "entries": write its balance back */
      expect(d_setro(SET_ENTRIES, DB), S_OKAY, "d_setro");
      expect(d_recwrite(&ac, DB), S_OKAY, "d_recwrite(account)");
    }
  }
  printf("Loaded %d customers, %d accounts and %d entries.\n\n", N_CUSTOMERS,
         n_accounts, n_entries);
  return n_entries;
}

/* The first customers in name order, walked through the system-owned set. */
static void list_customers(int limit)
{
  int32_t count = 0;
  expect(d_members(SET_CUSTOMERS, &count, DB), S_OKAY, "d_members");
  printf("Customers, in name order through the set \"customers\" (first %d of %d):\n",
         limit, (int)count);
  printf("  %-24s %-10s %-5s %s\n", "name", "city", "since", "accounts");
  int shown = 0;
  for (int s = d_findfm(SET_CUSTOMERS, DB); s == S_OKAY && shown < limit;
       s = d_findnm(SET_CUSTOMERS, DB), shown++) {
    struct customer cu;
    expect(d_recread(&cu, DB), S_OKAY, "d_recread(customer)");
    expect(d_setor(SET_ACCOUNTS, DB), S_OKAY, "d_setor");
    int32_t accounts = 0;
    expect(d_members(SET_ACCOUNTS, &accounts, DB), S_OKAY, "d_members");
    printf("  %-24s %-10s %-5d %d\n", cu.name, cu.city, (int)cu.since,
           (int)accounts);
  }
  printf("\n");
}

/* One customer found by unique key, with its accounts and recent entries. */
static void show_customer(const char *name)
{
  char key[24];
  memset(key, 0, sizeof key);
  snprintf(key, sizeof key, "%s", name);
  expect(d_keyfind(FLD_CUSTOMER_NAME, key, DB), S_OKAY, "d_keyfind(name)");
  struct customer cu;
  expect(d_recread(&cu, DB), S_OKAY, "d_recread");
  printf("Customer \"%s\" (unique key on name), %s, since %d:\n", cu.name, cu.city,
         (int)cu.since);
  expect(d_setor(SET_ACCOUNTS, DB), S_OKAY, "d_setor(accounts)");
  for (int s = d_findfm(SET_ACCOUNTS, DB); s == S_OKAY;
       s = d_findnm(SET_ACCOUNTS, DB)) {
    struct account ac;
    expect(d_recread(&ac, DB), S_OKAY, "d_recread(account)");
    int32_t n = 0;
    expect(d_setor(SET_ENTRIES, DB), S_OKAY, "d_setor(entries)");
    expect(d_members(SET_ENTRIES, &n, DB), S_OKAY, "d_members(entries)");
    printf("  %s  %-9s opened ", ac.number, ac.kind);
    print_date(ac.opened);
    printf("  balance %10.2f  (%d entries, newest three:)\n", ac.balance, (int)n);
    int shown = 0;
    for (int e = d_findfm(SET_ENTRIES, DB); e == S_OKAY && shown < 3;
         e = d_findnm(SET_ENTRIES, DB), shown++) {
      struct entry en;
      expect(d_recread(&en, DB), S_OKAY, "d_recread(entry)");
      printf("      ");
      print_date(en.date);
      printf("  %9.2f  %s\n", en.amount, en.memo);
    }
  }
  printf("\n");
}

/* Entries of a few days, found through the duplicate key on date. */
static void date_range(int32_t from, int32_t to)
{
  int32_t key = from;
  int s = d_keyfind(FLD_ENTRY_DATE, &key, DB);
  if (s == S_NOTFOUND)
    s = d_keynext(FLD_ENTRY_DATE, DB);  /* the next date after "from" */
  int n = 0;
  double total = 0;
  printf("Entries from ");
  print_date(from);
  printf(" to ");
  print_date(to);
  printf(" (key range on entry.date):\n");
  for (; s == S_OKAY; s = d_keynext(FLD_ENTRY_DATE, DB)) {
    struct entry en;
    expect(d_recread(&en, DB), S_OKAY, "d_recread(entry)");
    if (en.date > to)
      break;
    if (n < 6) {
      printf("  ");
      print_date(en.date);
      printf("  %s  %9.2f  %s\n", en.account, en.amount, en.memo);
    }
    n++;
    total += en.amount;
  }
  printf("  ... %d entries, together %.2f\n\n", n, total);
}

/* The compound key (account, date descending): the newest entry of an
 * account without walking its set. */
static void newest_entry(const char *number)
{
  struct {
    char account[12];
    int32_t date;
  } key;
  memset(&key, 0, sizeof key);
  snprintf(key.account, sizeof key.account, "%s", number);
  key.date = 99991231;  /* sorts before every real date (descending) */
  int s = d_keyfind(FLD_ENTRY_BY_ACCOUNT_DATE, &key, DB);
  if (s == S_NOTFOUND)
    s = d_keynext(FLD_ENTRY_BY_ACCOUNT_DATE, DB);
  struct entry en;
  if (s == S_OKAY && d_recread(&en, DB) == S_OKAY &&
      strcmp(en.account, number) == 0) {
    printf("Newest entry of %s (compound key account + date desc): ", number);
    print_date(en.date);
    printf("  %.2f  %s\n", en.amount, en.memo);
    d_findco(SET_ENTRIES, DB);  /* up to its account */
    struct account ac;
    expect(d_recread(&ac, DB), S_OKAY, "d_recread(account)");
    printf("  its owner in \"entries\" is %s (%s)\n\n", ac.number, ac.kind);
  }
}

/* Customers of one city (duplicate key) and the verified e-mail addresses
 * (optional key: only the records that stored it are in the index). */
static void secondary_keys(const char *city)
{
  char key[16];
  memset(key, 0, sizeof key);
  snprintf(key, sizeof key, "%s", city);
  int n = 0;
  printf("Customers in %s (duplicate key on city):", city);
  for (int s = d_keyfind(FLD_CUSTOMER_CITY, key, DB); s == S_OKAY;
       s = d_keynext(FLD_CUSTOMER_CITY, DB)) {
    struct customer cu;
    expect(d_recread(&cu, DB), S_OKAY, "d_recread");
    if (strcmp(cu.city, city) != 0)
      break;
    if (n++ < 4)
      printf("%s %s", n > 1 ? ";" : "", cu.name);
  }
  printf("%s (%d in all)\n", n > 4 ? "; ..." : "", n);

  n = 0;
  printf("Verified e-mail addresses (optional key), first three:");
  for (int s = d_keyfrst(FLD_CUSTOMER_EMAIL, DB); s == S_OKAY;
       s = d_keynext(FLD_CUSTOMER_EMAIL, DB)) {
    struct customer cu;
    expect(d_recread(&cu, DB), S_OKAY, "d_recread");
    if (n++ < 3)
      printf(" %s", cu.email);
  }
  printf(" (%d of %d customers)\n\n", n, N_CUSTOMERS);
}

/* A sequential scan of every account, in slot order. */
static void scan_accounts(void)
{
  int n = 0;
  double total = 0, low = 0;
  char lowest[12] = "";
  for (int s = d_recfrst(REC_ACCOUNT, DB); s == S_OKAY; s = d_recnext(DB)) {
    struct account ac;
    expect(d_recread(&ac, DB), S_OKAY, "d_recread(account)");
    total += ac.balance;
    if (n == 0 || ac.balance < low) {
      low = ac.balance;
      memcpy(lowest, ac.number, sizeof lowest);
    }
    n++;
  }
  printf("Scan of all %d accounts (d_recfrst/d_recnext): total balance %.2f,\n"
         "  lowest %s with %.2f\n\n", n, total, lowest, low);
}

/* Record timestamps: a change made after the record was looked at shows up
 * as status 7, also across closing and re-opening the database. */
static void timestamps(const char *dbname, const char *name)
{
  char key[24];
  memset(key, 0, sizeof key);
  snprintf(key, sizeof key, "%s", name);
  expect(d_keyfind(FLD_CUSTOMER_NAME, key, DB), S_OKAY, "d_keyfind");
  DBA dba = 0;
  uint32_t seen = 0;
  d_crget(&dba, DB);
  expect(d_gtscr(&seen, DB), S_OKAY, "d_gtscr");
  printf("Timestamps: customer \"%s\" seen with stamp %u; d_crstat = %d\n", name,
         (unsigned)seen, d_crstat(DB));

  expect(d_close(), S_OKAY, "d_close");
  expect(d_open(dbname, "o"), S_OKAY, "d_open");
  expect(d_crset(&dba, DB), S_OKAY, "d_crset");
  char city[16] = "Reykjavik";
  expect(d_crwrite(FLD_CUSTOMER_CITY, city, DB), S_OKAY, "d_crwrite");
  uint32_t now = 0;
  d_utscr(&now, DB);
  printf("  after re-opening and moving the customer to %s: update stamp %u,\n"
         "  d_recstat with the stamp seen before = %d (7: updated since)\n\n",
         city, (unsigned)now, d_recstat(dba, seen, DB));
}

/* The engine's own counters (d_dbstat kind 0). */
static void statistics(void)
{
  uint32_t v[DBSTAT_TASK_WORDS];
  memset(v, 0, sizeof v);
  expect(d_dbstat(0, 0, v, (int)sizeof v), S_OKAY, "d_dbstat");
  uint32_t lookups = v[DBSTAT_DB_LOOKUPS], hits = v[DBSTAT_DB_HITS];
  printf("Engine statistics (d_dbstat):\n");
  printf("  API calls            %u\n", (unsigned)v[DBSTAT_API_CALLS]);
  printf("  cache lookups, hits  %u, %u (%.1f%%)\n", (unsigned)lookups,
         (unsigned)hits, lookups ? 100.0 * hits / lookups : 0.0);
  printf("  pages read, written  %u, %u\n", (unsigned)v[DBSTAT_PAGE_READS],
         (unsigned)v[DBSTAT_PAGE_WRITES]);
  printf("  page-zero reads      %u\n", (unsigned)v[DBSTAT_PZ_READS]);
  printf("  files opened         %u\n", (unsigned)v[DBSTAT_FILE_OPENS]);
  printf("  transactions begun, committed, aborted  %u, %u, %u\n",
         (unsigned)v[DBSTAT_TRX_BEGUN], (unsigned)v[DBSTAT_TRX_COMMITTED],
         (unsigned)v[DBSTAT_TRX_ABORTED]);
}

static int shared;      /* the database is open in shared mode ("s") */

/* Shared mode: takes a lock on the record type "account", which covers
 * its data file and the key file of its keys; "r" to read, "w" to change
 * (inside a transaction only). In one-user mode there is nothing to lock. */
static void lock_accounts(const char *letter)
{
  if (shared)
    expect(d_reclock(REC_ACCOUNT, letter, DB), S_OKAY, "d_reclock(account)");
}

/* Shared mode, outside a transaction: frees the lock on "account". */
static void free_accounts(void)
{
  if (shared)
    expect(d_recfree(REC_ACCOUNT, DB), S_OKAY, "d_recfree(account)");
}

/* The task's lock state of "account" ("f" free, "r", "w", "x"). */
static char account_lock(void)
{
  char state = '?';
  expect(d_reclstat(REC_ACCOUNT, &state, DB), S_OKAY, "d_reclstat");
  return state;
}

/* Balance of the account with this number (the account becomes current). */
static double balance_of(const char *number, struct account *ac)
{
  expect(d_keyfind(FLD_ACCOUNT_NUMBER, number, DB), S_OKAY, "d_keyfind(account)");
  expect(d_recread(ac, DB), S_OKAY, "d_recread(account)");
  return ac->balance;
}

/* Moves amount between two accounts inside a transaction: both balances
 * change together or not at all. A transfer that would overdraw the first
 * account is aborted, and both balances stay as they were. */
static void transfer(const char *from, const char *to, double amount)
{
  struct account a, b;
  lock_accounts("r");
  double before_a = balance_of(from, &a), before_b = balance_of(to, &b);
  free_accounts();
  printf("Transfer of %.2f from %s (%.2f) to %s (%.2f) in a transaction:\n",
         amount, from, before_a, to, before_b);
  expect(d_trbegin("transfer"), S_OKAY, "d_trbegin");
  lock_accounts("w");
  if (shared)
    printf("  write lock on \"account\" taken: state %c\n", account_lock());
  balance_of(from, &a);
  a.balance -= amount;
  expect(d_recwrite(&a, DB), S_OKAY, "d_recwrite(from)");
  balance_of(to, &b);
  b.balance += amount;
  expect(d_recwrite(&b, DB), S_OKAY, "d_recwrite(to)");
  if (a.balance < 0) {
    expect(d_trabort(), S_OKAY, "d_trabort");
    printf("  %s would be overdrawn: aborted, nothing of it reached the files\n", from);
  } else {
    expect(d_trend(), S_OKAY, "d_trend");
    printf("  committed: logged, listed in the TAF, written and synced\n");
  }
  if (shared)
    printf("  the end of the transaction released the lock: state %c\n", account_lock());
  lock_accounts("r");
  double now_a = balance_of(from, &a), now_b = balance_of(to, &b);
  free_accounts();
  printf("  now %s %.2f, %s %.2f (sum %.2f, before %.2f)\n\n", from, now_a, to, now_b,
         now_a + now_b, before_a + before_b);
}

/* The same transfers in shared mode over the in-process lock manager. */
static void shared_mode(const char *dbname)
{
  expect(d_lockcomm(LMC_IN_PROCESS), S_OKAY, "d_lockcomm");
  expect(d_dbuserid("clerk"), S_OKAY, "d_dbuserid");
  expect(d_open(dbname, "s"), S_OKAY, "d_open(s)");
  shared = 1;
  printf("Shared mode (d_open \"s\") over the in-process lock manager, user \"clerk\":\n"
         "  every read takes a read lock first and frees it, every change a write lock\n"
         "  inside its transaction\n\n");
  transfer("ACC-00009", "ACC-00004", 25.25);
  transfer("ACC-00009", "ACC-00004", 1.0e9);

  uint32_t v[DBSTAT_TASK_WORDS];
  memset(v, 0, sizeof v);
  expect(d_dbstat(0, 0, v, (int)sizeof v), S_OKAY, "d_dbstat");
  printf("Lock counters (d_dbstat): read locks %u, write locks %u, read locks freed %u,\n"
         "  write locks freed %u\n",
         (unsigned)v[DBSTAT_LOCKS + 0], (unsigned)(v[DBSTAT_LOCKS + 1] + v[DBSTAT_LOCKS + 4]),
         (unsigned)v[DBSTAT_LOCKS + 10], (unsigned)v[DBSTAT_LOCKS + 11]);
  expect(d_close(), S_OKAY, "d_close");
  shared = 0;
}

int main(int argc, char **argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: bank DIRECTORY (holding bank.dbd)\n");
    return 2;
  }
  char dbname[512];
  snprintf(dbname, sizeof dbname, "%s/bank", argv[1]);
  clock_t started = clock();

  d_set_dberr(on_error);
  d_setpages(64, 8);
  expect(d_open(dbname, "o"), S_OKAY, "d_open");
  expect(d_initialize(DB), S_OKAY, "d_initialize");
  printf("hydb demo: a small bank ledger in %s\n\n", argv[1]);

  load();
  list_customers(8);
  show_customer("Costa, Grace");
  date_range(20240301, 20240302);
  newest_entry("ACC-00007");
  secondary_keys("Oslo");
  scan_accounts();
  timestamps(dbname, "Berg, Ines");
  transfer("ACC-00004", "ACC-00009", 125.50);
  transfer("ACC-00004", "ACC-00009", 1.0e9);
  statistics();

  expect(d_close(), S_OKAY, "d_close");
  printf("\n");
  shared_mode(dbname);
  printf("\nDone in %.2f s of processor time; the database is closed.\n",
         (double)(clock() - started) / CLOCKS_PER_SEC);
  return failed;
}
