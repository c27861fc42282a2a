/*
 * Runs the registered cases and keeps, for each name, the least time per iteration among its
 * repetitions. A reporter passed to the library collects these figures as the runs come in, and
 * bench_run returns its map once all cases have finished. The caller divides entries of that map
 * and prints each quotient as a row beside its limit. The memory figures stand apart from this and
 * can be read at any moment.
 */
#include "bench/bench.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace {

class fastest_run_reporter_t : public benchmark::ConsoleReporter {
 public:
  fastest_run_reporter_t() : ConsoleReporter(OO_None) { SetOutputStream(&std::cerr); }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        throw std::runtime_error(run.benchmark_name() + ": " + run.error_message);
      }
      // With repetitions the library also passes aggregates, which must not enter the map. Of
      // these the median is printed, so that a case shows as one line and not as five.
      if (run.run_type == Run::RT_Iteration) {
        record(run);
      } else if (run.aggregate_name == "median") {
        ConsoleReporter::ReportRuns({run});
      }
    }
  }

  const std::map<std::string, double>& seconds() const { return seconds_; }

 private:
  void record(const Run& run) {
    const benchmark::BenchmarkName& name = run.run_name;
    // The totals are in seconds whatever unit a case displays: 2 s over 400 iterations gives
    // 0.005.
    const double total =
        name.time_type.empty() ? run.cpu_accumulated_time : run.real_accumulated_time;
    const double each = total / static_cast<double>(run.iterations);
    // The full name would also carry suffixes for real time or a fixed iteration count. Without
    // them, callers look up "transport" although that case asks for real time.
    const std::string key = name.function_name + (name.args.empty() ? "" : "/" + name.args);
    double& fastest = seconds_.try_emplace(key, each).first->second;
    fastest = std::min(fastest, each);
  }

  std::map<std::string, double> seconds_;
};

void report(const std::string& what, double measured, const char* relation, double target,
            bool met) {
  std::printf("%-76s %9.3f  %s %-6g %s\n", what.c_str(), measured, relation, target,
              met ? "met" : "MISSED");
  std::fflush(stdout);
}

// A line reads like "VmRSS:   2048 kB". The conversion skips the blanks and stops at the unit, so
// this gives 2048 * 1024 = 2097152.
double status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) {
      return std::stod(line.substr(key.size())) * 1024;
    }
  }
  throw std::runtime_error("the system does not report " + key);
}

}  // namespace

std::map<std::string, double> bench_run(int argc, char** argv) {
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  // The defaults come before the user's arguments, because the last setting of a flag wins. The
  // array points into the two local strings, which have to outlive Initialize.
  std::vector<char*> args = {argv[0], repetitions.data(), interleaving.data()};
  args.insert(args.end(), argv + 1, argv + argc);
  argc = static_cast<int>(args.size());
  benchmark::Initialize(&argc, args.data());
  fastest_run_reporter_t reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return reporter.seconds();
}

void bench_report_at_most(const std::string& what, double measured, double target) {
  report(what, measured, "<=", target, measured <= target);
}

void bench_report_at_least(const std::string& what, double measured, double target) {
  report(what, measured, ">=", target, measured >= target);
}

double bench_heap_bytes() {
  // Large blocks that malloc maps one by one are counted in hblkhd alone, not in uordblks.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

double bench_resident_bytes() { return status_bytes("VmRSS:"); }

double bench_peak_resident_bytes() { return status_bytes("VmHWM:"); }
