/*
 * tools_test.cpp: the database commands of `hydb` on real files. The demo
 * bank and a database of every field type, key kind and set order are
 * built in scratch directories; dump, load, stat and convert run as
 * subprocesses, and the results are read back through the engine or
 * compared byte for byte.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hydb.h"
#include "hydbc.h"
#include "companion.h"
#include "json.h"
#include "api_helpers.h"
#include "run_command.h"
#include "trx/taf.h"

namespace fs = std::filesystem;

namespace {

/* Stored values are in the host's byte order; a few expectations name
 * their bytes. */
bool host_big_endian()
{
  // The value 1 is stored as 01 00 on a little-endian host and as 00 01 on a big-endian one, so a
  // first byte of 0 means the high byte comes first.
  const uint16_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first == 0;
}

/* Every field type, a group array, keys of every kind (unique, duplicate,
 * optional, compound with a descending component) and sets of all five
 * orders; a second data file and deleted slots in both. */
const char *kEvery = R"(
database every {
  page 512;
  data file main "ev.d01";
  data file side "ev.d02";
  key file keys "ev.k01";

  system in main;
  record thing in main timestamped {
    char    name[16] unique key;
    byte    raw[6];
    char    lines[2][5];
    int16   s16 key;
    uint16  u16;
    int32   i32 key;
    uint32  u32;
    long    l32;
    ulong   ul32;
    float   f;
    double  d key;
    dba     link;
    int16   m[2][3];
    group   pos[2] { int16 x; double y; char tag[3]; };
    char    mail[12] optional unique key;
    compound by_s_d (s16 desc, d) key;
  }
  record part in side {
    int32  n unique key;
    float  w;
    double dd;
  }
  set things first { owner system; member thing; }
  set parts last { owner system; member part; }
  set chain next { owner thing; member part; }
  set by_w ascending { owner thing; member part by w; }
  set by_n descending { owner system; member part by n; }
}
)";

// Record types number from 10000 and sets from 20000 in schema order, with the system record as
// 10000. A field's number is 1000 times its record's index plus its position. mail is position 17
// because the group pos counts as a field itself (13), ahead of its members x, y and tag (14 to
// 16). Adding or moving a declaration in kEvery shifts these numbers.
enum { THING = 10001, PART = 10002, THINGS = 20000, PARTS = 20001, CHAIN = 20002,
       BY_W = 20003, BY_N = 20004, THING_MAIL = 1000 + 17 };

// One element of the group pos, with members in schema order. A tag holds two characters and its
// NUL.
struct Pos {
  int16_t x;
  double y;
  char tag[3];
};
// The memory image of record thing, handed to d_fillnew and filled by d_recread as raw bytes.
// Members must keep the order, sizes and alignment of the schema text above. The schema's long and
// ulong are 32 bits here whatever the host's long is, and a dba is a 32-bit address.
struct Thing {
  char name[16];
  unsigned char raw[6];
  char lines[2][5];
  int16_t s16;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  int32_t l32;
  uint32_t ul32;
  float f;
  double d;
  uint32_t link;
  int16_t m[2][3];
  Pos pos[2];
  char mail[12];
};
// The memory image of record part, under the same rule as Thing: change it only together with
// kEvery.
struct Part {
  int32_t n;
  float w;
  double dd;
};

// Collects what the engine reports in this process. SetUp empties it, and build_every expects it
// to be still empty after the build. Errors of the subprocesses do not arrive here; they are read
// from the commands' output.
std::vector<std::string> g_errors;
void record_error(int, const char *text) { g_errors.push_back(text ? text : ""); }

// Runs one hydb command with its diagnostics merged into the output, so a test can search both at
// once. Standard input is /dev/null, so a command that reads it sees an empty input at once
// instead of waiting.
hydbtest::CommandRun cli(const std::string &args)
{
  hydbtest::CommandRun r =
      hydbtest::run_command(std::string(HYDB_CLI) + " " + args + " 2>&1 </dev/null");
  // A sanitizer report fails the test even where the exit status is the expected one.
  EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("runtime error:"), std::string::npos) << r.out;
  return r;
}

/* Standard output only (diagnostics dropped). */
hydbtest::CommandRun cli_out(const std::string &args)
{
  // Used where the output is parsed as JSON, compared or kept as a dump, since a merged warning
  // would spoil it.
  return hydbtest::run_command(std::string(HYDB_CLI) + " " + args + " 2>/dev/null </dev/null");
}

