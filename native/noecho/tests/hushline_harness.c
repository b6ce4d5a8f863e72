/*
 * Windows test harness for Hushline.dll. Loads the DLL, calls its JNI export
 * with a fake JNI environment whose function table records every call, and
 * types keys into the console input buffer before each call.
 *
 * Usage: hushline_harness <Hushline.dll> console | noconsole
 *   console    runs the table of typed cases; needs a console (under Wine,
 *              a terminal on standard input).
 *   noconsole  one call with no console at all: must fail like an empty
 *              line instead of returning failure codes as a password.
 *
 * Writes "[case]" before and "[/case]" after each call to standard output,
 * so the caller can check exactly what the DLL printed in between; writes
 * "ok <case>" or "FAIL <case>: ..." to standard error. Exit status 0 when
 * every case passed.
 */
#include "../hushjni_win.h"

#include <windows.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

typedef jstring(HUSHJNI_CALL *hush_method)(JNIEnv *env, jclass cls);

/* What the fake environment saw during one call. */
static struct {
    int find_ok;
    int method_ok;
    char calls[512];
    char made[128];
    int made_len;
    char errno_text[128];
} g_env;

/* The fake class, method and string handles. */
struct hushjni_object {
    int unused;
};
struct hushjni_method {
    int unused;
};
static struct hushjni_object g_class_storage, g_string_storage;
static struct hushjni_method g_method_storage;
#define g_class (&g_class_storage)

static void note(const char *fmt, const char *a, const char *b)
{
    size_t used = strlen(g_env.calls);
    snprintf(g_env.calls + used, sizeof g_env.calls - used, fmt, a, b);
}

static jclass HUSHJNI_CALL fake_find_class(JNIEnv *env, const char *name)
{
    (void)env;
    note("FindClass(%s%s);", name, "");
    return g_env.find_ok ? g_class : NULL;
}

static jmethodID HUSHJNI_CALL fake_get_method_id(JNIEnv *env, jclass cls, const char *name,
                                                 const char *sig)
{
    (void)env;
    if (cls != g_class)
        note("GetMethodID(wrong class%s%s);", "", "");
    note("GetMethodID(%s,%s);", name, sig);
    return g_env.method_ok ? &g_method_storage : NULL;
}

static jint HUSHJNI_CALL fake_throw_new(JNIEnv *env, jclass cls, const char *message)
{
    (void)env;
    if (cls != g_class)
        note("ThrowNew(wrong class%s%s);", "", "");
    snprintf(g_env.errno_text, sizeof g_env.errno_text, "%s", strerror(errno));
    note("ThrowNew(%s%s);", message, "");
    return 0;
}

static jstring HUSHJNI_CALL fake_new_string_utf(JNIEnv *env, const char *utf)
{
    (void)env;
    g_env.made_len = (int)strlen(utf);
    memcpy(g_env.made, utf, (size_t)g_env.made_len + 1);
    note("NewStringUTF%s%s;", "", "");
    return &g_string_storage;
}

struct hush_case {
    const char *name;
    const char *keys;
    int find_ok, method_ok;
    const char *returned; /* NULL: the call must return null */
    const char *calls;    /* "%s" stands for strerror(errno) at ThrowNew */
};

#define DIGITS "0123456789"
#define EIGHTY DIGITS DIGITS DIGITS DIGITS DIGITS DIGITS DIGITS DIGITS
#define THROWN "FindClass(java/lang/RuntimeException);GetMethodID(<init>,(Ljava/lang/String;)V);"

static const struct hush_case g_cases[] = {
    {"abc", "abc\r", 1, 1, "abc\r", "NewStringUTF;"},
    {"eighty", EIGHTY "Z\r", 1, 1, EIGHTY, "NewStringUTF;"},
    {"enter_at_eighty", DIGITS DIGITS DIGITS DIGITS DIGITS DIGITS DIGITS "012345678\r", 1, 1,
     DIGITS DIGITS DIGITS DIGITS DIGITS DIGITS DIGITS "012345678\r", "NewStringUTF;"},
    {"controls", "a\bb\x1b" "c\r", 1, 1, "a\bb\x1b" "c\r", "NewStringUTF;"},
    {"empty", "\r", 1, 1, NULL, THROWN "ThrowNew(%s);"},
    {"empty_no_class", "\r", 0, 1, NULL, "FindClass(java/lang/RuntimeException);"},
    {"empty_no_constructor", "\r", 1, 0, NULL, THROWN},
};

