/*
 * guide.h: what every example of docs/navigation.md shares: an error
 * handler (so that an error never waits for Enter on standard input), a
 * check that stops the example with a message, and small helpers that
 * create the records of docs/examples/library.hdb.
 */
#ifndef GUIDE_H
#define GUIDE_H

#define _POSIX_C_SOURCE 200809L  /* strnlen */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <hydb.h>
#include "library.h"   /* generated from library.hdb */

/* Prints the engine's message; the program carries on with the status. */
static inline void on_error(int code, const char *text)
{
  fprintf(stderr, "hydb reported %d:\n%s\n", code, text);
}

/* Stops the example when a call does not give the status the guide says. */
#define EXPECT(call, want)                                                  \
  do {                                                                      \
    int got_ = (call);                                                      \
    if (got_ != (want)) {                                                   \
      fprintf(stderr, "%s:%d: %s gave %d (%s), expected %d\n", __FILE__,   \
              __LINE__, #call, got_, d_errstr(got_), (want));               \
      exit(1);                                                              \
    }                                                                       \
  } while (0)

/* Opens the library database in the current directory with empty files. */
static inline void open_fresh(void)
{
  d_set_dberr(on_error);
  EXPECT(d_open("library", "o"), S_OKAY);
  EXPECT(d_initialize(0), S_OKAY);
}

/* Creates a record of type rec from buf, connects it to the current owner
 * of set and returns its address; the new record is the current record. */
static inline DBA create_connected(int rec, const void *buf, int set)
{
  DBA dba;
  EXPECT(d_fillnew(rec, buf, 0), S_OKAY);
  EXPECT(d_connect(set, 0), S_OKAY);
  EXPECT(d_crget(&dba, 0), S_OKAY);
  return dba;
}

/* An author, member of the system-owned set "authors". */
static inline DBA add_author(const char *name, int32_t born)
{
  struct author a;
  memset(&a, 0, sizeof a);          /* zero-filled: strings end in NUL */
  memcpy(a.name, name, strnlen(name, sizeof a.name - 1));
  a.born = born;
  return create_connected(REC_AUTHOR, &a, SET_AUTHORS);
}

/* A book, member of the current owner's occurrence of "written". */
static inline DBA add_book(const char *isbn, const char *title, int32_t year)
{
  struct book b;
  memset(&b, 0, sizeof b);
  memcpy(b.isbn, isbn, strnlen(isbn, sizeof b.isbn - 1));
  memcpy(b.title, title, strnlen(title, sizeof b.title - 1));
  b.year = year;
  return create_connected(REC_BOOK, &b, SET_WRITTEN);
}

/* Title of the current record (a book). */
static inline const char *current_title(void)
{
  static char title[41];
  EXPECT(d_crread(FLD_BOOK_TITLE, title, 0), S_OKAY);
  title[40] = '\0';
  return title;
}

#endif
