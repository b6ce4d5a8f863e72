/*
 * lmc.h: the table of lock-manager communication (LMC) types.
 *
 * lockcomm_type has one entry per type number that d_lockcomm takes (0 ..
 * LMC_TYPE_COUNT - 1), in the order of the configuration's type names:
 * "LMC_NONE", "LMC_USER", "LMC_NETBIOS", "LMC_INTERNAL", "LMC_GENERAL",
 * "LMC_SPX", "LMC_TCP", "LMC_IP", "LMC_SEMAPHORE", "LMC_VMS", "LMC_QNX",
 * "LMC_LANMAN", "LMC_NOVELL". An entry without a set-up operation is a type
 * this engine does not provide (d_lockcomm refuses it with -51).
 *
 * Choosing a type (d_lockcomm, only while no database is open) installs the
 * type's error-text operation as the task's lmc_errtext and runs its set-up,
 * which fills the task's communication operations (lmc_open, lmc_close, ...)
 * and lmc_type. Type 0 provides no lock manager: its connect and disconnect
 * do nothing and lmc_type keeps its value, so shared and exclusive opens
 * are refused with -53.
 *
 * The locking operation (task field lmc_locking; the TAF and DBL locks) of
 * a type with a lock manager is os_lockf: it never waits (a held region
 * fails at once), so the plain and the tested forms are the same and the
 * callers' attempt limits hold. Type 0 leaves the task's (the TAF module's
 * do-nothing default, which one-user mode never calls).
 */
#ifndef HYDB_LOCKMGR_LMC_H
#define HYDB_LOCKMGR_LMC_H

#include <stdint.h>
#include "hydb.h"
#include "lockmgr/lm.h"

enum {
  LMC_TYPE_COUNT = 13,

  /* type numbers */
  LMC_NONE = 0,
  LMC_INTERNAL = 3,
  LMC_GENERAL = 4,
  LMC_TCP = 6,
  LMC_IP = 7,
  LMC_SEMAPHORE = 8,

  /* transport header in front of every message body (lmc_alloc) */
  LMC_HEADER_SIZE = 20,       /* types 3, 4, 6, 7 */
  LMC_SEM_HEADER_SIZE = 12,   /* type 8 */
  LMC_HDR_LENGTH = 0,         /* socket types: bytes after this word */
  LMC_HDR_UNUSED = 4,
  LMC_HDR_TYPE = 8,
  LMC_HDR_PID = 12,
  LMC_HDR_USER = 16,
  LMC_BUFFER_LIMIT = 65535,   /* types 3 and 4: header + rounded body */

  /* which TAF vector a type uses (lmc_taf_kind) */
  LMC_TAF_COMMON = 0,         /* the TAF module's eight operations */
  LMC_TAF_LOGIN_ONLY = 1,     /* login and logout; the other six do nothing */
};

/*
 * The communication vector (task fields, filled by a type's set-up).
 *
 *   lmc_avail()            0 when the lock manager can be reached, else an
 *                          error status
 *   lmc_checkid(id)        0 when id is free at the lock manager; -921 when
 *                          another user holds it
 *   lmc_open()             connects under the task's user id: 0, -921 (id
 *                          taken), 5 (login refused) or an error status
 *   lmc_close()            logs out and disconnects; 0
 *   lmc_trans(type, body, length, reply, reply_length)
 *                          one exchange: stores type in the header in front
 *                          of body, hands the message to the lock manager
 *                          and, when reply is not null, receives the reply
 *                          body (its header's type must be type). 0 or the
 *                          type's error status (lmc_error holds the type's
 *                          code); the reply code itself is the session's to
 *                          interpret (qmr_trans)
 *   lmc_locking(fd, op, len)
 *                          op 1 locks, 0 unlocks len bytes from offset 0;
 *                          never waits; 0 or -1
 *   lmc_errtext(buf, code, size)
 *                          the text of a type code (0), or another status
 *                          whose standard text is used instead
 *   lmc_fileid(buf, path)  writes the file's identity into buf (when not
 *                          null) and returns its length; -1 with status
 *                          -905 when the file cannot be examined
 *   lmc_alloc(size)        body address of a zero-filled buffer with room
 *                          for the type's header in front and size rounded
 *                          up to a multiple of 4; null when none
 *   lmc_free(body)         releases a buffer of lmc_alloc (null: nothing)
 *
 * Every message the session sends is counted in lmc_msg_count /
 * lmc_msg_bytes (index 0 and the message type) by the type's trans.
 */

