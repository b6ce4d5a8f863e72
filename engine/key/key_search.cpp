/*
 * key_search.cpp: locating a value, the first and last entry of a key
 * field, and the ordered scan from a key currency. Descents read nodes
 * without holds; a node pointer is used only until the next cache call.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "key/key.h"
#include "key/key_isearch.h"
#include "key/key_step.h"

static void copy_key_slot(const char *slot)
{
  key_copy_short((char *)db_global.key_slot, slot, (size_t)key_ctx.slot_len);
}

KEY_LOCATE_HINT key_locate_hint = {-1, 0};

/* key_locpos for comparison kind K (key_isearch.h): an integer kind runs
 * search_int<K> inline at every level, CMP_GENERIC node_search's dispatch.
 * Both give the same position at every node (key_isearch.h, rule 1). */
template <int K, bool edge>
static inline int32_t locpos_kind(const void *value, DBA *dba)
{
  KEY_CURRENCY *ck = key_ctx.curkey;
  DBA addr = *dba;
  int32_t level = 0, page = KEY_ROOT, remembered = -1;
  int32_t pos = 0, off, child, st, found, bound = -1;
  char *node;

  key_locate_hint.keyno = -1;
  for (;;) {
    if (level >= ck->max_levels)
      return dberr(S_BTREE);
    if ((st = key_node_fetch(page, &node, &bound)) != 0)
      return st;
    if (node_count(node) == 0) {
      if (level > 0)
        return dberr(S_BTREE);
      ck->path[0].node = KEY_ROOT;
      ck->path[0].slot = 0;
      ck->level = 0;
      ck->status = KEY_ST_NONE;
      return db_status = S_NOTFOUND;
    }
    if (K == CMP_GENERIC)
      found = node_search(node, value, addr, &pos, &off, &child) == 0;
    else
      found = search_int<K, edge>(node, value, addr, &pos, &off, &child) == 0;
    if ((st = key_path_enter(ck, level, page)) != 0)
      return st;
    ck->path[level].slot = (int16_t)pos;
    if (found) {
      copy_key_slot(node_cslot(node, pos));
      if (key_ctx.unique || addr != 0) {
        ck->level = (int16_t)level;
        ck->status = KEY_ST_ON;
        key_found(addr == 0 ? dba : NULL);
        return db_status = 0;
      }
      remembered = level;
    }
    if (child == KEY_NO_CHILD)
      break;
    page = child;
    level++;
  }

  if (remembered >= 0) {
    ck->level = (int16_t)remembered;
    ck->status = KEY_ST_ON;
    key_found(dba);
    return db_status = 0;
  }
  copy_key_slot(node_cslot(node, pos > 0 ? pos - 1 : 0));
  ck->level = (int16_t)level;
  ck->status = KEY_ST_BETWEEN;
  /* The searched place, not the neighbour, is what a re-location needs. */
  memcpy(ck->value, value, (size_t)key_ctx.key_len);
  ck->dba = addr;
  key_locate_hint.keyno = key_ctx.keyno;
  key_locate_hint.api_calls = db_global.api_calls;
  return db_status = S_NOTFOUND;
}

/* key_locpos for the field's kind; edge: every node's last slot is
 * compared first, which never changes a result (key_isearch.h). */
template <bool edge>
static inline int32_t locpos_dispatch(const void *value, DBA *dba)
{
  switch (key_ctx.int_kind) {
  case CMP_I32:
    return locpos_kind<CMP_I32, edge>(value, dba);
  case CMP_U32:
    return locpos_kind<CMP_U32, edge>(value, dba);
  case CMP_I16:
    return locpos_kind<CMP_I16, edge>(value, dba);
  case CMP_U16:
    return locpos_kind<CMP_U16, edge>(value, dba);
  default:
    return locpos_kind<CMP_GENERIC, false>(value, dba);
  }
}

int32_t key_locpos(const void *value, DBA *dba)
{
  return locpos_dispatch<false>(value, dba);
}

/* key_locpos comparing every node's last slot first. */
static __attribute__((noinline)) int32_t locpos_edge(const void *value, DBA *dba)
{
  return locpos_dispatch<true>(value, dba);
}

