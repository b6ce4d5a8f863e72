/*
 * compare_test.cpp: fldcmp over every field type, groups and compound keys,
 * the country table (d_mapchar, case folding, expansions, the "zolta.ctb"
 * file) and the case-insensitive string routines.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "compare/compare.h"
#include "scratch_dir.h"
#include "config/config.h"
#include "dict/dict.h"
#include "frame.h"
#include "task.h"

namespace {

// Calls the comparison routines directly, with field definitions made by hand instead of a
// compiled dictionary. Most cases go through CompareTest::cmp, which reduces the result to its
// sign; compound and group fields also need the tables that a test hangs into db_global. The
// country table is global as well and changes how strings compare, so TearDown drops it together
// with the table pointers. Error codes arrive in the vector below through the d_set_dberr
// callback, which lets a test tell a quiet result of 0 from a reported one.
std::vector<int> reported;

void record_error(int code, const char *) { reported.push_back(code); }

// The routines promise a sign rather than a fixed size, so the expectations are written as -1, 0
// and 1.
int sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Members without a parameter are cleared by the memset, so fldcmp never sees leftover stack
// bytes. In the cases below, flag 0x04 selects the unsigned comparison and 0x02 marks the elements
// of a group.
FIELD_DEF field(char type, int16_t len, int16_t d0 = 0, int16_t d1 = 0, int16_t flags = 0,
                int16_t offset = 0)
{
  FIELD_DEF f;
  memset(&f, 0, sizeof f);
  f.fld_key = 'n';
  f.fld_type = type;
  f.fld_len = len;
  f.fld_dims[0] = d0;
  f.fld_dims[1] = d1;
  f.fld_flags = flags;
  f.fld_offset = offset;
  return f;
}

// Appends each value in the machine's own byte order, as it would lie in a record, with no padding
// between values.
template <typename T>
std::string bytes(std::initializer_list<T> values)
{
  std::string s;
  for (T v : values)
    s.append((const char *)&v, sizeof v);
  return s;
}

// The file number takes the top 8 bits and the slot the low 24, so dba(1, 9) is 0x01000009. A slot
// above 0xFFFFFF would spill into the file number.
DBA dba(uint32_t file, uint32_t slot) { return (file << 24) | slot; }

class CompareTest : public ::testing::Test {
protected:
  void SetUp() override {
    reported.clear();
    ASSERT_EQ(d_set_dberr(record_error), 0);
  }
  // The field and key tables are local arrays of a test, so the global pointers must be cleared
  // before they dangle. A country table left behind would alter string comparisons in the next
  // test.
  void TearDown() override {
    ctbl_free(0);
    db_global.field_table = nullptr;
    db_global.field_count = 0;
    db_global.key_table = nullptr;
    db_global.key_count = 0;
  }

  /* fldcmp on copies placed one byte off alignment. */
  static int cmp(const FIELD_DEF &f, const std::string &a, const std::string &b) {
    // The added character shifts the value to an odd address. Fields do lie that way: the 5-byte
    // group elements used below put the second element's short at offset 5.
    std::string pa = "#" + a, pb = "#" + b;
    return sign(fldcmp(&f, pa.data() + 1, pb.data() + 1));
  }
};

