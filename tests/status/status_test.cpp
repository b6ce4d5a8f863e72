/*
 * status_test.cpp: every call of hydb.h that enters the engine, driven into
 * a non-zero outcome (errors and the ordinary outcomes alike) on a real
 * database, must return the status it leaves in db_status, and the error
 * callback must see that same value while it runs.
 *
 * Calls that are plain helpers without a status (d_alloc, d_free, the text
 * and tracing hooks, d_encode_dba/d_decode_dba, CalcAlignment, open_x,
 * os_commit, d_qmrver) are not in the table; d_dbnum returns a database
 * number and is checked for its -4 answer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hydb.h"
#include "scratch_db.h"
#include "compile_schema.h"

namespace {

// The declaration order fixes the numbers the calls use, so adding or moving a record, field or
// set here means changing the enum below. Several cases rest on details: the unique key on name
// gives the duplicates, the optional key on opt is not stored by filling a record, loose and empty
// have no timestamps, and loose is neither owner nor member of a set.
const char *kSchema = R"(
database st {
  page 512;
  data file d "st.d01";
  key file k "st.k01";
  system in d;
  record owner in d timestamped { char name[12] unique key; int32 opt optional key; }
  record item in d timestamped { int32 val; char tag[8]; }
  record loose in d { int32 v; }
  record empty in d { int32 e; }
  set owners first timestamped { owner system; member owner; }
  set items ascending timestamped { owner owner; member item by val; }
}
)";

// Numbers follow from position in the schema. Records count from 10000, and the system record
// takes that first number, so owner is 10001. Fields are a thousand times the record's position
// plus the field's position: val is field 0 of record 2, hence 2000, and opt is field 1 of record
// 1, hence 1001. Sets count from 20000. NOSET and NOREC lie beyond what the schema declares.
enum {
  OWNER = 10001, ITEM = 10002, LOOSE = 10003, EMPTY = 10004,
  O_NAME = 1000, O_OPT = 1001, I_VAL = 2000, L_V = 3000,
  OWNERS = 20000, ITEMS = 20001, NOSET = 20099, NOREC = 10099
};

// One delivery of an error to the callback. The two numbers are kept apart because the test
// compares status with the result of the whole call, while code is only printed to tell which
// delivery went wrong.
struct Seen {
  int code;
  int status;  // db_status while the callback ran
};
// Filled by remember() and emptied just before the call under test, so deliveries made while the
// database is being built do not count.
std::vector<Seen> g_seen;
// db_status has to be read here, inside the callback; once the engine call has returned, the value
// seen during delivery can no longer be recovered.
void remember(int code, const char *) { g_seen.push_back({code, (int)db_status}); }

/* The engine call a callback makes while an error is delivered in the
 * middle of a call (set by the re-entry cases). */
std::function<int()> g_reenter;
// Both values are taken inside the callback, because the interrupted call leaves its own status in
// db_status before it returns to the test.
int g_reenter_rc, g_reenter_status;
// Records the delivery like remember(), then makes the armed call, if there is one. With g_reenter
// empty it only records, so the same callback can stay installed while the scratch directory is
// entered and left.
void reenter(int code, const char *text)
{
  remember(code, text);
  if (g_reenter) {
    g_reenter_rc = g_reenter();
    g_reenter_status = db_status;
  }
}

// Passed to the engine as a raw record buffer, so members, sizes and order must match record owner
// in the schema. Initialising name from a short literal fills the rest of the 12 bytes with zeros,
// which makes two keys \"a\" equal over the whole field.
struct Owner {
  char name[12];
  int32_t opt;
};
// Same layout rule as Owner, here for record item: four bytes of val followed by eight of tag.
struct Item {
  int32_t val;
  char tag[8];
};

/* What every case starts from: owners "a" (items 1 and 2) and "b" (no
 * items) in the system-owned set, one loose record, which is current. */
struct World {
  // Database addresses of the records made by begin(), so that a case can move currency to a
  // chosen record without navigating to it.
  DBA a = 0, b = 0, i1 = 0, i2 = 0, loose = 0;
};

