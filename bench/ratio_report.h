// Figures of the benchmark run as ratios: each benchmark's cost per call
// against a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace velkor::bench {

// One figure: cost of `name` over cost of `baseline` (both benchmark names).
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

// Collects the cost per call (seconds per item) of every benchmark, taking
// the median over repetitions, and prints the tables when the run ends.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::vector<Ratio> ratios, std::vector<Growth> growth, std::string out_dir)
      : ConsoleReporter(OO_Tabular),
        ratios_(std::move(ratios)),
        growth_(std::move(growth)),
        out_dir_(std::move(out_dir)) {}

  void ReportRuns(const std::vector<Run> &runs) override;
  void Finalize() override;

 private:
  double cost(const std::string &name) const;  // median seconds per call, or 0
  std::string ratio_table() const;
  std::string growth_table() const;
  void write_growth_data() const;

  std::vector<Ratio> ratios_;
  std::vector<Growth> growth_;
  std::string out_dir_;
  std::map<std::string, std::vector<double>> costs_;
};

}  // namespace velkor::bench
