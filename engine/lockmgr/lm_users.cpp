/*
 * lm_users.cpp: users and files of the lock manager: login, database open
 * and close (design note in lm.h).
 */
#include <string.h>

#include "lockmgr/lm.h"

// Takes the lowest free slot below user_count and only then extends the table, so user_count stays
// one past the highest slot used. LM_NONE means the name was refused or all user_max slots are
// taken. Duplicates are not looked for here; lm_find_user does that lookup.
uint16_t enter_user(LM_TABLES *t, const char *name)
{
  if (name == nullptr)
    return LM_NONE;
  size_t len = strnlen(name, LM_USER_NAME_SIZE);
  // A len equal to LM_USER_NAME_SIZE means no terminator was found in the field's width; refusing
  // it keeps every stored name zero-terminated.
  if (len == 0 || len >= LM_USER_NAME_SIZE)
    return LM_NONE;
  uint16_t slot = LM_NONE;
  for (uint16_t u = 0; u < t->user_count; u++) {
    if (t->users[u].name[0] == '\0') {
      slot = u;
      break;
    }
  }
  if (slot == LM_NONE) {
    if (t->user_count >= t->user_max)
      return LM_NONE;
    slot = t->user_count++;
  }
  LM_USER *u = &t->users[slot];
  memset(u->name, 0, sizeof(u->name));
  memcpy(u->name, name, len);
  memset(u->open_files, 0, t->file_map_bytes);
  memset(u->locked_files, 0, t->file_map_bytes);
  memset(u->requested_files, 0, t->file_map_bytes);
  u->spare18 = -1;
  u->spare22 = 0;
  u->spare32 = 0;
  u->pending = 0;
  u->state = LM_USER_ACTIVE;
  u->timeout = LM_DEFAULT_TIMEOUT;
  u->remaining = 0;
  u->rlb_file = -1;
  u->log_name = LM_NONE;
  return slot;
}

uint16_t lm_find_user(const LM_TABLES *t, const char *name)
{
  // A free slot has an empty name, so an empty search name would match one.
  if (name == nullptr || name[0] == '\0')
    return LM_NONE;
  for (uint16_t u = 0; u < t->user_count; u++)
    if (strncmp(t->users[u].name, name, LM_USER_NAME_SIZE) == 0)
      return u;
  return LM_NONE;
}

// Trims only the free slots at the end. A free slot between users stays, because slot numbers
// index the bit maps: with slot 0 used and 1 and 2 free, user_count goes from 3 to 1.
void adj_users(LM_TABLES *t)
{
  while (t->user_count > 0 && t->users[t->user_count - 1].name[0] == '\0')
    t->user_count--;
}

void adj_files(LM_TABLES *t)
{
  while (t->file_count > 0 && t->files[t->file_count - 1].name == LM_NONE)
    t->file_count--;
}

void close_user(LM_TABLES *t, uint16_t user)
{
  if (!lm_user_in_use(t, user))
    return;
  LM_USER *u = &t->users[user];
  // A user with any file open keeps the slot, so callers may call this after every close or
  // refusal.
  if (!lm_map_empty(u->open_files, t->file_map_bytes))
    return;
  memset(u->name, 0, sizeof(u->name));
  u->pending = 0;
  u->state = LM_USER_FREE;
  u->timeout = LM_DEFAULT_TIMEOUT;
  u->remaining = 0;
  u->rlb_file = -1;
  // Gives back the name reference that l_trcommit stored.
  fileid_del(&t->names, u->log_name);
  u->log_name = LM_NONE;
  memset(u->locked_files, 0, t->file_map_bytes);
  memset(u->requested_files, 0, t->file_map_bytes);
  adj_users(t);
}

// Undoes one opening by one user. Locks are the caller's business: unless this was the last
// opener, the holders bit stays, hence freelock comes first in l_dbclose and l_clear_user.
void close_file(LM_TABLES *t, uint16_t user, uint16_t file)
{
  if (!lm_user_in_use(t, user) || file >= t->file_count)
    return;
  LM_FILE *f = &t->files[file];
  if (f->name == LM_NONE || !lm_bit(f->openers, user))
    return;
  lm_bit_clr(f->openers, user);
  lm_bit_clr(t->users[user].open_files, file);
  // Each opener owns one reference to the name, so one is returned per close, before the last
  // close resets the field.
  fileid_del(&t->names, f->name);
  if (lm_map_empty(f->openers, t->user_map_bytes)) {
    f->name = LM_NONE;
    f->state = LM_FREE;
    f->head = LM_NONE;
    f->prior = 0;
    f->prior_user = LM_NONE;
    memset(f->openers, 0, t->user_map_bytes);
    memset(f->holders, 0, t->user_map_bytes);
    adj_files(t);
  }
}

