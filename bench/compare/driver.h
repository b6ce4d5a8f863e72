/*
 * driver.h: the run of the comparison benchmark: options, the data sets,
 * the per-repetition measurements and what the reports need.
 *
 * A run holds, for every workload and engine, one measurement per
 * repetition (operations per second, synchronisation calls per operation)
 * and, from the callgrind pass, instructions per operation. Ratios are
 * always taken within one repetition (engine / reference, both measured in
 * that repetition, engines in rotated order), then summarised by median,
 * minimum and maximum over the repetitions: the machine is shared and
 * noisy, and a ratio of two measurements taken seconds apart cancels most
 * of its drift.
 */
#ifndef HYDB_BENCH_COMPARE_DRIVER_H
#define HYDB_BENCH_COMPARE_DRIVER_H

#include <string>
#include <vector>

#include "bench.h"

namespace bench {

struct Options {
  Config cfg;
  int reps = 3;
  bool quick = false;
  bool timing = true;       /* the timed repetitions */
  bool callgrind = false;   /* the callgrind pass */
  size_t cg_n = 100000;     /* records in the callgrind pass */
  std::vector<std::string> engines{"hydb", "sqlite", "lmdb", "bdb", "sqlite-delete", "memory"};
  std::string scratch;      /* databases live here (same file system for all) */
  std::string out = "bench-results";
  std::string self;         /* this program's path, for the callgrind children */
  std::string cg_child;     /* internal: run one engine under callgrind */
};

/* One engine's results for one workload. */
struct Cell {
  std::vector<double> ops;     /* per repetition, operations per second */
  std::vector<double> syncs;   /* per repetition, sync calls per operation */
  double ir = -1;              /* instructions per operation (callgrind), -1 none */
  std::string na;              /* why there is no result (n/a), or empty */
  std::string error;           /* the failure that stopped the engine */
};

struct Run {
  Options opt;
  std::vector<std::string> engines;           /* in column order */
  std::vector<std::vector<Cell>> cells;       /* [workload][engine] */
  std::string date, machine;
  double seconds = 0;

  int engine_index(const std::string &name) const;
  /* Ratio a/b within each repetition where both have a result. */
  std::vector<double> ratios(int w, int a, int b) const;
};

/* The data sets of one run (deterministic: the same for every engine). */
struct Data {
  std::vector<Rec> random;      /* load order of workload 1 (random keys) */
  std::vector<Rec> ascending;   /* the same records in key order */
  std::vector<int32_t> lookups; /* the keys in random lookup order */
  std::vector<Member> scattered, clustered;  /* member creation orders */
  std::vector<int32_t> owner_order;          /* owners in walk order */
  std::vector<Rec> durable;     /* records of the durable commits */
  uint64_t rec_sum = 0, member_sum = 0;      /* expected checksums */
};

Data make_data(const Config &cfg);
std::unique_ptr<Engine> make_engine(const std::string &name, const Config &cfg);

/* Runs the timed repetitions into run (cells must be sized). */
void run_timed(Run &run, const Data &data);
/* Runs one engine's workloads once, each bracketed by callgrind dumps
 * (one before, one named after the workload).
 * Returns the process exit status. */
int run_callgrind_child(const Options &opt, const Data &data);
/* Runs every engine's callgrind child under valgrind and fills run's ir. */
void run_callgrind(Run &run);

/* Median, minimum, maximum of a non-empty vector. */
double median(std::vector<double> v);
double minimum(const std::vector<double> &v);
double maximum(const std::vector<double> &v);

/* The reports: stdout table, JSON file, PNG chart (through gnuplot). */
void print_table(const Run &run);
void print_targets(const Run &run);
bool write_json(const Run &run, const std::string &path);
bool write_chart(const Run &run, const std::string &dir);

}  // namespace bench

#endif
