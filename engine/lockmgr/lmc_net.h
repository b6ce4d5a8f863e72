/*
 * lmc_net.h: the communication types that reach a lock-manager server in
 * another process: 6 "LMC_TCP" (TCP, or the Unix-domain socket when the
 * lock manager's name is no host), 7 "LMC_IP" (Unix-domain socket) and 8
 * "LMC_SEMAPHORE" (System V message queues).
 *
 * Design notes
 *
 * What these types own
 *   - The connection record behind db_global.lmc_session (LMC_NET_SESSION),
 *     created by the type's open and freed by its close (or by a failed
 *     open): the user number the server gave at login, the socket or the
 *     queue ids, the client's token-file path (type 8), and the dead flag.
 *   - The file identities of the three types: (inode, device) for 7 and 8,
 *     (inode, device name) for 6 (lmc_devname.cpp).
 *
 * Files
 *   lmc_sock.cpp     types 6 and 7: set-up, open, close, trans, fileid
 *   lmc_sysv.cpp     type 8: set-up, open, close, trans
 *   lmc_devname.cpp  lmc_device_name: the machine-independent name of the
 *                    file system holding a file, from /proc/self/mountinfo
 *   lmc_netcommon.cpp alloc/free, error text, the 8-byte identity, the
 *                    login body and the reply checks shared by the three
 *
 * Stream frame (types 6 and 7), host byte order:
 *
 *   OFFSET  SIZE  FIELD
 *   0       4     L: bytes that follow (16 + body length)
 *   4       4     not used (0)
 *   8       4     message type
 *   12      4     sender's process id
 *   16      4     the user's number at the lock manager (0 before login)
 *   20      L-16  body
 *
 * Queue message (type 8): the kernel's message type word (the message
 * type), then sender's process id (4), user number (4), body. The engine's
 * buffer keeps a 12-byte header (type, pid, user, 4 bytes each) in front of
 * the body; trans copies it into the kernel's layout, whose type word is as
 * wide as a C long.
 *
 * Login body (message 10):
 *
 *   OFFSET  SIZE     FIELD
 *   0       2        not used
 *   2       82       user id, zero-terminated
 *   84      4        inode of the TAF
 *   88      4 / 148  type 7, 8: device number of the TAF; type 6: the
 *                    device name of its file system, zero-terminated
 *   92/236  256      TAF path, zero-terminated (when the TAF exists)
 *   total   348 / 492
 *
 * Login reply (64 bytes): 0 code (16-bit); 62 the user number (16-bit).
 *
 * Invariants
 *   N1  A session marked dead sends nothing more: every later trans fails
 *       at once. A session becomes dead after a receive that timed out, an
 *       end of stream, a frame the client cannot take whole (overlong,
 *       shorter than a header, of another message type, shorter than the
 *       reply asked for) and any send failure, so that a late reply can
 *       never be read as the answer to a later request.
 *   N2  A reply is accepted only whole: its body at least as long as the
 *       caller's reply length; an open reply with code 0 carries exactly
 *       the number of file numbers the request sent; a -5 reply's log name
 *       is zero-terminated within its 48 bytes (type 6: with room for the
 *       ".log" the client appends). Otherwise -915.
 *   N3  Every wait is bounded: connect and send by net_timeout, a receive
 *       by lock_timeout + net_timeout (without bound only when the lock
 *       time-out is negative, i.e. unlimited); a timed-out exchange is
 *       lmc_error 1 ("SEND or RECEIVE command timed out").
 *   N4  Writes to a socket never raise SIGPIPE (MSG_NOSIGNAL): the
 *       process's signal handlers are the application's and stay as they
 *       are.
 *   N5  Everything the client creates on the machine (reply queue, token
 *       file) is created exclusively and readable only by its owner; a
 *       socket path that does not fit is -920, never a truncated path.
 */
#ifndef HYDB_LOCKMGR_LMC_NET_H
#define HYDB_LOCKMGR_LMC_NET_H

#include <stdint.h>
#include <sys/stat.h>

enum {
  LMC_NET_PATH_SIZE = 512,
  LMC_DEVNAME_SIZE = 148,
  LMC_TCP_ID_SIZE = 4 + LMC_DEVNAME_SIZE,   /* 152 */
  LMC_IP_ID_SIZE = 8,

