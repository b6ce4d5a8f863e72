/*
 * Dictionary contents: each feature of the schema language compiled and
 * checked against the table entries it must produce. Every compiled
 * dictionary also passes the independent alignment walk and structure
 * checks of dbd_reader.h (inside compile_ok).
 */
#include <dirent.h>

#include <functional>

#include "compile_helpers.h"

namespace {

using dbdtest::Dbd;

// Compiles one short schema per language feature and checks the resulting dictionary tables field
// by field. A row's body is wrapped into a full database, compiled by compile_ok into a Dbd, and
// handed to the row's own check function. The tests after the table work on whole schemas: the
// example directory, the shop schema in detail, the documented example, and two compilations of
// the same text. Expected numbers are written as sums where that shows which parts make up an
// offset.
struct FeatureCase {
  const char *name;
  const char *body;   /* statements inside "database t { ... }" */
  std::function<void(const Dbd &)> check;
};

std::string wrap(const char *body)
{
  return std::string("database t {\n") + body + "\n}\n";
}

// Tables are indexed in declaration order and shared by the whole database: files, records and
// sets from 0, fields running on from one record to the next. The check functions return void,
// which the ASSERT macros inside them require.
const FeatureCase feature_cases[] = {
  {"plain record: header, slot, file sizing",
   R"(page 01024; data file d "t.d"; record r { int32 a; })",
   [](const Dbd &d) {
     ASSERT_EQ(d.records.size(), 1u);
     // The schema writes 01024, and the leading zero must not turn it into octal, which would give
     // 532.
     EXPECT_EQ(d.page_size, 1024);
     EXPECT_EQ(d.records[0].data_offset, 6);
     // 6 bytes of record header plus 4 for the int32. The file's slot takes the same size.
     EXPECT_EQ(d.records[0].slot_len, 10);
     EXPECT_EQ(d.files[0].slot_size, 10);
     // 4 bytes of a data page are not available to slots: 1020 / 10 gives 102.
     EXPECT_EQ(d.files[0].slots, (1024 - 4) / 10);
     EXPECT_EQ(d.files[0].page_size, 1024);
     EXPECT_EQ(d.fields[0].type, 'i');
     EXPECT_EQ(d.fields[0].key, 'n');
     EXPECT_EQ(d.fields[0].dims[0], 0);
   }},
  {"timestamped record: stamps before the data",
   R"(data file d "t.d"; record r timestamped static { int16 a; })",
   [](const Dbd &d) {
     EXPECT_EQ(d.records[0].flags, 0x01 | 0x02);
     // The stamps add 8 bytes to the 6-byte header, so data starts at 14, and the int16 ends the
     // slot at 16.
     EXPECT_EQ(d.records[0].data_offset, 14);
     EXPECT_EQ(d.records[0].slot_len, 16);
   }},
  {"every scalar type: letter, length, unsigned flag",
   R"(data file d "t.d";
      record r { char c; byte b; int16 s; uint16 us; int32 i; uint32 ui;
                 long l; ulong ul; float f; double df; dba a; })",
   [](const Dbd &d) {
     // Signed and unsigned types share a letter and differ in flag 0x04; byte is an unsigned 'c'.
     // long and ulong are 4 bytes in the dictionary, whatever the host compiler uses.
     const char letters[] = "ccssiillfFd";
     const int lens[] = {1, 1, 2, 2, 4, 4, 4, 4, 4, 8, 4};
     const bool uns[] = {false, true, false, true, false, true, false, true, false,
                         false, false};
     ASSERT_EQ(d.fields.size(), 11u);
     for (size_t i = 0; i < 11; i++) {
       EXPECT_EQ(d.fields[i].type, letters[i]) << i;
       EXPECT_EQ(d.fields[i].len, lens[i]) << i;
       EXPECT_EQ((d.fields[i].flags & 0x04) != 0, uns[i]) << i;
     }
     /* c b s us at 0 1 2 4; i at 8; f at 24; F 8-aligned at 32; a at 40. */
     EXPECT_EQ(d.fields[4].offset - d.records[0].data_offset, 8);
     EXPECT_EQ(d.fields[9].offset - d.records[0].data_offset, 32);
     EXPECT_EQ(d.records[0].slot_len - d.records[0].data_offset, 44);
   }},
  {"arrays: strings, byte arrays, three dimensions",
   R"(data file d "t.d";
      record r { char s[10]; char list[3][8]; byte raw[5]; byte grid[2][3]; int16 cube[2][3][4]; })",
   [](const Dbd &d) {
     // A string keeps its size as the first dimension, with 0 marking the unused ones. The length
     // is the total in bytes, so char[3][8] below gives 24.
     EXPECT_EQ(d.fields[0].len, 10);
     EXPECT_EQ(d.fields[0].dims[0], 10);
     EXPECT_EQ(d.fields[0].dims[1], 0);
     EXPECT_EQ(d.fields[1].len, 24);
     EXPECT_EQ(d.fields[1].dims[1], 8);
     /* A byte array gets a second dimension so that it is copied and
      * compared as bytes, not as a string. */
     EXPECT_EQ(d.fields[2].len, 5);
     EXPECT_EQ(d.fields[2].dims[0], 5);
     EXPECT_EQ(d.fields[2].dims[1], 1);
     EXPECT_EQ(d.fields[2].flags & 0x04, 0x04);
     EXPECT_EQ(d.fields[3].dims[0], 2);
     EXPECT_EQ(d.fields[3].dims[1], 3);
     EXPECT_EQ(d.fields[3].len, 6);
     // 2 x 3 x 4 elements of 2 bytes.
     EXPECT_EQ(d.fields[4].len, 48);
     EXPECT_EQ(d.fields[4].dims[2], 4);
     EXPECT_EQ(d.fields[4].offset - d.records[0].data_offset, 46);  /* 2-aligned after 45 */
   }},
  {"group: aligned to its widest element, padded, times its dimension",
   R"(data file d "t.d";
      record r { char tag; group g[2] { char c; double x; int16 s; }; char after; })",
   [](const Dbd &d) {
     ASSERT_EQ(d.fields.size(), 6u);
     int base = d.records[0].data_offset;
     EXPECT_EQ(d.fields[1].type, 'g');
     EXPECT_EQ(d.fields[1].offset - base, 8);
     EXPECT_EQ(d.fields[1].len, 48);  /* (1 + 7 + 8 + 2 -> 24) x 2 */
     EXPECT_EQ(d.fields[1].dims[0], 2);
     // Flag 0x02 marks a field as an element of a group; the field after the group must not have
     // it.
     EXPECT_EQ(d.fields[2].flags & 0x02, 0x02);
     // Elements are given the offsets of the first occurrence. The second one starts 24 bytes
     // further on and has no entries of its own.
     EXPECT_EQ(d.fields[2].offset - base, 8);
     EXPECT_EQ(d.fields[3].offset - base, 16);
     EXPECT_EQ(d.fields[4].offset - base, 24);
     EXPECT_EQ(d.fields[5].flags & 0x02, 0);
     // The group starts at 8 and takes 48 bytes, so the next field is at 56, and one char makes
     // the data 57 bytes long.
     EXPECT_EQ(d.fields[5].offset - base, 56);
     EXPECT_EQ(d.records[0].slot_len - base, 57);  /* no tail padding */
   }},
  {"keys: unique and duplicate, dense numbers, key file sizing",
   R"(page 512; data file d "t.d"; key file k1 "t.k1"; key file k2 "t.k2";
      record a { char name[30] unique key; int32 n key in k2; }
      record b { int16 x; double y key in k1; })",
   [](const Dbd &d) {
     EXPECT_EQ(d.fields[0].key, 'u');
     // The key names no file and so goes to the first key file. keyfile is an index into the file
     // table, where data file d is 0 and k1 is 1.
     EXPECT_EQ(d.fields[0].keyfile, 1);
     EXPECT_EQ(d.fields[0].keyno, 0);
     EXPECT_EQ(d.fields[1].key, 'd');
     EXPECT_EQ(d.fields[1].keyfile, 2);
     EXPECT_EQ(d.fields[1].keyno, 1);
     EXPECT_EQ(d.fields[2].key, 'n');
     // Key numbers run across records: name is 0, n is 1 and y is 2. The field x has no key and
     // uses up no number.
     EXPECT_EQ(d.fields[3].keyno, 2);
     EXPECT_EQ(d.fields[3].keyfile, 1);
     EXPECT_EQ(d.files[1].slot_size, 40);  /* largest key 30 + 10 */
     // A key page sets 10 bytes aside and a slot adds 10 bytes to the key: (512 - 10) / 40 leaves
     // room for 12 keys. k1 is sized for the 30-byte name, although it also holds the 8-byte y.
     EXPECT_EQ(d.files[1].slots, (512 - 10) / 40);
     EXPECT_EQ(d.files[2].slot_size, 14);
   }},
  {"optional keys: bits after the header, numbers in the flags' top bits",
   R"(data file d "t.d"; key file k "t.k";
      record r timestamped { int32 a optional key; int32 b; int32 c0 optional key;
        int32 c1 optional key; int32 c2 optional key; int32 c3 optional key;
        int32 c4 optional key; int32 c5 optional key; int32 c6 optional key;
        int32 c7 optional unique key; })",
   [](const Dbd &d) {
     // The number is in the top six bits and starts at 1, so 0 can mean "not optional". Read as
     // unsigned, numbers from 32 up, which set the top bit, still come out positive.
     EXPECT_EQ((uint16_t)d.fields[0].flags >> 10, 1);
     EXPECT_EQ(d.fields[1].flags, 0);
     // c7 is field 9 and also the ninth optional key, because b takes a field index but no
     // optional number.
     EXPECT_EQ((uint16_t)d.fields[9].flags >> 10, 9);
     EXPECT_EQ(d.fields[9].key, 'u');
     EXPECT_EQ(d.records[0].data_offset, 14 + 2);  /* 9 bits -> 2 bytes */
   }},
  {"compound key: components packed and aligned, orders, flags, last in record",
   R"(data file d "t.d"; key file k "t.k";
      record r { char code[3]; compound ck (code, n desc, w) unique key; int32 n; double w; })",
   [](const Dbd &d) {
     ASSERT_EQ(d.fields.size(), 4u);
     // ck is declared second but stored last, after the three real fields. This keeps the indexes
     // of code, n and w at 0, 1 and 2, which the key table refers to.
     const auto &ck = d.fields[3];
     EXPECT_EQ(ck.type, 'k');
     EXPECT_EQ(ck.key, 'u');
     EXPECT_EQ(ck.offset, 0);  /* first key-table entry */
     EXPECT_EQ(ck.len, 16);    /* 3 -> 4: int32 -> 8: double -> 16 */
     // The value 0x10 appears twice with separate meanings: on a record it says that there is a
     // compound key, on a field that it is a component of one.
     EXPECT_EQ(d.records[0].flags & 0x10, 0x10);
     ASSERT_EQ(d.keys.size(), 3u);
     EXPECT_EQ(d.keys[0].component, 0);
     EXPECT_EQ(d.keys[0].offset, 0);
     // Ascending is what a component gets when the schema gives no order; n asks for desc.
     EXPECT_EQ(d.keys[0].order, 'a');
     EXPECT_EQ(d.keys[1].component, 1);
     EXPECT_EQ(d.keys[1].offset, 4);
     EXPECT_EQ(d.keys[1].order, 'd');
     EXPECT_EQ(d.keys[2].offset, 8);
     for (int f = 0; f < 3; f++)
       EXPECT_EQ(d.fields[f].flags & 0x10, 0x10) << f;
     EXPECT_EQ(d.files[1].slot_size, 26);
   }},
  {"sets in every order, several members, sort fields per member type",
   R"(data file d "t.d";
      record o { int32 id; }
      record m1 { int32 k; char s[4]; }
      record m2 { int16 p; char q[4]; }
      set sf first { owner o; member m1; member m2; }
      set sl last { owner o; member m1; }
      set sn next { owner o; member m2; }
      set sa ascending { owner o; member m1 by s, k; member m2 by q; }
      set sd descending timestamped { owner o; member m2 by p; })",
   [](const Dbd &d) {
     ASSERT_EQ(d.sets.size(), 5u);
     // One letter per set in the order declared: first, last, next, ascending, descending.
     const char orders[] = "flnad";
     for (int s = 0; s < 5; s++)
       EXPECT_EQ(d.sets[s].order, orders[s]);
     EXPECT_EQ(d.sets[4].flags, 1);
     /* Owner links of o: 12 x 4 then 16; data after them. */
     EXPECT_EQ(d.sets[0].link_offset, 6);
     // The four plain sets before it take 12 bytes each in the owner. The timestamped one takes
     // 16, so the owner's data begins at 70.
     EXPECT_EQ(d.sets[4].link_offset, 6 + 48);
     EXPECT_EQ(d.records[0].data_offset, 6 + 48 + 16);
     EXPECT_EQ(d.sets[0].member_count, 2);
     // Member entries lie in one table in set order: sf uses 0 and 1, sl 2, sn 3, so sa starts at
     // 4.
     EXPECT_EQ(d.sets[3].first_member, 4);
     const auto &m = d.members[4];  /* sa / m1 */
     EXPECT_EQ(m.sort_count, 2);
     // Sort entries follow the order written after "by", not the order in the record. The field
     // index is global: o.id is 0, m1.k is 1, m1.s is 2.
     EXPECT_EQ(d.sorts[m.first_sort].field, 2);      /* m1.s */
     EXPECT_EQ(d.sorts[m.first_sort + 1].field, 1);  /* m1.k */
     EXPECT_EQ(d.sorts[m.first_sort].set, 3);
     EXPECT_EQ(d.fields[2].flags & 0x01, 0x01);
     EXPECT_EQ(d.fields[0].flags & 0x01, 0);
     /* m2 is a member of sf, sn, sa, sd: four member links. */
     EXPECT_EQ(d.records[2].data_offset, 6 + 4 * 12);
   }},
  {"system record: no fields, owner of sets, in the named file",
   R"(data file a "t.a"; data file b "t.b";
      record r in a { int32 x; }
      system in b timestamped;
      set all first { owner system; member r; })",
   [](const Dbd &d) {
     ASSERT_EQ(d.records.size(), 2u);
     // -1 marks the system record and differs from 0, which an ordinary record without fields has.
     EXPECT_EQ(d.records[1].field_count, -1);
     // Holds the index the next field would get, as r used up field 0.
     EXPECT_EQ(d.records[1].first_field, 1);
     EXPECT_EQ(d.records[1].file, 1);
     EXPECT_EQ(d.records[1].flags, 1);
     // 14 bytes of header and stamps plus one 12-byte owner link. With no data behind it the slot
     // ends there as well.
     EXPECT_EQ(d.records[1].data_offset, 14 + 12);
     EXPECT_EQ(d.records[1].slot_len, 26);
     EXPECT_EQ(d.sets[0].owner, 1);
     EXPECT_EQ(d.files[1].slot_size, 26);
   }},
  {"file flags, names and page sizes",
   R"(page 2048; data file a "dir/a.dat" static; data file b "/abs/b.dat" private page 128;
      key file k "k.key" static private; record r in b { int32 x key; } record s in a { char c; })",
   [](const Dbd &d) {
     EXPECT_EQ(d.page_size, 2048);
     EXPECT_EQ(d.files[0].name, "dir/a.dat");
     // static is 0x02 and private 0x20; a file with both, like k below, has 0x22.
     EXPECT_EQ(d.files[0].flags, 0x02);
     EXPECT_EQ(d.files[1].flags, 0x20);
     // The file's own page size replaces the database's 2048, and the slot count follows from it:
     // (128 - 4) / 10 is 12.
     EXPECT_EQ(d.files[1].page_size, 128);
     EXPECT_EQ(d.files[1].slots, (128 - 4) / 10);
     EXPECT_EQ(d.files[2].flags, 0x22);
     EXPECT_EQ(d.files[2].type, 'k');
     EXPECT_EQ(d.files[0].slot_size, 7);
   }},
  {"data slot is the largest record of the file",
   R"(data file d "t.d"; record small { char c; } record big { double v[4]; })",
   [](const Dbd &d) {
     EXPECT_EQ(d.records[0].slot_len, 7);
     // 6 bytes of header plus four doubles. The file's slot must take this size so that both
     // record types fit.
     EXPECT_EQ(d.records[1].slot_len, 38);
     EXPECT_EQ(d.files[0].slot_size, 38);
   }},
  {"smallest key page that works: three slots",
   R"(page 128; data file d "t.d"; key file k "t.k"; record r { char s[29] key; })",
   [](const Dbd &d) {
     // The key is 29 bytes plus 10. One byte more would need 10 + 3 x 40 = 130 bytes, which the
     // error tests expect to be refused for a 128-byte page.
     EXPECT_EQ(d.files[1].slot_size, 39);
     EXPECT_EQ(d.files[1].slots, 3);  /* 10 + 3 x 39 = 127 <= 128 */
   }},
  {"record with links only: empty data area",
   R"(data file d "t.d"; record o { int32 x; } record link { }
      set s first { owner o; member link; })",
   [](const Dbd &d) {
     EXPECT_EQ(d.records[1].field_count, 0);
     EXPECT_EQ(d.records[1].slot_len, d.records[1].data_offset);
     // The 6-byte header and one 12-byte member link; nothing follows them.
     EXPECT_EQ(d.records[1].data_offset, 18);
   }},
};

