/*
 * The hydb program: exit statuses, help, output files.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "schema.h"

#include "compile_helpers.h"
#include "run_command.h"
#include "scratch_dir.h"

namespace {

struct RunResult {
  int status;
  std::string out;   /* standard output and standard error together */
};

RunResult run(const std::string &args)
{
  hydbtest::CommandRun c =
      hydbtest::run_command(std::string("'") + HYDB_CLI + "' " + args + " 2>&1");
  return RunResult{c.exit_code, c.out};
}

const char good_schema[] =
  "database cli {\n data file d \"cli.dat\";\n record r { int32 a; }\n}\n";

TEST(CompilerCli, ExitStatuses)
{
  ScratchDir dir;
  dir.write("good.hdb", good_schema);
  dir.write("bad.hdb", "database cli {\n record r { int32 a; }\n}\n");
  /* Built by appending: GCC 12 at -O3 warns (-Wrestrict, a false positive)
   * on a literal + std::string temporary. */
  std::string good = "'", bad = "'";
  good.append(dir.file("good.hdb")).append("'");
  bad.append(dir.file("bad.hdb")).append("'");
  const struct {
    std::string args;
    int status;
    std::string output;  /* part of what is printed */
  } cases[] = {
    {"--help", 0, "usage: hydb COMMAND"},
    {"help", 0, "compile"},
    {"compile --help", 0, "usage: hydb compile SCHEMA [-o DIR]"},
    {"", 2, "usage: hydb COMMAND"},
    {"frobnicate", 2, "unknown command 'frobnicate'"},
    {"compile", 2, "no schema file given"},
    {"compile " + good + " " + good, 2, "only one schema file"},
    {"compile --bogus " + good, 2, "unknown option --bogus"},
    {"compile " + good + " -o", 2, "-o needs a directory"},
    {"compile " + bad + " -o '" + dir.path() + "'", 1,
     ":2:9: record 'r' needs a data file"},
    {"compile '" + dir.file("missing.hdb") + "'", 1, "cannot open"},
    {"compile '" + dir.path() + "'", 1, "it is a directory"},
    {"compile " + good + " -o '" + dir.file("no/such/dir") + "'", 1,
     "output directory " + dir.file("no/such/dir") + " does not exist"},
    {"compile " + good + " -o '" + dir.file("good.hdb") + "'", 1,
     "output directory " + dir.file("good.hdb") + " is not a directory"},
    {"compile " + good + " --output '" + dir.path() + "'", 0, ""},
  };
  for (const auto &c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.output), std::string::npos) << c.args << "\n" << r.out;
  }
  /* Only the last case wrote output: the two files and no temporaries. */
  EXPECT_TRUE(dir.exists("cli.dbd"));
  EXPECT_TRUE(dir.exists("cli.h"));
  EXPECT_EQ(dir.entries(), 4);
}

TEST(CompilerCli, WritesTheSameBytesAsTheLibrary)
{
  ScratchDir dir;
  dir.write("s.hdb", good_schema);
  RunResult r = run("compile '" + dir.file("s.hdb") + "' -o '" + dir.path() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  hydbc_output o;
  std::ostringstream e;
  ASSERT_EQ(hydbc_compile_string(good_schema, "s.hdb", o, e), HYDBC_OK);
  std::string dbd = read_text(dir.file("cli.dbd"));
  EXPECT_EQ(std::vector<unsigned char>(dbd.begin(), dbd.end()), o.dbd);
  EXPECT_EQ(read_text(dir.file("cli.h")), o.header);
}

/* hydbc_compile_text writes both files; a failing schema writes nothing
 * and leaves earlier output alone. */
TEST(CompilerCli, CompileTextEntry)
{
  ScratchDir dir;
  std::ostringstream e;
  ASSERT_EQ(hydbc_compile_text(good_schema, "s", dir.path(), e), HYDBC_OK) << e.str();
  std::string before = read_text(dir.file("cli.dbd"));
  EXPECT_FALSE(before.empty());
  std::string broken = good_schema;
  broken.replace(broken.find("int32"), 5, "int99");
  EXPECT_EQ(hydbc_compile_text(broken, "s", dir.path(), e), HYDBC_ERROR);
  EXPECT_EQ(read_text(dir.file("cli.dbd")), before);
  EXPECT_EQ(dir.entries(), 2);
}

/* Output goes through a fresh temporary name and a rename: a symbolic link
 * planted under an output name is replaced, never written through, and the
 * files get the permissions an ordinary creat() would give. */
TEST(CompilerCli, OutputNeverWritesThroughPlantedLinks)
{
  ScratchDir dir;
  dir.write("s.hdb", good_schema);
  dir.write("victim", "precious");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("cli.h").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("cli.dbd").c_str()), 0);
  mode_t old_mask = umask(022);
  RunResult r = run("compile '" + dir.file("s.hdb") + "' -o '" + dir.path() + "'");
  umask(old_mask);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_text(dir.file("victim")), "precious");
  for (const char *name : {"cli.h", "cli.dbd"}) {
    struct stat st;
    ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
  }
  EXPECT_EQ(dir.entries(), 4);  /* schema, victim, the two outputs */
}

/* An endless or oversized input is refused unread, a schema of exactly the
 * limit is read, and junk stops after a bounded number of errors. */
TEST(CompilerCli, InputSizeAndErrorCountAreBounded)
{
  ScratchDir dir;
  RunResult r = run("compile /dev/zero -o '" + dir.path() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("a schema is at most 1048576 bytes"), std::string::npos) << r.out;

  std::string exact = good_schema;
  exact.append(kMaxSchemaBytes - exact.size(), ' ');
  dir.write("exact.hdb", exact);
  std::ostringstream e;
  EXPECT_EQ(hydbc_compile_file(dir.file("exact.hdb"), dir.path(), e), HYDBC_OK) << e.str();
  dir.write("over.hdb", exact + " ");
  e.str("");
  EXPECT_EQ(hydbc_compile_file(dir.file("over.hdb"), dir.path(), e), HYDBC_ERROR);
  EXPECT_NE(e.str().find("at most 1048576 bytes"), std::string::npos) << e.str();

  std::string junk;
  uint32_t x = 12345;
  for (int i = 0; i < 400000; i++) {
    x = x * 1103515245u + 12345u;
    junk += static_cast<char>((x >> 16) & 0xff);
  }
  dir.write("junk.hdb", junk);
  r = run("compile '" + dir.file("junk.hdb") + "' -o '" + dir.path() + "'");
  EXPECT_EQ(r.status, 1);
  size_t lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  EXPECT_LE(lines, hydbc::Diagnostics::kMaxErrors + 1);
  EXPECT_NE(r.out.find("junk.hdb: too many errors, stopped after 50\n"), std::string::npos)
      << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
}

}  // namespace
