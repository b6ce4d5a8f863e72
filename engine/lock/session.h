/*
 * session.h: the lock-manager session: every exchange with the lock
 * manager (qmr_trans with its busy retry and recovery handshake), the
 * session's start and end at open and close, and the senders of the lock,
 * free, commit and end messages.
 *
 * The lock requests (locks.h) fill the task's lock_pkt and free_pkt and
 * send them with send_lock_pkt and send_free_pkt; the transactions (trx)
 * send messages 5 and 6 with ses_trcommit and ses_trend.
 *
 * Packets (host byte order, unaligned):
 *   lock_pkt  0 count n (16-bit); 2 n pairs (16-bit lm_file_id, 16-bit
 *             letter in the low byte), lock_pkt_size bytes allocated
 *   free_pkt  0 count n (16-bit); 2 n 16-bit lm_file_ids, free_pkt_size
 *             bytes allocated
 */
#ifndef HYDB_LOCK_SESSION_H
#define HYDB_LOCK_SESSION_H

#include <stdint.h>

extern "C" {

/* One exchange of message `type` with the lock manager over the task's
 * communication type: retries while the lock manager is busy, runs the
 * recovery handshake it demands, and turns the reply code into a status
 * (0; 5 not granted; -943, -944, -925 ...). Leaves it in db_status. */
int32_t qmr_trans(int32_t type, void *body, int32_t length, void *reply,
                  int32_t reply_length);
/* Sends lock_pkt (message 3) when its count is not 0. 0, 5 (refused or
 * timed out), -9006 (count beyond lock_pkt_size) or the exchange's
 * status. */
int32_t send_lock_pkt(void);
/* Sends free_pkt (message 4) when its count is not 0. 0, -9006 or the
 * exchange's status. */
int32_t send_free_pkt(void);
/* Opens the session (first open) and identifies the new databases' files
 * to the lock manager (message 1), filling lm_file_id. 0 or a status. */
int32_t initses(int32_t incremental);
/* Tells the lock manager that database dbn's files are closed (message 2;
 * DBN_ALL: all, then disconnects). 0 or -904. */
int32_t termses(int32_t dbn);
/* Sends message 15 for `userid` (no reply, no retry). */
int32_t clear_username(const char *userid);
/* Sends a new lock time-out (message 7). 0 or the exchange's status. */
int32_t lm_send_timeout(int32_t seconds);
/* The transaction-commit message (5) with the log's name without its
 * directory; 0 or a status. */
int32_t ses_trcommit(const char *log_path);
/* The transaction-end message (6); 0 or a status. */
int32_t ses_trend(void);
/* The state of user `userid` in the lock manager's user table (message 16,
 * request 4) into *state: 0 unknown, 1 active, 6 left with locks held. 0
 * or the exchange's status (*state 0). */
int32_t lm_user_state(const char *userid, int16_t *state);

}  /* extern "C" */

#endif
