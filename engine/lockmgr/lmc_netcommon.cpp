/*
 * lmc_netcommon.cpp: what the server-reaching communication types 6, 7 and
 * 8 share: message buffers, the error text, the 8-byte file identity, the
 * login body and reply, and the checks every reply passes before the
 * session believes it (lmc_net.h, N2).
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "frame.h"
#include "lmc.h"
#include "lmc_net.h"
#include "os/os.h"

namespace {

// Rounds up to a multiple of 4, so 5 gives 8 and 8 stays 8. A negative size counts as 0.
uint32_t round4(int32_t size)
{
  return ((uint32_t)(size < 0 ? 0 : size) + 3u) & ~3u;
}

// The caller gets a pointer just past the header, and the transports later fill that header in by
// stepping back from the body. The whole block is zeroed, so fields a sender leaves alone go out
// as zeros.
void *alloc_with_header(int32_t size, uint32_t header)
{
  uint32_t total = header + round4(size);
  uint8_t *block = (uint8_t *)d_alloc(total);
  if (block == nullptr)
    return nullptr;
  memset(block, 0, total);
  return block + header;
}

void free_with_header(void *body, uint32_t header)
{
  if (body == nullptr)
    return;
  // The header size must be the one used at allocation, otherwise d_free gets an address that is
  // not the start of the block.
  void *block = (uint8_t *)body - header;
  d_free(&block);
}

}  // namespace

void *lmcnet_alloc20(int32_t size)
{
  return alloc_with_header(size, LMC_HEADER_SIZE);
}
void *lmcnet_alloc12(int32_t size)
{
  return alloc_with_header(size, LMC_SEM_HEADER_SIZE);
}
void lmcnet_free20(void *body)
{
  free_with_header(body, LMC_HEADER_SIZE);
}
void lmcnet_free12(void *body)
{
  free_with_header(body, LMC_SEM_HEADER_SIZE);
}

int32_t lmcnet_locking(int16_t fd, int32_t op, int32_t len)
{
  return os_lockf(fd, op, len);
}

int32_t lmcnet_avail(void)
{
  return 0;
}

int32_t lmcnet_checkid(const char *)
{
  return 0;
}

int32_t lmcnet_errstr(char *buffer, int32_t code, int32_t size)
{
  // Only the time-out code has a text; for any other code the buffer is left untouched.
  if (code != LMC_ERR_TIMEOUT)
    return S_NETERR;
  if (buffer != nullptr && size > 0)
    snprintf(buffer, (size_t)size, "%s", "SEND or RECEIVE command timed out");
  return 0;
}

int32_t lmcnet_fileid8(char *buffer, const char *path)
{
  struct stat st;
  if (path == nullptr || os_stat(path, &st) != 0) {
    dberr_note(S_NOFILE, path);
    return -1;
  }
  if (buffer != nullptr) {
    // Inode and device are each cut to 32 bits to fit the 8 bytes. A null buffer still yields the
    // size.
    uint32_t ino = (uint32_t)st.st_ino, dev = (uint32_t)st.st_dev;
    memcpy(buffer, &ino, 4);
    memcpy(buffer + 4, &dev, 4);
  }
  return LMC_IP_ID_SIZE;
}

int32_t lmcnet_login_body(uint8_t *body, int32_t tcp)
{
  // Written before the early returns, so a login without a TAF still carries the user id.
  snprintf((char *)body + LMC_LOGIN_USER, LMC_LOGIN_USER_SIZE, "%s", db_global.dbuserid);
  const char *taf = db_global.dbtaf;
  /* without a TAF (NOTAF) there is no identity to send */
  if ((db_global.options & NOTAF) != 0)
    return 0;
  // A missing TAF is an error only while databases are open; otherwise the login goes out with the
  // identity fields empty.
  if (taf[0] == '\0')
    return db_global.db_count > 0 ? S_NOFILE : 0;
  struct stat st;
  // The path follows the device field, which is a name for TCP but a 4-byte number otherwise.
  int32_t path_at = tcp ? LMC_LOGIN_DEVICE + LMC_DEVNAME_SIZE : LMC_LOGIN_DEVICE + 4;
  if (tcp) {
    if (lmc_device_name(taf, &st, (char *)body + LMC_LOGIN_DEVICE, nullptr) != 0)
      return db_global.db_count > 0 ? S_NOFILE : 0;
  } else {
    if (os_stat(taf, &st) != 0)
      return db_global.db_count > 0 ? S_NOFILE : 0;
    uint32_t dev = (uint32_t)st.st_dev;
    memcpy(body + LMC_LOGIN_DEVICE, &dev, 4);
  }
  uint32_t ino = (uint32_t)st.st_ino;
  memcpy(body + LMC_LOGIN_INODE, &ino, 4);
  snprintf((char *)body + path_at, LMC_LOGIN_PATH_SIZE, "%s", taf);
  return 0;
}