// Reads a whole file as bytes. A file that cannot be opened gives an empty string and no error, so
// comparing two results proves little unless one is known to hold something.
std::string slurp(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file's whole content. The stream closes on return, so a command started next reads
// all of the text.
void spit(const std::string &path, const std::string &text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Gives each test its own scratch directory and sets the engine's error handler and options. The
// builders use the engine or the demo program to make a database and return its directory; the
// tests then run commands on it, and TearDown removes everything.
class ToolsDb : public ::testing::Test {
protected:
  std::string dir;

  void SetUp() override
  {
    char tmpl[] = "/tmp/hydb_tools_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    g_errors.clear();
    ASSERT_EQ(d_set_dberr(record_error), 0);
    // NOTAF is the starting state for the tests; the one that needs a transaction activity file
    // turns it off and on again itself.
    ASSERT_EQ(d_on_opt(IGNOREENV | NOTAF), 0);
  }

  void TearDown() override
  {
    // A failed assertion can leave a test with the database still open, so it is closed before its
    // files are removed. The result is ignored because a test may have closed it already.
    d_close();
    d_off_opt(READONLY);
    fs::remove_all(dir);
  }

  /* A directory under dir holding only the dictionary and companion of
   * src (a database ready to be loaded). */
  std::string fresh(const std::string &src, const std::string &db, const std::string &name)
  {
    // The name must be new within the test: copy_file without options throws when the target
    // exists.
    std::string to = dir + "/" + name;
    fs::create_directories(to);
    fs::copy_file(src + "/" + db + ".dbd", to + "/" + db + ".dbd");
    // The companion may be absent, in which case the copy has none either.
    if (fs::exists(src + "/" + db + ".schema.json"))
      fs::copy_file(src + "/" + db + ".schema.json", to + "/" + db + ".schema.json");
    return to;
  }

  void compile(const std::string &to, const char *text)
  {
    // Compiles in this process and collects the messages for the failure text. A failed ASSERT
    // returns only from this helper and the caller runs on. The output files are named after the
    // database in the text, not after the source name.
    std::ostringstream errs;
    ASSERT_EQ(hydbc_compile_text(text, "test.hdb", to, errs), HYDBC_OK) << errs.str();
  }

  static DBA current() { return hydbtest::current_record(); }

  static void connect(int set, DBA owner, DBA member)
  {
    hydbtest::connect_member(set, owner, member);
  }

  /* The every-type database in dir/src, with deletions. */
  std::string build_every()
  {
    // EXPECT is used throughout because ASSERT cannot return from a function with a result. The
    // numbers tested elsewhere (36 things, 113 parts, 97 chain members) follow from the loops
    // below, so a change here means deriving them again.
    std::string src = dir + "/src";
    fs::create_directories(src);
    compile(src, kEvery);
    EXPECT_EQ(d_dbdpath(src.c_str()), 0);
    EXPECT_EQ(d_dbfpath(src.c_str()), 0);
    EXPECT_EQ(d_open("every", "o"), 0);
    EXPECT_EQ(d_initialize(0), 0);
    // The system record is current right after initializing. Its address is taken now because each
    // d_fillnew below makes the new record current.
    DBA sys = 0;
    d_crget(&sys, 0);
    std::vector<DBA> things, parts, doomed;
    for (int i = 0; i < 40; i++) {
      Thing t;
      // Zeroes padding and the bytes behind each string, so the stored records are the same from
      // run to run.
      memset(&t, 0, sizeof t);
      // Name 3 holds a quote, a backslash, a newline and a tab, each of which JSON must escape.
      // The names are a unique key, so the number stays part of it.
      snprintf(t.name, sizeof t.name, i == 3 ? "q\"\\\n\t%d" : "thing %02d", i);
      if (i == 5)
        memcpy(t.name, "\xff\xfe bad", 7);  /* not UTF-8 */
      // Five bytes without a NUL replace just the word "thing", so the rest of "thing 06" remains
      // and the name reads "café 06". The seven bytes copied for record 5 include the NUL and end
      // the string there.
      if (i == 6)
        memcpy(t.name, "caf\xc3\xa9", 5);   /* UTF-8 */
      // For i = 0 the bytes are 0, 91, 182, 273, 364 and 455, cut to 8 bits: 00 5b b6 11 6c c7,
      // which is the hex string the dump test looks for.
      for (int k = 0; k < 6; k++)
        t.raw[k] = (unsigned char)(i * 37 + k * 91);
      snprintf(t.lines[0], 5, "a%d", i);
      snprintf(t.lines[1], 5, "b%d", i % 7);
      // The integers sit at the ends of their ranges, where a wrong width or sign shows. Every
      // third s16 starts from the minimum, and i32 alternates between values near its maximum
      // (even i) and its minimum (odd i), so key order differs from the order of creation.
      t.s16 = (int16_t)(i % 3 == 0 ? -32768 + i : 100 - i * 7);
      t.u16 = (uint16_t)(65535 - i);
      t.i32 = i % 2 ? INT32_MIN + i : INT32_MAX - i;
      t.u32 = 4294967295u - (uint32_t)i;
      t.l32 = -i * 1000;
      // The product wraps modulo 2^32: for i = 2, 6000000000 becomes 1705032704. It is computed
      // unsigned, where wrapping is defined.
      t.ul32 = (uint32_t)i * 3000000000u;
      // Infinity and NaN have no JSON number, so they exercise the dump's form for raw bits. The
      // NaN is in f, which is not a key, so no key order has to place it; d is a key and gets -0.0
      // and minus infinity.
      t.f = i == 7 ? INFINITY : i == 8 ? NAN : (float)i / 3.0f;
      t.d = i == 9 ? -0.0 : i == 10 ? -INFINITY : i * 1e-300 + i / 7.0;
      // Each thing links to the one before it. The link is a plain stored address and not a set
      // membership: thing 5 keeps the address of thing 4, which is deleted below.
      t.link = i > 0 ? things.back() : 0;
      for (int k = 0; k < 6; k++)
        t.m[k / 3][k % 3] = (int16_t)(i - k);
      for (int g = 0; g < 2; g++) {
        t.pos[g].x = (int16_t)(g * 1000 + i);
        t.pos[g].y = i + g / 10.0;
        snprintf(t.pos[g].tag, 3, "%c%c", 'a' + g, 'a' + i % 26);
      }
      snprintf(t.mail, sizeof t.mail, "m%d@x", i);
      EXPECT_EQ(d_fillnew(THING, &t, 0), 0) << i;
      DBA th = current();
      // An optional key is entered only by this explicit call. It happens for i = 0, 3, ... 39,
      // which is 14 records; the things deleted later (4, 13, 22 and 31) are not among them, so 14
      // entries remain.
      if (i % 3 == 0) {
        EXPECT_EQ(d_keystore(THING_MAIL, 0), 0);
      }
      connect(THINGS, sys, th);
      things.push_back(th);
      // Picks things 4, 13, 22 and 31. They are deleted only after all parts are connected,
      // because thing 4 is also an owner.
      if (i % 9 == 4)
        doomed.push_back(th);
    }
    for (int i = 0; i < 120; i++) {
      // n must be unique: 7 and the prime 127 share no factor, so i * 7 % 127 gives 120 different
      // values, in an order unlike that of creation. w takes only five values, so the set sorted
      // by it holds many ties.
      Part p{i * 7 % 127, (float)(i % 5), i * 0.5};
      EXPECT_EQ(d_fillnew(PART, &p, 0), 0) << i;
      DBA pa = current();
      parts.push_back(pa);
      connect(PARTS, sys, pa);
      connect(BY_N, sys, pa);
      // Only the first seven things own parts; the other occurrences stay empty.
      DBA owner = things[(size_t)(i % 7)];
      connect(BY_W, owner, pa);
      /* Next order: after a member chosen from the middle. */
      EXPECT_EQ(d_csoset(CHAIN, &owner, 0), 0);
      int32_t count = 0;
      EXPECT_EQ(d_members(CHAIN, &count, 0), 0);
      // In next order a new member goes in after the current one. The walk takes i % 3 steps from
      // the first member but stops at the last: part 8 finds one member and stays on it, while
      // part 29 finds four and goes in after the third. With no members there is nothing to find.
      if (count > 0) {
        EXPECT_EQ(d_findfm(CHAIN, 0), 0);
        for (int k = 0; k < i % 3 && k + 1 < count; k++) {
          EXPECT_EQ(d_findnm(CHAIN, 0), 0);
        }
      }
      // The find calls above moved the current record to a chain member, and d_connect works on
      // the current record, so the new part has to be made current again.
      EXPECT_EQ(d_crset(&pa, 0), 0);
      EXPECT_EQ(d_connect(CHAIN, 0), 0);
      // Picks parts 2, 19, 36, 53, 70, 87 and 104: seven of the 120.
      if (i % 17 == 2)
        doomed.push_back(pa);
    }
    for (DBA d : doomed) {
      EXPECT_EQ(d_crset(&d, 0), 0);
      // Takes the record out of its sets, as owner and as member, before deleting it. The parts of
      // thing 4 stay alive but lose their chain and by_w owner.
      EXPECT_EQ(d_disdel(0), 0);
    }
    // The commands open these files from other processes, so the engine must be done with them
    // before the path is returned.
    EXPECT_EQ(d_close(), 0);
    // The message is evaluated only when the expectation fails, so g_errors[0] is not touched
    // while the vector is empty.
    EXPECT_TRUE(g_errors.empty()) << g_errors[0];
    return src;
  }

  /* The demo bank, built by the demo program in dir/bank. */
  std::string build_bank()
  {
    std::string src = dir + "/bank";
    fs::create_directories(src);
    hydbtest::CommandRun c =
        hydbtest::run_command(std::string(HYDB_CLI) + " compile " + HYDB_BANK_SCHEMA + " -o " +
                              src + " 2>&1");
    EXPECT_EQ(c.exit_code, 0) << c.out;
    // The demo runs inside its own directory, and only its exit status is looked at.
    c = hydbtest::run_command("cd " + src + " && " + HYDB_BANK_DEMO + " " + src +
                              " >/dev/null 2>&1");
    EXPECT_EQ(c.exit_code, 0);
    return src;
  }
};

TEST_F(ToolsDb, DumpLoadDumpIsIdenticalForTheBankAndEveryTypeDatabase)
{
  struct Case {
    const char *db;
    std::string src;
  } cases[] = {{"bank", build_bank()}, {"every", build_every()}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.db);
    // The first dump is loaded into a directory without data files, and the copy is dumped again.
    // As each record line carries its address, equal dumps mean the copy has the records at the
    // same addresses, with the gaps of deleted slots between them.
    std::string d1 = dir + "/" + c.db + ".1.jsonl", d2 = dir + "/" + c.db + ".2.jsonl";
    hydbtest::CommandRun r = cli(std::string("dump ") + c.db + " -d " + c.src + " -o " + d1);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string to = fresh(c.src, c.db, std::string(c.db) + "-copy");
    r = cli(std::string("load ") + c.db + " -d " + to + " " + d1);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = cli(std::string("dump ") + c.db + " -d " + to + " -o " + d2);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string one = slurp(d1), two = slurp(d2);
    // Two missing files would read as equal empty strings; the size rules that out.
    EXPECT_GT(one.size(), 1000u);
    EXPECT_EQ(one, two);
    // The dump lists records and not the key file's structure, so the loaded copy is also run
    // through check.
    r = cli(std::string("check ") + c.db + " -d " + to);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    /* Nothing is left over from the load: no temporary file, no log. */
    for (const auto &e : fs::directory_iterator(to)) {
      EXPECT_EQ(e.path().string().find(".load."), std::string::npos) << e.path();
      EXPECT_NE(e.path().extension(), ".log") << e.path();
    }
  }
}

TEST_F(ToolsDb, DumpShowsNamesTypedValuesAndOptionalKeys)
{
  std::string src = build_every();
  hydbtest::CommandRun r = cli_out("dump every -d " + src + " --record thing");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Addresses read file:slot. The first thing is at 0:2 because the system record has slot 1, and
  // thing 02 links to 0:3. Members of the group appear as one array per member, not as one object
  // per element. Doubles print with 17 digits, so 0.1 comes out as 0.10000000000000001. Raw bits
  // are listed in the host's byte order, hence the two forms of each.
  const char *expected[] = {
    "\"format\": \"hydb-dump\"",
    "\"names\": \"companion\"",
    "field thing.mail char[12] optional unique key",
    "set chain next owner thing member part",
    "{\"record\": \"thing\", \"at\": \"0:2\", \"fields\": {\"name\": \"thing 00\", "
    "\"raw\": \"005bb6116cc7\", \"lines\": [\"a0\", \"b0\"], \"s16\": -32768, \"u16\": 65535, "
    "\"i32\": 2147483647, \"u32\": 4294967295, \"l32\": 0, \"ul32\": 0, \"f\": 0, \"d\": 0, "
    "\"link\": \"0:0\", \"m\": [[0, -1, -2], [-3, -4, -5]], \"x\": [0, 1000], \"y\": [0, 0.10000000000000001], "
    "\"tag\": [\"aa\", \"ba\"], \"mail\": \"m0@x\"}, \"keys\": [\"mail\"]}",
    "\"name\": \"q\\\"\\\\\\n\\t3\"",
    "\"name\": {\"hex\": \"fffe20626164\"}",
    "\"name\": \"caf\xc3\xa9 06\"",
    host_big_endian() ? "\"f\": {\"bits\": \"7f800000\"}" : "\"f\": {\"bits\": \"0000807f\"}",
    "\"d\": -0,",
    host_big_endian() ? "\"d\": {\"bits\": \"fff0000000000000\"}"
                      : "\"d\": {\"bits\": \"000000000000f0ff\"}",
    "\"link\": \"0:3\"",
  };
  for (const char *e : expected)
    EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out.substr(0, 3000);
  // Choosing one record type leaves out the set lines as well as the other type's records.
  EXPECT_EQ(r.out.find("\"set\":"), std::string::npos);
  EXPECT_EQ(r.out.find("\"record\": \"part\""), std::string::npos);

  /* Without the companion: numbers. */
  fs::remove(src + "/every.schema.json");
  r = cli_out("dump every -d " + src + " --record 10001");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\"names\": \"numbers\""), std::string::npos);
  EXPECT_NE(r.out.find("{\"record\": \"10001\", \"at\": \"0:2\", \"fields\": {\"1000\": \"thing 00\""),
            std::string::npos);
}

