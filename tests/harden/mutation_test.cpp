/*
 * mutation_test.cpp: seeded random damage to the data and key files of a
 * small database with every kind of content (damage_db.h), each damaged
 * copy walked with every kind of call in a forked child under a time
 * limit. A trial passes when its child exits 0: no crash, no sanitizer
 * report (the sanitizer build aborts on the first), no hang (SIGALRM), no
 * page hold or descriptor left behind, no file changed by the read-only
 * session (whose checkers also run), no set walk past its owner's count;
 * on every eighth trial `hydb check` runs too and must exit 0, 1 or 2
 * without changing a file.
 *
 * Trials per test: HYDB_MUTATION_TRIALS, else 6,000 with HYDB_DEEP=1,
 * else the CI count below. HYDB_MUTATION_SEED=N reruns trial N alone in
 * this process (for a debugger); a failure prints the seeds to rerun.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "damage_db.h"
#include "scratch_db.h"

namespace {

enum { CI_TRIALS = 1000, DEEP_TRIALS = 6000, TRIAL_SECONDS = 10 };

uint32_t env_number(const char *name, uint32_t fallback)
{
  const char *v = getenv(name);
  return v != nullptr && *v != '\0' ? (uint32_t)strtoul(v, nullptr, 10) : fallback;
}

uint32_t trial_count()
{
  const char *deep = getenv("HYDB_DEEP");
  return env_number("HYDB_MUTATION_TRIALS",
                    deep != nullptr && strcmp(deep, "1") == 0 ? DEEP_TRIALS : CI_TRIALS);
}

class Mutation : public hydbtest::ScratchDb {
protected:
  dmg::Image base;

  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(enter_scratch("hydb_mut_", dmg::ignore_error));
    base = dmg::build(dir);
    ASSERT_FALSE(base.dbd.empty()) << "could not build the database";
    d_close();
  }

  void TearDown() override { leave_scratch(); }

  /* Damages a copy for trial seed in files chosen by mask (bit f: file f
   * may be damaged) and writes it into tdir. */
  void prepare(const std::string &tdir, uint32_t seed, unsigned mask)
  {
    dmg::Image img = base;
    dmg::Rng r(seed);
    dmg::mutate(img, r, mask);
    std::filesystem::create_directories(tdir);
    dmg::put_image(tdir, img);
  }

  /* `hydb check` on the damaged copy: exit 0, 1 or 2, no signal, no
   * changed file. Returns a WALK_ code. */
  static int run_check_tool(const std::string &tdir)
  {
    std::string before[dmg::FILE_COUNT];
    for (int f = 0; f < dmg::FILE_COUNT; f++)
      before[f] = dmg::read_file(tdir + "/" + dmg::kFiles[f]);
    pid_t pid = fork();
    if (pid < 0)
      return dmg::WALK_SETUP;
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(HYDB_CLI, HYDB_CLI, "check", "dmg", "-d", tdir.c_str(), (char *)nullptr);
      _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 2)
      return dmg::WALK_CHECK_TOOL;
    for (int f = 0; f < dmg::FILE_COUNT; f++)
      if (dmg::read_file(tdir + "/" + dmg::kFiles[f]) != before[f])
        return dmg::WALK_FILE_CHANGED;
    return dmg::WALK_OK;
  }

  /* The child's side of one trial: runs the walk in tdir (and on every
   * eighth trial the check tool first) and exits. */
  [[noreturn]] static void child(const std::string &tdir, uint32_t seed)
  {
    alarm(TRIAL_SECONDS);
    if (chdir(tdir.c_str()) != 0)
      _exit(dmg::WALK_SETUP);
    if (seed % 8 == 0) {
      int st = run_check_tool(tdir);
      if (st != dmg::WALK_OK)
        _exit(st);
    }
    _exit(dmg::run_walk(tdir, seed));
  }

  /* Runs trials [first, first + count) with mask, several children at a
   * time, and fails with the seeds of the trials that did not pass. */
  void run_trials(uint32_t first, uint32_t count, unsigned mask)
  {
    uint32_t only = env_number("HYDB_MUTATION_SEED", 0);
    if (only != 0) {
      if (only < first || only >= first + count)
        return;
      std::string tdir = dir + "/t" + std::to_string(only);
      prepare(tdir, only, mask);
      ASSERT_EQ(chdir(tdir.c_str()), 0);
      EXPECT_EQ(dmg::run_walk(tdir, only), dmg::WALK_OK) << "trial " << only;
      ASSERT_EQ(chdir(dir.c_str()), 0);
      return;
    }
    unsigned cores = std::thread::hardware_concurrency();
    size_t width = cores > 8 ? 8 : cores < 2 ? 2 : cores;
    std::map<pid_t, uint32_t> running;
    std::vector<std::string> failures;
    uint32_t next = first;
    while (next < first + count || !running.empty()) {
      while (next < first + count && running.size() < width) {
        std::string tdir = dir + "/t" + std::to_string(next);
        prepare(tdir, next, mask);
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
          child(tdir, next);
        running[pid] = next++;
      }
      int status = 0;
      pid_t pid = waitpid(-1, &status, 0);
      ASSERT_GT(pid, 0);
      auto it = running.find(pid);
      if (it == running.end())
        continue;
      uint32_t seed = it->second;
      running.erase(it);
      std::filesystem::remove_all(dir + "/t" + std::to_string(seed));
      std::string what;
      if (WIFSIGNALED(status))
        what = WTERMSIG(status) == SIGALRM ? "hang (time limit)"
                                           : "signal " + std::to_string(WTERMSIG(status));
      else if (WEXITSTATUS(status) == dmg::WALK_HOLD_LEFT)
        what = "page hold left behind";
      else if (WEXITSTATUS(status) == dmg::WALK_FILE_CHANGED)
        what = "read-only session changed a file";
      else if (WEXITSTATUS(status) == dmg::WALK_FD_LEFT)
        what = "descriptor left open";
      else if (WEXITSTATUS(status) == dmg::WALK_CHECK_TOOL)
        what = "hydb check crashed or gave an unknown exit status";
      else if (WEXITSTATUS(status) == dmg::WALK_PAST_COUNT)
        what = "set navigation went past the owner's count";
      else if (WEXITSTATUS(status) != 0)
        what = "exit " + std::to_string(WEXITSTATUS(status)) + " (sanitizer report?)";
      if (!what.empty() && failures.size() < 20)
        failures.push_back("trial " + std::to_string(seed) + ": " + what);
    }
    std::string all;
    for (const std::string &f : failures)
      all += f + "\n";
    EXPECT_TRUE(failures.empty())
        << all << "rerun one with HYDB_MUTATION_SEED=<trial> (and the same test filter)";
  }
};

