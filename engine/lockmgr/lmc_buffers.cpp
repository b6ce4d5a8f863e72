/*
 * lmc_buffers.cpp: what the communication types with the 20-byte header
 * share: message buffers (header in front of the body) and the file
 * identity as the canonical path name, and the message statistics
 * (lmc.h).
 */
#include <stdio.h>
#include <string.h>

#include "frame.h"
#include "lmc.h"

int32_t lmc_path_fileid(char *buffer, const char *path)
{
  char canonical[FILEID_PATH_MAX + 1];
  int32_t n = fileid_canonical(path, canonical, (uint32_t)sizeof(canonical));
  if (n < 0) {
    dberr_note(n == S_NAMELEN ? S_NAMELEN : S_NOFILE, path);
    return -1;
  }
  if (buffer != nullptr)
    memcpy(buffer, canonical, (size_t)n + 1);
  return n + 1;
}

void *lmc_header_alloc(int32_t size)
{
  if (size < 0)
    return nullptr;
  uint32_t total = (uint32_t)LMC_HEADER_SIZE + (((uint32_t)size + 3u) & ~3u);
  if (total > (uint32_t)LMC_BUFFER_LIMIT)
    return nullptr;
  uint8_t *block = (uint8_t *)d_alloc(total);
  if (block == nullptr)
    return nullptr;
  memset(block, 0, total);
  return block + LMC_HEADER_SIZE;
}

void lmc_header_free(void *body)
{
  if (body == nullptr)
    return;
  void *block = (uint8_t *)body - LMC_HEADER_SIZE;
  d_free(&block);
}

void lmc_count_message(int32_t type, int32_t bytes)
{
  TASK *t = &db_global;
  t->lmc_msg_count[0]++;
  t->lmc_msg_bytes[0] += (uint32_t)bytes;
  if (type > 0 && type < LMC_MSG_SLOTS) {
    t->lmc_msg_count[type]++;
    t->lmc_msg_bytes[type] += (uint32_t)bytes;
  }
}

int32_t lmc_code_text(char *buffer, int32_t size, const char *const *texts, int32_t count,
                      int32_t code)
{
  if (buffer == nullptr || size <= 0)
    return 0;
  const char *text = code >= 0 && code < count ? texts[code] : "unknown error";
  snprintf(buffer, (size_t)size, "%s", text);
  return 0;
}