// Must stay in the namespace of FeatureCase for GoogleTest to find it. Printing the name avoids a
// byte dump of the struct and its std::function.
void PrintTo(const FeatureCase &c, std::ostream *os)
{
  *os << c.name;
}

class CompilerFeature : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(CompilerFeature, ProducesTheTableEntries)
{
  Dbd d;
  // Stops here when compilation fails, because the check functions index straight into the tables
  // of d.
  ASSERT_TRUE(compile_ok(wrap(GetParam().body), d));
  GetParam().check(d);
}

INSTANTIATE_TEST_SUITE_P(CompilerCases, CompilerFeature, ::testing::ValuesIn(feature_cases),
                         [](const ::testing::TestParamInfo<FeatureCase> &p) {
                           // The row names contain spaces and punctuation, which test names may
                           // not, so the index is used and PrintTo shows the readable name.
                           return "case" + std::to_string(p.index);
                         });

/* The example schemas kept for the engine's tests: all compile, and each
 * passes the independent checks. */
TEST(CompilerSchemas, EveryExampleCompilesAndPassesTheChecks)
{
  std::string dir = HYDBC_SCHEMA_DIR;
  DIR *dp = opendir(dir.c_str());
  ASSERT_NE(dp, nullptr);
  int seen = 0;
  while (struct dirent *e = readdir(dp)) {
    std::string n = e->d_name;
    // The length test has to come first: for a shorter name such as "." the subtraction would wrap
    // round and substr would throw.
    if (n.size() < 4 || n.substr(n.size() - 4) != ".hdb")
      continue;
    // Adds the file name to failures reported below, which would otherwise not show which schema
    // they came from.
    SCOPED_TRACE(n);
    Dbd d;
    EXPECT_TRUE(compile_ok(read_text(dir + "/" + n), d));
    seen++;
  }
  closedir(dp);
  // A directory without a schema file would otherwise pass without checking anything.
  EXPECT_GT(seen, 0);
}

