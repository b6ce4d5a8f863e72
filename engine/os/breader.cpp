/*
 * breader.cpp: the buffered line reader (B_STREAM, design note in breader.h)
 * and vstrtoi.
 */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "os.h"
#include "breader.h"
#include "frame.h"

B_STREAM *b_open(const char *path, int32_t size)
{
  if (size == 0)
    size = B_DEFAULT_SIZE;
  if (size < 0 || size >= B_MAX_SIZE) {
    errno = ENOMEM;
    return NULL;
  }
  int16_t fd = open_u(path);
  if (fd < 0)
    return NULL;
  B_STREAM *s = (B_STREAM *)d_alloc((uint32_t)(sizeof(B_STREAM) + (size_t)size + 1));
  if (s == NULL) {
    os_close(fd);
    errno = ENOMEM;
    return NULL;
  }
  s->fd = fd;
  s->size = size;
  s->count = 0;
  s->pos = 0;
  s->cut = 0;
  s->buf = (char *)(s + 1);
  s->buf[0] = '\0';
  s->buf[size] = '\0';
  return s;
}

/* Appends what the file gives to the valid bytes. Returns the count read,
 * 0 at the end of the file, -1 on an error. */
static int32_t fill(B_STREAM *s)
{
  int32_t n = os_read_some(s->fd, s->buf + s->count, s->size - s->count);
  if (n > 0)
    s->count += n;
  return n;
}

/* Empties the buffer and refills it. Returns what fill returned. */
static int32_t refill(B_STREAM *s)
{
  s->pos = 0;
  s->count = 0;
  return fill(s);
}

char *b_gets(B_STREAM *s)
{
  if (s == NULL)
    return NULL;
  if (s->cut) {
    /* the rest of the cut line, up to and including its newline */
    for (;;) {
      if (s->pos >= s->count && refill(s) <= 0) {
        s->cut = 0;
        return NULL;
      }
      char *nl = (char *)memchr(s->buf + s->pos, '\n', (size_t)(s->count - s->pos));
      if (nl != NULL) {
        s->pos = (int32_t)(nl - s->buf) + 1;
        break;
      }
      s->pos = s->count;
    }
    s->cut = 0;
  }
  if (s->pos >= s->count && refill(s) <= 0)
    return NULL;

  int32_t start = s->pos;
  int32_t i = start;
  for (;;) {
    while (i < s->count && s->buf[i] != '\n' && s->buf[i] != '\0')
      i++;
    if (i < s->count) {
      if (s->buf[i] == '\n' && i > start && s->buf[i - 1] == '\r')
        s->buf[i - 1] = '\0';
      s->buf[i] = '\0';
      s->pos = i + 1;
      return s->buf + start;
    }
    if (start > 0) {
      /* move the partial line to the front and read on behind it */
      memmove(s->buf, s->buf + start, (size_t)(s->count - start));
      s->count -= start;
      i -= start;
      start = 0;
      s->pos = 0;
    }
    if (s->count < s->size) {
      if (fill(s) > 0)
        continue;
      /* the file ends inside the line: the line ends there */
      if (s->count > 0 && s->buf[s->count - 1] == '\r')
        s->count--;
      s->buf[s->count] = '\0';
      s->pos = s->count;
      return s->buf;
    }
    /* the line fills the whole buffer: return it cut */
    s->buf[s->size] = '\0';
    s->pos = s->count;
    s->cut = 1;
    return s->buf;
  }
}

int32_t b_getc(B_STREAM *s)
{
  if (s == NULL)
    return 0;
  for (;;) {
    if (s->pos >= s->count && refill(s) <= 0)
      return 0;
    unsigned char c = (unsigned char)s->buf[s->pos++];
    if (c == '\0' || c == '\r')
      continue;
    if (c == '\n')
      s->cut = 0;
    return c;
  }
}

int32_t b_lseek(B_STREAM *s, int32_t offset, int32_t whence)
{
  if (s == NULL || os_lseek(s->fd, offset, whence) != 0)
    return -1;
  s->pos = 0;
  s->count = 0;
  s->cut = 0;
  return offset;
}

int32_t b_close(B_STREAM *s)
{
  if (s == NULL)
    return 0;
  int32_t status = os_close(s->fd);
  d_free(&s);
  return status;
}

static int32_t digit_value(unsigned char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return 99;
}

int32_t vstrtoi(const char *text)
{
  if (text == NULL)
    return 0;
  const unsigned char *p = (const unsigned char *)text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    p++;
  int32_t negative = 0;
  if (*p == '-') {
    negative = 1;
    p++;
    if (*p == '0')
      return 0;
  }
  uint32_t base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
    p++;
  }
  const uint32_t limit = 0x7FFFFFFFu / base;
  uint32_t value = 0;
  for (;; p++) {
    uint32_t d = (uint32_t)digit_value(*p);
    if (d >= base || value > limit)
      break;
    value = value * base + d;
    if (value > 0x7FFFFFFFu) {
      value = 0x7FFFFFFFu;
      break;
    }
  }
  return negative ? -(int32_t)value : (int32_t)value;
}
