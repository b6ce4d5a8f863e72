/*
 * report.cpp: the comparison benchmark's outputs: the stdout tables, the
 * targets, the JSON file and the PNG chart (drawn by gnuplot from a data
 * file and a script written next to the JSON).
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "driver.h"

namespace bench {
namespace {

std::string fmt(const char *f, double v)
{
  char b[64];
  snprintf(b, sizeof b, f, v);
  return b;
}

/* 1234567 -> "1.23M". */
std::string human(double v)
{
  // The scale is chosen on the unrounded value, largest first: 45600 fails the first test and
  // becomes "45.6k", and 950 falls through to "950.0".
  if (v >= 1e6)
    return fmt("%.2fM", v / 1e6);
  if (v >= 1e3)
    return fmt("%.1fk", v / 1e3);
  return fmt("%.1f", v);
}

// Text for a cell without measurements. Only a recorded error counts as a failure; an engine that
// lacks the workload shows "n/a".
std::string no_result(const Cell &c) { return c.error.empty() ? "n/a" : "FAILED"; }

/* The targets, as ratios (a / b within a repetition, at least `limit`),
 * instruction counts (at most `limit` per operation) or syncs per commit. */
enum Kind { RATIO, INSTR, SYNCS };
// One row of the target table. `w` indexes run.cells, and `a` and `b` are engine names looked up
// at run time, so a target stays valid when an engine is left out of the run. `b` is read for
// RATIO only and is null for the other kinds.
struct Target {
  Kind kind;
  int w;
  const char *a, *b;
  double limit;
  const char *text;
};

// print_targets() and write_json() both walk this table in order, so a new row appears in both
// outputs without further changes. The text repeats the limit by hand, so the two have to be
// changed together.
const Target TARGETS[] = {
    {RATIO, W_NAV_SCATTERED, "hydb", "sqlite", 3.0, "set navigation, scattered: >= 3x SQLite's index walk"},
    {RATIO, W_NAV_CLUSTERED, "hydb", "lmdb", 1.0, "set navigation, clustered: >= LMDB's index walk"},
    {INSTR, W_NAV_SCATTERED, "hydb", nullptr, 500, "set navigation, scattered: <= 500 instructions per member"},
    {INSTR, W_NAV_CLUSTERED, "hydb", nullptr, 500, "set navigation, clustered: <= 500 instructions per member"},
    {RATIO, W_LOOKUP, "hydb", "sqlite", 2.0, "random lookups: >= 2x SQLite"},
    {RATIO, W_LOOKUP, "hydb", "lmdb", 0.8, "random lookups: >= 0.8x LMDB"},
    {INSTR, W_LOOKUP, "hydb", nullptr, 1600, "random lookups: <= 1,600 instructions per lookup"},
    {RATIO, W_KEY_SCAN, "hydb", "sqlite", 0.6, "ordered key scan, random load order: >= 0.6x SQLite"},
    {INSTR, W_KEY_SCAN, "hydb", nullptr, 400, "ordered key scan: <= 400 instructions per record"},
    {RATIO, W_KEY_SCAN_ORDERED, "hydb", "sqlite", 1.0, "ordered key scan, key load order: >= SQLite"},
    {RATIO, W_TYPE_SCAN, "hydb", "lmdb", 1.0, "scan by record type: >= LMDB"},
    {INSTR, W_TYPE_SCAN, "hydb", nullptr, 200, "scan by record type: <= 200 instructions per record"},
    {RATIO, W_LOAD_RANDOM, "hydb", "sqlite", 1.5, "bulk load, random order: >= 1.5x SQLite"},
    {RATIO, W_LOAD_ASCENDING, "hydb", "sqlite", 1.5, "bulk load, ascending order: >= 1.5x SQLite"},
    {RATIO, W_DURABLE, "hydb", "sqlite", 0.6, "durable commits: >= 0.6x SQLite WAL FULL"},
    {RATIO, W_DURABLE, "hydb", "sqlite-delete", 3.0, "durable commits: >= 3x SQLite DELETE FULL"},
    {SYNCS, W_DURABLE, "hydb", nullptr, 3, "durable commits: <= 3 syncs per commit, nothing lost"},
};

// Outcome of one target. `number` stays NAN when nothing was measured, which json_num() later
// writes as null.
struct Verdict {
  std::string value;   /* measured, as text */
  std::string status;  /* "met", "short", "n/a" */
  double number = NAN;
};

