/* compile_helpers.h: compile schema text in-process for the tests. */
#ifndef HYDB_TESTS_COMPILER_HELPERS_H
#define HYDB_TESTS_COMPILER_HELPERS_H

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dbd_reader.h"
#include "hydbc.h"

/* Compiles text; on success reads the dictionary back into d and runs the
 * independent checks, failing the test on any difference. */
inline bool compile_ok(const std::string &text, dbdtest::Dbd &d, hydbc_output *out = nullptr)
{
  hydbc_output o;
  std::ostringstream errs;
  int rc = hydbc_compile_string(text, "test.hdb", o, errs);
  EXPECT_EQ(rc, HYDBC_OK) << errs.str();
  if (rc != HYDBC_OK)
    return false;
  EXPECT_EQ(errs.str(), "");
  std::string why = dbdtest::read(o.dbd, d);
  EXPECT_EQ(why, "") << "dictionary does not parse";
  EXPECT_EQ(dbdtest::check_alignment(d), "");
  EXPECT_EQ(dbdtest::check_structure(d), "");
  if (out)
    *out = o;
  return why.empty();
}

/* Compiles text that must fail; returns the error output. */
inline std::string compile_errors(const std::string &text)
{
  hydbc_output o;
  std::ostringstream errs;
  int rc = hydbc_compile_string(text, "bad.hdb", o, errs);
  EXPECT_EQ(rc, HYDBC_ERROR) << text;
  EXPECT_TRUE(o.dbd.empty());
  return errs.str();
}

inline std::string read_text(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

#endif
