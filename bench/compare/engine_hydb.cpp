/*
 * engine_hydb.cpp: hydb behind the benchmark's Engine interface, through
 * the public API (hydb.h) only.
 *
 * Configuration, as a careful user would run it: the schemas below are
 * compiled in-process with the schema compiler library; databases are
 * opened in one-user mode ("o") with the environment ignored and no
 * "qmr.ini"; the page cache (d_setpages) is sized to hold the whole
 * working set (at most 32749 pages of 4 KiB). Until transactions exist the
 * bulk load runs outside one; its data reaches the files at d_close, which
 * the load includes.
 *
 *   bench: record rec    { int32 id unique key; byte payload[60]; }
 *   nav:   record owner  { int32 id unique key; byte payload[60]; }
 *          record member { int32 id; int32 owner; byte payload[56]; }
 *          set owns last { owner owner; member member; }
 *
 * Members carry no key: they are reached only through their owner's set,
 * which is the point of the network model.
 */
#include <stdio.h>
#include <string.h>

#include <sstream>

#include "bench.h"
#include "hydb.h"
#include "hydbc.h"

namespace bench {
namespace {

/* Numbers of the schemas below (record types 10000 + position, fields
 * record position x 1000 + field position, sets 20000 + position). */
constexpr int REC_REC = 10000;
constexpr int FLD_REC_ID = 0;
constexpr int REC_OWNER = 10000;
constexpr int FLD_OWNER_ID = 0;
constexpr int REC_MEMBER = 10001;
constexpr int SET_OWNS = 20000;

const char *const BENCH_SCHEMA =
    "database bench {\n"
    "  page 4096;\n"
    "  data file recs \"bench.d01\";\n"
    "  key file keys \"bench.k01\";\n"
    "  record rec { int32 id unique key; byte payload[60]; }\n"
    "}\n";

const char *const NAV_SCHEMA =
    "database nav {\n"
    "  page 4096;\n"
    "  data file owners \"nav.d01\";\n"
    "  data file members \"nav.d02\";\n"
    "  key file keys \"nav.k01\";\n"
    "  record owner in owners { int32 id unique key; byte payload[60]; }\n"
    "  record member in members { int32 id; int32 owner; byte payload[56]; }\n"
    "  set owns last { owner owner; member member; }\n"
    "}\n";

constexpr int PAGE = 4096;
constexpr int MAX_PAGES = 32749;

/* The last error the engine reported through the callback. */
int last_code;
char last_text[256];

void on_error(int code, const char *text)
{
  last_code = code;
  snprintf(last_text, sizeof last_text, "%s", text ? text : "");
}

class Hydb final : public Engine {
 public:
  explicit Hydb(const Config &cfg) : cfg_(cfg) {}
  ~Hydb() override { close(); }

  const char *name() const override { return "hydb"; }
  bool has(int) const override { return true; }

  bool load(const std::string &dir, const std::vector<Rec> &recs) override
  {
    if (!start(dir, BENCH_SCHEMA, "bench", true, pages_for_records()))
      return false;
    for (const Rec &r : recs) {
      int st = d_fillnew(REC_REC, &r, 0);
      if (st != 0)
        return api_fail("d_fillnew", st);
    }
    int st = d_close();
    open_ = false;
    return st == 0 ? true : api_fail("d_close", st);
  }

  bool open(const std::string &dir) override
  {
    return start(dir, BENCH_SCHEMA, "bench", false, pages_for_records());
  }

  bool lookup(const int32_t *keys, size_t n, uint64_t &sum) override
  {
    Rec r;
    for (size_t i = 0; i < n; i++) {
      int st = d_keyfind(FLD_REC_ID, &keys[i], 0);
      if (st != 0)
        return api_fail("d_keyfind", st);
      if ((st = d_recread(&r, 0)) != 0)
        return api_fail("d_recread", st);
      sum += check_of(r.key, r.payload);
    }
    return true;
  }

  bool key_scan(uint64_t &count, uint64_t &sum) override
  {
    Rec r;
    int st;
    for (st = d_keyfrst(FLD_REC_ID, 0); st == 0; st = d_keynext(FLD_REC_ID, 0)) {
      if ((st = d_recread(&r, 0)) != 0)
        return api_fail("d_recread", st);
      sum += check_of(r.key, r.payload);
      count++;
    }
    return st == S_NOTFOUND ? true : api_fail("d_keynext", st);
  }

  bool type_scan(uint64_t &count, uint64_t &sum) override
  {
    Rec r;
    int st;
    for (st = d_recfrst(REC_REC, 0); st == 0; st = d_recnext(0)) {
      if ((st = d_recread(&r, 0)) != 0)
        return api_fail("d_recread", st);
      sum += check_of(r.key, r.payload);
      count++;
    }
    return st == S_NOTFOUND ? true : api_fail("d_recnext", st);
  }

  void close() override
  {
    if (open_)
      d_close();
    open_ = false;
  }