// Drops the status of d_crget, so call it where a record is known to be current, as right after
// d_fillnew.
DBA current()
{
  DBA dba = 0;
  d_crget(&dba, 0);
  return dba;
}

// Builds and takes down a database per table entry instead of per test. Each case therefore starts
// from the same currency and contents, whatever the one before it deleted, added or left current.
class StatusRule : public hydbtest::ScratchDb {
protected:
  // Refreshed by begin(true) alone. In a case with open false it still holds the addresses from an
  // earlier case, or zeros, so such a case must not use them.
  World w;

  // This and TearDown() replace the base hooks without calling them, because the tests enter and
  // leave the scratch directory themselves.
  void SetUp() override { g_seen.clear(); }
  void TearDown() override {}

  /* A fresh directory with the database created and populated. */
  void begin(bool open)
  {
    // A fatal assertion inside a helper returns from that helper only. The wrapper makes begin()
    // stop as well, and the caller wraps begin() for the same reason.
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_status_", remember));
    // The dictionary is compiled even when the database stays closed, since the d_destroy case
    // opens st on its own.
    ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kSchema));
    if (!open)
      return;
    open_new("st");
    Owner o = {"a", 0};
    ASSERT_EQ(d_fillnew(OWNER, &o, 0), S_OKAY);
    w.a = current();
    ASSERT_EQ(d_connect(OWNERS, 0), S_OKAY);
    // Owner b serves two groups of cases. Made the owner of ITEMS, it gives an empty occurrence,
    // so d_findfm answers S_EOS and d_csmget S_NOCM. Made current, it is the record whose name is
    // changed to \"a\", a key that another record already holds.
    Owner ob = {"b", 0};
    ASSERT_EQ(d_fillnew(OWNER, &ob, 0), S_OKAY);
    w.b = current();
    ASSERT_EQ(d_connect(OWNERS, 0), S_OKAY);
    // Two owners exist by now, so the occurrence must be chosen before connecting, or the items
    // would not be sure to land under a. It also leaves a as the current owner of ITEMS for the
    // cases that navigate without setting an owner.
    ASSERT_EQ(d_csoset(ITEMS, &w.a, 0), S_OKAY);
    // The set is ordered by val, so i1 comes before i2. Cases that step past either end, such as
    // d_findlm followed by d_findnm, need this occurrence to have members.
    for (int v = 1; v <= 2; v++) {
      Item it = {v, "t"};
      ASSERT_EQ(d_fillnew(ITEM, &it, 0), S_OKAY);
      (v == 1 ? w.i1 : w.i2) = current();
      ASSERT_EQ(d_connect(ITEMS, 0), S_OKAY);
    }
    // Must stay the last record made. Many cases take it as the current record without saying so:
    // d_crread of O_NAME gives S_INVFLD, d_connect to ITEMS gives S_INVMEM and d_crstat gives
    // S_TIMESTAMP. As the one record of its type it is both first and last, so d_recnext after
    // d_reclast finds nothing.
    int32_t v = 7;
    ASSERT_EQ(d_fillnew(LOOSE, &v, 0), S_OKAY);
    w.loose = current();
  }

  // Undoes what a case may have changed, and has to run after each begin(). It makes engine calls
  // of its own, so the caller saves db_status and g_seen first.
  void end()
  {
    expect_no_holds();
    // The result is ignored because some cases never open a database.
    d_close();
    // Options and environment variables belong to the process and outlive the scratch directory.
    // Without these two lines the overlong DBDPATH of one case could reach the setup of the next.
    d_on_opt(IGNOREENV);
    unsetenv("DBDPATH");
    leave_scratch();
  }
};

// A row of the table. The function may prepare the state with other engine calls, whose results
// are mostly dropped; only the value it returns is checked, so the call under test must be the
// last one it makes.
struct Case {
  const char *what;
  bool open;                        // database st open and populated
  int expect;
  std::function<int(World &)> call;
};

