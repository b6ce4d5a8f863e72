/*
 * libHushline: the console's password reader for Unix desktops.
 *
 * One JNI method, org.halcyra.base.cli.base.Hushline.getPasswordLine(),
 * reads one line from the controlling terminal with echo off and returns it
 * as a Java string without its line end ("" for Enter alone). When no line
 * can be read it throws java.lang.RuntimeException whose message is
 * strerror(errno) of the failure, and returns null.
 *
 * Design notes
 * - The line always comes from the controlling terminal ("/dev/tty"). When
 *   no terminal can be opened (a daemon, a new session, a cron job) the call
 *   fails with the system's error; it never falls back to standard input,
 *   since a password read from a pipe or file would be taken with echo on
 *   and from a source the user did not type into.
 * - Echo is switched off (ECHO, ECHOE, ECHOK, ECHONL) with TCSAFLUSH, which
 *   also drops anything typed ahead of the prompt; ICANON and ISIG stay on,
 *   so the terminal's line editing and Ctrl-C work as usual.
 * - Invariant: once echo is off, the terminal's saved settings are put back
 *   on every path. While a line is read, SIGINT, SIGTERM and SIGHUP are
 *   caught (unless ignored): the handler restores the settings at once and
 *   wakes the reader through a self-pipe, so the signal works even when
 *   another thread of the virtual machine takes it. The reader then puts
 *   the previous handlers back and raises the signal again, so the virtual
 *   machine (or the default action) sees it as if we had never been there;
 *   the method itself fails with EINTR.
 * - After the line is read a "\n" is written to the terminal, because the
 *   user's Enter was not echoed.
 * - Ctrl-D on an empty line (end of input) is a failure; errno is cleared
 *   first, so its message is the text for 0. A line cut short by end of
 *   input is returned as typed.
 * - A line holds at most HUSH_LINE_MAX - 1 bytes; the rest of a longer
 *   line is read and dropped, so no part of it reaches the next reader.
 * - The buffer that held the password is wiped once the Java string is made
 *   or the exception is raised.
 * - Calls are serialised by one mutex (the signal handler needs the
 *   reader's descriptors in static storage); nothing is kept between calls.
 */
#define _GNU_SOURCE
#include <jni.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#define HUSH_EXPORT __attribute__((visibility("default")))

enum { HUSH_LINE_MAX = 4096 };

/* Signals that end a virtual machine while the terminal is without echo. */
static const int hush_signals[] = {SIGINT, SIGTERM, SIGHUP};
enum { HUSH_NSIG = sizeof hush_signals / sizeof hush_signals[0] };

/* The reader's state as seen by the signal handler; valid while g_lock is
 * held and the handlers are installed. */
static struct {
    int tty;
    int wake;
    struct termios saved;
    volatile sig_atomic_t caught;
} g_read;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

static void hush_on_signal(int sig)
{
    int saved_errno = errno;
    char byte = 0;
    tcsetattr(g_read.tty, TCSANOW, &g_read.saved);
    g_read.caught = sig;
    if (write(g_read.wake, &byte, 1) < 0) {
        /* The pipe is full only if a signal already woke the reader. */
    }
    errno = saved_errno;
}

/* Reads one line from `tty` into buf (NUL-terminated, line end removed).
 * Waits on the self-pipe `wake` as well, so a caught signal ends the wait.
 * Returns 0 with a line, -1 with errno set (EINTR after a signal, 0 at end
 * of input on an empty line, or the error of poll/read). */
static int hush_read_line(int tty, int wake, char *buf, size_t cap)
{
    size_t len = 0;
    int dropping = 0;
    char spill[256];
    int rc = -1;

    buf[0] = '\0';
    for (;;) {
        struct pollfd fds[2] = {{tty, POLLIN, 0}, {wake, POLLIN, 0}};
        char *dst;
        size_t room;
        ssize_t got;
        char *nl;

        if (g_read.caught) {
            errno = EINTR;
            goto done;
        }
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            goto done;
        }
        if (fds[1].revents) {
            errno = EINTR;
            goto done;
        }
        if (!dropping) {
            dst = buf + len;
            room = cap - 1 - len;
        } else {
            dst = spill;
            room = sizeof spill;
        }
        got = read(tty, dst, room);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            goto done;
        }
        if (got == 0) {
            /* End of input: a partial line counts, an empty one fails. */
            if (len == 0) {
                errno = 0;
                goto done;
            }
            rc = 0;
            goto done;
        }
        nl = memchr(dst, '\n', (size_t)got);
        if (!dropping) {
            len += nl ? (size_t)(nl - dst) : (size_t)got;
            buf[len] = '\0';
            if (nl) {
                rc = 0;
                goto done;
            }
            dropping = (len == cap - 1);
        } else if (nl) {
            rc = 0;
            goto done;
        }
    }
