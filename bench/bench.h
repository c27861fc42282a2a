// A benchmark program registers its cases with Google Benchmark, runs them, and reports ratios
// between them. Timings go to standard error; standard output has only the rows of the report.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

// Runs every registered case several times, in random order, and gives the seconds that one
// iteration of each took in its fastest run, by the name it was registered with ("load/100").
// They are processor seconds, unless the case asks for real or manual time.
std::map<std::string, double> bench_run(int argc, char** argv);

// One row of the report: a measured figure beside its target.
void bench_report_at_most(const std::string& what, double measured, double target);
void bench_report_at_least(const std::string& what, double measured, double target);

// The bytes that the process has allocated from the heap and not freed.
double bench_heap_bytes();
// The bytes of the process that are in memory: now, and at most so far.
double bench_resident_bytes();
double bench_peak_resident_bytes();

constexpr double MIB = 1 << 20;
