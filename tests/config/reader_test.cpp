/*
 * reader_test.cpp: the buffered line reader and vstrtoi on inputs of any
 * shape: long lines, missing final newlines, CRs, binary bytes, lines that
 * straddle buffer refills, huge numbers.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os_faults.h"
#include "scratch_dir.h"
#include "config/config.h"
#include "frame.h"

namespace {

// Checks the buffered reader against real files and vstrtoi against plain strings. The fixture
// gives a test its own scratch directory; write_file puts the bytes there and read_lines drains
// them through b_gets into a vector to compare. The tests of b_getc, seeking and failures drive
// the stream by hand, since there the order of calls matters. The vstrtoi test needs no file and
// so no fixture.
class ConfigReaderTest : public ::testing::Test {
protected:
  std::string dir;

  void SetUp() override {
    dir = make_scratch_dir("hydb_rd_");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(d_set_dberr(nullptr), 0);
  }
  void TearDown() override {
    remove_scratch_dir(dir);
  }

  // Reuses one path, and O_TRUNC drops the earlier content, so a second call replaces the file a
  // test wrote before.
  std::string write_file(const std::string &content) {
    std::string p = dir + "/in.txt";
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    return p;
  }

  std::vector<std::string> read_lines(const std::string &content, int size) {
    std::vector<std::string> lines;
    B_STREAM *s = b_open(write_file(content).c_str(), size);
    EXPECT_NE(s, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value, so the null stream is caught by
    // hand before b_gets.
    if (s == nullptr)
      return lines;
    for (char *l = b_gets(s); l != nullptr; l = b_gets(s)) {
      // A case size of 0 is not taken literally: its lines of one or more characters must still
      // fit s->size.
      EXPECT_LE((int)strlen(l), s->size);
      lines.push_back(l);
    }
    EXPECT_EQ(b_close(s), 0);
    return lines;
  }
};

TEST_F(ConfigReaderTest, LinesOfAnyShape)
{
  using V = std::vector<std::string>;
  const std::string big(3000, 'x');
  struct Case {
    const char *what;
    std::string content;
    int size;
    V expect;
  };
  // Contents with a NUL inside need the explicit length, or std::string would stop at it. In the
  // cut case 1024 of 3000 characters come back and the other 1976 must not show up as lines. In
  // the last case the first 8 bytes end in the CR, so its LF lies beyond one buffer's worth.
  const Case cases[] = {
      {"plain", "a\nb\n", 0, V{"a", "b"}},
      {"no final newline, CRLF", "a\r\nb", 0, V{"a", "b"}},
      {"empty file", "", 0, V{}},
      {"empty lines", "\n\n", 0, V{"", ""}},
      {"CR only inside", "a\rb\n", 0, V{"a\rb"}},
      {"NUL ends a line", std::string("a\0b\n", 4), 0, V{"a", "b"}},
      {"binary bytes", std::string("\xff\xfe\x01\n\x80", 5), 0, V{"\xff\xfe\x01", "\x80"}},
      {"long line cut, rest skipped", big + "\nnext\n", 1024, V{std::string(1024, 'x'), "next"}},
      {"long line at the end", "first\n" + big, 1024, V{"first", std::string(1024, 'x')}},
      {"line exactly the buffer", std::string(8, 'y') + "\nz\n", 8, V{std::string(8, 'y'), "z"}},
      {"lines straddle refills", "abcdef\nghijklm\nno", 8, V{"abcdef", "ghijklm", "no"}},
      {"CR at a refill boundary", "ab\nabcd\r\nx", 8, V{"ab", "abcd", "x"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_lines(c.content, c.size), c.expect);
  }
}

TEST_F(ConfigReaderTest, GetcSeekAndOpenFailures)
{
  B_STREAM *s = b_open(write_file(std::string("a\r\0b\nc", 6)).c_str(), 4);
  ASSERT_NE(s, nullptr);
  std::string got;
  // b_getc passes over the CR and the NUL, so a 0 can only mean the end here.
  for (int32_t c = b_getc(s); c != 0; c = b_getc(s))
    got += (char)c;
  EXPECT_EQ(got, "ab\nc");
  // The stream has already hit its end; seeking back must make it readable again.
  EXPECT_EQ(b_lseek(s, 2, SEEK_SET), 2);
  EXPECT_STREQ(b_gets(s), "");  // the NUL at offset 2 ends an empty line
  EXPECT_STREQ(b_gets(s), "b");
  EXPECT_EQ(b_lseek(s, -10, SEEK_SET), -1);
  EXPECT_EQ(b_close(s), 0);

  errno = 0;
  // 65510 is the largest size accepted, as the open further down shows.
  EXPECT_EQ(b_open(write_file("x").c_str(), 65511), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(b_open(write_file("x").c_str(), -1), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(b_open((dir + "/missing").c_str(), 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  B_STREAM *big = b_open(write_file("x").c_str(), 65510);
  ASSERT_NE(big, nullptr);
  EXPECT_STREQ(b_gets(big), "x");
  EXPECT_EQ(b_gets(big), nullptr);
  b_close(big);
}

TEST_F(ConfigReaderTest, ReadErrorEndsTheStream)
{
  B_STREAM *s = b_open(write_file("one\ntwo\n").c_str(), 0);
  ASSERT_NE(s, nullptr);
  os_fault_reset();
  // Armed after b_open, so the failure lands on the read b_gets makes; callers see it as an
  // ordinary end of stream.
  ASSERT_EQ(os_fault_set(OS_FAULT_READ, 1, -1, EIO, -1), 0);
  EXPECT_EQ(b_gets(s), nullptr);
  EXPECT_EQ(b_getc(s), 0);
  os_fault_reset();
  b_close(s);
}

TEST(ConfigVstrtoiTest, Numbers)
{
  struct Case {
    const char *text;
    int32_t value;
  };
  // A leading 0 means octal, so 08 stops at the 8 and gives 0. Values just past the 32-bit maximum
  // are clamped to it, but much longer numbers keep only leading digits: nine nines, seven hex
  // f's, ten octal sevens (30 one bits).
  const Case cases[] = {
      {"42", 42},          {"  \t-17", -17},     {"0x1F", 31},         {"0X1f", 31},
      {"017", 15},         {"08", 0},            {"0", 0},             {"-0x10", 0},
      {"-012", 0},         {"12abc", 12},        {"", 0},              {"abc", 0},
      {"-", 0},            {"0x", 0},            {"0xg", 0},           {"+5", 0},
      {"2147483647", 2147483647},                {"2147483648", 2147483647},
      {"2147483649", 2147483647},                {"-2147483647", -2147483647},
      {"99999999999", 999999999},                {"0x7fffffff", 0x7fffffff},
      {"0xffffffffff", 0x0fffffff},              {"077777777777", 0x3fffffff},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vstrtoi(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(vstrtoi(nullptr), 0);
}

}  // namespace
