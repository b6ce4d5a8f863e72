/*
 * damage_db.h: a small database with every kind of content, and the walks
 * that the damage tests (random mutations, the table of targeted damages,
 * the fuzz target) run over damaged copies of it.
 *
 * The database ("dmg"): two data files and two key files with small pages,
 * so that trees have several levels and records span several pages;
 *   10001 owner (main): name unique key, rank duplicate key (second file)
 *   10002 item  (main): val duplicate key, tag, code optional unique key,
 *                       compound vt (val desc, tag) duplicate key
 *   10003 note  (side, timestamped): n unique key, text optional duplicate
 *   sets 20000 owners first   system -> owner
 *        20001 firsts first   owner -> item
 *        20002 lasts  last    owner -> item
 *        20003 nexts  next    owner -> note
 *        20004 asc    ascending owner -> item by val, note by n
 *        20005 desc   descending, timestamped: item -> note by n
 * A few records are deleted so that both data files and a key file have a
 * delete chain.
 *
 * The walks call the public API only and ignore every status: a damaged
 * file may give any error. What they check, after every call, is that no
 * page hold is left behind; their loops are bounded by step counts, so a
 * walk ends even when the engine keeps answering 0. Crashes, hangs and
 * sanitizer reports are caught by whoever runs the walk.
 */
#ifndef HYDB_TEST_DAMAGE_DB_H
#define HYDB_TEST_DAMAGE_DB_H

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hydb.h"
#include "hydbc.h"
#include "frame.h"
#include "cache/dio.h"
#include "key/key.h"
#include "set/set.h"

namespace dmg {

inline const char *kSchema = R"(
database dmg {
  page 256;
  data file main "dmg.d01";
  data file side "dmg.d02" page 128;
  key file keys "dmg.k01" page 128;
  key file more "dmg.k02";

  system in main;
  record owner in main { char name[12] unique key; int32 rank duplicate key in more; }
  record item in main {
    int32 val duplicate key;
    char tag[8];
    int32 code optional unique key in more;
    compound vt (val desc, tag) duplicate key in more;
  }
  record note in side timestamped {
    int32 n unique key in more;
    char text[12] optional duplicate key;
  }

  set owners first { owner system; member owner; }
  set firsts first { owner owner; member item; }
  set lasts last { owner owner; member item; }
  set nexts next { owner owner; member note; }
  set asc ascending { owner owner; member item by val; member note by n; }
  set desc descending timestamped { owner item; member note by n; }
}
)";

enum {
  SYSTEM = 10000, OWNER = 10001, ITEM = 10002, NOTE = 10003,
  O_NAME = 1000, O_RANK = 1001,
  I_VAL = 2000, I_TAG = 2001, I_CODE = 2002, I_VT = 2003,
  N_N = 3000, N_TEXT = 3001,
  OWNERS = 20000, FIRSTS = 20001, LASTS = 20002, NEXTS = 20003, ASC = 20004,
  DESC = 20005
};

inline const int kRecords[] = {SYSTEM, OWNER, ITEM, NOTE};
inline const int kKeys[] = {O_NAME, O_RANK, I_VAL, I_CODE, I_VT, N_N, N_TEXT};
inline const int kSets[] = {OWNERS, FIRSTS, LASTS, NEXTS, ASC, DESC};
inline const char *const kFiles[] = {"dmg.d01", "dmg.d02", "dmg.k01", "dmg.k02"};
enum { DATA_MAIN, DATA_SIDE, KEYS, MORE, FILE_COUNT };

struct Owner {
  char name[12];
  int32_t rank;
};
struct Item {
  int32_t val;
  char tag[8];
  int32_t code;
};
struct Note {
  int32_t n;
  char text[12];
};

/* Walk outcomes beyond "sound" (exit codes of a trial's child). */
enum {
  WALK_OK = 0,
  WALK_HOLD_LEFT = 10,      /* a call returned with a page held */
  WALK_FILE_CHANGED = 11,   /* a read-only session changed a file */
  WALK_FD_LEFT = 12,        /* a descriptor stayed open after d_close */
  WALK_SETUP = 13,          /* the harness itself could not run */
  WALK_PAST_COUNT = 14,     /* navigation went on past the owner's count */
  WALK_CHECK_TOOL = 15      /* `hydb check` crashed or exited above 2 */
};

inline int g_walk_fault = WALK_OK;
inline void ignore_error(int, const char *) {}