TEST_F(StatusRule, EveryCallLeavesItsResultInDbStatus)
{
  // 300 characters, long enough to make the path and name setters answer S_NAMELEN. Some rows
  // capture it by reference, so it must be declared before the table and outlive it.
  const std::string longname(300, 'n');
  const Case cases[] = {
      /* frame, options, errors */
      {"d_on_opt locked option while open", true, S_DBNOTCLOSED, [](World &) { return d_on_opt(SYNCFILES); }},
      {"d_off_opt locked option while open", true, S_DBNOTCLOSED, [](World &) { return d_off_opt(SYNCFILES); }},
      {"d_def_opt locked option while open", true, S_DBNOTCLOSED, [](World &) { return d_def_opt(READONLY); }},
      {"d_dberr", false, S_INVREC, [](World &) { return d_dberr(S_INVREC); }},
      {"dberr_ex outside any call", false, S_INVSET, [](World &) { return dberr_ex(S_INVSET); }},
      {"d_internals unknown topic", true, S_INVID, [](World &) { char b[8]; return d_internals(999, 0, 0, b, 8); }},
      /* configuration */
      {"d_dbdpath while open", true, S_DBOPEN, [](World &) { return d_dbdpath("x"); }},
      {"d_dbfpath while open", true, S_DBOPEN, [](World &) { return d_dbfpath("x"); }},
      {"d_ctbpath while open", true, S_DBOPEN, [](World &) { return d_ctbpath("x"); }},
      {"d_dbtaf while open", true, S_DBOPEN, [](World &) { return d_dbtaf("x.taf"); }},
      {"d_dbtmp while open", true, S_DBOPEN, [](World &) { return d_dbtmp("/tmp"); }},
      {"d_dblog while open", true, S_DBOPEN, [](World &) { return d_dblog("x.log"); }},
      {"d_dbuserid while open", true, S_DBOPEN, [](World &) { return d_dbuserid("u"); }},
      {"d_qmrini too long", false, S_NAMELEN, [&](World &) { return d_qmrini(longname.c_str()); }},
      {"d_timeout with nothing open", false, S_DBOPEN, [](World &) { return d_timeout(5); }},
      {"d_checkid with a database open", true, S_DBOPEN, [](World &) { return d_checkid("u"); }},
      {"d_lockcomm unknown type", false, S_INVLMCTYPE, [](World &) { return d_lockcomm(99); }},
      {"d_lockmgr null", false, S_INVPTR, [](World &) { return d_lockmgr(nullptr); }},
      {"d_lmclear without a communication type", false, S_INVLMCTYPE, [](World &) { return d_lmclear("u", "lm", 0); }},
      {"d_mapchar bad sort string", false, S_BADCTBSORT, [](World &) { return d_mapchar('a', 'a', "xyz", 0); }},
      {"DoInitFromIniFile: last setter's status", false, S_INVNUM, [&](World &) {
         // Two bad settings in one file: a dbtaf name that is too long, then a page count out of
         // range. S_INVNUM is expected, the answer to the second, so the status of the later
         // setter is the one that remains. The temporary stream is destroyed at the end of this
         // statement, which puts the text on disk before the file is read.
         std::ofstream("qmr.ini") << "[qmr]\ndbtaf=" << longname << "\nmaxcachepages=40000\n";
         d_qmrini("");
         return DoInitFromIniFile();
       }},
      {"NoInitFromIniFile: environment setter fails", false, S_NAMELEN, [&](World &) {
         setenv("DBDPATH", longname.c_str(), 1);
         // With IGNOREENV on, the variable set above would not be looked at and no setter would
         // fail. end() turns the option on again.
         d_off_opt(IGNOREENV);
         return NoInitFromIniFile();
       }},
      {"DoInitEnv: setter fails", false, S_NAMELEN, [&](World &) {
         // Unlike the row before, IGNOREENV is not turned off here, although end() has just set
         // it. DoInitEnv is expected to read the variable regardless of the option.
         setenv("DBDPATH", longname.c_str(), 1);
         return DoInitEnv();
       }},
      /* open, close, files, selection, statistics */
      {"d_open missing dictionary", false, S_INVDB, [](World &) { return d_open("nosuch", "o"); }},
      {"d_iopen missing dictionary", true, S_INVDB, [](World &) { return d_iopen("nosuch"); }},
      {"d_iclose unknown database", true, S_INVDB, [](World &) { return d_iclose(5); }},
      {"d_dbnum unknown name", true, S_INVDB, [](World &) { return d_dbnum("nosuch"); }},
      {"d_renfile null name", false, S_INVPTR, [](World &) { return d_renfile(nullptr, 0, "x"); }},
      {"d_initfile unknown file", true, S_NOFILE, [](World &) { return d_initfile(9, 0); }},
      {"d_initialize unknown database", true, S_INVDB, [](World &) { return d_initialize(7); }},
      {"d_destroy with one file that cannot go", false, S_FILEINUSE, [](World &) {
         // A directory with a file in it cannot be removed like a plain file, so it stands in for
         // a database file that d_destroy fails to delete.
         mkdir("busy", 0755);
         std::ofstream("busy/x") << "x";
         // The rename must come before the open, which is expected to succeed although file 0 is
         // now a directory. A failed preparation returns -1, which differs from the expected
         // S_FILEINUSE and so shows up as a failed row.
         if (d_renfile("st", 0, "busy") != 0 || d_open("st", "o") != 0)
           return -1;
         return d_destroy("st");
       }},
      {"d_setdb unknown database", true, S_INVDB, [](World &) { return d_setdb(9); }},
      {"d_dbstat unknown kind", true, S_INVID, [](World &) { char b[64]; return d_dbstat(9, 0, b, 64); }},
      {"d_lmstat null state", true, S_INVPTR, [](World &) { return d_lmstat("u", nullptr); }},
      {"d_setpages while open", true, S_SETPAGES, [](World &) { return d_setpages(40, 5); }},
      {"d_setfiles 0", true, S_INVNUM, [](World &) { return d_setfiles(0); }},
      {"d_check_alignment unknown database", true, S_INVDB, [](World &) { return d_check_alignment(9); }},
      {"CheckAlignment unknown database", true, S_INVDB, [](World &) { return CheckAlignment(9); }},
      {"d_recnum unknown record", true, S_INVREC, [](World &) { int32_t i; return d_recnum(&i, NOREC, 0); }},
      {"d_fldnum unknown field", true, S_INVFLD, [](World &) { int32_t i; return d_fldnum(&i, 9999, 0); }},
      {"d_setnum unknown set", true, S_INVSET, [](World &) { int32_t i; return d_setnum(&i, NOSET, 0); }},
      /* records and scans */
      {"d_fillnew duplicate unique key", true, S_DUPLICATE, [](World &) { Owner o = {"a", 0}; return d_fillnew(OWNER, &o, 0); }},
      {"d_setkey unknown field", true, S_INVFLD, [](World &) { return d_setkey(9999, "x", 0); }},
      {"d_makenew duplicate unique key", true, S_DUPLICATE, [](World &) {
         // The value is padded with zero bytes to the full 12 bytes of name, since a key value is
         // handed over as a field image and not as a C string. d_makenew then builds the record
         // from it and meets the key of owner a.
         d_setkey(O_NAME, "a\0\0\0\0\0\0\0\0\0\0", 0);
         return d_makenew(OWNER, 0);
       }},
      {"d_recread no current record", true, S_NOCR, [](World &) { d_crset(nullptr, 0); Item it; return d_recread(&it, 0); }},
      {"d_recwrite duplicate unique key", true, S_DUPLICATE, [](World &x) {
         // Currency moves to b first: writing name \"a\" back to a itself would be no duplicate.
         d_crset(&x.b, 0);
         Owner o = {"a", 0};
         return d_recwrite(&o, 0);
       }},
      {"d_crread field of another type", true, S_INVFLD, [](World &) { char b[12]; return d_crread(O_NAME, b, 0); }},
      {"d_crwrite duplicate unique key", true, S_DUPLICATE, [](World &x) {
         d_crset(&x.b, 0);
         char n[12] = "a";
         return d_crwrite(O_NAME, n, 0);
       }},
      {"d_delete owner with members", true, S_HASMEM, [](World &x) { d_crset(&x.a, 0); return d_delete(0); }},
      {"d_recfrst no record of the type", true, S_NOTFOUND, [](World &) { return d_recfrst(EMPTY, 0); }},
      {"d_reclast no record of the type", true, S_NOTFOUND, [](World &) { return d_reclast(EMPTY, 0); }},
      {"d_recnext past the last", true, S_NOTFOUND, [](World &) { d_reclast(LOOSE, 0); return d_recnext(0); }},
      {"d_recprev before the first", true, S_NOTFOUND, [](World &) { d_recfrst(LOOSE, 0); return d_recprev(0); }},
      {"d_recset no current record", true, S_NOCR, [](World &) { d_crset(nullptr, 0); return d_recset(LOOSE, 0); }},
      /* sets and navigation */
      {"d_connect record of no member type", true, S_INVMEM, [](World &) { return d_connect(ITEMS, 0); }},
      {"d_discon unknown set", true, S_INVSET, [](World &) { return d_discon(NOSET, 0); }},
      {"d_disdel no current record", true, S_NOCR, [](World &) { d_crset(nullptr, 0); return d_disdel(0); }},
      {"d_ismember record of no member type", true, S_INVMEM, [](World &) { return d_ismember(ITEMS, 0); }},
      {"d_ismember not connected", true, S_EOS, [](World &) { Item it = {9, "u"}; d_fillnew(ITEM, &it, 0); return d_ismember(ITEMS, 0); }},
      {"d_isowner empty occurrence", true, S_EOS, [](World &x) { d_crset(&x.b, 0); return d_isowner(ITEMS, 0); }},
      {"d_members unknown set", true, S_INVSET, [](World &) { int32_t n; return d_members(NOSET, &n, 0); }},
      {"d_findfm empty occurrence", true, S_EOS, [](World &x) { d_csoset(ITEMS, &x.b, 0); return d_findfm(ITEMS, 0); }},
      {"d_findlm empty occurrence", true, S_EOS, [](World &x) { d_csoset(ITEMS, &x.b, 0); return d_findlm(ITEMS, 0); }},
      {"d_findnm past the last", true, S_EOS, [](World &) { d_findlm(ITEMS, 0); return d_findnm(ITEMS, 0); }},
      {"d_findpm before the first", true, S_EOS, [](World &) { d_findfm(ITEMS, 0); return d_findpm(ITEMS, 0); }},
      {"d_findco record not connected", true, S_NOTCON, [](World &x) {
         // A new item is current but connected to nothing, so there is no owner to find and
         // S_NOTCON results. Items 1 and 2 would not do, as both are connected.
         Item it = {9, "u"};
         d_fillnew(ITEM, &it, 0);
         (void)x;
         return d_findco(ITEMS, 0);
       }},
      /* currency */
      {"d_crget no current record", true, S_NOCR, [](World &) { d_crset(nullptr, 0); DBA d; return d_crget(&d, 0); }},
      {"d_crset bad address", true, S_INVADDR, [](World &) { DBA d = 0x7f000001u; return d_crset(&d, 0); }},
      {"d_crtype no current record", true, S_NOCR, [](World &) { d_crset(nullptr, 0); int r; return d_crtype(&r, 0); }},
      {"d_csmget no current member", true, S_NOCM, [](World &x) { d_csoset(ITEMS, &x.b, 0); DBA d; return d_csmget(ITEMS, &d, 0); }},
      {"d_csoget unknown set", true, S_INVSET, [](World &) { DBA d; return d_csoget(NOSET, &d, 0); }},
      {"d_cmtype no current member", true, S_NOCM, [](World &x) { d_csoset(ITEMS, &x.b, 0); int r; return d_cmtype(ITEMS, &r, 0); }},
      {"d_cotype unknown set", true, S_INVSET, [](World &) { int r; return d_cotype(NOSET, &r, 0); }},
      {"d_csmset record of no member type", true, S_INVMEM, [](World &x) { return d_csmset(ITEMS, &x.loose, 0); }},
      {"d_csoset record of no owner type", true, S_INVOWN, [](World &x) { return d_csoset(ITEMS, &x.loose, 0); }},
      {"d_csmread no current member", true, S_NOCM, [](World &x) { d_csoset(ITEMS, &x.b, 0); int32_t v; return d_csmread(ITEMS, I_VAL, &v, 0); }},
      {"d_csoread unknown set", true, S_INVSET, [](World &) { char b[12]; return d_csoread(NOSET, O_NAME, b, 0); }},
      {"d_csmwrite no current member", true, S_NOCM, [](World &x) { d_csoset(ITEMS, &x.b, 0); int32_t v = 3; return d_csmwrite(ITEMS, I_VAL, &v, 0); }},
      {"d_csowrite duplicate unique key", true, S_DUPLICATE, [](World &x) {
         // The write goes through the set's current owner, not the current record, so it is the
         // owner of ITEMS that has to be b.
         d_csoset(ITEMS, &x.b, 0);
         char n[12] = "a";
         return d_csowrite(ITEMS, O_NAME, n, 0);
       }},
      {"d_setmm unknown set", true, S_INVSET, [](World &) { return d_setmm(NOSET, ITEMS, 0); }},
      {"d_setmo owner of no member type", true, S_INVMEM, [](World &) { return d_setmo(ITEMS, ITEMS, 0); }},
      {"d_setmr record of no member type", true, S_INVMEM, [](World &) { return d_setmr(ITEMS, 0); }},
      {"d_setom member of no owner type", true, S_INVOWN, [](World &) { return d_setom(ITEMS, ITEMS, 0); }},
      {"d_setoo unknown set", true, S_INVSET, [](World &) { return d_setoo(NOSET, ITEMS, 0); }},
      {"d_setor record of no owner type", true, S_INVOWN, [](World &) { return d_setor(ITEMS, 0); }},
      {"d_setrm no current member", true, S_NOCM, [](World &x) { d_csoset(ITEMS, &x.b, 0); return d_setrm(ITEMS, 0); }},
      {"d_setro unknown set", true, S_INVSET, [](World &) { return d_setro(NOSET, 0); }},
      {"d_rdcurr null pointers", true, S_INVPTR, [](World &) { return d_rdcurr(nullptr, nullptr, 0); }},
      {"d_rerdcurr null pointer", true, S_INVPTR, [](World &) { return d_rerdcurr(nullptr, 0); }},
      {"d_wrcurr unknown database", true, S_INVDB, [](World &) { return d_wrcurr(nullptr, 9); }},
      /* timestamps */
      {"d_ctscr no current record", true, S_NOCR, [](World &) { d_crset(nullptr, 0); uint32_t s; return d_ctscr(&s, 0); }},
      {"d_ctscm no current member", true, S_NOCM, [](World &x) { d_csoset(ITEMS, &x.b, 0); uint32_t s; return d_ctscm(ITEMS, &s, 0); }},
      {"d_ctsco unknown set", true, S_INVSET, [](World &) { uint32_t s; return d_ctsco(NOSET, &s, 0); }},
      {"d_utscr no current record", true, S_NOCR, [](World &) { d_crset(nullptr, 0); uint32_t s; return d_utscr(&s, 0); }},
      {"d_utscm no current member", true, S_NOCM, [](World &x) { d_csoset(ITEMS, &x.b, 0); uint32_t s; return d_utscm(ITEMS, &s, 0); }},
      {"d_utsco unknown set", true, S_INVSET, [](World &) { uint32_t s; return d_utsco(NOSET, &s, 0); }},
      {"d_utscs unknown set", true, S_INVSET, [](World &) { uint32_t s; return d_utscs(NOSET, &s, 0); }},
      {"d_gtscr no current record", true, S_NOCR, [](World &) { d_crset(nullptr, 0); uint32_t s; return d_gtscr(&s, 0); }},
      {"d_gtscm no current member", true, S_NOCM, [](World &x) { d_csoset(ITEMS, &x.b, 0); uint32_t s; return d_gtscm(ITEMS, &s, 0); }},
      {"d_gtsco unknown set", true, S_INVSET, [](World &) { uint32_t s; return d_gtsco(NOSET, &s, 0); }},
      {"d_gtscs unknown set", true, S_INVSET, [](World &) { uint32_t s; return d_gtscs(NOSET, &s, 0); }},
      {"d_stscr no current record", true, S_NOCR, [](World &) { d_crset(nullptr, 0); return d_stscr(1, 0); }},
      {"d_stscm no current member", true, S_NOCM, [](World &x) { d_csoset(ITEMS, &x.b, 0); return d_stscm(ITEMS, 1, 0); }},
      {"d_stsco unknown set", true, S_INVSET, [](World &) { return d_stsco(NOSET, 1, 0); }},
      {"d_stscs unknown set", true, S_INVSET, [](World &) { return d_stscs(NOSET, 1, 0); }},
      {"d_crstat record not timestamped", true, S_TIMESTAMP, [](World &) { return d_crstat(0); }},
      {"d_cmstat no current member", true, S_NOCM, [](World &x) { d_csoset(ITEMS, &x.b, 0); return d_cmstat(ITEMS, 0); }},
      {"d_costat unknown set", true, S_INVSET, [](World &) { return d_costat(NOSET, 0); }},
      {"d_csstat unknown set", true, S_INVSET, [](World &) { return d_csstat(NOSET, 0); }},
      {"d_recstat record not timestamped", true, S_TIMESTAMP, [](World &x) { return d_recstat(x.loose, 0, 0); }},
      /* keys */
      {"d_keyfind value not found", true, S_NOTFOUND, [](World &) { char n[12] = "zz"; return d_keyfind(O_NAME, n, 0); }},
      {"d_keyfrst no optional key stored", true, S_NOTFOUND, [](World &) { return d_keyfrst(O_OPT, 0); }},
      {"d_keylast no optional key stored", true, S_NOTFOUND, [](World &) { return d_keylast(O_OPT, 0); }},
      {"d_keynext past the last", true, S_NOTFOUND, [](World &) { d_keylast(O_NAME, 0); return d_keynext(O_NAME, 0); }},
      {"d_keyprev before the first", true, S_NOTFOUND, [](World &) { d_keyfrst(O_NAME, 0); return d_keyprev(O_NAME, 0); }},
      {"d_keyread after the position was cleared", true, S_KEYSEQ, [](World &) { char b[12]; d_keyfind(O_NAME, nullptr, 0); return d_keyread(b, 0); }},
      {"d_keystore field not optional", true, S_NOTOPTKEY, [](World &x) { d_crset(&x.a, 0); return d_keystore(O_NAME, 0); }},
      {"d_keydel key not stored", true, S_NOTFOUND, [](World &x) { d_crset(&x.a, 0); return d_keydel(O_OPT, 0); }},
      {"d_keyexist key not stored", true, S_NOTFOUND, [](World &x) { d_crset(&x.a, 0); return d_keyexist(O_OPT, 0); }},
      {"d_curkey no current record", true, S_NOCR, [](World &) { d_crset(nullptr, 0); return d_curkey(0); }},
      {"d_keybuild unknown database", true, S_INVDB, [](World &) { return d_keybuild(9); }},
      /* transactions and recovery */
      {"d_trbegin", true, S_OKAY, [](World &) { return d_trbegin("t"); }},
      {"d_trbegin without an id", true, S_TRANSID, [](World &) { return d_trbegin(""); }},
      {"d_trend without a transaction", true, S_TRNOTACT, [](World &) { return d_trend(); }},
      {"d_trabort without a transaction", true, S_TRNOTACT, [](World &) { return d_trabort(); }},
      {"d_trmark", true, S_OKAY, [](World &) { return d_trmark(); }},
      {"d_trbound", true, S_OKAY, [](World &) { return d_trbound(); }},
      {"d_trlog", true, S_OKAY, [](World &) { return d_trlog(0, 1, "", 0); }},
      {"d_recover of a missing log", false, S_OKAY, [](World &) { return d_recover("x.log"); }},
      /* locks: one-user mode accepts every lock call */
      {"d_lock", true, S_OKAY, [](World &) { LOCK_REQ r = {OWNER, 'r'}; return d_lock(1, &r, 0); }},
      {"d_reclock", true, S_OKAY, [](World &) { return d_reclock(OWNER, "r", 0); }},
      {"d_reclock invalid letter", true, S_OKAY, [](World &) { return d_reclock(OWNER, "?", 0); }},
      {"d_reclock invalid record", true, S_INVREC, [](World &) { return d_reclock(OWNER + 99, "r", 0); }},
      {"d_setlock", true, S_OKAY, [](World &) { return d_setlock(ITEMS, "r", 0); }},
      {"d_keylock", true, S_OKAY, [](World &) { return d_keylock(O_NAME, "r", 0); }},
      {"d_recfree", true, S_OKAY, [](World &) { return d_recfree(OWNER, 0); }},
      {"d_setfree", true, S_OKAY, [](World &) { return d_setfree(ITEMS, 0); }},
      {"d_keyfree", true, S_OKAY, [](World &) { return d_keyfree(O_NAME, 0); }},
      {"d_reclstat", true, S_OKAY, [](World &) { char s; return d_reclstat(OWNER, &s, 0); }},
      {"d_setlstat", true, S_OKAY, [](World &) { char s; return d_setlstat(ITEMS, &s, 0); }},
      {"d_keylstat", true, S_OKAY, [](World &) { char s; return d_keylstat(O_NAME, &s, 0); }},
      {"d_rlbset", true, S_OKAY, [](World &) { return d_rlbset(0); }},
      {"d_rlbclr bit not set", true, S_UNLOCKED, [](World &) { return d_rlbclr(0); }},
      {"d_rlbtst bit not set", true, S_UNLOCKED, [](World &) { return d_rlbtst(0); }},
  };
  // The result, db_status and the deliveries are copied before end(), because closing the database
  // may change the last two. The checks come after end() and are not fatal, so a failing row is
  // cleaned up and the rows after it still run.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(begin(c.open));
    g_seen.clear();
    int rc = c.call(w);
    int status = db_status;
    std::vector<Seen> seen = g_seen;
    end();
    EXPECT_EQ(rc, c.expect);
    EXPECT_EQ(status, rc) << "db_status differs from the result";
    // Each delivery is held against the final result of the call, not against its own code, so a
    // call that reports more than one error must show the same status in each. Ordinary outcomes
    // such as S_EOS may reach no callback; the loop is then empty and nothing is demanded.
    for (const Seen &s : seen)
      EXPECT_EQ(s.status, rc) << "db_status seen by the callback for " << s.code;
  }
}

