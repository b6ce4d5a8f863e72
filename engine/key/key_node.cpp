/*
 * key_node.cpp: the node format (accessors, slot shifting), the ordering
 * of entries and the binary search within one node.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "compare.h"
#include "key/key.h"

int32_t node_count(const char *node)
{
  int16_t n;
  memcpy(&n, node + KEY_NODE_COUNT, 2);
  return n;
}

void node_set_count(char *node, int32_t n)
{
  int16_t v = (int16_t)n;
  memcpy(node + KEY_NODE_COUNT, &v, 2);
}

int32_t node_child(const char *node, int32_t p)
{
  int32_t c;
  memcpy(&c, node + KEY_NODE_SLOTS + p * key_ctx.slot_len, 4);
  return c;
}

void node_set_child(char *node, int32_t p, int32_t page)
{
  memcpy(node + KEY_NODE_SLOTS + p * key_ctx.slot_len, &page, 4);
}

char *node_slot(char *node, int32_t p)
{
  return node + KEY_NODE_SLOTS + p * key_ctx.slot_len;
}

const char *node_cslot(const char *node, int32_t p)
{
  return node + KEY_NODE_SLOTS + p * key_ctx.slot_len;
}

int16_t slot_prefix(const char *slot)
{
  int16_t p;
  memcpy(&p, slot + KEY_SLOT_PREFIX, 2);
  return p;
}

DBA slot_dba(const char *slot)
{
  DBA d;
  memcpy(&d, slot + KEY_SLOT_VALUE + key_ctx.key_len, 4);
  return d;
}

int32_t keycmp(const void *value, const char *slot, DBA dba)
{
  int16_t sp = slot_prefix(slot);
  if (key_ctx.prefix != sp)
    return key_ctx.prefix < sp ? -1 : 1;
  int32_t c = fldcmp(key_ctx.cfld_ptr, value, slot + KEY_SLOT_VALUE);
  if (c != 0 || dba == 0)
    return c;
  return ADDRcmp(&dba, slot + KEY_SLOT_VALUE + key_ctx.key_len);
}

int32_t node_search(const char *node, const void *value, DBA dba,
                    int32_t *pos, int32_t *offset, int32_t *child)
{
  int32_t lo = 0, hi = node_count(node) - 1, mid = 0, c = -1;
  while (hi >= lo) {
    mid = (lo + hi) / 2;
    c = keycmp(value, node_cslot(node, mid), dba);
    if (c < 0)
      hi = mid - 1;
    else if (c > 0)
      lo = mid + 1;
    else
      break;
  }
  int32_t p = mid;
  if (c == 0) {
    if (!key_ctx.unique && dba == 0)
      while (p > 0 && keycmp(value, node_cslot(node, p - 1), 0) == 0)
        p--;
  } else if (c > 0) {
    p = mid + 1;
  }
  *pos = p;
  *offset = p * key_ctx.slot_len;
  *child = node_child(node, p);
  return c == 0 ? 0 : 2;
}

void open_slots(char *node, int32_t offset, int32_t count)
{
  int32_t n = node_count(node);
  char *from = node + KEY_NODE_SLOTS + offset;
  int32_t len = n * key_ctx.slot_len + 4 - offset;
  memmove(from + count * key_ctx.slot_len, from, (size_t)len);
  node_set_count(node, n + count);
}

void close_slots(char *node, int32_t offset, int32_t count)
{
  int32_t n = node_count(node);
  int32_t shift = count * key_ctx.slot_len;
  char *to = node + KEY_NODE_SLOTS + offset;
  int32_t len = n * key_ctx.slot_len + 4 - offset - shift;
  memmove(to, to + shift, (size_t)len);
  /* The bytes behind the new final pointer are cleared so that a node
   * never carries stale slots. */
  memset(node + KEY_NODE_SLOTS + (n - count) * key_ctx.slot_len + 4, 0,
         (size_t)shift);
  node_set_count(node, n - count);
}

void key_found(DBA *dba)
{
  const char *slot = (const char *)db_global.key_slot;
  KEY_CURRENCY *ck = key_ctx.curkey;
  memcpy(ck->value, slot + KEY_SLOT_VALUE, (size_t)key_ctx.key_len);
  memcpy(&ck->dba, slot + KEY_SLOT_VALUE + key_ctx.key_len, 4);
  if (dba != NULL)
    *dba = ck->dba;
}

int32_t key_node_get(int32_t page, char **node, int32_t hold)
{
  int32_t file = key_ctx.keyfile;
  int32_t next = 0;
  int32_t st = dio_pznext((int16_t)file, &next);
  if (st != 0)
    return st;
  if (page < KEY_ROOT || page >= next)
    return dberr(S_BTREE);
  st = dio_get(file, page, node, hold);
  if (st != 0)
    return st;
  int32_t n = node_count(*node);
  if (n < 0 || n > key_ctx.max_slots) {
    if (hold)
      dio_unget(file, page, 1);
    return dberr(S_BTREE);
  }
  return 0;
}
