/*
 * bench_compare: the same workloads on hydb, SQLite, LMDB, Berkeley DB and
 * the machine's in-memory limits. bench/README.md describes the workloads,
 * the engines' configurations and how to read the results.
 *
 * Usage: bench_compare [options]
 *   --n N            records of the record workloads (default 1000000)
 *   --owners N       owners of the navigation workloads (default 10000)
 *   --members N      members per owner (default 100)
 *   --commits N      durable commits (default 2000)
 *   --reps N         repetitions, engines interleaved (default 3)
 *   --engines A,B    engines to run (default hydb,sqlite,lmdb,bdb,sqlite-delete,memory)
 *   --quick          small sizes, two repetitions: a smoke run
 *   --callgrind      also count instructions per operation under callgrind
 *   --cg-n N         records in the callgrind pass (default min(N, 100000))
 *   --no-timing      skip the timed repetitions (with --callgrind)
 *   --scratch DIR    where databases are created (default DIR of --out)
 *   --out DIR        results: results.json, ratios.png (default bench-results)
 * Exit status: 0 when every engine ran every workload it has, 1 when one
 * failed (its cells say FAILED), 2 for a wrong command line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "driver.h"

using namespace bench;

namespace {

int usage()
{
  fprintf(stderr,
          "usage: bench_compare [--n N] [--owners N] [--members N] [--commits N] [--reps N]\n"
          "                     [--engines a,b,...] [--quick] [--callgrind] [--cg-n N]\n"
          "                     [--no-timing] [--scratch DIR] [--out DIR]\n");
  return 2;
}

bool number(const char *s, size_t &out)
{
  char *end;
  unsigned long long v = strtoull(s, &end, 10);
  if (*s == '\0' || *end != '\0' || v == 0 || v > 100000000ull)
    return false;
  out = (size_t)v;
  return true;
}

std::string machine_text(const std::string &scratch)
{
  std::string cpu = "unknown CPU";
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line))
    if (line.compare(0, 10, "model name") == 0) {
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  struct utsname u;
  uname(&u);
  long pages = sysconf(_SC_PHYS_PAGES), psize = sysconf(_SC_PAGESIZE);
  std::string fs = "?";
  std::string cmd = "findmnt -n -o FSTYPE -T '" + scratch + "' 2>/dev/null || stat -f -c %T '" +
                    scratch + "' 2>/dev/null";
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char b[64];
    if (fgets(b, sizeof b, p)) {
      fs = b;
      while (!fs.empty() && (fs.back() == '\n' || fs.back() == ' '))
        fs.pop_back();
    }
    pclose(p);
  }
  std::ostringstream o;
  o.setf(std::ios::fixed);
  o.precision(1);
  o << cpu << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " cores, "
    << (double)pages * (double)psize / (1u << 30) << " GiB, " << u.sysname << " " << u.release
    << ", " << fs << " file system";
  return o.str();
}

/* The cache every engine gets: enough for the larger of the two data sets
 * (records with their key, owners and members) with half again as much for
 * B-tree fill, at most hydb's largest cache (32749 pages of 4 KiB). */
size_t cache_budget(const Config &c)
{
  double records = (double)c.n * (70.0 + 14.0 * 1.5);
  double nav = ((double)c.owners * (1.0 + c.members_per_owner)) * (82.0 + 14.0);
  double need = (records > nav ? records : nav) * 1.5 + (8u << 20);
  double cap = 32749.0 * 4096.0;
  return (size_t)(need < cap ? need : cap);
}

}  // namespace

int main(int argc, char **argv)
{
  Options opt;
  opt.self = argv[0];
  bool cg_n_given = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    size_t x = 0;
    if (a == "--quick") {
      opt.quick = true;
    } else if (a == "--callgrind") {
      opt.callgrind = true;
    } else if (a == "--no-timing") {
      opt.timing = false;
    } else if (v == nullptr) {
      return usage();
    } else if (a == "--engines") {
      opt.engines.clear();
      std::stringstream s(v);
      std::string e;
      while (std::getline(s, e, ','))
        opt.engines.push_back(e);
      i++;
    } else if (a == "--scratch" || a == "--out" || a == "--cg-child") {
      (a == "--scratch" ? opt.scratch : a == "--out" ? opt.out : opt.cg_child) = v;
      i++;
    } else if (number(v, x) && (a == "--n" || a == "--owners" || a == "--members" ||
                                a == "--commits" || a == "--reps" || a == "--cg-n")) {
      if (a == "--n")
        opt.cfg.n = x;
      else if (a == "--owners")
        opt.cfg.owners = (int)x;
      else if (a == "--members")
        opt.cfg.members_per_owner = (int)x;
      else if (a == "--commits")
        opt.cfg.commits = x;
      else if (a == "--reps")
        opt.reps = (int)x;
      else
        opt.cg_n = x, cg_n_given = true;
      i++;
    } else {
      return usage();
    }
  }
  if (opt.quick) {
    opt.cfg.n = 20000;
    opt.cfg.owners = 200;
    opt.cfg.commits = 50;
    opt.reps = 2;
    if (!cg_n_given)
      opt.cg_n = 2000;
  }
  if (!cg_n_given && !opt.quick)
    opt.cg_n = opt.cfg.n < 100000 ? opt.cfg.n : 100000;
  if (opt.cfg.n > 16000000)
    return fprintf(stderr, "bench_compare: --n above 16000000 exceeds a data file's slots\n"), 2;
  mkdir(opt.out.c_str(), 0755);
  if (opt.scratch.empty())
    opt.scratch = opt.out + "/scratch";
  mkdir(opt.scratch.c_str(), 0755);
  opt.cfg.cache_bytes = cache_budget(opt.cfg);

  if (!opt.cg_child.empty()) {
    Data data = make_data(opt.cfg);
    return run_callgrind_child(opt, data);
  }

  Run run;
  run.opt = opt;
  for (const std::string &e : opt.engines) {
    if (!make_engine(e, opt.cfg))
      return fprintf(stderr, "bench_compare: unknown engine %s\n", e.c_str()), 2;
    run.engines.push_back(e);
  }
  run.cells.assign(W_COUNT, std::vector<Cell>(run.engines.size()));
  char date[64];
  time_t t = time(nullptr);
  strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", gmtime(&t));
  run.date = date;
  run.machine = machine_text(opt.scratch);

  double t0 = now_seconds();
  if (opt.timing) {
    fprintf(stderr, "bench: preparing the data (N = %zu)\n", opt.cfg.n);
    Data data = make_data(opt.cfg);
    run_timed(run, data);
  }
  if (opt.callgrind)
    run_callgrind(run);
  run.seconds = now_seconds() - t0;

  print_table(run);
  print_targets(run);
  bool ok = write_json(run, opt.out + "/results.json");
  if (opt.timing)
    write_chart(run, opt.out);
  printf("\nresults: %s/results.json%s (%.0f s)\n", opt.out.c_str(),
         opt.timing ? ", ratios.png" : "", run.seconds);
  for (const auto &row : run.cells)
    for (const Cell &c : row)
      if (!c.error.empty())
        ok = false;
  rmdir(opt.scratch.c_str());
  return ok ? 0 : 1;
}
