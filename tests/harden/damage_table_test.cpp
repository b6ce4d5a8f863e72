/*
 * damage_table_test.cpp: targeted damages to the files of the damage
 * database (damage_db.h), each with the outcome the engine gives for it:
 * page-zero fields, key node counts and child pointers (its own page, an
 * ancestor, past the file), slot type words, every link word of a set,
 * truncation and files of zeros. After each case the checkers flag the
 * damage, a read-only session changes no file, and the full walk passes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "damage_db.h"
#include "scratch_db.h"

namespace {

std::vector<std::string> g_texts;
void record_text(int, const char *text) { g_texts.push_back(text ? text : ""); }

bool reported(const char *part)
{
  for (const std::string &t : g_texts)
    if (t.find(part) != std::string::npos)
      return true;
  return false;
}

/* Where things lie in the sound image, learnt through the API. */
struct Layout {
  int32_t page[dmg::FILE_COUNT], slots[dmg::FILE_COUNT], slot_size[dmg::FILE_COUNT];
  DBA owner = 0;                  /* last owner of the owners set */
  std::vector<DBA> firsts;        /* its members in set firsts, in order */
  DBA last_item = 0;              /* last item in slot order */
  int32_t item_val = 0;           /* val of firsts[0] */
};

off_t slot_offset(const Layout &l, int file, DBA dba)
{
  int32_t s = (int32_t)(dba & 0xFFFFFF);
  int32_t n = l.slots[file];
  int32_t p = (s - 1) / n + 1;
  return (off_t)p * l.page[file] + 4 + (off_t)((s - 1) - (p - 1) * n) * l.slot_size[file];
}

void put32(std::string &f, size_t at, int32_t v) { memcpy(&f[at], &v, 4); }
void put16(std::string &f, size_t at, int16_t v) { memcpy(&f[at], &v, 2); }
int32_t get32(const std::string &f, size_t at)
{
  int32_t v = 0;
  memcpy(&v, &f[at], 4);
  return v;
}

/* Offset of the 12 bytes (a, b, c) inside the slot of dba in file f. */
size_t find_link(const std::string &f, size_t slot, size_t len, DBA a, DBA b, DBA c)
{
  unsigned char want[12];
  memcpy(want, &a, 4);
  memcpy(want + 4, &b, 4);
  memcpy(want + 8, &c, 4);
  for (size_t i = slot; i + 12 <= slot + len; i++)
    if (memcmp(&f[i], want, 12) == 0)
      return i;
  ADD_FAILURE() << "link not found";
  return slot;
}

/* The link (owner, prev, next) of firsts[i] in the main data file. */
size_t member_link(const dmg::Image &img, const Layout &l, size_t i)
{
  DBA prev = i > 0 ? l.firsts[i - 1] : 0;
  DBA next = i + 1 < l.firsts.size() ? l.firsts[i + 1] : 0;
  return find_link(img.files[dmg::DATA_MAIN], (size_t)slot_offset(l, 0, l.firsts[i]),
                   (size_t)l.slot_size[0], l.owner, prev, next);
}

/* The link (count, first, last) of the owner in set firsts. */
size_t owner_link(const dmg::Image &img, const Layout &l)
{
  return find_link(img.files[dmg::DATA_MAIN], (size_t)slot_offset(l, 0, l.owner),
                   (size_t)l.slot_size[0], (DBA)l.firsts.size(), l.firsts.front(),
                   l.firsts.back());
}

struct Case {
  const char *name;
  std::function<void(dmg::Image &, const Layout &)> damage;
  /* Runs in a read-write session; returns "" or what went wrong. */
  std::function<std::string(const Layout &)> expect;
};

std::string want(const char *call, int got, int expected)
{
  return got == expected ? "" : std::string(call) + " gave " + std::to_string(got) +
                                    ", expected " + std::to_string(expected) + "; ";
}