/* Notes the first call that returned with a page held. */
inline void after_call()
{
  if (db_global.open_mode != 0 && dio_holds() != 0 && g_walk_fault == WALK_OK)
    g_walk_fault = WALK_HOLD_LEFT;
}

#define DMG_CALL(expr) ([&]() { int st_ = (expr); after_call(); return st_; }())

inline std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool write_file(const std::string &path, const std::string &bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
  return (bool)out;
}

/* Open descriptors of this process. */
inline int open_fds()
{
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr)
      n++;
    closedir(d);
  }
  return n;
}

/* The database's files as bytes, in kFiles order, and its dictionary. */
struct Image {
  std::string dbd;
  std::string files[FILE_COUNT];
};

inline DBA dba_of(int file, int32_t slot)
{
  return ((DBA)(uint32_t)file << 24) | ((DBA)slot & 0xFFFFFFu);
}

inline DBA current()
{
  DBA d = 0;
  d_crget(&d, 0);
  return d;
}

/* Builds the database in dir (the working directory must be dir) and
 * returns its image, or an image with an empty dbd on failure. */
inline Image build(const std::string &dir)
{
  Image img;
  hydbc_output out;
  std::ostringstream errs;
  if (hydbc_compile_string(kSchema, "dmg.hdb", out, errs) != HYDBC_OK)
    return img;
  std::string dbd(out.dbd.begin(), out.dbd.end());
  if (!write_file(dir + "/dmg.dbd", dbd))
    return img;
  if (d_open((dir + "/dmg").c_str(), "o") != 0 || d_initialize(0) != 0)
    return img;
  std::vector<DBA> owners, items, notes;
  int ok = 1;
  for (int o = 0; o < 6 && ok; o++) {
    Owner ow;
    memset(&ow, 0, sizeof ow);
    snprintf(ow.name, sizeof ow.name, "owner%02d", o);
    ow.rank = o % 3;
    ok &= d_fillnew(OWNER, &ow, 0) == 0;
    DBA od = current();
    owners.push_back(od);
    ok &= d_crset(&od, 0) == 0 && d_connect(OWNERS, 0) == 0;
    for (int i = 0; i < 6 && ok; i++) {
      Item it;
      memset(&it, 0, sizeof it);
      it.val = (o * 7 + i * 5) % 11;
      snprintf(it.tag, sizeof it.tag, "t%d", i);
      it.code = o * 100 + i;
      ok &= d_fillnew(ITEM, &it, 0) == 0;
      DBA id = current();
      items.push_back(id);
      if (i % 2 == 0)
        ok &= d_keystore(I_CODE, 0) == 0;
      for (int set : {FIRSTS, LASTS, ASC}) {
        ok &= d_csoset(set, &od, 0) == 0 && d_crset(&id, 0) == 0;
        ok &= d_connect(set, 0) == 0;
      }
    }
    for (int k = 0; k < 4 && ok; k++) {
      Note nt;
      memset(&nt, 0, sizeof nt);
      nt.n = o * 10 + k;
      snprintf(nt.text, sizeof nt.text, "note%d", k % 2);
      ok &= d_fillnew(NOTE, &nt, 0) == 0;
      DBA nd = current();
      notes.push_back(nd);
      if (k % 2 == 1)
        ok &= d_keystore(N_TEXT, 0) == 0;
      ok &= d_csoset(NEXTS, &od, 0) == 0 && d_crset(&nd, 0) == 0 && d_connect(NEXTS, 0) == 0;
      ok &= d_csoset(ASC, &od, 0) == 0 && d_crset(&nd, 0) == 0 && d_connect(ASC, 0) == 0;
      DBA owner_item = items[items.size() - 1 - (size_t)k];
      ok &= d_csoset(DESC, &owner_item, 0) == 0 && d_crset(&nd, 0) == 0 &&
            d_connect(DESC, 0) == 0;
    }
  }
  /* A delete chain in each data file and in the key files. */
  for (size_t k : {3u, 17u}) {
    ok &= d_crset(&notes[k], 0) == 0 && d_disdel(0) == 0;
  }
  ok &= d_crset(&items[items.size() - 6], 0) == 0;  /* owns no note */
  ok &= d_disdel(0) == 0;
  if (d_close() != 0 || !ok)
    return img;
  img.dbd = dbd;
  for (int f = 0; f < FILE_COUNT; f++)
    img.files[f] = read_file(dir + "/" + kFiles[f]);
  return img;
}

