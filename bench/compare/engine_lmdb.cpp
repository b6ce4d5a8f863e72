/*
 * engine_lmdb.cpp: LMDB behind the benchmark's Engine interface.
 *
 * Configuration, as a careful user would run it: one environment per
 * database directory, default flags (every commit synced), a map large
 * enough for the data; records in a database with native integer keys
 * (MDB_INTEGERKEY); bulk work in one write transaction; each read
 * workload in one read-only transaction, values copied out of the map.
 * Navigation: members keyed by member id, plus an owner index (MDB_DUPSORT
 * with fixed-size integer duplicates: owner -> member ids); the walk reads
 * the index and fetches each member. LMDB has no page cache of its own:
 * the operating system's page cache holds the map.
 */
#include <lmdb.h>
#include <string.h>

#include "bench.h"

namespace bench {
namespace {

// Runs the workloads against a single LMDB environment, env_, which start() opens after closing
// any earlier one. load() writes the records and closes again, so open() has to follow before
// lookup() and the scans can use main_; nav_build() and durable_open() instead leave the
// environment open for nav_walk() and durable_commit(). durable_verify() goes back through open()
// with the directory kept in dir_. Errors travel as LMDB return codes into check(), which reports
// them through fail(), and abort() then drops the transaction at hand.
class Lmdb final : public Engine {
 public:
  explicit Lmdb(const Config &cfg) : cfg_(cfg) {}
  ~Lmdb() override { close(); }

  const char *name() const override { return "lmdb"; }
  bool has(int) const override { return true; }