typedef int (*LMC_SETUP_FN)(int type);
typedef int32_t (*LMC_ERRSTR_FN)(char *buffer, int32_t code, int32_t size);

typedef struct LOCKCOMM_TYPE {
  const char *name;
  LMC_SETUP_FN setup;       /* null: not provided */
  LMC_ERRSTR_FN errstr;
} LOCKCOMM_TYPE;

/*
 * What the session and the lock managers need of recovery and the TAF. The
 * trx layer, above this one, installs its table in db_global.lmc_recovery
 * when a database is opened (qmr_taf_defaults); until then the pointer is
 * null and nothing that needs it runs.
 *
 *   core                   the core's LM_OPS for l_clear_user (a cleared
 *                          user's log is redone first; otherwise the TAF's
 *                          count of active users is lowered)
 *   recovery_check()       the open's recovery check (every log the TAF
 *                          lists), run when a database-open reply asks for
 *                          it; 0 or its error
 *   recover_demanded(log)  the recovery handshake of reply code -5: redo
 *                          the log named (without directory) when the TAF
 *                          lists it and remove it from the TAF; 0, or -943
 *                          when it cannot be redone
 */
typedef struct LMC_RECOVERY {
  LM_OPS core;
  int32_t (*recovery_check)(void);
  int32_t (*recover_demanded)(const char *log_name);
} LMC_RECOVERY;

/* A type's communication vector, copied into the task by lmc_install. */
typedef struct LMC_VECTOR {
  int32_t (*avail)(void);
  int32_t (*checkid)(const char *userid);
  int32_t (*open)(void);
  int32_t (*close)(void);
  int32_t (*trans)(int32_t type, void *body, int32_t length, void *reply,
                   int32_t reply_length);
  int32_t (*locking)(int16_t fd, int32_t op, int32_t len);
  int32_t (*fileid)(char *buffer, const char *path);
  void *(*alloc)(int32_t size);
  void (*free)(void *body);
  int32_t taf_kind;
} LMC_VECTOR;

extern "C" {

/* A set-up's last step: copies v into the task's vector and sets lmc_type
 * to type and lmc_error to 0. */
void lmc_install(const LMC_VECTOR *v, int32_t type);

/* Shared by the types with the 20-byte header (lmc_buffers.cpp):
 * lmc_header_alloc and lmc_header_free are their alloc and free (a total
 * beyond LMC_BUFFER_LIMIT: null); lmc_path_fileid is the file identity as
 * the canonical path with its NUL (fileid_canonical): its length, or -1
 * with -905 (-35 for a path too long) reported. */
void *lmc_header_alloc(int32_t size);
void lmc_header_free(void *body);
int32_t lmc_path_fileid(char *buffer, const char *path);
/* Counts one message of `type` and `bytes` in the task's statistics
 * (index 0: all messages). */
void lmc_count_message(int32_t type, int32_t bytes);
/* Writes texts[code] (code below count; else "unknown error") into buffer
 * (size bytes); returns 0. The error texts of types 3 and 4. */
int32_t lmc_code_text(char *buffer, int32_t size, const char *const *texts, int32_t count,
                      int32_t code);

/* The types, indexed by type number. */
extern const LOCKCOMM_TYPE lockcomm_type[LMC_TYPE_COUNT];

/* Set-up of type 0: -1 while a database is open; otherwise the task's
 * connect and disconnect become lmcnone_void. lmc_type stays as it is. */
int lmcnone_lockcomm(int type);
/* Does nothing; returns 0. */
int32_t lmcnone_void(void);
/* Writes "Network error (0x%X)" with code into buffer; returns 0. */
int32_t lmcnone_errstr(char *buffer, int32_t code, int32_t size);

}  /* extern "C" */

#endif
