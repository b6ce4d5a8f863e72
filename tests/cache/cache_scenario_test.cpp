/*
 * Page cache scenarios through the API on real files: the statistics of a
 * workload do not depend on when they are read or on the reuse of the slot
 * read last, and a read of an address after anything that changes the
 * cache, the transaction, the open databases or the cache's size sees the
 * truth.
 */
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compile_schema.h"
#include "scratch_db.h"
#include "open/open.h"

namespace {

const char *kReuseSchema = R"(
database pc {
  page 512;
  data file d1 "pc.d01";
  data file d2 "pc.d02";
  key file k1 "pc.k01";
  system in d1;
  record o in d1 { char name[12] unique key; int32 n; }
  record m in d2 { int32 v; char pad[40]; }
  set so first { owner system; member o; }
  set om last { owner o; member m; }
}
)";

enum { REC_O = 10001, REC_M = 10002, O_NAME = 1000, SET_SO = 20000, SET_OM = 20001 };
enum { OWNERS = 12, MEMBERS = 6 };

struct ORec {
  char name[12];
  int32_t n;
};
struct MRec {
  int32_t v;
  char pad[40];
};

inline std::vector<int> g_reuse_errors;
inline void reuse_error(int code, const char *) { g_reuse_errors.push_back(code); }

/* What a workload shows: every status, every record read, every current
 * record, and the statistics it left (task record words as differences,
 * page tags and files as they stand). */
struct Outcome {
  std::vector<int> statuses;
  std::vector<int32_t> values;
  std::vector<DBA> currency;
  std::vector<uint32_t> task;
  std::vector<std::vector<unsigned char>> tags, files;
};

enum class Reading { AtTheEnd, AfterEveryCall, WithoutReuse };