TEST_F(CompareTest, ScalarsAndArraysByType)
{
  struct Case {
    const char *what;
    FIELD_DEF f;
    std::string a, b;
    int expect;
  };
  // The explicit length keeps the bytes after the NUL, which a plain literal conversion would cut
  // off. The strings differ only there.
  const std::string abc_x("abc\0x", 5), abc_y("abc\0y", 5);
  // The bytes 0x8000 are -32768 as a signed short, below 1, but 32768 as an unsigned one, above
  // it. Likewise 0x90 is -112 or 144 against 97 for 'a'. File 200 sets the top bit of the address
  // and must still sort after file 5. A one-dimensional string ends at the NUL, so abc_x equals
  // abc_y; with two dimensions all 5 bytes count and x sorts before y.
  const Case cases[] = {
      {"short signed", field('s', 2), bytes<int16_t>({(int16_t)0x8000}), bytes<int16_t>({1}), -1},
      {"short unsigned", field('s', 2, 0, 0, 0x04), bytes<int16_t>({(int16_t)0x8000}),
       bytes<int16_t>({1}), 1},
      {"short equal", field('s', 2), bytes<int16_t>({7}), bytes<int16_t>({7}), 0},
      {"int array, second element decides", field('i', 12, 3), bytes<int32_t>({5, -2, 9}),
       bytes<int32_t>({5, 3, 0}), -1},
      {"int array equal", field('i', 12, 3), bytes<int32_t>({5, 3, 0}), bytes<int32_t>({5, 3, 0}), 0},
      {"long unsigned", field('l', 4, 0, 0, 0x04), bytes<int32_t>({-1}), bytes<int32_t>({1}), 1},
      {"long signed", field('l', 4), bytes<int32_t>({-1}), bytes<int32_t>({1}), -1},
      {"2-d short array", field('s', 8, 2, 2), bytes<int16_t>({1, 2, 3, 4}),
       bytes<int16_t>({1, 2, 3, 5}), -1},
      {"float", field('f', 4), bytes<float>({1.5f}), bytes<float>({-2.0f}), 1},
      {"double", field('F', 8), bytes<double>({-1e300}), bytes<double>({1e-300}), -1},
      {"address slot", field('d', 4), bytes<DBA>({dba(1, 9)}), bytes<DBA>({dba(1, 10)}), -1},
      {"address file", field('d', 4), bytes<DBA>({dba(200, 1)}), bytes<DBA>({dba(5, 9)}), 1},
      {"char scalar signed", field('c', 1), "\x90", "a", -1},
      {"char scalar unsigned", field('c', 1, 0, 0, 0x04), "\x90", "a", 1},
      {"string strncmp", field('c', 5, 5), abc_x, abc_y, 0},
      {"string by byte value", field('c', 5, 5), std::string("ABC\0\0", 5),
       std::string("abc\0\0", 5), -1},
      {"unsigned string stops at NUL", field('c', 5, 5, 0, 0x04), abc_x, abc_y, 0},
      {"unsigned string high bytes", field('c', 3, 3, 0, 0x04), "a\xf0", "a\x10", 1},
      {"array of strings compares every byte", field('c', 5, 1, 5), abc_x, abc_y, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cmp(c.f, c.a, c.b), c.expect);
    // Swapping the operands must flip the sign, which catches a comparison that looks at one side
    // only.
    EXPECT_EQ(cmp(c.f, c.b, c.a), -c.expect);
  }
  EXPECT_TRUE(reported.empty());
}

TEST_F(CompareTest, AddressComparisonReturnsFileDifference)
{
  DBA a = dba(2, 500), b = dba(5, 1);
  // Different files give the difference of the file numbers, 2 - 5 = -3, whatever the slots are.
  // Within one file the result is -1, 0 or 1, not the slot distance.
  EXPECT_EQ(ADDRcmp(&a, &b), -3);
  EXPECT_EQ(ADDRcmp(&b, &a), 3);
  DBA c = dba(5, 0xFFFFFF);
  EXPECT_EQ(ADDRcmp(&b, &c), -1);
  EXPECT_EQ(ADDRcmp(&c, &c), 0);
}

TEST_F(CompareTest, UnknownTypeIsAnInternalError)
{
  FIELD_DEF f = field('z', 4);
  // The operands differ, so 0 comes from the rejected type and not from equal bytes; the error is
  // reported exactly once.
  EXPECT_EQ(fldcmp(&f, "abcd", "abce"), 0);
  EXPECT_EQ(reported, std::vector<int>{S_SYSERR});
}

