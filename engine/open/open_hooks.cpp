/*
 * open_hooks.cpp: do-nothing defaults of the steps of open and close that
 * belong to subsystems built separately (list and contracts in open.h).
 *
 * Each default is a weak symbol returning 0: a subsystem that implements
 * the step defines the function normally and its definition is linked
 * instead. With the defaults, one-user opens run end to end: no recovery
 * check, no lock tables, no lock-manager session, no log file (only its
 * file entry behind the database files), no key currencies, no d_setkey
 * values.
 */
#include "frame.h"
#include "open.h"

#define OPEN_HOOK __attribute__((weak))

OPEN_HOOK int32_t recovery_check(void) { return 0; }
OPEN_HOOK int32_t bld_lock_tables(void) { return 0; }
OPEN_HOOK int32_t lock_tables_free(int32_t) { return 0; }
OPEN_HOOK int32_t free_dblocks(int32_t) { return 0; }
OPEN_HOOK int32_t initses(int32_t) { return 0; }
OPEN_HOOK int32_t termses(int32_t) { return 0; }
/* Even without a log, its place behind the database files is kept: the
 * page cache tells the log's pages from database pages by ov_file. */
OPEN_HOOK int32_t o_setup(void)
{
  TASK *t = &db_global;
  t->ov_file = t->file_count;
  FILE_DEF *log = &t->file_table[t->file_count];
  vstrnzcpy(log->file_name, t->log_name, (int32_t)sizeof(log->file_name));
  log->file_desc = -1;
  log->file_state = 'c';
  log->file_type = 'o';
  log->file_page_size = (int16_t)t->largest_page;
  return 0;
}

OPEN_HOOK int32_t o_free(int32_t dbn)
{
  TASK *t = &db_global;
  if (dbn == OPEN_ALL_DBS || t->db_table == nullptr)
    t->ov_file = 0;
  else
    t->ov_file -= t->db_table[dbn].db_file_count;
  return 0;
}
OPEN_HOOK int32_t o_close(void) { return 0; }
OPEN_HOOK int32_t lm_user_state(const char *, int16_t *state)
{
  *state = 0;
  return 0;
}
