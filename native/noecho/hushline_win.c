/*
 * Hushline.dll: the console's password reader for Windows desktops.
 *
 * One JNI method, org.halcyra.base.cli.base.Hushline.getPasswordLine(),
 * reads keys from the console without echo, one character at a time, into
 * an 84-byte buffer, keeping a terminating zero after the last one:
 * - a carriage return (Enter) is stored, ends the line and prints "\n" to
 *   standard output (the key itself was not echoed);
 * - otherwise the line ends, without printing, once 80 characters are
 *   stored;
 * - every other character, backspace and control keys included, is stored
 *   as it comes.
 * The line is returned through NewStringUTF, final carriage return
 * included. An empty line (Enter first) is an error: the method throws
 * java.lang.RuntimeException with strerror(errno) as its message and
 * returns null. The same happens when the console cannot be read at all
 * (_getch reports EOF, as with no console attached): the read stops there
 * instead of filling the line with failure codes. The buffer is wiped
 * before the method returns.
 *
 * The DLL keeps no state and exports only the JNI method.
 */
#include "hushjni_win.h"

#include <windows.h>
#include <conio.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

enum { HUSH_BUF = 84, HUSH_MAX_CHARS = 80, HUSH_ENTER = 13 };

/* Reads a line as described above into buf (HUSH_BUF bytes). Returns the
 * number of characters stored, or -1 when the console cannot be read. */
static int hush_read_console(char *buf)
{
    int n = 0;

    buf[0] = '\0';
    while (n < HUSH_MAX_CHARS) {
        int c = _getch();
        if (c == EOF)
            return -1;
        buf[n++] = (char)c;
        buf[n] = '\0';
        if (c == HUSH_ENTER) {
            fputs("\n", stdout);
            fflush(stdout);
            break;
        }
    }
    return n;
}

/* Throws java.lang.RuntimeException with strerror(err) as its message; gives
 * up quietly when the class or its String constructor cannot be found. */
static void hush_throw(JNIEnv *env, int err)
{
    jclass cls = (*env)->FindClass(env, "java/lang/RuntimeException");
    if (cls == NULL)
        return;
    if ((*env)->GetMethodID(env, cls, "<init>", "(Ljava/lang/String;)V") == NULL)
        return;
    (*env)->ThrowNew(env, cls, strerror(err));
}

/* Hushline.getPasswordLine(): reads a password line from the console without
 * echo. Returns the line as a new Java string, or null with a
 * RuntimeException pending when the line is empty. */
HUSHJNI_EXPORT jstring HUSHJNI_CALL
Java_org_halcyra_base_cli_base_Hushline_getPasswordLine(JNIEnv *env, jclass cls)
{
    char buf[HUSH_BUF];
    jstring result = NULL;

    (void)cls;
    if (hush_read_console(buf) < 0 || buf[0] == HUSH_ENTER)
        hush_throw(env, errno);
    else
        result = (*env)->NewStringUTF(env, buf);
    SecureZeroMemory(buf, sizeof buf);
    return result;
}