/* Writes the image's database files into dir (the dictionary too). */
inline bool put_image(const std::string &dir, const Image &img)
{
  if (!write_file(dir + "/dmg.dbd", img.dbd))
    return false;
  for (int f = 0; f < FILE_COUNT; f++)
    if (!write_file(dir + "/" + kFiles[f], img.files[f]))
      return false;
  return true;
}

/* The engine's checkers over the open database, as `hydb check` runs
 * them. Returns the number of faults or stopped checks. */
inline int run_checkers()
{
  int faults = 0;
  const DB_ENTRY *db = db_global.cur_db_entry;
  if (db == nullptr)
    return 0;
  for (int32_t f = db->db_first_file; f < db->db_first_file + db->db_file_count; f++) {
    char type = db_global.file_table[f].file_type;
    DIO_CHAIN_REPORT crep;
    faults += DMG_CALL(dio_chain_check(f, &crep)) != 0;
    if (type == 'k') {
      KEY_CHECK_REPORT krep;
      faults += DMG_CALL(key_check(f, KEY_CHECK_RECORDS, &krep)) != 0;
    }
  }
  for (int32_t s = db->db_first_set; s < db->db_first_set + db->db_set_count; s++) {
    SET_CHECK_REPORT srep;
    memset(&srep, 0, sizeof srep);
    faults += DMG_CALL(set_check(s, &srep)) != 0;
  }
  return faults;
}

/* Bounds of every walk loop: more than the database holds. */
enum { STEPS = 120 };

/* Every kind of reading call over the open database. Collects the
 * addresses it meets into seen (at most 64). */
inline void walk_read(std::vector<DBA> &seen)
{
  unsigned char buf[512];
  for (int rec : kRecords) {
    int st = DMG_CALL(d_recfrst(rec, 0));
    for (int n = 0; st == 0 && n < STEPS; n++) {
      DMG_CALL(d_recread(buf, 0));
      int type = 0;
      DMG_CALL(d_crtype(&type, 0));
      if (seen.size() < 64)
        seen.push_back(current());
      st = DMG_CALL(d_recnext(0));
    }
    st = DMG_CALL(d_reclast(rec, 0));
    for (int n = 0; st == 0 && n < STEPS; n++) {
      DMG_CALL(d_crread(rec == OWNER ? O_NAME : rec == ITEM ? I_TAG : N_TEXT, buf, 0));
      st = DMG_CALL(d_recprev(0));
    }
  }
  for (int fld : kKeys) {
    int st = DMG_CALL(d_keyfrst(fld, 0));
    for (int n = 0; st == 0 && n < STEPS; n++) {
      if (DMG_CALL(d_keyread(buf, 0)) == 0 && n % 5 == 0) {
        unsigned char value[512];
        memcpy(value, buf, sizeof value);
        DMG_CALL(d_keyfind(fld, value, 0));
      }
      st = DMG_CALL(d_keynext(fld, 0));
    }
    st = DMG_CALL(d_keylast(fld, 0));
    for (int n = 0; st == 0 && n < STEPS; n++)
      st = DMG_CALL(d_keyprev(fld, 0));
    memset(buf, 0x41, sizeof buf);
    buf[11] = 0;
    DMG_CALL(d_keyfind(fld, buf, 0));
    DMG_CALL(d_keynext(fld, 0));
  }
  for (int set : kSets) {
    for (DBA owner : seen) {
      if (DMG_CALL(d_csoset(set, &owner, 0)) != 0)
        continue;
      int32_t count = -1;
      if (DMG_CALL(d_members(set, &count, 0)) != 0)
        count = -1;
      int found = 0;
      int st = DMG_CALL(d_findfm(set, 0));
      for (int n = 0; st == 0 && n < STEPS; n++) {
        found++;
        DMG_CALL(d_recread(buf, 0));
        DMG_CALL(d_ismember(set, 0));
        st = DMG_CALL(d_findnm(set, 0));
      }
      if (DMG_CALL(d_findlm(set, 0)) == 0)
        DMG_CALL(d_findco(set, 0));
      int back = 0;
      st = DMG_CALL(d_findlm(set, 0));
      for (int n = 0; st == 0 && n < STEPS; n++) {
        back++;
        st = DMG_CALL(d_findpm(set, 0));
      }
      /* Whatever the chain says, a walk never yields more members than
       * the owner counts. */
      if (count >= 0 && (found > count || back > count) && g_walk_fault == WALK_OK)
        g_walk_fault = WALK_PAST_COUNT;
    }
  }
  /* Addresses the files may or may not hold, up to far beyond their end. */
  for (int file = 0; file < 2; file++)
    for (int32_t slot : {1, 2, 5, 40, 80, 200, 1000, 0x7FFFFF, 0xFFFFFF}) {
      DBA d = dba_of(file, slot);
      DMG_CALL(d_crset(&d, 0));
      DMG_CALL(d_recread(buf, 0));
      DMG_CALL(d_isowner(FIRSTS, 0));
      DMG_CALL(d_ismember(ASC, 0));
    }
  void *cur = nullptr;
  int size = 0;
  if (DMG_CALL(d_rdcurr(&cur, &size, 0)) == 0 && cur != nullptr) {
    DMG_CALL(d_wrcurr(cur, 0));  /* restores the currency, frees cur */
  }
}

