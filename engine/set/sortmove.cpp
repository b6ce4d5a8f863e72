/*
 * sortmove.cpp: moving a member to its new place in a sorted set after one
 * of its sort fields changed (called by r_pfld, and so by d_recwrite,
 * d_crwrite, d_csmwrite and d_csowrite). This strong definition replaces
 * the records layer's default of the hook.
 */
#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "set/set.h"

extern "C" {

int32_t r_sortmove(int32_t set, DBA owner, DBA member)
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
  int32_t status = set_discon(set);
  if (status < 0)
    return status;
  if (status != 0 && status != S_EOS)
    return status;  /* 10: the member's link names another owner */
  /* set_discon left the member as the current record: connect it again. */
  if ((status = set_connect(set)) != 0)
    return status;

  t->cur_owner[set] = saved_owner;
  t->cur_member[set] = saved_member;
  if (t->sets_stamped && t->set_stamp != NULL)
    t->set_stamp[set] = saved_set_stamp;
  if (t->records_stamped && t->member_stamp != NULL)
    t->member_stamp[set] = saved_member_stamp;
  return db_status = 0;
}

}  /* extern "C" */
