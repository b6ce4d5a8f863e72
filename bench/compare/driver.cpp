/*
 * driver.cpp: the data sets and the measured runs of the comparison
 * benchmark (timed repetitions, callgrind pass). See driver.h.
 */
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "driver.h"

namespace bench {

// Builds deterministic data sets and runs the engines through the workloads, storing rates, sync
// counts and instruction counts in the cells of a Run. make_data produces the records together
// with the checksums that Rep later expects back. run_timed keeps one object per engine for all
// repetitions and makes a short-lived Rep for each part, sharing one dropped list so that a failed
// engine stays out. run_callgrind starts this program again under valgrind for each engine; the
// child goes through the same Rep code, and the parent joins its dumps with its operation counts.
const char *workload_name(int w)
{
  // The order must follow enum Workload. The names also label the callgrind dumps and are read
  // back with >> from the .ops files, so they must stay unique and free of spaces.
  static const char *const names[W_COUNT] = {
      "load-random", "load-ascending", "lookup",       "key-scan",
      "nav-scattered", "nav-clustered", "type-scan", "key-scan-ordered", "durable-commit"};
  return w >= 0 && w < W_COUNT ? names[w] : "?";
}

const char *workload_text(int w)
{
  // Indexed by Workload like the names. The array has a fixed size, so a forgotten entry would
  // compile and leave a null pointer at the end.
  static const char *const texts[W_COUNT] = {
      "bulk load of N records in random key order, one transaction, data in the files",
      "bulk load of N records in ascending key order, one transaction",
      "N random point lookups by key, warm cache, record read",
      "full ordered key scan, each record read",
      "every owner's members, members created scattered (records visited/s)",
      "every owner's members, members created clustered (records visited/s)",
      "sequential scan of the record type (peers: table scan), each record read",
      "full ordered key scan of the records loaded in key order, each record read",
      "small durable transactions of one record each (commits/s)"};
  return w >= 0 && w < W_COUNT ? texts[w] : "?";
}

// Takes its argument by value because it sorts it; the caller's repetition order stays intact. {3,
// 1, 2} gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. The vector must not be empty.
double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double minimum(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

// Returns the column of the engine in cells, or -1 when it is not part of this run; ratios accepts
// that -1 and returns an empty list.
int Run::engine_index(const std::string &name) const
{
  for (size_t i = 0; i < engines.size(); i++)
    if (engines[i] == name)
      return (int)i;
  return -1;
}

std::vector<double> Run::ratios(int w, int a, int b) const
{
  std::vector<double> r;
  if (a < 0 || b < 0)
    return r;
  const Cell &ca = cells[(size_t)w][(size_t)a], &cb = cells[(size_t)w][(size_t)b];
  // Pairs the values by position and stops at the shorter list, which is how an engine dropped
  // midway is handled. A rate of 0, stored by measure when no time elapsed, is skipped so that it
  // is neither divided by nor counted.
  for (size_t i = 0; i < ca.ops.size() && i < cb.ops.size(); i++)
    if (ca.ops[i] > 0 && cb.ops[i] > 0)
      r.push_back(ca.ops[i] / cb.ops[i]);
  return r;
}

// The engine keeps a reference to cfg, so cfg must outlive it. An unknown name gives a null
// pointer, which run_callgrind_child turns into exit status 2.
std::unique_ptr<Engine> make_engine(const std::string &name, const Config &cfg)
{
  if (name == "hydb")
    return make_hydb(cfg);
  if (name == "sqlite")
    return make_sqlite(cfg, false);
  if (name == "sqlite-delete")
    return make_sqlite(cfg, true);
  if (name == "lmdb")
    return make_lmdb(cfg);
  if (name == "bdb")
    return make_bdb(cfg);
  if (name == "memory")
    return make_memory(cfg);
  return nullptr;
}

Data make_data(const Config &cfg)
{
  Data d;
  // The fixed seed makes the shuffles repeatable. All three draw from this one generator, so
  // moving or adding a shuffle changes the data of those after it.
  std::mt19937_64 rng(20240611);
  /* i * odd constant mod 2^31 is a bijection of [0, 2^31): distinct keys
   * in an order that looks random. */
  d.random.resize(cfg.n);
  for (size_t i = 0; i < cfg.n; i++) {
    Rec &r = d.random[i];
    // For i = 0, 1, 2 the keys are 0, 506952113 and 1013904226. The mask clears the sign bit, so
    // the cast to int32_t never gives a negative key.
    r.key = (int32_t)(((uint32_t)i * 2654435761u) & 0x7fffffffu);
    fill_payload(r.payload, PAYLOAD, r.key);
    // The sum does not depend on order, so this one value checks both loads, the scans and the
    // lookups, which visit each key once.
    d.rec_sum += check_of(r.key, r.payload);
  }
  d.ascending = d.random;
  std::sort(d.ascending.begin(), d.ascending.end(),
            [](const Rec &a, const Rec &b) { return a.key < b.key; });
  d.lookups.resize(cfg.n);
  for (size_t i = 0; i < cfg.n; i++)
    d.lookups[i] = d.random[i].key;
  std::shuffle(d.lookups.begin(), d.lookups.end(), rng);

  size_t members = (size_t)cfg.owners * (size_t)cfg.members_per_owner;
  std::vector<int32_t> owners(members);
  // Integer division gives consecutive ids the same owner: with 100 members per owner, ids 200 to
  // 299 belong to owner 2.
  for (size_t i = 0; i < members; i++)
    owners[i] = (int32_t)(i / (size_t)cfg.members_per_owner);
  d.clustered.resize(members);
  d.scattered.resize(members);
  for (int pass = 0; pass < 2; pass++) {
    std::vector<Member> &set = pass == 0 ? d.clustered : d.scattered;
    // Pass 0 must come first, since it needs the owners still in sorted runs. The shuffle then
    // only reassigns owners; each keeps its number of members.
    if (pass == 1)
      std::shuffle(owners.begin(), owners.end(), rng);
    for (size_t i = 0; i < members; i++) {
      set[i].id = (int32_t)i;
      set[i].owner = owners[i];
      fill_payload(set[i].payload, MEMBER_PAYLOAD, (int32_t)i);
    }
  }
  // Ids and payloads are the same in both sets and the owner is not part of the checksum, so the
  // sum over one set serves for the other.
  for (const Member &m : d.clustered)
    d.member_sum += check_of(m.id, m.payload);
  d.owner_order.resize((size_t)cfg.owners);
  for (int i = 0; i < cfg.owners; i++)
    d.owner_order[(size_t)i] = i;
  std::shuffle(d.owner_order.begin(), d.owner_order.end(), rng);

  d.durable.resize(cfg.commits);
  for (size_t i = 0; i < cfg.commits; i++) {
    Rec &r = d.durable[i];
    // The odd multiplier keeps the keys distinct, as above; the sequence starts 7, 99338878. A
    // repeated key would overwrite a record in a keyed store, and the check after reopening would
    // then fail.
    r.key = (int32_t)(((uint32_t)i * 2246822519u + 7u) & 0x7fffffffu);
    fill_payload(r.payload, PAYLOAD, r.key);
  }
  return d;
}

namespace {

/* Set in a callgrind child: each measured region is collected and dumped. */
bool under_callgrind = false;

/* One engine's part of one repetition. */
class Rep {
 public:
  Rep(Run &run, const Data &data, int e, Engine &eng, std::vector<bool> &dropped)
      : run_(run), data_(data), e_(e), eng_(eng), dropped_(dropped),
        dir_(run.opt.scratch + "/" + eng.name())
  {
  }

  // Runs the workloads on the plain records in a fixed order, because each step depends on the
  // database the previous one left. A failed step returns at once; stop has then already closed
  // the engine and removed the directory.
  void records()
  {
    const size_t n = run_.opt.cfg.n;
    if (!usable(W_LOAD_RANDOM))
      return;
    if (!fresh_dir(dir_))
      return stop(W_LOAD_RANDOM, "cannot create " + dir_);
    if (!measure(W_LOAD_RANDOM, n, [&] { return eng_.load(dir_, data_.random); }))
      return;
    if (!eng_.open(dir_))
      return stop(W_LOOKUP, eng_.error());
    uint64_t count = 0, sum = 0;
    // This unmeasured scan reads every record, so the reads timed below start with a warm cache,
    // and it proves the load complete before anything is timed.
    if (!eng_.type_scan(count, sum) || !expect(W_TYPE_SCAN, count, sum, n, data_.rec_sum))
      return stop(W_TYPE_SCAN, "warm-up: " + eng_.error());
    // Reset before each pass because an engine may add to the values it is given, as the Berkeley
    // DB scans do.
    count = sum = 0;
    if (!measure(W_KEY_SCAN, n, [&] { return eng_.key_scan(count, sum); }) ||
        !expect(W_KEY_SCAN, count, sum, n, data_.rec_sum))
      return;
    sum = 0;
    // lookup reports no count, so n is passed as its own expected value and only the checksum
    // decides.
    if (!measure(W_LOOKUP, n, [&] { return eng_.lookup(data_.lookups.data(), n, sum); }) ||
        !expect(W_LOOKUP, n, sum, n, data_.rec_sum))
      return;
    count = sum = 0;
    if (!measure(W_TYPE_SCAN, n, [&] { return eng_.type_scan(count, sum); }) ||
        !expect(W_TYPE_SCAN, count, sum, n, data_.rec_sum))
      return;
    eng_.close();
    // The second load needs an empty directory; otherwise it would meet the randomly loaded
    // records with the same keys.
    if (!fresh_dir(dir_))
      return stop(W_LOAD_ASCENDING, "cannot create " + dir_);
    if (!measure(W_LOAD_ASCENDING, n, [&] { return eng_.load(dir_, data_.ascending); }))
      return;
    // Tested here rather than at the top, so that an engine without this workload still gets its
    // ascending load measured and reaches the cleanup below.
    if (usable(W_KEY_SCAN_ORDERED)) {
      if (!eng_.open(dir_))
        return stop(W_KEY_SCAN_ORDERED, eng_.error());
      count = sum = 0;
      /* One warm-up pass, as for the scan of the randomly loaded records. */
      if (!eng_.key_scan(count, sum) || !expect(W_KEY_SCAN_ORDERED, count, sum, n, data_.rec_sum))
        return stop(W_KEY_SCAN_ORDERED, "warm-up: " + eng_.error());
      count = sum = 0;
      if (!measure(W_KEY_SCAN_ORDERED, n, [&] { return eng_.key_scan(count, sum); }) ||
          !expect(W_KEY_SCAN_ORDERED, count, sum, n, data_.rec_sum))
        return;
    }
    eng_.close();
    remove_tree(dir_);
  }

  void navigation(int w)
  {
    const std::vector<Member> &members = w == W_NAV_SCATTERED ? data_.scattered : data_.clustered;
    if (!usable(w))
      return;
    if (!fresh_dir(dir_))
      return stop(w, "cannot create " + dir_);
    // Building is outside the timed region; the walk then runs on the database that nav_build left
    // open.
    if (!eng_.nav_build(dir_, run_.opt.cfg.owners, members))
      return stop(w, "building: " + eng_.error());
    uint64_t visited = 0, sum = 0;
    // The rate is per member visited, not per owner: 10000 owners with 100 members each count as
    // 1000000 operations.
    if (measure(w, members.size(), [&] {
          return eng_.nav_walk(data_.owner_order.data(), run_.opt.cfg.owners, visited, sum);
        }))
      expect(w, visited, sum, members.size(), data_.member_sum);
    eng_.close();
    remove_tree(dir_);
  }

  void durable()
  {
    const size_t k = run_.opt.cfg.commits;
    if (!usable(W_DURABLE))
      return;
    if (!fresh_dir(dir_))
      return stop(W_DURABLE, "cannot create " + dir_);
    if (!eng_.durable_open(dir_)) {
      // A missing feature is noted as n/a and the engine stays in the run, whereas a real failure
      // goes through stop and drops it.
      if (!eng_.unavailable().empty())
        cell(W_DURABLE).na = eng_.unavailable();
      else
        stop(W_DURABLE, eng_.error());
      eng_.close();
      remove_tree(dir_);
      return;
    }
    // Verification runs after the clock has stopped and only if every commit succeeded. If it
    // fails, the rate already stored stays in the cell beside the error.
    if (measure(W_DURABLE, k, [&] {
          for (size_t i = 0; i < k; i++)
            if (!eng_.durable_commit(data_.durable[i]))
              return false;
          return true;
        }) &&
        !eng_.durable_verify(data_.durable, k))
      stop(W_DURABLE, "after reopening: " + eng_.error());
    eng_.close();
    remove_tree(dir_);
  }

 private:
  Cell &cell(int w) { return run_.cells[(size_t)w][(size_t)e_]; }

  bool usable(int w)
  {
    // Tested before has(), so a dropped engine is skipped without writing a reason over its cell.
    if (dropped_[(size_t)e_])
      return false;
    if (!eng_.has(w)) {
      cell(w).na = eng_.missing(w);
      return false;
    }
    return true;
  }

  /* Times fn (ops operations) and records ops/s and syncs per operation. */
  bool measure(int w, size_t ops, const std::function<bool()> &fn)
  {
    uint64_t syncs0 = sync_calls();
    /* Under callgrind everything is collected; a dump before and one after
     * the measured region isolate it (each dump starts a new count). */
    if (under_callgrind)
      CALLGRIND_DUMP_STATS_AT("untimed");
    // The clock is read right next to fn, so the dump requests and the sync counter reads stay out
    // of the time.
    double t0 = now_seconds();
    bool ok = fn();
    double t = now_seconds() - t0;
    if (under_callgrind) {
      CALLGRIND_DUMP_STATS_AT(workload_name(w));
      cg_ops[workload_name(w)] = ops;
    }
    uint64_t syncs = sync_calls() - syncs0;
    if (!ok) {
      if (!eng_.unavailable().empty()) {
        cell(w).na = eng_.unavailable();
        return false;
      }
      stop(w, eng_.error());
      return false;
    }
    // ops and syncs grow together, one entry per successful measurement. For example, 2000 commits
    // in 4 s with 2000 sync calls store 500 and 1.0.
    cell(w).ops.push_back(t > 0 ? (double)ops / t : 0);
    cell(w).syncs.push_back((double)syncs / (double)ops);
    return true;
  }

  bool expect(int w, uint64_t count, uint64_t sum, uint64_t want_count, uint64_t want_sum)
  {
    if (count == want_count && sum == want_sum)
      return true;
    stop(w, "wrong result: " + std::to_string(count) + " records (want " +
                std::to_string(want_count) + "), checksum " + std::to_string(sum) +
                " (want " + std::to_string(want_sum) + ")");
    return false;
  }

  /* A failure: recorded in the workload's cell; the engine takes no further
   * part in this run, since its state is now unknown. */
  void stop(int w, const std::string &why)
  {
    cell(w).error = why;
    fprintf(stderr, "bench: %s, %s: %s\n", eng_.name(), workload_name(w), why.c_str());
    dropped_[(size_t)e_] = true;
    // Cleaning up here lets callers return straight away. Some still run their own cleanup
    // afterwards, so close() must tolerate a second call.
    eng_.close();
    remove_tree(dir_);
  }

  Run &run_;
  const Data &data_;
  int e_;
  Engine &eng_;
  // Owned by the caller and shared by its Rep objects; this is how a failure in one part reaches
  // the later parts and repetitions.
  std::vector<bool> &dropped_;
  std::string dir_;

 public:
  // Operations per measured region, keyed by workload name. It is filled only under callgrind and
  // written out by run_callgrind_child.
  static std::map<std::string, size_t> cg_ops;
};

std::map<std::string, size_t> Rep::cg_ops;

}  // namespace

void run_timed(Run &run, const Data &data)
{
  std::vector<std::unique_ptr<Engine>> engines;
  for (const std::string &name : run.engines)
    engines.push_back(make_engine(name, run.opt.cfg));
  std::vector<bool> dropped(engines.size(), false);
  size_t count = engines.size();
  for (int rep = 0; rep < run.opt.reps; rep++) {
    fprintf(stderr, "bench: repetition %d of %d\n", rep + 1, run.opt.reps);
    std::vector<int> order;
    // Rotates the starting engine so that none always runs first: with three engines, repetition 0
    // runs 0, 1, 2 and repetition 1 runs 1, 2, 0.
    for (size_t i = 0; i < count; i++)
      order.push_back((int)((i + (size_t)rep) % count));
    for (int e : order) {
      Rep r(run, data, e, *engines[(size_t)e], dropped);
      r.records();
    }
    for (int w : {W_NAV_SCATTERED, W_NAV_CLUSTERED})
      for (int e : order) {
        Rep r(run, data, e, *engines[(size_t)e], dropped);
        r.navigation(w);
      }
    for (int e : order) {
      Rep r(run, data, e, *engines[(size_t)e], dropped);
      r.durable();
    }
  }
}

int run_callgrind_child(const Options &opt, const Data &data)
{
  Run run;
  run.opt = opt;
  run.engines = {opt.cg_child};
  // Rep writes to cells[workload][engine] without resizing, so the table needs its single column
  // before the first Rep runs.
  run.cells.assign(W_COUNT, std::vector<Cell>(1));
  std::unique_ptr<Engine> eng = make_engine(opt.cg_child, opt.cfg);
  if (!eng) {
    fprintf(stderr, "bench: unknown engine %s\n", opt.cg_child.c_str());
    return 2;
  }
  under_callgrind = true;
  std::vector<bool> dropped(1, false);
  Rep r(run, data, 0, *eng, dropped);
  r.records();
  r.navigation(W_NAV_SCATTERED);
  r.navigation(W_NAV_CLUSTERED);
  r.durable();
  // One "name count" line per region; run_callgrind divides the instruction totals by these
  // counts.
  std::ofstream ops(opt.out + "/" + opt.cg_child + ".ops");
  for (const auto &[name, n] : Rep::cg_ops)
    ops << name << " " << n << "\n";
  return ops ? 0 : 1;
}

namespace {

/* Instructions of every dump of one engine's callgrind run, by workload. */
std::map<std::string, double> read_dumps(const std::string &prefix)
{
  std::map<std::string, double> ir;
  glob_t g;
  if (glob((prefix + "*").c_str(), 0, nullptr, &g) != 0)
    return ir;
  for (size_t i = 0; i < g.gl_pathc; i++) {
    std::ifstream in(g.gl_pathv[i]);
    std::string line, name;
    double total = -1;
    while (std::getline(in, line)) {
      // Only dumps requested by measure carry this line, followed by the label it passed. A file
      // without it, such as the dump at program exit, has no name and is left out.
      const std::string trigger = "desc: Trigger: Client Request: ";
      if (line.compare(0, trigger.size(), trigger) == 0)
        name = line.substr(trigger.size());
      else if (line.compare(0, 9, "summary: ") == 0 || line.compare(0, 8, "totals: ") == 0)
        total = atof(line.substr(line.find(' ') + 1).c_str());
    }
    if (!name.empty() && total >= 0)
      ir[name] = total;
  }
  globfree(&g);
  return ir;
}

}  // namespace

void run_callgrind(Run &run)
{
  std::string cgdir = run.opt.out + "/callgrind";
  // Old dumps must go first, since read_dumps takes every file that matches the prefix.
  remove_tree(cgdir);
  if (mkdir(cgdir.c_str(), 0755) != 0) {
    fprintf(stderr, "bench: cannot create %s\n", cgdir.c_str());
    return;
  }
  Config cg = run.opt.cfg;
  cg.n = run.opt.cg_n;
  // Scaled so that the member total stays near cg.n: 100000 records at 100 members per owner give
  // 1000 owners. At least one owner remains when cg.n is small.
  cg.owners = std::max(1, (int)(cg.n / (size_t)cg.members_per_owner));
  cg.commits = std::min<size_t>(cg.commits, 200);
  fprintf(stderr, "bench: callgrind pass, N = %zu, %d owners, %zu commits\n", cg.n, cg.owners,
          cg.commits);
  std::vector<pid_t> children;
  for (const std::string &name : run.engines) {
    // --out points at cgdir so that the child's .ops file lands next to its dumps. Each child has
    // its own scratch directory because the children run at the same time.
    std::vector<std::string> args = {
        "valgrind", "--tool=callgrind", "-q",
        "--callgrind-out-file=" + cgdir + "/" + name + ".cg", run.opt.self,
        "--cg-child", name, "--n", std::to_string(cg.n), "--owners", std::to_string(cg.owners),
        "--members", std::to_string(cg.members_per_owner), "--commits",
        std::to_string(cg.commits), "--scratch", run.opt.scratch + "/cg-" + name, "--out", cgdir};
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char *> argv;
      // argv only points into the strings of args, which must therefore stay unchanged until
      // execvp.
      for (std::string &a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0)
        dup2(null, 0);
      execvp("valgrind", argv.data());
      fprintf(stderr, "bench: cannot run valgrind\n");
      // _exit rather than exit, so that the forked copy does not flush the parent's buffered
      // output a second time or run its exit handlers.
      _exit(127);
    }
    if (pid > 0)
      children.push_back(pid);
  }
  // Waiting for every child comes before any reading, because dumps and .ops files are complete
  // only once the child has ended.
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  for (size_t e = 0; e < run.engines.size(); e++) {
    const std::string &name = run.engines[e];
    // The ".cg" in the prefix keeps "sqlite" from also matching the files of "sqlite-delete".
    std::map<std::string, double> ir = read_dumps(cgdir + "/" + name + ".cg");
    std::ifstream in(cgdir + "/" + name + ".ops");
    std::string w;
    size_t ops;
    // A cell needs both an .ops line and a dump, or its ir stays -1. 50000000 instructions over
    // 100000 operations give 500. The "untimed" dumps match no workload name and drop out here.
    while (in >> w >> ops)
      for (int i = 0; i < W_COUNT; i++)
        if (w == workload_name(i) && ops > 0 && ir.count(w))
          run.cells[(size_t)i][e].ir = ir[w] / (double)ops;
  }
}

}  // namespace bench
