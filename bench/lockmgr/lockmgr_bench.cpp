/*
 * lockmgr_bench: the round-trip cost of a lock request to `hydb lockmgr`
 * over each transport (type 6 over TCP on the loopback, type 7 over the
 * Unix socket, type 8 over System V queues), through the engine's own
 * communication vector: one lock request (message 3, answered) and one
 * free (message 4, not answered) per round.
 *
 *   lockmgr_bench [ROUNDS]      (default 20000)
 */
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "net_support.h"
#include "scratch_dir.h"

using namespace nettest;

int main(int argc, char **argv)
{
  int rounds = argc > 1 ? atoi(argv[1]) : 20000;
  d_set_dberr([](int, const char *) {});
  ScratchDir dir("hydb_lmbench_");
  std::string tmp = dir.path() + "/";
  LockmgrProcess server(HYDB_CLI,
                        {"--name", "lm1", "--unix", tmp + "lm1", "--tcp", "0", "--sysv", tmp,
                         "--log-level", "0"},
                        tmp + "server.log");
  if (!server.ready()) {
    fprintf(stderr, "server did not start:\n%s", server.log().c_str());
    return 1;
  }
  printf("%-28s %10s %14s\n", "transport", "rounds", "us per lock");
  struct Case {
    const char *what;
    int type;
  } cases[] = {{"type 6 (TCP loopback)", LMC_TCP},
               {"type 7 (Unix socket)", LMC_IP},
               {"type 8 (System V queues)", LMC_SEMAPHORE}};
  for (const Case &c : cases) {
    std::string name = c.type == LMC_TCP ? "127.0.0.1:" + std::to_string(server.port()) : "lm1";
    if (use_type(c.type, tmp, name, "bench", 10, 30) != 0 || db_global.lmc_open() != 0) {
      fprintf(stderr, "%s: cannot connect\n", c.what);
      return 1;
    }
    Exchange o = exchange(LM_MSG_OPEN, open_body({c.type == LMC_TCP ? id152(1) : id8(1)}),
                          LM_REPLY_FILES + 2);
    uint16_t file = get16(o.reply.data() + LM_REPLY_FILES);
    Bytes lock = lock_body({{file, 'w'}}), free = list_body({file});
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
      Exchange l = exchange(LM_MSG_LOCK, lock, LM_REPLY_SIZE);
      if (l.status != 0 || get16(l.reply.data()) != 0) {
        fprintf(stderr, "%s: lock failed at round %d\n", c.what, i);
        return 1;
      }
      exchange(LM_MSG_FREE, free, 0);
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                          start)
                    .count() /
                rounds;
    printf("%-28s %10d %14.2f\n", c.what, rounds, us);
    db_global.lmc_close();
  }
  return server.stop() == 0 ? 0 : 1;
}
