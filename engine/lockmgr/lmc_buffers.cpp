/*
 * lmc_buffers.cpp: what the communication types with the 20-byte header
 * share: message buffers (header in front of the body) and the file
 * identity as the canonical path name (lmc.h).
 */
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