int32_t lmcnet_check_reply(int32_t type, const uint8_t *body, uint8_t *reply, int32_t got,
                           int32_t reply_length, int32_t tcp)
{
  // A reply too short to hold a code passes once its length is right.
  if (got < reply_length || reply_length < 2)
    return got < reply_length ? S_LMSYNC : 0;
  int16_t code = (int16_t)lm_get16(reply, LM_REPLY_CODE);
  if (code == LM_DONE && type == LM_MSG_OPEN) {
    if (reply_length < LM_REPLY_FILES)
      return S_LMSYNC;
    // The count comes from the request, so the reply must answer for the same files: 3 files need
    // LM_REPLY_FILES + 6 bytes.
    uint16_t sent = lm_get16(body, LM_OPEN_COUNT);
    if (lm_get16(reply, LM_REPLY_COUNT) != sent ||
        reply_length < LM_REPLY_FILES + 2 * (int32_t)sent)
      return S_LMSYNC;
  }
  if (code == LM_RECOVER) {
    if (reply_length < LM_REPLY_LOG + LM_LOG_NAME_SIZE)
      return S_LMSYNC;
    char *name = (char *)reply + LM_REPLY_LOG;
    size_t len = strnlen(name, LM_LOG_NAME_SIZE);
    // A length equal to the field size means no terminator was found.
    if (len == 0 || len == LM_LOG_NAME_SIZE)
      return S_LMSYNC;
    if (tcp) {
      // The suffix and its terminator take 5 bytes, and the name is extended in place inside the
      // reply.
      if (len + 4 >= LM_LOG_NAME_SIZE)
        return S_LMSYNC;
      memcpy(name + len, ".log", 5);
    }
  }
  return 0;
}

void lmcnet_count(int32_t type, int32_t length)
{
  // Slot 0 holds the totals, including types outside the table.
  uint32_t bytes = (uint32_t)(length < 0 ? 0 : length);
  db_global.lmc_msg_count[0]++;
  db_global.lmc_msg_bytes[0] += bytes;
  if (type > 0 && type < LMC_MSG_SLOTS) {
    db_global.lmc_msg_count[type]++;
    db_global.lmc_msg_bytes[type] += bytes;
  }
}

int64_t lmcnet_now_ms(void)
{
  struct timespec ts;
  // The monotonic clock keeps deadlines unaffected by changes to the system time.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int64_t lmcnet_reply_deadline(void)
{
  // A negative lock time-out means waiting without limit, which callers recognise by the negative
  // deadline. With lock_timeout 10 and net_timeout 5, the deadline is 15000 ms from now.
  if (db_global.lock_timeout < 0)
    return -1;
  int64_t net = db_global.net_timeout > 0 ? db_global.net_timeout : 0;
  return lmcnet_now_ms() + ((int64_t)db_global.lock_timeout + net) * 1000;
}

int32_t lmcnet_login_result(LMC_NET_SESSION *s, const uint8_t *reply)
{
  int16_t code = (int16_t)lm_get16(reply, LM_REPLY_CODE);
  if (code == LM_DONE) {
    // The transports put this number in the header of every later message; the login itself
    // carries 0.
    s->user = lm_get16(reply, LMC_LOGIN_REPLY_USER);
    return 0;
  }
  if (code == LMC_LOGIN_TAKEN)
    return S_DUPUSERID;
  if (code == LM_REFUSED)
    return S_UNAVAIL;
  db_global.lmc_error = code;
  return S_LMCERROR;
}
