/*
 * Schema errors: each bad schema is refused with exactly one message at
 * the place that causes it ("file:line:column: message"), and nothing is
 * produced. A last test checks that independent problems are all reported
 * in one run.
 */
#include "compile_helpers.h"

namespace {

// Compiles small schema texts and inspects the error text that comes back. A row of the table
// below travels through ValuesIn into the parameterized test, which joins the position to the file
// name as an exact prefix and looks for the message as a substring. Hand-written tests follow for
// several errors in one text, binary input and table limits. The last test edits a real schema at
// random and passes whatever still compiles to the dictionary checks. Those tests share no state,
// so they can run in any order.
struct ErrorCase {
  const char *text;
  const char *where;    /* "line:column" */
  const char *message;  /* part of the message */
};

/* Line 1 is "database t {", so a statement on line 2 starts at 2:1. */
#define DB(body) "database t {\n" body "\n}\n"
#define DATA "data file d \"t.d\";\n"
#define KEYF "key file k \"t.k\";\n"

// Columns count from 1: in "record r { int33 a; }" the bad type starts at column 12. A text must
// hold exactly one mistake, because the test counts messages; that is why rows about records also
// declare a data file, whose absence is an error of its own. Rows are known by their index in test
// names, so inserting one renumbers those after it.
const ErrorCase error_cases[] = {
  /* lexical and syntax */
  {"databse t {}", "1:1", "expected 'database', found 'databse'"},
  {DB("page 1024"), "3:1", "expected ';', found '}'"},
  {DB(DATA "record r { int33 a; }"), "3:12", "expected a field type, 'group' or 'compound'"},
  {DB(DATA "record r { int32 a[0]; }"), "3:20", "a dimension must be at least 1"},
  {DB(DATA "record r { int32 a[1][2][3][4]; }"), "3:28", "at most three dimensions"},
  {DB(DATA "record r { int32 a[40000]; }"), "3:20", "larger than 32767"},
  {DB(DATA "record r { int32 a[0000000000000000000099999]; }"), "3:20", "larger than 32767"},
  {DB(DATA "record r { int32 a @; }"), "3:20", "unexpected '@'"},
  {DB("data file d \"t\td\";"), "2:15", "string may not contain byte 0x09"},
  {DB("data file d \"t.d;"), "2:13", "string is not closed"},
  {DB(DATA "/* open comment"), "3:1", "comment is not closed"},
  {DB(DATA "record r { group g { group h { char c; }; }; }"), "3:22", "groups cannot be nested"},
  {DB(DATA KEYF "record r { int32 a; compound c (a); }"), "4:35", "expected 'key'"},
  {DB(DATA "set s sideways { owner r; member r; }"), "3:7", "expected a set order"},
  {DB(DATA "record r stamped { char c; }"), "3:10",
   "expected 'in', 'timestamped', 'static' or '{', found 'stamped'"},
  {DB(DATA "system stamped;"), "3:8",
   "expected 'in', 'timestamped', 'static' or ';', found 'stamped'"},
  {"database t { }\nextra", "2:1", "after the end of the database"},
  {"database t {\n" DATA, "3:1", "expected '}' to close database 't'"},
  /* database, files, pages */
  {DB("page 64;" DATA "record r { char c; }"), "2:6", "page size 64 is below the minimum of 68"},
  {"database a23456789012345678901234567890123 { " DATA "record r { char c; } }", "1:10",
   "longer than 31 characters"},
  {DB("data file d \"t.d\"; data file d \"u.d\"; record r { char c; }"), "2:20",
   "file 'd' is declared twice"},
  {DB("data file d \"t.d\"; data file e \"t.d\"; record r { char c; }"), "2:32",
   "same path as file 'd'"},
  {DB("data file d \"\"; record r { char c; }"), "2:13", "empty path"},
  {DB("data file d \"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv\"; record r { char c; }"),
   "2:13", "48 characters long; at most 47"},
  {DB("page 512; data file d \"t.d\" page 1024; record r { char c; }"), "2:34",
   "exceeds the database's page size 512"},
  {DB(DATA "data file e \"e.d\";\nrecord r in d { char c; }"), "3:1",
   "data file 'e' holds no record type"},
  {DB(DATA KEYF "record r { char c; }"), "3:1", "key file 'k' holds no key"},
  {DB("page 128;" DATA "record r { char c[125]; }"), "3:8", "needs a 131-byte slot"},
  {DB("page 128;" DATA KEYF "record r { char s[30] key; }"), "3:1",
   "a B-tree node needs at least 3 (page size at least 130)"},
  /* records and fields */
  {DB("record r { char c; }"), "2:8", "needs a data file, and the schema declares none"},
  {DB(DATA "record r in nowhere { char c; }"), "3:13", "unknown file 'nowhere'"},
  {DB(DATA KEYF "record r in k { char c; }"), "4:13", "is a key file, not a data file"},
  {DB(DATA "record r { char c; }\nrecord r { char d; }"), "4:8", "record 'r' is declared twice"},
  {DB(DATA "record r { char c; int16 c; }"), "3:26", "two fields named 'c'"},
  {DB(DATA "record r { group g { char c; }; int16 c; }"), "3:39", "two fields named 'c'"},
  {DB(DATA "record int { char c; }"), "3:8", "C or C++ keyword"},
  {DB(DATA "record r { char class; }"), "3:17", "C or C++ keyword"},
  {DB(DATA "record system { char c; }"), "3:8", "'system' is the name of the system record"},
  {DB(DATA "record r { group g { }; }"), "3:18", "group 'g' has no elements"},
  {DB(DATA "record r { char c[20000][2]; }"), "3:8", "larger than 32767 bytes"},
  {DB(DATA "record r { char s[300] key; }"), "3:24", "needs a key file, and the schema declares none"},
  {DB(DATA KEYF "record r { char s[300] key; }"), "4:17", "300 bytes long; a key holds at most 256"},
  {DB(DATA KEYF "record r { int32 a key in d; }"), "4:27", "is a data file, not a key file"},
  {DB(DATA KEYF "record r { int32 a key in nokey; }"), "4:27", "unknown file 'nokey'"},
  {DB(DATA KEYF "record r { int32 a; compound c (a, b) key; }"), "4:36", "has no field 'b'"},
  {DB(DATA KEYF "record r { int32 a; compound c (a, a desc) key; }"), "4:36", "names 'a' twice"},
  {DB(DATA KEYF "record r { group g { int32 a; }; compound c (g) key; }"), "4:46", "is a group"},
  {DB(DATA KEYF "record r { int32 a; }\nrecord q { int32 b; compound c (a) key; }"), "5:33",
   "record 'q' has no field 'a'"},
  {DB(DATA KEYF "record r { char a[200]; char b[100]; compound c (a, b) key; }"), "4:47",
   "300 bytes long"},
  {DB(DATA "record a_b { char c; }\nrecord a { char b_c; }"), "4:17",
   "header name FLD_A_B_C, already used by field 'a_b.c'"},
  {DB(DATA "record r { char c; }\nrecord R { char c; }"), "4:8", "header name REC_R"},
  /* sets */
  {DB(DATA "record r { char c; }\nset s first { member r; }"), "4:5", "set 's' has no owner"},
  {DB(DATA "record r { char c; }\nset s first { owner r; }"), "4:5", "has no member record type"},
  {DB(DATA "record r { char c; }\nset s first { owner q; member r; }"), "4:21", "unknown record 'q'"},
  {DB(DATA "record r { char c; }\nset s first { owner r; member q; }"), "4:31", "unknown record 'q'"},
  {DB(DATA "record r { char c; }\nset s first { owner system; member r; }"), "4:21",
   "no 'system'"},
  {DB(DATA "system; record r { char c; }\nset s first { owner r; member system; }"), "4:31",
   "system record cannot be a member"},
  {DB(DATA "system; system; record r { char c; }"), "3:9", "system record is declared twice"},
  {DB(DATA "record r { char c; }\nset s first { owner r; member r; member r; }"), "4:41",
   "member of set 's' twice"},
  {DB(DATA "record r { char c; }\nset s ascending { owner r; member r; }"), "4:35",
   "needs sort fields"},
  {DB(DATA "record r { char c; }\nset s first { owner r; member r by c; }"), "4:36",
   "is not sorted"},
  {DB(DATA "record r { char c; } record q { char d; }\nset s ascending { owner r; member q by c; }"),
   "4:40", "sort field 'c' is not a field of record 'q'"},
  {DB(DATA KEYF "record r { char c; compound k (c) key; }\nset s ascending { owner r; member r by k; }"),
   "5:40", "is a compound key"},
  {DB(DATA "record r { char c; }\nset s descending { owner r; member r by c, c; }"), "4:44",
   "named twice"},
  /* The k-th sort fields of the member types of one set are compared with
   * each other: they must have one shape. */
  {DB(DATA "record r { char c[12]; } record q { char d[40]; }\n"
           "set s ascending { owner r; member r by c; member q by d; }"),
   "4:55", "sort field 'd' of member 'q' is char[40], but sort field 1 of member 'r' ('c') is char[12]"},
  {DB(DATA "record r { int32 a; uint32 b; } record q { uint32 d; }\n"
           "set s ascending { owner r; member r by a, b; member q by d; }"),
   "4:58", "sort field 'd' of member 'q' is uint32, but sort field 1 of member 'r' ('a') is int32"},
  {DB(DATA "record r { int32 a; char b[4]; } record q { int32 d; int16 e; }\n"
           "set s descending { owner r; member r by a, b; member q by d, e; }"),
   "4:62", "sort field 'e' of member 'q' is int16, but sort field 2 of member 'r' ('b') is char[4]"},
  {DB(DATA "record r { group g { int32 x; char y[2]; }; } record q { group h { int32 x; char y[3]; }; }\n"
           "set s ascending { owner r; member r by g; member q by h; }"),
   "4:55", "sort field 'h' of member 'q' is group"},
  {DB(DATA "record r { char c; }\nset s first { owner r; member r; }\nset s last { owner r; member r; }"),
   "5:5", "set 's' is declared twice"},
  {DB(DATA "record r { char c; }\nset s first { owner r; owner r; member r; }"), "4:24",
   "owner is given twice"},
};

// GoogleTest finds this through the namespace of ErrorCase, so it must stay beside the struct. A
// failing case then shows its schema text instead of the raw bytes of three pointers.
void PrintTo(const ErrorCase &c, std::ostream *os)
{
  *os << c.text;
}

// Carries no state of its own; the base class supplies GetParam() with the row under test.
class CompilerError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CompilerError, ReportsOneMessageAtItsPlace)
{
  const ErrorCase &c = GetParam();
  std::string errs = compile_errors(c.text);
  // The colon and space at the end are part of the match: without them an expected "4:2" would
  // also accept a message at 4:21.
  std::string prefix = std::string("bad.hdb:") + c.where + ": ";
  // rfind with position 0 can match at the start of the string and nowhere else, so this is a
  // starts-with test. A correct message preceded by another one fails here.
  EXPECT_EQ(errs.rfind(prefix, 0), 0u) << errs;
  EXPECT_NE(errs.find(c.message), std::string::npos) << errs;
  // One newline means one message. A follow-on error caused by the first mistake would raise the
  // count to 2 and fail the row, even if the first message is right.
  EXPECT_EQ(std::count(errs.begin(), errs.end(), '\n'), 1) << errs;
}

