/*
 * nth_fault.h: the one place that decides whether the nth call of a kind
 * fails, shared by the two test injectors over the file layer's table of
 * system calls (os_faults.h: plain nth-call faults; fault_fs.h: crash
 * points and power loss on top of the same faults).
 *
 * An armed NthFault fails, starting at the nth call from the arming (1 =
 * the next one), `count` calls (-1 = every call from then on: persistent;
 * 1 = once). A failing call either fails with errno = err, or (short_count
 * >= 0, and the caller is a transfer) transfers only short_count bytes.
 *
 * Invariants:
 *   1. countdown == 0 means not armed; the fault never fires.
 *   2. remaining == -1 means persistent: once countdown reaches 1 every
 *      later call fires; otherwise the fault disarms itself after its
 *      remaining'th firing.
 *   3. Every call is counted in *calls, faulted ones included.
 * Header-only, single-threaded, as the engine.
 */
#ifndef HYDB_TEST_NTH_FAULT_H
#define HYDB_TEST_NTH_FAULT_H

#include <errno.h>
#include <stdint.h>

struct NthFault {
  int32_t countdown;   /* calls until the first faulted one; 0 = not armed */
  int32_t remaining;   /* faulted calls left; -1 = unlimited */
  int32_t err;         /* errno of a failing call */
  int32_t short_count; /* >= 0: transfer only this many bytes */
};

/* Arms f: from the nth call on (nth < 1 counts as 1), count calls fail
 * (-1 = persistent, 0 = disarm). */
inline void nth_fault_arm(NthFault *f, int32_t nth, int32_t count, int32_t errno_value,
                          int32_t short_count)
{
  f->countdown = count == 0 ? 0 : (nth < 1 ? 1 : nth);
  f->remaining = count < 0 ? -1 : count;
  f->err = errno_value;
  f->short_count = short_count;
}

/* Counts a call in *calls and tells whether f fails it: 0 no, 1 fail
 * (errno set to f's err), 2 transfer only *short_count bytes (only when
 * short_count is non-null: a call that is no transfer fails instead). */
inline int nth_fault_hit(NthFault *f, int32_t *calls, int32_t *short_count)
{
  (*calls)++;
  if (f->countdown == 0)
    return 0;
  if (f->countdown > 1) {
    f->countdown--;
    return 0;
  }
  if (f->remaining > 0 && --f->remaining == 0)
    f->countdown = 0;
  if (f->short_count >= 0 && short_count != nullptr) {
    *short_count = f->short_count;
    return 2;
  }
  errno = f->err;
  return 1;
}

#endif
