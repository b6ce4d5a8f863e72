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

/* Comparison kinds node_search specialises: a scalar whose ordering is a
 * plain machine comparison. Everything else (arrays, groups, compound keys
 * with their descending components, reals, addresses, single characters)
 * goes through keycmp and fldcmp. */
enum {
  CMP_GENERIC = 0,
  CMP_I32,
  CMP_U32,
  CMP_I16,
  CMP_U16,
  CMP_STR        /* one-dimensional signed character array, no country table */
};

static int32_t cmp_kind(const FIELD_DEF *fld)
{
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

template <int K>
static int32_t search_kind(const char *node, const void *value, DBA dba,
                           int32_t *pos, int32_t *offset, int32_t *child)
{
  const int32_t slot_len = key_ctx.slot_len;
  const char *slots = node + KEY_NODE_SLOTS;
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
  int32_t p = mid;
  if (c == 0) {
    if (!key_ctx.unique && dba == 0)
      while (p > 0 && (K == CMP_GENERIC ? keycmp(value, slots + (p - 1) * slot_len, 0)
                                        : kind_cmp<K>(value, slots + (p - 1) * slot_len, 0)) == 0)
        p--;
  } else if (c > 0) {
    p = mid + 1;
  }
  *pos = p;
  *offset = p * slot_len;
  memcpy(child, slots + p * slot_len, 4);
  return c == 0 ? 0 : 2;
}

/* The (prefix, value) pair of an integer kind K as one unsigned 64-bit
 * number that orders exactly as kind_cmp orders prefix, then value: the
 * prefix (signed 16-bit) biased into the top half, the value (signed
 * values biased) below it. */
template <int K>
static inline uint64_t int_order(int16_t prefix, const char *v)
{
  uint64_t hi = (uint64_t)(uint16_t)(prefix ^ (int16_t)0x8000) << 32;
  if (K == CMP_I32 || K == CMP_U32) {
    uint32_t x;
    memcpy(&x, v, 4);
    return hi | (K == CMP_I32 ? x ^ 0x80000000u : x);
  }
  uint16_t x;
  memcpy(&x, v, 2);
  return hi | (uint16_t)(K == CMP_I16 ? x ^ 0x8000u : x);
}

/* search_kind for the integer kinds, as a lower bound: the first position
 * whose entry is not below (prefix, value, dba), with dba 0 comparing
 * prefix and value only. Entries strictly increase within a node
 * (invariant K2), so this is the position search_kind returns in every
 * case: the one equal entry of a unique field or an exact (value, address)
 * search, the leftmost of equal duplicates, or else the insertion place.
 * ADDRcmp's order (file part, then slot part) is the order of the address
 * as an unsigned 32-bit number. */
/* The value of an integer kind K, biased to order as an unsigned number. */
template <int K>
static inline uint32_t int_value(const char *v)
{
  if (K == CMP_I32 || K == CMP_U32) {
    uint32_t x;
    memcpy(&x, v, 4);
    return K == CMP_I32 ? x ^ 0x80000000u : x;
  }
  uint16_t x;
  memcpy(&x, v, 2);
  return (uint16_t)(K == CMP_I16 ? x ^ 0x8000u : x);
}

/* (value, address) of slot s as one number ordered as kind_cmp orders
 * entries of the same prefix. A 4-byte value and its address are adjacent:
 * on a little-endian host one 8-byte load holds the address in its top
 * half, and a rotation puts the value there. */
template <int K>
static inline uint64_t value_addr(const char *s, int32_t key_len)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (K == CMP_I32 || K == CMP_U32) {
    uint64_t x;
    memcpy(&x, s + KEY_SLOT_VALUE, 8);
    x = x << 32 | x >> 32;
    return K == CMP_I32 ? x ^ (uint64_t)0x80000000u << 32 : x;
  }
#endif
  uint32_t a;
  memcpy(&a, s + KEY_SLOT_VALUE + key_len, 4);
  return (uint64_t)int_value<K>(s + KEY_SLOT_VALUE) << 32 | a;
}

template <int K>
static int32_t search_int(const char *node, const void *value, DBA dba,
                          int32_t *pos, int32_t *offset, int32_t *child)
{
  const int32_t slot_len = key_ctx.slot_len, key_len = key_ctx.key_len;
  const char *slots = node + KEY_NODE_SLOTS;
  int32_t n = node_count(node);
  /* Every slot carries the searched prefix when the first and the last do
   * (entries are ordered by prefix first), as in a file of one key field:
   * then (value, address) alone orders the slots, one 64-bit comparison
   * per step. An address of 0 is below every stored one, so the search for
   * (value, 0) finds the first entry of that value. */
  if (n > 0 && slot_prefix(slots) == key_ctx.prefix &&
      slot_prefix(slots + (n - 1) * slot_len) == key_ctx.prefix) {
    const uint64_t want =
        (uint64_t)int_value<K>((const char *)value) << 32 | (uint32_t)dba;
    int32_t p = 0, len = n;
    while (len > 1) {
      int32_t half = len >> 1;
      /* The step is branch-free, so the processor cannot run ahead into
       * the next probe: while the range spans several cache lines, fetch
       * both places the next probe may take while this one is compared
       * (a node read from memory misses at every such probe). */
      if (len > 8) {
        int32_t quarter = (len - half) >> 1;
        __builtin_prefetch(slots + (p + quarter - 1) * slot_len);
        __builtin_prefetch(slots + (p + half + quarter - 1) * slot_len);
      }
      p += value_addr<K>(slots + (p + half - 1) * slot_len, key_len) < want ? half : 0;
      len -= half;
    }
    const char *base = slots + p * slot_len;
    if (value_addr<K>(base, key_len) < want) {
      base += slot_len;
      p++;
    }
    int32_t equal = 0;
    if (p < n) {
      uint64_t have = value_addr<K>(base, key_len);
      equal = dba != 0 ? have == want : have >> 32 == want >> 32;
    }
    *pos = p;
    *offset = p * slot_len;
    memcpy(child, base, 4);
    return equal ? 0 : 2;
  }
  const uint64_t want = int_order<K>(key_ctx.prefix, (const char *)value);
  int32_t lo = 0, len = n;
  while (len > 0) {
    int32_t half = len >> 1;
    const char *s = slots + (lo + half) * slot_len;
    int16_t sp;
    memcpy(&sp, s + KEY_SLOT_PREFIX, 2);
    uint64_t have = int_order<K>(sp, s + KEY_SLOT_VALUE);
    int32_t below = have < want;
    if (have == want && dba != 0) {
      uint32_t a;
      memcpy(&a, s + KEY_SLOT_VALUE + key_len, 4);
      below = a < (uint32_t)dba;
    }
    if (below) {
      lo += half + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
  const char *s = slots + lo * slot_len;
  int32_t equal = 0;
  if (lo < node_count(node)) {
    int16_t sp;
    memcpy(&sp, s + KEY_SLOT_PREFIX, 2);
    equal = int_order<K>(sp, s + KEY_SLOT_VALUE) == want;
    if (equal && dba != 0) {
      uint32_t a;
      memcpy(&a, s + KEY_SLOT_VALUE + key_len, 4);
      equal = a == (uint32_t)dba;
    }
  }
  *pos = lo;
  *offset = lo * slot_len;
  memcpy(child, s, 4);
  return equal ? 0 : 2;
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
  int32_t next = dio_pznext_loaded(file), st;
  if (next == 0 && (st = dio_pznext((int16_t)file, &next)) != 0)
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

int32_t key_node_read(int32_t page, char **node, int32_t *next)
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
