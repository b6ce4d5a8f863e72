/*
 * open_tables.cpp: the generic routines that grow and shrink the task's
 * tables (every per-database table goes through them at open and close).
 */
#include <string.h>

#include "frame.h"
#include "open.h"

// Tables are resized by copying: the new block is allocated and filled before the old one is
// released, so a failed allocation leaves the caller's table as it was. calloc_table turns an
// element count into bytes for alloc_table, and free_table closes the gap left by a range of
// removed entries. cmpfiles stands apart and returns the length of the common prefix of two
// strings.
int32_t alloc_table(void **table, int32_t bytes, int32_t kept)
{
  if (bytes <= 0) {
    d_free(table);
    return 0;
  }
  unsigned char *fresh = (unsigned char *)d_alloc((uint32_t)bytes);
  if (fresh == nullptr)
    return dberr(S_NOMEMORY);
  int32_t copy = kept < bytes ? kept : bytes;
  if (copy < 0)
    copy = 0;
  if (copy > 0 && *table != nullptr)
    memcpy(fresh, *table, (size_t)copy);
  else
    copy = 0;
  memset(fresh + copy, 0, (size_t)(bytes - copy));
  d_free(table);
  *table = fresh;
  return 0;
}

int32_t calloc_table(void **table, int32_t count, int32_t size, int32_t kept)
{
  // The 64-bit product keeps a large request from wrapping: 70000 entries of 40000 bytes give
  // 2800000000, which is refused.
  int64_t bytes = (int64_t)count * size;
  if (bytes > INT32_MAX)
    return dberr(S_NOMEMORY);
  return alloc_table(table, (int32_t)bytes, kept);
}

int32_t free_table(void **table, int32_t first, int32_t last, int32_t count,
                   int32_t size)
{
  if (first == count || last < 0)
    return 0;
  if (table == nullptr || *table == nullptr)
    return dberr(S_INVPTR);
  if (size <= 0 || first < 0 || last < first || last >= count)
    return dberr(S_EMPTYTAB);
  int32_t removed = last - first + 1;
  int32_t left = count - removed;
  if (left == 0) {
    d_free(table);
    return 0;
  }
  unsigned char *old = (unsigned char *)*table;
  unsigned char *fresh = (unsigned char *)d_alloc((uint32_t)left * (uint32_t)size);
  if (fresh == nullptr)
    return dberr(S_NOMEMORY);
  memcpy(fresh, old, (size_t)first * (size_t)size);
  // With count 5, first 1 and last 2, entry 0 stays in place and entries 3 and 4 move to 1 and 2.
  memcpy(fresh + (size_t)first * (size_t)size, old + (size_t)(last + 1) * (size_t)size,
         (size_t)(count - last - 1) * (size_t)size);
  d_free(table);
  *table = fresh;
  return 0;
}

int32_t cmpfiles(const char *a, const char *b)
{
  int32_t n = 0;
  if (a == nullptr || b == nullptr)
    return 0;
  while (a[n] != '\0' && a[n] == b[n])
    n++;
  return n;
}
