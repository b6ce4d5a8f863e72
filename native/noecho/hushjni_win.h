/*
 * The few Java Native Interface declarations Hushline.dll needs on Windows,
 * written from the JNI's documented interface function table.
 *
 * A JNIEnv is a pointer to a pointer to the function table. The table is an
 * array of function pointers in a fixed order; Hushline calls four of them,
 * so the others are kept as anonymous slots. The indices (0-based) are part
 * of the JNI's binary interface and never change:
 *
 *   INDEX  FUNCTION
 *   0-3    reserved
 *   4      GetVersion
 *   5      DefineClass
 *   6      FindClass
 *   14     ThrowNew
 *   33     GetMethodID
 *   167    NewStringUTF
 *
 * The static assertions below pin the four slots to those indices. On
 * Windows the JNI calling convention is __stdcall (the same as the default
 * on x86-64).
 */
#ifndef HUSHJNI_WIN_H
#define HUSHJNI_WIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HUSHJNI_CALL __stdcall
#define HUSHJNI_EXPORT __declspec(dllexport)

typedef int32_t jint;
typedef struct hushjni_object *jobject;
typedef jobject jclass;
typedef jobject jstring;
typedef struct hushjni_method *jmethodID;

struct hushjni_table;
typedef const struct hushjni_table *JNIEnv;

struct hushjni_table {
    void *slot0_5[6];
    jclass(HUSHJNI_CALL *FindClass)(JNIEnv *env, const char *name);
    void *slot7_13[7];
    jint(HUSHJNI_CALL *ThrowNew)(JNIEnv *env, jclass cls, const char *message);
    void *slot15_32[18];
    jmethodID(HUSHJNI_CALL *GetMethodID)(JNIEnv *env, jclass cls, const char *name,
                                         const char *signature);
    void *slot34_166[133];
    jstring(HUSHJNI_CALL *NewStringUTF)(JNIEnv *env, const char *utf);
};

#define HUSHJNI_SLOT(member) (offsetof(struct hushjni_table, member) / sizeof(void *))
_Static_assert(HUSHJNI_SLOT(FindClass) == 6, "FindClass is slot 6");
_Static_assert(HUSHJNI_SLOT(ThrowNew) == 14, "ThrowNew is slot 14");
_Static_assert(HUSHJNI_SLOT(GetMethodID) == 33, "GetMethodID is slot 33");
_Static_assert(HUSHJNI_SLOT(NewStringUTF) == 167, "NewStringUTF is slot 167");

#ifdef __cplusplus
}
#endif

#endif
