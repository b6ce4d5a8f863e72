/*
 * record_fixture.h: databases compiled from schema text (hydbc) on real
 * files in a private directory, opened in one-user mode, for the record and
 * scan tests.
 *
 * "rec" (kRecSchema), record types in declaration order:
 *   10000 person  in main, timestamped: one field of every type, a unique
 *                 string key, a duplicate key, a group key, an optional
 *                 unique key and a string as its last field
 *   10001 pet     in main (shares the file with person): a duplicate key
 *                 and a unique compound key over tag and weight (desc)
 *   10002 tally   in other: duplicate keys only, an optional key
 *   10003 system  in other (slot 1 of "rec.d02")
 *   20000 pets    person owns pets, ascending by rank
 *   20001 tallies tally owns tallies, first
 * "aux": one record type, for the per-database scan position.
 */
#ifndef HYDB_TEST_RECORD_FIXTURE_H
#define HYDB_TEST_RECORD_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "record/record.h"
#include "key/key.h"
#include "scratch_db.h"
#include "compile_schema.h"

namespace rectest {

inline const char *kRecSchema = R"(
database rec {
  page 512;
  data file main "rec.d01";
  data file other "rec.d02";
  key file keys "rec.k01";

  record person in main timestamped {
    char    name[16] unique key;
    int16   age duplicate key;
    int32   id;
    long    big;
    uint32  flags;
    float   ratio;
    double  score;
    dba     link;
    byte    blob[6];
    char    grid[2][4];
    char    initial;
    group addr {
      char  city[10];
      int16 zip;
    } key;
    char    nick[8] optional unique key;
    char    note[12];
  }

  record pet in main {
    char    tag[8] duplicate key;
    int32   weight;
    int32   rank;
    compound by_tw (tag, weight desc) unique key;
  }

  record tally in other {
    int32   n duplicate key;
    int32   m;
    char    label[6] optional key;
  }

  system in other;

  set pets ascending {
    owner person;
    member pet by rank;
  }

  set tallies first {
    owner tally;
    member tally;
  }
}
)";

inline const char *kAuxSchema = R"(
database aux {
  data file d "aux.d01";
  record thing { int32 v; }
}
)";

/* API numbers of the rec schema. */
enum {
  PERSON = 10000, PET = 10001, TALLY = 10002, SYSTEM = 10003,
  P_NAME = 0, P_AGE = 1, P_ID = 2, P_BIG = 3, P_FLAGS = 4, P_RATIO = 5,
  P_SCORE = 6, P_LINK = 7, P_BLOB = 8, P_GRID = 9, P_INITIAL = 10,
  P_ADDR = 11, P_CITY = 12, P_ZIP = 13, P_NICK = 14, P_NOTE = 15,
  T_TAG = 1000, T_WEIGHT = 1001, T_RANK = 1002, T_BY_TW = 1003,
  Y_N = 2000, Y_M = 2001, Y_LABEL = 2002,
  PETS = 20000, TALLIES = 20001
};

inline std::vector<int> g_errors;
inline void record_error(int code, const char *) { g_errors.push_back(code); }

/* A record buffer of one record type, filled through the field offsets the
 * loaded dictionary gives (so the test follows the compiler's layout). */
class Rec {
public:
  explicit Rec(int rec, int dbn = 0) : rec_(rec), dbn_(dbn)
  {
    int32_t ri = 0;
    d_recnum(&ri, rec, dbn);
    const RECORD_DEF &rd = db_global.record_table[ri];
    base_ = rd.rec_data_offset;
    bytes_.assign((size_t)(rd.rec_slot_len - rd.rec_data_offset), 0);
  }
  /* Offset of field fld inside the buffer. */
  size_t off(int fld) const { return (size_t)(def(fld).fld_offset - base_); }
  const FIELD_DEF &def(int fld) const
  {
    int32_t fi = 0;
    d_fldnum(&fi, fld, dbn_);
    return db_global.field_table[fi];
  }
  Rec &put(int fld, const void *v, size_t n)
  {
    memcpy(&bytes_[off(fld)], v, n);
    return *this;
  }
  template <class T> Rec &set(int fld, T v) { return put(fld, &v, sizeof v); }
  Rec &str(int fld, const char *s) { return put(fld, s, strlen(s) + 1); }
  template <class T> T get(int fld) const
  {
    T v;
    memcpy(&v, &bytes_[off(fld)], sizeof v);
    return v;
  }
  const char *cstr(int fld) const { return (const char *)&bytes_[off(fld)]; }
  void *data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::vector<unsigned char> &bytes() { return bytes_; }
  bool operator==(const Rec &o) const { return bytes_ == o.bytes_; }

private:
  int rec_, dbn_;
  int16_t base_ = 0;
  std::vector<unsigned char> bytes_;
};

class RecordDb : public hydbtest::ScratchDb {
protected:
  void SetUp() override
  {
    g_errors.clear();
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_rec_", record_error));
    compile(kRecSchema);
    open_new("rec");
  }

  void TearDown() override
  {
    expect_no_holds();
    leave_scratch();
  }

  /* Compiles schema text into dir/<name>.dbd. */
  void compile(const char *text) { hydbtest::compile_schema(dir, text); }

  /* Closes everything and opens "rec" again on the same files. */
  void reopen()
  {
    ASSERT_EQ(d_close(), 0);
    ASSERT_EQ(d_open((dir + "/rec").c_str(), "o"), 0);
  }

  /* Next never-used slot of file f (within database 0). */
  static int32_t next_slot(int f)
  {
    int32_t next = 0;
    EXPECT_EQ(dio_pznext((int16_t)(db_global.db_table[0].db_first_file + f), &next), 0);
    return next;
  }

  /* The key file's checker verdict, entries matched against the records. */
  static ::testing::AssertionResult sound_keys()
  {
    KEY_CHECK_REPORT rep;
    int32_t st = key_check(db_global.db_table[0].db_first_file + 2, KEY_CHECK_RECORDS, &rep);
    if (st == 0)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "key_check " << st << ": " << rep.text;
  }

  static DBA current()
  {
    DBA dba = 0;
    d_crget(&dba, 0);
    return dba;
  }

  /* Copy of the slot bytes of the record at dba (current database). */
  static std::vector<unsigned char> slot_bytes(DBA dba, size_t n)
  {
    char *slot = nullptr;
    EXPECT_EQ(dio_read(dba, &slot, 0), 0);
    return std::vector<unsigned char>(slot, slot + n);
  }

  /* Creates a tally with n and m; returns its address. */
  static DBA tally(int32_t n, int32_t m = 0)
  {
    Rec r(TALLY);
    r.set<int32_t>(Y_N, n).set<int32_t>(Y_M, m);
    EXPECT_EQ(d_fillnew(TALLY, r.data(), 0), 0);
    return current();
  }

  /* Creates a pet; returns its address. */
  static DBA pet(const char *tag, int32_t weight, int32_t rank = 0)
  {
    Rec r(PET);
    r.str(T_TAG, tag).set<int32_t>(T_WEIGHT, weight).set<int32_t>(T_RANK, rank);
    EXPECT_EQ(d_fillnew(PET, r.data(), 0), 0);
    return current();
  }

  /* A person with the given unique name and age. */
  static Rec person(const char *name, int16_t age = 30)
  {
    Rec r(PERSON);
    r.str(P_NAME, name).set<int16_t>(P_AGE, age).str(P_CITY, "Oslo");
    return r;
  }
};

}  // namespace rectest

#endif
