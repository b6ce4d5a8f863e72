/*
 * dbstring.cpp: the bounded string builder DB_STRING and the bounded copy
 * and append helpers. None of them ever writes past the capacity given, and
 * every result is NUL-terminated.
 */
#include <string.h>

#include "frame.h"

extern "C" {

// Callers bind a DB_STRING to a buffer they own, and text already in it is kept. Later calls
// append at the tracked length and drop whatever does not fit, while a copy first resets that
// length to zero. The two vstrnz helpers work on plain arrays with no stored length, so the append
// must find the end of the text on each call.
char *DB_STRING_init(DB_STRING *s, char *buffer, int32_t capacity) {
  s->buf = buffer;
  s->capacity = capacity > 0 ? capacity : 0;
  s->length = 0;
  if (buffer == NULL || s->capacity == 0)
    return buffer;
  size_t len = strnlen(buffer, (size_t)s->capacity);
  // A buffer of 8 bytes with no terminator gives 8, cut to 7 so the NUL lands on the last byte.
  if (len > (size_t)s->capacity - 1)
    len = (size_t)s->capacity - 1;
  buffer[len] = '\0';
  s->length = (int32_t)len;
  return buffer;
}

int32_t DB_STRING_avail(const DB_STRING *s) {
  if (s->capacity <= 0)
    return 0;
  return s->capacity - s->length - 1;
}

char *DB_STRING_cat(DB_STRING *s, const char *text) {
  if (s->buf == NULL || s->capacity <= 0 || text == NULL)
    return s->buf;
  size_t room = (size_t)DB_STRING_avail(s);
  size_t len = strnlen(text, room);
  memcpy(s->buf + s->length, text, len);
  s->length += (int32_t)len;
  s->buf[s->length] = '\0';
  return s->buf;
}

char *DB_STRING_cpy(DB_STRING *s, const char *text) {
  if (s->buf == NULL || s->capacity <= 0)
    return s->buf;
  s->length = 0;
  s->buf[0] = '\0';
  return DB_STRING_cat(s, text);
}

char *DB_STRING_ccat(DB_STRING *s, char ch) {
  if (s->buf == NULL || DB_STRING_avail(s) <= 0)
    return s->buf;
  s->buf[s->length++] = ch;
  s->buf[s->length] = '\0';
  return s->buf;
}

char *vstrnzcpy(char *dst, const char *src, int32_t n) {
  if (dst == NULL || n < 1)
    return dst;
  size_t len = src != NULL ? strnlen(src, (size_t)n - 1) : 0;
  if (len > 0)
    memcpy(dst, src, len);
  dst[len] = '\0';
  // Written even after a short copy, so dst must really have n bytes.
  dst[n - 1] = '\0';
  return dst;
}

char *vstrnzcat(char *dst, const char *src, int32_t n) {
  if (dst == NULL || src == NULL || n < 1)
    return dst;
  size_t have = strnlen(dst, (size_t)n);
  if (have >= (size_t)n - 1)
    return dst;
  size_t len = strnlen(src, (size_t)n - 1 - have);
  memcpy(dst + have, src, len);
  dst[have + len] = '\0';
  return dst;
}

}  /* extern "C" */
