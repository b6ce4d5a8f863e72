/*
 * key_delete.cpp: deletion of one entry, with replacement from the
 * leftmost leaf of the right subtree, borrowing from a sibling, merging and
 * root collapse. At most three pages are held at a time: the node, its
 * parent and the sibling.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"

static void clear_from(char *node, int32_t from)
{
  int32_t end = KEY_NODE_SLOTS + key_ctx.max_slots * key_ctx.slot_len + 4;
  if (from < end)
    memset(node + from, 0, (size_t)(end - from));
}

/* Copies the body (prefix, value, address) of slot src over that of dst. */
static void copy_body(char *dst, const char *src)
{
  memcpy(dst + KEY_SLOT_PREFIX, src + KEY_SLOT_PREFIX,
         (size_t)(key_ctx.slot_len - KEY_SLOT_PREFIX));
}

/* Empties a node that is about to be freed. */
static void empty_node(char *node)
{
  clear_from(node, KEY_NODE_SLOTS);
  node_set_count(node, 0);
  node_set_child(node, 0, KEY_NO_CHILD);
}

static int32_t first_error(int32_t a, int32_t b)
{
  return a != 0 ? a : b;
}

/* Rebalances after a removal left the held node (page, level) under
 * mid_slot entries; parent and sibling are read with holds here. On return
 * every hold is released; *up is set when a merge removed a separator
 * from the parent, which is then still held at *parent_out and must be
 * treated at position *sep_out. */
static int32_t rebalance(int32_t level, int32_t page, char *node, int32_t *up,
                         char **parent_out, int32_t *sep_out)
{
  KEY_CURRENCY *ck = key_ctx.curkey;
  int32_t file = key_ctx.keyfile, sl = key_ctx.slot_len;
  int32_t ppage = ck->path[level - 1].node, ppos = ck->path[level - 1].slot;
  char *parent, *sib;
  int32_t st;
  *up = 0;
  if ((st = key_node_get(ppage, &parent, 1)) != 0) {
    dio_touch(file, page, 1);
    return st;
  }
  int32_t pn = node_count(parent);
  if (pn < 1 || ppos < 0 || ppos > pn || node_child(parent, ppos) != page) {
    dio_unget(file, ppage, 1);
    dio_touch(file, page, 1);
    return dberr(S_BTREE);
  }
  int32_t sep = ppos == pn ? ppos - 1 : ppos;
  int32_t sp = node_child(parent, ppos == pn ? ppos - 1 : ppos + 1);
  int32_t alias = ppage == page || sp == page;
  for (int32_t l = 0; l < level; l++)
    alias |= ck->path[l].node == sp;
  if (alias) {
    /* The sibling is the node itself or on its path (or the parent is the
     * node): merging or borrowing would shift slots within a page that is
     * changed as two. */
    dio_unget(file, ppage, 1);
    dio_touch(file, page, 1);
    return dberr(S_BTREE);
  }
  if ((st = key_node_get(sp, &sib, 1)) != 0) {
    dio_unget(file, ppage, 1);
    dio_touch(file, page, 1);
    return st;
  }
  int32_t lp = ppos == pn ? sp : page, rp = ppos == pn ? page : sp;
  char *lb = ppos == pn ? sib : node, *rb = ppos == pn ? node : sib;
  int32_t f = node_count(lb), g = node_count(rb);
  char *sepslot = node_slot(parent, sep);

  if (f + g + 1 >= key_ctx.max_slots) {
    if (f + 1 < g) {
      /* The separator closes left; right's first entry separates anew. */
      copy_body(node_slot(lb, f), sepslot);
      node_set_child(lb, f + 1, node_child(rb, 0));
      node_set_count(lb, f + 1);
      copy_body(sepslot, node_cslot(rb, 0));
      close_slots(rb, 0, 1);
    } else if (g + 1 < f) {
      /* The separator opens right; left's last entry separates anew. */
      open_slots(rb, 0, 1);
      node_set_child(rb, 0, node_child(lb, f));
      copy_body(node_slot(rb, 0), sepslot);
      copy_body(sepslot, node_cslot(lb, f - 1));
      node_set_count(lb, f - 1);
      clear_from(lb, KEY_NODE_SLOTS + (f - 1) * sl + 4);
    }
    st = dio_touch(file, lp, 1);
    st = first_error(st, dio_touch(file, rp, 1));
    return first_error(st, dio_touch(file, ppage, 1));
  }

  if (level == 1 && pn == 1) {
    /* The root absorbs both children: the tree loses one level. */
    char sepb[KEY_BODY_MAX + 4];
    int32_t blen = sl < (int32_t)sizeof(sepb) ? sl : (int32_t)sizeof(sepb);
    memcpy(sepb, sepslot, (size_t)blen);
    clear_from(parent, KEY_NODE_SLOTS);
    memcpy(parent + KEY_NODE_SLOTS, lb + KEY_NODE_SLOTS, (size_t)(f * sl + 4));
    memcpy(node_slot(parent, f) + KEY_SLOT_PREFIX, sepb + KEY_SLOT_PREFIX,
           (size_t)(blen - KEY_SLOT_PREFIX));
    memcpy(parent + KEY_NODE_SLOTS + (f + 1) * sl, rb + KEY_NODE_SLOTS,
           (size_t)(g * sl + 4));
    node_set_count(parent, f + 1 + g);
    empty_node(lb);
    empty_node(rb);
    st = dio_touch(file, lp, 1);
    st = first_error(st, dio_touch(file, rp, 1));
    st = first_error(st, dio_touch(file, ppage, 1));
    if (st != 0)
      return st;
    if ((st = dio_pzdel(file, lp)) != 0)
      return st;
    return dio_pzdel(file, rp);
  }

  /* Merge left, the separator and right into right; left is freed and the
   * separator leaves the parent. */
  open_slots(rb, 0, f + 1);
  memcpy(rb + KEY_NODE_SLOTS, lb + KEY_NODE_SLOTS, (size_t)(f * sl + 4));
  copy_body(node_slot(rb, f), sepslot);
  empty_node(lb);
  st = dio_touch(file, lp, 1);
  st = first_error(st, dio_touch(file, rp, 1));
  if (st == 0)
    st = dio_pzdel(file, lp);
  if (st != 0) {
    dio_touch(file, ppage, 1);
    return st;
  }
  *up = 1;
  *parent_out = parent;
  *sep_out = sep;
  return 0;
}