/* Every kind of changing call, over addresses met by walk_read. */
inline void walk_write(const std::vector<DBA> &seen, uint32_t salt)
{
  unsigned char buf[512];
  for (int k = 0; k < 4; k++) {
    Owner ow;
    memset(&ow, 0, sizeof ow);
    snprintf(ow.name, sizeof ow.name, "owner%02u", (unsigned)((salt + (uint32_t)k) % 9));
    ow.rank = k;
    DMG_CALL(d_fillnew(OWNER, &ow, 0));
    Item it;
    memset(&it, 0, sizeof it);
    it.val = (int32_t)(salt % 13) + k;
    it.code = (int32_t)(salt % 7) * 100 + k;
    snprintf(it.tag, sizeof it.tag, "w%d", k);
    if (DMG_CALL(d_fillnew(ITEM, &it, 0)) == 0)
      DMG_CALL(d_keystore(I_CODE, 0));
    Note nt;
    memset(&nt, 0, sizeof nt);
    nt.n = (int32_t)(salt % 61) + k;
    snprintf(nt.text, sizeof nt.text, "w%d", k);
    DMG_CALL(d_fillnew(NOTE, &nt, 0));
  }
  size_t n = seen.size();
  for (size_t i = 0; i < n; i++) {
    DBA d = seen[(i * 7 + salt) % n];
    DBA owner = seen[(i * 3 + salt / 7) % n];
    int set = kSets[(i + salt) % (sizeof kSets / sizeof kSets[0])];
    switch ((i + salt) % 8) {
    case 0:
      DMG_CALL(d_crset(&d, 0));
      if (DMG_CALL(d_recread(buf, 0)) == 0) {
        buf[0] ^= 1;
        DMG_CALL(d_recwrite(buf, 0));
      }
      break;
    case 1: {
      DMG_CALL(d_crset(&d, 0));
      int32_t v = (int32_t)(salt + i);
      DMG_CALL(d_crwrite(I_VAL, &v, 0));
      DMG_CALL(d_crwrite(N_N, &v, 0));
      DMG_CALL(d_crwrite(O_NAME, "renamed", 0));
      break;
    }
    case 2:
    case 3:
      DMG_CALL(d_csoset(set, &owner, 0));
      DMG_CALL(d_crset(&d, 0));
      DMG_CALL(d_connect(set, 0));
      break;
    case 4:
      DMG_CALL(d_crset(&d, 0));
      DMG_CALL(d_discon(set, 0));
      DMG_CALL(d_keydel(I_CODE, 0));
      DMG_CALL(d_keydel(N_TEXT, 0));
      break;
    case 5:
      DMG_CALL(d_crset(&d, 0));
      DMG_CALL(d_delete(0));
      break;
    case 6:
      DMG_CALL(d_crset(&d, 0));
      DMG_CALL(d_disdel(0));
      break;
    default:
      DMG_CALL(d_csoset(set, &owner, 0));
      DMG_CALL(d_findfm(set, 0));
      DMG_CALL(d_csmwrite(set, I_TAG, "cm", 0));
      DMG_CALL(d_findnm(set, 0));
      DMG_CALL(d_discon(set, 0));
      break;
    }
  }
}