  bool load(const std::string &dir, const std::vector<Rec> &recs) override
  {
    MDB_txn *txn;
    if (!start(dir, 2) || !check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin"))
      return false;
    // A handle opened inside a transaction outlives it only if that transaction commits; after an
    // abort main_ must not be used.
    if (!check(mdb_dbi_open(txn, "r", MDB_CREATE | MDB_INTEGERKEY, &main_), "dbi_open"))
      return abort(txn);
    for (const Rec &r : recs) {
      // MDB_INTEGERKEY compares keys as unsigned native integers of a fixed size. Non-negative
      // keys keep their order; a key of -1 would become 4294967295 and sort last.
      uint32_t k = (uint32_t)r.key;
      MDB_val key{sizeof k, &k}, val{PAYLOAD, (void *)r.payload};
      if (!check(mdb_put(txn, main_, &key, &val, 0), "put"))
        return abort(txn);
    }
    // Commit frees the transaction even when it fails, so abort() must not follow it.
    if (!check(mdb_txn_commit(txn), "commit"))
      return false;
    close();
    return true;
  }

  bool open(const std::string &dir) override
  {
    MDB_txn *txn;
    if (!start(dir, 2) || !check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin"))
      return false;
    if (!check(mdb_dbi_open(txn, "r", MDB_INTEGERKEY, &main_), "dbi_open"))
      return abort(txn);
    // Nothing was written, but the commit is needed to keep main_ valid for the transactions of
    // the read workloads.
    return check(mdb_txn_commit(txn), "commit");
  }

  bool lookup(const int32_t *keys, size_t n, uint64_t &sum) override
  {
    MDB_txn *txn;
    if (!check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "txn_begin"))
      return false;
    Rec r;
    for (size_t i = 0; i < n; i++) {
      uint32_t k = (uint32_t)keys[i];
      MDB_val key{sizeof k, &k}, val;
      if (!check(mdb_get(txn, main_, &key, &val), "get"))
        return abort(txn);
      r.key = keys[i];
      // mv_data points into the map and holds only while the transaction lasts.
      memcpy(r.payload, val.mv_data, PAYLOAD);
      sum += check_of(r.key, r.payload);
    }
    mdb_txn_abort(txn);
    return true;
  }

  bool key_scan(uint64_t &count, uint64_t &sum) override
  {
    MDB_txn *txn;
    MDB_cursor *cur;
    if (!check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "txn_begin"))
      return false;
    if (!check(mdb_cursor_open(txn, main_, &cur), "cursor_open"))
      return abort(txn);
    Rec r;
    MDB_val key, val;
    int rc;
    for (rc = mdb_cursor_get(cur, &key, &val, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) {
      uint32_t k;
      memcpy(&k, key.mv_data, sizeof k);
      r.key = (int32_t)k;
      memcpy(r.payload, val.mv_data, PAYLOAD);
      sum += check_of(r.key, r.payload);
      count++;
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    // Running past the last key, or finding the database empty, gives MDB_NOTFOUND, the normal end
    // of the scan.
    return rc == MDB_NOTFOUND ? true : check(rc, "cursor_get");
  }

  /* The B-tree is the table: its scan is the key scan. */
  bool type_scan(uint64_t &count, uint64_t &sum) override { return key_scan(count, sum); }

  // Clearing env_ lets repeated calls do nothing, which start() and the destructor rely on. The
  // MDB_dbi handles die with the environment.
  void close() override
  {
    if (env_ != nullptr)
      mdb_env_close(env_);
    env_ = nullptr;
  }

  bool nav_build(const std::string &dir, int owners,
                 const std::vector<Member> &members) override
  {
    MDB_txn *txn;
    if (!start(dir, 3) || !check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin"))
      return false;
    if (!check(mdb_dbi_open(txn, "owner", MDB_CREATE | MDB_INTEGERKEY, &owner_), "dbi_open") ||
        !check(mdb_dbi_open(txn, "member", MDB_CREATE | MDB_INTEGERKEY, &member_), "dbi_open") ||
        !check(mdb_dbi_open(txn, "member_owner",
                            MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED |
                                MDB_INTEGERDUP,
                            &index_),
               "dbi_open"))
      return abort(txn);
    uint8_t payload[PAYLOAD];
    for (int i = 0; i < owners; i++) {
      uint32_t k = (uint32_t)i;
      fill_payload(payload, PAYLOAD, i);
      MDB_val key{sizeof k, &k}, val{PAYLOAD, payload};
      if (!check(mdb_put(txn, owner_, &key, &val, 0), "put owner"))
        return abort(txn);
    }
    for (const Member &m : members) {
      uint32_t id = (uint32_t)m.id, owner = (uint32_t)m.owner;
      // The value is the member from its owner field onward, 60 bytes for a 56-byte payload. This
      // needs id to come first in Member, with owner and payload right behind it.
      MDB_val key{sizeof id, &id}, val{sizeof m - sizeof m.id, (void *)&m.owner};
      // Duplicates under one owner are kept sorted as integers, so a walk meets members by id, not
      // by insertion: ids 12 and 3 come back as 3, 12.
      MDB_val okey{sizeof owner, &owner}, oval{sizeof id, &id};
      if (!check(mdb_put(txn, member_, &key, &val, 0), "put member") ||
          !check(mdb_put(txn, index_, &okey, &oval, 0), "put index"))
        return abort(txn);
    }
    return check(mdb_txn_commit(txn), "commit");
  }

  bool nav_walk(const int32_t *order, int n, uint64_t &visited,
                uint64_t &sum) override
  {
    MDB_txn *txn;
    MDB_cursor *cur;
    if (!check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "txn_begin"))
      return false;
    if (!check(mdb_cursor_open(txn, index_, &cur), "cursor_open"))
      return abort(txn);
    Member mem;
    int rc = 0;
    // MDB_NOTFOUND is how an owner's duplicates run out, or how an owner without members shows at
    // once, so it lets the next owner start.
    for (int i = 0; i < n && (rc == 0 || rc == MDB_NOTFOUND); i++) {
      uint32_t owner = (uint32_t)order[i];
      MDB_val okey{sizeof owner, &owner}, id;
      for (rc = mdb_cursor_get(cur, &okey, &id, MDB_SET_KEY); rc == 0;
           rc = mdb_cursor_get(cur, &okey, &id, MDB_NEXT_DUP)) {
        MDB_val val;
        if ((rc = mdb_get(txn, member_, &id, &val)) != 0)
          break;
        memcpy(&mem.id, id.mv_data, sizeof mem.id);
        memcpy(&mem.owner, val.mv_data, sizeof mem - sizeof mem.id);
        sum += check_of(mem.id, mem.payload);
        visited++;
      }
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    return rc == MDB_NOTFOUND ? true : check(rc, "walk");
  }

  bool durable_open(const std::string &dir) override
  {
    dir_ = dir;
    MDB_txn *txn;
    if (!start(dir, 2) || !check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin"))
      return false;
    if (!check(mdb_dbi_open(txn, "r", MDB_CREATE | MDB_INTEGERKEY, &main_), "dbi_open"))
      return abort(txn);
    return check(mdb_txn_commit(txn), "commit");
  }

  bool durable_commit(const Rec &rec) override
  {
    MDB_txn *txn;
    if (!check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin"))
      return false;
    uint32_t k = (uint32_t)rec.key;
    MDB_val key{sizeof k, &k}, val{PAYLOAD, (void *)rec.payload};
    if (!check(mdb_put(txn, main_, &key, &val, 0), "put"))
      return abort(txn);
    return check(mdb_txn_commit(txn), "commit");
  }

  bool durable_verify(const std::vector<Rec> &recs, size_t n) override
  {
    close();
    if (!open(dir_))
      return false;
    MDB_txn *txn;
    if (!check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "txn_begin"))
      return false;
    for (size_t i = 0; i < n; i++) {
      uint32_t k = (uint32_t)recs[i].key;
      MDB_val key{sizeof k, &k}, val;
      // val is set only when the get succeeds, so the return code is tested first. The compare
      // reads the map directly, which is valid until the transaction ends.
      if (mdb_get(txn, main_, &key, &val) != 0 ||
          memcmp(val.mv_data, recs[i].payload, PAYLOAD) != 0) {
        mdb_txn_abort(txn);
        return fail("committed record " + std::to_string(i) + " lost");
      }
    }
    mdb_txn_abort(txn);
    close();
    return true;
  }

 private:
  bool start(const std::string &dir, int dbs)
  {
    close();
    /* Room for the records, the members and their index, with a margin. */
    size_t map = (size_t)256 << 20;
    // 256 MiB plus 512 bytes for each record and member: one million in all gives 268435456 +
    // 512000000 = 780435456 bytes. The casts form the product in size_t.
    map += (cfg_.n + (size_t)cfg_.owners * (size_t)cfg_.members_per_owner) * 512;
    // Map size and database limit have to be set before mdb_env_open. If a step after the create
    // fails, env_ stays set and the next close() frees it.
    if (!check(mdb_env_create(&env_), "env_create") ||
        !check(mdb_env_set_mapsize(env_, map), "set_mapsize") ||
        !check(mdb_env_set_maxdbs(env_, (MDB_dbi)dbs), "set_maxdbs") ||
        !check(mdb_env_open(env_, dir.c_str(), 0, 0644), "env_open"))
      return false;
    return true;
  }

  bool check(int rc, const char *what)
  {
    if (rc == 0)
      return true;
    return fail(std::string(what) + ": " + mdb_strerror(rc));
  }

  // Gives false so that callers can end the transaction and return in one statement, after check()
  // has already reported the error.
  bool abort(MDB_txn *txn)
  {
    mdb_txn_abort(txn);
    return false;
  }

  const Config &cfg_;
  MDB_env *env_ = nullptr;
  MDB_dbi main_ = 0, owner_ = 0, member_ = 0, index_ = 0;
  std::string dir_;
};

}  // namespace

// The engine keeps a reference to cfg, not a copy, so cfg must outlive it.
std::unique_ptr<Engine> make_lmdb(const Config &cfg)
{
  return std::make_unique<Lmdb>(cfg);
}

}  // namespace bench
