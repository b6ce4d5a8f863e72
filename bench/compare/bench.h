/*
 * bench.h: the comparison benchmark's common types.
 *
 * Design notes
 *
 * What it is
 *   One program (bench_compare) that runs the same workloads on hydb and on
 *   the engines a user would pick instead (SQLite, LMDB, Berkeley DB), plus
 *   "memory", the limits of this machine (sorted array, pointer chain,
 *   fdatasync on a preallocated file). Each engine sits behind the small
 *   interface Engine below; the driver (workloads.cpp) knows nothing of any
 *   engine's API, and each engine_*.cpp knows nothing of the others.
 *
 * Data
 *   Rec     one record of workloads 1-3 and 5: int32 unique key + 60-byte
 *           payload (64 bytes). Keys are distinct values in [0, 2^31), so
 *           signed and unsigned orders agree (LMDB's integer keys, BDB's
 *           big-endian keys and hydb's int32 key sort alike).
 *   Member  one member of workload 4: member id, owner id, 56-byte payload.
 *   Payload bytes are a function of the key, so every read can be checked
 *   by a checksum (sum of key and first payload byte) that all engines must
 *   agree on; a wrong checksum is reported as an engine failure.
 *
 * Engine contract (every call returns false with a message in error() on
 * failure; the driver then drops that engine from the rest of the run)
 *   load(dir, recs)        fresh database in dir, recs inserted in the
 *                          given order in one transaction where the engine
 *                          has them, committed, database closed: the data
 *                          is in the engine's files when load returns.
 *   open(dir)              reopens that database for reading.
 *   lookup(keys, n, sum)   n point lookups, each record read.
 *   key_scan(count, sum)   every record in key order, each record read.
 *   type_scan(count, sum)  every record in the engine's physical order
 *                          (hydb: by record type; peers: a table scan).
 *   close()                closes whatever is open (idempotent).
 *   nav_build(dir, owners, members)  fresh database with owners 0..owners-1
 *                          and the members in the given creation order, in
 *                          one transaction; stays open (warm).
 *   nav_walk(order, n, visited, sum) for each owner id in order, every
 *                          member of that owner, each member read.
 *   durable_open(dir)      fresh database configured for durable commits.
 *   durable_commit(rec)    one transaction inserting one record, durable
 *                          when it returns.
 *   durable_verify(recs, n) closes, reopens and checks that the n records
 *                          committed are all there.
 * An engine that lacks a workload says so through has(); its cell is "n/a".
 */
#ifndef HYDB_BENCH_COMPARE_BENCH_H
#define HYDB_BENCH_COMPARE_BENCH_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace bench {

constexpr size_t PAYLOAD = 60;
constexpr size_t MEMBER_PAYLOAD = 56;

struct Rec {
  int32_t key;
  uint8_t payload[PAYLOAD];
};
static_assert(sizeof(Rec) == 64, "record is 64 bytes");

struct Member {
  int32_t id;
  int32_t owner;
  uint8_t payload[MEMBER_PAYLOAD];
};
static_assert(sizeof(Member) == 64, "member is 64 bytes");

/* The workloads, in report order. */
enum Workload {
  W_LOAD_RANDOM,
  W_LOAD_ASCENDING,
  W_LOOKUP,
  W_KEY_SCAN,
  W_NAV_SCATTERED,
  W_NAV_CLUSTERED,
  W_TYPE_SCAN,
  W_KEY_SCAN_ORDERED,
  W_DURABLE,
  W_COUNT
};

/* Short name ("lookup"), used in the table, the JSON and the chart. */
const char *workload_name(int w);
/* One line saying what the workload measures. */
const char *workload_text(int w);

/* Sizes and places shared by every engine in one run. */
struct Config {
  size_t n = 1000000;          /* records of workloads 1-3, 5 */
  int owners = 10000;          /* owners of workload 4 */
  int members_per_owner = 100; /* members per owner */
  size_t commits = 2000;       /* durable transactions of workload 6 */
  size_t cache_bytes = 0;      /* page-cache budget given to every engine */
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char *name() const = 0;
  /* Whether the engine takes part in workload w. */
  virtual bool has(int w) const = 0;
  /* Why the engine has no result for w (only asked when has(w) is false). */
  virtual const char *missing(int w) const { (void)w; return "not applicable"; }

  virtual bool load(const std::string &dir, const std::vector<Rec> &recs) = 0;
  virtual bool open(const std::string &dir) = 0;
  virtual bool lookup(const int32_t *keys, size_t n, uint64_t &sum) = 0;
  virtual bool key_scan(uint64_t &count, uint64_t &sum) = 0;
  virtual bool type_scan(uint64_t &count, uint64_t &sum) = 0;
  virtual void close() = 0;

  virtual bool nav_build(const std::string &dir, int owners,
                         const std::vector<Member> &members) = 0;
  virtual bool nav_walk(const int32_t *order, int n, uint64_t &visited,
                        uint64_t &sum) = 0;

  virtual bool durable_open(const std::string &dir) = 0;
  virtual bool durable_commit(const Rec &rec) = 0;
  virtual bool durable_verify(const std::vector<Rec> &recs, size_t n) = 0;

  const std::string &error() const { return error_; }
  /* Non-empty when the last failure means "this engine cannot do that yet"
   * (for example no transactions): the driver reports n/a with this text
   * and keeps the engine for the other workloads. */
  const std::string &unavailable() const { return unavailable_; }

 protected:
  /* Records a failure; returns false so callers can `return fail(...)`. */
  bool fail(const std::string &what);
  /* Records that a workload is not available; returns false. */
  bool not_available(const std::string &why);
  std::string error_;
  std::string unavailable_;
};

/* Factories. cfg is kept by reference for the engine's lifetime. */
std::unique_ptr<Engine> make_hydb(const Config &cfg);
std::unique_ptr<Engine> make_sqlite(const Config &cfg, bool delete_journal);
std::unique_ptr<Engine> make_lmdb(const Config &cfg);
std::unique_ptr<Engine> make_bdb(const Config &cfg);
std::unique_ptr<Engine> make_memory(const Config &cfg);

/* Fills the payload of a record or member from its key. */
void fill_payload(uint8_t *p, size_t len, int32_t key);
/* The checksum contribution of one record read: key + first payload byte. */
inline uint64_t check_of(int32_t key, const uint8_t *payload)
{
  return (uint64_t)(uint32_t)key + payload[0];
}

/* Synchronisation calls (fsync, fdatasync, msync, sync_file_range, syncfs)
 * made by this process since it started, through any library. */
uint64_t sync_calls();

/* Monotonic seconds. */
double now_seconds();

/* Removes a directory tree (best effort). */
void remove_tree(const std::string &dir);
/* Creates a fresh empty directory (removing an old one of that name). */
bool fresh_dir(const std::string &dir);

}  // namespace bench

#endif
