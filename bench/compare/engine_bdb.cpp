/*
 * engine_bdb.cpp: Berkeley DB (5.3) behind the benchmark's Engine
 * interface.
 *
 * Configuration, as a careful user would run it: one private transactional
 * environment per database directory (memory pool, locking, logging,
 * transactions), a memory pool of the run's cache budget, 4 KiB btree
 * pages; keys stored big-endian so that the default byte comparison sorts
 * them numerically. Bulk work runs in one transaction (lock tables sized
 * for it); reads run outside transactions; every commit is synced (the
 * default). Navigation: members keyed by id plus a secondary btree of
 * sorted duplicates, owner -> member id, walked with a cursor; each member
 * is then fetched by id.
 */
#include <arpa/inet.h>
#include <db.h>
#include <string.h>

#include "bench.h"

namespace bench {
namespace {

// Stores the benchmark's records and members in Berkeley DB btrees and reads them back through
// point gets and cursors. Each database directory gets its own environment, opened by start, and
// the database handles live inside it, so close releases them before the environment. Dbt wraps
// the library's key and value descriptor, and Bdb uses it for its puts and gets. check turns a
// nonzero return code into the engine's error message, and a failed put aborts its transaction.
class Dbt {
 public:
  // The library reads every field of a DBT, so unused ones must be zero; the other constructor and
  // into() build on this.
  Dbt() { memset(&d_, 0, sizeof d_); }
  Dbt(void *data, uint32_t size) : Dbt()
  {
    d_.data = data;
    d_.size = size;
  }
  /* A value read into the caller's buffer (no allocation by the engine). */
  static Dbt into(void *data, uint32_t size)
  {
    // size stays 0 because the library sets it on return; ulen is the capacity. A value longer
    // than that makes the call fail instead of overrunning the buffer.
    Dbt t(data, 0);
    t.d_.ulen = size;
    t.d_.flags = DB_DBT_USERMEM;
    return t;
  }
  DBT *get() { return &d_; }

 private:
  DBT d_;
};

class Bdb final : public Engine {
 public:
  explicit Bdb(const Config &cfg) : cfg_(cfg) {}
  ~Bdb() override { close(); }

  const char *name() const override { return "bdb"; }
  bool has(int) const override { return true; }

  bool load(const std::string &dir, const std::vector<Rec> &recs) override
  {
    DB_TXN *txn = nullptr;
    if (!start(dir) || !check(env_->txn_begin(env_, nullptr, &txn, 0), "txn_begin"))
      return false;
    if (!open_db(&main_, txn, "bench.db", 0, DB_CREATE))
      return abort(txn);
    for (const Rec &r : recs) {
      // In big-endian form 1 is 00 00 00 01 and 256 is 00 00 01 00, which compare in the right
      // order. Little-endian bytes would put 256 before 1.
      uint32_t k = htonl((uint32_t)r.key);
      Dbt key(&k, sizeof k), val((void *)r.payload, PAYLOAD);
      if (!check(main_->put(main_, txn, key.get(), val.get(), 0), "put"))
        return abort(txn);
    }
    if (!check(txn->commit(txn, 0), "commit"))
      return false;
    // Closing writes the cached pages to the database files, so that work is part of the load the
    // driver times.
    close();
    return true;
  }

  bool open(const std::string &dir) override
  {
    // Without DB_CREATE a missing database is an error rather than a new empty one. DB_AUTO_COMMIT
    // makes the open transactional although no transaction is passed.
    return start(dir) && open_db(&main_, nullptr, "bench.db", 0, DB_AUTO_COMMIT);
  }

  bool lookup(const int32_t *keys, size_t n, uint64_t &sum) override
  {
    Rec r;
    for (size_t i = 0; i < n; i++) {
      uint32_t k = htonl((uint32_t)keys[i]);
      Dbt key(&k, sizeof k), val = Dbt::into(r.payload, PAYLOAD);
      if (!check(main_->get(main_, nullptr, key.get(), val.get(), 0), "get"))
        return false;
      r.key = keys[i];
      sum += check_of(r.key, r.payload);
    }
    return true;
  }

  bool key_scan(uint64_t &count, uint64_t &sum) override
  {
    DBC *cur;
    if (!check(main_->cursor(main_, nullptr, &cur, 0), "cursor"))
      return false;
    Rec r;
    uint32_t k;
    // Every step of the cursor overwrites the same k and r, so a record must be added to the sum
    // before the next get.
    Dbt key = Dbt::into(&k, sizeof k), val = Dbt::into(r.payload, PAYLOAD);
    int rc;
    // On a fresh cursor DB_NEXT starts at the first record. The loop ends on any nonzero code, and
    // only DB_NOTFOUND means the end of the data.
    while ((rc = cur->get(cur, key.get(), val.get(), DB_NEXT)) == 0) {
      r.key = (int32_t)ntohl(k);
      sum += check_of(r.key, r.payload);
      count++;
    }
    // The cursor is closed on success and failure alike, before close() can close its database; rc
    // still holds the result of the scan.
    cur->close(cur);
    return rc == DB_NOTFOUND ? true : check(rc, "cursor get");
  }