class CacheReuse : public hydbtest::ScratchDb {
protected:
  void SetUp() override
  {
    g_reuse_errors.clear();
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_reuse_", reuse_error));
    ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, kReuseSchema));
    std::string text = kReuseSchema;
    for (size_t at; (at = text.find("pc")) != std::string::npos;)
      text.replace(at, 2, "pq");
    ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, text.c_str()));
  }

  void TearDown() override
  {
    expect_no_holds();
    leave_scratch();
  }

  static std::vector<uint32_t> task_words()
  {
    std::vector<uint32_t> w(DBSTAT_TASK_WORDS);
    EXPECT_EQ(d_dbstat(0, 0, w.data(), DBSTAT_TASK_LEN), 0);
    return w;
  }

  static void read_all(Outcome *o)
  {
    o->tags.clear();
    o->files.clear();
    for (int k = 0; k < db_cache.tag_count; k++) {
      std::vector<unsigned char> r(DBSTAT_TAG_LEN);
      EXPECT_EQ(d_dbstat(2, k, r.data(), DBSTAT_TAG_LEN), 0);
      o->tags.push_back(r);
    }
    for (int f = 0; f < db_global.file_count; f++) {
      std::vector<unsigned char> r(DBSTAT_FILE_LEN);
      EXPECT_EQ(d_dbstat(3, f, r.data(), DBSTAT_FILE_LEN), 0);
      o->files.push_back(r);
    }
    int32_t sum = 0;
    EXPECT_EQ(d_internals(0, 71, 0, &sum, 4), 0);
    EXPECT_EQ(d_internals(0, 72, 0, &sum, 4), 0);
  }

  /* Creates pc afresh, starts the data tag's and both data files' halving
   * counters just below the boundary, and runs a mixed workload: creation
   * with keys and sets, lookups, navigation, scans by type and by key,
   * changes inside a committed and an aborted transaction. */
  Outcome run(Reading reading)
  {
    Outcome o;
    for (const char *f : {"pc.d01", "pc.d02", "pc.k01"})
      std::filesystem::remove(dir + "/" + f);
    EXPECT_EQ(d_open((dir + "/pc").c_str(), "o"), 0);
    EXPECT_EQ(d_initialize(0), 0);
    std::vector<uint32_t> before = task_words();
    db_cache.tags[db_global.data_tag].lookups = 0x7FFFFE00u;
    db_cache.tags[db_global.data_tag].hits = 0x7FFFF000u;
    for (int f : {0, 1}) {
      dio_file_stats(f)->cache.lookups = 0x7FFFFF00u - 0x100u * f;
      dio_file_stats(f)->cache.hits = 0x10u;
    }
    auto call = [&](int st) {
      o.statuses.push_back(st);
      DBA cur = 0;
      d_crget(&cur, 0);
      o.currency.push_back(cur);
      if (reading == Reading::AfterEveryCall)
        read_all(&o);
      else if (reading == Reading::WithoutReuse)
        dio_changed();  /* no slot read by an earlier call is reused */
    };
    DBA owner[OWNERS];
    for (int i = 0; i < OWNERS; i++) {
      ORec r = {};
      snprintf(r.name, sizeof r.name, "o%02d", (i * 7) % OWNERS);
      r.n = i;
      call(d_fillnew(REC_O, &r, 0));
      call(d_connect(SET_SO, 0));
      d_crget(&owner[i], 0);
    }
    for (int j = 0; j < MEMBERS; j++)
      for (int i = 0; i < OWNERS; i++) {
        call(d_crset(&owner[(i * 5) % OWNERS], 0));
        call(d_setor(SET_OM, 0));
        MRec m = {};
        m.v = i * 100 + j;
        call(d_fillnew(REC_M, &m, 0));
        call(d_connect(SET_OM, 0));
      }
    auto walk = [&](const char *name) {
      call(d_keyfind(O_NAME, name, 0));
      call(d_setor(SET_OM, 0));
      for (int st = d_findfm(SET_OM, 0);; st = d_findnm(SET_OM, 0)) {
        call(st);
        if (st != 0)
          break;
        MRec m = {};
        call(d_recread(&m, 0));
        o.values.push_back(m.v);
      }
    };
    for (int i = 0; i < OWNERS; i++) {
      char name[12];
      snprintf(name, sizeof name, "o%02d", (i * 5) % OWNERS);
      walk(name);
    }
    call(d_keyfind(O_NAME, "none", 0));
    for (int st = d_recfrst(REC_M, 0);; st = d_recnext(0)) {
      call(st);
      if (st != 0)
        break;
      MRec m = {};
      call(d_recread(&m, 0));
      call(d_recread(&m, 0));
      o.values.push_back(m.v);
    }
    for (int st = d_keyfrst(O_NAME, 0);; st = d_keynext(O_NAME, 0)) {
      call(st);
      if (st != 0)
        break;
      ORec r = {};
      call(d_recread(&r, 0));
      o.values.push_back(r.n);
    }
    for (bool commit : {true, false}) {
      call(d_trbegin("t"));
      call(d_keyfind(O_NAME, "o03", 0));
      call(d_setor(SET_OM, 0));
      call(d_findfm(SET_OM, 0));
      MRec m = {};
      call(d_recread(&m, 0));
      m.v += commit ? 1000 : 5000;
      call(d_recwrite(&m, 0));
      call(d_recread(&m, 0));
      o.values.push_back(m.v);
      call(commit ? d_trend() : d_trabort());
      call(d_recread(&m, 0));
      o.values.push_back(m.v);
    }
    /* Page tags and files first: kind 0 folds as well, and these reads
     * must not depend on it. */
    read_all(&o);
    std::vector<uint32_t> after = task_words();
    /* Differences, since the task counters outlive a close; the calls
     * (more with every read) and the peaks (kept across the runs) are
     * left out. */
    for (size_t w = 0; w < after.size(); w++) {
      bool skip = w == DBSTAT_API_CALLS || w == DBSTAT_DB_MEM_PEAK ||
                  w == DBSTAT_OV_MEM_PEAK || w == DBSTAT_PEAK_OPEN_FILES;
      o.task.push_back(skip ? 0 : after[w] - before[w]);
    }
    EXPECT_EQ(dio_check(), 0);
    EXPECT_EQ(d_close(), 0);
    return o;
  }
};

