/*
 * key_node.cpp: the node format (accessors, slot shifting), the ordering
 * of entries and the binary search within one node.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "compare/compare.h"
#include "key/key.h"
#include "key/key_isearch.h"
#include "key/key_step.h"

// Orders by prefix, then value, then address; a negative result means the searched key sorts
// before the slot. With dba 0 the address is left out, so every entry of an equal value compares
// as 0.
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

static int32_t cmp_kind(const FIELD_DEF *fld)
{
  // A second dimension, like a missing definition, falls back to keycmp.
  if (fld == NULL || fld->fld_dims[1] != 0)
    return CMP_GENERIC;
  int32_t uns = (fld->fld_flags & 0x04) != 0;
  switch (fld->fld_type) {
  case 'i':
  case 'l':
    /* The specialised searches read the address right after 4 (2) value
     * bytes. */
    if (fld->fld_dims[0] != 0 || fld->fld_len != 4)
      return CMP_GENERIC;
    return uns ? CMP_U32 : CMP_I32;
  case 's':
    if (fld->fld_dims[0] != 0 || fld->fld_len != 2)
      return CMP_GENERIC;
    return uns ? CMP_U16 : CMP_I16;
  case 'c':
    /* fldcmp compares such a field with strncmp over fld_len bytes; a
     * country table (even one activated later) or unsigned characters take
     * other routes. */
    if (fld->fld_dims[0] == 0 || uns || fld->fld_len <= 0 ||
        (db_global.ctbl_active && db_global.ctbl != NULL))
      return CMP_GENERIC;
    return CMP_STR;
  default:
    return CMP_GENERIC;
  }
}

// CMP_STR is turned into CMP_GENERIC because that choice also depends on the country table, which
// can be activated later. node_search therefore works it out again on each call, while an integer
// kind can be kept.
int32_t key_int_kind(const FIELD_DEF *fld)
{
  int32_t k = cmp_kind(fld);
  return k == CMP_STR ? CMP_GENERIC : k;
}

/* Sign of the comparison of two scalars of type T read at any alignment. */
template <typename T>
static inline int32_t scalar_cmp(const void *a, const void *b)
{
  T x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  // Subtracting could overflow, for example with INT32_MIN and 1; two comparisons give -1, 0 or 1
  // for every pair.
  return (x > y) - (x < y);
}

/* The sign ADDRcmp gives: file part, then slot part. */
static inline int32_t addr_sign(DBA x, const char *b)
{
  DBA y;
  memcpy(&y, b, 4);
  uint32_t fx = x >> 24, fy = y >> 24;
  if (fx != fy)
    return fx < fy ? -1 : 1;
  uint32_t sx = x & 0xFFFFFFu, sy = y & 0xFFFFFFu;
  return (sx > sy) - (sx < sy);
}

/* keycmp for kind K (a specialised kind); only the sign is meaningful. */
template <int K>
static inline int32_t kind_cmp(const void *value, const char *slot, DBA dba)
{
  int16_t sp;
  memcpy(&sp, slot + KEY_SLOT_PREFIX, 2);
  if (key_ctx.prefix != sp)
    return key_ctx.prefix < sp ? -1 : 1;
  const char *v = slot + KEY_SLOT_VALUE;
  int32_t c;
  if (K == CMP_I32)
    c = scalar_cmp<int32_t>(value, v);
  else if (K == CMP_U32)
    c = scalar_cmp<uint32_t>(value, v);
  else if (K == CMP_I16)
    c = scalar_cmp<int16_t>(value, v);
  else if (K == CMP_U16)
    c = scalar_cmp<uint16_t>(value, v);
  else if (K == CMP_STR)
    c = strncmp((const char *)value, v, (size_t)key_ctx.cfld_ptr->fld_len);
  else
    c = keycmp(value, slot, 0);
  if (c != 0 || dba == 0)
    return c;
  return addr_sign(dba, v + key_ctx.key_len);
}

// Binary search that stops at the first equal slot it probes. Returns 0 when found and 2 when not;
// in both cases *pos, *offset and *child are set, so a descent can go on from the result.
template <int K>
static int32_t search_kind(const char *node, const void *value, DBA dba,
                           int32_t *pos, int32_t *offset, int32_t *child)
{
  const int32_t slot_len = key_ctx.slot_len;
  const char *slots = node + KEY_NODE_SLOTS;
  // These start values make an empty node come out as position 0, not found.
  int32_t lo = 0, hi = node_count(node) - 1, mid = 0, c = -1;
  while (hi >= lo) {
    mid = (lo + hi) / 2;
    c = K == CMP_GENERIC ? keycmp(value, slots + mid * slot_len, dba)
                         : kind_cmp<K>(value, slots + mid * slot_len, dba);
    if (c < 0)
      hi = mid - 1;
    else if (c > 0)
      lo = mid + 1;
    else
      break;
  }
  // Without a match the last probe decides the place: mid if the key was below it, mid + 1 if
  // above. Among 10, 20, 30, a search for 25 probes 20, then 30, and ends at 2; a search for 35
  // ends at 3, behind the last slot.
  int32_t p = mid;
  if (c == 0) {
    // The probe may have hit any of several equal entries, so it steps back to the leftmost one in
    // this node.
    if (!key_ctx.unique && dba == 0)
      while (p > 0 && (K == CMP_GENERIC ? keycmp(value, slots + (p - 1) * slot_len, 0)
                                        : kind_cmp<K>(value, slots + (p - 1) * slot_len, 0)) == 0)
        p--;
  } else if (c > 0) {
    p = mid + 1;
  }
  *pos = p;
  *offset = p * slot_len;
  // A slot begins with its left child pointer. For p equal to the count this reads the final
  // pointer stored behind the last slot.
  memcpy(child, slots + p * slot_len, 4);
  return c == 0 ? 0 : 2;
}