  /* The btree is the table: its scan is the key scan. */
  bool type_scan(uint64_t &count, uint64_t &sum) override { return key_scan(count, sum); }

  void close() override
  {
    // Databases go before the environment they belong to. Each pointer is cleared, so repeated
    // calls, such as load followed by the destructor, do nothing more.
    for (DB **db : {&main_, &owner_, &member_, &index_}) {
      if (*db != nullptr)
        (*db)->close(*db, 0);
      *db = nullptr;
    }
    if (env_ != nullptr)
      env_->close(env_, 0);
    env_ = nullptr;
  }

  bool nav_build(const std::string &dir, int owners,
                 const std::vector<Member> &members) override
  {
    DB_TXN *txn = nullptr;
    if (!start(dir) || !check(env_->txn_begin(env_, nullptr, &txn, 0), "txn_begin"))
      return false;
    if (!open_db(&owner_, txn, "owner.db", 0, DB_CREATE) ||
        !open_db(&member_, txn, "member.db", 0, DB_CREATE) ||
        !open_db(&index_, txn, "member_owner.db", DB_DUP | DB_DUPSORT, DB_CREATE))
      return abort(txn);
    uint8_t payload[PAYLOAD];
    for (int i = 0; i < owners; i++) {
      uint32_t k = htonl((uint32_t)i);
      fill_payload(payload, PAYLOAD, i);
      Dbt key(&k, sizeof k), val(payload, PAYLOAD);
      if (!check(owner_->put(owner_, txn, key.get(), val.get(), 0), "put owner"))
        return abort(txn);
    }
    for (const Member &m : members) {
      uint32_t id = htonl((uint32_t)m.id), owner = htonl((uint32_t)m.owner);
      // The value is the member from its owner field onwards, 4 + 56 = 60 bytes; the id is left
      // out because it is the key. nav_walk reads it back with the same layout.
      Dbt key(&id, sizeof id), val((void *)&m.owner, sizeof m - sizeof m.id);
      // The index stores the id in big-endian form too, so an owner's duplicates sort by number
      // and each can be used directly as a key in member_.
      Dbt okey(&owner, sizeof owner), oval(&id, sizeof id);
      if (!check(member_->put(member_, txn, key.get(), val.get(), 0), "put member") ||
          !check(index_->put(index_, txn, okey.get(), oval.get(), 0), "put index"))
        return abort(txn);
    }
    return check(txn->commit(txn, 0), "commit");
  }

  bool nav_walk(const int32_t *order, int n, uint64_t &visited,
                uint64_t &sum) override
  {
    DBC *cur;
    if (!check(index_->cursor(index_, nullptr, &cur, 0), "cursor"))
      return false;
    Member mem;
    int rc = 0;
    // DB_NOTFOUND is the normal end of one owner's members, and also what an owner without members
    // gives, so the walk goes on to the next owner. Any other error stops it.
    for (int i = 0; i < n && (rc == 0 || rc == DB_NOTFOUND); i++) {
      uint32_t owner = htonl((uint32_t)order[i]), id = 0;
      Dbt okey(&owner, sizeof owner);
      // The cursor may write the key back as well as read it, so the descriptor needs a capacity
      // and the user-memory flag besides its size.
      okey.get()->ulen = sizeof owner;
      okey.get()->flags = DB_DBT_USERMEM;
      Dbt oval = Dbt::into(&id, sizeof id);
      for (rc = cur->get(cur, okey.get(), oval.get(), DB_SET); rc == 0;
           rc = cur->get(cur, okey.get(), oval.get(), DB_NEXT_DUP)) {
        // Fills owner and payload in one copy, relying on Member having no padding between them;
        // the id comes from the index entry.
        Dbt key(&id, sizeof id), val = Dbt::into(&mem.owner, sizeof mem - sizeof mem.id);
        if ((rc = member_->get(member_, nullptr, key.get(), val.get(), 0)) != 0)
          break;
        mem.id = (int32_t)ntohl(id);
        sum += check_of(mem.id, mem.payload);
        visited++;
      }
    }
    cur->close(cur);
    return rc == DB_NOTFOUND ? true : check(rc, "walk");
  }

