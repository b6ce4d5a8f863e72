/*
 * errtab.cpp: the message texts of every error code, and the message-text
 * functions QmrErrStr / NoQmrErrStr (the default and the table-less value
 * of the qmr_errstr hook) and the API-name functions.
 *
 * Three tables, entry i of each holding:
 *   user      code -(i + 1),     -1 .. -54
 *   system    code -(900 + i),   -900 .. -947
 *   internal  code -(9001 + i),  -9001 .. -9030
 * An empty text is a code without a message of its own.
 */
#include "frame.h"

// Turns status codes into constant texts. The three error tables are indexed by arithmetic on the
// negative code, and message_of is the one place that does it. Two paths use that lookup:
// QmrErrStr copies the text into a caller's buffer and is what the qmr_errstr hook first points
// to, while d_errstr returns a pointer and also covers zero and small positive outcomes.
// NoQmrErrStr has the same signature as QmrErrStr but does not touch the tables. Position decides
// meaning, so a row can't be removed or inserted in the middle without shifting each text after
// it.
static const char *const user_messages[] = {
    /* -1 */ "database not opened",
    /* -2 */ "invalid set",
    /* -3 */ "invalid record",
    /* -4 */ "can not open dictionary",
    /* -5 */ "invalid field name",
    /* -6 */ "invalid database address",
    /* -7 */ "no current record",
    /* -8 */ "set has no current owner",
    /* -9 */ "set has no current member",
    /* -10 */ "key value required",
    /* -11 */ "invalid lock value",
    /* -12 */ "record is owner of non-empty set(s)",
    /* -13 */ "record is member of set(s)",
    /* -14 */ "member already owned",
    /* -15 */ "field is a compound key",
    /* -16 */ "record not connected to set",
    /* -17 */ "field is not a valid key",
    /* -18 */ "record not legal owner of set",
    /* -19 */ "record not legal member of set",
    /* -20 */ "must call d_setpages() before opening the database",
    /* -21 */ "incompatible dictionary file",
    /* -22 */ "illegal attempt to delete/add system record",
    /* -23 */ "illegal attempt to lock locked set/record",
    /* -24 */ "attempt to access unlocked set/record",
    /* -25 */ "transaction ID not supplied",
    /* -26 */ "transaction already active",
    /* -27 */ "transaction not active",
    /* -28 */ "directory string is invalid",
    /* -29 */ "cannot free locks within a transaction",
    /* -30 */ "automatic recovery about to occur",
    /* -31 */ "cannot update database outside a transaction",
    /* -32 */ "exclusive access required",
    /* -33 */ "locks not allowed on static files",
    /* -34 */ "unspecified user id",
    /* -35 */ "database path or file name too long",
    /* -36 */ "invalid file number was passed to d_renfile",
    /* -37 */ "field is not an optional key field",
    /* -38 */ "field is not defined in current record type",
    /* -39 */ "record/field has/in a compound key",
    /* -40 */ "invalid record or set number",
    /* -41 */ "record/set not timestamped",
    /* -42 */ "bad DBUSERID (too long or contains non-alphanumeric)",
    /* -43 */ "",
    /* -44 */ "bad Lock Manager name",
    /* -45 */ "",
    /* -46 */ "no current record type",
    /* -47 */ "invalid country table sort string",
    /* -48 */ "database not closed",
    /* -49 */ "invalid pointer",
    /* -50 */ "invalid internal ID",
    /* -51 */ "invalid lockmgr communication type",
    /* -52 */ "invalid task",
    /* -53 */ "Lock Manager Communication not initialized",
    /* -54 */ "option is not implemented in this version",
};

