/*
 * open_rename.cpp: file renames registered before an open (d_renfile,
 * d_renclean) and applied by it (renfiles).
 *
 * The rename list (ren_list) holds REN_ENTRY records; each entry and its
 * two strings are owned by the list and freed by d_renclean. Entries stay
 * registered across opens: an entry applies to its database whenever that
 * database is (re)opened.
 */
#include <string.h>

#include "frame.h"
#include "open.h"

namespace {

char *dup_string(const char *s)
{
  size_t n = strlen(s) + 1;
  char *p = (char *)d_alloc((uint32_t)n);
  if (p != nullptr)
    memcpy(p, s, n);
  return p;
}

void free_entry(REN_ENTRY *r)
{
  d_free(&r->ren_file);
  d_free(&r->ren_db);
  d_free(&r);
}

/* Number of the open database that name designates, or -1. */
int32_t open_db_named(const char *name)
{
  char path[DB_PATH_LEN];
  char dbname[DB_NAME_LEN];
  if (open_split_name(name, path, dbname) != 0)
    return -1;
  return open_find_db(path, dbname, db_global.db_count);
}

}  // namespace

int32_t renfiles(void)
{
  TASK *t = &db_global;
  for (LL_NODE *n = t->ren_list.head; n != nullptr; n = n->next) {
    REN_ENTRY *r = (REN_ENTRY *)n->data;
    int32_t d = open_db_named(r->ren_db);
    if (d < 0)
      continue;
    const DB_ENTRY *e = &t->db_table[d];
    if (r->ren_fileno < 0 || r->ren_fileno >= e->db_file_count)
      return dberr(S_RENAME);
    FILE_DEF *f = &t->file_table[e->db_first_file + r->ren_fileno];
    vstrnzcpy(f->file_name, r->ren_file, (int32_t)sizeof(f->file_name));
  }
  return 0;
}

HYDB_API int d_renfile(const char *dbname, int fileno, const char *filename)
{
  int32_t st = db_enter(API_D_RENFILE, DBN_NONE);
  if (st != 0)
    return st;
  if (dbname == nullptr || filename == nullptr)
    return db_exit(dberr(S_INVPTR));
  char path[DB_PATH_LEN];
  char name[DB_NAME_LEN];
  if (open_split_name(dbname, path, name) != 0 ||
      strlen(filename) >= DICT_FILE_NAME_LEN)
    return db_exit(dberr(S_NAMELEN));
  if (open_find_db(path, name, db_global.db_count) >= 0) {
    db_status = S_DBOPEN;  /* the database is open: refused, not reported */
    return db_exit(S_DBOPEN);
  }

  /* A number no dictionary can have is kept as -1: the open refuses it. */
  int16_t stored = fileno >= 0 && fileno <= INT16_MAX ? (int16_t)fileno : -1;
  for (LL_NODE *n = db_global.ren_list.head; n != nullptr; n = n->next) {
    REN_ENTRY *r = (REN_ENTRY *)n->data;
    if (r->ren_fileno == stored && strcmp(r->ren_db, dbname) == 0) {
      char *fresh = dup_string(filename);
      if (fresh == nullptr)
        return db_exit(dberr(S_NOMEMORY));
      d_free(&r->ren_file);
      r->ren_file = fresh;
      return db_exit(0);
    }
  }

  REN_ENTRY *r = (REN_ENTRY *)d_alloc(sizeof(REN_ENTRY));
  if (r == nullptr)
    return db_exit(dberr(S_NOMEMORY));
  r->ren_fileno = stored;
  r->ren_file = dup_string(filename);
  r->ren_db = dup_string(dbname);
  if (r->ren_file == nullptr || r->ren_db == nullptr) {
    free_entry(r);
    return db_exit(dberr(S_NOMEMORY));
  }
  st = ll_append(&db_global.ren_list, r);
  if (st != 0) {
    free_entry(r);
    return db_exit(st);
  }
  return db_exit(0);
}

HYDB_API int d_renclean(void)
{
  int32_t st = db_enter(API_D_RENCLEAN, DBN_NONE);
  if (st != 0)
    return st;
  for (LL_NODE *n = db_global.ren_list.head; n != nullptr; n = n->next) {
    REN_ENTRY *r = (REN_ENTRY *)n->data;
    free_entry(r);
    n->data = nullptr;
  }
  ll_free(&db_global.ren_list);
  return db_exit(0);
}
