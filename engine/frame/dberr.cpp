/*
 * dberr.cpp: recording and delivery of errors (design note and state
 * machine in frame.h), the message text, and the error API calls.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "frame.h"

/* Secondary pending record: only -943 "recovery failed" is chained here,
 * so that it reaches the application after the error that caused it. */
static DBERR_REC recovery_rec;

/* Set while a -947 is being delivered: an engine call that the callback
 * makes meanwhile is refused again but not reported again (db_enter has
 * reset db_status by then, so the status alone cannot tell). */
static int32_t reentry_delivering;

/* The note of the error dberr_note is raising (null otherwise). */
static const char *next_note;

/* Fills the task's pending record with code (folded for internal codes)
 * and returns the code recorded. */
static int32_t record_error(int32_t code) {
  TASK *t = &db_global;
  int32_t aux;
  if (code == S_SYSERR) {
    aux = 0;
  } else if (code <= S_BADNEST && code >= S_MODIFIED) {
    aux = code;
    code = S_SYSERR;
  } else {
    aux = t->lmc_error;
  }
  t->err.err_aux = aux;
  t->err.err_code = code;
  t->err.err_errno = errno;
  vstrnzcpy(t->err.err_note, next_note != NULL ? next_note : "",
            (int32_t)sizeof(t->err.err_note));
  return code;
}

