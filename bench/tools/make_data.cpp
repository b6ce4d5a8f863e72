/*
 * make_data.cpp: the data of the dump and load benchmark (dump_load.sh):
 * N records of a 4-byte unique key and a 60-byte payload, the records of
 * bench_compare's workloads, written into three stores:
 *   DIR/hydb     database "bench" (dictionary, companion and files)
 *   DIR/sqlite   bench.sqlite, table r(k INTEGER PRIMARY KEY, p BLOB)
 *   DIR/lmdb     an LMDB environment, integer keys
 * Keys are distinct, in random order: key i = i x 2654435761 mod 2^31.
 *
 * usage: bench_tools_data DIR N
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include <lmdb.h>
#include <sqlite3.h>

#include "hydb.h"
#include "hydbc.h"

namespace {

const char kSchema[] =
    "database bench {\n"
    "  page 4096;\n"
    "  data file recs \"bench.d01\";\n"
    "  key file keys \"bench.k01\";\n"
    "  record rec { int32 id unique key; byte payload[60]; }\n"
    "}\n";

struct Rec {
  int32_t key;
  unsigned char payload[60];
};

void make(uint32_t i, Rec *r)
{
  r->key = (int32_t)((i * 2654435761u) & 0x7fffffffu);
  for (int j = 0; j < 60; j++)
    r->payload[j] = (unsigned char)(r->key * 31 + j);
}

int fail(const char *what, int code)
{
  std::fprintf(stderr, "bench_tools_data: %s failed (%d)\n", what, code);
  return 1;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_tools_data DIR N\n");
    return 2;
  }
  std::string dir = argv[1];
  uint32_t n = (uint32_t)std::strtoul(argv[2], nullptr, 10);
  std::string hdir = dir + "/hydb", sdir = dir + "/sqlite", ldir = dir + "/lmdb";
  for (const std::string &d : {hdir, sdir, ldir})
    mkdir(d.c_str(), 0755);

  /* hydb, through the public API. */
  std::ostringstream errs;
  if (hydbc_compile_text(kSchema, "bench.hdb", hdir, errs) != HYDBC_OK)
    return fail(errs.str().c_str(), 1);
  int st = d_on_opt(IGNOREENV | NOTAF);
  if (st == 0)
    st = d_setpages(32749, 16);
  if (st == 0)
    st = d_open((hdir + "/bench").c_str(), "o");
  if (st == 0)
    st = d_initialize(0);
  if (st != 0)
    return fail("hydb open", st);
  Rec r;
  for (uint32_t i = 0; i < n; i++) {
    make(i, &r);
    if ((st = d_fillnew(10000, &r, 0)) != 0)
      return fail("d_fillnew", st);
  }
  if ((st = d_close()) != 0)
    return fail("d_close", st);

  /* SQLite. */
  sqlite3 *db = nullptr;
  if (sqlite3_open((sdir + "/bench.sqlite").c_str(), &db) != SQLITE_OK)
    return fail("sqlite3_open", 1);
  sqlite3_exec(db, "CREATE TABLE r(k INTEGER PRIMARY KEY, p BLOB NOT NULL); BEGIN", nullptr,
               nullptr, nullptr);
  sqlite3_stmt *ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO r(k, p) VALUES(?1, ?2)", -1, &ins, nullptr);
  for (uint32_t i = 0; i < n; i++) {
    make(i, &r);
    sqlite3_bind_int(ins, 1, r.key);
    sqlite3_bind_blob(ins, 2, r.payload, 60, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE)
      return fail("sqlite insert", 1);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail("sqlite commit", 1);
  sqlite3_close(db);

  /* LMDB. */
  MDB_env *env = nullptr;
  MDB_txn *txn = nullptr;
  MDB_dbi dbi;
  if (mdb_env_create(&env) || mdb_env_set_mapsize(env, (size_t)4 << 30) ||
      mdb_env_open(env, ldir.c_str(), 0, 0644) || mdb_txn_begin(env, nullptr, 0, &txn) ||
      mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi))
    return fail("lmdb open", 1);
  for (uint32_t i = 0; i < n; i++) {
    make(i, &r);
    MDB_val k{sizeof r.key, &r.key}, v{60, r.payload};
    if (mdb_put(txn, dbi, &k, &v, 0) != 0)
      return fail("mdb_put", 1);
  }
  if (mdb_txn_commit(txn) != 0)
    return fail("lmdb commit", 1);
  mdb_env_close(env);
  return 0;
}
