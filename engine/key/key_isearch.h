/*
 * key_isearch.h: the node search of plain integer keys (signed and
 * unsigned 16- and 32-bit scalars) as a branch-free lower bound, shared by
 * node_search (key_node.cpp) and the descent of key_locpos
 * (key_search.cpp), which runs it inline for the field's kind, chosen
 * once per descent instead of once per node.
 *
 * Design note
 *   What it owns: the comparison kinds (CMP_*) and the integer search;
 *   the order it searches in is keycmp's (key.h, invariant K2 and the
 *   Decisions on node_search). Numbered rules:
 *     1. search_int<K> returns exactly what node_search returns for a
 *        field of kind K (position, offset, child pointer, found).
 *     2. The kind of a field depends on its definition only (key_int_kind)
 *        and is kept in key_ctx.int_kind by key_init; 0 means the search
 *        goes through node_search's general dispatch.
 */
#ifndef HYDB_KEY_ISEARCH_H
#define HYDB_KEY_ISEARCH_H

#include <stdint.h>
#include <string.h>

#include "key/key.h"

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

/* With right set, the last slot is compared first: a value above it (the
 * next of keys arriving in ascending order) has the lower bound n, which
 * the full search would find too, so only the number of comparisons
 * differs. */
template <int K, bool right = false>
static inline __attribute__((always_inline)) int32_t search_int(const char *node, const void *value,
                                                                DBA dba,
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
    if (right && value_addr<K>(slots + (n - 1) * slot_len, key_len) < want) {
      *pos = n;
      *offset = n * slot_len;
      memcpy(child, slots + n * slot_len, 4);
      return 2;
    }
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

#endif
