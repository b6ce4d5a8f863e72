/*
 * key_bench: B-tree benchmarks over N keys (default 1,000,000) of one
 * 32-bit duplicates key field, with a page cache large enough to hold the
 * whole tree, on a key file in a temporary directory (removed at the end).
 *
 *   insert-random     N inserts in random order
 *   lookup-random     N d_keyfind of values present, in random order
 *   scan-ordered      d_keyfrst then d_keynext over every entry
 *   delete-random     N deletes in random order (the tree ends empty)
 *   insert-ascending  N inserts in ascending order
 *
 * Each line reports operations per second and the key pages' cache hit
 * ratio during that phase. Usage: key_bench [N]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hydb.h"
#include "dbd_builder.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"

static double now(void)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static uint32_t lookups0, hits0;

static void phase_start(void)
{
  const PAGE_TAG *tag = &db_cache.tags[db_global.key_tag];
  lookups0 = tag->lookups;
  hits0 = tag->hits;
}

static void report(const char *name, long n, double seconds)
{
  const PAGE_TAG *tag = &db_cache.tags[db_global.key_tag];
  double l = (double)(tag->lookups - lookups0), h = (double)(tag->hits - hits0);
  printf("%-18s %9ld ops %8.3f s %12.0f ops/s  hit ratio %.4f\n", name, n,
         seconds, (double)n / seconds, l > 0 ? h / l : 1.0);
}

static void fail(const char *what, int st)
{
  fprintf(stderr, "key_bench: %s failed with %d\n", what, st);
  exit(1);
}

int main(int argc, char **argv)
{
  long n = argc > 1 ? atol(argv[1]) : 1000000;
  char tmpl[] = "/tmp/hydb_key_bench_XXXXXX";
  if (mkdtemp(tmpl) == NULL)
    fail("mkdtemp", -1);
  std::string dir = tmpl;

  dbd::Dbd d;
  d.page_size = 4096;
  d.files = {{"bench.dat", 'd', 100, 16, 4096, 0},
             {"bench.key", 'k', 290, 14, 4096, 0}};
  d.recs = {{0, 12, 8, 0, 1, 0}};
  d.flds = {{'d', 'i', 4, 0, 0, 0, 1, 0, 8, 0, 0}};
  if (!dbd::write(dir + "/bench.dbd", d))
    fail("writing the dictionary", -1);
  d_on_opt(IGNOREENV | NOTAF);
  d_setpages(32000, 5);
  int st = d_open((dir + "/bench").c_str(), "o");
  if (st != 0 || (st = d_initialize(0)) != 0)
    fail("open", st);

  std::vector<int32_t> vals((size_t)n);
  for (long i = 0; i < n; i++)
    vals[(size_t)i] = (int32_t)i;
  srand(7);
  for (long i = n - 1; i > 0; i--) {
    long j = (long)(((unsigned long)rand() << 16 ^ (unsigned long)rand()) % (unsigned long)(i + 1));
    int32_t t = vals[(size_t)i];
    vals[(size_t)i] = vals[(size_t)j];
    vals[(size_t)j] = t;
  }
  auto dba_of = [](int32_t v) { return (DBA)(v % 0xFFFFFF + 1); };

  phase_start();
  double t0 = now();
  for (long i = 0; i < n; i++)
    if ((st = key_insert(0, &vals[(size_t)i], dba_of(vals[(size_t)i]))) != 0)
      fail("insert", st);
  report("insert-random", n, now() - t0);

  phase_start();
  t0 = now();
  for (long i = n - 1; i >= 0; i--)
    if ((st = d_keyfind(0, &vals[(size_t)i], 0)) != 0)
      fail("lookup", st);
  report("lookup-random", n, now() - t0);

  phase_start();
  t0 = now();
  long seen = 0;
  for (st = d_keyfrst(0, 0); st == 0; st = d_keynext(0, 0))
    seen++;
  if (seen != n)
    fail("scan", (int)seen);
  report("scan-ordered", n, now() - t0);

  KEY_CHECK_REPORT rep;
  if ((st = key_check(db_global.db_table[0].db_first_file + 1, 0, &rep)) != 0) {
    fprintf(stderr, "%s\n", rep.text);
    fail("check", st);
  }
  printf("tree: %d entries, %d nodes, depth %d\n", rep.entries, rep.nodes, rep.depth);

  phase_start();
  t0 = now();
  for (long i = 0; i < n; i++)
    if ((st = key_delete(0, &vals[(size_t)i], dba_of(vals[(size_t)i]))) != 0)
      fail("delete", st);
  report("delete-random", n, now() - t0);

  phase_start();
  t0 = now();
  for (int32_t v = 0; v < (int32_t)n; v++)
    if ((st = key_insert(0, &v, dba_of(v))) != 0)
      fail("ascending insert", st);
  report("insert-ascending", n, now() - t0);

  d_close();
  std::string cmd = "rm -rf '" + dir + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
