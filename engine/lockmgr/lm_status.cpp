/*
 * lm_status.cpp: the status replies of message 16 (design note in lm.h).
 *
 * Request 0, table sizes (reply 72 bytes): 52 user_max, 54 file_max, 56
 * queue_max, 58 user_count, 60 file_count (16-bit each); 64 and 68 the
 * bytes of a user-indexed and of a file-indexed bitmap (32-bit).
 * Request 4, one user's state (reply 52 bytes): the user id is read from
 * offset 4 of the request (zero-terminated within the 22 bytes before the
 * limits); 50 holds the user's state, 0 when the id is unknown.
 */
#include <string.h>

#include "lm.h"

enum {
  STATUS_SIZES = 0,
  STATUS_USER_STATE = 4,
  SIZES_USER_MAX = 52,
  SIZES_FILE_MAX = 54,
  SIZES_QUEUE_MAX = 56,
  SIZES_USER_COUNT = 58,
  SIZES_FILE_COUNT = 60,
  SIZES_USER_MAP = 64,
  SIZES_FILE_MAP = 68,
  SIZES_REPLY_SIZE = 72,
  STATUS_USER_ID_SIZE = LM_STATUS_USER_LIMIT - LM_STATUS_USER,
};

static void put32(uint8_t *body, uint32_t offset, uint32_t value)
{
  memcpy(body + offset, &value, 4);
}

int32_t l_status(const LM_TABLES *t, const uint8_t *body, uint32_t length, uint8_t *reply,
                 uint32_t reply_length)
{
  if (reply == nullptr || reply_length < LM_REPLY_CODE + 2)
    return LM_REFUSED;
  uint16_t code = length >= 2 ? lm_get16(body, LM_STATUS_CODE) : 0xFFFF;
  if (code == STATUS_SIZES && reply_length >= SIZES_REPLY_SIZE) {
    memset(reply, 0, SIZES_REPLY_SIZE);
    lm_put16(reply, SIZES_USER_MAX, t->user_max);
    lm_put16(reply, SIZES_FILE_MAX, t->file_max);
    lm_put16(reply, SIZES_QUEUE_MAX, t->queue_max);
    lm_put16(reply, SIZES_USER_COUNT, t->user_count);
    lm_put16(reply, SIZES_FILE_COUNT, t->file_count);
    put32(reply, SIZES_USER_MAP, t->user_map_bytes);
    put32(reply, SIZES_FILE_MAP, t->file_map_bytes);
    return LM_DONE;
  }
  if (code == STATUS_USER_STATE && reply_length >= LM_STATUS_REPLY_SIZE &&
      length >= LM_STATUS_USER_LIMIT) {
    char name[STATUS_USER_ID_SIZE + 1];
    memcpy(name, body + LM_STATUS_USER, STATUS_USER_ID_SIZE);
    name[STATUS_USER_ID_SIZE] = '\0';
    uint16_t user = lm_find_user(t, name);
    memset(reply, 0, LM_STATUS_REPLY_SIZE);
    lm_put16(reply, LM_REPLY_FLAG, user == LM_NONE ? 0 : (uint16_t)t->users[user].state);
    return LM_DONE;
  }
  lm_put16(reply, LM_REPLY_CODE, (uint16_t)(int16_t)LM_REFUSED);
  return LM_REFUSED;
}

void cvt_bin(char *buffer, uint8_t byte)
{
  for (int i = 0; i < 8; i++)
    buffer[i] = (byte & (0x80u >> i)) ? '1' : '0';
  buffer[8] = '\0';
}