// Compares one target with the run. The verdict starts as "n/a", and each early return keeps it
// that way, so a missing engine or measurement is never reported as "short".
Verdict judge(const Run &run, const Target &t)
{
  Verdict v{"-", "n/a"};
  int a = run.engine_index(t.a);
  if (a < 0)
    return v;
  const Cell &c = run.cells[(size_t)t.w][(size_t)a];
  if (t.kind == RATIO) {
    std::vector<double> r = run.ratios(t.w, a, run.engine_index(t.b));
    if (r.empty())
      return v;
    // The median decides, and the extremes are only shown. With per-repetition ratios 2.8, 3.1 and
    // 3.4 against a limit of 3.0, the value reads "3.10x [2.80-3.40]" and the status is "met",
    // although one repetition fell below the limit.
    v.number = median(r);
    v.value = fmt("%.2fx", v.number) + fmt(" [%.2f", minimum(r)) + fmt("-%.2f]", maximum(r));
    v.status = v.number >= t.limit ? "met" : "short";
  } else if (t.kind == INSTR) {
    // A negative count marks a cell that has no instruction count.
    if (c.ir < 0)
      return v;
    v.number = c.ir;
    v.value = fmt("%.0f", c.ir);
    v.status = c.ir <= t.limit ? "met" : "short";
  } else {
    if (c.syncs.empty())
      return v;
    v.number = median(c.syncs);
    v.value = fmt("%.2f", v.number);
    // A low sync count is not enough here: a cell with an error is "short" even at 2 syncs per
    // commit, because the target also demands that the workload succeeded.
    v.status = v.number <= t.limit && c.error.empty() ? "met" : "short";
  }
  return v;
}

std::string json_str(const std::string &s)
{
  std::string o = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\')
      o += '\\', o += ch;
    else if ((unsigned char)ch < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", (unsigned)(unsigned char)ch);
      o += b;
    }
    else
      o += ch;
  }
  return o + "\"";
}

// JSON has no notation for NaN or infinity, so both become null. Finite values keep six
// significant digits.
std::string json_num(double v) { return std::isfinite(v) ? fmt("%.6g", v) : "null"; }

std::string json_list(const std::vector<double> &v)
{
  std::string o = "[";
  for (size_t i = 0; i < v.size(); i++)
    o += (i ? ", " : "") + json_num(v[i]);
  return o + "]";
}

// Prints one line of a table. The widths are minimums: a longer cell is not cut but pushes the
// rest of its line to the right.
void print_row(const std::string &first, const std::vector<std::string> &cols, int width)
{
  printf("%-16s", first.c_str());
  for (const std::string &c : cols)
    printf(" %*s", width, c.c_str());
  printf("\n");
}

}  // namespace

