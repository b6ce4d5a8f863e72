/*
 * rmihost: prints the Java option that makes RMI advertise this machine's
 * IPv4 address, for the console's start-up batch file to paste into the
 * Java command line.
 *
 * Output (standard output), with no line end so that it sits between
 * other options:
 *   " "                                        always, first
 *   "-Djava.rmi.server.hostname=A.B.C.D "      when the host name resolves;
 *                                              the first address of the list
 *                                              in network order, as unsigned
 *                                              decimals
 * Failure lines (standard error):
 *   "WSAStartup failed: %d\n"     exit status 1
 *   "gethostname failed: %d\n"    exit status 0
 *   "gethostbyname failed: %d\n"  exit status 0 (also for an empty or
 *                                 non-IPv4 address list)
 * The codes are Windows Sockets error codes: the value WSAStartup returns
 * (it sets no last-error code), and WSAGetLastError for the others.
 *
 * The Windows Sockets calls go through a table of operations so that tests
 * can run the program's logic with a host name of their choice.
 */
#ifndef RMIHOST_H
#define RMIHOST_H

#include <winsock2.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The Windows Sockets calls rmihost makes. */
struct rmihost_ops {
    int(WSAAPI *startup)(WORD version, LPWSADATA data);
    int(WSAAPI *cleanup)(void);
    int(WSAAPI *get_host_name)(char *name, int len);
    struct hostent *(WSAAPI *get_host_by_name)(const char *name);
    int(WSAAPI *last_error)(void);
};

/* The real Windows Sockets 1.1 calls. */
extern const struct rmihost_ops rmihost_winsock;

/* Runs the program: writes the option (or " " and a failure line) as
 * described above through `ops`. Returns the exit status: 1 when Windows
 * Sockets cannot be started, otherwise 0. */
int rmihost_run(const struct rmihost_ops *ops);

#ifdef __cplusplus
}
#endif

#endif
