/*
 * dbacheck.cpp: the database-address check (check_dba): the address must
 * name a slot below the next unused slot of a data file of the current
 * database.
 */
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "slots/slots.h"

extern "C" {

int32_t null_dba(DBA dba) { return dba == 0 ? 1 : 0; }

int32_t check_dba(DBA dba) {
  DB_ENTRY *db = numcheck_db();
  int32_t file = (int32_t)(dba >> 24);
  int32_t slot = (int32_t)(dba & 0xFFFFFFu);
  if (db == NULL || db_global.file_table == NULL || file >= db->db_file_count ||
      slot == 0)
    return dberr(S_INVADDR);
  int32_t global = db->db_first_file + file;
  if (global < 0 || global >= db_global.file_count ||
      db_global.file_table[global].file_type != 'd')
    return dberr(S_INVADDR);
  /* A loaded page zero (next != 0) answers at once; otherwise dio_pznext
   * loads it and reports its status. */
  int32_t next = 0;
  int32_t status = 0;
  if (db_global.pz_table != NULL && global < db_cache.pz_count)
    next = db_global.pz_table[global].next;
  if (next == 0)
    status = dio_pznext((int16_t)global, &next);
  if (status == 0) {
    if (slot >= next)
      return dberr(S_INVADDR);
  } else if (status != S_NOTIMPL) {
    return status;
  }
  db_status = 0;
  return 0;
}

}  /* extern "C" */