TEST_F(ToolsDb, LoadRefusesBadDumpsWithTheLineAndLeavesNothing)
{
  std::string src = build_every();
  std::string good = cli_out("dump every -d " + src).out;
  ASSERT_GT(good.size(), 1000u);
  std::vector<std::string> lines;
  {
    std::istringstream in(good);
    std::string l;
    while (std::getline(in, l))
      lines.push_back(l);
  }
  auto join = [](const std::vector<std::string> &ls) {
    std::string s;
    for (const std::string &l : ls)
      s += l + "\n";
    return s;
  };
  auto with_line = [&](size_t at, const std::string &text) {
    std::vector<std::string> ls = lines;
    ls[at] = text;
    return join(ls);
  };
  std::vector<std::string> no_end(lines.begin(), lines.end() - 1);
  std::string other_schema = lines[0];
  // Both replacements keep the header's length. If the searched text were gone, replace would
  // throw on the npos position instead of testing an unchanged dump.
  other_schema.replace(other_schema.find("char[16]"), 8, "char[17]");
  std::string other_version = lines[0];
  other_version.replace(other_version.find("\"version\": 1"), 12, "\"version\": 2");
  // Each message is a fragment to be found in the output. Line numbers count from 1, so an edit of
  // lines[2] is reported at ":3:". Byte positions also count from 1: the text {"record": with its
  // space is 11 bytes long, so the missing value is at byte 12. Address 0:90 lies beyond the 41
  // slots in use and clashes with no record of the dump. The last case drops only the final
  // newline.
  struct Case {
    const char *what;
    std::string dump;
    const char *message;
  } cases[] = {
    {"empty", "", "<stdin>:1: the dump is empty"},
    {"not json", with_line(1, "{\"record\": "), ":2: at byte 12: value expected"},
    {"schema", with_line(0, other_schema),
     ":1: schema differs: the dump has 'field thing.name char[17] unique key', this "
     "database has 'field thing.name char[16] unique key'"},
    {"version", with_line(0, other_version), ":1: dump format version 2 is not the supported"},
    {"unknown field", with_line(2, "{\"record\": \"thing\", \"at\": \"0:90\", \"fields\": {\"nope\": 1}}"),
     ":3: record type thing has no field nope"},
    {"range", with_line(2, "{\"record\": \"thing\", \"at\": \"0:90\", \"fields\": {\"u16\": 65536}}"),
     ":3: field thing.u16: not an integer from 0 to 65535"},
    {"long string", with_line(2, "{\"record\": \"thing\", \"at\": \"0:90\", \"fields\": {\"name\": \"12345678901234567\"}}"),
     ":3: field thing.name: string of 17 bytes does not fit 16"},
    {"duplicate key", with_line(3, lines[2]), ":4: address 0:3 appears twice"},
    {"no end", join(no_end), "the dump ends without its end line"},
    {"cut line", good.substr(0, good.size() - 1), "the line is cut short"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The case's index makes the directory name unique, which fresh needs.
    std::string to = fresh(src, "every", std::string("bad-") + std::to_string(&c - cases));
    spit(to + "/dump.jsonl", c.dump);
    hydbtest::CommandRun r = cli("load every -d " + to + " < " + to + "/dump.jsonl");
    // cli() puts its own </dev/null after the arguments, and the last redirection wins; the dump
    // therefore has to be fed by a command line without it.
    r = hydbtest::run_command(std::string(HYDB_CLI) + " load every -d " + to + " < " + to +
                              "/dump.jsonl 2>&1");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    /* Nothing but the dictionary, the companion and the input is left. */
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(to)) {
      (void)e;
      n++;
    }
    // Three files: every.dbd, every.schema.json and dump.jsonl. A data file or a temporary one
    // would raise the count.
    EXPECT_EQ(n, 3u);
  }
  /* A database that holds records is refused. */
  hydbtest::CommandRun r = cli("load every -d " + src + " < /dev/null");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("already holds records"), std::string::npos) << r.out;
}

