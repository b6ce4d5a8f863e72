/*
 * session.cpp: the lock-manager session (session.h): qmr_trans with its
 * busy retry and recovery handshake, the session's start and end at open
 * and close, and the senders of the numbered messages.
 *
 * Bodies and replies are allocated with the communication type's lmc_alloc
 * (room for its header in front) and freed with its lmc_free; their
 * layouts are the core's (lockmgr/lm.h). Numbers travel in host order.
 */
#include <string.h>

#include "frame.h"
#include "task.h"
#include "cache/dio.h"
#include "dict/dict.h"
#include "lock/session.h"
#include "lockmgr/lmc.h"
#include "os/os.h"

namespace {

const int32_t OPEN_REPLY_BASE = LM_REPLY_FILES;
/* Sharing no more than this with the previous path fits the count byte. */
const size_t PREFIX_LIMIT = 255;
/* Longest identity any type produces, with room to spare. */
const int32_t ID_MAX = 512;

bool is_private(int32_t file)
{
  return (db_global.file_table[file].file_flags & FILE_FLAG_PRIVATE) != 0;
}

/* Types whose identity is the path name: sent prefix-compressed. */
bool compressed_ids(void)
{
  return db_global.lmc_type == LMC_INTERNAL || db_global.lmc_type == LMC_GENERAL;
}

size_t common_prefix(const char *a, const char *b)
{
  size_t n = 0;
  while (a[n] != '\0' && a[n] == b[n] && n < PREFIX_LIMIT)
    n++;
  return n;
}

/* Sends a message without a reply and without content (8, 9, 6, 11). */
int32_t send_empty(int32_t type)
{
  TASK *t = &db_global;
  void *body = t->lmc_alloc(1);
  if (body == nullptr)
    return dberr(S_NOMEMORY);
  int32_t st = qmr_trans(type, body, 1, nullptr, 0);
  t->lmc_free(body);
  return st;
}

/* Waits `seconds` seconds (vnap sleeps at most 5 s a call). */
void busy_wait(int32_t seconds)
{
  for (int32_t left = seconds; left > 0; left -= 5)
    vnap((left > 5 ? 5 : left) * 1000);
}

/* The identities of the new files (first .. file_count - 1, without the
 * private ones) written from body + LM_OPEN_IDS, or only measured when
 * body is null. Returns the bytes they take and their count in *count, or
 * -1 (a file cannot be identified; reported). */
int32_t put_identities(uint8_t *body, int32_t first, int32_t *count)
{
  TASK *t = &db_global;
  char prev[ID_MAX] = "";
  char id[ID_MAX];
  int32_t total = 0;
  *count = 0;
  for (int32_t f = first; f < t->file_count; f++) {
    if (is_private(f))
      continue;
    int32_t len = t->lmc_fileid(nullptr, t->file_table[f].file_name);
    if (len < 0 || len > ID_MAX)
      return -1;
    if (t->lmc_fileid(id, t->file_table[f].file_name) != len)
      return -1;
    uint8_t *out = body != nullptr ? body + LM_OPEN_IDS + total : nullptr;
    if (compressed_ids()) {
      size_t shared = *count == 0 ? 0 : common_prefix(prev, id);
      size_t rest = strlen(id + shared) + 1;
      if (out != nullptr) {
        out[0] = (uint8_t)shared;
        memcpy(out + 1, id + shared, rest);
      }
      total += 1 + (int32_t)rest;
      memcpy(prev, id, strlen(id) + 1);
    } else {
      if (out != nullptr)
        memcpy(out, id, (size_t)len);
      total += len;
    }
    ++*count;
  }
  return total;
}

/* Message 1 for the files from first on; fills their lm_file_id. */
int32_t open_files(int32_t first)
{
  TASK *t = &db_global;
  int32_t n = 0;
  int32_t ids = put_identities(nullptr, first, &n);
  if (ids < 0)
    return db_status != 0 ? db_status : dberr(S_NOFILE);
  if (ids == 0)
    return 0;
  int32_t length = ((ids + 6) + 3) & ~3;
  if (length >= 65536)
    return dberr(S_NOMEMORY);
  int32_t reply_length = OPEN_REPLY_BASE + 2 * n;
  uint8_t *body = (uint8_t *)t->lmc_alloc(length);
  uint8_t *reply = (uint8_t *)t->lmc_alloc(reply_length);
  int32_t st = 0;
  if (body == nullptr || reply == nullptr) {
    st = dberr(S_NOMEMORY);
  } else if (put_identities(body, first, &n) != ids) {
    st = db_status != 0 ? db_status : dberr(S_NOFILE);
  } else {
    lm_put16(body, LM_OPEN_COUNT, (uint16_t)n);
    lm_put16(body, LM_OPEN_MODE, (uint16_t)(int16_t)(signed char)t->open_mode_letter);
    st = qmr_trans(LM_MSG_OPEN, body, length, reply, reply_length);
  }
  if (st == 0) {
    int32_t i = 0;
    for (int32_t f = first; f < t->file_count; f++) {
      if (is_private(f)) {
        t->lm_file_id[f] = -1;
        if (t->open_mode == OPEN_MODE_SHARED && t->file_excl_count != nullptr)
          t->file_excl_count[f]++;
        continue;
      }
      t->lm_file_id[f] = (int16_t)lm_get16(reply, (uint32_t)(OPEN_REPLY_BASE + 2 * i));
      i++;
    }
  }
  t->lmc_free(body);
  t->lmc_free(reply);
  return st;
}

}  // namespace