  bool nav_build(const std::string &dir, int owners,
                 const std::vector<Member> &members) override
  {
    size_t slots = (size_t)owners + members.size();
    if (!start(dir, NAV_SCHEMA, "nav", true, pages_for(slots, 82)))
      return false;
    owner_dba_.assign((size_t)owners, 0);
    Rec o;
    for (int i = 0; i < owners; i++) {
      o.key = i;
      fill_payload(o.payload, PAYLOAD, i);
      int st = d_fillnew(REC_OWNER, &o, 0);
      if (st == 0)
        st = d_crget(&owner_dba_[(size_t)i], 0);
      if (st != 0)
        return api_fail("creating an owner", st);
    }
    for (const Member &m : members) {
      int st = d_csoset(SET_OWNS, &owner_dba_[(size_t)m.owner], 0);
      if (st == 0)
        st = d_fillnew(REC_MEMBER, &m, 0);
      if (st == 0)
        st = d_connect(SET_OWNS, 0);
      if (st != 0)
        return api_fail("creating a member", st);
    }
    return true;
  }

  bool nav_walk(const int32_t *order, int n, uint64_t &visited,
                uint64_t &sum) override
  {
    Member m;
    for (int i = 0; i < n; i++) {
      int st = d_keyfind(FLD_OWNER_ID, &order[i], 0);
      if (st == 0)
        st = d_setor(SET_OWNS, 0);
      if (st != 0)
        return api_fail("finding an owner", st);
      for (st = d_findfm(SET_OWNS, 0); st == 0; st = d_findnm(SET_OWNS, 0)) {
        if ((st = d_recread(&m, 0)) != 0)
          return api_fail("d_recread", st);
        sum += check_of(m.id, m.payload);
        visited++;
      }
      if (st != S_EOS)
        return api_fail("d_findnm", st);
    }
    return true;
  }

  bool durable_open(const std::string &dir) override
  {
    if (!start(dir, BENCH_SCHEMA, "bench", true, 64))
      return false;
    int st = d_trbegin("probe");
    if (st == S_NOTIMPL) {
      close();
      return not_available("transactions not implemented yet");
    }
    if (st != 0 || (st = d_trend()) != 0)
      return api_fail("probe transaction", st);
    dir_ = dir;
    return true;
  }

  bool durable_commit(const Rec &rec) override
  {
    int st = d_trbegin("bench");
    if (st == 0)
      st = d_fillnew(REC_REC, &rec, 0);
    if (st == 0)
      st = d_trend();
    return st == 0 ? true : api_fail("durable transaction", st);
  }

  bool durable_verify(const std::vector<Rec> &recs, size_t n) override
  {
    close();
    if (!start(dir_, BENCH_SCHEMA, "bench", false, 64))
      return false;
    Rec r;
    for (size_t i = 0; i < n; i++) {
      int st = d_keyfind(FLD_REC_ID, &recs[i].key, 0);
      if (st == 0)
        st = d_recread(&r, 0);
      if (st != 0 || memcmp(&r, &recs[i], sizeof r) != 0)
        return fail("committed record " + std::to_string(i) + " lost");
    }
    uint64_t count = 0, sum = 0;
    if (!type_scan(count, sum))
      return false;
    close();
    return count == n ? true : fail("record count differs after reopening");
  }

 private:
  /* Cache pages for the record data set: data slots and the key file. */
  int pages_for_records() const { return pages_for(cfg_.n, 70) + key_pages(cfg_.n); }

  /* Pages for `slots` slots of `slot` bytes, with room for the key file of
   * the owners and a margin, capped at the cache's maximum. */
  static int pages_for(size_t slots, size_t slot)
  {
    size_t per_page = (PAGE - 4) / slot;
    size_t pages = slots / per_page + 64;
    return pages > (size_t)MAX_PAGES ? MAX_PAGES : (int)pages;
  }

  /* A B-tree of 14-byte slots filled about 2/3 on random insertion. */
  static int key_pages(size_t keys)
  {
    size_t per_page = (PAGE - 10) / 14 * 2 / 3;
    return (int)(keys / per_page + 64);
  }

  /* Opens (fresh: compiles the schema and initialises the files) the
   * database `dbname` in dir with a cache of `pages` pages. */
  bool start(const std::string &dir, const char *schema, const char *dbname,
             bool fresh, int pages)
  {
    close();
    if (fresh) {
      std::ostringstream errors;
      if (hydbc_compile_text(schema, std::string(dbname) + ".hdb", dir, errors) != HYDBC_OK)
        return fail("schema: " + errors.str());
    }
    d_set_dberr(on_error);
    d_on_opt(IGNOREENV);
    d_qmrini(nullptr);
    std::string log = dir + "/" + dbname + ".log";
    int st;
    if ((st = d_dbdpath(dir.c_str())) != 0 || (st = d_dbfpath(dir.c_str())) != 0 ||
        (st = d_dbtaf((dir + "/").c_str())) != 0 || (st = d_dblog(log.c_str())) != 0)
      return api_fail("setting paths", st);
    if (pages > MAX_PAGES)
      pages = MAX_PAGES;
    if ((st = d_setpages(pages, 16)) != 0)
      return api_fail("d_setpages", st);
    if ((st = d_open(dbname, "o")) != 0)
      return api_fail("d_open", st);
    open_ = true;
    if (fresh && (st = d_initialize(0)) != 0)
      return api_fail("d_initialize", st);
    return true;
  }

  bool api_fail(const char *what, int st)
  {
    std::string msg = std::string(what) + " returned " + std::to_string(st);
    if (last_code != 0)
      msg += std::string(" (") + last_text + ")";
    last_code = 0;
    return fail(msg);
  }

  const Config &cfg_;
  bool open_ = false;
  std::string dir_;
  std::vector<DBA> owner_dba_;
};

}  // namespace

std::unique_ptr<Engine> make_hydb(const Config &cfg)
{
  return std::make_unique<Hydb>(cfg);
}

}  // namespace bench
