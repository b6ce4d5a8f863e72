/* Record, set and field numbers to global indexes, and address checks. */
#include "frame_fixture.h"
#include "cache/dio.h"
#include "slots/slots.h"

using FrameNumbers = FrameTest;

TEST_F(FrameNumbers, ApplicationNumbersMapIntoTheCurrentDatabase) {
  /* Database 0: records with 2, 3 fields; 1 set. Database 1: records with
   * 1, 4, 2 fields; 2 sets. */
  open_fake({{{2, 3}, 1, "dk"}, {{1, 4, 2}, 2, "ddk"}});
  // The switch to database 1 outlasts the call, so the nrec_check, nset_check and rec_okay calls
  // below, made outside in_call, work on database 1 too.
  ASSERT_EQ(in_call([] { return 0; }, 1), 0);
  // A field number is 1000 times the record type plus the field's position in it. Database 1
  // starts at global record 2 and field 5, so 1002 gives record 2 + 1 = 3 and field 5 + 1 + 2 = 8,
  // the 1 being the first type's only field.
  struct Case { int fld; int status; int rec_index; int fld_index; } fields[] = {
      {1002, 0, 3, 8},    /* third field of the second record type */
      {0, 0, 2, 5},
      {2001, 0, 4, 11},
      {1003, 0, 3, 9},
      {1004, S_INVFLD, 0, 0},  /* beyond the record type's own fields */
      {2002, S_INVFLD, 0, 0},
      {3000, S_INVFLD, 0, 0},
      {-1, S_INVFLD, 0, 0},
      {10000, S_INVFLD, 0, 0},
  };
  for (const Case &c : fields) {
    SCOPED_TRACE(c.fld);
    int32_t ri = -1, fi = -1;
    RECORD_DEF *rd = nullptr;
    FIELD_DEF *fd = nullptr;
    delivered.clear();
    // The lambda captures nothing, so it reaches its arguments through statics. The pointers are
    // set again in each round because ri, fi, rd and fd are new locals every time.
    static int fld;
    fld = c.fld;
    static int32_t *pri, *pfi;
    static RECORD_DEF **prd;
    static FIELD_DEF **pfd;
    pri = &ri; pfi = &fi; prd = &rd; pfd = &fd;
    EXPECT_EQ(in_call([] { return nfld_check(fld, pri, pfi, prd, pfd); }, 1), c.status);
    if (c.status == 0) {
      EXPECT_EQ(ri, c.rec_index);
      EXPECT_EQ(fi, c.fld_index);
      EXPECT_EQ(rd, &db_global.record_table[c.rec_index]);
      EXPECT_EQ(fd, &db_global.field_table[c.fld_index]);
      EXPECT_EQ(fd->fld_rec, c.rec_index);
      EXPECT_TRUE(delivered.empty());
    } else {
      // A refused number leaves the caller's record index unwritten.
      EXPECT_EQ(ri, -1);
      EXPECT_EQ(codes(), std::vector<int>{S_INVFLD});
    }
  }
  // Record numbers start at 10000 within the current database: 10002 is global record 2 + 2 = 4. A
  // bare global index such as 2 is refused.
  struct Num { int num; int status; int index; } recs[] = {
      {10000, 0, 2}, {10002, 0, 4}, {10003, S_INVREC, 0}, {9999, S_INVREC, 0},
      {2, S_INVREC, 0},
  };
  for (const Num &c : recs) {
    SCOPED_TRACE(c.num);
    int32_t index = -1;
    RECORD_DEF *def = nullptr;
    EXPECT_EQ(nrec_check(c.num, &index, &def), c.status);
    if (c.status == 0) {
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(def, &db_global.record_table[c.index]);
    }
  }
  // Database 0 owns set 0, so 20000 maps to global set 1 here.
  Num sets[] = {{20000, 0, 1}, {20001, 0, 2}, {20002, S_INVSET, 0},
                {19999, S_INVSET, 0}, {10000, S_INVSET, 0}};
  for (const Num &c : sets) {
    SCOPED_TRACE(c.num);
    int32_t index = -1;
    SET_DEF *def = nullptr;
    EXPECT_EQ(nset_check(c.num, &index, &def), c.status);
    if (c.status == 0) {
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(def, &db_global.set_table[c.index]);
    }
  }
  // rec_okay answers 1 or 0 and counts from the database's first record type: 3 is refused
  // although global record 3 belongs to database 1.
  EXPECT_EQ(rec_okay(2, nullptr, nullptr), 1);
  EXPECT_EQ(rec_okay(3, nullptr, nullptr), 0);
}

TEST_F(FrameNumbers, RecordTypeWithoutFieldsHasNoFieldNumbers) {
  open_fake({{{0, 1}, 0, "d"}});
  // The count is changed after open_fake, which sums the counts to size field_table. The first
  // type adds no fields, so field 1000 is global field 0.
  db_global.record_table[0].rec_field_count = -1;  /* the system record */
  int32_t ri, fi;
  EXPECT_EQ(nfld_check(0, &ri, &fi, nullptr, nullptr), S_INVFLD);
  EXPECT_EQ(nfld_check(1000, &ri, &fi, nullptr, nullptr), 0);
  EXPECT_EQ(fi, 0);
}

TEST_F(FrameNumbers, NothingOpenRejectsEveryNumber) {
  int32_t index;
  EXPECT_EQ(nrec_check(10000, &index, nullptr), S_INVREC);
  EXPECT_EQ(nset_check(20000, &index, nullptr), S_INVSET);
  EXPECT_EQ(nfld_check(0, &index, &index, nullptr, nullptr), S_INVFLD);
  EXPECT_EQ(check_dba(0x00000001), S_INVADDR);
}

TEST_F(FrameNumbers, AddressMustNameASlotOfADataFile) {
  open_fake({{{1}, 0, "dkd"}, {{1}, 0, "k"}});
  // The top byte of an address is the file and the low 24 bits are the slot: 0x02000000 is slot 0
  // of file 2. Database 0 owns files 0 to 2, of which file 1 is a key file.
  struct Case { DBA dba; int status; } cases[] = {
      {0x00000000, S_INVADDR},  /* null */
      {0x01000001, S_INVADDR},  /* key file */
      {0x03000001, S_INVADDR},  /* file 3 belongs to the next database */
      {0xFF000001, S_INVADDR},
      {0x02000000, S_INVADDR},  /* slot 0 */
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dba);
    EXPECT_EQ(check_dba(c.dba), c.status);
  }
  EXPECT_EQ(null_dba(0), 1);
  EXPECT_EQ(null_dba(0x01000001), 0);
  /* Without the cache module's page-zero bound, a data-file slot passes. */
  int32_t next;
  // The fake files have no page zero to bound the slots, so these checks run only when dio_pznext
  // is not implemented. 0x02FFFFFF is the highest slot number of file 2.
  if (dio_pznext(0, &next) == S_NOTIMPL) {
    EXPECT_EQ(check_dba(0x00000001), 0);
    EXPECT_EQ(check_dba(0x02FFFFFF), 0);
  }
}