static WORD virtual_key(char c)
{
    switch (c) {
    case '\r': return VK_RETURN;
    case '\b': return VK_BACK;
    case 0x1b: return VK_ESCAPE;
    default: return 0;
    }
}

/* Puts a key-down and key-up event for each character into the console
 * input buffer. Returns 0 on success. */
static int type_keys(HANDLE in, const char *keys)
{
    INPUT_RECORD rec[2];
    DWORD written;
    for (; *keys; keys++) {
        int i;
        memset(rec, 0, sizeof rec);
        for (i = 0; i < 2; i++) {
            rec[i].EventType = KEY_EVENT;
            rec[i].Event.KeyEvent.bKeyDown = i == 0;
            rec[i].Event.KeyEvent.wRepeatCount = 1;
            rec[i].Event.KeyEvent.wVirtualKeyCode = virtual_key(*keys);
            rec[i].Event.KeyEvent.uChar.AsciiChar = *keys;
        }
        if (!WriteConsoleInputA(in, rec, 2, &written) || written != 2)
            return -1;
    }
    return 0;
}

/* Calls the method once and compares what happened with the case. Returns
 * 0 when it matched. */
static int run_case(hush_method method, const struct hush_case *c)
{
    struct hushjni_table table;
    JNIEnv env = &table;
    char calls[512];
    jstring got;
    int ok = 1;

    memset(&table, 0, sizeof table);
    table.FindClass = fake_find_class;
    table.GetMethodID = fake_get_method_id;
    table.ThrowNew = fake_throw_new;
    table.NewStringUTF = fake_new_string_utf;
    memset(&g_env, 0, sizeof g_env);
    g_env.find_ok = c->find_ok;
    g_env.method_ok = c->method_ok;

    printf("[%s]", c->name);
    fflush(stdout);
    errno = ENOENT;
    got = method(&env, (jclass)g_class);
    printf("[/%s]", c->name);
    fflush(stdout);

    snprintf(calls, sizeof calls, c->calls, g_env.errno_text);
    if (strcmp(calls, g_env.calls) != 0) {
        fprintf(stderr, "FAIL %s: calls %s, expected %s\n", c->name, g_env.calls, calls);
        ok = 0;
    }
    if (c->returned == NULL && got != NULL) {
        fprintf(stderr, "FAIL %s: returned a string\n", c->name);
        ok = 0;
    }
    if (c->returned != NULL && (got == NULL || strcmp(c->returned, g_env.made) != 0)) {
        fprintf(stderr, "FAIL %s: returned \"%s\"\n", c->name, got ? g_env.made : "(null)");
        ok = 0;
    }
    if (strstr(c->calls, "%s") && g_env.errno_text[0] == '\0') {
        fprintf(stderr, "FAIL %s: no message\n", c->name);
        ok = 0;
    }
    if (ok)
        fprintf(stderr, "ok %s\n", c->name);
    return ok ? 0 : -1;
}

int main(int argc, char **argv)
{
    static const struct hush_case no_console = {"no_console", "", 1, 1, NULL, THROWN "ThrowNew(%s);"};
    HMODULE dll;
    hush_method method;
    HANDLE in;
    size_t i;
    int failed = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: hushline_harness <Hushline.dll> console|noconsole\n");
        return 2;
    }
    dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        fprintf(stderr, "FAIL cannot load %s: %lu\n", argv[1], GetLastError());
        return 1;
    }
    method = (hush_method)(void (*)(void))GetProcAddress(
        dll, "Java_org_halcyra_base_cli_base_Hushline_getPasswordLine");
    if (method == NULL) {
        fprintf(stderr, "FAIL the JNI method is not exported\n");
        return 1;
    }
    if (strcmp(argv[2], "noconsole") == 0)
        return run_case(method, &no_console) == 0 ? 0 : 1;

    in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     NULL, OPEN_EXISTING, 0, NULL);
    if (in == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "FAIL no console input: %lu\n", GetLastError());
        return 1;
    }
    for (i = 0; i < sizeof g_cases / sizeof g_cases[0]; i++) {
        FlushConsoleInputBuffer(in);
        if (type_keys(in, g_cases[i].keys) != 0) {
            fprintf(stderr, "FAIL %s: cannot type: %lu\n", g_cases[i].name, GetLastError());
            failed = 1;
            continue;
        }
        if (run_case(method, &g_cases[i]) != 0)
            failed = 1;
    }
    CloseHandle(in);
    return failed;
}
