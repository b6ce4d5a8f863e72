/*
 * bitmap.cpp: bit maps over byte arrays. Bit n is in byte n / 8 under the
 * mask 0x80 >> (n % 8), so the first bit of a map is the high bit of its
 * first byte. Callers pass non-negative bit numbers inside their map.
 */
#include <string.h>

#include "frame.h"

static inline unsigned char bit_mask(int32_t n) {
  return (unsigned char)(0x80u >> (n % 8));
}

extern "C" {

void bit_set(unsigned char *map, int32_t n) { map[n / 8] |= bit_mask(n); }

void bit_clr(unsigned char *map, int32_t n) {
  map[n / 8] &= (unsigned char)~bit_mask(n);
}

int32_t is_bit_set(const unsigned char *map, int32_t n) {
  return (map[n / 8] & bit_mask(n)) != 0 ? 1 : 0;
}

void map_zero(unsigned char *map, int32_t bytes) {
  if (bytes > 0)
    memset(map, 0, (size_t)bytes);
}

int32_t is_map_zero(const unsigned char *map, int32_t bytes) {
  for (int32_t i = 0; i < bytes; i++)
    if (map[i] != 0)
      return 0;
  return 1;
}

int32_t count_bits(const unsigned char *map, int32_t nbits) {
  int32_t count = 0;
  int32_t whole = nbits > 0 ? nbits / 8 : 0;
  for (int32_t i = 0; i < whole; i++)
    for (unsigned int b = map[i]; b != 0; b &= b - 1)
      count++;
  for (int32_t n = whole * 8; n < nbits; n++)
    count += is_bit_set(map, n);
  return count;
}

int32_t first_bit_set(const unsigned char *map, int32_t nbits) {
  int32_t n = 0;
  while (n < nbits && map[n / 8] == 0 && n % 8 == 0)
    n += 8;
  for (; n < nbits; n++)
    if (is_bit_set(map, n))
      return n;
  return nbits > 0 ? nbits : 0;
}

void bit_or(unsigned char *dst, const unsigned char *src, int32_t bytes) {
  for (int32_t i = 0; i < bytes; i++)
    dst[i] |= src[i];
}

}  /* extern "C" */
