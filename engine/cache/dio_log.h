/*
 * dio_log.h: the cache's seam into the log (overflow) file.
 *
 * Design note
 *
 * The page cache sits below the log, yet by nature it must hand pages to
 * it: a dirty page evicted or flushed inside a transaction goes into the
 * log instead of its own file, a page read looks for a newer image in the
 * log first, page zero is saved there, and every page written to a
 * database file is offered to the archive-log hook. The cache therefore
 * calls the log only through the table below, which the log layer installs
 * (dependency inversion); the cache never names a log function.
 *
 * Invariants
 *   L1  dio_log is never null: it points at the installed table or at
 *       dio_log_defaults. Every entry of an installed table is set.
 *   L2  The defaults are the behaviour without a log: every dirty page goes
 *       to its own file (dio_out), no page has an image in the log, nothing
 *       is reserved or saved there, no page count is recorded (every page
 *       counts as new), and the archive hook does nothing.
 *   L3  Entries are called once per page transfer or per file, never per
 *       cached page access: the hit path does not go through this table.
 *
 * Who installs it: the log layer (engine/trx), when it is built, at the
 * set-up of the log file; tests may install their own and must restore the
 * defaults (dio_log_install(NULL)).
 */
#ifndef HYDB_CACHE_DIO_LOG_H
#define HYDB_CACHE_DIO_LOG_H

#include <stdint.h>

struct PAGE_ENTRY;

typedef struct DIO_LOG_OPS {
  /* Writes the dirty page image pg into the log (instead of its file).
   * Returns 0 or an I/O status. */
  int32_t (*write)(struct PAGE_ENTRY *pg);
  /* Sets *offset to the log offset of (file, page)'s newest image, 0 when
   * the log holds none. Returns 0 or an I/O status. */
  int32_t (*search)(int32_t file, int32_t page, int32_t *offset);
  /* Reserves file's index area in the log. Returns 0 or a status. */
  int32_t (*fileinit)(int32_t file);
  /* Saves file's page zero into the log. Returns 0 or a status. */
  int32_t (*pzwrite)(int32_t file);
  /* File's page count recorded in the log index (0: none recorded). */
  int32_t (*pages)(int32_t file);
  /* Archive-log hook for a page written to database file file; its result
   * does not concern the cache. */
  int32_t (*arclog)(int32_t file, int32_t page, const char *buf, int32_t size);
} DIO_LOG_OPS;

extern "C" {

/* The table the cache calls (never null, L1). */
extern const DIO_LOG_OPS *dio_log;
/* The behaviour without a log (L2). */
extern const DIO_LOG_OPS dio_log_defaults;

/* Installs ops as the cache's log table; null restores the defaults.
 * Requires every entry of ops set. */
void dio_log_install(const DIO_LOG_OPS *ops);

}  /* extern "C" */

#endif