void print_table(const Run &run)
{
  const Options &o = run.opt;
  // Negative when SQLite was not among the engines; the ratio cells below then depend on ratios()
  // returning an empty list.
  int sq = run.engine_index("sqlite");
  printf("\nhydb comparison benchmark, %s\n%s\n", run.date.c_str(), run.machine.c_str());
  printf("N = %zu records, %d owners x %d members, %zu durable commits, %d repetitions, "
         "cache %zu MiB\n",
         o.cfg.n, o.cfg.owners, o.cfg.members_per_owner, o.cfg.commits, o.reps,
         o.cfg.cache_bytes >> 20);
  if (o.timing) {
    printf("\nOperations per second (median of the repetitions, +-half the spread)\n");
    print_row("workload", run.engines, 14);
    for (int w = 0; w < W_COUNT; w++) {
      std::vector<std::string> cols;
      for (size_t e = 0; e < run.engines.size(); e++) {
        const Cell &c = run.cells[(size_t)w][e];
        if (c.ops.empty()) {
          cols.push_back(no_result(c));
          continue;
        }
        double m = median(c.ops);
        // Half the range as a percentage of the median, hence the factor 50. Results of 90, 100
        // and 110 give 20 / 100 * 50, printed as "+-10%". The test on m avoids dividing by zero.
        double spread = m > 0 ? (maximum(c.ops) - minimum(c.ops)) / m * 50 : 0;
        cols.push_back(human(m) + fmt(" +-%.0f%%", spread));
      }
      print_row(workload_name(w), cols, 14);
    }
    printf("\nRatio to SQLite within each repetition (median [min-max])\n");
    print_row("workload", run.engines, 17);
    for (int w = 0; w < W_COUNT; w++) {
      std::vector<std::string> cols;
      for (size_t e = 0; e < run.engines.size(); e++) {
        std::vector<double> r = run.ratios(w, (int)e, sq);
        // Two different gaps: an engine without results of its own shows "n/a" or "FAILED", while
        // one that ran but has nothing to be compared with shows "-".
        if (r.empty())
          cols.push_back(run.cells[(size_t)w][e].ops.empty() ? no_result(run.cells[(size_t)w][e])
                                                             : "-");
        else
          cols.push_back(fmt("%.2f", median(r)) + fmt(" [%.2f", minimum(r)) +
                         fmt("-%.2f]", maximum(r)));
      }
      print_row(workload_name(w), cols, 17);
    }
    printf("\nSync calls per durable commit (fsync, fdatasync, msync)\n");
    std::vector<std::string> cols;
    for (size_t e = 0; e < run.engines.size(); e++) {
      const Cell &c = run.cells[W_DURABLE][e];
      cols.push_back(c.syncs.empty() ? no_result(c) : fmt("%.2f", median(c.syncs)));
    }
    print_row("durable-commit", cols, 14);
  }
  if (o.callgrind) {
    // The callgrind pass has its own record count, so these figures belong to cg_n and not to the
    // N in the heading.
    printf("\nInstructions per operation (callgrind, N = %zu)\n", o.cg_n);
    print_row("workload", run.engines, 14);
    for (int w = 0; w < W_COUNT; w++) {
      std::vector<std::string> cols;
      for (size_t e = 0; e < run.engines.size(); e++) {
        const Cell &c = run.cells[(size_t)w][e];
        cols.push_back(c.ir >= 0 ? fmt("%.0f", c.ir) : "n/a");
      }
      print_row(workload_name(w), cols, 14);
    }
  }
  // Delays the heading until the first note is found, so a run without notes prints no empty
  // section.
  bool any = false;
  for (int w = 0; w < W_COUNT; w++)
    for (size_t e = 0; e < run.engines.size(); e++) {
      const Cell &c = run.cells[(size_t)w][e];
      // Errors are listed without exception. Reasons for a missing result are listed unless they
      // are one of these two routine texts, which are matched literally: an engine that words them
      // differently will show up in the notes.
      if (!c.error.empty() || (!c.na.empty() && c.na != "not applicable" &&
                               c.na != "durable commits only")) {
        if (!any)
          printf("\nNotes\n");
        any = true;
        printf("  %s, %s: %s%s\n", run.engines[e].c_str(), workload_name(w),
               c.error.empty() ? "n/a: " : "FAILED: ",
               (c.error.empty() ? c.na : c.error).c_str());
      }
    }
}

void print_targets(const Run &run)
{
  printf("\nTargets (hydb)\n");
  for (const Target &t : TARGETS) {
    Verdict v = judge(run, t);
    printf("  %-5s  %-22s %s\n", v.status.c_str(), v.value.c_str(), t.text);
  }
}

// Builds the whole document in memory and then writes it in one go. A false return, for instance
// when the path cannot be opened, makes main exit with status 1.
bool write_json(const Run &run, const std::string &path)
{
  const Options &o = run.opt;
  int sq = run.engine_index("sqlite");
  std::ostringstream j;
  j << "{\n  \"date\": " << json_str(run.date) << ",\n  \"machine\": " << json_str(run.machine)
    << ",\n  \"n\": " << o.cfg.n << ",\n  \"owners\": " << o.cfg.owners
    << ",\n  \"members_per_owner\": " << o.cfg.members_per_owner
    << ",\n  \"commits\": " << o.cfg.commits << ",\n  \"repetitions\": " << o.reps
    << ",\n  \"cache_bytes\": " << o.cfg.cache_bytes << ",\n  \"callgrind_n\": "
    << (o.callgrind ? std::to_string(o.cg_n) : "null") << ",\n  \"seconds\": "
    << json_num(run.seconds) << ",\n  \"workloads\": [\n";
  for (int w = 0; w < W_COUNT; w++) {
    j << "    {\"name\": " << json_str(workload_name(w))
      << ", \"text\": " << json_str(workload_text(w)) << ", \"engines\": {\n";
    for (size_t e = 0; e < run.engines.size(); e++) {
      const Cell &c = run.cells[(size_t)w][e];
      j << "      " << json_str(run.engines[e]) << ": {\"ops_per_s\": " << json_list(c.ops);
      // The summary keys exist only for cells with timed results. Readers of the file must expect
      // an empty ops_per_s list with no median, and a missing ratio_to_sqlite.
      if (!c.ops.empty()) {
        j << ", \"median\": " << json_num(median(c.ops)) << ", \"min\": "
          << json_num(minimum(c.ops)) << ", \"max\": " << json_num(maximum(c.ops))
          << ", \"syncs_per_op\": " << json_num(median(c.syncs));
        std::vector<double> r = run.ratios(w, (int)e, sq);
        if (!r.empty())
          j << ", \"ratio_to_sqlite\": {\"per_rep\": " << json_list(r)
            << ", \"median\": " << json_num(median(r)) << ", \"min\": " << json_num(minimum(r))
            << ", \"max\": " << json_num(maximum(r)) << "}";
      }
      j << ", \"instructions_per_op\": " << (c.ir >= 0 ? json_num(c.ir) : "null");
      if (!c.na.empty())
        j << ", \"na\": " << json_str(c.na);
      if (!c.error.empty())
        j << ", \"error\": " << json_str(c.error);
      // JSON allows no comma after the last element, so each of the three loops tests whether
      // another element follows.
      j << "}" << (e + 1 < run.engines.size() ? "," : "") << "\n";
    }
    j << "    }}" << (w + 1 < W_COUNT ? "," : "") << "\n";
  }
  j << "  ],\n  \"targets\": [\n";
  size_t nt = sizeof TARGETS / sizeof TARGETS[0];
  for (size_t i = 0; i < nt; i++) {
    Verdict v = judge(run, TARGETS[i]);
    j << "    {\"target\": " << json_str(TARGETS[i].text) << ", \"limit\": "
      << json_num(TARGETS[i].limit) << ", \"value\": " << json_num(v.number)
      << ", \"status\": " << json_str(v.status) << "}" << (i + 1 < nt ? "," : "") << "\n";
  }
  j << "  ]\n}\n";
  std::ofstream out(path);
  out << j.str();
  return (bool)out;
}