/* One complete trial over the files in the working directory (dictionary
 * at dir/dmg.dbd): a read-only session with every reading call and the
 * checkers, which must leave every file as it was, then a read-write
 * session with every changing call. Returns a WALK_ code. */
inline int run_walk(const std::string &dir, uint32_t salt)
{
  g_walk_fault = WALK_OK;
  d_set_dberr(ignore_error);
  d_on_opt(IGNOREENV | NOTAF);
  std::string before[FILE_COUNT];
  for (int f = 0; f < FILE_COUNT; f++)
    before[f] = read_file(dir + "/" + kFiles[f]);
  int fds = open_fds();
  std::vector<DBA> seen;
  d_on_opt(READONLY);
  if (d_open((dir + "/dmg").c_str(), "o") == 0) {
    walk_read(seen);
    run_checkers();
    d_close();
  }
  d_off_opt(READONLY);
  if (open_fds() != fds && g_walk_fault == WALK_OK)
    g_walk_fault = WALK_FD_LEFT;
  for (int f = 0; f < FILE_COUNT; f++)
    if (read_file(dir + "/" + kFiles[f]) != before[f] && g_walk_fault == WALK_OK)
      g_walk_fault = WALK_FILE_CHANGED;
  if (d_open((dir + "/dmg").c_str(), "o") == 0) {
    walk_write(seen, salt);
    std::vector<DBA> again;
    walk_read(again);
    d_close();
  }
  if (open_fds() != fds && g_walk_fault == WALK_OK)
    g_walk_fault = WALK_FD_LEFT;
  return g_walk_fault;
}

/* ---- mutations ---- */

/* A small deterministic generator (xorshift32), so that a trial is
 * reproduced from its seed alone. */
struct Rng {
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed * 2654435761u + 1u) {}
  uint32_t next()
  {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
};

/* Applies 1..4 random damages to the image's files chosen by mask (bit f
 * for file f): bytes,
 * 16- and 32-bit words set to telling values (0, -1, extremes, a slot or
 * page number just past the end, another record's address), a slot copied
 * over another, a page zeroed, a file truncated. */
inline void mutate(Image &img, Rng &r, unsigned mask = 0xFu)
{
  int choices[FILE_COUNT], nchoices = 0;
  for (int f = 0; f < FILE_COUNT; f++)
    if (mask & (1u << f))
      choices[nchoices++] = f;
  int count = 1 + (int)r.below(4);
  for (int m = 0; m < count && nchoices > 0; m++) {
    std::string &f = img.files[choices[r.below((uint32_t)nchoices)]];
    if (f.size() < 8)
      continue;
    uint32_t page = (f.size() > 256 && r.below(4) == 0) ? 0 : r.below((uint32_t)f.size());
    uint32_t at = r.below(3) == 0 ? r.below(24) : page;  /* page zero often */
    if (at + 4 > f.size())
      at = (uint32_t)f.size() - 4;
    at &= ~1u;
    static const int32_t words[] = {0, 1, -1, 2, 3, 0x7FFF, -0x8000, 0x7FFFFFFF,
                                    INT32_MIN, 0xFFFFFF, 0x1000001, 0x2000001, 0x3000002,
                                    40, 80, 200};
    switch (r.below(10)) {
    case 0:
    case 1:
      f[at] = (char)r.next();
      break;
    case 2:
    case 3: {
      int16_t w = (int16_t)(r.below(2) ? words[r.below(16)] : (int32_t)r.below(64));
      memcpy(&f[at], &w, 2);
      break;
    }
    case 4:
    case 5:
    case 6: {
      int32_t w = r.below(2) ? words[r.below(16)] : (int32_t)r.below(128);
      memcpy(&f[at], &w, 4);
      break;
    }
    case 7: {  /* one stretch copied over another: slots, nodes, links */
      uint32_t len = 4 + r.below(60);
      uint32_t from = r.below((uint32_t)f.size());
      if (from + len <= f.size() && at + len <= f.size())
        f.replace(at, len, f.substr(from, len));
      break;
    }
    case 8: {  /* a page of zeros */
      uint32_t start = at & ~127u, len = 128;
      if (start + len <= f.size())
        f.replace(start, len, std::string(len, '\0'));
      break;
    }
    default:
      if (r.below(3) == 0)
        f.resize(r.below((uint32_t)f.size()));
      else
        f[at] ^= (char)(1u << r.below(8));
      break;
    }
  }
}

}  // namespace dmg

#endif
