/*
 * run_command.h: runs a command line through the shell for the tests of
 * the command-line tools and collects what it prints.
 */
#ifndef HYDB_TEST_RUN_COMMAND_H
#define HYDB_TEST_RUN_COMMAND_H

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace hydbtest {

struct CommandRun {
  int exit_code;    /* -1 when it could not start or did not exit */
  std::string out;  /* its standard output */
};

inline CommandRun run_command(const std::string &cmd)
{
  CommandRun r{-1, ""};
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr)
    return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  int st = pclose(p);
  r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace hydbtest

#endif