done:
    explicit_bzero(spill, sizeof spill);
    return rc;
}

/* Reads a password line from the controlling terminal with echo off (see
 * the design notes). Requires cap >= 1. Returns 0 with the line in buf,
 * or -1 with errno set to the cause. */
static int hush_getpass(char *buf, size_t cap)
{
    struct sigaction old[HUSH_NSIG];
    int installed[HUSH_NSIG] = {0};
    int pipefd[2] = {-1, -1};
    int tty = -1;
    int echo_off = 0;
    int rc = -1;
    int err = 0;
    int caught = 0;
    int i;

    buf[0] = '\0';
    pthread_mutex_lock(&g_lock);
    tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0 || tcgetattr(tty, &g_read.saved) != 0 ||
        pipe2(pipefd, O_CLOEXEC | O_NONBLOCK) != 0) {
        err = errno;
        goto cleanup;
    }
    g_read.tty = tty;
    g_read.wake = pipefd[1];
    g_read.caught = 0;

    for (i = 0; i < HUSH_NSIG; i++) {
        struct sigaction act;
        int j;
        if (sigaction(hush_signals[i], NULL, &old[i]) != 0 ||
            old[i].sa_handler == SIG_IGN)
            continue;
        memset(&act, 0, sizeof act);
        act.sa_handler = hush_on_signal;
        sigemptyset(&act.sa_mask);
        for (j = 0; j < HUSH_NSIG; j++)
            sigaddset(&act.sa_mask, hush_signals[j]);
        installed[i] = sigaction(hush_signals[i], &act, NULL) == 0;
    }

    {
        struct termios quiet = g_read.saved;
        quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL);
        if (tcsetattr(tty, TCSAFLUSH, &quiet) != 0) {
            err = errno;
            goto cleanup;
        }
        echo_off = 1;
    }

    errno = 0;
    rc = hush_read_line(tty, pipefd[0], buf, cap);
    err = errno;
    if (write(tty, "\n", 1) < 0) {
        /* The line is read; a lost newline on the terminal is harmless. */
    }

cleanup:
    if (echo_off)
        tcsetattr(tty, TCSANOW, &g_read.saved);
    for (i = 0; i < HUSH_NSIG; i++)
        if (installed[i])
            sigaction(hush_signals[i], &old[i], NULL);
    caught = g_read.caught;
    g_read.caught = 0;
    if (pipefd[0] >= 0) {
        close(pipefd[0]);
        close(pipefd[1]);
    }
    if (tty >= 0)
        close(tty);
    explicit_bzero(&g_read.saved, sizeof g_read.saved);
    pthread_mutex_unlock(&g_lock);
    if (caught) {
        /* Hand the signal to whoever owned it before us. */
        raise(caught);
        rc = -1;
        err = EINTR;
    }
    if (rc != 0)
        buf[0] = '\0';
    errno = err;
    return rc;
}

/* Throws java.lang.RuntimeException with strerror(err) as its message. Gives
 * up quietly (leaving the virtual machine's own pending error, if any) when
 * the class or its String constructor cannot be found. */
static void hush_throw(JNIEnv *env, int err)
{
    jclass cls = (*env)->FindClass(env, "java/lang/RuntimeException");
    if (cls == NULL)
        return;
    if ((*env)->GetMethodID(env, cls, "<init>", "(Ljava/lang/String;)V") == NULL)
        return;
    (*env)->ThrowNew(env, cls, strerror(err));
}

/* Hushline.getPasswordLine(): reads a password line from the controlling
 * terminal without echo. Returns the line as a new Java string (null with
 * OutOfMemoryError pending if the string cannot be made), or null with a
 * RuntimeException pending when no line could be read. */
HUSH_EXPORT JNIEXPORT jstring JNICALL
Java_org_halcyra_base_cli_base_Hushline_getPasswordLine(JNIEnv *env, jclass cls)
{
    char line[HUSH_LINE_MAX];
    jstring result = NULL;

    (void)cls;
    if (hush_getpass(line, sizeof line) == 0)
        result = (*env)->NewStringUTF(env, line);
    else
        hush_throw(env, errno);
    explicit_bzero(line, sizeof line);
    return result;
}
