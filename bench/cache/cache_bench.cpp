/*
 * cache_bench: page-cache micro-benchmarks, for comparing later changes.
 *
 *   hits       repeated reads of pages already cached (hint and hash paths)
 *   misses     reads of a working set larger than the pool: each read
 *              evicts (clean victims) and reads one page from the file
 *   alloc      slot allocation from page zero, with and without the delete
 *              chain
 *
 * Usage: cache_bench [iterations]   (default 1000000)
 * Files live in a temporary directory that is removed at the end.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"

static double now(void)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void report(const char *name, long n, double seconds)
{
  printf("%-28s %10ld ops %8.3f s %10.1f ns/op\n", name, n, seconds,
         seconds * 1e9 / (double)n);
}

/* One data file (10 slots of 60 bytes per 1024-byte page) in dir. */
static int setup(const char *dir, int pages)
{
  TASK *t = &db_global;
  taskinit(t);
  cacheinit(&db_cache);
  db_glob_init = 1;
  t->api_depth = 1;
  t->file_count = 1;
  t->file_table = (FILE_DEF *)calloc(2, sizeof(FILE_DEF));
  for (int f = 0; f < 2; f++) {
    FILE_DEF *fd = &t->file_table[f];
    snprintf(fd->file_name, sizeof(fd->file_name), "%s/%s", dir,
             f == 0 ? "data" : "task.log");
    fd->file_type = f == 0 ? 'd' : 'o';
    fd->file_slots = f == 0 ? 10 : 1;
    fd->file_slot_size = f == 0 ? 60 : 1024;
    fd->file_page_size = 1024;
    fd->file_desc = -1;
    fd->file_state = 'c';
  }
  int fd = open(t->file_table[0].file_name, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0)
    return -1;
  int32_t pz[3] = {0, 1, 1};
  char page[1024] = {0};
  memcpy(page, pz, sizeof(pz));
  for (int p = 0; p <= pages; p++)
    if (pwrite(fd, page, sizeof(page), (off_t)p * 1024) != (ssize_t)sizeof(page))
      return -1;
  close(fd);
  t->ov_file = 1;
  t->largest_page = 1024;
  t->file_stats = calloc(1, sizeof(FILE_STATS));
  t->fd_map = (FD_ENTRY *)malloc(20 * sizeof(FD_ENTRY));
  for (int i = 0; i < 20; i++)
    t->fd_map[i] = FD_ENTRY{0, -1};
  t->fd_map_top = 19;
  t->db_count = 1;
  t->db_table = (DB_ENTRY *)calloc(1, sizeof(DB_ENTRY));
  t->db_table[0].db_file_count = 1;
  t->cur_db = 0;
  t->cur_db_entry = &t->db_table[0];
  t->open_mode = OPEN_MODE_EXCLUSIVE;
  db_cache.db_pool.page_count = 64;
  return dio_init();
}

static void teardown(void)
{
  TASK *t = &db_global;
  dio_close(0);
  dio_free(-2);
  free(t->file_table);
  free(t->file_stats);
  free(t->fd_map);
  free(t->db_table);
  t->file_table = NULL;
  t->file_stats = NULL;
  t->fd_map = NULL;
  t->db_table = NULL;
}

int main(int argc, char **argv)
{
  long n = argc > 1 ? atol(argv[1]) : 1000000;
  char dir[] = "/tmp/hydb_bench_XXXXXX";
  if (mkdtemp(dir) == NULL || n < 1)
    return 1;
  const int pages = 256;
  if (setup(dir, pages) != 0) {
    fprintf(stderr, "setup failed: %d\n", db_status);
    return 1;
  }
  char *slot;
  long sink = 0;

  /* Hits: one page (hint), then 32 pages round robin (hash). */
  double t0 = now();
  for (long i = 0; i < n; i++) {
    dio_read(1, &slot, 0);
    sink += slot[0];
  }
  report("hit (same page, hint)", n, now() - t0);
  t0 = now();
  for (long i = 0; i < n; i++) {
    dio_read((DBA)((i % 32) * 10 + 1), &slot, 0);
    sink += slot[0];
  }
  report("hit (32 pages, hash)", n, now() - t0);

  /* Misses: 256 pages through a 64-page pool, each read a miss. */
  long m = n / 20 > 0 ? n / 20 : 1;
  t0 = now();
  for (long i = 0; i < m; i++) {
    dio_read((DBA)((i % pages) * 10 + 1), &slot, 0);
    sink += slot[0];
  }
  report("miss with eviction", m, now() - t0);

  /* Allocation: fresh slots, then reuse of freed slots. */
  long a = n < 1000000 ? n : 1000000;
  int32_t s = 0;
  t0 = now();
  for (long i = 0; i < a; i++)
    dio_pzalloc(0, &s);
  report("slot allocation (next)", a, now() - t0);
  long k = a < pages * 10 ? a : pages * 10;
  for (long i = 0; i < k; i++)
    dio_pzdel(0, (int32_t)i + 1);
  t0 = now();
  for (long i = 0; i < k; i++)
    dio_pzalloc(0, &s);
  report("slot allocation (chain)", k, now() - t0);

  dio_clear(-2);
  teardown();
  char cmd[64];
  snprintf(cmd, sizeof(cmd), "rm -rf '%s'", dir);
  if (system(cmd) != 0)
    return 1;
  return sink == -1 ? 1 : 0;
}