INSTANTIATE_TEST_SUITE_P(CompilerCases, CompilerError, ::testing::ValuesIn(error_cases),
                         [](const ::testing::TestParamInfo<ErrorCase> &p) {
                           // Test names may hold only letters, digits and underscores, so the
                           // schema text cannot serve as a name. The index counts from 0: case0 is
                           // the misspelt 'database' row.
                           return "case" + std::to_string(p.index);
                         });

// Two texts are used: the first has four syntax errors, the second parses but refers to things
// that do not exist.
TEST(CompilerErrors, EveryIndependentProblemIsReported)
{
  std::string errs = compile_errors(
    "database t {\n"
    "  data file d \"t.d\";\n"
    "  record r { int99 a; char ok; }\n"     /* syntax, recovered in the record */
    "  record q { char b[0]; }\n"            /* syntax in another record */
    "  set s wrong { owner r; member q; }\n" /* syntax in a set */
    "  page 64 64;\n"                        /* syntax in a statement */
    "}\n");
  // Column 14 is the unknown type int99. The parser must then resume inside the record without
  // complaining about the valid field that follows.
  EXPECT_NE(errs.find("bad.hdb:3:14:"), std::string::npos) << errs;
  EXPECT_NE(errs.find("bad.hdb:4:21:"), std::string::npos) << errs;
  EXPECT_NE(errs.find("bad.hdb:5:9:"), std::string::npos) << errs;
  // Column 11 is the second 64, found where the statement should have ended.
  EXPECT_NE(errs.find("bad.hdb:6:11:"), std::string::npos) << errs;
  // Four mistakes, four messages. The set names r and q, whose declarations are both faulty, and
  // that must not add a message about unknown records.
  EXPECT_EQ(std::count(errs.begin(), errs.end(), '\n'), 4) << errs;

  errs = compile_errors(
    "database t {\n"
    "  data file d \"t.d\";\n"
    "  record r in x { char c key; }\n"
    "  set s first { owner nobody; member r; }\n"
    "}\n");
  EXPECT_NE(errs.find("bad.hdb:3:15: unknown file 'x'"), std::string::npos) << errs;
  EXPECT_NE(errs.find("bad.hdb:3:26: key 'c' needs a key file"), std::string::npos) << errs;
  EXPECT_NE(errs.find("bad.hdb:4:23: unknown record 'nobody'"), std::string::npos) << errs;
  // Record r names an unknown file, yet it still counts as declared: a complaint about "member r"
  // would make this 4.
  EXPECT_EQ(std::count(errs.begin(), errs.end(), '\n'), 3) << errs;
}

