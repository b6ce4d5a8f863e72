/*
 * open_files.cpp: d_destroy, deleting one open database's files and
 * closing it.
 */
#include <string.h>

#include "frame.h"
#include "os/os.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "open.h"

/* Index of the open database that name (optionally with a directory) names,
 * or -1. */
static int32_t find_db(const char *name)
{
  TASK *t = &db_global;
  const char *base = strrchr(name, '/');
  // The length includes the slash, as db_path ends in one: "data/sales" gives dirlen 5 and base
  // "sales".
  size_t dirlen = base != NULL ? (size_t)(base - name + 1) : 0;
  base = base != NULL ? base + 1 : name;
  for (int32_t i = 0; i < t->db_count; i++) {
    DB_ENTRY *db = &t->db_table[i];
    if (strcmp(db->db_name, base) != 0)
      continue;
    // Without a directory the first open database of that name matches. Comparing lengths too
    // keeps "data/" from matching "data/old/".
    if (dirlen == 0 ||
        (strlen(db->db_path) == dirlen && strncmp(db->db_path, name, dirlen) == 0))
      return i;
  }
  return -1;
}

int d_destroy(const char *dbname)
{
  TASK *t = &db_global;
  int32_t st = db_enter(API_D_DESTROY, DBN_NONE);
  if (st != 0)
    return st;
  if (t->open_mode == OPEN_MODE_NONE || t->db_count == 0)
    return db_exit(dberr(S_DBOPEN));
  if (dbname == NULL)
    return db_exit(dberr(S_INVPTR));
  int32_t dbn = find_db(dbname);
  if (dbn < 0)
    return db_exit(dberr(S_INVDB));
  /* A nested entry makes dbn the current database. */
  if ((st = db_enter(API_D_DESTROY, dbn)) != 0)
    return db_exit(st);
  db_exit(0);
  DB_ENTRY *db = &t->db_table[dbn];
  int32_t first = db->db_first_file, count = db->db_file_count;
  // In shared mode every file must be exclusively locked; checking them all before the first
  // unlink means a refusal deletes nothing.
  if (t->open_mode == OPEN_MODE_SHARED)
    for (int32_t f = first; f < first + count; f++)
      if (!dio_excl_locked(f))
        return db_exit(dberr(S_EXCLUSIVE));
  st = dio_clear(dbn);
  for (int32_t f = first; f < first + count; f++) {
    dio_close(f);
    // A failed unlink does not stop the loop; the first error is kept and the remaining files are
    // still deleted.
    if (os_unlink(t->file_table[f].file_name) != 0 && st == 0)
      st = dberr(S_FILEINUSE);
  }
  // Closing comes last because it releases the file_table entries whose names the loop reads. An
  // earlier error takes precedence over the close status.
  int32_t cst = d_iclose(dbn);
  return db_exit(st != 0 ? st : cst);
}

