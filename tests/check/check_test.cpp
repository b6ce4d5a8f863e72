/*
 * check_test.cpp: `hydb check` on real databases. Each test builds a small
 * database through the public API in its own temporary directory, notes
 * where its records lie, closes it, optionally damages the files with
 * pwrite, and runs the command as a subprocess.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "hydb.h"
#include "compile_schema.h"
#include "api_helpers.h"
#include "run_command.h"
#include "scratch_dir.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"

namespace {

// Drives the check command against a database whose contents are fixed in advance, so that counts,
// offsets and messages can be predicted. The fixture's build() fills the database and copies file
// names, page sizes and link offsets out of the open dictionary. slot_at() and key_leaf() later
// turn these into byte positions for raw writes. Raw access comes after d_close(), because until
// then pages may not have reached the files. Tests that do damage restore an untouched copy before
// each round, then compare exit code and output: 0 for sound, 1 for faults found, 2 when the check
// could not run.
const char *kSchema = R"(
database chk {
  page 256;
  data file main "chk.d01";
  key file keys "chk.k01";

  system in main;
  record owner in main { char name[12] unique key; }
  record item in main { int32 val duplicate key; char tag[8]; }

  set owners first { owner system; member owner; }
  set items ascending { owner owner; member item by val; }
}
)";

// Record types count from 10000 and sets from 20000, in schema order. The system record takes the
// first record number, so item is type 2 in its slot (ITEM - 10000), and ITEMS is the second set
// of the database.
enum { OWNER = 10001, ITEM = 10002, OWNERS = 20000, ITEMS = 20001 };

// Passed to d_fillnew as the raw record, so the members must keep the order, types and sizes of
// the item fields in kSchema: 4 bytes of val, then 8 of tag.
struct Item {
  int32_t val;
  char tag[8];
};

// Collects the engine's error texts through the d_set_dberr callback; build() requires it to be
// empty once the database is closed.
std::vector<std::string> g_errors;
void record_error(int, const char *text) { g_errors.push_back(text ? text : ""); }

using CliRun = hydbtest::CommandRun;

/* Runs the command line (appended to the tool's path) with stderr joined
 * to stdout. */
CliRun run_cli(const std::string &args)
{
  // The arguments pass through a shell, so callers must quote characters such as a semicolon.
  // Input comes from /dev/null, so the tool cannot sit waiting for the terminal.
  CliRun r = hydbtest::run_command(std::string(HYDB_CLI) + " " + args + " 2>&1 </dev/null");
  /* A sanitizer's exit code could pass for "faults found". */
  EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("runtime error:"), std::string::npos) << r.out;
  return r;
}

/* Raw access to a closed database file. */
int32_t read32(const std::string &path, off_t at)
{
  // Starts at zero so that a failed open or short read gives a defined value; the EXPECT lines
  // record the failure but do not stop the caller.
  int32_t v = 0;
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pread(fd, &v, 4, at), 4);
  close(fd);
  return v;
}

void write_bytes(const std::string &path, off_t at, const void *b, size_t n)
{
  // Opens without O_CREAT, so a wrong path fails instead of making a new file. A failed ASSERT
  // leaves this function alone; the calling test runs on, already marked as failed.
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, b, n, at), (ssize_t)n);
  close(fd);
}

void write32(const std::string &path, off_t at, int32_t v) { write_bytes(path, at, &v, 4); }

void write16(const std::string &path, off_t at, int16_t v) { write_bytes(path, at, &v, 2); }

// The recursive flag is needed although the copied directory is flat: std::filesystem::copy skips
// a directory when other options are set without it. Overwriting also brings a truncated file back
// to its full length.
constexpr auto kRefresh =
    std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive;

class CheckDb : public ::testing::Test {
protected:
  std::string dir, data_path, key_path;
  int32_t page = 0, per_page = 0, slot_size = 0;   /* data file */
  int32_t key_page = 0, key_slot = 0;              /* key file */
  int32_t item_link = 0, owner_link = 0;           /* link offsets, items set */
  int16_t item_type = 0;
  std::vector<DBA> first_items;  /* members of the first owner, in order */
  DBA owner0 = 0, freed_head = 0, freed_next = 0;