int32_t qmr_trans(int32_t type, void *body, int32_t length, void *reply,
                  int32_t reply_length)
{
  TASK *t = &db_global;
  uint8_t *answer = (uint8_t *)reply;
  /* A log whose demanded recovery failed: demanded again, it fails the
   * exchange instead of repeating it for ever. */
  char failed[LM_LOG_NAME_SIZE + 1] = "";
  int32_t st;
  for (;;) {
    if (answer != nullptr)
      lm_put16(answer, LM_REPLY_CODE, 0);
    if (t->lmc_trans == nullptr) {
      st = dberr(S_NOLMC);
      break;
    }
    st = t->lmc_trans(type, body, length, reply, reply_length);
    if (st != 0 || answer == nullptr)
      break;
    int16_t code = (int16_t)lm_get16(answer, LM_REPLY_CODE);
    if (code == LM_DONE) {
      if (type == LM_MSG_OPEN && reply_length >= LM_REPLY_FLAG + 2 &&
          lm_get16(answer, LM_REPLY_FLAG) == 1) {
        const LMC_RECOVERY *rec = t->lmc_recovery;
        int32_t check = rec != nullptr ? rec->recovery_check() : dberr(S_RECFAIL);
        st = send_empty(check != 0 ? LM_MSG_RECFAILED : LM_MSG_RECOVERED);
        /* a failed check fails the open, whatever the notice's outcome */
        if (check != 0)
          st = check;
      }
      break;
    }
    if (code == LM_RECOVER) {
      char name[LM_LOG_NAME_SIZE + 1];
      memcpy(name, answer + LM_REPLY_LOG, LM_LOG_NAME_SIZE);
      name[LM_LOG_NAME_SIZE] = '\0';
      if (failed[0] != '\0' && strcmp(failed, name) == 0) {
        st = dberr(S_RECFAIL);
        break;
      }
      const LMC_RECOVERY *rec = t->lmc_recovery;
      int32_t rst = rec != nullptr ? rec->recover_demanded(name) : S_RECFAIL;
      if (rst != 0) {
        send_empty(LM_MSG_RECFAILED);
        dberr(S_RECFAIL);
        memcpy(failed, name, sizeof(name));
      } else if ((st = send_empty(LM_MSG_RECOVERED)) != 0) {
        break;
      }
      continue;
    }
    if (code == LM_BUSY) {
      busy_wait(t->lm_busy_wait);
      continue;
    }
    if (code == LM_REFUSED || code == LM_TIMEDOUT)
      st = S_UNAVAIL;
    else if (code == LM_LOGSYNC)
      st = dberr(S_TAFSYNC);
    else {
      t->lmc_error = code;
      st = dberr(S_LMCERROR);
    }
    break;
  }
  db_status = st;
  return st;
}

int32_t send_lock_pkt(void)
{
  TASK *t = &db_global;
  if (t->lock_pkt == nullptr)
    return 0;
  uint16_t count = lm_get16((const uint8_t *)t->lock_pkt, LM_LIST_COUNT);
  if (count == 0)
    return 0;
  int32_t length = 4 * count + 2;
  if (length > t->lock_pkt_size)
    return dberr(S_LOCKPKT);
  void *reply = t->lmc_alloc(LM_REPLY_SIZE);
  if (reply == nullptr)
    return dberr(S_NOMEMORY);
  int32_t st = qmr_trans(LM_MSG_LOCK, t->lock_pkt, length, reply, LM_REPLY_SIZE);
  t->lmc_free(reply);
  return st;
}

int32_t send_free_pkt(void)
{
  TASK *t = &db_global;
  if (t->free_pkt == nullptr)
    return 0;
  const uint8_t *pkt = (const uint8_t *)t->free_pkt;
  uint16_t count = lm_get16(pkt, LM_LIST_COUNT);
  if (count == 0)
    return 0;
  int32_t length = 2 * count + 2;
  if (length > t->free_pkt_size)
    return dberr(S_LOCKPKT);
  /* Where other processes write the files directly, a freed file is
   * reopened at its next access so that their changes are seen. */
  if (t->lmc_type == LMC_GENERAL || t->lmc_type == LMC_TCP) {
    for (uint16_t i = 0; i < count; i++) {
      int16_t id = (int16_t)lm_get16(pkt, LM_LIST_ITEMS + 2u * i);
      for (int32_t f = 0; f < t->file_count; f++)
        if (t->lm_file_id != nullptr && t->lm_file_id[f] == id)
          dio_close(f);
    }
  }
  return qmr_trans(LM_MSG_FREE, t->free_pkt, length, nullptr, 0);
}