/* The full example, checked entry by entry where the layout rules are
 * easiest to get wrong. */
TEST(CompilerSchemas, ShopExampleLayout)
{
  Dbd d;
  hydbc_output out;
  ASSERT_TRUE(compile_ok(read_text(std::string(HYDBC_SCHEMA_DIR) + "/shop.hdb"), d, &out));
  EXPECT_EQ(out.database, "shop");
  ASSERT_EQ(d.files.size(), 5u);
  ASSERT_EQ(d.records.size(), 5u);
  /* customer: stamps 14, owner links placed (16, timestamped) and recent
   * (12), member link of customers (12): data at 54. */
  const auto &cust = d.records[1];
  EXPECT_EQ(cust.data_offset, 54);
  EXPECT_EQ(cust.slot_len, 54 + 180);
  EXPECT_EQ(d.sets[1].link_offset, 14);
  // The timestamped placed link starts at 14 and takes 16 bytes; recent then takes 12, which puts
  // the member link at 42.
  EXPECT_EQ(d.sets[2].link_offset, 30);
  EXPECT_EQ(d.members[0].link_offset, 42);
  /* order: two optional keys (1 bit byte), owner of followups, member of
   * placed, recent and followups. */
  const auto &ord = d.records[2];
  // 6 of header, 1 of optional-key bits, one owner link and three member links of 12 each: 55.
  EXPECT_EQ(ord.data_offset, 6 + 1 + 12 + 3 * 12);
  /* The system record sits in refdata with country; that file's 512-byte
   * pages set its slot count. */
  EXPECT_EQ(d.records[0].field_count, -1);
  EXPECT_EQ(d.records[0].file, 2);
  EXPECT_EQ(d.files[2].page_size, 512);
  EXPECT_EQ(d.files[2].slots, (512 - 4) / d.files[2].slot_size);
  EXPECT_EQ(d.files[2].flags, 0x02);
  EXPECT_EQ(d.files[1].flags, 0x20);
  EXPECT_EQ(d.files[4].flags, 0x22);
}

