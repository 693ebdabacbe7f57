/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Figures of the benchmark run as ratios: each benchmark's cost per call
// against a baseline measured in the same run, and the same ratios over
// several runs as their median and spread.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace velkor::bench {

// One figure: cost of `name` over cost of `baseline` (both benchmark names;
// "a+b" stands for the two costs together).
struct Ratio {
  std::string figure;    // what a reader sees in the table
  std::string name;      // the measured benchmark
  std::string baseline;  // what it is measured against
  std::string target;    // e.g. "<= 2", or empty
};

// A series of one benchmark family over a size n, against its floor at the
// same n.
struct Growth {
  std::string series;  // e.g. "header write against trigger data length"
  std::string unit;    // what n counts
  std::vector<long> sizes;
  std::string name;      // benchmark name before "/n"
  std::string baseline;  // floor benchmark name before "/n"
};

// Seconds per call by benchmark name: one run's median over its repetitions.
using Costs = std::map<std::string, double>;

// Writes text to path; false, said on stderr, when it could not.
bool write_text(const std::string &path, const std::string &text);
// Tab-separated "name<TAB>seconds per call" lines; read_costs appends.  It
// is false when there is no file, and when a line does not read, with *error
// naming it.
bool write_costs(const std::string &path, const Costs &costs);
bool read_costs(const std::string &path, Costs &costs, std::string *error);

// The ratio and growth tables of one or more runs: with several runs each
// cell is the median of the runs' ratios, with the lowest and highest beside
// it.
class Tables {
 public:
  Tables(std::vector<Ratio> ratios, std::vector<Growth> growth)
      : ratios_(std::move(ratios)), growth_(std::move(growth)) {}

  std::string render(const std::vector<Costs> &runs) const;
  // One file per growth series for the plot (DIR/growthN.dat): n, cost and
  // floor, both over the floor at the first size, medians over the runs.
  bool write_growth_data(const std::vector<Costs> &runs, const std::string &dir) const;

 private:
  std::string ratio_table(const std::vector<Costs> &runs) const;
  std::string growth_table(const std::vector<Costs> &runs) const;

  std::vector<Ratio> ratios_;
  std::vector<Growth> growth_;
};

// Collects the cost per call (seconds per item) of every benchmark, takes
// the median over repetitions, and prints this run's tables when it ends.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(const Tables &tables, std::string out_dir, std::string costs_file)
      : ConsoleReporter(OO_Tabular),
        tables_(tables),
        out_dir_(std::move(out_dir)),
        costs_file_(std::move(costs_file)) {}

  void ReportRuns(const std::vector<Run> &runs) override;
  void Finalize() override;
  // A file of the figures could not be written.
  bool failed() const { return failed_; }

 private:
  Costs medians() const;

  const Tables &tables_;
  std::string out_dir_;
  std::string costs_file_;
  std::map<std::string, std::vector<double>> samples_;
  bool failed_ = false;
};

}  // namespace velkor::bench
