/*
 * lm_lock.cpp: lock requests, the grant pass, time-outs and freeing
 * (design note in lm.h).
 */
#include <string.h>

#include "lockmgr/lm.h"

/* True when nobody but `user` holds file. */
static bool sole_holder(const LM_TABLES *t, uint16_t user, uint16_t file)
{
  const uint8_t *h = t->files[file].holders;
  for (uint16_t u = 0; u < t->user_count; u++)
    if (u != user && lm_bit(h, u))
      return false;
  return true;
}

/* The level the user holds on file: 0 (none), 'r', 'w', 'x' or 'R'. */
static uint16_t level_of(const LM_TABLES *t, uint16_t user, uint16_t file)
{
  const LM_FILE *f = &t->files[file];
  if (!lm_bit(f->holders, user))
    return 0;
  switch (f->state) {
  case LM_WRITE:
  case LM_EXCL:
    return f->state;
  case LM_RLB:
    return t->users[user].rlb_file == (int16_t)file ? LM_RLB : LM_READ;
  default:
    return LM_READ;
  }
}

static int32_t strength(uint16_t letter)
{
  switch (letter) {
  case LM_READ:
    return 1;
  case LM_RLB:
    return 2;
  case LM_WRITE:
    return 3;
  case LM_EXCL:
    return 4;
  default:
    return 0;
  }
}

static int32_t put_code(uint8_t *reply, uint32_t reply_length, int32_t code)
{
  if (reply != nullptr && reply_length >= LM_REPLY_CODE + 2)
    lm_put16(reply, LM_REPLY_CODE, (uint16_t)(int16_t)code);
  return code;
}

void grant_lock(LM_TABLES *t, uint16_t user, uint16_t file, uint16_t letter)
{
  LM_FILE *f = &t->files[file];
  LM_USER *u = &t->users[user];
  lm_bit_set(f->holders, user);
  lm_bit_set(u->locked_files, file);
  if (!(f->state == LM_RLB && letter == LM_READ))
    f->state = letter;
  if (letter == LM_RLB)
    u->rlb_file = (int16_t)file;
  if (u->pending > 0)
    u->pending--;
}

void freelock(LM_TABLES *t, uint16_t user, uint16_t file)
{
  if (!lm_user_in_use(t, user) || !lm_file_in_use(t, file))
    return;
  LM_FILE *f = &t->files[file];
  LM_USER *u = &t->users[user];
  if (!lm_bit(f->holders, user))
    return;  /* nothing held: nobody else's lock may change */
  lm_bit_clr(f->holders, user);
  lm_bit_clr(u->locked_files, file);
  bool others = !lm_map_empty(f->holders, t->user_map_bytes);
  if (u->rlb_file == (int16_t)file) {
    u->rlb_file = -1;
    f->state = others ? LM_READ : LM_FREE;
  } else if (f->state == LM_RLB) {
    f->state = others ? LM_RLB : LM_FREE;  /* the "R" holder keeps it */
  } else if (f->state != LM_XOPEN) {
    f->state = (f->state == LM_READ && others) ? LM_READ : LM_FREE;
  }
  if (f->prior_user == user) {
    f->prior = 0;
    f->prior_user = LM_NONE;
  }
  t->free_count++;
}

void lock_all(LM_TABLES *t)
{
  for (uint16_t user = 0; user < t->user_count; user++) {
    LM_USER *u = &t->users[user];
    if (u->name[0] == '\0' || u->pending == 0)
      continue;
    for (uint16_t file = 0; file < t->file_count && u->pending > 0; file++) {
      if (!lm_bit(u->requested_files, file))
        continue;
      LM_FILE *f = &t->files[file];
      if (f->head == LM_NONE)
        continue;
      uint16_t head = f->head;
      const LM_QUEUE *e = &t->queue[head];
      bool holds = lm_bit(f->holders, user);
      if (e->user != user) {
        if (!holds)
          break;  /* first come, first served */
        continue;
      }
      uint16_t c = e->letter;
      if (c == LM_RAISE_W)
        c = LM_WRITE;
      else if (c == LM_RAISE_X)
        c = LM_EXCL;
      uint16_t s = f->state;
      bool grant = false;
      if (holds && (s == LM_WRITE || s == LM_EXCL))
        grant = true;
      else if (c == LM_READ)
        grant = s == LM_FREE || s == LM_READ || s == LM_RLB;
      else if (c == LM_RLB)
        grant = s == LM_FREE || s == LM_READ;
      else if (c == LM_WRITE || c == LM_EXCL)
        grant = s == LM_FREE || (s == LM_READ && sole_holder(t, user, file));
      if (!grant)
        break;
      if (holds && f->prior_user == LM_NONE) {
        /* the level to return to should this request time out */
        f->prior = level_of(t, user, file);
        f->prior_user = user;
      }
      grant_lock(t, user, file, c);
      f->head = e->next;
      free_q(t, head);
      /* a waiting request granted in another user's pass: its own waiting
       * loop (and the entries behind it) must see the change */
      t->free_count++;
    }
  }
}