/* Seeded mutations of a real dump: every load ends with 0 or 1 and a
 * message, never a crash; a failed load leaves no file behind. */
TEST_F(ToolsDb, LoadSurvivesMutatedDumps)
{
  std::string src = build_every();
  std::string good = cli_out("dump every -d " + src + " --record part").out;
  good = cli_out("dump every -d " + src).out;
  ASSERT_GT(good.size(), 1000u);
  const char *deep = getenv("HYDB_DEEP");
  // The long run is opt-in through HYDB_DEEP=1; otherwise 40 rounds are made.
  int rounds = deep != nullptr && *deep == '1' ? 600 : 40;
  // A fixed seed, reduced with % and not through a library distribution, gives the same edits on
  // each run, so a failing round can be repeated by its number.
  std::mt19937 rng(20261225);
  // Mostly characters that mean something in JSON, plus two bytes that are not valid UTF-8. The
  // NUL at the end is kept out by sizeof junk - 1.
  const char junk[] = "{}[]\":,0123456789-eE.\\ntrufalsx\x80\xff";
  for (int i = 0; i < rounds; i++) {
    std::string d = good;
    int edits = 1 + (int)(rng() % 4);
    for (int e = 0; e < edits; e++) {
      // The size cannot reach zero here: at most four edits remove at most eight bytes each from a
      // dump of over 1000.
      size_t at = rng() % d.size();
      switch (rng() % 3) {
      case 0: d[at] = junk[rng() % (sizeof junk - 1)]; break;
      case 1: d.erase(at, 1 + rng() % 8); break;
      default: d.insert(at, 1, junk[rng() % (sizeof junk - 1)]); break;
      }
    }
    std::string to = fresh(src, "every", "fuzz" + std::to_string(i));
    spit(to + "/dump.jsonl", d);
    hydbtest::CommandRun r = hydbtest::run_command(std::string(HYDB_CLI) + " load every -d " +
                                                   to + " " + to + "/dump.jsonl 2>&1");
    // Status 0 is allowed because an edit can leave a valid dump, for instance one with another
    // digit in a number.
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "round " << i << ": " << r.out;
    ASSERT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    if (r.exit_code == 1) {
      EXPECT_NE(r.out.find("dump.jsonl:"), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(to + "/ev.d01")) << r.out;
    } else {
      // A mutated dump that was accepted must still have produced a database that check finds no
      // fault in.
      EXPECT_EQ(cli("check every -d " + to).exit_code, 0);
    }
    fs::remove_all(to);
  }
}

TEST_F(ToolsDb, EveryCommandHasHelpAndVersion)
{
  for (const char *c : {"compile", "check", "dump", "load", "stat", "convert", "recover"}) {
    SCOPED_TRACE(c);
    hydbtest::CommandRun r = cli_out(std::string(c) + " --help");
    EXPECT_EQ(r.exit_code, 0);
    // rfind with position 0 matches only at the start, so this tests that the output begins with
    // the text.
    EXPECT_EQ(r.out.rfind(std::string("usage: hydb ") + c, 0), 0u) << r.out;
    r = cli_out(std::string(c) + " --version");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("hydb ", 0), 0u) << r.out;
    // Status 2 stands for a command that could not start its work, such as an unknown option or a
    // missing database; 1 is used for a refused dump.
    EXPECT_EQ(cli(std::string(c) + " --no-such-option").exit_code, 2);
  }
  EXPECT_EQ(cli_out("--version").exit_code, 0);
  EXPECT_EQ(cli("dump nosuchdb -d " + dir).exit_code, 2);
}

}  // namespace

