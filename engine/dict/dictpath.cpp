/*
 * dictpath.cpp: composition of dictionary and database file paths from the
 * database name, its directory and the path lists dbdpath and dbfpath.
 */
#include <string.h>

#include "task.h"
#include "frame.h"
#include "dict.h"

/* Static result buffers: a list element is at most a whole path list plus
 * the "/" appended to it. */
static char element_buf[TASK_PATH_LEN + 2];
static char dir_buf[(size_t)DICT_PATH_LEN + (size_t)TASK_PATH_LEN];

char *get_element(const char *list, int32_t n)
{
  if (list == NULL || list[0] == '\0' || n < 0)
    return NULL;
  const char *start = list;
  const char *end = strchr(list, ';');
  if (end != NULL) {
    /* A list with ";" has exactly as many elements as its separators + 1. */
    for (int32_t i = 0; i < n; i++) {
      if (end == NULL)
        return NULL;
      start = end + 1;
      end = strchr(start, ';');
    }
  }
  size_t len = end != NULL ? (size_t)(end - start) : strlen(start);
  if (len == 0)
    return NULL;
  if (len > sizeof element_buf - 2)
    len = sizeof element_buf - 2;
  memcpy(element_buf, start, len);
  if (element_buf[len - 1] != '/')
    element_buf[len++] = '/';
  element_buf[len] = '\0';
  return element_buf;
}

int32_t isabs(const char *path)
{
  return path != NULL && path[0] == '/';
}

char *remdrv(char *path)
{
  return path;
}

char *remfile(const char *path)
{
  if (path == NULL)
    return NULL;
  const char *slash = strrchr(path, '/');
  if (slash == NULL)
    return NULL;
  size_t len = (size_t)(slash - path) + 1;
  if (len >= sizeof dir_buf)
    return NULL;
  memcpy(dir_buf, path, len);
  dir_buf[len] = '\0';
  return dir_buf;
}

/* Longest composed path, NUL excluded. */
static const size_t PATH_MAX_CHARS = DICT_PATH_LEN - 1;

int32_t con_dbd(char *dest, const char *base, const char *dir)
{
  static const char ext[] = ".dbd";
  /* The directory and the name together may take what is left after the
   * extension. */
  const size_t limit = PATH_MAX_CHARS - (sizeof ext - 1);
  size_t blen = strlen(base);
  size_t len = 0;
  if (!isabs(base) && dir != NULL) {
    size_t dlen = strlen(dir);
    int slash = dlen > 0 && dir[dlen - 1] != '/';
    if (dlen > limit || dlen + slash + blen > limit)
      return dberr(S_NAMELEN);
    memcpy(dest, dir, dlen);
    len = dlen;
    if (slash)
      dest[len++] = '/';
  } else if (blen > limit) {
    return dberr(S_NAMELEN);
  }
  memcpy(dest + len, base, blen);
  len += blen;
  memcpy(dest + len, ext, sizeof ext);
  return 0;
}

int32_t con_dbf(char *dest, const char *file, const char *base,
                const char *dir)
{
  char work[DICT_PATH_LEN];
  size_t flen = strlen(file);
  if (flen > PATH_MAX_CHARS)
    return dberr(S_NAMELEN);
  memcpy(work, file, flen + 1);
  if (!isabs(file)) {
    const char *bdir = remfile(base);
    int final = 0;
    if (bdir != NULL) {
      size_t blen = strlen(bdir);
      if (blen + flen > PATH_MAX_CHARS)
        return dberr(S_NAMELEN);
      memmove(work + blen, work, flen + 1);
      memcpy(work, bdir, blen);
      flen += blen;
      final = isabs(bdir);
    }
    if (!final && dir != NULL) {
      size_t dlen = strlen(dir);
      int slash = dlen > 0 && dir[dlen - 1] != '/' && dir[dlen - 1] != ';';
      if (dlen + slash + flen > PATH_MAX_CHARS)
        return dberr(S_NAMELEN);
      memmove(work + dlen + slash, work, flen + 1);
      memcpy(work, dir, dlen);
      if (slash)
        work[dlen] = '/';
    }
  }
  memcpy(dest, work, strlen(work) + 1);
  return 0;
}
