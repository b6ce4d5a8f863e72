/*
 * lock_fixture.h: a shared-mode database on real files in a private
 * directory, with every lock and free packet the task sends recorded, for
 * the lock request tests.
 *
 * "lk": files 0 "lk.d01" (system, a), 1 "lk.d02" (b), 2 "lk.k01" (a's
 * keys), 3 "lk.d03" (static, c). Record types a (name unique key, n), b
 * (v), c (static); set sa (system owns a) covers file 0, set ab (a owns b)
 * files 0 and 1; the key of a.name file 2.
 */
#ifndef HYDB_TEST_LOCK_FIXTURE_H
#define HYDB_TEST_LOCK_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "lock/lock.h"
#include "scratch_db.h"
#include "compile_schema.h"

/* The session stand-in's record of what was sent (lock/session_stub.cpp). */
struct STUB_SENT {
  char kind;
  int32_t length;
  unsigned char body[512];
};
extern "C" STUB_SENT stub_sent[64];
extern "C" int32_t stub_sent_count;
extern "C" int32_t stub_refuse;

namespace locktest {

inline const char *kLockSchema = R"(
database lk {
  page 512;
  data file da "lk.d01";
  data file db "lk.d02";
  key file ka "lk.k01";
  data file ds "lk.d03" static;
  system in da;
  record a in da { char name[12] unique key; int32 n; }
  record b in db { int32 v; }
  record c in ds static { int32 w; }
  set sa first { owner system; member a; }
  set ab ascending { owner a; member b by v; }
}
)";

enum {
  REC_A = 10001, REC_B = 10002, REC_C = 10003,
  SET_SA = 20000, SET_AB = 20001,
  A_NAME = 1000, A_N = 1001, B_V = 2000,
  FILE_DA = 0, FILE_DB = 1, FILE_KA = 2, FILE_DS = 3,
  LM_BASE = 100   /* lm_file_id of file f is LM_BASE + f */
};

struct ARec {
  char name[12];
  int32_t n;
};

/* One packet as sent: 'l' lock (file, letter pairs) or 'f' free. */
struct Packet {
  char kind;
  std::vector<std::pair<int, char>> entries;  /* free: letter 0 */
  bool operator==(const Packet &o) const { return kind == o.kind && entries == o.entries; }
};

inline std::vector<int> g_errors;
inline void lock_error(int code, const char *) { g_errors.push_back(code); }

inline void *test_alloc(int32_t size) { return malloc((size_t)size); }
inline void test_free(void *p) { free(p); }

class LockDb : public hydbtest::ScratchDb {
protected:
  std::string name;

  void SetUp() override
  {
    g_errors.clear();
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_lock_", lock_error));
    ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kLockSchema));
    name = dir + "/lk";
    /* Two records of a ("k1", "k2") and one b under "k1". */
    ASSERT_EQ(d_open(name.c_str(), "o"), 0);
    ASSERT_EQ(d_initialize(0), 0);
    for (const char *k : {"k1", "k2"}) {
      ARec r = {};
      strcpy(r.name, k);
      ASSERT_EQ(d_fillnew(REC_A, &r, 0), 0);
      ASSERT_EQ(d_connect(SET_SA, 0), 0);
    }
    ASSERT_EQ(d_close(), 0);
  }

  void TearDown() override
  {
    expect_no_holds();
    d_close();
    db_global.lmc_type = 0;
    db_global.lmc_alloc = nullptr;
    db_global.lmc_free = nullptr;
    leave_scratch();
  }

  /* Opens lk in mode ("s" shared, "x", "o") and forgets what was sent. */
  void open_mode(const char *mode)
  {
    if (mode[0] != 'o') {
      db_global.lmc_type = 3;
      db_global.lmc_alloc = test_alloc;
      db_global.lmc_free = test_free;
    }
    ASSERT_EQ(d_open(name.c_str(), mode), 0);
    for (int f = 0; db_global.lm_file_id != nullptr && f < db_global.file_count; f++)
      db_global.lm_file_id[f] = (int16_t)(LM_BASE + f);
    clear_sent();
    g_errors.clear();
  }

  void open_shared() { ASSERT_NO_FATAL_FAILURE(open_mode("s")); }

  static void clear_sent() { stub_sent_count = 0; }

  /* The packets sent since the last clear_sent, as (file, letter). */
  static std::vector<Packet> sent()
  {
    std::vector<Packet> out;
    for (int i = 0; i < stub_sent_count; i++) {
      const STUB_SENT &s = stub_sent[i];
      Packet p{s.kind, {}};
      uint16_t n;
      memcpy(&n, s.body, 2);
      for (int e = 0; e < n; e++) {
        int16_t id;
        uint16_t letter = 0;
        if (s.kind == 'l') {
          memcpy(&id, s.body + 2 + 4 * e, 2);
          memcpy(&letter, s.body + 4 + 4 * e, 2);
        } else {
          memcpy(&id, s.body + 2 + 2 * e, 2);
        }
        p.entries.push_back({id - LM_BASE, (char)letter});
      }
      out.push_back(p);
    }
    return out;
  }

  /* Makes the next lock packet fail with status st at the lock manager. */
  static void refuse_next(int st) { stub_refuse = st; }

  static char rec_state(int rec)
  {
    char s = '?';
    EXPECT_EQ(d_reclstat(rec, &s, 0), 0);
    return s;
  }
  static char set_state(int set)
  {
    char s = '?';
    EXPECT_EQ(d_setlstat(set, &s, 0), 0);
    return s;
  }
  static char key_state(int fld)
  {
    char s = '?';
    EXPECT_EQ(d_keylstat(fld, &s, 0), 0);
    return s;
  }

  /* The lock item of d_lock for key field fld of lk. */
  static int key_item(int fld)
  {
    int32_t ri = 0, fi = 0;
    RECORD_DEF *rd = nullptr;
    FIELD_DEF *fd = nullptr;
    EXPECT_EQ(nfld_check(fld, &ri, &fi, &rd, &fd), 0);
    return 30000 + fi;
  }

  static int32_t lock_count(int f) { return db_global.file_lock_count[f]; }
  static int32_t excl_count(int f) { return db_global.file_excl_count[f]; }

  /* Lock counter c of file f (d_dbstat kind 3) or of the task (f < 0). */
  static uint32_t counter(int f, int c)
  {
    unsigned char rec[268];
    uint32_t v = 0;
    if (f < 0) {
      EXPECT_EQ(d_dbstat(0, 0, rec, sizeof rec), 0);
      memcpy(&v, rec + 192 + 4 * c, 4);
    } else {
      EXPECT_EQ(d_dbstat(3, f, rec, sizeof rec), 0);
      memcpy(&v, rec + 68 + 4 * c, 4);
    }
    return v;
  }
};

}  // namespace locktest

#endif
