/*
 * files.cpp: the limit of open files (d_setfiles, also applied from the
 * configuration file) and d_closeall, which d_setfiles runs first: it
 * closes every database file, the log file and the TAF descriptor (each is
 * opened again when next needed).
 */
#include "frame.h"
#include "cache/dio.h"
#include "trx/log.h"
#include "trx/taf_ops.h"

HYDB_API int d_closeall(void)
{
  int32_t st = db_enter(API_D_CLOSEALL, DBN_NONE);
  if (st != 0)
    return st;
  int32_t first = 0;
  if (db_global.db_count > 0) {
    for (int32_t f = 0; f < db_global.file_count; f++) {
      int32_t cst = dio_close(f);
      if (first == 0)
        first = cst;
    }
    int32_t ost = o_close();
    if (first == 0)
      first = ost;
    /* No vector: no open has logged in, no TAF is open. */
    if (db_global.lmc_type != 4 && db_global.taf_ops != nullptr)
      db_global.taf_ops->taf_close();
  }
  return db_exit(first);
}

int d_setfiles(int count)
{
  int32_t st = db_enter(API_D_SETFILES, DBN_NONE);
  if (st != 0)
    return st;
  /* The files are closed before the count is checked, so a refused count
   * still leaves every file closed. */
  if (db_global.open_mode != OPEN_MODE_NONE && (st = d_closeall()) != 0)
    return db_exit(st);
  if (count < 1 || count > DIO_MAX_FILES)
    return db_exit(dberr(S_INVNUM));
  db_global.max_open_files = count;
  db_status = 0;
  return db_exit(0);
}