class DamageTable : public hydbtest::ScratchDb {
protected:
  dmg::Image base;
  Layout lay;

  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_dmgt_", record_text));
    base = dmg::build(dir);
    ASSERT_FALSE(base.dbd.empty());
    d_set_dberr(record_text);
    ASSERT_EQ(d_open((dir + "/dmg").c_str(), "o"), S_OKAY);
    const DB_ENTRY *db = db_global.cur_db_entry;
    for (int f = 0; f < dmg::FILE_COUNT; f++) {
      const FILE_DEF &fd = db_global.file_table[db->db_first_file + f];
      lay.page[f] = fd.file_page_size;
      lay.slots[f] = fd.file_slots;
      lay.slot_size[f] = fd.file_slot_size;
    }
    ASSERT_EQ(d_findlm(dmg::OWNERS, 0), S_OKAY);
    lay.owner = dmg::current();
    ASSERT_EQ(d_csoset(dmg::FIRSTS, &lay.owner, 0), S_OKAY);
    for (int st = d_findfm(dmg::FIRSTS, 0); st == S_OKAY; st = d_findnm(dmg::FIRSTS, 0))
      lay.firsts.push_back(dmg::current());
    ASSERT_EQ(lay.firsts.size(), 6u);
    ASSERT_EQ(d_crset(&lay.firsts[0], 0), S_OKAY);
    ASSERT_EQ(d_crread(dmg::I_VAL, &lay.item_val, 0), S_OKAY);
    ASSERT_EQ(d_reclast(dmg::ITEM, 0), S_OKAY);
    lay.last_item = dmg::current();
    ASSERT_EQ(d_close(), S_OKAY);
  }

  void TearDown() override { leave_scratch(); }
};

/* Walks set firsts of the first owner forwards; returns the status that
 * ended the walk and the members yielded. */
int walk_firsts(const Layout &l, int *yielded)
{
  DBA o = l.owner;
  *yielded = 0;
  if (d_csoset(dmg::FIRSTS, &o, 0) != S_OKAY)
    return -1;
  int st = d_findfm(dmg::FIRSTS, 0);
  for (int n = 0; st == S_OKAY && n < 1000; n++) {
    ++*yielded;
    st = d_findnm(dmg::FIRSTS, 0);
  }
  return st;
}

std::string expect_set_damage(const Layout &l, int max_yield)
{
  int yielded = 0;
  int st = walk_firsts(l, &yielded);
  std::string out = want("walk", st, S_SYSERR);
  if (yielded > max_yield)
    out += "walk yielded " + std::to_string(yielded) + "; ";
  if (!reported("illegal owner record"))
    out += "no 'illegal owner record' reported; ";
  return out;
}

/* The smallest entries of key file "keys" are the owner names (prefix
 * 0), reached through the root's first child. */
std::string expect_btree_damage(const Layout &l)
{
  std::string out;
  char name[12] = "owner00";
  out += want("d_keyfind", d_keyfind(dmg::O_NAME, name, 0), S_SYSERR);
  out += want("d_keyfrst", d_keyfrst(dmg::O_NAME, 0), S_SYSERR);
  DBA d = l.owner;
  d_crset(&d, 0);
  out += want("d_crwrite of a key field", d_crwrite(dmg::O_NAME, "aaa", 0), S_SYSERR);
  d_delete(0);
  d_disdel(0);
  if (!reported("b-tree malformed"))
    out += "no 'b-tree malformed' reported; ";
  return out;
}

const size_t kRootNode = 128;  /* page 1 of the key file "keys" */

