/*
 * version_test.cpp: d_qmrver's format language and its bounded output.
 */
#include <gtest/gtest.h>

#include <string>

#include "frame.h"

namespace {

// Checks the text d_qmrver builds from percent codes, first code by code and then under small
// buffer sizes. The helper fills its buffer with Z beforehand, so the terminator has to come from
// d_qmrver, and returns the result as a string for comparison.
std::string fmt(const char *format, int size = 200)
{
  char buf[256];
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(d_qmrver(format, buf, size), 0);
  EXPECT_LT(strlen(buf), (size_t)size);
  return buf;
}

TEST(VersionTest, Codes)
{
  const std::string v = fmt("%v"), b = fmt("%b");
  EXPECT_FALSE(v.empty());
  EXPECT_EQ(v.find_first_of("[ "), std::string::npos);
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b.front(), '[');
  EXPECT_EQ(b.back(), ']');
  EXPECT_NE(b.find(v), std::string::npos);  // the build text carries the version

  EXPECT_EQ(fmt("%n"), "hydb");
  EXPECT_EQ(fmt("%V"), "hydb " + v + " " + b);
  EXPECT_EQ(fmt("%C"), fmt("%c") + ", " + fmt("%w") + ", " + fmt("%r"));
  EXPECT_EQ(fmt("%c"), "Copyright (c) 2026");
  EXPECT_EQ(fmt("%w"), "Halcyra");
  EXPECT_EQ(fmt("%r"), "All rights reserved");

  struct Case {
    const char *format;
    std::string expect;
  };
  // A lone % at the end is dropped, and an unknown code yields its own character: %q%- gives q-.
  const Case cases[] = {
      {"100%%", "100%"}, {"abc%", "abc"}, {"%q%-", "q-"}, {"", ""}, {"plain", "plain"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fmt(c.format), c.expect) << c.format;
}

TEST(VersionTest, OutputIsBounded)
{
  const std::string full = fmt("%V");
  // The size includes the terminator, so 10 leaves room for 9 characters.
  EXPECT_EQ(fmt("%V", 10), full.substr(0, 9));
  EXPECT_EQ(fmt("%V%V%V", 48), (full + full + full).substr(0, 47));
  EXPECT_EQ(fmt("%V", 1), "");
  char buf[4] = "xyz";
  // Size 0 must not write even a terminator, which the preset xyz would reveal.
  EXPECT_EQ(d_qmrver("%V", buf, 0), 0);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_EQ(d_qmrver("%V", nullptr, 10), 0);
  EXPECT_EQ(d_qmrver(nullptr, buf, 4), 0);
  EXPECT_STREQ(buf, "");
}

}  // namespace