/* The in-use file slot named by name entry `name`, or LM_NONE. */
static uint16_t file_by_name(const LM_TABLES *t, uint16_t name)
{
  // Free file slots carry LM_NONE as their name and would otherwise be found.
  if (name == LM_NONE)
    return LM_NONE;
  for (uint16_t f = 0; f < t->file_count; f++)
    if (t->files[f].name == name)
      return f;
  return LM_NONE;
}

/* Reads the next prefix-compressed identity at *pos of the open body into
 * path (the previous path on entry, FILEID_PATH_MAX + 1 bytes). Returns its
 * length, or -1 when the body is malformed. */
static int32_t next_identity(const uint8_t *body, uint32_t length, uint32_t *pos, char *path)
{
  if (*pos >= length)
    return -1;
  // The first byte counts the characters kept from the previous path. After "/db/a.d01", a byte 8
  // followed by "2" and a NUL gives "/db/a.d02", returns 9 and moves *pos on by 3.
  uint32_t shared = body[*pos];
  size_t prev = strnlen(path, FILEID_PATH_MAX + 1);
  if (shared > prev)
    return -1;
  uint32_t at = *pos + 1;
  const void *end = memchr(body + at, '\0', length - at);
  if (end == nullptr)
    return -1;
  uint32_t rest = (uint32_t)((const uint8_t *)end - (body + at));
  if (shared + rest == 0 || shared + rest > FILEID_PATH_MAX)
    return -1;
  memcpy(path + shared, body + at, rest);
  path[shared + rest] = '\0';
  *pos = at + rest + 1;
  return (int32_t)(shared + rest);
}

static int32_t refuse_open(LM_TABLES *t, uint16_t user, uint8_t *reply, uint32_t reply_length)
{
  if (reply_length >= LM_REPLY_CODE + 2)
    lm_put16(reply, LM_REPLY_CODE, (uint16_t)LM_REFUSED);
  // A user with no other file open loses the login slot too.
  close_user(t, user);
  return LM_REFUSED;
}

