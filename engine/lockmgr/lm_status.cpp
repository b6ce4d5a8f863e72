/*
 * lm_status.cpp: the status replies of message 16 (design note in lm.h).
 *
 * The request carries its code at offset 0, a slot number at 2, a user id
 * from 4 (zero-terminated within the 22 bytes before 26), and the numbers
 * of user and file entries wanted at 26 and 28. Replies (offsets within the
 * reply body; the reply code at 0; names are cut to fit their field and
 * always zero-terminated; "without directory" is the text after the last
 * "/"):
 *
 * 0, table sizes (72 bytes): 52 user_max, 54 file_max, 56 queue_max, 58
 *   user_count, 60 file_count (16-bit each); 64 and 68 the bytes of a
 *   user-indexed and of a file-indexed bitmap (32-bit).
 * 1, all users and files (76 + 52 U + 34 F + 6 queue_max bytes for U user
 *   and F file entries): 52-75 zero; from 76 U user entries, one per user
 *   slot below the smaller of user_count and U:
 *     0 slot; 4-19 user id; 20 remaining; 22 pending; 24 state; 26 -1;
 *     28-51 its log name without directory;
 *   the rest (and free slots) named "empty" with zero counts; then F file
 *   entries, one per file slot below the smaller of file_count and F:
 *     0 slot; 2-25 name without directory; 26 state; 28 number of holders;
 *     30 lowest holder slot (-1 none); 32 head;
 *   the rest (and free slots) named "empty", state "f", no holders, head
 *   -1; then the queue array as it is (letter, user, next per entry).
 * 2, one user (the slot at offset 2; 502 + 3 file-bitmap bytes + 27 F):
 *   50-65 user id; 66 0; 68 pending; 70 remaining; 72 timeout; 74 state; 76
 *   -1; 78 0; 334-381 log name; 382, 422, 462 the text "N/A"; from 502 its
 *   open, locked and requested bitmaps; then F entries of 27 bytes (0-22
 *   file name without directory, 23 state, 25 head), "empty" with zero
 *   fields beyond file_count or for free slots.
 * 3, one file (the slot at offset 2; 310 + 2 user-bitmap bytes + 16 U):
 *   50-305 its full name; 306 state; 308 head; from 310 its openers and
 *   holders bitmaps; then U entries of 16 bytes: the user ids of the user
 *   slots below user_count, "empty" beyond or for free slots.
 * 4, one user's state (52 bytes): the user id read from offset 4; 50 its
 *   state, 0 when the id is unknown.
 * An unknown code, a slot out of its table or a reply buffer too short for
 * the answer gives LM_REFUSED.
 */
#include <string.h>

#include "lockmgr/lm.h"

enum {
  STATUS_SIZES = 0,
  STATUS_ALL = 1,
  STATUS_USER = 2,
  STATUS_FILE = 3,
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
  ALL_USERS = 76,
  ALL_USER_SIZE = 52,
  ALL_FILE_SIZE = 34,
  USER_ID = 50,
  USER_PENDING = 68,
  USER_REMAINING = 70,
  USER_TIMEOUT = 72,
  USER_STATE = 74,
  USER_SPARE = 76,
  USER_LOG = 334,
  USER_NA1 = 382,
  USER_NA2 = 422,
  USER_NA3 = 462,
  USER_MAPS = 502,
  USER_FILE_SIZE = 27,
  FILE_NAME = 50,
  FILE_STATE = 306,
  FILE_HEAD = 308,
  FILE_MAPS = 310,
  FILE_USER_SIZE = 16,
};

static void put32(uint8_t *body, uint32_t offset, uint32_t value)
{
  memcpy(body + offset, &value, 4);
}

/* Copies text into a field of size bytes, cut to fit and terminated. */
static void put_text(uint8_t *at, uint32_t size, const char *text)
{
  size_t n = strnlen(text, size - 1);
  memcpy(at, text, n);
  memset(at + n, 0, size - n);
}

