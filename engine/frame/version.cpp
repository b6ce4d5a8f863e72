/*
 * version.cpp: d_qmrver, the engine's identification texts and their
 * format language.
 *
 * The three built-in texts are split once, at the first call, into the
 * parts name, version, build, notice, owner and rights:
 *   version text  "<version> [<build>]"   version before "[", build from "["
 *   legal notice  "<notice>, <owner>, <rights>"
 * Format codes: %C notice, owner, rights rebuilt; %V name version build;
 * %b build; %c notice; %n name; %r rights; %v version; %w owner; % with any
 * other character gives that character; a final lone % ends the text.
 */
#include <string.h>

#include "frame.h"

#ifndef HYDB_VERSION_TEXT
#define HYDB_VERSION_TEXT "0.0.0"
#endif

static const char PRODUCT_NAME[] = "hydb";
static const char VERSION_TEXT[] = HYDB_VERSION_TEXT " [build " HYDB_VERSION_TEXT
                                   ", " __DATE__ "]";
static const char LEGAL_NOTICE[] = "Copyright (c) 2026, Halcyra, All rights reserved";

enum { VERSION_PART_LEN = 96 };

typedef struct VERSION_PARTS {
  int32_t split;
  char version[VERSION_PART_LEN];
  char build[VERSION_PART_LEN];
  char notice[VERSION_PART_LEN];
  char owner[VERSION_PART_LEN];
  char rights[VERSION_PART_LEN];
} VERSION_PARTS;

static VERSION_PARTS parts;

static inline int is_blank(unsigned char c)
{
  return c == ' ' || (c >= '\t' && c <= '\r');
}

/* Copies [from, to) without the blanks around it into part. */
static void set_part(char *part, const char *from, const char *to)
{
  while (from < to && is_blank((unsigned char)*from))
    from++;
  while (to > from && is_blank((unsigned char)to[-1]))
    to--;
  size_t len = (size_t)(to - from);
  if (len > VERSION_PART_LEN - 1)
    len = VERSION_PART_LEN - 1;
  memcpy(part, from, len);
  part[len] = '\0';
}

static void split_texts(void)
{
  const char *end = VERSION_TEXT + strlen(VERSION_TEXT);
  const char *bracket = strchr(VERSION_TEXT, '[');
  if (bracket != NULL) {
    set_part(parts.version, VERSION_TEXT, bracket);
    set_part(parts.build, bracket, end);
  }
  end = LEGAL_NOTICE + strlen(LEGAL_NOTICE);
  const char *c1 = strchr(LEGAL_NOTICE, ',');
  const char *c2 = c1 != NULL ? strchr(c1 + 1, ',') : NULL;
  if (c1 != NULL)
    set_part(parts.notice, LEGAL_NOTICE, c1);
  if (c2 != NULL) {
    set_part(parts.owner, c1 + 1, c2);
    set_part(parts.rights, c2 + 1, end);
  }
  parts.split = 1;
}

int d_qmrver(const char *format, char *buffer, int size)
{
  DB_STRING s;

  if (buffer == NULL || size <= 0)
    return 0;
  if (!parts.split)
    split_texts();
  buffer[0] = '\0';
  DB_STRING_init(&s, buffer, size);
  if (format == NULL)
    return 0;
  for (const char *f = format; *f != '\0' && DB_STRING_avail(&s) > 0; f++) {
    if (*f != '%') {
      DB_STRING_ccat(&s, *f);
      continue;
    }
    f++;
    switch (*f) {
    case '\0':
      return 0;
    case 'C':
      DB_STRING_cat(&s, parts.notice);
      DB_STRING_cat(&s, ", ");
      DB_STRING_cat(&s, parts.owner);
      DB_STRING_cat(&s, ", ");
      DB_STRING_cat(&s, parts.rights);
      break;
    case 'V':
      DB_STRING_cat(&s, PRODUCT_NAME);
      DB_STRING_cat(&s, " ");
      DB_STRING_cat(&s, parts.version);
      DB_STRING_cat(&s, " ");
      DB_STRING_cat(&s, parts.build);
      break;
    case 'b':
      DB_STRING_cat(&s, parts.build);
      break;
    case 'c':
      DB_STRING_cat(&s, parts.notice);
      break;
    case 'n':
      DB_STRING_cat(&s, PRODUCT_NAME);
      break;
    case 'r':
      DB_STRING_cat(&s, parts.rights);
      break;
    case 'v':
      DB_STRING_cat(&s, parts.version);
      break;
    case 'w':
      DB_STRING_cat(&s, parts.owner);
      break;
    default:
      DB_STRING_ccat(&s, *f);
      break;
    }
  }
  return 0;
}
