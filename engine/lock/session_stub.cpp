/*
 * session_stub.cpp: TEMPORARY stand-in for the lock-manager session's
 * packet senders until the session module lands: every packet is granted.
 * The last packets sent are kept for the lock tests (stub_sent).
 */
#include <string.h>

#include "frame.h"
#include "session.h"

/* Copies of the packets sent since stub_sent_clear: kind 'l' lock, 'f'
 * free, the body bytes. */
struct STUB_SENT {
  char kind;
  int32_t length;
  unsigned char body[512];
};
extern "C" STUB_SENT stub_sent[64];
extern "C" int32_t stub_sent_count;
extern "C" int32_t stub_refuse;  /* nonzero: the next lock packet gets it */

STUB_SENT stub_sent[64];
int32_t stub_sent_count;
int32_t stub_refuse;

static int32_t keep(char kind, const void *pkt, int32_t entry)
{
  uint16_t n = 0;
  if (pkt != nullptr)
    memcpy(&n, pkt, 2);
  if (n == 0)
    return 0;
  int32_t len = 2 + n * entry;
  if (stub_sent_count < 64 && len <= 512) {
    stub_sent[stub_sent_count].kind = kind;
    stub_sent[stub_sent_count].length = len;
    memcpy(stub_sent[stub_sent_count].body, pkt, (size_t)len);
    stub_sent_count++;
  }
  return 0;
}

int32_t send_lock_pkt(void)
{
  uint16_t n = 0;
  if (db_global.lock_pkt != nullptr)
    memcpy(&n, db_global.lock_pkt, 2);
  if (n != 0 && stub_refuse != 0) {
    int32_t st = stub_refuse;
    stub_refuse = 0;
    return db_status = st;
  }
  return keep('l', db_global.lock_pkt, 4);
}

int32_t send_free_pkt(void)
{
  return keep('f', db_global.free_pkt, 2);
}
