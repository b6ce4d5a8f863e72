/*
 * set_fixture.h: databases compiled from schema text (hydbc) on real files
 * in a private directory, opened in one-user mode, for the set, currency
 * and timestamp tests.
 *
 * "sets" (kSetSchema), in declaration order:
 *   10000 system  in main
 *   10001 owner   in main: name (unique key)
 *   10002 item    in main: val, tag
 *   10003 folder  in stamped, timestamped: title
 *   10004 note    in stamped, timestamped: n
 *   10005 plain   in stamped (not timestamped): v
 *   20000 firsts  owner -> item, first
 *   20001 lasts   owner -> item, last
 *   20002 nexts   owner -> item, next
 *   20003 asc     owner -> item, ascending by val
 *   20004 desc    owner -> item, descending by val
 *   20005 owners  system -> owner, first
 *   20006 notes   folder -> note, plain, first, timestamped
 */
#ifndef HYDB_TEST_SET_FIXTURE_H
#define HYDB_TEST_SET_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "record/record.h"
#include "set/set.h"
#include "scratch_db.h"
#include "compile_schema.h"

namespace settest {

inline const char *kSetSchema = R"(
database sets {
  page 512;
  data file main "sets.d01";
  data file stamped "sets.d02";
  key file keys "sets.k01";

  system in main;
  record owner in main { char name[12] unique key; }
  record item in main { int32 val; char tag[8]; }
  record folder in stamped timestamped { char title[8]; }
  record note in stamped timestamped { int32 n; }
  record plain in stamped { int32 v; }

  set firsts first { owner owner; member item; }
  set lasts last { owner owner; member item; }
  set nexts next { owner owner; member item; }
  set asc ascending { owner owner; member item by val; }
  set desc descending { owner owner; member item by val; }
  set owners first { owner system; member owner; }
  set notes first timestamped { owner folder; member note; member plain; }
}
)";

enum {
  SYSTEM = 10000, OWNER = 10001, ITEM = 10002, FOLDER = 10003, NOTE = 10004,
  PLAIN = 10005,
  O_NAME = 1000, I_VAL = 2000, I_TAG = 2001, F_TITLE = 3000, N_N = 4000,
  P_V = 5000,
  FIRSTS = 20000, LASTS = 20001, NEXTS = 20002, ASC = 20003, DESC = 20004,
  OWNERS = 20005, NOTES = 20006
};

inline std::vector<int> g_errors;
inline void record_error(int code, const char *) { g_errors.push_back(code); }

/* Layout of the item record buffer (val at 0, tag at 4, as the compiler
 * places them). */
struct Item {
  int32_t val;
  char tag[8];
};

class SetDb : public hydbtest::ScratchDb {
protected:
  void SetUp() override
  {
    g_errors.clear();
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_set_", record_error));
  }

  void TearDown() override
  {
    expect_no_holds();
    if (db_global.open_mode != OPEN_MODE_NONE) {
      EXPECT_EQ(check_sets(), "");
    }
    leave_scratch();
  }

  /* Compiles schema text into dir/<name>.dbd, opens it alone in mode "o"
   * and initialises its files. */
  void create(const char *text)
  {
    std::string name;
    ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, text, "test.hdb", &name));
    open_new(name);
  }

  /* The set checker over every set of the open database: "" when sound. */
  static std::string check_sets()
  {
    SET_CHECK_REPORT rep;
    int32_t status = set_check_all(&rep);
    if (status == 0)
      return "";
    return status == 1 ? std::string(rep.problem)
                       : "checker failed with " + std::to_string(status);
  }

  static DBA current()
  {
    DBA dba = 0;
    d_crget(&dba, 0);
    return dba;
  }

  static DBA member_of(int set)
  {
    DBA dba = 0;
    d_csmget(set, &dba, 0);
    return dba;
  }

  static DBA owner_of(int set)
  {
    DBA dba = 0;
    d_csoget(set, &dba, 0);
    return dba;
  }

  /* Creates an owner record; it becomes the current record. */
  static DBA make_owner(const char *name)
  {
    char buf[12] = {0};
    strncpy(buf, name, sizeof buf - 1);
    EXPECT_EQ(d_fillnew(OWNER, buf, 0), 0);
    return current();
  }

  /* Creates an item; it becomes the current record. */
  static DBA make_item(int32_t val, const char *tag)
  {
    Item it;
    memset(&it, 0, sizeof it);
    it.val = val;
    strncpy(it.tag, tag, sizeof it.tag - 1);
    EXPECT_EQ(d_fillnew(ITEM, &it, 0), 0);
    return current();
  }

  /* Connects the record at dba under owner in set. The set's current
   * member stays when owner already is the current owner. */
  static int connect(int set, DBA owner, DBA member)
  {
    if (owner_of(set) != owner) {
      EXPECT_EQ(d_csoset(set, &owner, 0), 0);
    }
    EXPECT_EQ(d_crset(&member, 0), 0);
    return d_connect(set, 0);
  }

  /* Tag of the item at dba. */
  static std::string tag_of(DBA dba)
  {
    DBA keep = current();
    Item it;
    memset(&it, 0, sizeof it);
    EXPECT_EQ(d_crset(&dba, 0), 0);
    EXPECT_EQ(d_recread(&it, 0), 0);
    d_crset(&keep, 0);
    return std::string(it.tag);
  }

  /* Tags of the members of owner's occurrence, first to last, walked with
   * d_findnm; also walks back with d_findpm and checks the mirror. The
   * set's currency is restored afterwards. */
  static std::string chain(int set, DBA owner)
  {
    DBA keep_owner = owner_of(set), keep_member = member_of(set);
    DBA keep_record = current();
    EXPECT_EQ(d_csoset(set, &owner, 0), 0);
    std::vector<DBA> fwd, back;
    int status;
    while ((status = d_findnm(set, 0)) == 0)
      fwd.push_back(current());
    EXPECT_EQ(status, S_EOS);
    while ((status = d_findpm(set, 0)) == 0)
      back.insert(back.begin(), current());
    EXPECT_EQ(status, S_EOS);
    EXPECT_EQ(fwd, back) << "next and prev disagree";
    std::string out;
    for (DBA m : fwd)
      out += (out.empty() ? "" : " ") + tag_of(m);
    d_csoset(set, &keep_owner, 0);
    if (keep_member != 0)
      d_csmset(set, &keep_member, 0);
    d_crset(&keep_record, 0);
    return out;
  }

  static int32_t count_of(int set, DBA owner)
  {
    DBA keep = owner_of(set);
    EXPECT_EQ(d_csoset(set, &owner, 0), 0);
    int32_t n = -1;
    EXPECT_EQ(d_members(set, &n, 0), 0);
    d_csoset(set, &keep, 0);
    return n;
  }
};

}  // namespace settest

#endif
