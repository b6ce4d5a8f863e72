/*
 * config_test.cpp: the path and name setters, the environment step and the
 * configuration file "qmr.ini" read through the configuration entry, on
 * real files in a temporary directory.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cache/dio.h"
#include "os/os.h"
#include "os_faults.h"
#include "scratch_dir.h"
#include "config/config.h"
#include "frame.h"
#include "task.h"

namespace {

// Exercises the configuration setters and cfg_read_config() through their effect on the
// process-wide db_global and db_cache. The fixture gives each test an empty directory, clears the
// environment variables and points qmrini at the directory, so a test chooses its input by writing
// qmr.ini, setting variables or calling setters. Results are checked three ways: the returned
// status, the stored fields, and the error codes that the registered callback appends to this
// vector. A test that reads the configuration more than once clears the vector or the fields in
// between where old values would blur the result.
std::vector<int> reported;

void record_error(int code, const char *) { reported.push_back(code); }

// Unset before each test, so neither the caller's environment nor a variable left by an earlier
// test reaches the environment step. A variable missing from this list would leak through.
const char *const ENV_VARS[] = {"DBTMP", "QMRINI", "DBLOG", "DBTAF", "LOCKMGR",
                                "DBDPATH", "DBFPATH", "CTBPATH", "DBUSERID"};

class ConfigTest : public ::testing::Test {
protected:
  std::string dir;

  void SetUp() override {
    dir = make_scratch_dir("hydb_cfg_");
    ASSERT_FALSE(dir.empty());
    for (const char *v : ENV_VARS)
      unsetenv(v);
    reported.clear();
    ASSERT_EQ(d_set_dberr(record_error), 0);  // initialises the task
    // Makes the reader look in the scratch directory, so a qmr.ini elsewhere cannot influence a
    // test.
    ASSERT_EQ(d_qmrini(dir.c_str()), 0);
  }

  void TearDown() override {
    // Drops any fault a test armed, so that it cannot fire in the next one.
    os_fault_reset();
    remove_scratch_dir(dir);
  }

  // Replaces any earlier qmr.ini, and writes the bytes unchanged so that \r\n and NUL reach the
  // reader. A failed ASSERT here leaves only this helper; the calling test goes on.
  void write_ini(const std::string &content) {
    std::string p = dir + "/qmr.ini";
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
  }
};

using Setter = int (*)(const char *);

TEST_F(ConfigTest, SetterRules)
{
  // Named strings, because Case keeps bare pointers into them. The lengths straddle the directory
  // limit of 221 characters including the slash: 220 leaves room to add one, 221 fits only if it
  // already ends in one.
  const std::string a220(220, 'a'), a221(221, 'a'), a222(222, 'a');
  const std::string t256(256, 't'), dir221x = a221 + "/x", dir222 = a221 + "/";
  const std::string list221 = "x;" + a221, list220 = "x;" + a220, el221 = a220 + "/";
  // 220 + 1 + 220 + 1 + 70 = 512 characters. No element is too long by itself, so only the limit
  // on the whole list can reject it.
  const std::string total512 = a220 + ";" + a220 + ";" + std::string(70, 'b');
  // In node256 the manager name is a single character, so the rejection must come from the part
  // after '@'.
  const std::string m255(255, 'm'), m256(256, 'm'), node256 = "m@" + std::string(256, 'n');
  struct Case {
    const char *what;
    Setter setter;
    char *field;
    const char *arg;
    int rc;
    std::string stored;  // "PREV": unchanged
  };
  TASK *t = &db_global;
  // Null is not treated alike everywhere: several setters return S_INVPTR, d_ctbpath accepts it
  // and changes nothing, and d_qmrini stores a single 0xff byte. A 221-character dbtmp without a
  // slash fails and also empties the field, whereas 222 characters fail and leave it alone.
  const Case cases[] = {
      {"userid ok", d_dbuserid, t->dbuserid, "user_01", 0, "user_01"},
      {"userid hyphen", d_dbuserid, t->dbuserid, "us-er", S_BADUSERID, "PREV"},
      {"userid 16 chars", d_dbuserid, t->dbuserid, "abcdefghijklmnop", S_NAMELEN, "PREV"},
      {"userid 15 chars", d_dbuserid, t->dbuserid, "abcdefghijklmno", 0, "abcdefghijklmno"},
      {"userid empty", d_dbuserid, t->dbuserid, "", 0, ""},
      {"userid null", d_dbuserid, t->dbuserid, nullptr, S_INVPTR, "PREV"},
      {"dbtmp slash added", d_dbtmp, t->dbtmp, "abc", 0, "abc/"},
      {"dbtmp slash kept", d_dbtmp, t->dbtmp, "abc/", 0, "abc/"},
      {"dbtmp 220 + slash", d_dbtmp, t->dbtmp, a220.c_str(), 0, a220 + "/"},
      {"dbtmp 221 no slash clears", d_dbtmp, t->dbtmp, a221.c_str(), S_NAMELEN, ""},
      {"dbtmp 222", d_dbtmp, t->dbtmp, a222.c_str(), S_NAMELEN, "PREV"},
      {"dbtmp empty clears", d_dbtmp, t->dbtmp, "", 0, ""},
      {"dbtmp null", d_dbtmp, t->dbtmp, nullptr, S_INVPTR, "PREV"},
      {"dbtaf directory", d_dbtaf, t->dbtaf, "dir/", 0, "dir/zolta.taf"},
      {"dbtaf name", d_dbtaf, t->dbtaf, "d/x.taf", 0, "d/x.taf"},
      {"dbtaf empty", d_dbtaf, t->dbtaf, "", 0, ""},
      {"dbtaf 256", d_dbtaf, t->dbtaf, t256.c_str(), S_NAMELEN, "PREV"},
      {"dbtaf long directory", d_dbtaf, t->dbtaf, dir221x.c_str(), S_NAMELEN, "PREV"},
      {"dbtaf 222-char directory", d_dbtaf, t->dbtaf, dir222.c_str(), S_NAMELEN, "PREV"},
      {"dbtaf null", d_dbtaf, t->dbtaf, nullptr, S_INVPTR, "PREV"},
      {"dblog directory", d_dblog, t->log_name, "logs/", 0, "logs/"},
      {"dblog file", d_dblog, t->log_name, "a/b.log", 0, "a/b.log"},
      {"dblog long directory", d_dblog, t->log_name, dir222.c_str(), S_NAMELEN, "PREV"},
      {"dbdpath list", d_dbdpath, t->dbdpath, "a;b/;", 0, "a;b/;"},
      {"dbdpath 220 element", d_dbdpath, t->dbdpath, list220.c_str(), 0, "x;" + a220},
      {"dbdpath 221 element", d_dbdpath, t->dbdpath, list221.c_str(), S_NAMELEN, "PREV"},
      {"dbdpath 221 with slash", d_dbdpath, t->dbdpath, el221.c_str(), 0, a220 + "/"},
      {"dbdpath 512 total", d_dbdpath, t->dbdpath,
       total512.c_str(), S_NAMELEN, "PREV"},
      {"dbdpath null", d_dbdpath, t->dbdpath, nullptr, S_INVPTR, "PREV"},
      {"dbfpath list", d_dbfpath, t->dbfpath, "/d1;/d2", 0, "/d1;/d2"},
      {"ctbpath slash added", d_ctbpath, t->ctbpath, "ct", 0, "ct/"},
      {"ctbpath null unchanged", d_ctbpath, t->ctbpath, nullptr, 0, "PREV"},
      {"ctbpath empty unchanged", d_ctbpath, t->ctbpath, "", 0, "PREV"},
      {"ctbpath 221 no slash", d_ctbpath, t->ctbpath, a221.c_str(), S_NAMELEN, "PREV"},
      {"qmrini directory", d_qmrini, t->qmrini, "/etc", 0, "/etc/qmr.ini"},
      {"qmrini empty", d_qmrini, t->qmrini, "", 0, ""},
      {"qmrini null", d_qmrini, t->qmrini, nullptr, 0, "\xff"},
      {"qmrini 221 + slash", d_qmrini, t->qmrini, a221.c_str(), 0, a221 + "/qmr.ini"},
      {"qmrini 222 no slash", d_qmrini, t->qmrini, a222.c_str(), S_NAMELEN, "PREV"},
      {"lockmgr blanks around", d_lockmgr, t->lockmgr_name, "  lm1 \t", 0, "lm1"},
      {"lockmgr blank inside", d_lockmgr, t->lockmgr_name, "lm 1", S_BADLMNAME, "PREV"},
      {"lockmgr node part", d_lockmgr, t->lockmgr_name, "lm1 @ node7", 0, "lm1"},
      {"lockmgr punctuation", d_lockmgr, t->lockmgr_name, "a.b:c_d", 0, "a.b:c_d"},
      {"lockmgr bad char", d_lockmgr, t->lockmgr_name, "bad!", S_BADLMNAME, "PREV"},
      {"lockmgr only blanks", d_lockmgr, t->lockmgr_name, "   ", S_BADLMNAME, "PREV"},
      {"lockmgr empty", d_lockmgr, t->lockmgr_name, "", S_INVPTR, "PREV"},
      {"lockmgr null", d_lockmgr, t->lockmgr_name, nullptr, S_INVPTR, "PREV"},
      {"lockmgr 256", d_lockmgr, t->lockmgr_name, m256.c_str(), S_NAMELEN, "PREV"},
      {"lockmgr 255", d_lockmgr, t->lockmgr_name, m255.c_str(), 0,
       std::string(255, 'm')},
      {"lockmgr node 256", d_lockmgr, t->lockmgr_name, node256.c_str(),
       S_NAMELEN, "PREV"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Seeding the field makes "left unchanged" distinguishable from "cleared", and keeps the rows
    // independent of each other.
    strcpy(c.field, "PREV");
    reported.clear();
    EXPECT_EQ(c.setter(c.arg), c.rc);
    EXPECT_EQ(db_status, c.rc);
    EXPECT_EQ(std::string(c.field), c.stored);
    // A failure must reach the callback exactly once, and a success not at all.
    EXPECT_EQ(reported, c.rc != 0 ? std::vector<int>{c.rc} : std::vector<int>{});
  }
}

TEST_F(ConfigTest, SettersRefusedWhileOpen)
{
  const Setter refused[] = {d_dbdpath, d_dbfpath, d_ctbpath, d_dbtaf, d_dbtmp,
                            d_dblog,   d_dbuserid, d_lockmgr};
  // Set directly, which imitates an open database without needing one on disk.
  db_global.open_mode = OPEN_MODE_EXCLUSIVE;
  for (Setter s : refused)
    EXPECT_EQ(s("x"), -1);
  // d_qmrini is the exception and still succeeds while the mode is exclusive.
  EXPECT_EQ(d_qmrini("/etc"), 0);
  db_global.open_mode = OPEN_MODE_NONE;
  EXPECT_EQ(db_global.dbdpath[0], '\0');
  EXPECT_EQ(db_global.dbuserid[0], '\0');
}

TEST_F(ConfigTest, SectionAndKeyIgnoreCaseAndBlanks)
{
  // Each line probes one matching rule. [qmrx] and DBTMPX merely begin like the real names and
  // must not match; the first DBTMP wins over the second; an indented key is ignored; and the
  // dbtaf under [lockmgr] belongs to another section, so the default stays.
  write_ini("; comment\n[other]\ndbtaf=wrong.taf\n[qmrx]\ndbtaf=wrong2.taf\n"
            "[QMR]\r\nDBTMPX=/no\r\nDBTMP =   /var/tmp/x\r\ndbtmp=/second\r\n"
            " dbdpath=/indented\r\n[lockmgr]\r\ndbtaf=later.taf\r\n");
  EXPECT_EQ(cfg_read_config(), 0);
  EXPECT_STREQ(db_global.dbtmp, "/var/tmp/x/");
  EXPECT_STREQ(db_global.dbtaf, "zolta.taf");
  EXPECT_STREQ(db_global.dbdpath, "");
  EXPECT_STREQ(db_global.lockmgr_name, "");
  EXPECT_TRUE(reported.empty());
}

TEST_F(ConfigTest, DefaultsWithoutFileAndNoFileAtAll)
{
  // A missing file is no error: the read succeeds and fills in defaults.
  EXPECT_EQ(cfg_read_config(), 0);
  EXPECT_STREQ(db_global.dbtmp, "/tmp/");
  EXPECT_STREQ(db_global.dbtaf, "zolta.taf");
  EXPECT_STREQ(db_global.lockmgr_name, "");
  EXPECT_STREQ(db_global.qmrini, (dir + "/qmr.ini").c_str());

  /* d_qmrini(NULL): no file is read and no defaults are filled in. */
  memset(db_global.dbtaf, 0, sizeof db_global.dbtaf);
  // The first read stored defaults in these fields; they are emptied so that finding them still
  // empty shows that nothing was filled in.
  memset(db_global.dbtmp, 0, sizeof db_global.dbtmp);
  write_ini("[qmr]\ndbtaf=file.taf\n");
  ASSERT_EQ(d_qmrini(nullptr), 0);
  EXPECT_EQ(cfg_read_config(), 0);
  EXPECT_STREQ(db_global.dbtaf, "");
  EXPECT_STREQ(db_global.dbtmp, "");

  /* Empty qmrini: the file in the current directory. */
  ASSERT_EQ(d_qmrini(""), 0);
  EXPECT_EQ(qmrIniFileOpen(), 0);
  // Opening resolves the empty name and writes the result back into the field.
  EXPECT_STREQ(db_global.qmrini, "./qmr.ini");
  qmrIniFileClose();
}