int32_t initses(int32_t incremental)
{
  TASK *t = &db_global;
  int32_t st;
  if (!t->lm_session_open) {
    st = t->lmc_open();
    if (st != 0) {
      int32_t err = t->lmc_error;
      if (st == S_BADUSERID || st == S_DUPUSERID)
        dberr(st);
      t->lmc_close();
      t->lmc_error = err;
      db_status = st;
      return st;
    }
    t->lock_timeout = LM_DEFAULT_TIMEOUT;
    t->net_timeout = 30;
    t->lm_session_open = 1;
  }
  st = open_files(t->prev_file_count);
  if (st != 0 && !incremental) {
    int32_t err = t->lmc_error;
    t->lmc_close();
    t->lmc_error = err;
    t->lm_session_open = 0;
  }
  db_status = st;
  return st;
}

int32_t termses(int32_t dbn)
{
  TASK *t = &db_global;
  if (!t->lm_session_open)
    return 0;
  int32_t from = 0, to = t->file_count;
  if (dbn != DBN_ALL) {
    from = t->db_table[dbn].db_first_file;
    to = from + t->db_table[dbn].db_file_count;
  }
  int32_t st = 0;
  if (t->lmc_avail == nullptr || t->lmc_avail() == 0) {
    int32_t n = 0;
    for (int32_t f = from; f < to; f++)
      n += is_private(f) ? 0 : 1;
    uint8_t *body = (uint8_t *)t->lmc_alloc(2 + 2 * n);
    if (body == nullptr) {
      st = dberr(S_NOMEMORY);
    } else {
      lm_put16(body, LM_LIST_COUNT, (uint16_t)n);
      int32_t i = 0;
      for (int32_t f = from; f < to; f++)
        if (!is_private(f))
          lm_put16(body, (uint32_t)(LM_LIST_ITEMS + 2 * i++), (uint16_t)t->lm_file_id[f]);
      qmr_trans(LM_MSG_CLOSE, body, 2 + 2 * n, nullptr, 0);
      t->lmc_free(body);
    }
  }
  if (dbn == DBN_ALL) {
    t->lmc_close();
    t->lm_session_open = 0;
  }
  return st;
}

int32_t clear_username(const char *userid)
{
  TASK *t = &db_global;
  char *body = (char *)t->lmc_alloc(LM_CLEAR_SIZE);
  if (body == nullptr)
    return dberr(S_NOMEMORY);
  strncpy(body, userid, LM_CLEAR_SIZE - 1);
  int32_t st = t->lmc_trans(LM_MSG_CLEAR, body, LM_CLEAR_SIZE, nullptr, 0);
  t->lmc_free(body);
  return st;
}

int32_t lm_send_timeout(int32_t seconds)
{
  TASK *t = &db_global;
  uint8_t *body = (uint8_t *)t->lmc_alloc(4);
  if (body == nullptr)
    return dberr(S_NOMEMORY);
  lm_put16(body, 0, (uint16_t)(int16_t)seconds);
  lm_put16(body, 2, (uint16_t)(int16_t)-1);
  int32_t st = qmr_trans(LM_MSG_TIMEOUT, body, 4, nullptr, 0);
  t->lmc_free(body);
  return st;
}

int32_t ses_trcommit(const char *log_path)
{
  TASK *t = &db_global;
  const char *slash = strrchr(log_path, '/');
  const char *base = slash != nullptr ? slash + 1 : log_path;
  char *body = (char *)t->lmc_alloc(LM_LOG_NAME_SIZE);
  void *reply = t->lmc_alloc(LM_REPLY_SIZE);
  int32_t st;
  if (body == nullptr || reply == nullptr) {
    st = dberr(S_NOMEMORY);
  } else {
    strncpy(body, base, LM_LOG_NAME_SIZE);
    st = qmr_trans(LM_MSG_COMMIT, body, LM_LOG_NAME_SIZE, reply, LM_REPLY_SIZE);
    /* A lock manager that cannot keep the log's name could not have it
     * redone: the commit stops before the TAF lists the log. */
    if (st == S_UNAVAIL)
      st = dberr(S_LMFULL);
  }
  t->lmc_free(body);
  t->lmc_free(reply);
  return st;
}

int32_t ses_trend(void)
{
  return send_empty(LM_MSG_END);
}

int32_t lm_user_state(const char *userid, int16_t *state)
{
  TASK *t = &db_global;
  *state = 0;
  uint8_t *body = (uint8_t *)t->lmc_alloc(LM_STATUS_BODY_SIZE);
  uint8_t *reply = (uint8_t *)t->lmc_alloc(LM_STATUS_REPLY_SIZE);
  int32_t st;
  if (body == nullptr || reply == nullptr) {
    st = dberr(S_NOMEMORY);
  } else {
    lm_put16(body, LM_STATUS_CODE, 4);
    strncpy((char *)body + LM_STATUS_USER, userid, LM_USER_NAME_SIZE - 1);
    st = qmr_trans(LM_MSG_STATUS, body, LM_STATUS_BODY_SIZE, reply, LM_STATUS_REPLY_SIZE);
    if (st == 0)
      *state = (int16_t)lm_get16(reply, LM_REPLY_FLAG);
  }
  t->lmc_free(body);
  t->lmc_free(reply);
  return st;
}