namespace {

/* ---- an independent reader of a big-endian database ---- */

uint32_t be32(const std::string &b, size_t at)
{
  // Each byte goes through unsigned char first: a plain char may be signed, and 0xff would then
  // spread ones over the higher bytes. The caller must make sure that four bytes exist at the
  // position.
  return (uint32_t)(unsigned char)b[at] << 24 | (uint32_t)(unsigned char)b[at + 1] << 16 |
         (uint32_t)(unsigned char)b[at + 2] << 8 | (uint32_t)(unsigned char)b[at + 3];
}
int16_t be16(const std::string &b, size_t at)
{
  // The result is signed on purpose: ff ff reads as -1, and the slot scan below relies on negative
  // type words.
  return (int16_t)((unsigned char)b[at] << 8 | (unsigned char)b[at + 1]);
}

// The dictionary's tables, reduced to the members the conversion test uses. Tables refer to each
// other by index: Fld::rec and Mem::rec into recs, Set::first_member into mems, Rec::file into
// files.
struct BeDict {
  struct File { std::string name; char type; int slots, slot_size, page_size; };
  struct Rec { int file, slot_len, first_field, field_count; };
  struct Fld { char key, type; int len, keyno, offset, rec; };
  struct Set { int owner, link_offset, first_member, member_count, flags; };
  struct Mem { int rec, link_offset; };
  std::vector<File> files;
  std::vector<Rec> recs;
  std::vector<Fld> fields;
  std::vector<Set> sets;
  std::vector<Mem> mems;
};

/* Reads a dictionary whose integers are big-endian; fails the test when
 * its length does not match its counts read that way. */
BeDict read_be_dict(const std::string &b)
{
  BeDict d;
  // Seven 16-bit counts at offsets 8 to 21, one per table, in the order in which the tables
  // follow.
  int n[7];
  for (int i = 0; i < 7; i++)
    n[i] = be16(b, 8 + 2 * i);
  // A wrong byte order shows here: a file count of 3 left as 03 00 would read as 768 and demand
  // 46080 bytes for the file table alone. The last two tables are counted but not read.
  EXPECT_EQ(b.size(), 22u + 60 * n[0] + 12 * n[1] + 20 * n[2] + 12 * n[3] + 8 * n[4] +
                          4 * n[5] + 8 * n[6]);
  // at runs on from table to table, so the loops must keep the file's order, and each step is the
  // full entry size even where only a few members are taken.
  size_t at = 22;
  for (int i = 0; i < n[0]; i++, at += 60)
    d.files.push_back({b.substr(at, strnlen(b.data() + at, 48)), b[at + 51], be16(b, at + 52),
                       be16(b, at + 54), be16(b, at + 56)});
  for (int i = 0; i < n[1]; i++, at += 12)
    d.recs.push_back({be16(b, at), be16(b, at + 2), be16(b, at + 6), be16(b, at + 8)});
  for (int i = 0; i < n[2]; i++, at += 20)
    d.fields.push_back({b[at], b[at + 1], be16(b, at + 2), be16(b, at + 12), be16(b, at + 14),
                        be16(b, at + 16)});
  for (int i = 0; i < n[3]; i++, at += 12)
    d.sets.push_back({be16(b, at + 2), be16(b, at + 4), be16(b, at + 6), be16(b, at + 8),
                      be16(b, at + 10)});
  for (int i = 0; i < n[4]; i++, at += 8)
    d.mems.push_back({be16(b, at), be16(b, at + 2)});
  return d;
}

}  // namespace

/* Converting to big-endian and back gives the same bytes; the big-endian
 * files, read by the reader above, hold the records (own addresses, field
 * values), set chains and key entries the engine wrote. */