TEST_F(ConfigTest, OptionsFromFileUnlessSetByApplication)
{
  write_ini("[qmr]\nsyncfiles=0\ntrlogging=0\nreadonly=-1\nclosefiles=5\n"
            "portable=1\ndchainuse=0x0\nignorecase=1\n");
  // d_on_opt also records that the application chose the option, which protects it from
  // syncfiles=0. The next statement sets a bit directly and leaves no such record, so the file
  // step may clear it.
  ASSERT_EQ(d_on_opt(SYNCFILES), 0);
  db_global.options |= ARCLOGGING;  // on, but not marked as set
  EXPECT_EQ(cfg_read_config(), 0);
  uint32_t o = db_global.options;
  EXPECT_TRUE(o & SYNCFILES);        // set by the application
  EXPECT_FALSE(o & TRLOGGING);       // 0 turns it off
  EXPECT_FALSE(o & READONLY);        // negative leaves it
  EXPECT_FALSE(db_global.options_set & READONLY);
  EXPECT_TRUE(o & CLOSEFILES);
  EXPECT_FALSE(o & DCHAINUSE);
  EXPECT_TRUE(o & IGNORECASE);
  EXPECT_TRUE(db_global.ctbl_active);
  EXPECT_FALSE(o & ARCLOGGING);      // missing arclogging: off
  EXPECT_EQ(db_global.arc_logging, 0);
  // PORTABLE is tested in ext_options, not options, with its top bit masked off first.
  EXPECT_TRUE(db_global.ext_options & (PORTABLE & 0x7FFFFFFFu));
  EXPECT_TRUE(o & ALIGNMENT_CHECK);  // missing: left at its default
  EXPECT_TRUE(db_global.options_set & TRLOGGING);  // the file marks what it set
}