/* Hostile bytes in the text give messages, never a crash. */
TEST(CompilerErrors, BinaryInputIsRefusedCleanly)
{
  std::string junk;
  // 37 is odd, so the values run through all 256 bytes before repeating, and 512 rounds produce
  // each byte exactly twice, zero and the quote character included.
  for (int i = 0; i < 512; i++)
    junk += static_cast<char>((i * 37 + 11) & 0xff);
  std::string errs = compile_errors(junk);
  EXPECT_FALSE(errs.empty());
  // The explicit length of 15 keeps the zero byte and the two characters after it. Built from the
  // literal alone, the string would stop at the brace and the test would meet an unclosed database
  // instead.
  errs = compile_errors(std::string("database t {\0 }", 15));
  EXPECT_NE(errs.find("byte 0x00"), std::string::npos) << errs;
}

/* Limits that need many declarations. */
TEST(CompilerErrors, TableLimits)
{
  std::string files = "database t {\n";
  for (int i = 0; i < 256; i++)
    files += "data file f" + std::to_string(i) + " \"f" + std::to_string(i) + "\";\n";
  files += "record r { char c; }\n}\n";
  std::string errs = compile_errors(files);
  // Looks for the one message without counting, and prints at most 300 characters of the errors on
  // failure, since a text with this many declarations could produce a long list.
  EXPECT_NE(errs.find("bad.hdb:257:1: a database has at most 255 files"), std::string::npos)
    << errs.substr(0, 300);

  std::string opt = "database t {\n data file d \"t.d\"; key file k \"t.k\";\n record r {\n";
  for (int i = 0; i < 64; i++)
    opt += "  int16 o" + std::to_string(i) + " optional key;\n";
  opt += " }\n}\n";
  errs = compile_errors(opt);
  EXPECT_NE(errs.find("bad.hdb:67:13: record 'r' has more than 63 optional keys"),
            std::string::npos)
    << errs;

  std::string fields = "database t {\n data file d \"t.d\" ;\n record r {\n";
  // Fields c0 to c999 make 1000, one more than the limit. The check leaves out the position and
  // relies on the count given in the message.
  for (int i = 0; i < 1000; i++)
    fields += "  char c" + std::to_string(i) + ";\n";
  fields += " }\n}\n";
  errs = compile_errors(fields);
  EXPECT_NE(errs.find("record 'r' has 1000 fields; at most 999"), std::string::npos) << errs;
}

}  // namespace

