/*
 * rec_hooks.cpp: default of the sets-layer hook that moves a member to its
 * sorted place after a sort field changed. The sets layer may replace it
 * with a strong definition of r_sortmove.
 */
#include "frame.h"
#include "dict/dict.h"
#include "record/record.h"

extern "C" __attribute__((weak)) int32_t r_sortmove(int32_t set, DBA owner,
                                                    DBA member)
{
  TASK *t = &db_global;
  DBA saved_owner = t->cur_owner[set];
  DBA saved_member = t->cur_member[set];
  uint32_t saved_set_stamp = 0, saved_member_stamp = 0;
  if (t->sets_stamped && t->set_stamp != NULL)
    saved_set_stamp = t->set_stamp[set];
  if (t->records_stamped && t->member_stamp != NULL)
    saved_member_stamp = t->member_stamp[set];

  t->cur_owner[set] = owner;
  t->cur_member[set] = member;
  int32_t api_set = set - t->cur_db_entry->db_first_set + SET_TYPE_BASE;

  /* The disconnection leaves the member as the current record, which the
   * connection then links in again at its sorted place. Status 1 (it was
   * the last member) is no failure. */
  int32_t status = d_discon(api_set, t->cur_db);
  if (status < 0)
    return status;
  status = d_connect(api_set, t->cur_db);
  if (status != 0)
    return status;

  t->cur_owner[set] = saved_owner;
  t->cur_member[set] = saved_member;
  if (t->sets_stamped && t->set_stamp != NULL)
    t->set_stamp[set] = saved_set_stamp;
  if (t->records_stamped && t->member_stamp != NULL)
    t->member_stamp[set] = saved_member_stamp;
  db_status = 0;
  return 0;
}
