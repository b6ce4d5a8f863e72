/*
 * compile_schema.h: schema text compiled in-process with the schema
 * compiler (link the test with hydbc) and its dictionary written where the
 * engine's tests open it.
 */
#ifndef HYDB_TEST_COMPILE_SCHEMA_H
#define HYDB_TEST_COMPILE_SCHEMA_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "hydbc.h"

namespace hydbtest {

/* Compiles text (source_name in messages) into dir/<database>.dbd and
 * stores the database's name in *name when given. A compile error fails
 * the test with the compiler's messages; wrap the call in
 * ASSERT_NO_FATAL_FAILURE to stop there. */
inline void compile_schema(const std::string &dir, const char *text,
                           const char *source_name = "test.hdb",
                           std::string *name = nullptr)
{
  hydbc_output out;
  std::ostringstream errs;
  ASSERT_EQ(hydbc_compile_string(text, source_name, out, errs), HYDBC_OK) << errs.str();
  {
    std::ofstream f(dir + "/" + out.database + ".dbd", std::ios::binary);
    f.write((const char *)out.dbd.data(), (std::streamsize)out.dbd.size());
  }
  if (name != nullptr)
    *name = out.database;
}

}  // namespace hydbtest

#endif