/* Ends the user's request: its requested files and the levels kept for
 * them. */
static void end_request(LM_TABLES *t, uint16_t user)
{
  LM_USER *u = &t->users[user];
  for (uint16_t file = 0; file < t->file_count; file++) {
    if (lm_bit(u->requested_files, file) && t->files[file].prior_user == user) {
      t->files[file].prior = 0;
      t->files[file].prior_user = LM_NONE;
    }
  }
  memset(u->requested_files, 0, t->file_map_bytes);
}

void free_partial(LM_TABLES *t, uint16_t user)
{
  LM_USER *u = &t->users[user];
  for (uint16_t file = 0; file < t->file_count; file++) {
    if (!lm_bit(u->requested_files, file) || !lm_bit(u->locked_files, file))
      continue;
    if (find_q(t, file, user) != LM_NONE)
      continue;  /* not granted by this request: the lock held before stays */
    LM_FILE *f = &t->files[file];
    if (f->prior_user != user) {
      freelock(t, user, file);  /* newly granted by this request */
      continue;
    }
    /* a granted change left this user the only holder, or the holder of
     * the "R" it was granted: its prior level can be put back as it was */
    uint16_t level = f->prior;
    if (u->rlb_file == (int16_t)file && level != LM_RLB)
      u->rlb_file = -1;
    if (f->state != level) {
      f->state = level;
      t->free_count++;
    }
    f->prior = 0;
    f->prior_user = LM_NONE;
  }
}

void free_pending(LM_TABLES *t, uint16_t user)
{
  LM_USER *u = &t->users[user];
  for (uint16_t file = 0; file < t->file_count && u->pending > 0; file++) {
    if (!lm_bit(u->requested_files, file))
      continue;
    uint16_t q = find_q(t, file, user);
    if (q == LM_NONE)
      continue;
    unlink_q(t, file, q);
    free_q(t, q);
    u->pending--;
    /* an entry gone from a queue can let the ones behind it be granted */
    t->free_count++;
  }
}

int32_t lmc_reply(LM_TABLES *t, uint16_t user)
{
  LM_USER *u = &t->users[user];
  if (u->pending == 0) {
    end_request(t, user);
    return LM_DONE;
  }
  if (u->remaining > 0)
    return LM_WAITING;
  free_partial(t, user);
  free_pending(t, user);
  end_request(t, user);
  return LM_TIMEDOUT;
}

int32_t l_wait(LM_TABLES *t, uint16_t user, int32_t elapsed, uint8_t *reply,
               uint32_t reply_length)
{
  if (!lm_user_in_use(t, user))
    return put_code(reply, reply_length, LM_REFUSED);
  LM_USER *u = &t->users[user];
  if (u->pending > 0) {
    int32_t left = u->timeout < 0 ? 1 : (int32_t)u->timeout - elapsed;
    if (left < -32768)
      left = -32768;
    u->remaining = (int16_t)left;
    lock_all(t);
  }
  return put_code(reply, reply_length, lmc_reply(t, user));
}

/* The entry of a lock body that first names `file`, with the strongest
 * letter of all entries naming it; false for a later duplicate. */
static bool first_entry(const uint8_t *body, uint16_t n, uint16_t i, uint16_t *letter)
{
  uint16_t file = lm_get16(body, LM_LIST_ITEMS + 4u * i);
  for (uint16_t j = 0; j < i; j++)
    if (lm_get16(body, LM_LIST_ITEMS + 4u * j) == file)
      return false;
  uint16_t best = lm_get16(body, LM_LIST_ITEMS + 4u * i + 2);
  for (uint16_t j = (uint16_t)(i + 1); j < n; j++) {
    if (lm_get16(body, LM_LIST_ITEMS + 4u * j) != file)
      continue;
    uint16_t other = lm_get16(body, LM_LIST_ITEMS + 4u * j + 2);
    if (strength(other) > strength(best))
      best = other;
  }
  *letter = best;
  return true;
}

/* A request answered without queueing: "r" on a held file, the level
 * already held, or "R" under a write or exclusive lock (which already keeps
 * every other user away; granting "R" there would let readers in that a
 * time-out could not send away again). */
