/*
 * key_step.h: the leaf step of the ordered scan, inline for d_keynext and
 * d_keyprev (key_api.cpp) and for key_scan (key_search.cpp), which share
 * this one definition.
 *
 * Design note
 *   What it owns: nothing of its own. It reads the key currency's
 *   remembered leaf (KEY_CURRENCY leaf_pg, leaf_gen, leaf_level, set by
 *   key_scan) and takes the neighbouring slot of that leaf without a node
 *   read (key.h, Decisions: leaf step).
 *   Invariants it relies on:
 *     1. At the cache generation (db_cache.gen) the leaf was read at, the
 *        entry leaf_pg still holds that page of that file, unchanged, and
 *        page zero (the bound key_node_read checks) is unchanged (the
 *        cache's invariant 13): the node read it skips would return the
 *        same buffer and refuse nothing but the shared-mode read rule,
 *        which the step applies itself (dio_key_hit_read).
 *     2. dio_key_hit_read counts exactly the hit the skipped dio_get
 *        counts (tag, file and pool counters, referenced mark, descriptor
 *        use) and sets the key hint to the entry as that read does.
 *     3. The step writes what the full step writes: the path slot, the
 *        whole slot into key_slot, the currency's value, address and
 *        status, db_status, and the end of the last locate (the insertion
 *        reuse of key_locate_insert ends with any scan).
 *   Anything else (another status, level or page, a step off either end
 *   of the leaf, any cache change) is left to key_scan's full step.
 */
#ifndef HYDB_KEY_STEP_H
#define HYDB_KEY_STEP_H

#include <stdint.h>
#include <string.h>

#include "frame.h"
#include "cache/dio.h"
#include "key/key.h"

/* How many entries ahead the scan asks for the record's slot. */
enum { KEY_PREFETCH_AHEAD = 2 };

/* Copies len bytes (len > 0) from src to dst, inline for the short lengths
 * of key values and slots (one or two overlapping moves of 4, 8 or 16
 * bytes), through memcpy beyond 32. */
static inline __attribute__((always_inline)) void key_copy_short(char *dst, const char *src,
                                                                size_t len)
{
  if (len >= 8 && len <= 16) {
    uint64_t a, b;
    memcpy(&a, src, 8);
    memcpy(&b, src + len - 8, 8);
    memcpy(dst, &a, 8);
    memcpy(dst + len - 8, &b, 8);
  } else if (len >= 4 && len < 8) {
    uint32_t a, b;
    memcpy(&a, src, 4);
    memcpy(&b, src + len - 4, 4);
    memcpy(dst, &a, 4);
    memcpy(dst + len - 4, &b, 4);
  } else if (len > 16 && len <= 32) {
    char a[16], b[16];
    memcpy(a, src, 16);
    memcpy(b, src + len - 16, 16);
    memcpy(dst, a, 16);
    memcpy(dst + len - 16, b, 16);
  } else {
    memcpy(dst, src, len);
  }
}

/* key_node_read (key.h), inline for the descent of key_locpos, which
 * reads one node per level; key_node_read is this same definition. */
static inline __attribute__((always_inline)) int32_t key_node_fetch(int32_t page, char **node,
                                                                    int32_t *next)
{
  int32_t file = key_ctx.keyfile;
  /* A loaded page zero gives its bound without the call (and then
   * dio_pznext would load nothing and report nothing). */
  if (*next < 0 && (*next = dio_pznext_loaded(file)) == 0) {
    int32_t st = dio_pznext((int16_t)file, next);
    if (st != 0) {
      *next = -1;
      return st;
    }
  }
  if (page < KEY_ROOT || page >= *next)
    return dberr(S_BTREE);
  int32_t st = dio_get(file, page, node, 0);
  if (st != 0)
    return st;
  int32_t n = node_count(*node);
  if (n < 0 || n > key_ctx.max_slots)
    return dberr(S_BTREE);
  return 0;
}

/* The leaf step of key_scan for the current search context: when the
 * field is on an entry (status 1) of the leaf its last scan remembered, at
 * the generation that leaf was read at, and the neighbouring slot in
 * direction next (1: KEY_NEXT, 0: KEY_PREV) lies on that leaf, takes it
 * exactly as the full step would (invariants above) and returns 1 with
 * the step's status in *st: 0 (status 1, *dba the entry's address), 2
 * (the slot belongs to another key field: status -1) or -24 (shared mode,
 * no read lock; the position is kept). Returns 0, changing nothing, when
 * the full step is needed. */
static inline __attribute__((always_inline)) int32_t key_leaf_step(int32_t next, DBA *dba,
                                                                   int32_t *st)
{
  KEY_CURRENCY *ck = key_ctx.curkey;
  if (ck->status != KEY_ST_ON || ck->leaf_gen != db_cache.gen)
    return 0;
  PAGE_ENTRY *pg = ck->leaf_pg;
  int32_t level = ck->level;
  if (ck->leaf_level != level || pg->page != ck->path[level].node ||
      pg->file != key_ctx.keyfile)
    return 0;
  const char *node = pg->buf;
  int32_t n = node_count(node);
  int32_t p = ck->path[level].slot + (next ? 1 : -1);
  if (p < 0 || p >= n)
    return 0;
  key_locate_hint.keyno = -1;
  if ((*st = dio_key_hit_read(pg, key_ctx.keyfile)) != 0)
    return 1;
  ck->path[level].slot = (int16_t)p;
  const char *slot = node_cslot(node, p);
  key_copy_short((char *)db_global.key_slot, slot, (size_t)key_ctx.slot_len);
  int32_t ahead = next ? p + KEY_PREFETCH_AHEAD : p - KEY_PREFETCH_AHEAD;
  if (ahead >= 0 && ahead < n)
    dio_prefetch_slot(slot_dba(node_cslot(node, ahead)));
  if (slot_prefix(slot) != key_ctx.prefix) {
    ck->status = KEY_ST_NONE;
    *st = db_status = S_NOTFOUND;
    return 1;
  }
  key_copy_short(ck->value, slot + KEY_SLOT_VALUE, (size_t)key_ctx.key_len);
  ck->dba = slot_dba(slot);
  *dba = ck->dba;
  ck->status = KEY_ST_ON;
  *st = db_status = 0;
  return 1;
}

#endif