// The empty rows are placeholders: without the one at -918, the text for -919 would be returned
// for -918, and so on down the table.
static const char *const system_messages[] = {
    /* -900 */ "out of disk space",
    /* -901 */ "system error",
    /* -902 */ "page fault",
    /* -903 */ "cannot access dbProbe dictionary",
    /* -904 */ "out of memory",
    /* -905 */ "error opening data or key file",
    /* -906 */ "unable to open lfg, taf, dbl or log file",
    /* -907 */ "error reading/writing TAF or DBL file",
    /* -908 */ "inconsistent database locks",
    /* -909 */ "file record limit exceeded",
    /* -910 */ "key file inconsistency",
    /* -911 */ "Novell's Transaction Tracking is not available",
    /* -912 */ "file seek error",
    /* -913 */ "error reading/writing LOG file",
    /* -914 */ "error reading from a data or key file",
    /* -915 */ "lock manager synchronization error",
    /* -916 */ "debug check interrupt",
    /* -917 */ "network communications error",
    /* -918 */ "",
    /* -919 */ "error writing to a data or key file",
    /* -920 */ "no lock manager is installed",
    /* -921 */ "DBUSERID is already being used",
    /* -922 */ "the lock manager table(s) are full",
    /* -923 */ "attempt to lock discarded memory",
    /* -924 */ "QMR Semaphore error",
    /* -925 */ "",
    /* -926 */ "",
    /* -927 */ "fail to create message queue",
    /* -928 */ "fail to open token file",
    /* -929 */ "fail to get KEY for token file",
    /* -930 */ "fail to create socket",
    /* -931 */ "fail at send",
    /* -932 */ "fail at receive",
    /* -933 */ "fail at LOGIN",
    /* -934 */ "fail at LOGOUT",
    /* -935 */ "Fail to create taf file",
    /* -936 */ "Fail to re-open taf file",
    /* -937 */ "error closing file",
    /* -938 */ "db_PROBE not linked with this Keltro DLL",
    /* -939 */ "unable to update file due to READONLY option",
    /* -940 */ "file in use",
    /* -941 */ "SHARE not loaded",
    /* -942 */ "must run in protected mode",
    /* -943 */ "recovery failed",
    /* -944 */ "TAF-lockmgr synchronization error",
    /* -945 */ "Fail to lock taf file ",
    /* -946 */ "dictionary alignment does not match program",
    /* -947 */ "QMR entered re-entrantly",
};

// These texts are normally reached indirectly. record_error in dberr.cpp replaces an internal code
// with S_SYSERR and keeps the original in err_aux, and dberr_msg then passes err_aux to the hook.
static const char *const internal_messages[] = {
    /* -9001 */ "bad nesting level",
    /* -9002 */ "illegal owner record",
    /* -9003 */ "b-tree malformed",
    /* -9004 */ "key value already exists",
    /* -9005 */ "free of invalid handle",
    /* -9006 */ "lock packet array exceeded",
    /* -9007 */ "accessing shared table",
    /* -9008 */ "attempt to free empty table",
    /* -9009 */ "calculating optkey index",
    /* -9010 */ "unable to set system time",
    /* -9011 */ "ix-cache not reset after trans",
    /* -9012 */ "invalid page in log file",
    /* -9013 */ "illegal field type",
    /* -9014 */ "illegal sort ordering",
    /* -9015 */ "bad reopen status",
    /* -9016 */ "invalid page tag",
    /* -9017 */ "bad hold count",
    /* -9018 */ "cycle detected in hash chain",
    /* -9019 */ "invalid lru page",
    /* -9020 */ "invalid cache page",
    /* -9021 */ "bad page tag page count",
    /* -9022 */ "invalid cache page size",
    /* -9023 */ "invalid access to page zero",
    /* -9024 */ "wrong page",
    /* -9025 */ "illegal attempt to extend file",
    /* -9026 */ "bad read",
    /* -9027 */ "bad pznext",
    /* -9028 */ "bad dchain",
    /* -9029 */ "attempt to write past EOF",
    /* -9030 */ "locked file was modified by another user",
};

// Taken from the arrays themselves, so the range checks in message_of can't run past a table whose
// length changes.
enum {
  USER_COUNT = (int)(sizeof(user_messages) / sizeof(user_messages[0])),
  SYSTEM_COUNT = (int)(sizeof(system_messages) / sizeof(system_messages[0])),
  INTERNAL_COUNT =
      (int)(sizeof(internal_messages) / sizeof(internal_messages[0]))
};

// The asserts catch an added or dropped row, and also a lost comma, which would silently join two
// neighbouring texts into one entry. They do not notice two rows that were swapped.
static_assert(USER_COUNT == 54, "user table covers -1 .. -54");
static_assert(SYSTEM_COUNT == 48, "system table covers -900 .. -947");
static_assert(INTERNAL_COUNT == 30, "internal table covers -9001 .. -9030");

