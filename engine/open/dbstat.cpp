/*
 * dbstat.cpp: database selection (d_setdb), freeing all locks (d_freeall), the lock manager's view of a user
 * (d_lmstat) and the statistics records (d_dbstat).
 *
 * Task statistics record (kind 0, 268 bytes, host byte order):
 *   OFFSET  SIZE  DESCRIPTION
 *   0       4     outermost API calls (api_calls)
 *   4       124   page cache and file counters (dio_stats: memory and
 *                 lookup statistics of both pools, database file opens,
 *                 page-zero, page, record-header transfers, extension, log)
 *   128     20    TAF opens, reads, read bytes, writes, write bytes
 *   148     20    DBL opens, reads, read bytes, writes, write bytes
 *   168     4     files open now (open_files)
 *   172     4     most files open at one time
 *   176     16    transactions begun, committed, aborted, committed with
 *                 pages written to the log during the transaction
 *   192     56    the fourteen task-wide lock counters
 *   248     20    message record summed over all message types
 * Page tag record (kind 2, 12 bytes): lookups, hits, pages loaded (16-bit),
 * 2 bytes padding. File record (kind 3): FILE_STATS, 124 bytes. Message
 * record (kind 4): DBSTAT_MSG, 20 bytes.
 */
#include <string.h>

#include "frame.h"
#include "cache/dio.h"
#include "open.h"
#include "lock/lock.h"
#include "lock/locks.h"
#include "lock/session.h"
#include "trx/log.h"
#include "trx/taf.h"

DBSTAT_COUNTERS dbstat_counters;

namespace {

void put32(unsigned char *p, uint32_t v) { memcpy(p, &v, sizeof v); }

enum {
  REC_API_CALLS = 0,
  REC_DIO = 4,
  REC_DIO_LEN = 124,
  REC_TAF = 128,
  REC_OPEN_FILES = 168,
  REC_PEAK_FILES = 172,
  REC_TRX = 176,
  REC_LOCKS = 192,
  REC_MSG = 248
};

static_assert(offsetof(DIO_STATS, peak_open_files) == REC_DIO_LEN,
              "the cache's byte image is bytes 4..127 of the record");
static_assert(sizeof(DBSTAT_MSG) == DBSTAT_MSG_LEN, "message record");

/* The word indexes hydb.h publishes (DBSTAT_...) name this layout. */
constexpr int32_t dio_word(size_t offset) { return (int32_t)((REC_DIO + offset) / 4); }
static_assert(DBSTAT_TASK_WORDS * 4 == DBSTAT_TASK_LEN, "record length");
static_assert(DBSTAT_API_CALLS * 4 == REC_API_CALLS, "api calls");
static_assert(DBSTAT_DB_MEM_BYTES == dio_word(offsetof(DIO_STATS, db_mem)), "db pool memory");
static_assert(DBSTAT_OV_MEM_BYTES == dio_word(offsetof(DIO_STATS, ov_mem)), "ov pool memory");
static_assert(DBSTAT_DB_LOOKUPS == dio_word(offsetof(DIO_STATS, db_cache)), "db pool lookups");
static_assert(DBSTAT_OV_LOOKUPS == dio_word(offsetof(DIO_STATS, ov_cache)), "ov pool lookups");
static_assert(DBSTAT_FILE_OPENS == dio_word(offsetof(DIO_STATS, db_opens)), "file opens");
static_assert(DBSTAT_PZ_READS == dio_word(offsetof(DIO_STATS, pz_reads)), "page-zero reads");
static_assert(DBSTAT_PAGE_READS == dio_word(offsetof(DIO_STATS, page_reads)), "page reads");
static_assert(DBSTAT_PAGE_WRITES == dio_word(offsetof(DIO_STATS, page_writes)), "page writes");
static_assert(DBSTAT_RLB_READS == dio_word(offsetof(DIO_STATS, rlb_reads)), "header reads");
static_assert(DBSTAT_FILE_EXTENSIONS == dio_word(offsetof(DIO_STATS, extended)), "extensions");
static_assert(DBSTAT_LOG_OPENS == dio_word(offsetof(DIO_STATS, log_opens)), "log opens");
static_assert(DBSTAT_LOG_WRITE_BYTES == dio_word(offsetof(DIO_STATS, log_write_bytes)), "log");
static_assert(DBSTAT_TAF_OPENS * 4 == REC_TAF, "TAF counters");
static_assert(DBSTAT_OPEN_FILES * 4 == REC_OPEN_FILES, "open files");
static_assert(DBSTAT_PEAK_OPEN_FILES * 4 == REC_PEAK_FILES, "peak open files");
static_assert(DBSTAT_TRX_BEGUN * 4 == REC_TRX, "transaction counters");
static_assert(DBSTAT_LOCKS * 4 == REC_LOCKS && DBSTAT_LOCKS + DBSTAT_LOCK_COUNT == DBSTAT_MESSAGES,
              "lock counters");
static_assert(DBSTAT_MESSAGES * 4 == REC_MSG, "message counters");

}  // namespace