  void SetUp() override
  {
    // A fatal failure in SetUp keeps the test body from running, so tests can rely on every field
    // that build() fills.
    dir = make_scratch_dir("hydb_check_");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(d_set_dberr(record_error), 0);
    ASSERT_EQ(d_on_opt(IGNOREENV | NOTAF), 0);
    build();
  }

  void TearDown() override
  {
    d_close();
    remove_scratch_dir(dir);
  }

  static DBA current() { return hydbtest::current_record(); }

  static void connect(int set, DBA owner, DBA member)
  {
    hydbtest::connect_member(set, owner, member);
  }

  /* Three owners with five items each, two items deleted: 19 slots, 17
   * used, 2 on the delete chain; 16 key entries; the items set holds 13
   * members in 3 occurrences. */
  void build()
  {
    ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kSchema, "chk.hdb"));
    ASSERT_EQ(d_dbdpath(dir.c_str()), 0);
    ASSERT_EQ(d_dbfpath(dir.c_str()), 0);
    ASSERT_EQ(d_open("chk", "o"), 0);
    ASSERT_EQ(d_initialize(0), 0);

    // The dictionary tables describe the open database, while the tests work after d_close(), so
    // paths, sizes and offsets are copied into the fixture here.
    const TASK *t = &db_global;
    const DB_ENTRY *db = t->cur_db_entry;
    for (int32_t f = db->db_first_file; f < db->db_first_file + db->db_file_count; f++) {
      const FILE_DEF *fd = &t->file_table[f];
      if (fd->file_type == 'd') {
        data_path = fd->file_name;
        page = fd->file_page_size;
        per_page = fd->file_slots;
        slot_size = fd->file_slot_size;
      } else {
        key_path = fd->file_name;
        key_page = fd->file_page_size;
        key_slot = fd->file_slot_size;
      }
    }
    const SET_DEF *items = &t->set_table[db->db_first_set + 1];
    owner_link = items->set_link_offset;
    item_link = t->member_table[items->set_first_member].mem_link_offset;
    item_type = (int16_t)(ITEM - 10000);

    // File 0, slot 1: the system record, which owns the single occurrence of the owners set.
    DBA sys = 1;
    std::vector<DBA> doomed;
    const char *names[] = {"ann", "bob", "cyd"};
    // Deliberately unsorted, so the ascending items set has to order its members. Adding 10 * o
    // gives the owners 1..9, 11..19 and 21..29, so no two items share a value.
    const int32_t vals[] = {5, 3, 9, 1, 7};
    for (int o = 0; o < 3; o++) {
      // The whole 12-byte field is handed over, so the bytes after the name must be zeroed first.
      char name[12] = {0};
      strcpy(name, names[o]);
      ASSERT_EQ(d_fillnew(OWNER, name, 0), 0);
      DBA owner = current();
      connect(OWNERS, sys, owner);
      for (int i = 0; i < 5; i++) {
        Item it{vals[i] + 10 * o, {0}};
        snprintf(it.tag, sizeof it.tag, "t%d%d", o, i);
        ASSERT_EQ(d_fillnew(ITEM, &it, 0), 0);
        DBA item = current();
        connect(ITEMS, owner, item);
        // Picks val 3 of the first owner and val 19 (9 + 10) of the second. The owners are left
        // with 4, 4 and 5 items, which makes the 13 members; adding 3 owner names gives the 16 key
        // entries.
        if ((o == 0 && i == 1) || (o == 1 && i == 2))
          doomed.push_back(item);
        if (o == 0)
          first_items.push_back(item);
      }
      if (o == 0)
        owner0 = owner;
    }
    /* Sorted by val: 1 3 5 7 9. */
    first_items = {first_items[3], first_items[1], first_items[0], first_items[4],
                   first_items[2]};
    // Deletion waits until every record is stored, so no freed slot is taken again by a later
    // d_fillnew and both remain on the delete chain.
    for (DBA d : doomed) {
      ASSERT_EQ(d_crset(&d, 0), 0);
      ASSERT_EQ(d_disdel(0), 0);
    }
    // Leaves vals 1, 5, 7, 9, so first_items[1] is the item with val 5 and has a neighbour on both
    // sides.
    first_items.erase(first_items.begin() + 1);  /* val 3 was deleted */
    // The chain is last in, first out: the slot deleted second is its head and links to the one
    // deleted first. The cycle test depends on this order.
    freed_next = doomed[0];
    freed_head = doomed[1];
    check_open_files();
    ASSERT_EQ(d_close(), 0);
    ASSERT_TRUE(g_errors.empty()) << g_errors[0];
  }

  /* The walker on the open database, before the pages reach the files. */
  void check_open_files()
  {
    const DB_ENTRY *db = db_global.cur_db_entry;
    for (int32_t f = db->db_first_file; f < db->db_first_file + db->db_file_count; f++) {
      DIO_CHAIN_REPORT rep;
      ASSERT_EQ(dio_chain_check(f, &rep), 0) << rep.text;
      if (db_global.file_table[f].file_type == 'd') {
        EXPECT_EQ(rep.units, 19);
        EXPECT_EQ(rep.used, 17);
        EXPECT_EQ(rep.free, 2);
      } else {
        // The number of key pages depends on how the tree grew, so here the counts must merely add
        // up.
        EXPECT_EQ(rep.used + rep.free, rep.units);
      }
    }
    // The walk has to release each page it took hold of.
    EXPECT_EQ(dio_holds(), 0);
  }

  /* File offset of data slot dba. */
  off_t slot_at(DBA dba) const
  {
    // The low 24 bits of an address are the slot number, counted from 1; the bits above them name
    // the file.
    int32_t s = (int32_t)(dba & 0xFFFFFFu);
    // Page zero is the file's header, and each data page begins with 4 bytes before its slots.
    // With 256-byte pages slot 1 lies at 256 + 4 = 260, and slot per_page + 1 opens page 2 at 516.
    return (off_t)page * ((s - 1) / per_page + 1) + 4 + (off_t)((s - 1) % per_page) * slot_size;
  }

  /* First leaf of the key file with two entries or more. */
  int32_t key_leaf() const
  {
    // The word at offset 4 of page zero is the number of the next page to be handed out, so the
    // pages in use end just before it.
    int32_t next = read32(key_path, 4);
    for (int32_t p = 1; p < next; p++) {
      int32_t head = read32(key_path, (off_t)p * key_page + 4);
      int16_t n;
      memcpy(&n, &head, 2);   /* the slot count, the first two bytes */
      // Slots start at offset 6 and open with a child page number, which is -1 in a leaf. Two
      // entries are required because the swap test exchanges the first two.
      if (n >= 2 && read32(key_path, (off_t)p * key_page + 6) == -1)
        return p;
    }
    // Page zero is the header and can never be a leaf, so 0 means that none was found.
    return 0;
  }

  std::string db_args(const std::string &options = "") const
  {
    return "check chk -d " + dir + (options.empty() ? "" : " " + options);
  }
};

