/* The option calls: main and extended bits, the explicit-setting masks,
 * defaults, and the bits that cannot change while a database is open. */
#include "frame_fixture.h"

using FrameOptions = FrameTest;

TEST_F(FrameOptions, OnOffDefTable) {
  // The rows build on each other, so their order matters, and the first one expects a task with
  // default options, which SetUp does not restore. Turning a bit on or off marks it in the set
  // mask, and d_def_opt restores the default and clears the mark: TRLOGGING off turns 0x84013 into
  // 0x84011 with mask 0x2, and its default brings back 0x84013 and mask 0.
  struct Step {
    const char *what;
    int (*call)(uint32_t);
    uint32_t bits;
    uint32_t options, options_set, ext, ext_set;
  } steps[] = {
      {"reserved high bits change nothing", d_on_opt, 0x10000000u,
       0x84013u, 0, 0, 0},
      {"PORTABLE only", d_on_opt, PORTABLE, 0x84013u, 0, 0x2, 0x2},
      {"TRLOGGING off", d_off_opt, TRLOGGING, 0x84011u, 0x2, 0x2, 0x2},
      {"TRLOGGING default again", d_def_opt, TRLOGGING, 0x84013u, 0, 0x2, 0x2},
      {"READONLY and NOTAF on", d_on_opt, READONLY | NOTAF, 0x86813u, 0x2800,
       0x2, 0x2},
      {"default of both", d_def_opt, READONLY | NOTAF, 0x84013u, 0, 0x2, 0x2},
      {"extended default", d_def_opt, PORTABLE, 0x84013u, 0, 0, 0},
      {"DCHAINUSE off, then default of it and CLOSEFILES", d_off_opt,
       DCHAINUSE, 0x84012u, 0x1, 0, 0},
      {"def", d_def_opt, DCHAINUSE | CLOSEFILES, 0x84013u, 0, 0, 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.call(s.bits), 0);
    EXPECT_EQ(db_global.options, s.options);
    EXPECT_EQ(db_global.options_set, s.options_set);
    EXPECT_EQ(db_global.ext_options, s.ext);
    EXPECT_EQ(db_global.ext_options_set, s.ext_set);
  }
  EXPECT_TRUE(delivered.empty());
}

TEST_F(FrameOptions, ArchiveLoggingMirrorsItsBit) {
  EXPECT_EQ(d_on_opt(ARCLOGGING), 0);
  EXPECT_EQ(db_global.arc_logging, 1);
  EXPECT_EQ(d_off_opt(ARCLOGGING), 0);
  EXPECT_EQ(db_global.arc_logging, 0);
  // Switching the bit off is an explicit setting as well, so its mark stays in the mask.
  EXPECT_EQ(db_global.options_set, ARCLOGGING);
}

TEST_F(FrameOptions, LockedBitsRefusedWhileOpen) {
  open_fake({{{1}, 0, "d"}});
  // A locked bit is refused even when the call would change nothing: READONLY is already at its
  // default and PORTABLE is already off.
  struct Case { int (*call)(uint32_t); uint32_t bits; int status; } cases[] = {
      {d_off_opt, TRLOGGING, S_DBNOTCLOSED},
      {d_on_opt, PREALLOC_CACHE, S_DBNOTCLOSED},
      {d_def_opt, READONLY, S_DBNOTCLOSED},
      {d_on_opt, TRUENAME, S_DBNOTCLOSED},
      {d_off_opt, PORTABLE, S_DBNOTCLOSED},
      {d_def_opt, PORTABLE, S_DBNOTCLOSED},
      {d_on_opt, DELNAME, 0},
      {d_on_opt, CLOSEFILES | DELETELOG, 0},
      {d_off_opt, DCHAINUSE, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    // The words are saved in every round because the accepted rows change them for the rows that
    // follow.
    uint32_t before = db_global.options, ext_before = db_global.ext_options;
    delivered.clear();
    EXPECT_EQ(c.call(c.bits), c.status);
    if (c.status != 0) {
      EXPECT_EQ(db_global.options, before);
      EXPECT_EQ(db_global.ext_options, ext_before);
      EXPECT_EQ(codes(), std::vector<int>{S_DBNOTCLOSED});
    }
  }
  // Only the three accepted rows leave a trace: CLOSEFILES and DELETELOG are added, DCHAINUSE is
  // removed, and DELNAME sets 0x4 in the extended word.
  EXPECT_EQ(db_global.options, (0x84013u | CLOSEFILES | DELETELOG) & ~DCHAINUSE);
  EXPECT_EQ(db_global.ext_options, 0x4u);
}

TEST_F(FrameOptions, IgnoreCaseSwitchesTheComparisonWhileOpen) {
  open_fake({{{1}, 0, "d"}});
  // IGNORECASE is not a locked bit, so both calls return 0 with a database open and no
  // S_DBNOTCLOSED is delivered.
  EXPECT_EQ(d_on_opt(IGNORECASE), 0);
  EXPECT_NE(db_global.options & IGNORECASE, 0u);
  EXPECT_EQ(d_off_opt(IGNORECASE), 0);
  EXPECT_EQ(db_global.options & IGNORECASE, 0u);
  EXPECT_TRUE(delivered.empty());
}