extern "C" {

int32_t dberr(int32_t code) {
  TASK *t = &db_global;
  int saved_errno = errno;
  if (code >= 0) {
    if (code == 0)
      memset(&t->err, 0, sizeof(t->err));
    db_status = code;
    return code;
  }
  if (t->api_depth == 0) {
    code = record_error(code);
    db_status = code;  /* what the callback sees is what the caller gets */
    flush_dberr();
  } else if (code == S_NOSPACE || code == S_RECOVERY || code == S_REENTER ||
             code == S_DEBUG) {
    if (code == S_REENTER &&
        (db_status == S_REENTER || reentry_delivering != 0)) {
      db_status = S_REENTER;
      return S_REENTER;
    }
    t->err.err_code = code;
    db_status = code;
    if (code == S_REENTER)
      reentry_delivering = 1;
    flush_dberr();
    if (code == S_REENTER)
      reentry_delivering = 0;
    if (code == S_DEBUG)
      code = 0;
  } else if (code == S_RECFAIL) {
    memset(&recovery_rec, 0, sizeof(recovery_rec));
    recovery_rec.err_code = S_RECFAIL;
    t->err.err_next = &recovery_rec;
  } else if (t->err.err_code == 0) {
    code = record_error(code);
  }
  /* Delivery may run application code; the caller's errno stays. */
  errno = saved_errno;
  db_status = code;
  return code;
}

int32_t dberr_note(int32_t code, const char *note) {
  next_note = note;
  int32_t status = dberr(code);
  next_note = NULL;
  return status;
}

HYDB_API int dberr_ex(int code) { return dberr(code); }

void dberr_deliver(DBERR_REC *rec) {
  char text[DBERR_TEXT_LEN];
  while (rec != NULL) {
    text[0] = '\0';
    if (rec->err_code < 0)
      dberr_msg(rec, text, (int32_t)sizeof(text));
    rec = dberr_handler(db_global.err_handler, rec, text);
  }
}

void flush_dberr(void) {
  TASK *t = &db_global;
  if (t->err.err_code == 0)
    return;
  DBERR_REC copy = t->err;
  memset(&t->err, 0, sizeof(t->err));
  /* Saved and restored rather than cleared: a -947 raised by the callback
   * flushes again while the outer delivery is still running. */
  int16_t was_in_handler = t->in_err_handler;
  t->in_err_handler = 1;
  dberr_deliver(&copy);
  t->in_err_handler = was_in_handler;
}

/* Detail text of a lock-manager communication error with type code aux. */
static void lmc_detail(char *detail, int32_t aux) {
  int32_t (*errtext)(char *, int32_t, int32_t) = db_global.lmc_errtext;
  if (errtext == NULL) {
    snprintf(detail, DBERR_DETAIL_LEN, "Network error (0x%X)",
             (unsigned int)aux);
    return;
  }
  int32_t rc = errtext(detail, aux, DBERR_DETAIL_LEN);
  detail[DBERR_DETAIL_LEN - 1] = '\0';
  if (rc != 0 && qmr_errstr != NULL) {
    detail[0] = '\0';
    qmr_errstr(detail, rc, DBERR_DETAIL_LEN);
  }
}

DBERR_REC *dberr_msg(DBERR_REC *rec, char *text, int32_t size) {
  char detail[DBERR_DETAIL_LEN];
  char number[48];
  const char *category;
  int32_t c = rec->err_code;
  QMR_ERRSTR_FN errstr = qmr_errstr;
  detail[0] = '\0';
  if (c >= 0) {
    category = "Function Status Code";
  } else if (c == S_LMCERROR) {
    category = "LMC error";
    lmc_detail(detail, rec->err_aux);
  } else if (c == S_LMCINIT) {
    category = "LMC initialization error";
    lmc_detail(detail, rec->err_aux);
  } else if (c >= S_NOTIMPL) {
    category = "PROGRAMMER/USER error";
    if (errstr != NULL)
      errstr(detail, c, DBERR_DETAIL_LEN);
  } else if (c == S_SYSERR) {
    category = "INTERNAL error";
    if (errstr != NULL)
      errstr(detail, rec->err_aux != 0 ? rec->err_aux : S_SYSERR,
             DBERR_DETAIL_LEN);
  } else if (c >= S_REENTER && c <= S_NOSPACE) {
    category = "SYSTEM/OS error";
    if (errstr != NULL)
      errstr(detail, c, DBERR_DETAIL_LEN);
  } else {
    category = "INTERNAL error";
    snprintf(detail, sizeof(detail), "Unrecognized error %d", (int)c);
  }
  /* A replaced hook may not terminate; the detail is at most 79. */
  detail[DBERR_DETAIL_LEN - 1] = '\0';

  if (text == NULL || size <= 0)
    return rec;
  DB_STRING s;
  text[0] = '\0';
  DB_STRING_init(&s, text, size);
  DB_STRING_cpy(&s, category);
  snprintf(number, sizeof(number), ": %d\n", (int)c);
  DB_STRING_cat(&s, number);
  DB_STRING_cat(&s, detail);
  if (rec->err_note[0] != '\0') {
    DB_STRING_cat(&s, ": ");
    DB_STRING_cat(&s, rec->err_note);
  }
  snprintf(number, sizeof(number), "\nC errno = %d", (int)rec->err_errno);
  DB_STRING_cat(&s, number);
  if (rec->err_errno > 0) {
    DB_STRING_cat(&s, ": ");
    DB_STRING_cat(&s, strerror(rec->err_errno));
  }
  return rec;
}

DBERR_REC *dberr_handler(DBERR_HANDLER handler, DBERR_REC *rec,
                         const char *text) {
  if (rec == NULL)
    return NULL;
  if (rec->err_code < 0) {
    if (handler != NULL) {
      handler(rec->err_code, text);
    } else {
      fputs(text, stdout);
      fputs("\npress <return> to continue ", stdout);
      fflush(stdout);
      int ch;
      do {
        ch = getchar();
      } while (ch != '\n' && ch != EOF);
    }
  }
  DBERR_REC *next = rec->err_next;
  memset(rec, 0, sizeof(*rec));
  return next;
}

int32_t dbautorec(int32_t value) {
  dberr(S_RECOVERY);
  db_status = 0;
  return value;
}

HYDB_API int d_dberr(int code) {
  int32_t status = db_enter(API_D_DBERR, DBN_NONE);
  if (status != 0)
    return status;
  return db_exit(dberr(code));
}

HYDB_API int d_set_dberr(DBERR_HANDLER handler) {
  int32_t status = db_enter(API_D_SET_DBERR, DBN_NONE);
  if (status != 0)
    return status;
  db_global.err_handler = handler;
  return db_exit(0);
}

}  /* extern "C" */