/* The control: the sound copy passes the checkers, and the walk reaches
 * records of every type, members and key entries (so that damaged copies
 * are really walked). */
TEST_F(Mutation, SoundDatabaseWalksCleanly)
{
  d_on_opt(READONLY);
  ASSERT_EQ(d_open((dir + "/dmg").c_str(), "o"), S_OKAY);
  std::vector<DBA> seen;
  dmg::walk_read(seen);
  EXPECT_EQ(dmg::g_walk_fault, dmg::WALK_OK);
  EXPECT_EQ(dmg::run_checkers(), 0);
  EXPECT_EQ(seen.size(), 64u);
  int32_t count = 0;
  DBA owner = seen[1];
  ASSERT_EQ(d_csoset(dmg::FIRSTS, &owner, 0), S_OKAY);
  EXPECT_EQ(d_members(dmg::FIRSTS, &count, 0), S_OKAY);
  EXPECT_EQ(count, 6);
  int32_t val = 5;
  EXPECT_EQ(d_keyfind(dmg::I_VAL, &val, 0), S_OKAY);
  d_close();
  d_off_opt(READONLY);
  EXPECT_EQ(dmg::run_walk(dir, 1), dmg::WALK_OK);
}

/* The three runs damage different files, so that a damaged data file is
 * also walked with sound keys and the other way round. */
TEST_F(Mutation, DamagedDataFilesNeverCrashHangOrGrow)
{
  run_trials(1, trial_count(), 1u << dmg::DATA_MAIN | 1u << dmg::DATA_SIDE);
}

TEST_F(Mutation, DamagedKeyFilesNeverCrashHangOrGrow)
{
  run_trials(1000001, trial_count(), 1u << dmg::KEYS | 1u << dmg::MORE);
}

TEST_F(Mutation, DamagedFilesOfEveryKindNeverCrashHangOrGrow)
{
  run_trials(2000001, trial_count(), 0xFu);
}

}  // namespace