TEST_F(ToolsDb, ConvertToBigEndianAndBackIsByteIdentical)
{
  if (host_big_endian())
    GTEST_SKIP() << "the host's order is big-endian: there is nothing to convert";
  std::string src = build_every();
  /* What the engine sees: each live slot's type and int32 field. */
  std::map<DBA, int32_t> i32_of;
  ASSERT_EQ(d_dbdpath(src.c_str()), 0);
  ASSERT_EQ(d_dbfpath(src.c_str()), 0);
  ASSERT_EQ(d_open("every", "o"), 0);
  // Records the engine's own view before the files change, keyed by address; the scan of the
  // converted bytes is compared with it.
  for (int st = d_recfrst(THING, 0); st == 0; st = d_recnext(0)) {
    Thing t;
    ASSERT_EQ(d_recread(&t, 0), 0);
    i32_of[current()] = t.i32;
  }
  ASSERT_EQ(d_close(), 0);
  ASSERT_FALSE(i32_of.empty());

  /* The names companion changes with the dictionary (its fingerprint). */
  std::vector<std::string> names = {"every.dbd", "ev.d01", "ev.d02", "ev.k01",
                                    "every.schema.json"};
  std::map<std::string, std::string> before;
  for (const std::string &n : names)
    before[n] = slurp(src + "/" + n);
  hydbtest::CommandRun r = cli("convert every -d " + src + " --to-big-endian");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::map<std::string, std::string> be;
  for (const std::string &n : names) {
    be[n] = slurp(src + "/" + n);
    EXPECT_NE(be[n], before[n]) << n;
    // Swapping bytes moves nothing, so every file must keep its length while its content changes.
    EXPECT_EQ(be[n].size(), before[n].size()) << n;
  }
  // The companion carries a hash of the dictionary's bytes, so it must be computed anew from the
  // converted dictionary.
  const std::string &be_dbd = be["every.dbd"];
  EXPECT_NE(be["every.schema.json"].find("\"fnv1a64\": \"" +
                                         hydbc::hex64(hydbc::fnv1a64(be_dbd.data(), be_dbd.size())) +
                                         "\""),
            std::string::npos)
      << "the companion still names the old dictionary";

  BeDict d = read_be_dict(be["every.dbd"]);
  ASSERT_EQ(d.files.size(), 3u);
  // Record 1 is thing, after the system record at 0. The first field of type 'i' in it is i32; its
  // offset counts from the slot's start, so it lies behind the record header and cannot be 0.
  int thing_i32 = -1;
  for (size_t f = 0; f < d.fields.size(); f++)
    if (d.fields[f].rec == 1 && d.fields[f].type == 'i' && thing_i32 < 0)
      thing_i32 = d.fields[f].offset;
  ASSERT_GT(thing_i32, 0);
  std::map<DBA, int> live;  /* address -> record type */
  for (size_t f = 0; f < d.files.size(); f++) {
    const BeDict::File &fd = d.files[f];
    if (fd.type != 'd')
      continue;
    const std::string &b = be[fd.name];
    // The number of the next unused slot is at byte 4 of the file, so the slots in use are 1 to
    // next - 1.
    uint32_t next = be32(b, 4);
    for (uint32_t s = 1; s < next; s++) {
      // Page 0 is the file header and each later page starts with four bytes ahead of its slots.
      // Slot 1 is therefore at 512 + 4 = 516 in a file of 512-byte pages; with three slots to a
      // page, slot 4 would be the first of page 2, at 1028.
      size_t at = (size_t)((s - 1) / fd.slots + 1) * fd.page_size + 4 +
                  (size_t)((s - 1) % fd.slots) * fd.slot_size;
      int16_t type = be16(b, at);
      // A negative type word marks a slot without a live record.
      if (type < 0)
        continue;
      // An address has the file's index in its top byte and the slot in the low 24 bits: slot 2 of
      // the second file is 0x01000002. Each record repeats its own address behind the type word.
      DBA self = (DBA)f << 24 | s;
      ASSERT_LT(type, (int16_t)d.recs.size()) << fd.name << " slot " << s;
      EXPECT_EQ(d.recs[(size_t)type].file, (int)f);
      EXPECT_EQ(be32(b, at + 2), self) << fd.name << " slot " << s;
      live[self] = type;
      if (type == 1) {
        ASSERT_TRUE(i32_of.count(self)) << s;
        EXPECT_EQ((int32_t)be32(b, at + (size_t)thing_i32), i32_of[self]);
      }
    }
  }
  // Every scanned thing was found in the engine's map above; equal counts add that none of the
  // engine's is missing here.
  EXPECT_EQ(std::count_if(live.begin(), live.end(), [](auto &e) { return e.second == 1; }),
            (long)i32_of.size());
  // Turns an address into the file's bytes and the slot's offset, undoing the packing above. The
  // pointer refers into be, whose strings are not changed while it is in use.
  auto slot_at = [&](DBA a) {
    const BeDict::File &fd = d.files[a >> 24];
    uint32_t s = a & 0xFFFFFF;
    return std::make_pair(&be[fd.name], (size_t)((s - 1) / fd.slots + 1) * fd.page_size + 4 +
                                            (size_t)((s - 1) % fd.slots) * fd.slot_size);
  };
  /* Set chains: count, first and last of each owner against its members'
   * owner, previous and next. */
  int64_t members = 0;
  for (size_t si = 0; si < d.sets.size(); si++) {
    const BeDict::Set &st = d.sets[si];
    for (const auto &o : live) {
      if (o.second != st.owner)
        continue;
      auto [ob, oat] = slot_at(o.first);
      // The owner's link holds three 4-byte values: count, first and last. A member's link holds
      // owner, previous and next.
      int32_t count = (int32_t)be32(*ob, oat + st.link_offset);
      DBA first = be32(*ob, oat + st.link_offset + 4), last = be32(*ob, oat + st.link_offset + 8);
      DBA prev = 0, cur = first;
      for (int32_t k = 0; k < count; k++) {
        // Address 0 is not in live, so a chain shorter than its count stops the test here instead
        // of reading a bad position.
        ASSERT_TRUE(live.count(cur)) << "set " << si << " member " << cur;
        int mlink = -1;
        // The link's offset depends on the member's record type, so the set's own range of member
        // entries is searched for it.
        for (int m = 0; m < st.member_count; m++)
          if (d.mems[(size_t)(st.first_member + m)].rec == live[cur])
            mlink = d.mems[(size_t)(st.first_member + m)].link_offset;
        ASSERT_GE(mlink, 0);
        auto [mb, mat] = slot_at(cur);
        EXPECT_EQ(be32(*mb, mat + mlink), o.first);
        EXPECT_EQ(be32(*mb, mat + mlink + 4), prev);
        prev = cur;
        cur = be32(*mb, mat + mlink + 8);
        members++;
      }
      // After count steps the chain must have ended exactly at the owner's last member. For an
      // empty occurrence this asks that first and last are both 0.
      EXPECT_EQ(cur, 0u);
      EXPECT_EQ(prev, last);
    }
  }
  // By the build the total is 36 things + 113 parts + 97 chain + 97 by_w + 113 by_n = 456; the
  // bound only guards against a walk that checked next to nothing.
  EXPECT_GT(members, 300);
  /* Key entries: every entry names a live record of its field's type, and
   * a plain (non-compound) key's value is that record's field bytes. */
  const BeDict::File &kf = d.files[2];
  const std::string &kb = be["ev.k01"];
  // Here the header's number counts pages, not slots. A key page has its entry count at byte 4 and
  // its entries from byte 6; an entry holds the key's number at 4, the key at 6 and the record's
  // address right behind the key.
  uint32_t knext = be32(kb, 4);
  int64_t entries = 0;
  for (uint32_t p = 1; p < knext; p++) {
    size_t page = (size_t)p * kf.page_size;
    int16_t n = be16(kb, page + 4);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, kf.slots);
    for (int i = 0; i < n; i++) {
      size_t s = page + 6 + (size_t)i * kf.slot_size;
      int16_t prefix = be16(kb, s + 4);
      const BeDict::Fld *fld = nullptr;
      // Fields that are no key have type letter 'n' in key and are passed over, so their keyno
      // cannot match by accident.
      for (const BeDict::Fld &f : d.fields)
        if (f.key != 'n' && f.keyno == prefix)
          fld = &f;
      ASSERT_NE(fld, nullptr) << "prefix " << prefix;
      DBA rec = be32(kb, s + 6 + (size_t)fld->len);
      ASSERT_TRUE(live.count(rec)) << "key entry names " << rec;
      EXPECT_EQ(live[rec], fld->rec);
      if (fld->type != 'k') {
        auto [rb, rat] = slot_at(rec);
        std::string key = kb.substr(s + 6, (size_t)fld->len);
        std::string field = rb->substr(rat + fld->offset, (size_t)fld->len);
        // Bytes behind the NUL are not part of the key and may differ between the key slot and the
        // record.
        if (fld->type == 'c') {  /* a string key ends at its NUL */
          key = key.substr(0, strnlen(key.data(), key.size()));
          field = field.substr(0, strnlen(field.data(), field.size()));
        }
        EXPECT_EQ(key, field) << "prefix " << prefix;
      }
      entries++;
    }
  }
  // The build gives 5 keys for each of 36 things, 14 mails and 113 part numbers: 307 entries.
  EXPECT_GT(entries, 200);

  EXPECT_EQ(cli("convert every -d " + src + " --to-big-endian").exit_code, 0);  /* nothing to do */
  r = cli("convert every -d " + src + " --to-host");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const std::string &n : names)
    EXPECT_EQ(slurp(src + "/" + n), before[n]) << n;
  EXPECT_EQ(cli("check every -d " + src).exit_code, 0);

  /* A damaged file stops the conversion and changes nothing. */
  std::string d01 = before["ev.d01"];
  // files[0] is ev.d01, and its page size + 4 is where slot 1 starts. The host is little-endian
  // here, so 0x70 is the low byte of a type number no record has.
  d01[(size_t)d.files[0].page_size + 4] = 0x70;  /* slot 1's type word */
  spit(src + "/ev.d01", d01);
  r = cli("convert every -d " + src + " --to-big-endian");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("ev.d01: slot 1: type word"), std::string::npos) << r.out;
  // The fault is in one file, yet the others must also keep their host-order bytes: a database
  // converted in part would mix two byte orders.
  EXPECT_EQ(slurp(src + "/every.dbd"), before["every.dbd"]);
  EXPECT_EQ(slurp(src + "/ev.d02"), before["ev.d02"]);
  for (const auto &e : fs::directory_iterator(src))
    EXPECT_EQ(e.path().string().find(".convert."), std::string::npos) << e.path();
}