  LMC_LOGIN_USER = 2,
  LMC_LOGIN_USER_SIZE = 82,
  LMC_LOGIN_INODE = 84,
  LMC_LOGIN_DEVICE = 88,
  LMC_LOGIN_PATH_SIZE = 256,
  LMC_LOGIN_IP_SIZE = 348,
  LMC_LOGIN_TCP_SIZE = 492,
  LMC_LOGIN_REPLY_SIZE = 64,
  LMC_LOGIN_REPLY_USER = 62,
  LMC_LOGIN_TAKEN = -6,

  LMC_ERR_TIMEOUT = 1,          /* lmc_error: timed out / transport failed */
  LMC_DEFAULT_PORT = 1523,
  LMC_CONNECT_TRIES = 10,
};

typedef struct LMC_NET_SESSION {
  int32_t type;         /* 6, 7 or 8 */
  int32_t user;         /* user number from the login reply */
  int32_t fd;           /* socket (6, 7), -1 none */
  int32_t dead;         /* see N1 */
  int32_t reply_queue;  /* type 8 */
  int32_t server_queue; /* type 8 */
  int32_t sem_set;      /* type 8 */
  char path[LMC_NET_PATH_SIZE];  /* type 8: the client's token file */
} LMC_NET_SESSION;

extern "C" {

/* Set-ups of types 6, 7 and 8 (lockcomm_type): -1 while a database is
 * open; otherwise fill the task's communication vector and lmc_type (type
 * 6 also turns on PORTABLE and SYNCFILES). 0. */
int lmctcp_lockcomm(int type);
int lmcip_lockcomm(int type);
int lmcsem_lockcomm(int type);
/* Error text of types 6, 7 and 8: code 1 is "SEND or RECEIVE command
 * timed out" (0); any other code returns -917 (the standard text). */
int32_t lmcnet_errstr(char *buffer, int32_t code, int32_t size);

/* Writes into name (LMC_DEVNAME_SIZE bytes) the machine-independent name
 * of the file system holding path, "<directory>@<host>", and fills *st
 * with the file's stat. Remote file systems ("host:dir" or "dir@host"
 * sources) are named after the server's export; local ones after their
 * mount point (the first component of the real path when that is "/") and
 * this machine's name. Returns 0, or -1 when the file cannot be examined
 * or its file system cannot be named. mountinfo is the mount table to read
 * (null: /proc/self/mountinfo). */
int32_t lmc_device_name(const char *path, struct stat *st, char *name,
                        const char *mountinfo);

/* ---- shared by the three types (lmc_netcommon.cpp) ---- */

/* Buffers with the 20-byte (6, 7) or 12-byte (8) header in front. */
void *lmcnet_alloc20(int32_t size);
void *lmcnet_alloc12(int32_t size);
void lmcnet_free20(void *body);
void lmcnet_free12(void *body);
/* Never waits: os_lockf (the TAF's lock). */
int32_t lmcnet_locking(int16_t fd, int32_t op, int32_t len);
/* Always 0. */
int32_t lmcnet_avail(void);
int32_t lmcnet_checkid(const char *userid);
/* The 8-byte identity: 32-bit inode, 32-bit device. Length 8, or -1 with
 * -905 raised. */
int32_t lmcnet_fileid8(char *buffer, const char *path);
/* Fills the common part of a login body (user id) and the TAF's identity:
 * 8-byte form (device_name null) or type 6's device name. Returns 0, or
 * -905 when the TAF cannot be examined while a database is open. */
int32_t lmcnet_login_body(uint8_t *body, int32_t tcp);
/* Checks a reply already received (N2) for the request (type, body):
 * returns 0 or -915. tcp: append ".log" to a -5 reply's log name. */
int32_t lmcnet_check_reply(int32_t type, const uint8_t *body, uint8_t *reply,
                           int32_t got, int32_t reply_length, int32_t tcp);
/* Counts one message in lmc_msg_count / lmc_msg_bytes. */
void lmcnet_count(int32_t type, int32_t length);
/* Monotonic milliseconds. */
int64_t lmcnet_now_ms(void);
/* The receive deadline of N3 from now (-1: none). */
int64_t lmcnet_reply_deadline(void);
/* Interprets a login reply: 0 (user number kept), -921, 5, or -925 with
 * lmc_error = the code. */
int32_t lmcnet_login_result(LMC_NET_SESSION *s, const uint8_t *reply);

}  /* extern "C" */

#endif