/* The same workload with the statistics read once at the end (hits stay
 * pending through many calls), read after every call (pending hits folded
 * all the time), and with the slot read last never reused across calls:
 * statuses, currency, contents and every statistic agree. */
TEST_F(CacheReuse, StatisticsAndResultsDoNotDependOnWhenTheyAreReadOrOnReuse)
{
  run(Reading::AtTheEnd);  /* the first run also creates the task's files */
  Outcome lazy = run(Reading::AtTheEnd);
  Outcome eager = run(Reading::AfterEveryCall);
  Outcome slow = run(Reading::WithoutReuse);
  for (const Outcome *o : {&eager, &slow}) {
    SCOPED_TRACE(o == &eager ? "read after every call" : "without reuse");
    EXPECT_EQ(o->statuses, lazy.statuses);
    EXPECT_EQ(o->currency, lazy.currency);
    EXPECT_EQ(o->values, lazy.values);
    ASSERT_EQ(o->task.size(), lazy.task.size());
    for (size_t w = 0; w < lazy.task.size(); w++)
      EXPECT_EQ(o->task[w], lazy.task[w]) << "task statistics word " << w;
    EXPECT_EQ(o->tags, lazy.tags);
    EXPECT_EQ(o->files, lazy.files);
  }
  /* The workload read what it wrote, walked every member and crossed the
   * halving boundary of the data tag. */
  EXPECT_EQ(lazy.values.size(), (size_t)(2 * OWNERS * MEMBERS + OWNERS + 4));
  EXPECT_GT(lazy.task[DBSTAT_DB_HITS], 500u);
  EXPECT_EQ(g_reuse_errors, std::vector<int>{});
}

/* Creates database name afresh with one owner and 40 members, member i
 * holding v = base + i; addr receives the members' addresses. */
static void fill(const char *name, int dbn, int32_t base, std::vector<DBA> *addr)
{
  ORec r = {};
  strcpy(r.name, "own");
  ASSERT_EQ(d_fillnew(REC_O, &r, dbn), 0);
  ASSERT_EQ(d_connect(SET_SO, dbn), 0);
  ASSERT_EQ(d_setor(SET_OM, dbn), 0);
  for (int i = 0; i < 40; i++) {
    MRec m = {};
    m.v = base + i;
    ASSERT_EQ(d_fillnew(REC_M, &m, dbn), 0);
    ASSERT_EQ(d_connect(SET_OM, dbn), 0);
    DBA a = 0;
    ASSERT_EQ(d_crget(&a, dbn), 0);
    addr->push_back(a);
  }
  (void)name;
}

static int32_t read_v(DBA a, int dbn)
{
  MRec m = {};
  EXPECT_EQ(d_crset(&a, dbn), 0);
  EXPECT_EQ(d_recread(&m, dbn), 0);
  return m.v;
}

/* A record is read (so its slot is the one read last), then something
 * happens that changes the cache, the transaction, the databases open or
 * the cache's size; the next read of the same address must show the
 * record as it is now, never through a stale slot. */
