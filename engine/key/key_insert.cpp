/*
 * key_insert.cpp: insertion of one entry, with node and root splits.
 *
 * A slot is built once as its body (prefix, value, address) and moved as a
 * body from then on: into the leaf, and as the separator of every split on
 * the way up.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"

/* Bytes of a slot body that can be non-zero. */
static int32_t body_len(void)
{
  int32_t n = key_ctx.slot_len - KEY_SLOT_PREFIX;
  return n < KEY_BODY_MAX ? n : KEY_BODY_MAX;
}

static void put_body(char *slot, const char *body)
{
  int32_t n = body_len();
  memcpy(slot + KEY_SLOT_PREFIX, body, (size_t)n);
  memset(slot + KEY_SLOT_PREFIX + n, 0,
         (size_t)(key_ctx.slot_len - KEY_SLOT_PREFIX - n));
}

/* Clears a node from byte from to the end of its largest extent. */
static void clear_from(char *node, int32_t from)
{
  int32_t end = KEY_NODE_SLOTS + key_ctx.max_slots * key_ctx.slot_len + 4;
  if (from < end)
    memset(node + from, 0, (size_t)(end - from));
}

/* Allocates a node page and reads it with a hold, cleared. */
static int32_t new_node(int32_t *page, char **buf)
{
  int32_t st = dio_pzalloc(key_ctx.keyfile, page);
  if (st != 0)
    return st;
  if ((st = dio_get(key_ctx.keyfile, *page, buf, 1)) != 0)
    return st;
  memset(*buf + DIO_PAGE_HEADER, 0, (size_t)(key_ctx.page_size - DIO_PAGE_HEADER));
  return 0;
}

/* Splits the held full non-root node page: it keeps slots 0 .. mid - 1,
 * a new node takes mid + 1 .. max - 1; the middle body goes to sep and the
 * new page to *right. Both nodes are marked dirty and released. */
static int32_t split_node(int32_t page, char *node, char *sep, int32_t *right)
{
  int32_t file = key_ctx.keyfile, sl = key_ctx.slot_len;
  int32_t mid = key_ctx.mid_slot, max = key_ctx.max_slots;
  char *nb;
  memcpy(sep, node_cslot(node, mid) + KEY_SLOT_PREFIX, (size_t)body_len());
  int32_t st = new_node(right, &nb);
  if (st != 0) {
    dio_touch(file, page, 1);
    return st;
  }
  memcpy(nb + KEY_NODE_SLOTS, node + KEY_NODE_SLOTS + (mid + 1) * sl,
         (size_t)((max - mid - 1) * sl + 4));
  node_set_count(nb, max - mid - 1);
  node_set_count(node, mid);
  clear_from(node, KEY_NODE_SLOTS + mid * sl + 4);
  st = dio_touch(file, *right, 1);
  int32_t st2 = dio_touch(file, page, 1);
  return st != 0 ? st : st2;
}

/* Splits the held full root into two new children; the root keeps the
 * middle slot and stays page 1. */
static int32_t split_root(char *root)
{
  int32_t file = key_ctx.keyfile, sl = key_ctx.slot_len;
  int32_t mid = key_ctx.mid_slot, max = key_ctx.max_slots;
  int32_t lp = 0, rp = 0, st;
  char *lb, *rb;
  char sep[KEY_BODY_MAX];

  if ((st = new_node(&lp, &lb)) != 0) {
    dio_touch(file, KEY_ROOT, 1);
    return st;
  }
  if ((st = new_node(&rp, &rb)) != 0) {
    dio_unget(file, lp, 1);
    if (rp == 0)
      dio_pzdel(file, lp);
    dio_touch(file, KEY_ROOT, 1);
    return st;
  }
  memcpy(lb + KEY_NODE_SLOTS, root + KEY_NODE_SLOTS, (size_t)(mid * sl + 4));
  node_set_count(lb, mid);
  memcpy(rb + KEY_NODE_SLOTS, root + KEY_NODE_SLOTS + (mid + 1) * sl,
         (size_t)((max - mid - 1) * sl + 4));
  node_set_count(rb, max - mid - 1);
  memcpy(sep, node_cslot(root, mid) + KEY_SLOT_PREFIX, (size_t)body_len());
  clear_from(root, KEY_NODE_SLOTS);
  node_set_count(root, 1);
  node_set_child(root, 0, lp);
  put_body(node_slot(root, 0), sep);
  node_set_child(root, 1, rp);

  st = dio_touch(file, lp, 1);
  int32_t st2 = dio_touch(file, rp, 1);
  int32_t st3 = dio_touch(file, KEY_ROOT, 1);
  return st != 0 ? st : st2 != 0 ? st2 : st3;
}

/* Inserts body with right child right at the path position of the current
 * level, splitting upwards as needed. */
static int32_t expand(const char *body_in, int32_t right)
{
  KEY_CURRENCY *ck = key_ctx.curkey;
  int32_t file = key_ctx.keyfile;
  char body[KEY_BODY_MAX];
  char *node;
  int32_t st;
  memcpy(body, body_in, (size_t)body_len());

  for (;;) {
    int32_t level = ck->level;
    int32_t page = ck->path[level].node, pos = ck->path[level].slot;
    if ((st = key_node_get(page, &node, 1)) != 0)
      return st;
    int32_t n = node_count(node);
    if (n >= key_ctx.max_slots) {
      dio_unget(file, page, 1);
      return dberr(S_KEYERR);
    }
    if (pos < 0 || pos > n || (level == 0) != (page == KEY_ROOT)) {
      dio_unget(file, page, 1);
      return dberr(S_BTREE);
    }
    /* An entry added at the end of its leaf (keys arriving in ascending
     * order) tells the field's next unique check to compare the last
     * slots first (key_locate_new; a hint only). */
    if (right == KEY_NO_CHILD)
      ck->right_edge = pos == n;
    /* The opened slot keeps the child pointer that was at pos (its left
     * subtree); the next position gets the new right child. */
    open_slots(node, pos * key_ctx.slot_len, 1);
    put_body(node_slot(node, pos), body);
    node_set_child(node, pos + 1, right);
    if (n + 1 < key_ctx.max_slots)
      return dio_touch(file, page, 1);
    if (page == KEY_ROOT)
      return split_root(node);
    if ((st = split_node(page, node, body, &right)) != 0)
      return st;
    ck->level = (int16_t)(level - 1);
  }
}

int32_t key_insert(int32_t field, const void *value, DBA dba)
{
  int32_t st = key_init(field);
  if (st != 0)
    return st;
  KEY_CURRENCY *ck = key_ctx.curkey;
  st = key_locate_insert(value, dba);
  if (st == 0)
    return dberr(S_KEYEXISTS);
  if (st < 0)
    return st;

  char body[KEY_BODY_MAX];
  memset(body, 0, sizeof(body));
  memcpy(body, &key_ctx.prefix, 2);
  key_valcpy(key_ctx.cfld_ptr, body + 2, (const char *)value);
  memcpy(body + 2 + key_ctx.key_len, &dba, 4);
  st = expand(body, KEY_NO_CHILD);
  if (st != 0)
    return st;
  memcpy(ck->value, body + 2, (size_t)key_ctx.key_len);
  ck->dba = dba;
  key_reset(key_ctx.keyfile);
  ck->status = KEY_ST_RELOCATE;
  return db_status = 0;
}
