/*
 * api_helpers.h: small steps through the public API that scenario tests
 * repeat: the current record's address, and connecting a record to an
 * owner.
 */
#ifndef HYDB_TEST_API_HELPERS_H
#define HYDB_TEST_API_HELPERS_H

#include <gtest/gtest.h>

#include "hydb.h"

namespace hydbtest {

/* The current record's address (0 when there is none). */
inline DBA current_record()
{
  DBA dba = 0;
  d_crget(&dba, 0);
  return dba;
}

/* Makes owner the current owner of set and connects member to it. */
inline void connect_member(int set, DBA owner, DBA member)
{
  ASSERT_EQ(d_csoset(set, &owner, 0), 0);
  ASSERT_EQ(d_crset(&member, 0), 0);
  ASSERT_EQ(d_connect(set, 0), 0);
}

}  // namespace hydbtest

#endif