TEST_F(DamageTable, EachDamageHasItsOutcome)
{
  const Case cases[] = {
      {"sound (control)", [](dmg::Image &, const Layout &) {},
       [](const Layout &l) {
         int yielded = 0;
         std::string out = want("walk", walk_firsts(l, &yielded), S_EOS);
         return out + (yielded == 6 ? "" : "yielded " + std::to_string(yielded));
       }},
      {"page zero: next far past the end of the data file",
       [](dmg::Image &img, const Layout &) { put32(img.files[dmg::DATA_MAIN], 4, 0xFFFFF0); },
       [](const Layout &l) {
         std::string out = want("d_reclast", d_reclast(dmg::ITEM, 0), S_OKAY);
         if (dmg::current() != l.last_item)
           out += "d_reclast found another record; ";
         DBA far = dmg::dba_of(0, 0xFFFF00);
         unsigned char buf[64];
         d_crset(&far, 0);
         d_recread(buf, 0);
         struct stat st;
         stat("dmg.d01", &st);
         if (st.st_size > 64 * 1024)
           out += "d_recread grew the file to " + std::to_string(st.st_size) + "; ";
         return out;
       }},
      {"page zero: next 0", [](dmg::Image &img, const Layout &) { put32(img.files[dmg::DATA_MAIN], 4, 0); },
       [](const Layout &) {
         std::string out = want("d_recfrst", d_recfrst(dmg::ITEM, 0), S_SYSERR);
         return out + (reported("bad pznext") ? "" : "no 'bad pznext'");
       }},
      {"page zero: delete chain past next",
       [](dmg::Image &img, const Layout &) {
         put32(img.files[dmg::DATA_MAIN], 0, get32(img.files[dmg::DATA_MAIN], 4) + 5);
       },
       [](const Layout &) {
         dmg::Item it = {99, "x", 0};
         std::string out = want("d_fillnew", d_fillnew(dmg::ITEM, &it, 0), S_SYSERR);
         return out + (reported("bad dchain") ? "" : "no 'bad dchain'");
       }},
      {"key node: root child names the root",
       [](dmg::Image &img, const Layout &) { put32(img.files[dmg::KEYS], kRootNode + 6, 1); },
       expect_btree_damage},
      {"key node: a child names its own page",
       [](dmg::Image &img, const Layout &) {
         std::string &f = img.files[dmg::KEYS];
         int32_t c = get32(f, kRootNode + 6);
         put32(f, (size_t)c * 128 + 6, c);
       },
       expect_btree_damage},
      {"key node: a child names an ancestor",
       [](dmg::Image &img, const Layout &) {
         std::string &f = img.files[dmg::KEYS];
         int32_t c = get32(f, kRootNode + 6);
         put32(f, (size_t)c * 128 + 6, 1);
       },
       expect_btree_damage},
      {"key node: a child past the file",
       [](dmg::Image &img, const Layout &) { put32(img.files[dmg::KEYS], kRootNode + 6, 0x7FFFFF); },
       expect_btree_damage},
      {"key node: count larger than the page",
       [](dmg::Image &img, const Layout &) { put16(img.files[dmg::KEYS], kRootNode + 4, 0x7FFF); },
       expect_btree_damage},
      {"key node: negative count",
       [](dmg::Image &img, const Layout &) { put16(img.files[dmg::KEYS], kRootNode + 4, -2); },
       expect_btree_damage},
      {"slot type word: a member turned into an owner",
       [](dmg::Image &img, const Layout &l) {
         put16(img.files[dmg::DATA_MAIN], (size_t)slot_offset(l, 0, l.firsts[2]), 1);
       },
       [](const Layout &l) { return expect_set_damage(l, 2); }},
      {"slot type word: a member marked deleted",
       [](dmg::Image &img, const Layout &l) {
         put16(img.files[dmg::DATA_MAIN], (size_t)slot_offset(l, 0, l.firsts[2]), -3);
       },
       [](const Layout &l) { return expect_set_damage(l, 2); }},
      {"member link: owner word names another owner",
       [](dmg::Image &img, const Layout &l) {
         put32(img.files[dmg::DATA_MAIN], member_link(img, l, 2), (int32_t)l.firsts[0]);
       },
       [](const Layout &l) { return expect_set_damage(l, 2); }},
      {"member link: previous word names no member before",
       [](dmg::Image &img, const Layout &l) {
         put32(img.files[dmg::DATA_MAIN], member_link(img, l, 2) + 4, (int32_t)l.firsts[4]);
       },
       [](const Layout &l) { return expect_set_damage(l, 2); }},
      {"member link: next word names the member itself",
       [](dmg::Image &img, const Layout &l) {
         put32(img.files[dmg::DATA_MAIN], member_link(img, l, 2) + 8, (int32_t)l.firsts[2]);
       },
       [](const Layout &l) { return expect_set_damage(l, 3); }},
      {"member links: a mirrored cycle and a raised count",
       [](dmg::Image &img, const Layout &l) {
         /* last -> second and second's previous -> last: every link
          * agrees with its neighbour except the first's. */
         std::string &f = img.files[dmg::DATA_MAIN];
         size_t last = member_link(img, l, 5), second = member_link(img, l, 1);
         put32(f, last + 8, (int32_t)l.firsts[1]);
         put32(f, second + 4, (int32_t)l.firsts[5]);
         put32(f, owner_link(img, l), 279);
       },
       [](const Layout &l) {
         std::string out = expect_set_damage(l, 1);
         /* Started inside the cycle, the walk stops at the count. */
         DBA o = l.owner, m = l.firsts[2];
         d_csoset(dmg::FIRSTS, &o, 0);
         d_csmset(dmg::FIRSTS, &m, 0);
         int st = S_OKAY, n = 0;
         for (; st == S_OKAY && n < 1000; n++)
           st = d_findnm(dmg::FIRSTS, 0);
         out += want("walk from inside", st, S_SYSERR);
         return out + (n <= 279 ? "" : "walked " + std::to_string(n));
       }},
      {"owner link: count lowered",
       [](dmg::Image &img, const Layout &l) {
         put32(img.files[dmg::DATA_MAIN], owner_link(img, l), 2);
       },
       [](const Layout &l) { return expect_set_damage(l, 2); }},
      {"owner link: first names a record of no member type",
       [](dmg::Image &img, const Layout &l) {
         put32(img.files[dmg::DATA_MAIN], owner_link(img, l) + 4, (int32_t)l.owner);
       },
       [](const Layout &l) { return expect_set_damage(l, 0); }},
      {"data file truncated to its first two pages",
       [](dmg::Image &img, const Layout &l) {
         img.files[dmg::DATA_MAIN].resize((size_t)l.page[0] * 2);
       },
       [](const Layout &) {
         int st = d_recfrst(dmg::ITEM, 0), n = 0;
         for (; st == S_OKAY && n < 1000; n++)
           st = d_recnext(0);
         return want("scan", st, S_NOTFOUND);
       }},
      {"key file truncated to page zero",
       [](dmg::Image &img, const Layout &) { img.files[dmg::KEYS].resize(128); },
       [](const Layout &l) {
         int32_t v = l.item_val;
         return want("d_keyfind", d_keyfind(dmg::I_VAL, &v, 0), S_NOTFOUND);
       }},
      {"data file of zeros",
       [](dmg::Image &img, const Layout &) {
         img.files[dmg::DATA_MAIN].assign(img.files[dmg::DATA_MAIN].size(), '\0');
       },
       [](const Layout &) { return want("d_recfrst", d_recfrst(dmg::ITEM, 0), S_SYSERR); }},
      {"key file of zeros",
       [](dmg::Image &img, const Layout &) {
         img.files[dmg::KEYS].assign(img.files[dmg::KEYS].size(), '\0');
       },
       [](const Layout &l) {
         int32_t v = l.item_val;
         return want("d_keyfind", d_keyfind(dmg::I_VAL, &v, 0), S_SYSERR);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dmg::Image img = base;
    c.damage(img, lay);
    std::string tdir = dir + "/case";
    std::filesystem::remove_all(tdir);
    std::filesystem::create_directories(tdir);
    ASSERT_TRUE(dmg::put_image(tdir, img));
    ASSERT_EQ(chdir(tdir.c_str()), 0);
    g_texts.clear();
    d_set_dberr(record_text);
    /* Without NOTAF a read past a file's end extends the file: the
     * sessions of the table run that way, so that a read-only walk that
     * grows a file shows. */
    d_off_opt(NOTAF);
    ASSERT_EQ(d_open((tdir + "/dmg").c_str(), "o"), S_OKAY);
    EXPECT_EQ(c.expect(lay), "");

    EXPECT_EQ(dio_holds(), 0);
    d_close();
    d_on_opt(NOTAF);
    /* The checkers flag every damage and change nothing. */
    dmg::put_image(tdir, img);
    d_on_opt(READONLY);
    if (d_open((tdir + "/dmg").c_str(), "o") == S_OKAY) {
      int faults = dmg::run_checkers();
      EXPECT_EQ(faults > 0, std::string(c.name) != "sound (control)");
      d_close();
    }
    d_off_opt(READONLY);
    EXPECT_EQ(dmg::run_walk(tdir, 7), dmg::WALK_OK);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
}

}  // namespace