static const char *base_name(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

static uint32_t count_bits(const uint8_t *map, uint32_t bits)
{
  uint32_t n = 0;
  for (uint32_t i = 0; i < bits; i++)
    n += lm_bit(map, i) ? 1 : 0;
  return n;
}

static void all_users_and_files(const LM_TABLES *t, uint16_t users, uint16_t files,
                                uint8_t *reply)
{
  uint8_t *at = reply + ALL_USERS;
  for (uint16_t u = 0; u < users; u++, at += ALL_USER_SIZE) {
    bool used = lm_user_in_use(t, u);
    lm_put16(at, 0, u);
    put_text(at + 4, 16, used ? t->users[u].name : "empty");
    lm_put16(at, 26, 0xFFFF);
    if (!used)
      continue;
    lm_put16(at, 20, (uint16_t)t->users[u].remaining);
    lm_put16(at, 22, t->users[u].pending);
    lm_put16(at, 24, (uint16_t)t->users[u].state);
    put_text(at + 28, 24, base_name(fileid_get(&t->names, t->users[u].log_name)));
  }
  for (uint16_t f = 0; f < files; f++, at += ALL_FILE_SIZE) {
    bool used = lm_file_in_use(t, f);
    lm_put16(at, 0, f);
    put_text(at + 2, 24, used ? base_name(fileid_get(&t->names, t->files[f].name)) : "empty");
    lm_put16(at, 26, used ? t->files[f].state : (uint16_t)LM_FREE);
    lm_put16(at, 30, 0xFFFF);
    lm_put16(at, 32, used ? t->files[f].head : (uint16_t)LM_NONE);
    if (!used)
      continue;
    lm_put16(at, 28, (uint16_t)count_bits(t->files[f].holders, t->user_count));
    for (uint16_t u = 0; u < t->user_count; u++) {
      if (lm_bit(t->files[f].holders, u)) {
        lm_put16(at, 30, u);
        break;
      }
    }
  }
  for (uint16_t q = 0; q < t->queue_max; q++, at += 6) {
    lm_put16(at, 0, t->queue[q].letter);
    lm_put16(at, 2, t->queue[q].user);
    lm_put16(at, 4, t->queue[q].next);
  }
}

static void one_user(const LM_TABLES *t, uint16_t user, uint16_t files, uint8_t *reply)
{
  const LM_USER *u = &t->users[user];
  bool used = lm_user_in_use(t, user);
  put_text(reply + USER_ID, 16, used ? u->name : "");
  lm_put16(reply, USER_PENDING, u->pending);
  lm_put16(reply, USER_REMAINING, (uint16_t)u->remaining);
  lm_put16(reply, USER_TIMEOUT, (uint16_t)u->timeout);
  lm_put16(reply, USER_STATE, (uint16_t)u->state);
  lm_put16(reply, USER_SPARE, 0xFFFF);
  put_text(reply + USER_LOG, LM_LOG_NAME_SIZE, fileid_get(&t->names, u->log_name));
  put_text(reply + USER_NA1, 40, "N/A");
  put_text(reply + USER_NA2, 40, "N/A");
  put_text(reply + USER_NA3, 40, "N/A");
  uint32_t fmb = t->file_map_bytes;
  memcpy(reply + USER_MAPS, u->open_files, fmb);
  memcpy(reply + USER_MAPS + fmb, u->locked_files, fmb);
  memcpy(reply + USER_MAPS + 2 * fmb, u->requested_files, fmb);
  uint8_t *at = reply + USER_MAPS + 3 * fmb;
  for (uint16_t f = 0; f < files; f++, at += USER_FILE_SIZE) {
    bool in_use = lm_file_in_use(t, f);
    put_text(at, 23, in_use ? base_name(fileid_get(&t->names, t->files[f].name)) : "empty");
    if (in_use) {
      lm_put16(at, 23, t->files[f].state);
      lm_put16(at, 25, t->files[f].head);
    }
  }
}

static void one_file(const LM_TABLES *t, uint16_t file, uint16_t users, uint8_t *reply)
{
  const LM_FILE *f = &t->files[file];
  bool used = lm_file_in_use(t, file);
  put_text(reply + FILE_NAME, FILEID_PATH_MAX + 1, used ? fileid_get(&t->names, f->name) : "");
  lm_put16(reply, FILE_STATE, f->state);
  lm_put16(reply, FILE_HEAD, f->head);
  uint32_t umb = t->user_map_bytes;
  memcpy(reply + FILE_MAPS, f->openers, umb);
  memcpy(reply + FILE_MAPS + umb, f->holders, umb);
  uint8_t *at = reply + FILE_MAPS + 2 * umb;
  for (uint16_t u = 0; u < users; u++, at += FILE_USER_SIZE)
    put_text(at, FILE_USER_SIZE, lm_user_in_use(t, u) ? t->users[u].name : "empty");
}

int32_t l_status(const LM_TABLES *t, const uint8_t *body, uint32_t length, uint8_t *reply,
                 uint32_t reply_length)
{
  if (reply == nullptr || reply_length < LM_REPLY_CODE + 2)
    return LM_REFUSED;
  uint16_t code = length >= 2 ? lm_get16(body, LM_STATUS_CODE) : 0xFFFF;
  uint16_t slot = length >= 4 ? lm_get16(body, LM_STATUS_SLOT) : 0xFFFF;
  uint16_t users = length >= 28 ? lm_get16(body, LM_STATUS_USER_LIMIT) : 0;
  uint16_t files = length >= 30 ? lm_get16(body, LM_STATUS_FILE_LIMIT) : 0;
  // need stays at refused for an unknown code or an out-of-range slot; it is
  // tested by itself, so that a caller's reply_length of 0xFFFFFFFF never
  // lets the marker through as a size.
  const uint32_t refused = 0xFFFFFFFFu;
  uint32_t need = refused;
  switch (code) {
  case STATUS_SIZES:
    need = SIZES_REPLY_SIZE;
    break;
  case STATUS_ALL:
    need = ALL_USERS + ALL_USER_SIZE * users + ALL_FILE_SIZE * files + 6u * t->queue_max;
    break;
  case STATUS_USER:
    if (slot < t->user_max)
      need = USER_MAPS + 3u * t->file_map_bytes + USER_FILE_SIZE * files;
    break;
  case STATUS_FILE:
    if (slot < t->file_max)
      need = FILE_MAPS + 2u * t->user_map_bytes + FILE_USER_SIZE * users;
    break;
  case STATUS_USER_STATE:
    if (length >= LM_STATUS_USER_LIMIT)
      need = LM_STATUS_REPLY_SIZE;
    break;
  default:
    break;
  }
  if (need == refused || need > reply_length) {
    lm_put16(reply, LM_REPLY_CODE, (uint16_t)(int16_t)LM_REFUSED);
    return LM_REFUSED;
  }
  memset(reply, 0, need);
  switch (code) {
  case STATUS_SIZES:
    lm_put16(reply, SIZES_USER_MAX, t->user_max);
    lm_put16(reply, SIZES_FILE_MAX, t->file_max);
    lm_put16(reply, SIZES_QUEUE_MAX, t->queue_max);
    lm_put16(reply, SIZES_USER_COUNT, t->user_count);
    lm_put16(reply, SIZES_FILE_COUNT, t->file_count);
    put32(reply, SIZES_USER_MAP, t->user_map_bytes);
    put32(reply, SIZES_FILE_MAP, t->file_map_bytes);
    break;
  case STATUS_ALL:
    all_users_and_files(t, users, files, reply);
    break;
  case STATUS_USER:
    one_user(t, slot, files, reply);
    break;
  case STATUS_FILE:
    one_file(t, slot, users, reply);
    break;
  default: {
    char name[STATUS_USER_ID_SIZE + 1];
    memcpy(name, body + LM_STATUS_USER, STATUS_USER_ID_SIZE);
    name[STATUS_USER_ID_SIZE] = '\0';
    uint16_t user = lm_find_user(t, name);
    lm_put16(reply, LM_REPLY_FLAG, user == LM_NONE ? 0 : (uint16_t)t->users[user].state);
    break;
  }
  }
  return LM_DONE;
}

void cvt_bin(char *buffer, uint8_t byte)
{
  for (int i = 0; i < 8; i++)
    buffer[i] = (byte & (0x80u >> i)) ? '1' : '0';
  buffer[8] = '\0';
}
