/*
 * dict_fixture.h: what the dictionary tests share: a private temporary
 * directory, and a stand-in for the part of open that precedes inittab
 * (db_count, db_table and scan_table with the names and directories of the
 * new databases), so that the loader runs exactly as open calls it.
 */
#ifndef HYDB_TEST_DICT_FIXTURE_H
#define HYDB_TEST_DICT_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "dbd_builder.h"

#include "task.h"
#include "frame.h"
#include "dict/dict.h"
#include "open/open.h"
#include "scratch_dir.h"

class DictTest : public ::testing::Test {
protected:
  std::string dir;
  /* Codes delivered to the error callback, in order. */
  static inline std::vector<int> reported;

  void SetUp() override
  {
    dir = make_scratch_dir("hydb_dict_");
    ASSERT_FALSE(dir.empty());
    taskinit(&db_global);
    db_glob_init = 1;
    reported.clear();
    db_global.err_handler = [](int code, const char *) {
      reported.push_back(code);
    };
  }

  void TearDown() override
  {
    free_all();
    remove_scratch_dir(dir);
  }

  std::string path(const std::string &name) const { return dir + "/" + name; }

  /* Writes d as <dir>/<name>.dbd. */
  void put(const std::string &name, const dbd::Dbd &d)
  {
    ASSERT_TRUE(dbd::write(path(name + ".dbd"), d));
  }

  /* Appends databases named names[i] (a name with an optional directory,
   * as open receives it) and runs inittab; returns its status. */
  int32_t load(const std::vector<std::string> &names)
  {
    TASK *t = &db_global;
    int32_t prev = t->db_count;
    int32_t count = prev + (int32_t)names.size();
    grow(&t->db_table, prev, count, sizeof(DB_ENTRY));
    grow(&t->scan_table, prev, count, sizeof(SCAN_POS));
    for (size_t i = 0; i < names.size(); i++) {
      DB_ENTRY *db = &t->db_table[prev + i];
      const std::string &n = names[i];
      size_t slash = n.rfind('/');
      std::string p = slash == std::string::npos ? "" : n.substr(0, slash + 1);
      std::string b = slash == std::string::npos ? n : n.substr(slash + 1);
      snprintf(db->db_path, sizeof db->db_path, "%s", p.c_str());
      snprintf(db->db_name, sizeof db->db_name, "%s", b.c_str());
    }
    t->prev_db_count = prev;
    t->db_count = (int16_t)count;
    t->open_mode = OPEN_MODE_EXCLUSIVE;
    return load_tables();
  }

  /* Loads databases from the test directory by name. */
  int32_t load_here(const std::vector<std::string> &names)
  {
    std::vector<std::string> full;
    for (const std::string &n : names)
      full.push_back(path(n));
    return load(full);
  }

  /* Frees every table the loader and this fixture built; counts to 0. */
  static void free_all()
  {
    TASK *t = &db_global;
    void **tables[] = {
        (void **)&t->db_table, (void **)&t->scan_table,
        (void **)&t->file_table, &t->file_stats, (void **)&t->record_table,
        (void **)&t->field_table, (void **)&t->set_table,
        (void **)&t->member_table, (void **)&t->sort_table,
        (void **)&t->key_table, (void **)&t->cur_owner,
        (void **)&t->cur_member, (void **)&t->owner_stamp,
        (void **)&t->member_stamp, (void **)&t->set_stamp,
        (void **)&t->fd_map};
    for (void **p : tables)
      d_free(p);
    t->db_count = 0;
    t->prev_db_count = 0;
    t->file_count = t->record_count = t->field_count = t->set_count = 0;
    t->member_count = t->sort_count = t->key_count = 0;
    t->largest_page = 0;
    t->cur_db = t->selected_db = -1;
    t->cur_db_entry = nullptr;
    t->cur_scan = nullptr;
    t->open_mode = OPEN_MODE_NONE;
  }

private:
  template <typename T>
  static void grow(T **table, int32_t old_count, int32_t count, size_t size)
  {
    void *block = d_alloc((uint32_t)(count * size));
    ASSERT_NE(block, nullptr);
    memset(block, 0, count * size);
    if (*table != nullptr)
      memcpy(block, *table, old_count * size);
    d_free((void **)table);
    *table = (T *)block;
  }
};

/* Independent check of what later modules rely on after a load: every
 * reference stays inside its table, every field inside its slot, every slot
 * inside its page. */
inline void expect_references_inside(const TASK *t, int32_t dbn)
{
  const DB_ENTRY *db = &t->db_table[dbn];
  int32_t ff = db->db_first_file, nf = db->db_file_count;
  for (int32_t r = db->db_first_record;
       r < db->db_first_record + db->db_record_count; r++) {
    const RECORD_DEF *rec = &t->record_table[r];
    ASSERT_GE(rec->rec_file, ff);
    ASSERT_LT(rec->rec_file, ff + nf);
    const FILE_DEF *f = &t->file_table[rec->rec_file];
    ASSERT_LE(4 + f->file_slots * f->file_slot_size, f->file_page_size);
    ASSERT_LE(rec->rec_slot_len, f->file_slot_size);
    for (int32_t k = 0; k < rec->rec_field_count; k++) {
      const FIELD_DEF *fld = &t->field_table[rec->rec_first_field + k];
      ASSERT_LT(rec->rec_first_field + k, t->field_count);
      if (fld->fld_type != 'k') {
        ASSERT_LE(fld->fld_offset + fld->fld_len, rec->rec_slot_len);
      }
      if (fld->fld_key != 'n') {
        const FILE_DEF *kf = &t->file_table[fld->fld_keyfile];
        ASSERT_EQ(kf->file_type, 'k');
        ASSERT_LE(10 + kf->file_slots * kf->file_slot_size, kf->file_page_size);
        ASSERT_LE(fld->fld_len + 10, kf->file_slot_size);
      }
    }
  }
  for (int32_t s = 0; s < t->set_count; s++) {
    const SET_DEF *set = &t->set_table[s];
    ASSERT_LT(set->set_owner, t->record_count);
    ASSERT_LE(set->set_link_offset + 12, t->record_table[set->set_owner].rec_slot_len);
    for (int32_t m = 0; m < set->set_member_count; m++) {
      const MEMBER_DEF *mem = &t->member_table[set->set_first_member + m];
      ASSERT_LE(mem->mem_link_offset + 12, t->record_table[mem->mem_rec].rec_slot_len);
      for (int32_t k = 0; k < mem->mem_sort_count; k++)
        ASSERT_LT(t->sort_table[mem->mem_first_sort + k].sort_field, t->field_count);
    }
  }
  for (int32_t k = 0; k < t->key_count; k++) {
    const KEY_DEF *kd = &t->key_table[k];
    ASSERT_LT(kd->kd_component, t->field_count);
    ASSERT_LE(kd->kd_offset + t->field_table[kd->kd_component].fld_len,
              t->field_table[kd->kd_field].fld_len);
  }
}

/* A small deterministic generator, so that a failure can be replayed. */
struct Rng {
  uint32_t s;
  uint32_t next() { s = s * 1103515245u + 12345u; return s >> 8; }
  uint32_t below(uint32_t n) { return next() % n; }
};

#endif
