/*
 * frame_fixture.h: what the frame tests share: an error callback that
 * records every delivery, and a stand-in for open that fills the task with
 * small hand-made databases (db_table, scan_table and the dictionary
 * tables), so that the frame's database switch and number checks run on
 * the shapes open produces.
 */
#ifndef HYDB_TEST_FRAME_FIXTURE_H
#define HYDB_TEST_FRAME_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "frame.h"
#include "task.h"
#include "dict/dict.h"
#include "open/open.h"

struct Delivery {
  int code;
  std::string text;
};

class FrameTest : public ::testing::Test {
protected:
  static inline std::vector<Delivery> delivered;

  static void record(int code, const char *text) { delivered_push(code, text); }

public:
  static void delivered_push(int code, const char *text) {
    delivered.push_back({code, text != nullptr ? text : ""});
  }

protected:

  void SetUp() override {
    delivered.clear();
    ASSERT_EQ(d_set_dberr(record), 0);  // first call: initialises the task
  }

  void TearDown() override { close_fake(); }

  /* Shape of one fake database: record types with their field counts,
   * the number of sets and the file types ("d" data, "k" key). */
  struct FakeDb {
    std::vector<int> fields_per_record;
    int sets;
    std::string files;
  };

  /* Opens the databases as open would leave them (mode 2, database 0
   * current and selected). */
  void open_fake(const std::vector<FakeDb> &dbs) {
    TASK *t = &db_global;
    int files = 0, records = 0, fields = 0, sets = 0;
    for (const FakeDb &d : dbs) {
      files += (int)d.files.size();
      records += (int)d.fields_per_record.size();
      for (int n : d.fields_per_record) fields += n;
      sets += d.sets;
    }
    t->db_table = (DB_ENTRY *)calloc(dbs.size(), sizeof(DB_ENTRY));
    t->scan_table = (SCAN_POS *)calloc(dbs.size(), sizeof(SCAN_POS));
    t->file_table = (FILE_DEF *)calloc(files + 1, sizeof(FILE_DEF));
    t->record_table = (RECORD_DEF *)calloc(records + 1, sizeof(RECORD_DEF));
    t->field_table = (FIELD_DEF *)calloc(fields + 1, sizeof(FIELD_DEF));
    t->set_table = (SET_DEF *)calloc(sets + 1, sizeof(SET_DEF));
    int f0 = 0, r0 = 0, d0 = 0, s0 = 0;
    for (size_t i = 0; i < dbs.size(); i++) {
      DB_ENTRY *e = &t->db_table[i];
      const FakeDb &d = dbs[i];
      e->db_first_file = (int16_t)f0;
      e->db_file_count = (int16_t)d.files.size();
      for (char type : d.files) t->file_table[f0++].file_type = type;
      e->db_first_record = (int16_t)r0;
      e->db_record_count = (int16_t)d.fields_per_record.size();
      e->db_first_field = (int16_t)d0;
      for (int n : d.fields_per_record) {
        RECORD_DEF *r = &t->record_table[r0++];
        r->rec_first_field = (int16_t)d0;
        r->rec_field_count = (int16_t)n;
        for (int k = 0; k < n; k++) t->field_table[d0++].fld_rec = (int16_t)(r0 - 1);
      }
      e->db_field_count = (int16_t)(d0 - e->db_first_field);
      e->db_first_set = (int16_t)s0;
      e->db_set_count = (int16_t)d.sets;
      s0 += d.sets;
      snprintf(e->db_name, sizeof(e->db_name), "db%zu", i);
    }
    t->file_count = files;
    t->record_count = records;
    t->field_count = fields;
    t->set_count = sets;
    t->db_count = (int16_t)dbs.size();
    t->open_mode = OPEN_MODE_EXCLUSIVE;
    t->cur_db = 0;
    t->selected_db = 0;
    t->cur_db_entry = &t->db_table[0];
    t->cur_scan = &t->scan_table[0];
  }

  void close_fake() {
    TASK *t = &db_global;
    free(t->db_table);
    free(t->scan_table);
    free(t->file_table);
    free(t->record_table);
    free(t->field_table);
    free(t->set_table);
    t->db_table = nullptr;
    t->scan_table = nullptr;
    t->file_table = nullptr;
    t->record_table = nullptr;
    t->field_table = nullptr;
    t->set_table = nullptr;
    t->file_count = t->record_count = t->field_count = t->set_count = 0;
    t->db_count = 0;
    t->open_mode = OPEN_MODE_NONE;
    t->cur_db_entry = nullptr;
    t->cur_scan = nullptr;
    t->cur_db = t->selected_db = -1;
  }

  /* Codes delivered so far. */
  static std::vector<int> codes() {
    std::vector<int> out;
    for (const Delivery &d : delivered) out.push_back(d.code);
    return out;
  }
};

/* Runs body between db_enter and db_exit as an API function would. */
template <typename F>
int32_t in_call(F body, int32_t dbn = DBN_NONE) {
  int32_t status = db_enter(API_D_DBERR, dbn);
  if (status != 0) return status;
  return db_exit(body());
}

#endif