  bool durable_open(const std::string &dir) override
  {
    // Kept because durable_verify gets no directory and has to open the same one again.
    dir_ = dir;
    return start(dir) && open_db(&main_, nullptr, "durable.db", 0, DB_CREATE | DB_AUTO_COMMIT);
  }

  bool durable_commit(const Rec &rec) override
  {
    DB_TXN *txn = nullptr;
    if (!check(env_->txn_begin(env_, nullptr, &txn, 0), "txn_begin"))
      return false;
    uint32_t k = htonl((uint32_t)rec.key);
    Dbt key(&k, sizeof k), val((void *)rec.payload, PAYLOAD);
    if (!check(main_->put(main_, txn, key.get(), val.get(), 0), "put"))
      return abort(txn);
    // Flags of 0 keep the default commit, which flushes the log before returning; that flush is
    // the cost this workload measures.
    return check(txn->commit(txn, 0), "commit");
  }

  bool durable_verify(const std::vector<Rec> &recs, size_t n) override
  {
    // Closing first means the records are read back from the files through a new environment, not
    // from the old cache.
    close();
    if (!start(dir_) || !open_db(&main_, nullptr, "durable.db", 0, DB_AUTO_COMMIT))
      return false;
    uint8_t payload[PAYLOAD];
    for (size_t i = 0; i < n; i++) {
      uint32_t k = htonl((uint32_t)recs[i].key);
      Dbt key(&k, sizeof k), val = Dbt::into(payload, PAYLOAD);
      if (main_->get(main_, nullptr, key.get(), val.get(), 0) != 0 ||
          memcmp(payload, recs[i].payload, PAYLOAD) != 0)
        return fail("committed record " + std::to_string(i) + " lost");
    }
    close();
    return true;
  }

 private:
  /* A private environment in dir; DB_RECOVER replays the log of an earlier
   * environment there, as a careful user does at every start. */
  bool start(const std::string &dir)
  {
    close();
    if (!check(db_env_create(&env_, 0), "env_create"))
      return false;
    // One transaction holds its page locks until commit, so the limit grows with the load: 1000000
    // records give 125000 + 100000 = 225000.
    uint32_t lock_limit = (uint32_t)(cfg_.n / 8 + 100000);
    uint32_t flags = DB_CREATE | DB_PRIVATE | DB_INIT_MPOOL | DB_INIT_LOCK | DB_INIT_LOG |
                     DB_INIT_TXN | DB_RECOVER;
    // The size is passed as whole GiB plus the remaining bytes: 1.5 GiB becomes 1 and 536870912.
    // These settings have to precede the environment's open, and the && chain stops at the first
    // failure.
    return check(env_->set_cachesize(env_, (uint32_t)(cfg_.cache_bytes >> 30),
                                     (uint32_t)(cfg_.cache_bytes & ((1u << 30) - 1)), 1),
                 "set_cachesize") &&
           check(env_->set_lg_bsize(env_, 8u << 20), "set_lg_bsize") &&
           check(env_->set_lk_max_locks(env_, lock_limit), "set_lk_max_locks") &&
           check(env_->set_lk_max_objects(env_, lock_limit), "set_lk_max_objects") &&
           check(env_->open(env_, dir.c_str(), flags, 0), "env open");
  }

  bool open_db(DB **db, DB_TXN *txn, const char *file, uint32_t db_flags, uint32_t open_flags)
  {
    if (!check(db_create(db, env_, 0), "db_create"))
      return false;
    // Duplicate flags and page size must be set before the open. On failure the handle is closed
    // and cleared here, so that close() does not close it again.
    if ((db_flags != 0 && !check((*db)->set_flags(*db, db_flags), "set_flags")) ||
        !check((*db)->set_pagesize(*db, 4096), "set_pagesize") ||
        !check((*db)->open(*db, txn, file, nullptr, DB_BTREE, open_flags, 0644), file)) {
      (*db)->close(*db, 0);
      *db = nullptr;
      return false;
    }
    return true;
  }

  // For calls where every nonzero code is a failure; the scans test for DB_NOTFOUND before they
  // come here.
  bool check(int rc, const char *what)
  {
    if (rc == 0)
      return true;
    return fail(std::string(what) + ": " + db_strerror(rc));
  }

  // Returns false so that callers can write return abort(txn). The message recorded by check
  // stays, and the transaction handle must not be used afterwards.
  bool abort(DB_TXN *txn)
  {
    txn->abort(txn);
    return false;
  }

  const Config &cfg_;
  DB_ENV *env_ = nullptr;
  DB *main_ = nullptr, *owner_ = nullptr, *member_ = nullptr, *index_ = nullptr;
  std::string dir_;
};

}  // namespace

std::unique_ptr<Engine> make_bdb(const Config &cfg)
{
  return std::make_unique<Bdb>(cfg);
}

}  // namespace bench
