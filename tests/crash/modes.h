/*
 * modes.h: the open mode every process of a sweep uses, and what shared
 * mode asks of a program that reads and writes.
 *
 *   'o'  one user (d_open "o"), no lock manager;
 *   'x'  exclusive (d_open "x") through the in-process lock manager;
 *   's'  shared (d_open "s") through the in-process lock manager: every
 *        transaction locks what it reads and writes first (its body calls
 *        txn_locks), and every read outside a transaction (the reference
 *        dumps, the inspection) takes read locks and frees them after
 *        (with_read_locks). The other modes make the same lock calls,
 *        which they accept and ignore.
 *
 * The mode is set in the test process before it forks; children inherit
 * it. A crash kills the child with its in-process lock manager: the next
 * process that opens finds the log listed in the TAF and the open's
 * recovery redoes it, as in one-user mode, so every mode is judged alike.
 */
#ifndef HYDB_TEST_CRASH_MODES_H
#define HYDB_TEST_CRASH_MODES_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "hydb.h"
#include "frame.h"

namespace crashtest {

/* The communication type of the lock manager that lives in the process. */
const int kInProcessLockManager = 3;

/* The mode of this process and of the children it forks from now on. */
inline char &sweep_mode()
{
  static char mode = 'o';
  return mode;
}

inline const char *mode_name(char mode)
{
  return mode == 's' ? "shared" : mode == 'x' ? "exclusive" : "one-user";
}

/* Opens the database name in the sweep's mode ('x' and 's' choose the
 * in-process lock manager and a user id first). Returns d_open's status,
 * or the status of the set-up call that failed. */
inline int open_in_mode(const char *name)
{
  const char mode[2] = {sweep_mode(), '\0'};
  if (mode[0] != 'o') {
    int st = d_lockcomm(kInProcessLockManager);
    if (st == S_OKAY)
      st = d_dbuserid("sweep");
    if (st != S_OKAY)
      return st;
  }
  return d_open(name, mode);
}

/* Applies the transaction's lock requests (a transaction is active). The
 * other modes make the same calls, which succeed and do nothing there.
 * Returns d_lock's status. */
inline int txn_locks(std::initializer_list<LOCK_REQ> requests)
{
  std::vector<LOCK_REQ> r(requests);
  return d_lock((int)r.size(), r.data(), 0);
}

/* Record types of the open database 0 (the system record excluded). */
inline std::vector<int> record_types()
{
  std::vector<int> out;
  const DB_ENTRY *db = &db_global.db_table[0];
  for (int32_t r = 0; r < db->db_record_count; r++)
    if (db_global.record_table[db->db_first_record + r].rec_field_count >= 0)
      out.push_back(10000 + r);
  return out;
}

/* Runs body with every record type of database 0 read-locked (in shared
 * mode that covers every data and key file; the other modes accept the
 * calls and do nothing), then frees them. *status receives the first
 * failing status of the locks and frees (body runs only when the locks
 * were granted). */
inline void with_read_locks(const std::function<void()> &body, int *status)
{
  *status = S_OKAY;
  std::vector<LOCK_REQ> r;
  for (int rec : record_types())
    r.push_back(LOCK_REQ{rec, 'r'});
  *status = d_lock((int)r.size(), r.data(), 0);
  if (*status != S_OKAY)
    return;
  body();
  for (const LOCK_REQ &q : r) {
    int st = d_recfree(q.item, 0);
    if (st != S_OKAY && *status == S_OKAY)
      *status = st;
  }
}

}  // namespace crashtest

#endif