// Checks everything before changing anything: passes 1 and 2 only read the tables, 3a takes name
// references it can return, and 3b cannot fail.
int32_t l_dbopen(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length,
                 uint8_t *reply, uint32_t reply_length)
{
  if (!lm_user_in_use(t, user)) {
    if (reply_length >= 2)
      lm_put16(reply, LM_REPLY_CODE, (uint16_t)LM_REFUSED);
    return LM_REFUSED;
  }
  if (length < LM_OPEN_IDS)
    return refuse_open(t, user, reply, reply_length);
  uint16_t n = lm_get16(body, LM_OPEN_COUNT);
  int16_t mode = (int16_t)lm_get16(body, LM_OPEN_MODE);
  // Checked early because pass 3a already uses the reply's file list as scratch space.
  if (reply_length < LM_REPLY_FILES + 2u * n)
    return refuse_open(t, user, reply, reply_length);
  char path[FILEID_PATH_MAX + 1];

  /* 1: conflicts with exclusive openings; identities without a slot */
  uint32_t unknown = 0;
  uint32_t pos = LM_OPEN_IDS;
  path[0] = '\0';
  for (uint16_t i = 0; i < n; i++) {
    if (next_identity(body, length, &pos, path) < 0)
      return refuse_open(t, user, reply, reply_length);
    uint16_t slot = file_by_name(t, fileid_fnd(&t->names, path));
    if (slot == LM_NONE) {
      // A new path listed twice counts twice, so the need may be overestimated but never
      // underestimated.
      unknown++;
      continue;
    }
    if (mode == LM_EXCL || t->files[slot].state == LM_XOPEN)
      return refuse_open(t, user, reply, reply_length);
  }

  /* 2: room for the new files */
  uint32_t free_slots = (uint32_t)t->file_max - t->file_count;
  // Holes below file_count are usable too: file_max 10, file_count 8 and one hole make 3.
  for (uint16_t f = 0; f < t->file_count; f++)
    if (t->files[f].name == LM_NONE)
      free_slots++;
  if (free_slots < unknown)
    return refuse_open(t, user, reply, reply_length);

  /* 3a: one name reference per file the user does not have open yet; the
   * numbers wait in the reply's file list. A name that cannot be stored
   * refuses the open with every reference taken here released. */
  pos = LM_OPEN_IDS;
  path[0] = '\0';
  for (uint16_t i = 0; i < n; i++) {
    // The result needs no check, as pass 1 decoded the same bytes successfully.
    next_identity(body, length, &pos, path);
    uint16_t slot = file_by_name(t, fileid_fnd(&t->names, path));
    uint16_t name = LM_NONE;
    if (slot == LM_NONE || !lm_bit(t->files[slot].openers, user)) {
      name = fileid_add(&t->names, path);
      if (name == FILEID_NONE) {
        for (uint16_t j = 0; j < i; j++)
          fileid_del(&t->names, lm_get16(reply, LM_REPLY_FILES + 2u * j));
        return refuse_open(t, user, reply, reply_length);
      }
    }
    lm_put16(reply, LM_REPLY_FILES + 2u * i, name);
  }

  /* 3b: slots and bits */
  pos = LM_OPEN_IDS;
  path[0] = '\0';
  for (uint16_t i = 0; i < n; i++) {
    next_identity(body, length, &pos, path);
    uint16_t name = lm_get16(reply, LM_REPLY_FILES + 2u * i);
    uint16_t slot;
    // The user had this file open before the request and already owns a reference.
    if (name == LM_NONE) {
      slot = file_by_name(t, fileid_fnd(&t->names, path));
    } else {
      slot = file_by_name(t, name);
      if (slot == LM_NONE) {
        for (uint16_t f = 0; f < t->file_count && slot == LM_NONE; f++)
          if (t->files[f].name == LM_NONE)
            slot = f;
        // Stays below file_max because pass 2 counted the room.
        if (slot == LM_NONE)
          slot = t->file_count++;
        LM_FILE *f = &t->files[slot];
        f->name = name;
        f->state = mode == LM_EXCL ? LM_XOPEN : LM_FREE;
        f->head = LM_NONE;
        f->prior = 0;
        f->prior_user = LM_NONE;
        memset(f->openers, 0, t->user_map_bytes);
        memset(f->holders, 0, t->user_map_bytes);
      }
      // Pass 3a took a reference for both mentions, since the opener bit was not yet set;
      // close_file will return only one.
      if (lm_bit(t->files[slot].openers, user))
        fileid_del(&t->names, name);  /* named twice in this body */
    }
    lm_bit_set(t->files[slot].openers, user);
    lm_bit_set(t->users[user].open_files, slot);
    // Replaces the name number kept here since 3a with the file number the client will use.
    lm_put16(reply, LM_REPLY_FILES + 2u * i, slot);
  }
  lm_put16(reply, LM_REPLY_CODE, (uint16_t)LM_DONE);
  lm_put16(reply, LM_REPLY_FLAG, LM_NO_RECOVERY_CHECK);
  lm_put16(reply, LM_REPLY_COUNT, n);
  return LM_DONE;
}

void l_dbclose(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length)
{
  if (!lm_user_in_use(t, user))
    return;
  uint32_t n = length >= LM_LIST_ITEMS ? lm_get16(body, LM_LIST_COUNT) : 0;
  // Cuts the count to the numbers really present: a count of 5 with room for 3 becomes 3. In a
  // body too short for a list the subtraction wraps, but n is already 0.
  if (n > (length - LM_LIST_ITEMS) / 2)
    n = (length - LM_LIST_ITEMS) / 2;
  for (uint32_t i = 0; i < n; i++) {
    uint16_t file = lm_get16(body, LM_LIST_ITEMS + 2 * i);
    // Tested afresh each round, since close_file can lower file_count or free a slot that the list
    // names again.
    if (file >= t->file_count || t->files[file].name == LM_NONE)
      continue;
    bool holds = lm_bit(t->files[file].holders, user);
    if (holds && t->files[file].state == LM_EXCL)
      continue;  /* an exclusive lock survives the close */
    if (holds)
      freelock(t, user, file);
    close_file(t, user, file);
  }
  // Ends the login once no file is left open; a file kept for its exclusive lock keeps the user as
  // well.
  close_user(t, user);
}
