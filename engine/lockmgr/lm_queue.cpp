/*
 * lm_queue.cpp: the queue of waiting requests, one chain per file (design
 * note in lm.h).
 */
#include "lockmgr/lm.h"

// Keeps waiting lock requests as one singly linked chain per file, threaded by index through a
// queue array shared by all files. An entry counts as free while its user is LM_NONE, so a caller
// of get_q must set user before asking for another entry. The insert functions choose the place in
// the chain; unlink_q must run before free_q, which wipes the link.
uint16_t get_q(LM_TABLES *t)
{
  for (uint16_t q = 0; q < t->queue_max; q++) {
    if (t->queue[q].user == LM_NONE) {
      if (q >= t->queue_high)
        t->queue_high = (uint16_t)(q + 1);
      return q;
    }
  }
  return LM_NONE;
}

void ins_head(LM_TABLES *t, uint16_t file, uint16_t entry)
{
  t->queue[entry].next = t->files[file].head;
  t->files[file].head = entry;
}

void ins_tail(LM_TABLES *t, uint16_t file, uint16_t entry)
{
  t->queue[entry].next = LM_NONE;
  uint16_t q = t->files[file].head;
  if (q == LM_NONE) {
    t->files[file].head = entry;
    return;
  }
  while (t->queue[q].next != LM_NONE)
    q = t->queue[q].next;
  t->queue[q].next = entry;
}

// Places the entry behind the leading run of "R" entries and ahead of everything else: with R1,
// R2, r in the chain, a new one lands between R2 and r.
void ins_Record(LM_TABLES *t, uint16_t file, uint16_t entry)
{
  uint16_t q = t->files[file].head;
  if (q == LM_NONE || t->queue[q].letter != LM_RLB) {
    ins_head(t, file, entry);
    return;
  }
  while (t->queue[q].next != LM_NONE && t->queue[t->queue[q].next].letter == LM_RLB)
    q = t->queue[q].next;
  t->queue[entry].next = t->queue[q].next;
  t->queue[q].next = entry;
}

void free_q(LM_TABLES *t, uint16_t entry)
{
  t->queue[entry].user = LM_NONE;
  t->queue[entry].next = LM_NONE;
  t->queue[entry].letter = 0;
}

uint16_t find_q(const LM_TABLES *t, uint16_t file, uint16_t user)
{
  uint32_t steps = 0;
  // The step limit ends the walk even if the links form a loop.
  for (uint16_t q = t->files[file].head; q != LM_NONE && steps <= t->queue_max;
       q = t->queue[q].next, steps++) {
    if (t->queue[q].user == user)
      return q;
  }
  return LM_NONE;
}

void unlink_q(LM_TABLES *t, uint16_t file, uint16_t entry)
{
  uint16_t q = t->files[file].head;
  if (q == entry) {
    t->files[file].head = t->queue[entry].next;
    return;
  }
  while (q != LM_NONE && t->queue[q].next != entry)
    q = t->queue[q].next;
  if (q != LM_NONE)
    t->queue[q].next = t->queue[entry].next;
}