static bool at_once(const LM_TABLES *t, uint16_t user, uint16_t file, uint16_t letter)
{
  uint16_t level = level_of(t, user, file);
  return level != 0 && (letter == LM_READ || letter == level ||
                        (letter == LM_RLB && (level == LM_WRITE || level == LM_EXCL)));
}

int32_t l_lock(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length,
               uint8_t *reply, uint32_t reply_length)
{
  if (!lm_user_in_use(t, user) || length < LM_LIST_ITEMS || t->users[user].pending > 0)
    return put_code(reply, reply_length, LM_REFUSED);
  LM_USER *u = &t->users[user];
  uint16_t n = lm_get16(body, LM_LIST_COUNT);
  if (length < LM_LIST_ITEMS + 4u * n)
    return put_code(reply, reply_length, LM_REFUSED);
  /* a request granted by another user's pass but never answered through
   * l_wait leaves its requested files behind: it is over now */
  end_request(t, user);

  /* checks, before anything changes */
  uint32_t queued = 0, rlb = 0;
  for (uint16_t i = 0; i < n; i++) {
    uint16_t file = lm_get16(body, LM_LIST_ITEMS + 4u * i);
    uint16_t letter = lm_get16(body, LM_LIST_ITEMS + 4u * i + 2);
    if (!lm_file_in_use(t, file) || !lm_bit(t->files[file].openers, user) || strength(letter) == 0)
      return put_code(reply, reply_length, LM_REFUSED);
  }
  for (uint16_t i = 0; i < n; i++) {
    uint16_t letter;
    if (!first_entry(body, n, i, &letter))
      continue;
    uint16_t file = lm_get16(body, LM_LIST_ITEMS + 4u * i);
    const LM_FILE *f = &t->files[file];
    bool holds = lm_bit(f->holders, user);
    if (letter == LM_RLB && ((u->rlb_file >= 0 && u->rlb_file != (int16_t)file) || ++rlb > 1))
      return put_code(reply, reply_length, LM_REFUSED);
    /* two readers raising one file would wait for each other */
    if (holds && f->state == LM_READ && letter != LM_READ && letter != LM_RLB &&
        f->head != LM_NONE &&
        (t->queue[f->head].letter == LM_RAISE_W || t->queue[f->head].letter == LM_RAISE_X))
      return put_code(reply, reply_length, LM_REFUSED);
    if (!at_once(t, user, file, letter))
      queued++;
  }
  uint32_t free_entries = 0;
  for (uint16_t q = 0; q < t->queue_max && free_entries < queued; q++)
    if (t->queue[q].user == LM_NONE)
      free_entries++;
  if (free_entries < queued)
    return put_code(reply, reply_length, LM_REFUSED);

  u->pending = 0;
  for (uint16_t i = 0; i < n; i++) {
    uint16_t letter;
    if (first_entry(body, n, i, &letter))
      u->pending++;
  }
  for (uint16_t i = 0; i < n; i++) {
    uint16_t letter;
    if (!first_entry(body, n, i, &letter))
      continue;
    uint16_t file = lm_get16(body, LM_LIST_ITEMS + 4u * i);
    LM_FILE *f = &t->files[file];
    lm_bit_set(u->requested_files, file);
    if (at_once(t, user, file, letter)) {
      uint16_t level = level_of(t, user, file);
      if (letter == LM_READ && level != LM_READ) {
        if (level == LM_RLB)
          u->rlb_file = -1;
        f->state = LM_READ;
        t->free_count++;
      }
      u->pending--;
      lm_bit_clr(u->requested_files, file);
      continue;
    }
    uint16_t q = get_q(t);
    t->queue[q].user = user;
    t->queue[q].letter = letter;
    if (lm_bit(f->holders, user) && f->state == LM_READ &&
        (letter == LM_WRITE || letter == LM_EXCL)) {
      t->queue[q].letter = (uint16_t)(letter - 32);
      ins_head(t, file, q);
    } else if (letter == LM_RLB) {
      ins_Record(t, file, q);
    } else {
      ins_tail(t, file, q);
    }
  }
  lock_all(t);
  u->remaining = u->timeout < 0 ? (int16_t)1 : u->timeout;
  return put_code(reply, reply_length, lmc_reply(t, user));
}

void l_free(LM_TABLES *t, uint16_t user, const uint8_t *body, uint32_t length)
{
  if (length < LM_LIST_ITEMS)
    return;
  uint32_t n = lm_get16(body, LM_LIST_COUNT);
  if (n > (length - LM_LIST_ITEMS) / 2)
    n = (length - LM_LIST_ITEMS) / 2;
  for (uint32_t i = 0; i < n; i++)
    freelock(t, user, lm_get16(body, LM_LIST_ITEMS + 2 * i));
}