TEST_F(ToolsDb, CheckUsesCompanionNamesAndWritesJson)
{
  std::string src = build_every();
  hydbtest::CommandRun r = cli_out("check every -d " + src);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // check counts an occurrence for each of the 36 live things, empty or not. Of the 120 parts, 17
  // belonged to deleted thing 4; of the seven deleted parts one was among those, so six more go:
  // 120 - 17 - 6 = 97.
  EXPECT_NE(r.out.find("  set chain: 36 occurrences, 97 members\n"), std::string::npos) << r.out;
  r = cli_out("check every -d " + src + " --json");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  hydbjson::Json j;
  std::string err;
  ASSERT_TRUE(hydbjson::parse(r.out.data(), r.out.size(), &j, &err)) << err << r.out;
  ASSERT_NE(j.get("sound"), nullptr);
  EXPECT_TRUE(j.get("sound")->boolean);
  ASSERT_EQ(j.get("sets")->items.size(), 5u);
  // Sets are listed in schema order, so chain is the third.
  EXPECT_EQ(j.get("sets")->items[2].get("set")->text, "chain");

  /* Slot 2's type word names no record type: a fault, placed. */
  std::string keep = slurp(src + "/ev.d01");
  std::string bad = keep;
  // 516 is the start of slot 1, the place the fault must name. Both bytes are set so that the word
  // is out of range in either byte order: 0x0070 or 0x7000.
  bad[512 + 4] = 0x70;
  bad[512 + 5] = 0x00;
  spit(src + "/ev.d01", bad);
  r = cli_out("check every -d " + src + " --json --chains");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  ASSERT_TRUE(hydbjson::parse(r.out.data(), r.out.size(), &j, &err)) << err << r.out;
  EXPECT_FALSE(j.get("sound")->boolean);
  ASSERT_EQ(j.get("faults")->items.size(), 1u) << r.out;
  const hydbjson::Json &f = j.get("faults")->items[0];
  EXPECT_EQ(f.get("check")->text, "chains");
  EXPECT_EQ(f.get("subject")->text, "ev.d01");
  EXPECT_EQ(f.get("where")->text, "slot 1");
  // The data file is put back first, so that what follows depends on the companion alone.
  spit(src + "/ev.d01", keep);

  /* A damaged companion is refused with its position; a stale one gives
   * numbers. */
  spit(src + "/every.schema.json", "{\"format\": \"hydb-schema\", \"version\": 1,\n \"x\": ]");
  r = cli("check every -d " + src);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("every.schema.json: at byte 47: value expected"), std::string::npos) << r.out;
  // Another schema under the same database name, compiled into dir so that the real dictionary
  // stays as it is. Only its companion is copied over, so it parses well but carries the hash of a
  // different dictionary.
  compile(dir, "database every { data file a \"x.d01\"; key file k \"x.k01\"; system in a; "
               "record r { int32 v key; } set s first { owner system; member r; } }");
  fs::copy_file(dir + "/every.schema.json", src + "/every.schema.json",
                fs::copy_options::overwrite_existing);
  r = cli("check every -d " + src + " --sets");
  EXPECT_NE(r.out.find("written for another dictionary"), std::string::npos) << r.out;
  // With the names set aside, chain appears under its number, 20002.
  EXPECT_NE(r.out.find("set 20002: 36 occurrences, 97 members"), std::string::npos) << r.out;
}

TEST_F(ToolsDb, StatCountsFilesRecordsKeysAndSets)
{
  std::string src = build_every();
  hydbtest::CommandRun r = cli_out("stat every -d " + src);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Derived from the build: the first file holds the system record and 40 things, 4 of them
  // deleted; the second holds 120 parts, 7 deleted. Unlike check, stat counts only occurrences
  // that have members: seven things were given parts and one of them is deleted, which leaves 6
  // among 36 owners.
  const char *lines[] = {
    "  main (ev.d01): data file, page 512, ",
    "41 slots: 37 live, 4 deleted, fill ",
    "120 slots: 113 live, 7 deleted, fill ",
    "  thing: 36\n",
    "  part: 113\n",
    "    thing.name (unique): 36 entries\n",
    "    thing.mail (optional unique): 14 entries\n",
    "    part.n (unique): 113 entries\n",
    "  things (first, owner system): 1 owner, 1 occurrence, 36 members, largest 36\n",
    "  chain (next, owner thing): 36 owners, 6 occurrences, 97 members, largest ",
    "engine counters (this run):\n  api_calls: ",
  };
  for (const char *l : lines)
    EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n" << r.out;
  r = cli_out("stat every -d " + src + " --json");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  hydbjson::Json j;
  std::string err;
  ASSERT_TRUE(hydbjson::parse(r.out.data(), r.out.size(), &j, &err)) << err << r.out;
  int64_t n = 0;
  ASSERT_TRUE(j.get("records")->items[1].get("records")->as_int(0, 1000, &n));
  EXPECT_EQ(n, 113);
  // The first entry is the key file as a whole, with the keys of both record types: 307 by the
  // build.
  ASSERT_TRUE(j.get("keys")->items[0].get("entries")->as_int(0, 100000, &n));
  EXPECT_GT(n, 300);

  /* A data file cut short is reported and its figures left out. */
  std::string d02 = slurp(src + "/ev.d02");
  // Drops the last page, so the file is shorter than its header says.
  spit(src + "/ev.d02", d02.substr(0, d02.size() - 512));
  r = cli("stat every -d " + src);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("side (ev.d02): data file, page 512, damaged, not counted"),
            std::string::npos) << r.out;
}

