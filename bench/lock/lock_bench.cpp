/*
 * lock_bench: what shared mode costs. The same workloads run on one
 * database in one-user mode ("o") and in shared mode ("s") over the
 * in-process lock manager (communication type 3), in the same process and
 * run, the two modes in turn for each repetition; shared mode locks before
 * it reads or writes, as a shared-mode program must:
 *
 *   lookup          N random d_keyfind + d_recread of an owner; shared:
 *                   each one between d_reclock(owner, "r") and d_recfree
 *   lookup-held     the same lookups, shared: under one read lock taken
 *                   before the batch and freed after it
 *   walk            W owners in random order, each found by key and its
 *                   10 members walked (d_findfm/d_findnm + d_recread); shared:
 *                   each walk between d_lock [owner "r", set "r"] and the
 *                   two frees
 *   granted         G pairs d_keylock(owner.no, "r") + d_keyfree while the
 *                   owner type's read lock already covers the key file:
 *                   nothing to ask the lock manager
 *   commit          C one-record transactions (d_trbegin, d_fillnew,
 *                   d_trend); shared: d_reclock(member, "w") first
 *
 * Each line gives nanoseconds per operation (median of the repetitions),
 * the shared/one-user ratio, and the engine's system calls per operation
 * in each mode (and, of them, the fsync and fdatasync calls), counted by a table installed under the file layer
 * (engine/os/os_ops.h: every system call of the engine goes through it).
 * The database lives in a temporary directory, removed at the end.
 *
 * --phase NAME runs that phase alone (after the load; "none" runs none),
 * so that an outside counter sees it by itself: `strace -c -f lock_bench
 * --phase granted --n 2000` makes as many system calls as `--phase none`
 * when a lock and free of a granted lock make none.
 *
 * Usage: lock_bench [--n OWNERS] [--reps R] [--phase NAME] [--quick]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hydb.h"
#include "hydbc.h"
#include "os/os_ops.h"

namespace {

const char *kSchema = R"(
database lk {
  page 1024;
  data file owners "lk.d01";
  data file members "lk.d02";
  key file keys "lk.k01";
  record owner in owners { int32 no unique key; int32 total; }
  record member in members { int32 serial unique key; int32 amount; char pad[52]; }
  set holds last { owner owner; member member; }
}
)";

enum { OWNER = 10000, MEMBER = 10001, OWNER_NO = 0, HOLDS = 20000, kPerOwner = 10 };

struct Owner {
  int32_t no, total;
};
struct Member {
  int32_t serial, amount;
  char pad[52];
};

/* ---- system calls of the engine ---- */

uint64_t sys_calls, sync_calls;
OS_OPS counting;

void install_counter()
{
  counting = os_default_ops;
  counting.open = [](const char *p, int f, mode_t m) { sys_calls++; return os_default_ops.open(p, f, m); };
  counting.creat = [](const char *p, mode_t m) { sys_calls++; return os_default_ops.creat(p, m); };
  counting.close = [](int fd) { sys_calls++; return os_default_ops.close(fd); };
  counting.read = [](int fd, void *b, size_t n) { sys_calls++; return os_default_ops.read(fd, b, n); };
  counting.write = [](int fd, const void *b, size_t n) { sys_calls++; return os_default_ops.write(fd, b, n); };
  counting.pread = [](int fd, void *b, size_t n, off_t o) { sys_calls++; return os_default_ops.pread(fd, b, n, o); };
  counting.pwrite = [](int fd, const void *b, size_t n, off_t o) { sys_calls++; return os_default_ops.pwrite(fd, b, n, o); };
  counting.lseek = [](int fd, off_t o, int w) { sys_calls++; return os_default_ops.lseek(fd, o, w); };
  counting.fsync = [](int fd) { sys_calls++; sync_calls++; return os_default_ops.fsync(fd); };
  counting.fdatasync = [](int fd) { sys_calls++; sync_calls++; return os_default_ops.fdatasync(fd); };
  counting.ftruncate = [](int fd, off_t n) { sys_calls++; return os_default_ops.ftruncate(fd, n); };
  counting.fstat = [](int fd, struct stat *s) { sys_calls++; return os_default_ops.fstat(fd, s); };
  counting.fcntl = [](int fd, int c, void *a) { sys_calls++; return os_default_ops.fcntl(fd, c, a); };
  counting.stat = [](const char *p, struct stat *s) { sys_calls++; return os_default_ops.stat(p, s); };
  counting.access = [](const char *p, int m) { sys_calls++; return os_default_ops.access(p, m); };
  counting.unlink = [](const char *p) { sys_calls++; return os_default_ops.unlink(p); };
  counting.rename = [](const char *a, const char *b) { sys_calls++; return os_default_ops.rename(a, b); };
  counting.link = [](const char *a, const char *b) { sys_calls++; return os_default_ops.link(a, b); };
  counting.nanosleep = [](const struct timespec *w, struct timespec *l) { sys_calls++; return os_default_ops.nanosleep(w, l); };
  counting.realpath = [](const char *p, char *r) { sys_calls++; return os_default_ops.realpath(p, r); };
  os_ops_install(&counting);
}

