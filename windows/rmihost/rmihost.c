/* rmihost's logic; see rmihost.h. */
#include "rmihost.h"

#include <stdio.h>

/* The run goes startup, host name, lookup, print, cleanup, with the socket calls made through the
   ops table; a failed name or lookup is reported but still reaches cleanup. */
enum { RMIHOST_NAME_LEN = 100, RMIHOST_WINSOCK_1_1 = 0x0101 };

/* Filled by position, so the order must match the fields of struct rmihost_ops. */
const struct rmihost_ops rmihost_winsock = {
    WSAStartup, WSACleanup, gethostname, gethostbyname, WSAGetLastError,
};

/* Prints the option for the first address in `host`. Returns 0, or -1 when
 * the entry holds no IPv4 address. */
static int print_first_ipv4(const struct hostent *host)
{
    /* Unsigned, since a signed char holding 200 would be promoted to -56 and print as 4294967240. */
    const unsigned char *a;
    if (host->h_addrtype != AF_INET || host->h_length != 4 || host->h_addr_list == NULL ||
        host->h_addr_list[0] == NULL)
        return -1;
    a = (const unsigned char *)host->h_addr_list[0];
    printf("-Djava.rmi.server.hostname=%u.%u.%u.%u ", a[0], a[1], a[2], a[3]);
    return 0;
}

int rmihost_run(const struct rmihost_ops *ops)
{
    WSADATA data;
    char name[RMIHOST_NAME_LEN];
    struct hostent *host;
    int rc;

    fputs(" ", stdout);
    rc = ops->startup(RMIHOST_WINSOCK_1_1, &data);
    if (rc != 0) {
        fflush(stdout);
        fprintf(stderr, "WSAStartup failed: %d\n", rc);
        return 1;
    }
    if (ops->get_host_name(name, (int)sizeof name) != 0) {
        fflush(stdout);
        fprintf(stderr, "gethostname failed: %d\n", ops->last_error());
    } else {
        name[sizeof name - 1] = '\0';
        host = ops->get_host_by_name(name);
        if (host == NULL || print_first_ipv4(host) != 0) {
            /* Saved before fflush, whose own system calls may overwrite the thread's last error. */
            int err = ops->last_error();
            fflush(stdout);
            fprintf(stderr, "gethostbyname failed: %d\n", err);
        }
    }
    /* Balances the successful startup; the early return above skips it. */
    ops->cleanup();
    fflush(stdout);
    return 0;
}