TEST_F(CompareTest, GroupsAndCompoundKeys)
{
  /* Field table: 0 group of 2 elements {short at 0, char[3] at 2} (5
   * bytes each, group at slot offset 10); 1, 2 its elements; 3 a plain
   * int; 4 a compound key over (field 3 at 0, field 2 at 4). */
  FIELD_DEF table[5] = {
      field('g', 10, 2, 0, 0, 10),      field('s', 2, 0, 0, 0x02, 10),
      field('c', 3, 3, 0, 0x02, 12),    field('i', 4, 0, 0, 0, 20),
      field('k', 7, 0, 0, 0, 0),
  };
  // Each entry holds the compound field, its component field, the component's offset in the key
  // and its order. The third entry belongs to field 9 and so ends the list for field 4.
  KEY_DEF keys[3] = {{4, 3, 0, 'a'}, {4, 2, 4, 'd'}, {9, 1, 0, 'a'}};
  db_global.field_table = table;
  db_global.field_count = 5;
  db_global.key_table = keys;
  db_global.key_count = 3;

  // Takes 3 bytes of the text, including its NUL, so an element is always 2 + 3 = 5 bytes long.
  auto elem = [](int16_t n, const char *s) { return bytes<int16_t>({n}) + std::string(s, 3); };
  struct Case {
    const char *what;
    int fld;
    std::string a, b;
    int expect;
  };
  // The first difference decides: with strings ab and aa in the first element the result is 1,
  // although the second element has 0 against 9. The second key component is marked 'd', yet ab
  // against ac still gives -1, so fldcmp leaves the descending order to its caller.
  const Case cases[] = {
      {"group equal", 0, elem(1, "ab") + elem(2, "cd"), elem(1, "ab") + elem(2, "cd"), 0},
      {"group first element short", 0, elem(1, "zz") + elem(0, "aa"), elem(2, "aa") + elem(0, "aa"),
       -1},
      {"group first element string", 0, elem(1, "ab") + elem(0, "aa"),
       elem(1, "aa") + elem(9, "aa"), 1},
      {"group second element", 0, elem(1, "ab") + elem(3, "aa"), elem(1, "ab") + elem(4, "aa"), -1},
      {"compound first component", 4, bytes<int32_t>({-5}) + "zz", bytes<int32_t>({7}) + "aa", -1},
      {"compound second component, not descending", 4, bytes<int32_t>({7}) + "ab",
       bytes<int32_t>({7}) + "ac", -1},
      {"compound equal", 4, bytes<int32_t>({7}) + "ab", bytes<int32_t>({7}) + "ab", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Passes the table entry by reference, not a copy, so fldcmp receives an address inside
    // db_global.field_table and can relate the field to its neighbours.
    EXPECT_EQ(cmp(table[c.fld], c.a, c.b), c.expect);
  }

  /* Damaged compound entries (component out of range, a component that is
   * itself compound) are skipped instead of followed. */
  KEY_DEF bad[2] = {{4, 99, 0, 'a'}, {4, 4, 0, 'a'}};
  db_global.key_table = bad;
  db_global.key_count = 2;
  EXPECT_EQ(cmp(table[4], "abcdefg", "gfedcba"), 0);
  // This definition stands outside the field table and carries 50 where table[4] has 0, beyond the
  // two key entries. It too must compare equal without an error.
  FIELD_DEF loose = field('k', 4, 0, 0, 0, 50);
  EXPECT_EQ(cmp(loose, "abcd", "dcba"), 0);
  EXPECT_TRUE(reported.empty());
}

TEST_F(CompareTest, IgnoreCaseOptionThroughTheCountryTable)
{
  FIELD_DEF f = field('c', 8, 8);
  const std::string upper("HELLO\0\0\0", 8), lower("hello\0\0\0", 8);
  // In byte order 'H' (0x48) comes before 'h' (0x68).
  EXPECT_LT(cmp(f, upper, lower), 0);  // byte order without a table
  ASSERT_EQ(d_on_opt(IGNORECASE), 0);
  EXPECT_TRUE(db_global.options & IGNORECASE);
  EXPECT_EQ(cmp(f, upper, lower), 0);
  EXPECT_EQ(cmp(f, "hellp", upper), 1);
  ASSERT_EQ(d_off_opt(IGNORECASE), 0);
  EXPECT_FALSE(db_global.options & IGNORECASE);
  // Switching the option off restores the case-sensitive order but does not release the table;
  // ctbl_free does that.
  EXPECT_TRUE(db_global.ctbl_active);  // the table stays in use
  EXPECT_LT(cmp(f, upper, lower), 0);
  // ctbl_free hands back its argument, so a caller can release the table and return a status in
  // one expression.
  EXPECT_EQ(ctbl_free(7), 7);
  EXPECT_FALSE(db_global.ctbl_active);
  EXPECT_EQ(db_global.ctbl, nullptr);
}

TEST_F(CompareTest, ExpansionsAndSubSort)
{
  /* 0xC6 sorts as "AE" and after it; 0xC4 sorts as "A" with sub-sort 2. */
  ASSERT_EQ(d_mapchar(0xC6, 'E', "AE", 1), 0);
  ASSERT_EQ(d_mapchar(0xC4, 'A', "A", 2), 0);
  EXPECT_TRUE(db_global.ctbl_active);
  struct Case {
    const char *a, *b;
    int expect;
  };
  // Sort characters are compared first and the sub-sort breaks a tie: 0xC6 against AE ties and
  // then sorts after it, while against AF the E already decides for -1. The literal "\xC6" "B" is
  // split because B is a hex digit and would otherwise join the escape.
  const Case cases[] = {
      {"\xC6", "AE", 1},     {"AE", "\xC6", -1},   {"\xC6" "B", "AEB", 1},
      {"\xC6", "AF", -1},    {"\xC6", "B", -1},    {"\xC6", "\xC6", 0},
      {"\xC4", "A", 1},      {"\xC4", "B", -1},    {"A\xC4", "AA", 1},
      {"AB", "A", 1},        {"", "A", -1},        {"", "", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sign(ctblcmp(c.a, c.b, 10)), c.expect) << c.a << " vs " << c.b;

  /* Values of exactly n bytes without a NUL: the expansion looks no further
   * than the bound. */
  unsigned char *a = (unsigned char *)malloc(1), *b = (unsigned char *)malloc(1);
  // With a bound of 1, 0xC6 stands for A and E against a lone A, hence 1. The one-byte heap blocks
  // let a memory checker see a read beyond the bound.
  a[0] = 0xC6;
  b[0] = 'A';
  EXPECT_EQ(sign(ctblcmp(a, b, 1)), 1);
  EXPECT_EQ(sign(ctblcmp(b, a, 1)), -1);
  free(a);
  free(b);

  // A sort string holds at most two characters. The refused call must leave the entry untouched,
  // so ct_sort1 is still 0. Without a sort string, as for 'y' below, the mapping and sub-sort are
  // stored all the same.
  EXPECT_EQ(d_mapchar('x', 'x', "abc", 0), S_BADCTBSORT);
  EXPECT_EQ(reported, std::vector<int>{S_BADCTBSORT});
  EXPECT_EQ(db_global.ctbl['x'].ct_sort1, 0);
  EXPECT_EQ(d_mapchar('y', 'Y', nullptr, 3), 0);
  EXPECT_EQ(db_global.ctbl['y'].ct_map, 'Y');
  EXPECT_EQ(db_global.ctbl['y'].ct_sub, 3);
}

// Adds a directory of its own for zolta.ctb and points the engine at it with d_ctbpath. The base
// TearDown does not touch the IGNORECASE option, which a file can switch on, so this one clears
// it.
class CompareCtbFileTest : public CompareTest {
protected:
  std::string dir;
  void SetUp() override {
    CompareTest::SetUp();
    dir = make_scratch_dir("hydb_ctb_");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(d_ctbpath(dir.c_str()), 0);
  }
  void TearDown() override {
    CompareTest::TearDown();
    db_global.options &= ~IGNORECASE;
    remove_scratch_dir(dir);
  }
  void write_ctb(const std::string &content) {
    std::string p = dir + "/zolta.ctb";
    // O_TRUNC matters because the cases reuse one file: a shorter text would otherwise keep the
    // tail of the longer one before it.
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
  }
};

TEST_F(CompareCtbFileTest, FileContents)
{
  // 131 is odd, so i * 131 modulo 256 runs through all 256 byte values, about 19 times in 5000
  // steps. Commas are left out, while NUL and line breaks stay in.
  std::string junk;
  for (int i = 0; i < 5000; i++)
    if ((i * 131) % 256 != ',')
      junk += (char)((i * 131) % 256);
  struct Case {
    const char *what;
    std::string content;
    int rc;
    bool table, ignorecase;
  };
  // A definition line gives the character, its mapping, its sub-sort and an optional sort string.
  // After the error for xyz, the ignorecase line below it has no effect and no table remains. A
  // line too short to be a definition is passed over without creating a table.
  const Case cases[] = {
      {"IGNORECASE in capitals", "IGNORECASE\r\n", 0, true, true},
      {"definitions", "\xC6,E,1,AE\nb,b,0\n\n", 0, true, false},
      {"sort string too long stops the reading", "a,a,0,xyz\nignorecase\n", S_BADCTBSORT, false, false},
      {"long line defines its first character", std::string(2000, 'q') + "\n", 0, true, false},
      {"long sort string", "a,a,0," + std::string(2000, 's') + "\n", S_BADCTBSORT, false, false},
      {"short lines are skipped", "ab\nx\n", 0, false, false},
      {"binary junk without commas", junk, 0, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Table, option and error list outlive a call of ctb_init, so each case has to start without
    // those of the one before.
    ctbl_free(0);
    db_global.options &= ~IGNORECASE;
    reported.clear();
    write_ctb(c.content);
    EXPECT_EQ(ctb_init(), c.rc);
    EXPECT_EQ(db_global.ctbl != nullptr, c.table);
    EXPECT_EQ((db_global.options & IGNORECASE) != 0, c.ignorecase);
  }

  ctbl_free(0);
  write_ctb("\xC6,E,1,AE\n");
  ASSERT_EQ(ctb_init(), 0);
  // A reference into the table itself, valid only until the ctbl_free below.
  const CTBL &e = db_global.ctbl[0xC6];
  EXPECT_EQ(e.ct_map, 'E');
  EXPECT_EQ(e.ct_sub, 1);
  EXPECT_EQ(e.ct_sort1, 'A');
  EXPECT_EQ(e.ct_sort2, 'E');

  /* No file: no error and no table. */
  ctbl_free(0);
  // The file is optional: its absence must leave a return code of 0.
  unlink((dir + "/zolta.ctb").c_str());
  EXPECT_EQ(ctb_init(), 0);
  EXPECT_EQ(db_global.ctbl, nullptr);
}

TEST(CompareStringTest, CaseInsensitiveRoutines)
{
  struct Case {
    const char *a, *b;
    int n;  // -1: vstricmp
    int expect;
  };
  // A null pointer sorts before any string and equals another null. '[' (0x5B) sorts after "a",
  // which shows that letters are folded to capitals: 'A' is 0x41, whereas 'a' is 0x61. Bytes above
  // ASCII are not folded, so 0xE9 stays above 0xC9. A length of 0 compares nothing and gives 0.
  const Case cases[] = {
      {"a", "B", -1, -1},        {"abc", "ABC", -1, 0},     {"abc", "ABCD", -1, -1},
      {"[", "a", -1, 1},         {nullptr, nullptr, -1, 0}, {nullptr, "a", -1, -1},
      {"a", nullptr, -1, 1},     {"abcd", "ABCE", 3, 0},    {"abcd", "ABCE", 4, -1},
      {"x", "y", 0, 0},          {"\xe9", "\xc9", -1, 1},
  };
  for (const Case &c : cases) {
    int32_t r = c.n < 0 ? vstricmp(c.a, c.b) : vstrnicmp(c.a, c.b, c.n);
    EXPECT_EQ(sign(r), c.expect) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  }
  // An array rather than a pointer to a literal, because both routines change the text in place
  // and return it.
  char s[] = "MiXeD 12_z";
  EXPECT_STREQ(strLower(s), "mixed 12_z");
  EXPECT_STREQ(strUpper(s), "MIXED 12_Z");
  EXPECT_EQ(strLower(nullptr), nullptr);

  unsigned char x[3] = {1, 0, 5}, y[3] = {1, 0, 9};
  // With a last argument of 1 the zero byte ends the comparison; with 0 it goes on to 5 against 9.
  // The result for "less" is then the value of the status constant S_INVDB.
  EXPECT_EQ(uchar_cmp(x, y, 3, 1), 0);
  EXPECT_EQ(uchar_cmp(x, y, 3, 0), S_INVDB);
  int16_t p = -3, q = 4;
  EXPECT_EQ(SHORTcmp(&p, &q), -1);
  // Read as signed, 0xFFFFFFFF would be -1 and sort below 1.
  uint32_t u = 0xFFFFFFFF, v = 1;
  EXPECT_EQ(ulong_cmp(&u, &v), 1);
}

}  // namespace
