/*
 * lm_trx.cpp: the log names of committing users, the time-out message and
 * the release of a dead user (design note in lm.h).
 */
#include <string.h>

#include "hydb.h"
#include "lockmgr/lm.h"

int32_t l_trcommit(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length,
                   uint8_t *reply, uint32_t reply_length)
{
  int32_t code = LM_REFUSED;
  if (lm_user_in_use(t, user)) {
    uint32_t limit = length < (uint32_t)LM_LOG_NAME_SIZE ? length : (uint32_t)LM_LOG_NAME_SIZE;
    int32_t n = (int32_t)strnlen((const char *)body, limit);
    uint16_t name = n > 0 ? fileid_insert(&t->names, (const char *)body, n) : (uint16_t)FILEID_NONE;
    if (name != FILEID_NONE) {
      /* the new reference first, so that a refusal keeps the old one */
      LM_USER *u = &t->users[user];
      fileid_del(&t->names, u->log_name);
      u->log_name = name;
      code = LM_DONE;
    }
  }
  if (reply != nullptr && reply_length >= LM_REPLY_CODE + 2)
    lm_put16(reply, LM_REPLY_CODE, (uint16_t)(int16_t)code);
  return code;
}

void l_trend(LM_TABLES *t, uint16_t user)
{
  if (!lm_user_in_use(t, user))
    return;
  fileid_del(&t->names, t->users[user].log_name);
  t->users[user].log_name = LM_NONE;
}

void l_settimeout(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length)
{
  if (lm_user_in_use(t, user) && length >= 2)
    t->users[user].timeout = (int16_t)lm_get16(body, 0);
}

int32_t l_clear_user(LM_TABLES *t, uint16_t user, const LM_OPS *ops)
{
  if (!lm_user_in_use(t, user))
    return 0;
  LM_USER *u = &t->users[user];
  void *context = ops != nullptr ? ops->context : nullptr;
  if (u->log_name != LM_NONE) {
    /* its transaction was being committed: redo it before anyone else may
     * use what it held */
    char name[FILEID_PATH_MAX + 1];
    fileid_string(&t->names, u->log_name, name);
    if (ops == nullptr || ops->recover == nullptr || ops->recover(context, name) != 0)
      return S_RECFAIL;
  } else if (ops != nullptr && ops->user_gone != nullptr) {
    int32_t st = ops->user_gone(context);
    if (st != 0)
      return st;
  }
  /* its waiting entries first, so that none is left on a file slot that
   * the closes below set free */
  free_pending(t, user);
  memset(u->requested_files, 0, t->file_map_bytes);
  for (uint16_t file = 0; file < t->file_count; file++) {
    if (!lm_bit(u->open_files, file))
      continue;
    freelock(t, user, file);
    close_file(t, user, file);
  }
  close_user(t, user);
  return 0;
}