/* ---- helpers ---- */

double now()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

void fail(const char *what, int st)
{
  fprintf(stderr, "lock_bench: %s returned %d (%s)\n", what, st, d_errstr(st));
  exit(1);
}

void check(int st, const char *what)
{
  if (st != S_OKAY)
    fail(what, st);
}

void on_error(int, const char *) {}

uint32_t rng = 12345;
int32_t rnd(int32_t n)
{
  rng = rng * 1103515245u + 12345u;
  return (int32_t)((rng >> 8) % (uint32_t)n);
}

bool shared;   /* the mode of the phase being run */

int lock(int item, const char *letter)
{
  if (!shared)
    return S_OKAY;
  if (item >= 20000)
    return d_setlock(item, letter, 0);
  return d_reclock(item, letter, 0);
}

int unlock(int item)
{
  if (!shared)
    return S_OKAY;
  return item >= 20000 ? d_setfree(item, 0) : d_recfree(item, 0);
}

void open_db(bool in_shared_mode)
{
  shared = in_shared_mode;
  d_setpages(4096, 16);
  if (shared) {
    check(d_lockcomm(3), "d_lockcomm(3)");
    check(d_dbuserid("bench"), "d_dbuserid");
    check(d_open("lk", "s"), "d_open(s)");
  } else {
    check(d_open("lk", "o"), "d_open(o)");
  }
}

void load(int32_t owners)
{
  check(d_open("lk", "o"), "d_open");
  check(d_initialize(0), "d_initialize");
  int32_t serial = 0;
  for (int32_t no = 1; no <= owners; no++) {
    Owner o = {no, 0};
    check(d_fillnew(OWNER, &o, 0), "d_fillnew(owner)");
    check(d_setor(HOLDS, 0), "d_setor");
    for (int32_t j = 0; j < kPerOwner; j++) {
      Member m = {++serial, j, {0}};
      check(d_fillnew(MEMBER, &m, 0), "d_fillnew(member)");
      check(d_connect(HOLDS, 0), "d_connect");
    }
  }
  check(d_close(), "d_close");
}

/* ---- phases: each returns the operations it made ---- */

int64_t lookup(int32_t n, int32_t owners, bool held)
{
  if (held)
    check(lock(OWNER, "r"), "d_reclock");
  for (int32_t i = 0; i < n; i++) {
    int32_t no = 1 + rnd(owners);
    Owner o;
    if (!held)
      check(lock(OWNER, "r"), "d_reclock");
    check(d_keyfind(OWNER_NO, &no, 0), "d_keyfind");
    check(d_recread(&o, 0), "d_recread");
    if (!held)
      check(unlock(OWNER), "d_recfree");
  }
  if (held)
    check(unlock(OWNER), "d_recfree");
  return n;
}

int64_t walk(int32_t n, int32_t owners)
{
  for (int32_t i = 0; i < n; i++) {
    int32_t no = 1 + rnd(owners), visited = 0;
    if (shared) {
      LOCK_REQ r[2] = {{OWNER, 'r'}, {HOLDS, 'r'}};
      check(d_lock(2, r, 0), "d_lock");
    }
    check(d_keyfind(OWNER_NO, &no, 0), "d_keyfind");
    check(d_setor(HOLDS, 0), "d_setor");
    int st;
    for (st = d_findfm(HOLDS, 0); st == S_OKAY; st = d_findnm(HOLDS, 0)) {
      Member m;
      check(d_recread(&m, 0), "d_recread");
      visited++;
    }
    if (st != S_EOS || visited != kPerOwner)
      fail("d_findnm", st);
    check(unlock(OWNER), "d_recfree");
    check(unlock(HOLDS), "d_setfree");
  }
  return n;
}

int64_t granted(int32_t n)
{
  check(lock(OWNER, "r"), "d_reclock");
  for (int32_t i = 0; i < n; i++) {
    check(d_keylock(OWNER_NO, "r", 0), "d_keylock");
    check(d_keyfree(OWNER_NO, 0), "d_keyfree");
  }
  check(unlock(OWNER), "d_recfree");
  return n;
}

