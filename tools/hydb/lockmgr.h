/*
 * lockmgr.h: `hydb lockmgr`, the lock-manager server of communication
 * types 6 (TCP), 7 (Unix-domain socket) and 8 (System V queues).
 *
 * One process, one poll loop, every transport named on the command line at
 * once, the engine's lock-manager core (engine/lockmgr/lm.h) behind them.
 *
 * Design notes
 *
 * Clients. A client is one stream connection, or one System V user (its
 * reply queue and process id). A client logs in once (message 10) and is
 * then tied to exactly one user slot of the core: the user number in the
 * frame header is never trusted; requests act for the client's own slot.
 *
 * Frames are bounded before anything is allocated: a length word outside
 * [16, 16 + kMaxBody] closes the connection; so does an unknown message
 * type, a second login, a request before login, a frame that stays
 * incomplete longer than the network time-out, a client that does not log
 * in within it, or one that does not read its replies within it.
 *
 * A client that goes away (end of stream, logout, process gone, reply
 * queue gone) is released: a waiting request is undone; with no
 * transaction being committed the user is cleared at once (its locks and
 * files go); with one (between messages 5 and 6) it becomes a dead user
 * that keeps every lock until a live client has redone its log: the next
 * request of a live client that expects a reply (1, 3, 5) is answered -5
 * with the log's name (over TCP without ".log"); recovery done (8) from
 * that client clears the dead user, recovery failed (9) leaves its locks in
 * place (nothing it held is granted to anyone) until a clear-user asks for
 * the recovery again.
 *
 * Clear-user (15) names a user id: refused (ignored, logged) when that
 * user's client is connected, unless the asking client runs as the same OS
 * user (SO_PEERCRED on the Unix socket; the owner of a System V reply
 * queue); then the named client is disconnected and released.
 *
 * Limits: connections (--max-clients), users, files and queue entries
 * (--max-users, --max-files, --max-queue: at most the core's bounds; the
 * tables grow on demand up to them). A login past the
 * user limit is refused (-2), an open past the file limit or a lock past
 * the queue limit too (-2, the core's refusal), a connection past the
 * connection limit is closed at once.
 */
#ifndef HYDB_TOOLS_LOCKMGR_H
#define HYDB_TOOLS_LOCKMGR_H

#include <string>
#include <vector>

/* `hydb lockmgr ARGS`: exit 0 after a clean stop, 1 when a transport
 * cannot be set up, 2 on a bad command line. */
int cmd_lockmgr(const std::vector<std::string> &args);

#endif
