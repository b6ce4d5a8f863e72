/*
 * lock_fixture.h: a shared-mode database on real files in a private
 * directory, with every lock and free packet the task sends recorded, for
 * the lock request tests.
 *
 * "lk": files 0 "lk.d01" (system, a), 1 "lk.d02" (b), 2 "lk.k01" (a's
 * keys), 3 "lk.d03" (static, c), 4 "lk.d04" (private: never shown to
 * the lock manager, p). Record types a (name unique key, n), b (v), c
 * (static), p (u); set sa (system owns a) covers file 0, set ab (a owns b)
 * files 0 and 1; the key of a.name file 2.
 *
 * Shared and exclusive opens use the in-process lock manager (type 3);
 * the task's lmc_trans is wrapped to record every lock and free message
 * and, on demand, to answer the next lock message with a refusal.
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
#include "lockmgr/lm.h"
#include "lockmgr/lmc.h"
#include "lockmgr/lmci.h"
#include "scratch_db.h"
#include "compile_schema.h"

namespace locktest {

inline const char *kLockSchema = R"(
database lk {
  page 512;
  data file da "lk.d01";
  data file db "lk.d02";
  key file ka "lk.k01";
  data file ds "lk.d03" static;
  data file dp "lk.d04" private;
  system in da;
  record a in da { char name[12] unique key; int32 n; }
  record b in db { int32 v; }
  record c in ds static { int32 w; }
  record p in dp { int32 u; }
  set sa first { owner system; member a; }
  set ab ascending { owner a; member b by v; }
}
)";

enum {
  REC_A = 10001, REC_B = 10002, REC_C = 10003, REC_P = 10004,
  SET_SA = 20000, SET_AB = 20001,
  A_NAME = 1000, A_N = 1001, B_V = 2000,
  FILE_DA = 0, FILE_DB = 1, FILE_KA = 2, FILE_DS = 3, FILE_DP = 4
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

inline void PrintTo(const Packet &p, std::ostream *os)
{
  *os << (p.kind == 'l' ? "lock[" : "free[");
  for (const auto &e : p.entries) {
    *os << " " << e.first;
    if (e.second != 0)
      *os << ":" << e.second;
  }
  *os << " ]";
}

inline std::vector<int> g_errors;
inline void lock_error(int code, const char *) { g_errors.push_back(code); }

/* What the wrapped lmc_trans saw: message type and body of every lock (3)
 * and free (4) message; refuse_lock: answer the next lock message with
 * "refused" without passing it on. */
struct Recorder {
  int32_t (*real)(int32_t, void *, int32_t, void *, int32_t) = nullptr;
  std::vector<std::pair<int32_t, std::vector<unsigned char>>> messages;
  bool refuse_lock = false;
};
inline Recorder g_rec;

inline int32_t recording_trans(int32_t type, void *body, int32_t length,
                               void *reply, int32_t reply_length)
{
  if (type == LM_MSG_LOCK || type == LM_MSG_FREE) {
    const unsigned char *b = (const unsigned char *)body;
    g_rec.messages.push_back({type, std::vector<unsigned char>(b, b + length)});
    if (type == LM_MSG_LOCK && g_rec.refuse_lock) {
      g_rec.refuse_lock = false;
      lm_put16((uint8_t *)reply, LM_REPLY_CODE, (uint16_t)LM_REFUSED);
      return 0;
    }
  }
  return g_rec.real(type, body, length, reply, reply_length);
}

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
    EXPECT_EQ(Lmc_internal_count, 0) << "an in-process lock manager was left behind";
    d_lockcomm(LMC_NONE);
    d_dbuserid("");
    db_global.lockmgr_name[0] = '\0';
    g_rec = Recorder();
    leave_scratch();
  }

  /* Opens lk in mode ("s" shared, "x", "o"; type 3 for the first two) and
   * forgets what was sent. */
  void open_mode(const char *mode)
  {
    if (mode[0] != 'o') {
      ASSERT_EQ(d_lockcomm(LMC_INTERNAL), 0);
      ASSERT_EQ(d_dbuserid("lockuser"), 0);
    }
    ASSERT_EQ(d_open(name.c_str(), mode), 0);
    record();
    g_errors.clear();
  }

  void open_shared() { ASSERT_NO_FATAL_FAILURE(open_mode("s")); }

  /* Wraps the task's exchange (again after an open replaced it). */
  static void record()
  {
    if (db_global.lmc_trans != nullptr && db_global.lmc_trans != recording_trans) {
      g_rec.real = db_global.lmc_trans;
      db_global.lmc_trans = recording_trans;
    }
    clear_sent();
  }

  static void clear_sent() { g_rec.messages.clear(); }

  /* The task's file number of lock-manager file id, or -1. */
  static int file_of(int16_t id)
  {
    for (int f = 0; f < db_global.file_count; f++)
      if (db_global.lm_file_id[f] == id)
        return f;
    return -1;
  }

  /* The lock and free messages since the last clear_sent, as (file,
   * letter); free entries have letter 0. */
  static std::vector<Packet> sent()
  {
    std::vector<Packet> out;
    for (const auto &m : g_rec.messages) {
      const unsigned char *b = m.second.data();
      const bool lock = m.first == LM_MSG_LOCK;
      Packet p{lock ? 'l' : 'f', {}};
      uint16_t n;
      memcpy(&n, b, 2);
      EXPECT_EQ(m.second.size(), 2u + n * (lock ? 4u : 2u)) << "message length";
      for (int e = 0; e < n; e++) {
        int16_t id;
        uint16_t letter = 0;
        memcpy(&id, b + 2 + (lock ? 4 : 2) * e, 2);
        if (lock)
          memcpy(&letter, b + 4 + 4 * e, 2);
        p.entries.push_back({file_of(id), (char)letter});
      }
      out.push_back(p);
    }
    return out;
  }

  /* Makes the lock manager's answer to the next lock message "refused". */
  static void refuse_next() { g_rec.refuse_lock = true; }

  /* The lock manager's state of file f ('f', 'r', 'w', 'x', 'R'). */
  static char lm_state(int f)
  {
    const LMCI_SESSION *s = (const LMCI_SESSION *)db_global.lmc_session;
    if (s == nullptr || s->tables == nullptr)
      return '?';
    return (char)s->tables->files[db_global.lm_file_id[f]].state;
  }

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