namespace {

/* Small deterministic generator (xorshift) so failures reproduce. */
struct Rng {
  // Must start nonzero: shifting and XORing zero gives zero, so a zero seed would return 0 for
  // ever.
  uint32_t s;
  uint32_t next()
  {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // Gives a value from 0 to n - 1. For n = 0 it returns 0 without dividing and without advancing
  // the state, which covers a text that edits have emptied.
  size_t below(size_t n) { return n ? next() % n : 0; }
};

/* Random edits of the full example: every mutant is either refused with
 * messages in the file:line:column form or compiles to a dictionary that
 * passes the independent alignment and structure checks. */
TEST(CompilerRobustness, MutatedSchemasCompileSoundlyOrFail)
{
  const std::string base = read_text(std::string(HYDBC_SCHEMA_DIR) + "/shop.hdb");
  // An empty base would leave nothing to mutate, so the test stops before the loop.
  ASSERT_FALSE(base.empty());
  // Mixes legal words that land in the wrong place with boundary values, such as a zero dimension,
  // the largest size 32767 and the smallest page size 68, and with an opening quote, comment and
  // braces that swallow or unbalance what follows.
  const char *snippets[] = {"key", "unique", "optional", "[3]", "[0]", "{", "}", ";",
                            "group g {", "compound c (", "desc", "in keys", "32767",
                            "page 68;", "system;", "owner system;", "member order by id;",
                            "double", "char", "\"", "/*", "record", "set s first {"};
  // The fixed seed makes the sequence of mutants repeat from run to run. An added or removed draw
  // below changes the mutants from that point on.
  Rng rng{12345u};
  int compiled = 0;
  for (int iter = 0; iter < 1500; iter++) {
    std::string t = base;
    // One to three edits are applied on top of each other, which leaves much of the schema intact
    // and gives some mutants a chance to compile.
    int edits = 1 + static_cast<int>(rng.below(3));
    for (int e = 0; e < edits; e++) {
      size_t at = rng.below(t.size());
      switch (rng.below(4)) {
      case 0:
        // Removes 1 to 12 bytes; near the end of the text erase stops at the last byte.
        t.erase(at, 1 + rng.below(12));
        break;
      case 1:
        // The spaces keep the snippet from joining its neighbours into one word, although the
        // insertion point itself may split an existing word.
        t.insert(at, std::string(" ") + snippets[rng.below(sizeof snippets / sizeof *snippets)] +
                         " ");
        break;
      case 2:
        t[at] = static_cast<char>(rng.below(256));
        break;
      default: {
        size_t from = rng.below(t.size()), len = rng.below(60);
        // substr makes a copy before the insert, so the source range may overlap the insertion
        // point. The copy is 0 to 59 bytes long, cut short at the end of the text.
        t.insert(at, t.substr(from, len));
        break;
      }
      }
    }
    hydbc_output out;
    std::ostringstream errs;
    int rc = hydbc_compile_string(t, "m.hdb", out, errs);
    // Bad input has to end in one of these two codes; another return value would mean that the
    // schema was taken for a different kind of failure.
    ASSERT_TRUE(rc == HYDBC_OK || rc == HYDBC_ERROR);
    if (rc == HYDBC_ERROR) {
      ASSERT_EQ(errs.str().rfind("m.hdb:", 0), 0u) << errs.str();
      // A refused schema must leave no partial dictionary behind in the output.
      ASSERT_TRUE(out.dbd.empty());
      continue;
    }
    compiled++;
    dbdtest::Dbd d;
    // read returns an empty string on success and fills d, so it has to pass before the two checks
    // that walk d. A failure prints the mutated schema, which is enough to reproduce it.
    ASSERT_EQ(dbdtest::read(out.dbd, d), "") << t;
    ASSERT_EQ(dbdtest::check_alignment(d), "") << t;
    ASSERT_EQ(dbdtest::check_structure(d), "") << t;
  }
  // Without this the test could pass with every mutant refused and the dictionary checks never
  // run.
  EXPECT_GT(compiled, 0);
}

}  // namespace