/* Seeded damage to the data and key files: dump, stat and convert end with
 * an exit status of 0, 1 or 2, never a crash or a hang, and a dump that
 * fails leaves no output file. */
TEST_F(ToolsDb, CommandsSurviveDamagedFiles)
{
  std::string src = build_every();
  // The undamaged bytes, from which each round starts afresh. The map's fixed order also keeps the
  // random draws in the same order from run to run.
  std::map<std::string, std::string> good;
  for (const char *n : {"ev.d01", "ev.d02", "ev.k01"})
    good[n] = slurp(src + "/" + n);
  const std::string dbd = slurp(src + "/every.dbd");
  const char *deep = getenv("HYDB_DEEP");
  int rounds = deep != nullptr && *deep == '1' ? 400 : 30;
  std::mt19937 rng(77);
  for (int i = 0; i < rounds; i++) {
    SCOPED_TRACE("round " + std::to_string(i));
    for (const auto &g : good) {
      std::string b = g.second;
      // ev.d01 is damaged in every round, the other two about every second time.
      if (g.first == std::string("ev.d01") || rng() % 2 == 0) {
        // The limit is drawn again at each pass, so there is at least one changed byte and at most
        // six.
        for (int e = 0; e < 1 + (int)(rng() % 6); e++) {
          size_t at = rng() % b.size();
          b[at] = (char)(rng() % 3 == 0 ? 0xff : rng());
        }
      }
      spit(src + "/" + g.first, b);
    }
    for (const char *cmd : {"dump every -d %s -o %s/out.jsonl", "stat every -d %s",
                            "check every -d %s --json",
                            "convert every -d %s --to-big-endian"}) {
      char line[1024];
      // Only the dump command uses the second path; for the other formats the extra argument is
      // ignored.
      snprintf(line, sizeof line, cmd, src.c_str(), dir.c_str());
      std::string c = std::string(HYDB_CLI) + " " + line + " >/dev/null 2>" + dir + "/err.txt";
      // timeout ends a hung command with status 124, and a crash gives a status above 128, so both
      // fall outside 0 to 2.
      hydbtest::CommandRun r = hydbtest::run_command("timeout 60 " + c);
      std::string err = slurp(dir + "/err.txt");
      EXPECT_TRUE(r.exit_code >= 0 && r.exit_code <= 2) << line << ": " << r.exit_code << "\n" << err;
      // A sanitizer can end the process with status 1, which would pass the test above, so its
      // report is searched for as well.
      EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
      EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
      /* check reports faults as its output; the others say why on stderr. */
      if (r.exit_code != 0 && std::string(cmd).rfind("check", 0) != 0) {
        EXPECT_FALSE(err.empty()) << line;
      }
      if (std::string(cmd).rfind("dump", 0) == 0 && r.exit_code != 0) {
        EXPECT_FALSE(fs::exists(dir + "/out.jsonl")) << line;
      }
      // Otherwise a dump written in this round would be taken for the leftover of a failed one in
      // the next.
      fs::remove(dir + "/out.jsonl");
    }
    /* convert, last, may have rewritten everything. */
    for (const auto &g : good)
      spit(src + "/" + g.first, g.second);
    spit(src + "/every.dbd", dbd);
  }
}

/* A log that the transaction activity file still lists is a commit left
 * unfinished: check reports it and, opening without recovery, changes no
 * file. */
TEST_F(ToolsDb, CheckReportsLogsAwaitingRecoveryAndWritesNothing)
{
  std::string src = build_every();
  // The engine has to keep an activity file for this test. Listing two logs while the database is
  // open and then closing it leaves both names in zolta.taf.
  ASSERT_EQ(d_off_opt(NOTAF), 0);
  ASSERT_EQ(d_dbtaf((src + "/zolta.taf").c_str()), 0);
  ASSERT_EQ(d_dbdpath(src.c_str()), 0);
  ASSERT_EQ(d_dbfpath(src.c_str()), 0);
  ASSERT_EQ(d_open("every", "o"), 0);
  ASSERT_EQ(qmr_taf_add((src + "/ghost.log").c_str()), 0);
  ASSERT_EQ(qmr_taf_add((src + "/other.log").c_str()), 0);
  ASSERT_EQ(d_close(), 0);
  ASSERT_EQ(d_on_opt(NOTAF), 0);
  /* Log headers: a file count, then per file its page size and absolute
   * path; ghost.log names this database's first data file, other.log a
   * file of another database. */
  auto log_header = [](const std::string &path) {
    // The string starts out zeroed, so the path is NUL-terminated within its 256 bytes; a path
    // must be shorter than that. The integers are copied in the host's byte order.
    std::string h(2 + 258, '\0');
    int16_t n = 1, page = 512;
    memcpy(&h[0], &n, 2);
    memcpy(&h[2], &page, 2);
    memcpy(&h[4], path.data(), path.size());
    return h;
  };
  // The header needs the resolved absolute path, since the scratch directory may be reached
  // through a symbolic link.
  spit(src + "/ghost.log", log_header(fs::canonical(src + "/ev.d01").string()));
  spit(src + "/other.log", log_header("/elsewhere/other.d01"));
  std::map<std::string, std::string> before;
  for (const char *n : {"ev.d01", "ev.d02", "ev.k01", "zolta.taf"})
    before[n] = slurp(src + "/" + n);
  // The command runs inside the database's directory, where zolta.taf is in its current directory.
  hydbtest::CommandRun r = hydbtest::run_command("cd " + src + " && " + HYDB_CLI +
                                                 " check every -d . 2>&1");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("zolta.taf: log ghost.log awaits recovery (run hydb recover)\n"),
            std::string::npos) << r.out;
  // A log that names only files of another database must not be held against this one.
  EXPECT_EQ(r.out.find("other.log"), std::string::npos) << r.out;
  /* The read-only commands refuse to read half-copied commits. */
  r = hydbtest::run_command("cd " + src + " && " + HYDB_CLI + " dump every -d . 2>&1 >/dev/null");
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("lists 1 log of unfinished commits to database every (ghost.log); run "
                       "hydb recover first"), std::string::npos) << r.out;
  // Covers the activity file too: neither command may clear the entries or begin the recovery
  // itself.
  for (const auto &b : before)
    EXPECT_EQ(slurp(src + "/" + b.first), b.second) << b.first;
}