/* The complete example of the language's documentation compiles. */
TEST(CompilerSchemas, DocumentedExampleCompiles)
{
  std::string doc = read_text(HYDBC_DOC);
  size_t at = doc.find("## Complete example");
  ASSERT_NE(at, std::string::npos);
  // Looks for a fence with nothing after the backquotes. If the example's opening fence carried a
  // language tag, this would match the closing one instead.
  size_t open = doc.find("```\n", at);
  ASSERT_NE(open, std::string::npos);
  size_t close = doc.find("```", open + 4);
  ASSERT_NE(close, std::string::npos);
  Dbd d;
  hydbc_output out;
  // The 4 skipped characters are the three backquotes and the newline, so the schema text starts
  // right after the fence.
  ASSERT_TRUE(compile_ok(doc.substr(open + 4, close - open - 4), d, &out));
  hydbc_output shop;
  std::ostringstream e;
  ASSERT_EQ(hydbc_compile_string(read_text(std::string(HYDBC_SCHEMA_DIR) + "/shop.hdb"), "s",
                                 shop, e),
            HYDBC_OK);
  // Compares dictionary bytes, not schema texts, so a change to the layout of either schema has to
  // be made in both places.
  EXPECT_EQ(out.dbd, shop.dbd) << "the documented example and shop.hdb differ";
}

/* The same text always gives the same bytes. */
TEST(CompilerSchemas, OutputIsDeterministic)
{
  std::string text = read_text(std::string(HYDBC_SCHEMA_DIR) + "/shop.hdb");
  hydbc_output a, b;
  std::ostringstream e;
  ASSERT_EQ(hydbc_compile_string(text, "x", a, e), HYDBC_OK);
  // Runs in the same process with the same name and a separate output, so state left over from the
  // first call or unset bytes in the dictionary could show up as a difference.
  ASSERT_EQ(hydbc_compile_string(text, "x", b, e), HYDBC_OK);
  EXPECT_EQ(a.dbd, b.dbd);
  EXPECT_EQ(a.header, b.header);
}

}  // namespace