int32_t next_serial = 1 << 24;

int64_t commit(int32_t n)
{
  for (int32_t i = 0; i < n; i++) {
    check(d_trbegin("bench"), "d_trbegin");
    check(lock(MEMBER, "w"), "d_reclock(w)");
    Member m = {next_serial++, i, {0}};
    check(d_fillnew(MEMBER, &m, 0), "d_fillnew");
    check(d_trend(), "d_trend");
  }
  return n;
}

struct Phase {
  const char *name;
  const char *unit;
  std::vector<double> ns[2];        /* per operation, by mode (0 o, 1 s) */
  std::vector<double> calls[2];     /* system calls per operation */
  std::vector<double> syncs[2];     /* of them fsync and fdatasync */
};

double median(std::vector<double> v)
{
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
  int32_t owners = 10000, reps = 3;
  const char *only = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--n") == 0 && i + 1 < argc)
      owners = atoi(argv[++i]);
    else if (strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
      reps = atoi(argv[++i]);
    else if (strcmp(argv[i], "--phase") == 0 && i + 1 < argc)
      only = argv[++i];
    else if (strcmp(argv[i], "--quick") == 0)
      owners = 500, reps = 1;
    else {
      fprintf(stderr, "usage: lock_bench [--n OWNERS] [--reps R] [--phase NAME] [--quick]\n");
      return 2;
    }
  }
  const int32_t n_lookup = owners * 20, n_walk = owners, n_granted = owners * 100,
                n_commit = owners >= 10000 ? 200 : 20;

  char tmpl[] = "/tmp/hydb_lock_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = tmpl;
  std::ostringstream errors;
  if (hydbc_compile_text(kSchema, "lk.hdb", dir, errors) != HYDBC_OK) {
    fprintf(stderr, "lock_bench: schema: %s\n", errors.str().c_str());
    return 1;
  }
  if (chdir(dir.c_str()) != 0) {
    perror("chdir");
    return 1;
  }
  d_set_dberr(on_error);
  d_on_opt(IGNOREENV);
  install_counter();
  load(owners);
  printf("lock_bench: %d owners with %d members each; %d lookups, %d walks, %d lock-free "
         "pairs, %d commits per mode and repetition; %d repetitions\n\n",
         owners, kPerOwner, n_lookup, n_walk, n_granted, n_commit, reps);

  std::vector<Phase> phases = {{"lookup", "lookup", {}, {}},
                               {"lookup-held", "lookup", {}, {}},
                               {"walk", "walk", {}, {}},
                               {"granted", "lock+free", {}, {}},
                               {"commit", "commit", {}, {}}};
  for (int32_t rep = 0; rep < reps; rep++) {
    for (int m = 0; m < 2; m++) {
      /* The order of the modes alternates between repetitions. */
      const int mode = (rep % 2 == 0) ? m : 1 - m;
      open_db(mode == 1);
      for (size_t p = 0; p < phases.size(); p++) {
        if (only != nullptr && strcmp(only, phases[p].name) != 0)
          continue;
        rng = 12345 + (uint32_t)rep;
        uint64_t calls0 = sys_calls, syncs0 = sync_calls;
        double t0 = now();
        int64_t ops = 0;
        switch (p) {
        case 0: ops = lookup(n_lookup, owners, false); break;
        case 1: ops = lookup(n_lookup, owners, true); break;
        case 2: ops = walk(n_walk, owners); break;
        case 3: ops = granted(n_granted); break;
        case 4: ops = commit(n_commit); break;
        }
        double t = now() - t0;
        phases[p].ns[mode].push_back(t / (double)ops);
        phases[p].calls[mode].push_back((double)(sys_calls - calls0) / (double)ops);
        phases[p].syncs[mode].push_back((double)(sync_calls - syncs0) / (double)ops);
      }
      check(d_close(), "d_close");
    }
  }

  printf("%-12s %-10s %12s %12s %7s %11s %11s %8s %8s\n", "phase", "per", "o ns/op",
         "s ns/op", "s/o", "o calls/op", "s calls/op", "o syncs", "s syncs");
  for (const Phase &p : phases) {
    if (only != nullptr && strcmp(only, p.name) != 0)
      continue;
    double o = median(p.ns[0]), s = median(p.ns[1]);
    printf("%-12s %-10s %12.0f %12.0f %7.2f %11.3f %11.3f %8.2f %8.2f\n", p.name, p.unit, o, s,
           o > 0 ? s / o : 0.0, median(p.calls[0]), median(p.calls[1]), median(p.syncs[0]),
           median(p.syncs[1]));
  }
  os_ops_install(nullptr);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