// Writes a data file with one row per workload and one column per engine, then a gnuplot script
// that reads it, and runs gnuplot. main ignores the result, so a missing chart does not change the
// exit status.
bool write_chart(const Run &run, const std::string &dir)
{
  int sq = run.engine_index("sqlite");
  // Engine indices to draw. SQLite is left out because its ratio to itself would be a constant 1;
  // a reference line stands in for it.
  std::vector<size_t> shown;
  for (size_t e = 0; e < run.engines.size(); e++)
    if ((int)e != sq)
      shown.push_back(e);
  std::ofstream dat(dir + "/ratios.dat");
  dat << "workload";
  for (size_t e : shown)
    dat << " " << run.engines[e];
  dat << "\n";
  for (int w = 0; w < W_COUNT; w++) {
    dat << workload_name(w);
    for (size_t e : shown) {
      std::vector<double> r = run.ratios(w, (int)e, sq);
      // The question mark matches the "set datafile missing" line of the script. It keeps the
      // columns aligned where an engine has no ratio.
      dat << " " << (r.empty() ? "?" : fmt("%.4g", median(r)));
    }
    dat << "\n";
  }
  // Closing flushes the buffered rows; gnuplot, a separate process, must find the complete file.
  // The script is closed before the command for the same reason.
  dat.close();
  std::ofstream gp(dir + "/ratios.gp");
  gp << "set terminal pngcairo size 1400,720 font 'Sans,11'\n"
        "set output '" << dir << "/ratios.png'\n"
        "set title \"Throughput relative to SQLite (median of per-repetition ratios; "
        "N = " << run.opt.cfg.n << ", " << run.date << ")\"\n"
        "set datafile missing '?'\n"
        "set style data histogram\n"
        "set style histogram cluster gap 1\n"
        "set style fill solid 0.85 border -1\n"
        "set boxwidth 0.9\n"
        "set logscale y 2\n"
        "set format y '%gx'\n"
        "set ylabel 'ops/s divided by SQLite (log scale; above 1 = faster)'\n"
        "set grid ytics\n"
        "set key outside right top\n"
        "set xtics nomirror rotate by -25\n"
        "plot '" << dir << "/ratios.dat' using 2:xtic(1) title columnheader(2)";
  // Column 1 holds the workload names and shown[0] is column 2, already plotted above with the
  // axis labels. The loop therefore starts at 1, and shown[1] takes column 3.
  for (size_t i = 1; i < shown.size(); i++)
    gp << ", '' using " << i + 2 << " title columnheader(" << i + 2 << ")";
  gp << ", 1 with lines dashtype 2 linewidth 2 linecolor rgb 'black' title 'SQLite = 1'\n";
  gp.close();
  std::string cmd = "gnuplot '" + dir + "/ratios.gp' 2>&1";
  int rc = system(cmd.c_str());
  if (rc != 0) {
    fprintf(stderr, "bench: no chart (gnuplot missing or failed); data in %s/ratios.dat\n",
            dir.c_str());
    return false;
  }
  return true;
}

}  // namespace bench
