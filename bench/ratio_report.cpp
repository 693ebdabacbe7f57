/*
 * Turns benchmark throughput into cost ratios. While the run goes on, ReportRuns stores seconds
 * per item under each run's name. Finalize, which needs those samples complete, looks them up by
 * name through cost() and builds both tables as text. The text goes to the console and, when an
 * output directory is set, to a file beside the plot data. A cost of 0 means "not measured"
 * throughout.
 */
#include "ratio_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace velkor::bench {

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    // With repetitions the library also reports aggregates such as mean and stddev as runs;
    // letting them in would mix them with the real samples.
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    auto it = run.counters.find("items_per_second");
    if (it == run.counters.end() || it->second.value <= 0) continue;
    // Threaded runs count the calls of every thread over the wall time.
    costs_[run.run_name.str()].push_back(1.0 / it->second.value);
  }
}

double RatioReporter::cost(const std::string &name) const {
  // "a+b": the two costs together.
  if (size_t plus = name.find('+'); plus != std::string::npos) {
    // Splits at the first plus, so the recursion handles longer sums. One missing part makes the
    // whole sum 0, which prints as n/a instead of a ratio against half a floor.
    const double a = cost(name.substr(0, plus)), b = cost(name.substr(plus + 1));
    return a > 0 && b > 0 ? a + b : 0;
  }
  auto it = costs_.find(name);
  if (it == costs_.end() || it->second.empty()) return 0;
  std::vector<double> v = it->second;
  std::sort(v.begin(), v.end());
  // For an even count this is the upper middle value: of 4 sorted samples, index 2, the third.
  return v[v.size() / 2];
}

namespace {

std::string format(const char *fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string ratio_text(double a, double b) {
  if (a <= 0 || b <= 0) return "n/a";
  // Decimals shrink as the ratio grows: 1.5 gives 1.50, 12.34 gives 12.3, 250 gives 250.
  const double r = a / b;
  return format(r >= 100 ? "%.0f" : r >= 10 ? "%.1f" : "%.2f", r);
}

}  // namespace

std::string RatioReporter::ratio_table() const {
  std::ostringstream s;
  s << "| figure | measured against | ratio | target |\n|---|---|---:|---|\n";
  for (const Ratio &r : ratios_)
    s << "| " << r.figure << " | " << r.baseline << " | "
      << ratio_text(cost(r.name), cost(r.baseline)) << " | " << r.target << " |\n";
  return s.str();
}

std::string RatioReporter::growth_table() const {
  std::ostringstream s;
  for (const Growth &g : growth_) {
    s << "\n" << g.series << " (" << g.name << " against " << g.baseline << ")\n\n";
    s << "| " << g.unit << " | cost / cost at " << g.sizes.front() << " | floor / floor at "
      << g.sizes.front() << " | cost / floor |\n|---:|---:|---:|---:|\n";
    // The first size is the reference for both growth columns, so sizes must not be empty and its
    // own row reads 1.00 when measured.
    const std::string first = g.name + "/" + std::to_string(g.sizes.front());
    const std::string first_floor = g.baseline + "/" + std::to_string(g.sizes.front());
    for (long n : g.sizes) {
      const std::string name = g.name + "/" + std::to_string(n);
      const std::string floor = g.baseline + "/" + std::to_string(n);
      s << "| " << n << " | " << ratio_text(cost(name), cost(first)) << " | "
        << ratio_text(cost(floor), cost(first_floor)) << " | "
        << ratio_text(cost(name), cost(floor)) << " |\n";
    }
  }
  return s.str();
}

// One file per series for the plot: n, cost and floor, both over the floor
// at the first size.
void RatioReporter::write_growth_data() const {
  for (size_t i = 0; i < growth_.size(); ++i) {
    const Growth &g = growth_[i];
    std::ofstream f(out_dir_ + "/growth" + std::to_string(i) + ".dat");
    f << "# " << g.series << "\n# " << g.unit << "\tcost\tfloor\n";
    const double unit = cost(g.baseline + "/" + std::to_string(g.sizes.front()));
    for (long n : g.sizes) {
      const double c = cost(g.name + "/" + std::to_string(n));
      const double fl = cost(g.baseline + "/" + std::to_string(n));
      // Without a floor at the first size there is nothing to scale by, and the file keeps only
      // its header lines.
      if (unit > 0) f << n << "\t" << c / unit << "\t" << fl / unit << "\n";
    }
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  const std::string text = "\nRatios (cost per call over the baseline's, same run):\n\n" +
                           ratio_table() + growth_table();
  std::cout << text << std::flush;
  if (out_dir_.empty()) return;
  std::ofstream(out_dir_ + "/ratios.md") << text;
  write_growth_data();
}

}  // namespace velkor::bench