/* Calls that cannot fail on their own are refused when the callback makes
 * them while an error is delivered in the middle of a call: -947 is what
 * they return and leave, and the interrupted call keeps its own status. */
TEST_F(StatusRule, CallsFromACallbackDuringDeliveryAreRefusedAlike)
{
  // Given the callback that is already installed, d_set_dberr would change nothing even if it were
  // accepted, so the rows after it still run through reenter.
  const struct {
    const char *what;
    std::function<int()> call;
  } cases[] = {
      {"d_set_dberr", [] { return d_set_dberr(reenter); }},
      {"d_close", [] { return d_close(); }},
      {"d_closeall", [] { return d_closeall(); }},
      {"d_renclean", [] { return d_renclean(); }},
      {"d_set_alignment_proc", [] { return d_set_alignment_proc(nullptr, nullptr); }},
      {"d_freeall", [] { return d_freeall(); }},
  };
  // One scratch directory serves all rows and no database is opened: the calls are expected to be
  // refused before they do any work.
  ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_status_", reenter));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_seen.clear();
    // Arms the callback for one d_dberr. The zeros stored next make sure that a callback which
    // never ran, or results left from the previous row, cannot pass for S_REENTER.
    g_reenter = c.call;
    g_reenter_rc = g_reenter_status = 0;
    /* -900 is delivered at once, from inside d_dberr. */
    int rc = d_dberr(S_NOSPACE);
    // Disarmed before the checks, so an error reported later, while leaving the scratch directory
    // for instance, does not make the call again.
    g_reenter = nullptr;
    EXPECT_EQ(rc, S_NOSPACE);
    // The refused call has put -947 into db_status in the meantime, so this holds only if d_dberr
    // sets its own -900 again after the callback returns.
    EXPECT_EQ(db_status, S_NOSPACE);
    EXPECT_EQ(g_reenter_rc, S_REENTER);
    EXPECT_EQ(g_reenter_status, S_REENTER);
  }
  leave_scratch();
}

}  // namespace
