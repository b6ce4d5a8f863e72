/*
 * lm_tables.cpp: creation, growth and release of the lock manager's tables
 * (design note in lm.h).
 */
#include <string.h>

#include "hydb.h"
#include "lockmgr/lm.h"

// Creates, enlarges and releases the lock tables, held as five blocks: users, files, queue entries
// and two bitmap areas. lm_tables_init zeroes the structure and grows it from nothing, so first
// creation and later growth share one path. Growth fills new blocks, swaps them in and then
// re-aims the bitmap pointers. The 16-bit accessors copy bytes, so message fields may sit at odd
// offsets.
uint16_t lm_get16(const uint8_t *body, uint32_t offset)
{
  uint16_t v;
  memcpy(&v, body + offset, 2);
  return v;
}

void lm_put16(uint8_t *body, uint32_t offset, uint16_t value)
{
  memcpy(body + offset, &value, 2);
}

static void *lm_calloc(uint32_t size)
{
  void *block = d_alloc(size);
  if (block != nullptr)
    memset(block, 0, size > 0 ? size : 1);
  return block;
}

static uint16_t map_bytes(uint32_t slots)
{
  // Rounds up to whole bytes, so 9 slots need 2; zero slots still get 1.
  uint32_t bytes = (slots + 7) / 8;
  return (uint16_t)(bytes > 0 ? bytes : 1);
}

/* Points every user and file slot at its bitmaps. */
static void point_maps(LM_TABLES *t)
{
  for (uint32_t u = 0; u < t->user_max; u++) {
    // One user's three maps lie side by side: with 4-byte maps, user 2 has open files at 24,
    // locked at 28 and requested at 32.
    uint8_t *base = t->user_maps + (size_t)3 * u * t->file_map_bytes;
    t->users[u].open_files = base;
    t->users[u].locked_files = base + t->file_map_bytes;
    t->users[u].requested_files = base + 2 * (size_t)t->file_map_bytes;
  }
  for (uint32_t f = 0; f < t->file_max; f++) {
    uint8_t *base = t->file_maps + (size_t)2 * f * t->user_map_bytes;
    t->files[f].openers = base;
    t->files[f].holders = base + t->user_map_bytes;
  }
}

static void new_user(LM_USER *u)
{
  memset(u, 0, sizeof(*u));
  u->spare18 = -1;
  u->timeout = LM_DEFAULT_TIMEOUT;
  // Zero is a valid file slot, so "no R lock held" needs -1.
  u->rlb_file = -1;
  u->log_name = LM_NONE;
}

static void new_file(LM_FILE *f)
{
  memset(f, 0, sizeof(*f));
  f->name = LM_NONE;
  f->state = LM_FREE;
  f->head = LM_NONE;
  // User 0 is a real slot, so the zeroed field must be replaced to mean that no earlier level is
  // kept.
  f->prior_user = LM_NONE;
}

// Adds slots to each table while existing slots keep their numbers. On failure it returns
// S_NOMEMORY with the current tables untouched, because they are replaced only after all five
// allocations succeed. Pointers into the old blocks are invalid after success.
int32_t lm_tables_grow(LM_TABLES *t, uint32_t add_users, uint32_t add_files, uint32_t add_queue)
{
  uint32_t users = t->user_max + add_users;
  uint32_t files = t->file_max + add_files;
  uint32_t queue = t->queue_max + add_queue;
  // Checked while still 32-bit, before the totals are narrowed to 16 bits below.
  if (users > LM_USER_LIMIT || files > LM_FILE_LIMIT || queue > LM_QUEUE_LIMIT)
    return S_NOMEMORY;
  uint16_t umb = map_bytes(users);
  uint16_t fmb = map_bytes(files);
  uint32_t user_area = 3 * users * fmb;
  uint32_t file_area = 2 * files * umb;
  if (user_area > LM_MAP_AREA_LIMIT || file_area > LM_MAP_AREA_LIMIT)
    return S_NOMEMORY;

  LM_USER *nu = (LM_USER *)lm_calloc((uint32_t)(users * sizeof(LM_USER)));
  LM_FILE *nf = (LM_FILE *)lm_calloc((uint32_t)(files * sizeof(LM_FILE)));
  LM_QUEUE *nq = (LM_QUEUE *)lm_calloc((uint32_t)(queue * sizeof(LM_QUEUE)));
  uint8_t *um = (uint8_t *)lm_calloc(user_area);
  uint8_t *fm = (uint8_t *)lm_calloc(file_area);
  if (nu == nullptr || nf == nullptr || nq == nullptr || um == nullptr || fm == nullptr) {
    d_free(&nu);
    d_free(&nf);
    d_free(&nq);
    d_free(&um);
    d_free(&fm);
    return S_NOMEMORY;
  }
  for (uint32_t u = 0; u < users; u++) {
    if (u < t->user_max) {
      // This also copies pointers into the old bitmap area; point_maps replaces them at the end.
      nu[u] = t->users[u];
      uint8_t *dst = um + (size_t)3 * u * fmb;
      // Copies the old width into a possibly wider map, whose zeroed remainder reads as clear bits
      // for the new slots. Growing from 8 to 20 files widens maps from 1 to 3 bytes, so user 1's
      // maps move from offset 3 to 9.
      memcpy(dst, t->users[u].open_files, t->file_map_bytes);
      memcpy(dst + fmb, t->users[u].locked_files, t->file_map_bytes);
      memcpy(dst + 2 * (size_t)fmb, t->users[u].requested_files, t->file_map_bytes);
    } else {
      new_user(&nu[u]);
    }
  }
  for (uint32_t f = 0; f < files; f++) {
    if (f < t->file_max) {
      nf[f] = t->files[f];
      uint8_t *dst = fm + (size_t)2 * f * umb;
      memcpy(dst, t->files[f].openers, t->user_map_bytes);
      memcpy(dst + umb, t->files[f].holders, t->user_map_bytes);
    } else {
      new_file(&nf[f]);
    }
  }
  for (uint32_t q = 0; q < queue; q++) {
    if (q < t->queue_max) {
      // Links are indexes, not addresses, so copied chains stay valid.
      nq[q] = t->queue[q];
    } else {
      nq[q].letter = 0;
      nq[q].user = LM_NONE;
      nq[q].next = LM_NONE;
    }
  }
  d_free(&t->users);
  d_free(&t->files);
  d_free(&t->queue);
  d_free(&t->user_maps);
  d_free(&t->file_maps);
  t->users = nu;
  t->files = nf;
  t->queue = nq;
  t->user_maps = um;
  t->file_maps = fm;
  t->user_max = (uint16_t)users;
  t->file_max = (uint16_t)files;
  t->queue_max = (uint16_t)queue;
  t->user_map_bytes = umb;
  t->file_map_bytes = fmb;
  // Needs the new areas and map widths already stored in t.
  point_maps(t);
  return 0;
}

int32_t lm_tables_init(LM_TABLES *t, uint32_t users, uint32_t files, uint32_t queue,
                       uint32_t name_entries, uint32_t name_pool)
{
  memset(t, 0, sizeof(*t));
  int32_t st = lm_tables_grow(t, users, files, queue);
  if (st == 0)
    st = fileid_init(&t->names, name_entries, name_pool);
  // A partial start is undone here, leaving the structure zeroed.
  if (st != 0)
    lm_tables_free(t);
  return st;
}

void lm_tables_free(LM_TABLES *t)
{
  d_free(&t->users);
  d_free(&t->files);
  d_free(&t->queue);
  d_free(&t->user_maps);
  d_free(&t->file_maps);
  fileid_deinit(&t->names);
  memset(t, 0, sizeof(*t));
}