std::string contents(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_F(CheckDb, SoundDatabaseChecksCleanWithCountsAndUnchanged)
{
  // Both files are kept byte for byte, since a check must be able to run without writing even a
  // header field.
  std::string data = contents(data_path), keys = contents(key_path);
  CliRun r = run_cli(db_args());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(contents(data_path), data) << "the check changed the data file";
  EXPECT_EQ(contents(key_path), keys) << "the check changed the key file";
  // The newlines around sound demand a line of its own; without them a phrase such as "B-tree
  // sound" would match too.
  for (const char *want : {"chk.d01: data file, 19 slots: 17 used, 2 free",
                           "chk.k01: 16 key entries", "set 20000: 1 occurrence, 3 members",
                           "set 20001: 3 occurrences, 13 members", "\nsound\n"})
    EXPECT_NE(r.out.find(want), std::string::npos) << "missing '" << want << "' in\n" << r.out;

  CliRun v = run_cli(db_args("-v --keys"));
  EXPECT_EQ(v.exit_code, 0) << v.out;
  EXPECT_NE(v.out.find("chk.k01: B-tree sound"), std::string::npos) << v.out;
  EXPECT_EQ(v.out.find("set 20001"), std::string::npos) << "--keys ran the set check";
}

TEST_F(CheckDb, EachDamageIsReportedWithItsPlace)
{
  // One way to break the files: apply does the damage, options choose which checks run, and line
  // is a fragment the output must contain. An empty options string runs the full check.
  struct Damage {
    const char *name;
    std::function<void()> apply;
    const char *options;
    int exit_code;
    const char *line;       /* expected in the output */
  };
  const std::string data = data_path, keys = key_path;
  // The truncation keeps 3 * 256 + 10 = 778 bytes: pages 0 to 2 are whole and page 3 has lost all
  // but 10 bytes. The impossible next value exceeds 16777215, the largest number that fits 24
  // bits.
  const Damage damages[] = {
    {"key entries swapped", [&] {
       int32_t leaf = key_leaf();
       ASSERT_GT(leaf, 0);
       // The buffers leave out the 4-byte child pointer, so the swap changes the order of the
       // entries but not the shape of the tree.
       std::vector<char> a(key_slot - 4), b(key_slot - 4);
       off_t s0 = (off_t)leaf * key_page + 6 + 4, s1 = s0 + key_slot;
       int fd = open(keys.c_str(), O_RDWR);
       ASSERT_EQ(pread(fd, a.data(), a.size(), s0), (ssize_t)a.size());
       ASSERT_EQ(pread(fd, b.data(), b.size(), s1), (ssize_t)b.size());
       ASSERT_EQ(pwrite(fd, b.data(), b.size(), s0), (ssize_t)b.size());
       ASSERT_EQ(pwrite(fd, a.data(), a.size(), s1), (ssize_t)a.size());
       close(fd);
     }, "", 1, "chk.k01: page 2 slot 1: entries out of order"},
    {"key damage unseen by --sets", [&] {
       // Skips the page's 6 header bytes, the child pointer and two more bytes, so the write lands
       // inside the first entry. A run limited to sets must still exit 0.
       off_t s0 = (off_t)key_leaf() * key_page + 6 + 4 + 2;
       write32(keys, s0, 0x7F7F7F7F);
     }, "--sets", 0, "\nsound\n"},
    {"prev pointer broken", [&] { write32(data, slot_at(first_items[1]) + item_link + 4, 0); },
     "", 1, "set 20001: prev does not mirror next"},
    {"member count wrong", [&] {
       // The owner's link begins with the member count. The first owner has 4 items, so the stored
       // count becomes 5 while the chain still yields 4.
       off_t at = slot_at(owner0) + owner_link;
       write32(data, at, read32(data, at) + 1);
     }, "--sets", 1, "set 20001: count differs from the chain's length"},
    {"delete chain cycle", [&] { write32(data, slot_at(freed_next) + 2, (int32_t)freed_head); },
     "--chains", 1, "chk.d01: slot " },
    {"chained slot live", [&] { write16(data, slot_at(freed_head), item_type); },
     "--chains", 1, "chained slot is not marked deleted"},
    {"data file truncated", [&] { ASSERT_EQ(truncate(data.c_str(), 3 * page + 10), 0); },
     "", 1, "chk.d01: file truncated: 778 bytes, page 3 of 4 in use is missing"},
    {"key chain link outside the file", [&] {
       // The first word of page zero heads the key file's delete chain, and a freed page keeps its
       // link at offset 6. Page 999 lies far beyond the 5 at which the file's pages end.
       int32_t head = read32(keys, 0);
       ASSERT_GT(head, 1);
       write32(keys, (off_t)head * key_page + 6, 999);
     }, "--chains", 1, ": delete chain link 999 leaves the file (next 5)"},
    {"page zero next impossible", [&] { write32(data, 4, 0x7FFFFFFF); },
     "--chains", 1, "chk.d01: page zero: next 2147483647 outside 1 .. 16777215"},
  };
  std::string pristine = dir + "/pristine";
  ASSERT_TRUE(std::filesystem::create_directory(pristine));
  std::filesystem::copy(data, pristine);
  std::filesystem::copy(keys, pristine);
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    // Each round starts from the clean files; otherwise an earlier damage could produce the
    // message expected of a later one.
    std::filesystem::copy(pristine, dir, kRefresh);
    d.apply();
    CliRun r = run_cli(db_args(d.options));
    EXPECT_EQ(r.exit_code, d.exit_code) << r.out;
    EXPECT_NE(r.out.find(d.line), std::string::npos) << "missing '" << d.line << "' in\n"
                                                     << r.out;
  }
  /* The cycle names the slot where the chain comes back. */
  std::filesystem::copy(pristine, dir, kRefresh);
  // Repeated outside the table because the expected text contains a slot number known only at run
  // time. File 0 has no high bits in its addresses, so freed_head prints as the plain slot number.
  write32(data, slot_at(freed_next) + 2, (int32_t)freed_head);
  CliRun r = run_cli(db_args("--chains"));
  EXPECT_NE(r.out.find("chk.d01: slot " + std::to_string(freed_head) + ": delete chain has a cycle"),
            std::string::npos) << r.out;
}

