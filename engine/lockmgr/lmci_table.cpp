/*
 * lmci_table.cpp: the registry of in-process lock managers
 * (Lmc_internal_table) and the life of their tables.
 */
#include <string.h>

#include "frame.h"
#include "lockmgr/lmci.h"

// Maps lock-manager names to separately allocated tables. Registration builds the tables before
// lengthening the array, lookup tries a session's cached position before searching by name, and
// removal compacts the array before releasing the tables. Adding or removing an entry moves the
// array, so entry addresses go stale, while a tables pointer holds until its own entry is removed.
LMCI_MANAGER *Lmc_internal_table;
int32_t Lmc_internal_count;

/* Replaces the registry by a copy of its first `keep` entries with room
 * for `count`; false when out of memory (the registry unchanged). */
static bool resize_registry(int32_t count, int32_t keep)
{
  LMCI_MANAGER *grown = nullptr;
  if (count > 0) {
    grown = (LMCI_MANAGER *)d_alloc((uint32_t)count * (uint32_t)sizeof(LMCI_MANAGER));
    if (grown == nullptr)
      return false;
    memset(grown, 0, (size_t)count * sizeof(LMCI_MANAGER));
    if (keep > 0)
      memcpy(grown, Lmc_internal_table, (size_t)keep * sizeof(LMCI_MANAGER));
  }
  d_free(&Lmc_internal_table);
  Lmc_internal_table = grown;
  return true;
}

LM_TABLES *lm_find_gptr(LMCI_SESSION *s, const char *name)
{
  // The cached index counts only while that entry still holds the same tables. With three entries
  // and a session at index 2, removing entry 0 leaves a count of 2, so the check fails and the
  // name search resets the index to 1.
  if (s != nullptr && s->tables != nullptr && s->index >= 0 &&
      s->index < Lmc_internal_count && Lmc_internal_table[s->index].tables == s->tables)
    return s->tables;
  for (int32_t i = 0; i < Lmc_internal_count; i++) {
    if (strcmp(Lmc_internal_table[i].name, name) == 0) {
      if (s != nullptr) {
        s->index = i;
        s->tables = Lmc_internal_table[i].tables;
      }
      return Lmc_internal_table[i].tables;
    }
  }
  return nullptr;
}

int32_t lm_init(const char *name)
{
  size_t len = strlen(name);
  // A name of 255 characters still fits with its terminator; 256 is refused.
  if (len == 0 || len >= LMCI_NAME_SIZE)
    return S_NOMEMORY;
  LM_TABLES *t = (LM_TABLES *)d_alloc((uint32_t)sizeof(LM_TABLES));
  if (t == nullptr)
    return S_NOMEMORY;
  memset(t, 0, sizeof(LM_TABLES));
  if (lm_tables_init(t, LMCI_USERS, LMCI_FILES, LMCI_QUEUE, LMCI_NAME_ENTRIES,
                     LMCI_NAME_POOL) != 0) {
    d_free(&t);
    return S_NOMEMORY;
  }
  int32_t index = Lmc_internal_count;
  if (!resize_registry(index + 1, index)) {
    lm_tables_free(t);
    d_free(&t);
    return S_NOMEMORY;
  }
  memcpy(Lmc_internal_table[index].name, name, len + 1);
  Lmc_internal_table[index].tables = t;
  // Raised last, so a failed registration leaves the count as it was.
  Lmc_internal_count = index + 1;
  return index;
}

int32_t lm_free(LM_TABLES *t)
{
  if (t == nullptr || t->user_count != 0)
    return 0;
  int32_t index = -1;
  for (int32_t i = 0; i < Lmc_internal_count; i++)
    if (Lmc_internal_table[i].tables == t)
      index = i;
  if (index < 0)
    return 0;
  /* Shrink first: a failure leaves the lock manager registered and whole. */
  LMCI_MANAGER *shrunk = nullptr;
  int32_t count = Lmc_internal_count - 1;
  if (count > 0) {
    shrunk = (LMCI_MANAGER *)d_alloc((uint32_t)count * (uint32_t)sizeof(LMCI_MANAGER));
    if (shrunk == nullptr)
      return S_SHAREDTAB;
    // Later entries move down one place, keeping their order.
    for (int32_t i = 0, j = 0; i < Lmc_internal_count; i++)
      if (i != index)
        shrunk[j++] = Lmc_internal_table[i];
  }
  d_free(&Lmc_internal_table);
  Lmc_internal_table = shrunk;
  Lmc_internal_count = count;
  lm_tables_free(t);
  d_free(&t);
  return 0;
}
