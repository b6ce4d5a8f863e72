/*
 * key_fixture.h: a database on real files in a private directory for the
 * key tests, opened in one-user mode through the public API.
 *
 * "tree" (tree_dict): record item (data file 0) with
 *   field 0  num   i @8   duplicates key, key file 1, prefix 0
 *   field 1  code  i @12  unique key,     key file 1, prefix 1
 *   field 2  name  c[8] @16 duplicates optional key (number 1), key file 2
 * Key file 1 has max_slots slots of 14 bytes in a small page, so that small trees split, borrow and merge; key file 2 is
 * roomy. The slot header is 6 bytes and the optional-key bits follow at 6.
 */
#ifndef HYDB_TEST_KEY_FIXTURE_H
#define HYDB_TEST_KEY_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "hydb.h"
#include "dbd_builder.h"
#include "scratch_db.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"

namespace keytest {

inline std::vector<int> g_errors;
inline void record_error(int code, const char *) { g_errors.push_back(code); }

inline dbd::Dbd tree_dict(int16_t max_slots, int16_t data_page = 1024)
{
  dbd::Dbd d;
  d.page_size = data_page;
  /* A page zero needs at least 128 bytes; the slots of a node use the
   * first 10 + max_slots x 14 of them. */
  int16_t kpage = (int16_t)(10 + max_slots * 14 < 128 ? 128 : 10 + max_slots * 14);
  d.files = {{"tree.dat", 'd', (int16_t)((data_page - 4) / 24), 24, data_page, 0},
             {"tree.k1", 'k', max_slots, 14, kpage, 0},
             {"tree.k2", 'k', 20, 18, 512, 0}};
  d.recs = {{0, 24, 8, 0, 3, 0}};
  d.flds = {{'d', 'i', 4, 0, 0, 0, 1, 0, 8, 0, 0},
            {'u', 'i', 4, 0, 0, 0, 1, 1, 12, 0, 0},
            {'d', 'c', 8, 8, 0, 0, 2, 2, 16, 0, 1 << 10}};
  return d;
}

class KeyDb : public hydbtest::ScratchDb {
 protected:
  void SetUp() override
  {
    g_errors.clear();
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_key_", record_error));
  }

  void TearDown() override
  {
    expect_no_holds();
    leave_scratch();
  }

  /* Writes name.dbd, opens it in mode "o" and initialises its files. */
  void open_db(const std::string &name, const dbd::Dbd &d)
  {
    ASSERT_TRUE(dbd::write(dir + "/" + name + ".dbd", d));
    open_new(name);
  }

  /* Zeroed lock tables (file_lock_count, file_excl_count) for tests that
   * play shared mode in place; false when memory is short. */
  static bool zero_lock_tables()
  {
    TASK *t = &db_global;
    size_t bytes = sizeof(int32_t) * (size_t)t->file_count;
    for (int32_t **locks : {&t->file_lock_count, &t->file_excl_count}) {
      if (*locks == nullptr)
        *locks = (int32_t *)d_alloc((uint32_t)bytes);
      if (*locks == nullptr)
        return false;
      memset(*locks, 0, bytes);
    }
    return true;
  }

  /* Global key file number of file f of database 0. */
  static int32_t kfile(int32_t f) { return db_global.db_table[0].db_first_file + f; }

  /* The checker's verdict, with its description on failure. */
  static ::testing::AssertionResult sound(int32_t file, int32_t flags = 0)
  {
    KEY_CHECK_REPORT rep;
    int32_t st = key_check(file, flags, &rep);
    if (st == 0)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "key_check " << st << ": " << rep.text;
  }
};

}  // namespace keytest

#endif