TEST_F(ConfigTest, BadFilesNeverCrashAndOverlongValuesFail)
{
  std::string junk;
  // 7919 is odd, so the sequence runs through all 256 byte values, NUL and line ends included, and
  // is the same on every run. The largest product, about 158 million, fits an int.
  for (int i = 0; i < 20000; i++)
    junk += (char)((i * 7919) % 256);
  struct Case {
    const char *what;
    std::string content;
    int rc;
    const char *dbtaf;
  };
  // An overlong value must fail without ending the read: in the 600- and 3000-character rows the
  // dbtaf line after it is still applied. Malformed or oversized numbers are not errors.
  const Case cases[] = {
      {"binary junk", junk, 0, "zolta.taf"},
      {"junk after the section", "[qmr]\n" + junk, 0, "zolta.taf"},
      {"no newline anywhere", "[qmr]", 0, "zolta.taf"},
      {"600-char path, later keys still applied",
       "[qmr]\ndbdpath=" + std::string(600, 'p') + "\ndbtaf=ok.taf\n", S_NAMELEN, "ok.taf"},
      {"line beyond the reader buffer",
       "[qmr]\ndbfpath=" + std::string(3000, 'f') + "\ndbtaf=ok2.taf\n", S_NAMELEN, "ok2.taf"},
      {"too long for the log directory", "[qmr]\ndblog=" + std::string(222, 'l') + "\n", S_NAMELEN,
       "zolta.taf"},
      {"too long for dbtmp", "[qmr]\ndbtmp=" + std::string(230, 't') + "\n", S_NAMELEN, "zolta.taf"},
      {"huge numbers", "[qmr]\nsyncfiles=99999999999999999999\ntrlogging=-0x\n", 0,
       "zolta.taf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, values stored by the previous row could satisfy or spoil the checks of the
    // next.
    memset(db_global.dbtaf, 0, sizeof db_global.dbtaf);
    memset(db_global.dbdpath, 0, sizeof db_global.dbdpath);
    memset(db_global.dbfpath, 0, sizeof db_global.dbfpath);
    memset(db_global.log_name, 0, sizeof db_global.log_name);
    memset(db_global.dbtmp, 0, sizeof db_global.dbtmp);
    reported.clear();
    write_ini(c.content);
    EXPECT_EQ(cfg_read_config(), c.rc);
    EXPECT_STREQ(db_global.dbtaf, c.dbtaf);
    EXPECT_STREQ(db_global.dbdpath, "");
    EXPECT_STREQ(db_global.dbfpath, "");
    EXPECT_STREQ(db_global.log_name, "");
    EXPECT_EQ(reported, c.rc != 0 ? std::vector<int>{c.rc} : std::vector<int>{});
  }
}

TEST_F(ConfigTest, UnreadableFileIsAnOpenError)
{
  write_ini("[qmr]\ndbtaf=x.taf\n");
  os_fault_reset();
  // An injected EACCES works for any user, whereas file permission bits would not stop root.
  ASSERT_EQ(os_fault_set(OS_FAULT_OPEN, 1, 1, EACCES, -1), 0);
  EXPECT_EQ(cfg_read_config(), S_NOFILE);
  EXPECT_EQ(reported, std::vector<int>{S_NOFILE});
  // Unlike a missing file, a file that cannot be opened leaves even the default unset.
  EXPECT_STREQ(db_global.dbtaf, "");
}

TEST_F(ConfigTest, LockManagerSection)
{
  // The unknown Type fails the read, yet name and both timeouts are still stored; 0x28 shows that
  // hexadecimal is accepted and gives 40.
  write_ini("[qmr]\n[lockmgr]\nname = lmx\ntimeout=25\nnet_timeout=0x28\nType=LMC_BOGUS\n");
  // With a lock manager in use, a read without any user id would end in S_USERID instead.
  ASSERT_EQ(d_dbuserid("u1"), 0);
  db_global.use_lockmgr = 1;
  EXPECT_EQ(cfg_read_config(), S_INVLMCTYPE);
  EXPECT_STREQ(db_global.lockmgr_name, "lmx");
  EXPECT_EQ(db_global.lock_timeout, 25);
  EXPECT_EQ(db_global.net_timeout, 40);
  EXPECT_EQ(reported, std::vector<int>{S_INVLMCTYPE});

  /* Values already changed from their defaults stay. */
  write_ini("[lockmgr]\ntimeout=99\nnet_timeout=99\nname=other\n");
  db_global.lock_timeout = 12;
  db_global.lmc_type = 3;  // a type is chosen: Type is not consulted
  reported.clear();
  EXPECT_EQ(cfg_read_config(), 0);
  EXPECT_EQ(db_global.lock_timeout, 12);
  // 40 comes from the first read, so a value taken from a file is kept just like one set by the
  // program.
  EXPECT_EQ(db_global.net_timeout, 40);
  EXPECT_STREQ(db_global.lockmgr_name, "lmx");

  /* No Type line and no type chosen: type 0, which provides no manager. */
  write_ini("[lockmgr]\n");
  db_global.lmc_type = 0;
  // Cleared so that a non-null pointer afterwards proves the read installed one, even for type 0.
  db_global.lmc_open = nullptr;
  EXPECT_EQ(cfg_read_config(), 0);
  EXPECT_EQ(db_global.lmc_type, 0);
  EXPECT_NE(db_global.lmc_open, nullptr);

  /* Without a lock manager the section is not read. */
  db_global.use_lockmgr = 0;
  db_global.lock_timeout = 10;
  EXPECT_EQ(cfg_read_config(), 0);
  EXPECT_EQ(db_global.lock_timeout, 10);
}

TEST_F(ConfigTest, EnvironmentStep)
{
  write_ini("[qmr]\ndbtmp=/file/\ndbtaf=file.taf\n");
  setenv("DBTMP", "/envtmp", 1);
  setenv("DBTAF", "env/", 1);
  EXPECT_EQ(cfg_read_config(), 0);
  EXPECT_STREQ(db_global.dbtmp, "/envtmp/");
  // The variable goes through the setter's rules, so a value ending in a slash gets the default
  // file name appended.
  EXPECT_STREQ(db_global.dbtaf, "env/zolta.taf");

  /* IGNOREENV: the file decides. */
  memset(db_global.dbtmp, 0, sizeof db_global.dbtmp);
  memset(db_global.dbtaf, 0, sizeof db_global.dbtaf);
  ASSERT_EQ(d_on_opt(IGNOREENV), 0);
  EXPECT_EQ(cfg_read_config(), 0);
  EXPECT_STREQ(db_global.dbtmp, "/file/");
  EXPECT_STREQ(db_global.dbtaf, "file.taf");
  ASSERT_EQ(d_off_opt(IGNOREENV), 0);

  /* A failing setter ends the step with its status. */
  setenv("DBDPATH", std::string(600, 'd').c_str(), 1);
  // DBFPATH is handled after DBDPATH, so its value must not appear once DBDPATH has failed.
  setenv("DBFPATH", "/never", 1);
  reported.clear();
  EXPECT_EQ(cfg_read_config(), S_NAMELEN);
  EXPECT_STREQ(db_global.dbfpath, "");
  EXPECT_EQ(reported, std::vector<int>{S_NAMELEN});
  // Left in place, the overlong value would make the reads below fail before they reach the user
  // id check.
  unsetenv("DBDPATH");

  /* With a lock manager a user id is required from somewhere. */
  db_global.use_lockmgr = 1;
  db_global.lmc_type = 3;
  reported.clear();
  EXPECT_EQ(cfg_read_config(), S_USERID);
  EXPECT_EQ(reported, std::vector<int>{S_USERID});
  setenv("DBUSERID", "envuser", 1);
  setenv("LOCKMGR", "envlm", 1);
  EXPECT_EQ(cfg_read_config(), 0);
  EXPECT_STREQ(db_global.dbuserid, "envuser");
  EXPECT_STREQ(db_global.lockmgr_name, "envlm");
}

TEST_F(ConfigTest, HooksCanBeReplaced)
{
  write_ini("[qmr]\ndbtmp=/file/\n");
  // With the file step replaced, dbtmp stays empty but dbtaf still gets its default, so that
  // default does not depend on the file hook.
  initFromIniFile = NoInitFromIniFile;
  EXPECT_EQ(cfg_read_config(), 0);
  // The hooks are globals that outlive the test, so each is restored right after the read, before
  // any check on the fields.
  initFromIniFile = DoInitFromIniFile;
  EXPECT_STREQ(db_global.dbtmp, "");
  EXPECT_STREQ(db_global.dbtaf, "zolta.taf");

  // A null hook is allowed and skips the environment step, which is why DBTMP below has no effect.
  initenv = nullptr;
  setenv("DBTMP", "/envtmp", 1);
  EXPECT_EQ(cfg_read_config(), 0);
  initenv = DoInitEnv;
  EXPECT_STREQ(db_global.dbtmp, "/file/");
}

TEST_F(ConfigTest, IniLookupFunctions)
{
  write_ini("[Sec]\nnum=0x7fff1\nstr=  hello world \nempty=\n");
  ASSERT_EQ(qmrIniFileOpen(), 0);
  // The value is narrowed to 16 bits: the low half of 0x7fff1 is 0xfff1, which reads as -15.
  EXPECT_EQ(qmrGetIniShort("sec", "num", 5), (int16_t)0x7fff1);
  EXPECT_EQ(qmrGetIniShort("sec", "missing", 5), 5);
  char buf[8];
  // The 8-byte buffer holds 7 characters and the NUL. Leading blanks are dropped before the cut,
  // and the return value is the stored length.
  EXPECT_EQ(qmrGetIniString("SEC", "str", "", buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "hello w");
  // A default is cut to the buffer in the same way as a value from the file.
  EXPECT_EQ(qmrGetIniString("sec", "nokey", "LMC_NONE", buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "LMC_NON");
  // A key that is present but empty counts as found, so the default is not used.
  EXPECT_EQ(qmrGetIniString("sec", "empty", "dflt", buf, sizeof buf), 0);
  EXPECT_EQ(qmrIniFileRead("nosection", "num"), nullptr);
  qmrIniFileClose();
  EXPECT_EQ(qmrIniFileRead("sec", "num"), nullptr);
}

}  // namespace

namespace {

TEST_F(ConfigTest, FileAndCacheLimitsOnlyWhileAtTheirDefaults)
{
  write_ini("[qmr]\nmaxfiles=20\nmaxcachepages=40\nmaxovpages=0\n");
  EXPECT_EQ(cfg_read_config(), 0);
  EXPECT_EQ(db_global.max_open_files, 20);
  EXPECT_EQ(db_cache.db_pool.page_count, 40);
  // maxovpages=0 is not taken over; the overflow pool keeps 5 pages.
  EXPECT_EQ(db_cache.ov_pool.page_count, 5);

  write_ini("[qmr]\nmaxfiles=30\nmaxcachepages=50\nmaxovpages=9\n");
  EXPECT_EQ(cfg_read_config(), 0);
  // The first file moved these limits off their defaults, so the second one cannot change them.
  EXPECT_EQ(db_global.max_open_files, 20);
  EXPECT_EQ(db_cache.db_pool.page_count, 40);
  EXPECT_EQ(db_cache.ov_pool.page_count, 5);

  // Back at 8 files and 17 pages, the file's limits are considered again. Both 300 and 40000 are
  // refused, each with its own report, so the first failure does not stop the second from being
  // tried, and neither limit changes.
  ASSERT_EQ(d_setfiles(8), 0);
  ASSERT_EQ(d_setpages(17, 5), 0);
  write_ini("[qmr]\nmaxfiles=300\nmaxcachepages=40000\n");
  EXPECT_EQ(cfg_read_config(), S_INVNUM);
  EXPECT_EQ(reported, (std::vector<int>{S_INVNUM, S_INVNUM}));
  EXPECT_EQ(db_global.max_open_files, 8);
  EXPECT_EQ(db_cache.db_pool.page_count, 17);
}

}  // namespace
