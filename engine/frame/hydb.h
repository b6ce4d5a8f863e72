/*
 * hydb.h: the public interface of libhydb.
 * (Skeleton: the frame fills in the complete API.)
 */
#ifndef HYDB_H
#define HYDB_H

#include <stdint.h>

#if defined(HYDB_BUILDING)
#define HYDB_API __attribute__((visibility("default")))
#else
#define HYDB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DBA;

typedef struct LOCK_REQ {
  int32_t item;
  char type;
} LOCK_REQ;

#ifdef __cplusplus
}
#endif

#endif