TEST_F(CacheReuse, ReadAfterAChangeSeesTheTruth)
{
  struct Case {
    const char *what;
    int small_cache;            /* d_setpages(5, 3) before the open */
    std::function<void(DBA)> between;
    int32_t expect;
  } cases[] = {
      {"rewritten", 0, [](DBA a) {
         MRec m = {77, {}};
         ASSERT_EQ(d_crset(&a, 0), 0);
         ASSERT_EQ(d_recwrite(&m, 0), 0);
       }, 77},
      {"changed in a transaction, then aborted", 0, [](DBA a) {
         ASSERT_EQ(d_trbegin("t"), 0);
         MRec m = {55, {}};
         ASSERT_EQ(d_crset(&a, 0), 0);
         ASSERT_EQ(d_recwrite(&m, 0), 0);
         EXPECT_EQ(read_v(a, 0), 55);
         ASSERT_EQ(d_trabort(), 0);
       }, 2},
      {"evicted by a scan", 1, [](DBA) {
         MRec m;
         for (int st = d_recfrst(REC_M, 0); st == 0; st = d_recnext(0))
           ASSERT_EQ(d_recread(&m, 0), 0);
       }, 2},
      {"closed and opened again", 0, [this](DBA) {
         ASSERT_EQ(d_close(), 0);
         ASSERT_EQ(d_open((dir + "/pc;" + dir + "/pq").c_str(), "o"), 0);
       }, 2},
      {"read in a second database", 0, [](DBA a) {
         EXPECT_EQ(read_v(a, 1), 1002);
         EXPECT_EQ(read_v(a, 1), 1002);
       }, 2},
      {"first database closed, second opened at its place", 0, [this](DBA a) {
         ASSERT_EQ(d_close(), 0);
         ASSERT_EQ(d_open((dir + "/pq").c_str(), "o"), 0);
         EXPECT_EQ(read_v(a, 0), 1002);
         ASSERT_EQ(d_close(), 0);
         ASSERT_EQ(d_open((dir + "/pc;" + dir + "/pq").c_str(), "o"), 0);
       }, 2},
      {"cache rebuilt with another size", 0, [this](DBA) {
         ASSERT_EQ(d_close(), 0);
         ASSERT_EQ(d_setpages(7, 3), 0);
         ASSERT_EQ(d_open((dir + "/pc;" + dir + "/pq").c_str(), "o"), 0);
       }, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *f : {"pc.d01", "pc.d02", "pc.k01", "pq.d01", "pq.d02", "pq.k01"})
      std::filesystem::remove(dir + "/" + f);
    ASSERT_EQ(d_setpages(c.small_cache ? 5 : DIO_DEFAULT_DB_PAGES,
                         c.small_cache ? 3 : DIO_DEFAULT_OV_PAGES), 0);
    ASSERT_EQ(d_open((dir + "/pc;" + dir + "/pq").c_str(), "o"), 0);
    ASSERT_EQ(d_initialize(0), 0);
    ASSERT_EQ(d_initialize(1), 0);
    std::vector<DBA> a0, a1;
    ASSERT_NO_FATAL_FAILURE(fill("pc", 0, 0, &a0));
    ASSERT_NO_FATAL_FAILURE(fill("pq", 1, 1000, &a1));
    ASSERT_EQ(a0, a1) << "both databases place their members alike";
    DBA x = a0[2];
    EXPECT_EQ(read_v(x, 0), 2);
    EXPECT_EQ(read_v(x, 0), 2);
    uint32_t w[DBSTAT_TASK_WORDS];
    ASSERT_EQ(d_dbstat(0, 0, w, sizeof w), 0);
    uint32_t reads = w[DBSTAT_PAGE_READS];
    ASSERT_NO_FATAL_FAILURE(c.between(x));
    EXPECT_EQ(read_v(x, 0), c.expect);
    if (c.small_cache) {
      ASSERT_EQ(d_dbstat(0, 0, w, sizeof w), 0);
      EXPECT_GT(w[DBSTAT_PAGE_READS], reads) << "the evicted page is read again";
    }
    EXPECT_EQ(dio_check(), 0);
    expect_no_holds();
    ASSERT_EQ(d_close(), 0);
  }
  ASSERT_EQ(d_setpages(DIO_DEFAULT_DB_PAGES, DIO_DEFAULT_OV_PAGES), 0);
  EXPECT_EQ(g_reuse_errors, std::vector<int>{});
}

}  // namespace