int32_t node_search(const char *node, const void *value, DBA dba,
                    int32_t *pos, int32_t *offset, int32_t *child)
{
  switch (key_ctx.int_kind != CMP_GENERIC ? key_ctx.int_kind : cmp_kind(key_ctx.cfld_ptr)) {
  case CMP_I32:
    return search_int<CMP_I32>(node, value, dba, pos, offset, child);
  case CMP_U32:
    return search_int<CMP_U32>(node, value, dba, pos, offset, child);
  case CMP_I16:
    return search_int<CMP_I16>(node, value, dba, pos, offset, child);
  case CMP_U16:
    return search_int<CMP_U16>(node, value, dba, pos, offset, child);
  case CMP_STR:
    return search_kind<CMP_STR>(node, value, dba, pos, offset, child);
  default:
    return search_kind<CMP_GENERIC>(node, value, dba, pos, offset, child);
  }
}

// offset is in bytes, count in slots; the node must have room for them. The opened bytes keep
// their old contents, and expand relies on that for the left child pointer.
void open_slots(char *node, int32_t offset, int32_t count)
{
  int32_t n = node_count(node);
  char *from = node + KEY_NODE_SLOTS + offset;
  // The 4 bytes are the final child pointer, which moves too. With 3 slots of 24 bytes and offset
  // 24, 52 bytes move: two slots and the pointer.
  int32_t len = n * key_ctx.slot_len + 4 - offset;
  memmove(from + count * key_ctx.slot_len, from, (size_t)len);
  node_set_count(node, n + count);
}

// Each removed slot takes its left child pointer with it; the pointer behind the removed range
// moves down to offset.
void close_slots(char *node, int32_t offset, int32_t count)
{
  int32_t n = node_count(node);
  int32_t shift = count * key_ctx.slot_len;
  char *to = node + KEY_NODE_SLOTS + offset;
  // With 3 slots of 24 bytes, offset 24 and count 1, this is 28 bytes: the last slot and the final
  // pointer.
  int32_t len = n * key_ctx.slot_len + 4 - offset - shift;
  memmove(to, to + shift, (size_t)len);
  /* The bytes behind the new final pointer are cleared so that a node
   * never carries stale slots. */
  memset(node + KEY_NODE_SLOTS + (n - count) * key_ctx.slot_len + 4, 0,
         (size_t)shift);
  node_set_count(node, n - count);
}

// Makes the entry in key_slot current, so the caller must have copied the slot there first. dba
// may be NULL when the caller already knows the address.
void key_found(DBA *dba)
{
  const char *slot = (const char *)db_global.key_slot;
  KEY_CURRENCY *ck = key_ctx.curkey;
  key_copy_short(ck->value, slot + KEY_SLOT_VALUE, (size_t)key_ctx.key_len);
  memcpy(&ck->dba, slot + KEY_SLOT_VALUE + key_ctx.key_len, 4);
  if (dba != NULL)
    *dba = ck->dba;
}

int32_t key_node_get(int32_t page, char **node, int32_t hold)
{
  int32_t file = key_ctx.keyfile;
  // A loaded value of 0 means the page bound has to be obtained through dio_pznext.
  int32_t next = dio_pznext_loaded(file), st;
  if (next == 0 && (st = dio_pznext((int16_t)file, &next)) != 0)
    return st;
  if (page < KEY_ROOT || page >= next)
    return dberr(S_BTREE);
  st = dio_get(file, page, node, hold);
  if (st != 0)
    return st;
  int32_t n = node_count(*node);
  // The count sets how far searches and shifts reach into the page, so one out of range is refused
  // here, and a hold just taken is given back.
  if (n < 0 || n > key_ctx.max_slots) {
    if (hold)
      dio_unget(file, page, 1);
    return dberr(S_BTREE);
  }
  return 0;
}

// key_boundary and key_scan start *next at -1 and pass the same variable for every node of one
// walk.
int32_t key_node_read(int32_t page, char **node, int32_t *next)
{
  return key_node_fetch(page, node, next);
}
