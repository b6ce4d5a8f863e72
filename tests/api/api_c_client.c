/*
 * api_c_client.c: a C99 application of the shared library. It drives the
 * option calls, the error callback, the path setters, d_internals and the
 * version text end to end, without opening a database.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "hydb.h"

static int failures;
static int last_code;
static int deliveries;
static char last_text[256];

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                        \
    }                                                                    \
  } while (0)

static void on_error(int code, const char *text) {
  last_code = code;
  deliveries++;
  strncpy(last_text, text, sizeof(last_text) - 1);
}

static uint32_t option_word(int id) {
  uint32_t word = 0;
  CHECK(d_internals(0, id, 0, &word, (int)sizeof(word)) == S_OKAY);
  return word;
}

int main(void) {
  char text[128];
  int32_t status = 0;

  /* The first call initialises the task; no database is needed. */
  CHECK(d_set_dberr(on_error) == S_OKAY);
  CHECK(db_glob_init == 1);

  /* Options: main and extended bits, defaults. */
  CHECK(option_word(10) == 0x84013u);
  CHECK(d_off_opt(TRLOGGING) == S_OKAY);
  CHECK(d_on_opt(PORTABLE) == S_OKAY);
  CHECK(option_word(10) == 0x84011u);
  CHECK(option_word(74) == (PORTABLE & 0x7FFFFFFFu));
  CHECK(d_def_opt(TRLOGGING) == S_OKAY);
  CHECK(d_def_opt(PORTABLE) == S_OKAY);
  CHECK(option_word(10) == 0x84013u);
  CHECK(option_word(74) == 0);
  CHECK(deliveries == 0);

  /* An error raised by the application reaches the callback with its
   * text, and db_status holds it. */
  errno = 0;
  CHECK(d_dberr(S_INVREC) == S_INVREC);
  CHECK(db_status == S_INVREC);
  CHECK(deliveries == 1 && last_code == S_INVREC);
  CHECK(strcmp(last_text, "PROGRAMMER/USER error: -3\ninvalid record\nC errno = 0") == 0);

  /* Path and name setters. */
  CHECK(d_dbdpath("/tmp/dicts;/tmp/more") == S_OKAY);
  CHECK(d_internals(0, 2, 0, text, (int)sizeof(text)) == S_OKAY);
  CHECK(strncmp(text, "/tmp/dicts", 10) == 0);
  deliveries = 0;
  CHECK(d_dbdpath(NULL) == S_INVPTR);
  CHECK(deliveries == 1 && last_code == S_INVPTR);
  CHECK(d_dbuserid("bad-id") == S_BADUSERID);
  CHECK(d_dbuserid("user_1") == S_OKAY);
  CHECK(d_internals(0, 1, 0, text, (int)sizeof(text)) == S_OKAY);
  CHECK(strcmp(text, "user_1") == 0);

  /* A database call without an open database. */
  deliveries = 0;
  CHECK(d_recfrst(10000, 0) == S_DBOPEN);
  CHECK(deliveries == 1 && last_code == S_DBOPEN);

  /* Version text, a buffer too small, a doubled percent sign. */
  CHECK(d_qmrver("%v", text, (int)sizeof(text)) == 0);
  CHECK(text[0] != '\0');
  CHECK(d_qmrver("100%%", text, (int)sizeof(text)) == 0);
  CHECK(strcmp(text, "100%") == 0);
  CHECK(d_qmrver("%V", text, 3) == 0);
  CHECK(strlen(text) == 2);

  /* Message texts through the exported hook. */
  text[0] = '\0';
  CHECK(qmr_errstr(text, S_NOMEMORY, (int)sizeof(text)) == 0);
  CHECK(strcmp(text, "out of memory") == 0);
  CHECK(strcmp(d_errstr(S_NOMEMORY), "out of memory") == 0);
  CHECK(strcmp(d_errstr(S_NOTFOUND), "not found") == 0);
  (void)status;

  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("C client ok\n");
  return 0;
}
