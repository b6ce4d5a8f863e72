/*
 * breader.h: the buffered line reader of the file layer (configuration
 * file, country table) and vstrtoi.
 *
 * A stream (B_STREAM) holds a descriptor, a buffer of `size` bytes
 * plus one byte that stays 0, the number of valid bytes, the read position
 * and a flag that the last line was cut. b_gets returns NUL-terminated lines
 * without their line end; a 0 byte in the file ends a line too; a line
 * longer than the buffer is returned cut to the buffer size and the rest of
 * it is skipped. Pointers returned by b_gets stay valid until the next call
 * on the stream.
 */
#ifndef HYDB_OS_BREADER_H
#define HYDB_OS_BREADER_H

#include <stdint.h>

enum {
  B_MAX_SIZE = 65511,        /* b_open accepts sizes below this */
  B_DEFAULT_SIZE = 512
};

typedef struct B_STREAM {
  int16_t fd;
  int32_t size;     /* buffer bytes (buf has size + 1, the last stays 0) */
  int32_t count;    /* valid bytes in buf */
  int32_t pos;      /* read position */
  int32_t cut;      /* the last line returned was cut */
  char *buf;
} B_STREAM;

#ifdef __cplusplus
extern "C" {
#endif

/* Integer from text: blanks, optional "-", then hexadecimal after 0x/0X,
 * octal after a leading 0, decimal otherwise; stops at the first other
 * character; saturates at 2147483647 ("-" followed by "0" gives 0). */
int32_t vstrtoi(const char *text);

/* Opens path read-only with a buffer of size bytes (0: 512). Returns the
 * stream, or null with errno (ENOMEM for size >= 65511 or no memory, the
 * open's errno otherwise). */
B_STREAM *b_open(const char *path, int32_t size);
/* Next line without its line end, or null at the end of the file (or on a
 * read error). */
char *b_gets(B_STREAM *s);
/* Next byte, skipping 0 bytes and CRs; 0 at the end of the file. */
int32_t b_getc(B_STREAM *s);
/* Repositions the file and empties the buffer. Returns offset or -1. */
int32_t b_lseek(B_STREAM *s, int32_t offset, int32_t whence);
/* Closes the file and frees the stream. Returns the close's status. */
int32_t b_close(B_STREAM *s);

#ifdef __cplusplus
}
#endif

#endif
