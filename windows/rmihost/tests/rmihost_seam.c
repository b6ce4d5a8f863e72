/*
 * Test seam for rmihost: runs rmihost_run() with Windows Sockets calls
 * replaced as the named case asks, so that host names and lookups that the
 * test machine cannot produce are covered.
 *
 * Usage: rmihost_seam <case>; exit status is rmihost's, or 99 when the
 * program did not start and stop Windows Sockets as it should.
 */
#include "rmihost.h"

#include <stdio.h>
#include <string.h>

/* How the fakes behave in one case. */
struct seam_case {
    const char *name;
    int startup_rc;         /* what WSAStartup returns */
    int name_fails;         /* gethostname fails with fake_error */
    const char *host_name;  /* NULL: the real gethostname */
    int real_lookup;        /* use the real gethostbyname */
    int naddr;              /* fake lookup: number of addresses (-1: fails) */
    unsigned char addr[3][4];
};

static const struct seam_case g_cases[] = {
    {"resolves", 0, 0, "console-host", 0, 1, {{10, 1, 2, 3}}},
    {"several", 0, 0, "console-host", 0, 3, {{10, 1, 2, 3}, {192, 168, 7, 9}, {172, 16, 0, 1}}},
    {"high_bytes", 0, 0, "console-host", 0, 1, {{200, 255, 128, 129}}},
    {"unresolved", 0, 0, "no-such-host.invalid", 1, 0, {{0}}},
    {"lookup_fails", 0, 0, "console-host", 0, -1, {{0}}},
    {"empty_list", 0, 0, "console-host", 0, 0, {{0}}},
    {"name_fails", 0, 1, NULL, 0, 0, {{0}}},
    {"startup_fails", 10091, 0, NULL, 0, 0, {{0}}},
};

static const struct seam_case *g_case;
static int g_started, g_cleaned;
static const int fake_error = 10093;

static int WSAAPI fake_startup(WORD version, LPWSADATA data)
{
    if (version != 0x0101)
        return 10092; /* WSAVERNOTSUPPORTED: only 1.1 is expected */
    if (g_case->startup_rc != 0)
        return g_case->startup_rc;
    g_started++;
    return rmihost_winsock.startup(version, data);
}

static int WSAAPI fake_cleanup(void)
{
    g_cleaned++;
    return rmihost_winsock.cleanup();
}

static int WSAAPI fake_get_host_name(char *name, int len)
{
    if (len != 100)
        return SOCKET_ERROR;
    if (g_case->name_fails) {
        WSASetLastError(fake_error);
        return SOCKET_ERROR;
    }
    if (g_case->host_name == NULL)
        return rmihost_winsock.get_host_name(name, len);
    snprintf(name, (size_t)len, "%s", g_case->host_name);
    return 0;
}

static struct hostent *WSAAPI fake_get_host_by_name(const char *name)
{
    static char addrs[3][4];
    static char *list[4];
    static struct hostent host;
    int i;

    if (g_case->real_lookup)
        return rmihost_winsock.get_host_by_name(name);
    if (g_case->naddr < 0) {
        WSASetLastError(11001); /* WSAHOST_NOT_FOUND */
        return NULL;
    }
    WSASetLastError(0);
    for (i = 0; i < g_case->naddr && i < 3; i++) {
        memcpy(addrs[i], g_case->addr[i], 4);
        list[i] = addrs[i];
    }
    list[g_case->naddr] = NULL;
    host.h_name = (char *)name;
    host.h_aliases = NULL;
    host.h_addrtype = AF_INET;
    host.h_length = 4;
    host.h_addr_list = list;
    return &host;
}

int main(int argc, char **argv)
{
    static const struct rmihost_ops fakes = {
        fake_startup, fake_cleanup, fake_get_host_name, fake_get_host_by_name,
        WSAGetLastError,
    };
    size_t i;
    int rc;

    for (i = 0; argc == 2 && i < sizeof g_cases / sizeof g_cases[0]; i++)
        if (strcmp(argv[1], g_cases[i].name) == 0)
            g_case = &g_cases[i];
    if (g_case == NULL) {
        fprintf(stderr, "usage: rmihost_seam <case>\n");
        return 98;
    }
    rc = rmihost_run(&fakes);
    if (g_cleaned != g_started)
        return 99;
    return rc;
}