void dbstat_task_record(unsigned char *rec)
{
  const DBSTAT_COUNTERS *c = &dbstat_counters;
  sync_MEM_STATS();
  sync_CACHE_STATS();
  memset(rec, 0, DBSTAT_TASK_LEN);
  put32(rec + REC_API_CALLS, (uint32_t)db_global.api_calls);
  memcpy(rec + REC_DIO, &dio_stats, REC_DIO_LEN);
  const uint32_t io[10] = {taf_stats.opens, taf_stats.reads,
                           taf_stats.read_bytes, taf_stats.writes,
                           taf_stats.write_bytes, c->dbl_opens,
                           c->dbl_reads, c->dbl_read_bytes, c->dbl_writes,
                           c->dbl_write_bytes};
  for (int32_t i = 0; i < 10; i++)
    put32(rec + REC_TAF + 4 * i, io[i]);
  put32(rec + REC_OPEN_FILES, (uint32_t)db_global.open_files);
  put32(rec + REC_PEAK_FILES, dio_stats.peak_open_files);
  const uint32_t trx[4] = {trx_stats.begun, trx_stats.committed,
                           trx_stats.aborted, trx_stats.logged};
  for (int32_t i = 0; i < 4; i++)
    put32(rec + REC_TRX + 4 * i, trx[i]);
  for (int32_t i = 0; i < 14; i++)
    put32(rec + REC_LOCKS + 4 * i, lock_stats.counts[i]);
  DBSTAT_MSG sum = {0, 0, 0, 0, 0};
  for (int32_t m = 0; m < DBSTAT_MSG_TYPES; m++) {
    sum.messages += c->msg[m].messages;
    sum.sends += c->msg[m].sends;
    sum.send_bytes += c->msg[m].send_bytes;
    sum.receives += c->msg[m].receives;
    sum.receive_bytes += c->msg[m].receive_bytes;
  }
  memcpy(rec + REC_MSG, &sum, sizeof sum);
}

HYDB_API int d_dbstat(int kind, int index, void *buffer, int size)
{
  int32_t st = db_enter(API_D_DBSTAT, DBN_NONE);
  if (st != 0)
    return st;
  if (buffer == nullptr)
    return db_exit(dberr(S_INVPTR));
  if (size < 0)
    size = 0;
  dio_hits_fold();  /* pending cache hits are counted before any read */

  unsigned char rec[DBSTAT_TASK_LEN];
  int32_t len = 0;
  switch (kind) {
  case 0:
    dbstat_task_record(rec);
    len = DBSTAT_TASK_LEN;
    break;
  case 2:
    if (db_cache.tags == nullptr || index < 0 || index >= db_cache.tag_count)
      return db_exit(dberr(S_INVID));
    memset(rec, 0, DBSTAT_TAG_LEN);
    put32(rec, db_cache.tags[index].lookups);
    put32(rec + 4, db_cache.tags[index].hits);
    memcpy(rec + 8, &db_cache.tags[index].pages, sizeof(int16_t));
    len = DBSTAT_TAG_LEN;
    break;
  case 3:
    if (db_global.file_stats == nullptr || index < 0 ||
        index >= db_global.file_count)
      return db_exit(dberr(S_INVID));
    memcpy(rec, (const unsigned char *)db_global.file_stats +
                    (size_t)index * DBSTAT_FILE_LEN, DBSTAT_FILE_LEN);
    len = DBSTAT_FILE_LEN;
    break;
  case 4:
    if (index < 0 || index >= DBSTAT_MSG_TYPES)
      return db_exit(dberr(S_INVID));
    memcpy(rec, &dbstat_counters.msg[index], DBSTAT_MSG_LEN);
    len = DBSTAT_MSG_LEN;
    break;
  default:
    return db_exit(dberr(S_INVID));
  }
  memcpy(buffer, rec, (size_t)(size < len ? size : len));
  return db_exit(0);
}

HYDB_API int d_setdb(int dbn)
{
  /* A number inside the open databases enters the frame with it, which
   * switches the currency exactly as any call on that database does. */
  int32_t valid = dbn >= 0 && dbn < db_global.db_count;
  int32_t st = db_enter(API_D_SETDB, valid ? dbn : DBN_NONE);
  if (st != 0)
    return st;
  if (!valid)
    return db_exit(dberr(S_INVDB));
  db_global.selected_db = dbn;
  return db_exit(0);
}

HYDB_API int d_freeall(void)
{
  int32_t st = db_enter(API_D_FREEALL, DBN_NONE);
  if (st != 0)
    return st;
  if (db_global.open_mode == OPEN_MODE_NONE)
    return db_exit(dberr(S_DBOPEN));
  if (db_global.open_mode != OPEN_MODE_SHARED)
    return db_exit(0);
  if (db_global.trans_id[0] != '\0')
    return db_exit(dberr(S_TRFREE));
  st = dio_flush();
  if (st == 0)
    st = free_dblocks(DBN_ALL);
  return db_exit(st);
}

HYDB_API int d_lmstat(const char *userid, int16_t *state)
{
  int32_t st = db_enter(API_D_LMSTAT, DBN_NONE);
  if (st != 0)
    return st;
  if (db_global.open_mode == OPEN_MODE_NONE)
    return db_exit(dberr(S_DBOPEN));
  if (state == nullptr)
    return db_exit(dberr(S_INVPTR));
  *state = 0;
  if (db_global.open_mode == OPEN_MODE_SHARED && userid != nullptr && userid[0] != '\0')
    st = lm_user_state(userid, state);
  return db_exit(st);
}