/* Removes the entry at the current path position of the current key
 * field. */
static int32_t node_remove(void)
{
  KEY_CURRENCY *ck = key_ctx.curkey;
  int32_t file = key_ctx.keyfile;
  int32_t level = ck->level;
  int32_t page = ck->path[level].node, pos = ck->path[level].slot;
  char *node;
  int32_t st = key_node_get(page, &node, 1);
  if (st != 0)
    return st;
  if (pos < 0 || pos >= node_count(node)) {
    dio_unget(file, page, 1);
    return dberr(S_BTREE);
  }

  int32_t right = node_child(node, pos + 1);
  if (right != KEY_NO_CHILD) {
    /* Internal entry: the leftmost entry of its right subtree replaces it,
     * and that leaf entry is removed instead. */
    char *leaf = NULL;
    int32_t lv = level, pg = right;
    ck->path[level].slot = (int16_t)(pos + 1);
    for (;;) {
      lv++;
      if (lv >= ck->max_levels) {
        dio_unget(file, page, 1);
        return dberr(S_BTREE);
      }
      if ((st = key_node_get(pg, &leaf, 0)) != 0) {
        dio_unget(file, page, 1);
        return st;
      }
      if ((st = key_path_enter(ck, lv, pg)) != 0) {
        dio_unget(file, page, 1);
        return st;
      }
      ck->path[lv].slot = 0;
      if (node_count(leaf) == 0) {
        dio_unget(file, page, 1);
        return dberr(S_BTREE);
      }
      int32_t c = node_child(leaf, 0);
      if (c == KEY_NO_CHILD)
        break;
      pg = c;
    }
    copy_body(node_slot(node, pos), node_cslot(leaf, 0));
    if ((st = dio_touch(file, page, 1)) != 0)
      return st;
    level = lv;
    page = pg;
    pos = 0;
    if ((st = key_node_get(page, &node, 1)) != 0)
      return st;
  }

  for (;;) {
    close_slots(node, pos * key_ctx.slot_len, 1);
    if (level == 0 || node_count(node) >= key_ctx.mid_slot)
      return dio_touch(file, page, 1);
    int32_t up = 0, sep = 0;
    char *parent = NULL;
    if ((st = rebalance(level, page, node, &up, &parent, &sep)) != 0 || !up)
      return st;
    level--;
    page = ck->path[level].node;
    node = parent;
    pos = sep;
  }
}

int32_t key_delete(int32_t field, const void *value, DBA dba)
{
  int32_t st = key_init(field);
  if (st != 0)
    return st;
  KEY_CURRENCY *ck = key_ctx.curkey;
  DBA d = dba;
  st = key_locpos(value, &d);
  if (st != 0)
    return st;
  if ((st = node_remove()) != 0)
    return st;
  key_valcpy(key_ctx.cfld_ptr, ck->value, (const char *)value);
  ck->dba = dba;
  key_reset(key_ctx.keyfile);
  ck->status = KEY_ST_RELOCATE;
  return db_status = 0;
}