/* Garbage anywhere in either file gives a verdict, never a crash. */
TEST_F(CheckDb, GarbageAnywhereGivesAVerdict)
{
  std::string pristine = dir + "/pristine";
  ASSERT_TRUE(std::filesystem::create_directory(pristine));
  std::filesystem::copy(data_path, pristine);
  std::filesystem::copy(key_path, pristine);
  const std::vector<unsigned char> ff(24, 0xFF);
  for (const std::string *path : {&data_path, &key_path}) {
    off_t size = (off_t)std::filesystem::file_size(*path);
    int32_t ps = path == &data_path ? page : key_page;
    // A third of a 256-byte page is 85, so the offsets run 0, 85, 170, 255, 340: they drift by one
    // byte per page, and the write at 255 crosses a page boundary. Headers, links and contents are
    // all hit.
    for (off_t at = 0; at + (off_t)ff.size() <= size; at += ps / 3) {
      SCOPED_TRACE(*path + " at " + std::to_string(at));
      std::filesystem::copy(pristine, dir, kRefresh);
      write_bytes(*path, at, ff.data(), ff.size());
      CliRun r = run_cli(db_args());
      // Exit 0 is accepted because the bytes may land where nothing is stored; a refusal with 2 is
      // not.
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.out;
    }
  }
}

