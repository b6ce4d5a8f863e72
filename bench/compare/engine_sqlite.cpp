/*
 * engine_sqlite.cpp: SQLite behind the benchmark's Engine interface.
 *
 * Configuration, as a careful user would run it: prepared statements
 * reused for every operation; the record key is the INTEGER PRIMARY KEY
 * (the row id, so the table itself is the key's B-tree and a lookup is one
 * descent); page cache (PRAGMA cache_size) of the run's cache budget;
 * workloads 1-5 in rollback-journal mode with synchronous=NORMAL, bulk work
 * in one transaction. Navigation keeps members in their own table with an
 * index on the owner column, which is how a relational schema walks 1:N.
 *
 * Two instances exist for durable commits: "sqlite" (journal_mode=WAL,
 * synchronous=FULL, the baseline of every ratio) and "sqlite-delete"
 * (journal_mode=DELETE, synchronous=FULL), which takes part in nothing else.
 */
#include <sqlite3.h>
#include <string.h>

#include "bench.h"

namespace bench {
namespace {

// Drives a single SQLite connection, db_, whose setup and teardown sit in start() and close().
// load() writes bench.db and closes it; open() then prepares the statements that lookup() and the
// two scans step through. nav_build() likewise ends by preparing walk_ for nav_walk(), and
// durable_open() prepares insert_ for durable_commit(), with path_ kept so that durable_verify()
// can reopen the file. delete_ picks the journal of the durable runs and limits has() to that
// workload. Failed calls are reported through exec(), prepare() or db_fail().
class Sqlite final : public Engine {
 public:
  Sqlite(const Config &cfg, bool delete_journal) : cfg_(cfg), delete_(delete_journal) {}
  ~Sqlite() override { close(); }

  const char *name() const override { return delete_ ? "sqlite-delete" : "sqlite"; }
  bool has(int w) const override { return delete_ ? w == W_DURABLE : true; }
  const char *missing(int) const override { return "durable commits only"; }

