/*
 * cache_fixture.h: sets the task up the way database open would, for the
 * cache tests: one or two databases whose files live in a private temporary
 * directory (file_table with resolved names, the log file's entry last,
 * file_count, the per-file statistics table, the descriptor map, db_table),
 * then dio_init. Every test ends by checking that no page hold and no
 * descriptor is left behind and that the cache is consistent.
 */
#ifndef HYDB_TEST_CACHE_FIXTURE_H
#define HYDB_TEST_CACHE_FIXTURE_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "os/os.h"
#include "os_faults.h"
#include "scratch_dir.h"

struct FileSpec {
  char type;                /* 'd' or 'k' */
  int16_t slots, slot_size, page_size, flags;
};

/* A data file of 10 slots of 60 bytes in 1024-byte pages, and a key file. */
inline const FileSpec kData = {'d', 10, 60, 1024, 0};
inline const FileSpec kKey = {'k', 20, 40, 1024, 0};

/* Errors delivered at once (-900 and the like) land here. */
inline int32_t g_delivered = 0;
inline void record_error(int code, const char *) { g_delivered = code; }

class CacheTest : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<FileSpec> specs;

  void SetUp() override
  {
    dir = make_scratch_dir("hydb_cache_");
    ASSERT_FALSE(dir.empty());
    taskinit(&db_global);
    cacheinit(&db_cache);
    db_glob_init = 1;
    /* Inside a call: errors are recorded, not delivered. */
    db_global.api_depth = 1;
    db_global.err_handler = record_error;
    g_delivered = 0;
    memset(&dio_stats, 0, sizeof(dio_stats));
    os_fault_reset();
  }

  void TearDown() override
  {
    TASK *t = &db_global;
    EXPECT_EQ(dio_holds(), 0) << "a page hold was left behind";
    EXPECT_EQ(dio_check(), 0);
    for (int32_t f = 0; t->file_table != NULL && f <= t->file_count; f++)
      dio_close(f);
    EXPECT_EQ(t->open_files, 0) << "a descriptor was left behind";
    dio_free(-2);
    free_tables();
    t->err = DBERR_REC{};
    remove_scratch_dir(dir);
  }

  /* Builds the task's tables for databases of the given files (db_sizes:
   * file counts per database) and creates the files with a fresh page zero.
   * mode: open_mode (1 shared, 2 one-user). */
  void open_dbs(const std::vector<FileSpec> &files,
                const std::vector<int> &db_sizes, int mode = 2,
                int dbpages = 17, int ovpages = 5)
  {
    TASK *t = &db_global;
    specs = files;
    int n = (int)files.size();
    t->file_count = n;
    t->file_table = (FILE_DEF *)calloc((size_t)n + 1, sizeof(FILE_DEF));
    t->largest_page = 0;
    for (int f = 0; f <= n; f++) {
      FILE_DEF *fd = &t->file_table[f];
      if (f < n) {
        snprintf(fd->file_name, sizeof(fd->file_name), "%s/file%d", dir.c_str(), f);
        fd->file_type = files[f].type;
        fd->file_slots = files[f].slots;
        fd->file_slot_size = files[f].slot_size;
        fd->file_page_size = files[f].page_size;
        fd->file_flags = files[f].flags;
        if (files[f].page_size > t->largest_page)
          t->largest_page = files[f].page_size;
        create_file(f);
      } else {
        snprintf(fd->file_name, sizeof(fd->file_name), "%s/task.log", dir.c_str());
        fd->file_type = 'o';
        fd->file_slots = 1;
        fd->file_slot_size = 1024;
        fd->file_page_size = 1024;
        fd->file_flags = 0x100;
        int lf = open(fd->file_name, O_RDWR | O_CREAT, 0666);
        ASSERT_GE(lf, 0);
        close(lf);
      }
      fd->file_desc = -1;
      fd->file_state = 'c';
    }
    t->ov_file = n;
    t->file_stats = calloc((size_t)n, sizeof(FILE_STATS));
    t->fd_map = (FD_ENTRY *)malloc(20 * sizeof(FD_ENTRY));
    for (int i = 0; i < 20; i++)
      t->fd_map[i] = FD_ENTRY{0, -1};
    t->fd_map_top = 19;
    t->db_count = (int16_t)db_sizes.size();
    t->db_table = (DB_ENTRY *)calloc(db_sizes.size(), sizeof(DB_ENTRY));
    int first = 0;
    for (size_t d = 0; d < db_sizes.size(); d++) {
      t->db_table[d].db_first_file = (int16_t)first;
      t->db_table[d].db_file_count = (int16_t)db_sizes[d];
      snprintf(t->db_table[d].db_name, DB_NAME_LEN, "db%zu", d);
      first += db_sizes[d];
    }
    t->cur_db = 0;
    t->selected_db = 0;
    t->cur_db_entry = &t->db_table[0];
    t->open_mode = mode;
    if (mode == 1) {
      t->file_lock_count = (int32_t *)calloc((size_t)n, sizeof(int32_t));
      t->file_excl_count = (int32_t *)calloc((size_t)n, sizeof(int32_t));
      t->file_keep_count = (int32_t *)calloc((size_t)n, sizeof(int32_t));
    }
    db_cache.db_pool.page_count = (int16_t)dbpages;
    db_cache.ov_pool.page_count = (int16_t)ovpages;
    t->old_file_count = 0;
    ASSERT_EQ(dio_init(), 0);
  }

  void free_tables()
  {
    TASK *t = &db_global;
    free(t->file_table);
    free(t->file_stats);
    free(t->fd_map);
    free(t->db_table);
    free(t->file_lock_count);
    free(t->file_excl_count);
    free(t->file_keep_count);
    t->file_table = NULL;
    t->file_stats = NULL;
    t->fd_map = NULL;
    t->db_table = NULL;
    t->cur_db_entry = NULL;
    t->file_lock_count = t->file_excl_count = t->file_keep_count = NULL;
    t->file_count = 0;
    t->db_count = 0;
  }

  std::string path(int f) const { return db_global.file_table[f].file_name; }

  /* A fresh file: page zero only (key files also an empty root page 1). */
  void create_file(int f)
  {
    const FileSpec &s = specs[f];
    std::vector<char> page0((size_t)s.page_size, 0);
    int32_t pz[3];
    if (s.type == 'k') {
      pz[0] = -1; pz[1] = 2; pz[2] = 0;
    } else {
      pz[0] = 0; pz[1] = 1; pz[2] = 1;
    }
    memcpy(page0.data(), pz, sizeof(pz));
    write_bytes(f, 0, page0.data(), page0.size());
    if (s.type == 'k') {
      std::vector<char> root((size_t)s.page_size, 0);
      int32_t minus1 = -1;
      memcpy(root.data() + 6, &minus1, 4);
      write_bytes(f, s.page_size, root.data(), root.size());
    }
  }

  void write_bytes(int f, off_t off, const void *buf, size_t len)
  {
    int fd = open(db_global.file_table[f].file_name, O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, buf, len, off), (ssize_t)len);
    close(fd);
  }

  std::vector<char> read_bytes(int f, off_t off, size_t len)
  {
    std::vector<char> b(len, 0);
    int fd = open(db_global.file_table[f].file_name, O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, b.data(), len, off), (ssize_t)len);
    close(fd);
    return b;
  }

  off_t file_size(int f)
  {
    struct stat st;
    if (stat(db_global.file_table[f].file_name, &st) != 0)
      return -1;
    return st.st_size;
  }

  /* Writes page zero's first 12 bytes of file f on disk. */
  void set_pz(int f, int32_t dchain, int32_t next, uint32_t ts)
  {
    int32_t pz[3] = {dchain, next, (int32_t)ts};
    write_bytes(f, 0, pz, sizeof(pz));
  }

  /* The code of the pending error (internal codes unfolded); clears it. */
  int32_t take_err()
  {
    DBERR_REC *e = &db_global.err;
    int32_t code = (e->err_code == S_SYSERR && e->err_aux != 0) ? e->err_aux
                                                                : e->err_code;
    if (code == 0)
      code = g_delivered;
    *e = DBERR_REC{};
    g_delivered = 0;
    return code;
  }

  static DBA dba(int rel_file, int slot)
  {
    return ((DBA)rel_file << 24) | (DBA)slot;
  }
};

#endif