int32_t key_locate_new(const void *value, DBA *dba)
{
  /* Each descent stays one function (a tail call from here). */
  if (key_ctx.curkey->right_edge)
    return locpos_edge(value, dba);
  return key_locpos(value, dba);
}

int32_t key_locate_insert(const void *value, DBA dba)
{
  KEY_CURRENCY *ck = key_ctx.curkey;
  /* A unique field has no entry equal in value to one that was not found,
   * so the address never decides a comparison: the descent for (value,
   * dba) takes the path the search for value alone just took. */
  if (key_ctx.unique && key_locate_hint.keyno == key_ctx.keyno &&
      key_locate_hint.api_calls == db_global.api_calls &&
      ck->status == KEY_ST_BETWEEN && ck->dba == 0 &&
      memcmp(ck->value, value, (size_t)key_ctx.key_len) == 0) {
    key_locate_hint.keyno = -1;
    ck->dba = dba;
    return db_status = S_NOTFOUND;
  }
  DBA d = dba;
  return key_locpos(value, &d);
}

/* First position whose slot prefix is >= prefix (above = 0) or > prefix
 * (above = 1) among the n slots of node. */
static int32_t prefix_bound(const char *node, int32_t n, int32_t above)
{
  int32_t lo = 0, hi = n;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    int16_t p = slot_prefix(node_cslot(node, mid));
    if (above ? p <= key_ctx.prefix : p < key_ctx.prefix)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int32_t key_boundary(int32_t kind, DBA *dba)
{
  KEY_CURRENCY *ck = key_ctx.curkey;
  if (kind != KEY_FIRST && kind != KEY_LAST) {
    ck->status = KEY_ST_UNSET;
    return db_status = 0;
  }
  key_locate_hint.keyno = -1;
  int32_t level = 0, page = KEY_ROOT, remembered = -1, st, bound = -1;
  char *node;
  ck->status = KEY_ST_BETWEEN;
  for (;;) {
    if (level >= ck->max_levels)
      return dberr(S_BTREE);
    if ((st = key_node_read(page, &node, &bound)) != 0)
      return st;
    int32_t n = node_count(node);
    if (n == 0) {
      if (level > 0)
        return dberr(S_BTREE);
      break;
    }
    int32_t p, next;
    if (kind == KEY_FIRST) {
      p = prefix_bound(node, n, 0);
      next = p;
    } else {
      p = prefix_bound(node, n, 1) - 1;
      next = p + 1;
    }
    if ((st = key_path_enter(ck, level, page)) != 0)
      return st;
    ck->path[level].slot = (int16_t)(p < 0 ? 0 : p);
    if (p >= 0 && p < n && slot_prefix(node_cslot(node, p)) == key_ctx.prefix) {
      remembered = level;
      copy_key_slot(node_cslot(node, p));
    }
    int32_t child = node_child(node, next);
    if (child == KEY_NO_CHILD)
      break;
    page = child;
    level++;
  }
  if (remembered < 0) {
    ck->level = 0;
    ck->status = KEY_ST_NONE;
    return db_status = S_NOTFOUND;
  }
  ck->level = (int16_t)remembered;
  key_found(dba);
  ck->status = KEY_ST_RELOCATE;
  return db_status = 0;
}

/* The entry at the position of ck (level, slot), already copied into
 * key_slot by the caller: on this field's prefix it becomes current. */
static int32_t take_answer(KEY_CURRENCY *ck, int32_t level, DBA *dba)
{
  ck->level = (int16_t)level;
  if (slot_prefix((const char *)db_global.key_slot) != key_ctx.prefix) {
    ck->status = KEY_ST_NONE;
    return db_status = S_NOTFOUND;
  }
  key_found(dba);
  ck->status = KEY_ST_ON;
  return db_status = 0;
}

int32_t key_scan(int32_t direction, DBA *dba)
{
  KEY_CURRENCY *ck = key_ctx.curkey;
  int32_t next = direction == KEY_NEXT;
  int32_t st, bound = -1, stepped = 0;
  char *node;

  key_locate_hint.keyno = -1;
  switch (ck->status) {
  case KEY_ST_NONE:
  case KEY_ST_UNSET:
    return key_boundary(next ? KEY_FIRST : KEY_LAST, dba);
  case KEY_ST_RELOCATE: {
    DBA was = ck->dba, d = was;
    char value[KEY_MAX_LEN];
    memcpy(value, ck->value, (size_t)key_ctx.key_len);
    st = key_locpos(value, &d);
    if (st < 0)
      return st;
    if (st == 0 && next) {
      /* A remembered place without address lay between entries: the entry
       * found there now is itself the next one. */
      if (was == 0)
        return take_answer(ck, ck->level, dba);
      ck->path[ck->level].slot++;
    }
    if (ck->status == KEY_ST_NONE)
      return db_status = S_NOTFOUND;
    break;
  }
  case KEY_ST_ON: {
    /* Leaf step (key_step.h): the neighbouring slot of the remembered
     * leaf, without the node read. */
    DBA unused = 0;
    if (key_leaf_step(next, dba != NULL ? dba : &unused, &st))
      return st;
    if (next) {
      ck->path[ck->level].slot++;
      stepped = 1;
    }
    break;
  }
  default:
    break;
  }

  int32_t level = ck->level;
  if (level < 0 || level >= ck->max_levels)
    return dberr(S_BTREE);
  if ((st = key_node_read(ck->path[level].node, &node, &bound)) != 0) {
    /* A refused read (-24 in shared mode, an I/O error) leaves the
     * position where it was, so that the next step after the lock is
     * taken returns the entry that follows, not the one after it. */
    if (stepped)
      ck->path[level].slot--;
    return st;
  }
  int32_t n = node_count(node);
  int32_t p = ck->path[level].slot;
  if (p < 0 || p > n)
    return dberr(S_BTREE);
  int32_t child = node_child(node, p);

  if (child == KEY_NO_CHILD) {
    if (!next)
      p--;
    while (next ? p >= n : p < 0) {
      if (level == 0) {
        ck->level = 0;
        ck->status = KEY_ST_NONE;
        return db_status = S_NOTFOUND;
      }
      level--;
      if ((st = key_node_read(ck->path[level].node, &node, &bound)) != 0)
        return st;
      n = node_count(node);
      p = ck->path[level].slot;
      if (!next)
        p--;
      if (p < -1 || p > n)
        return dberr(S_BTREE);
    }
  } else {
    int32_t page = child;
    for (;;) {
      level++;
      if (level >= ck->max_levels)
        return dberr(S_BTREE);
      if ((st = key_node_read(page, &node, &bound)) != 0)
        return st;
      n = node_count(node);
      if (n == 0)
        return dberr(S_BTREE);
      p = next ? 0 : n;
      if ((st = key_path_enter(ck, level, page)) != 0)
        return st;
      ck->path[level].slot = (int16_t)p;
      int32_t c = node_child(node, p);
      if (c == KEY_NO_CHILD)
        break;
      page = c;
    }
    if (!next)
      p = n - 1;
  }
  ck->path[level].slot = (int16_t)p;
  copy_key_slot(node_cslot(node, p));
  /* A leaf read just now through the key hint is remembered for the next
   * step (key.h, Decisions: leaf step). */
  PAGE_ENTRY *leaf = db_global.last_key_page;
  if (node_child(node, p) == KEY_NO_CHILD && leaf != NULL && leaf->buf == node) {
    ck->leaf_pg = leaf;
    ck->leaf_gen = db_cache.gen;
    ck->leaf_level = (int16_t)level;
  }
  /* The record of an entry a few steps ahead on this leaf is likely read
   * soon (a scan reads each record): its slot is fetched into the
   * processor's cache meanwhile. This only hints the processor; nothing is
   * counted or changed. */
  int32_t ahead = next ? p + KEY_PREFETCH_AHEAD : p - KEY_PREFETCH_AHEAD;
  if (child == KEY_NO_CHILD && ahead >= 0 && ahead < n)
    dio_prefetch_slot(slot_dba(node_cslot(node, ahead)));
  return take_answer(ck, level, dba);
}