  bool load(const std::string &dir, const std::vector<Rec> &recs) override
  {
    // Plain CREATE TABLE fails if r exists, so bench.db must not already hold one.
    if (!start(dir + "/bench.db", "DELETE", "NORMAL") ||
        !exec("CREATE TABLE r(k INTEGER PRIMARY KEY, p BLOB NOT NULL)") || !exec("BEGIN"))
      return false;
    sqlite3_stmt *ins = prepare("INSERT INTO r(k, p) VALUES(?1, ?2)");
    if (ins == nullptr)
      return false;
    for (const Rec &r : recs) {
      sqlite3_bind_int(ins, 1, r.key);
      // SQLITE_STATIC makes SQLite read the caller's bytes in place, so they must stay unchanged
      // until the step is done; recs does.
      sqlite3_bind_blob(ins, 2, r.payload, (int)PAYLOAD, SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) {
        sqlite3_finalize(ins);
        return db_fail("insert");
      }
      // A stepped statement has to be reset before it takes new bindings.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    if (!exec("COMMIT"))
      return false;
    close();
    return true;
  }

  bool open(const std::string &dir) override
  {
    return start(dir + "/bench.db", "DELETE", "NORMAL") &&
           (lookup_ = prepare("SELECT p FROM r WHERE k = ?1")) != nullptr &&
           (scan_ = prepare("SELECT k, p FROM r ORDER BY k")) != nullptr &&
           (table_ = prepare("SELECT k, p FROM r")) != nullptr;
  }

  /* Every read workload runs in one read transaction, as LMDB's does: an
   * autocommit statement would lock the file and check its change counter
   * (system calls) on every lookup. */
  bool lookup(const int32_t *keys, size_t n, uint64_t &sum) override
  {
    if (!exec("BEGIN"))
      return false;
    Rec r;
    for (size_t i = 0; i < n; i++) {
      sqlite3_bind_int(lookup_, 1, keys[i]);
      if (sqlite3_step(lookup_) != SQLITE_ROW) {
        sqlite3_reset(lookup_);
        exec("ROLLBACK");
        return db_fail("lookup");
      }
      r.key = keys[i];
      // The blob pointer is valid only until the reset, so the copy comes first.
      memcpy(r.payload, sqlite3_column_blob(lookup_, 0), PAYLOAD);
      sqlite3_reset(lookup_);
      sum += check_of(r.key, r.payload);
    }
    return exec("COMMIT");
  }

  bool key_scan(uint64_t &count, uint64_t &sum) override { return scan(scan_, count, sum); }
  bool type_scan(uint64_t &count, uint64_t &sum) override { return scan(table_, count, sum); }

  void close() override
  {
    // Statements go before the connection, because sqlite3_close refuses with SQLITE_BUSY while
    // one is left. Finalizing a null pointer does nothing, so unprepared members need no test.
    for (sqlite3_stmt **s : {&lookup_, &scan_, &table_, &walk_, &insert_}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db_ != nullptr)
      sqlite3_close(db_);
    db_ = nullptr;
  }

  bool nav_build(const std::string &dir, int owners,
                 const std::vector<Member> &members) override
  {
    // The index exists before the rows go in, so every member insert also maintains it.
    if (!start(dir + "/nav.db", "DELETE", "NORMAL") ||
        !exec("CREATE TABLE owner(id INTEGER PRIMARY KEY, p BLOB NOT NULL)") ||
        !exec("CREATE TABLE member(id INTEGER PRIMARY KEY, owner INTEGER NOT NULL,"
              " p BLOB NOT NULL)") ||
        !exec("CREATE INDEX member_owner ON member(owner)") || !exec("BEGIN"))
      return false;
    sqlite3_stmt *o = prepare("INSERT INTO owner(id, p) VALUES(?1, ?2)");
    sqlite3_stmt *m = prepare("INSERT INTO member(id, owner, p) VALUES(?1, ?2, ?3)");
    // ok stops both loops at the first failure yet lets control reach the two finalize calls,
    // which a return from inside would skip.
    bool ok = o != nullptr && m != nullptr;
    uint8_t payload[PAYLOAD];
    for (int i = 0; ok && i < owners; i++) {
      fill_payload(payload, PAYLOAD, i);
      sqlite3_bind_int(o, 1, i);
      sqlite3_bind_blob(o, 2, payload, (int)PAYLOAD, SQLITE_STATIC);
      ok = sqlite3_step(o) == SQLITE_DONE;
      sqlite3_reset(o);
    }
    for (size_t i = 0; ok && i < members.size(); i++) {
      sqlite3_bind_int(m, 1, members[i].id);
      sqlite3_bind_int(m, 2, members[i].owner);
      sqlite3_bind_blob(m, 3, members[i].payload, (int)MEMBER_PAYLOAD, SQLITE_STATIC);
      ok = sqlite3_step(m) == SQLITE_DONE;
      sqlite3_reset(m);
    }
    sqlite3_finalize(o);
    sqlite3_finalize(m);
    if (!ok)
      return db_fail("creating the navigation data");
    return exec("COMMIT") &&
           (walk_ = prepare("SELECT id, p FROM member WHERE owner = ?1")) != nullptr;
  }

  bool nav_walk(const int32_t *order, int n, uint64_t &visited,
                uint64_t &sum) override
  {
    if (!exec("BEGIN"))
      return false;
    Member mem;
    for (int i = 0; i < n; i++) {
      sqlite3_bind_int(walk_, 1, order[i]);
      int rc;
      // An owner without members gives SQLITE_DONE on the first step and adds nothing.
      while ((rc = sqlite3_step(walk_)) == SQLITE_ROW) {
        mem.id = sqlite3_column_int(walk_, 0);
        mem.owner = order[i];
        memcpy(mem.payload, sqlite3_column_blob(walk_, 1), MEMBER_PAYLOAD);
        sum += check_of(mem.id, mem.payload);
        visited++;
      }
      // Reset on success and failure alike; rc was saved in the loop, so its outcome can be tested
      // afterwards.
      sqlite3_reset(walk_);
      if (rc != SQLITE_DONE) {
        exec("ROLLBACK");
        return db_fail("walk");
      }
    }
    return exec("COMMIT");
  }

  bool durable_open(const std::string &dir) override
  {
    path_ = dir + "/durable.db";
    return start(path_, delete_ ? "DELETE" : "WAL", "FULL") &&
           exec("CREATE TABLE r(k INTEGER PRIMARY KEY, p BLOB NOT NULL)") &&
           (insert_ = prepare("INSERT INTO r(k, p) VALUES(?1, ?2)")) != nullptr;
  }

  bool durable_commit(const Rec &rec) override
  {
    // No BEGIN is in force, so the insert commits by itself and SQLITE_DONE arrives only after
    // that commit.
    sqlite3_bind_int(insert_, 1, rec.key);
    sqlite3_bind_blob(insert_, 2, rec.payload, (int)PAYLOAD, SQLITE_STATIC);
    int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    return rc == SQLITE_DONE ? true : db_fail("durable insert");
  }

  bool durable_verify(const std::vector<Rec> &recs, size_t n) override
  {
    close();
    if (!start(path_, delete_ ? "DELETE" : "WAL", "FULL") ||
        (lookup_ = prepare("SELECT p FROM r WHERE k = ?1")) == nullptr)
      return false;
    for (size_t i = 0; i < n; i++) {
      sqlite3_bind_int(lookup_, 1, recs[i].key);
      // The blob is read only if a row came back, and compared before the reset invalidates it.
      bool ok = sqlite3_step(lookup_) == SQLITE_ROW &&
                memcmp(sqlite3_column_blob(lookup_, 0), recs[i].payload, PAYLOAD) == 0;
      sqlite3_reset(lookup_);
      if (!ok)
        return fail("committed record " + std::to_string(i) + " lost");
    }
    close();
    return true;
  }

 private:
  bool start(const std::string &path, const char *journal, const char *sync)
  {
    close();
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
      return db_fail("open");
    // A negative cache_size counts KiB instead of pages: 67108864 bytes gives 65536 and so
    // cache_size = -65536.
    long kib = (long)(cfg_.cache_bytes / 1024);
    // page_size shapes only a database not yet created, and cannot change once in WAL mode, so it
    // precedes journal_mode.
    return exec("PRAGMA page_size = 4096") &&
           exec(("PRAGMA cache_size = -" + std::to_string(kib)).c_str()) &&
           exec((std::string("PRAGMA journal_mode = ") + journal).c_str()) &&
           exec((std::string("PRAGMA synchronous = ") + sync).c_str());
  }

  // Steps s to its end; s must yield the key in column 0 and the payload in column 1. count and
  // sum are added to, so the caller sets their start. A single statement is its own read
  // transaction, so no BEGIN is needed.
  bool scan(sqlite3_stmt *s, uint64_t &count, uint64_t &sum)
  {
    Rec r;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      r.key = sqlite3_column_int(s, 0);
      memcpy(r.payload, sqlite3_column_blob(s, 1), PAYLOAD);
      sum += check_of(r.key, r.payload);
      count++;
    }
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? true : db_fail("scan");
  }

  bool exec(const char *sql)
  {
    char *msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK)
      return true;
    // msg comes from SQLite's allocator: it is copied into text, then released with sqlite3_free.
    std::string text = std::string(sql) + ": " + (msg ? msg : "?");
    sqlite3_free(msg);
    return fail(text);
  }

  // The caller owns the result: load() and nav_build() finalize their local inserts, while
  // statements stored in members are left to close().
  sqlite3_stmt *prepare(const char *sql)
  {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      db_fail(sql);
      return nullptr;
    }
    return s;
  }

  bool db_fail(const char *what)
  {
    // db_ is null when sqlite3_open could not even allocate a connection.
    return fail(std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no database"));
  }

  const Config &cfg_;
  bool delete_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *lookup_ = nullptr, *scan_ = nullptr, *table_ = nullptr;
  sqlite3_stmt *walk_ = nullptr, *insert_ = nullptr;
  std::string path_;
};

}  // namespace

// cfg is held by reference and must outlive the engine.
std::unique_ptr<Engine> make_sqlite(const Config &cfg, bool delete_journal)
{
  return std::make_unique<Sqlite>(cfg, delete_journal);
}

}  // namespace bench