/* Text of code, or null for a code outside the three tables. */
static const char *message_of(int code) {
  // Code -5 gives index 4, "invalid field name"; the last code, -54, gives index 53.
  if (code <= -1 && code >= -USER_COUNT)
    return user_messages[-code - 1];
  // The lower bound is strict because this table starts at index 0 for -900: -947 is above -948
  // and gives index 47, while -948 is refused.
  if (code <= -900 && code > -900 - SYSTEM_COUNT)
    return system_messages[-code - 900];
  // Code -9030 is above -9031 and gives index 29, the last row.
  if (code <= -9001 && code > -9001 - INTERNAL_COUNT)
    return internal_messages[-code - 9001];
  // Null means the code is in no table, which differs from the empty text of a code that has a row
  // but no message.
  return nullptr;
}

extern "C" {

// A writable pointer, so the message source can be replaced at run time. dberr_msg checks it for
// null before calling and terminates the detail buffer again afterwards, since a replacement may
// not.
HYDB_API QMR_ERRSTR_FN qmr_errstr = QmrErrStr;

// For a code outside the tables the buffer is left untouched, so the caller must set it
// beforehand, as dberr_msg does by emptying its detail text. A code with an empty entry does
// overwrite the buffer, with an empty string.
HYDB_API int QmrErrStr(char *buffer, int code, int size) {
  const char *text = message_of(code);
  if (text != nullptr && buffer != nullptr && size > 0)
    vstrnzcpy(buffer, text, size);
  // The result is 0 whether or not a text was written, so it can't be used to detect an unknown
  // code.
  return 0;
}

// Unlike QmrErrStr, this writes something for every code, given a usable buffer. Only S_RECOVERY
// keeps a specific text, and the rest share one generic line.
HYDB_API int NoQmrErrStr(char *buffer, int code, int size) {
  if (buffer != nullptr && size > 0)
    vstrnzcpy(buffer,
              code == S_RECOVERY ? "automatic recovery about to occur"
                                 : "error message unavailable",
              size);
  return 0;
}

/* Texts of success and the ordinary outcomes 1 .. 10. */
static const char *const outcome_messages[] = {
    /* 0 */ "success",
    /* 1 */ "end of set",
    /* 2 */ "not found",
    /* 3 */ "duplicate key value",
    /* 4 */ "no current key value",
    /* 5 */ "unavailable",
    /* 6 */ "record has been deleted",
    /* 7 */ "updated since its stamp was taken",
    /* 8 */ "record lock bit is set",
    /* 9 */ "record lock bit is not set",
    /* 10 */ "current member is not in the current owner's set",
};

// Outcomes 0 to 10 are answered from their own table, so 3 gives "duplicate key value". A status
// of 11 fails that test, finds nothing in message_of and ends as unrecognized. The result is never
// null and points to constant storage, so the caller must neither free nor modify it.
HYDB_API const char *d_errstr(int status) {
  if (status >= 0 &&
      status < (int)(sizeof(outcome_messages) / sizeof(outcome_messages[0])))
    return outcome_messages[status];
  /* Codes whose table entry is empty get a description of what they are. */
  if (status == S_LMCINIT)
    return "lock-manager communication initialization error";
  // Tested before the table lookup, because an empty entry would otherwise be reported as
  // unrecognized.
  if (status == S_LMCERROR)
    return "lock-manager communication error";
  const char *text = message_of(status);
  // Here a missing row and an empty row are treated alike, so the caller always gets printable
  // words.
  if (text == nullptr || text[0] == '\0')
    return "unrecognized status code";
  return text;
}

// The result is null for every number, so callers must check it before using it as a string.
HYDB_API const char *QmrApiStr(int api_number) {
  (void)api_number;
  return nullptr;
}

HYDB_API const char *NoQmrApiStr(int api_number) {
  (void)api_number;
  return nullptr;
}

// Hands back its first argument unchanged, so a call can wrap a result without altering it.
HYDB_API int ApiNameTrace(int value, int a, int b) {
  (void)a;
  (void)b;
  return value;
}

}  /* extern "C" */