TEST_F(CheckDb, UsageErrorsAndMissingDatabasesExitTwo)
{
  struct Case {
    std::string args;
    const char *line;
  };
  // The quotes around chk;chk keep the shell from splitting the command, so the tool itself sees
  // the semicolon.
  const Case cases[] = {
    {"check nosuch -d " + dir, "cannot open database nosuch"},
    {"check", "no database given"},
    {"check chk --frobnicate", "unknown option --frobnicate"},
    {"check chk -d", "-d needs a directory"},
    {"check 'chk;chk' -d " + dir, "one database at a time"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    CliRun r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
  /* The engine's messages name no file: the check names the missing one. */
  CliRun nodict = run_cli("check nosuch -d " + dir);
  EXPECT_NE(nodict.out.find("dictionary " + dir + "/nosuch.dbd cannot be read"), std::string::npos)
      << nodict.out;
  // The dictionary stays in place, so the check gets past it and fails on the key file. This comes
  // after the cases above because the fixture's database is incomplete from here on.
  std::filesystem::remove(key_path);
  CliRun nokeys = run_cli(db_args());
  EXPECT_EQ(nokeys.exit_code, 2) << nokeys.out;
  EXPECT_NE(nokeys.out.find("file " + key_path + ": No such file or directory"), std::string::npos)
      << nokeys.out;
  CliRun help = run_cli("check --help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: hydb check DBNAME"), std::string::npos) << help.out;
  CliRun top = run_cli("--help");
  EXPECT_NE(top.out.find("check "), std::string::npos) << top.out;
}

}  // namespace
