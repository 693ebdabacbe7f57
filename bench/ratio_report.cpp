/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "ratio_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace velkor::bench {

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// "a+b": the two costs together; 0 when a benchmark did not run.
double cost(const Costs &costs, const std::string &name) {
  if (size_t plus = name.find('+'); plus != std::string::npos) {
    const double a = cost(costs, name.substr(0, plus)), b = cost(costs, name.substr(plus + 1));
    return a > 0 && b > 0 ? a + b : 0;
  }
  auto it = costs.find(name);
  return it == costs.end() ? 0 : it->second;
}

// The ratio in every run where both sides ran.
std::vector<double> ratios(const std::vector<Costs> &runs, const std::string &name,
                           const std::string &baseline) {
  std::vector<double> v;
  for (const Costs &c : runs) {
    const double a = cost(c, name), b = cost(c, baseline);
    if (a > 0 && b > 0) v.push_back(a / b);
  }
  return v;
}

std::string number(double r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, r >= 100 ? "%.0f" : r >= 10 ? "%.1f" : "%.2f", r);
  return buf;
}

// The median; with several runs the lowest and highest after it.
std::string cell(const std::vector<double> &v) {
  if (v.empty()) return "n/a";
  std::string s = number(median(v));
  if (v.size() > 1) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    s += " (" + number(*lo) + "–" + number(*hi) + ")";
  }
  return s;
}

}  // namespace

bool write_text(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
  if (f.flush()) return true;
  std::fprintf(stderr, "velkor-bench: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

bool write_costs(const std::string &path, const Costs &costs) {
  std::ostringstream s;
  s.precision(9);
  for (const auto &[name, seconds] : costs) s << name << '\t' << seconds << '\n';
  return write_text(path, s.str());
}

bool read_costs(const std::string &path, Costs &costs, std::string *error) {
  std::ifstream f(path);
  if (!f) return false;
  std::string line;
  for (int number = 1; std::getline(f, line); ++number) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string value = line.substr(tab + 1);
    char *end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0') {
      *error = path + ":" + std::to_string(number) + ": not seconds: '" + value + "'";
      return false;
    }
    costs[line.substr(0, tab)] = seconds;
  }
  return true;
}

std::string Tables::render(const std::vector<Costs> &runs) const {
  std::string text = "\nRatios (cost per call over the baseline's, same run";
  if (runs.size() > 1)
    text += "; median of " + std::to_string(runs.size()) + " runs, lowest–highest after it";
  return text + "):\n\n" + ratio_table(runs) + growth_table(runs);
}

std::string Tables::ratio_table(const std::vector<Costs> &runs) const {
  std::ostringstream s;
  s << "| figure | measured against | ratio | target |\n|---|---|---:|---|\n";
  for (const Ratio &r : ratios_)
    s << "| " << r.figure << " | " << r.baseline << " | " << cell(ratios(runs, r.name, r.baseline))
      << " | " << r.target << " |\n";
  return s.str();
}

std::string Tables::growth_table(const std::vector<Costs> &runs) const {
  std::ostringstream s;
  for (const Growth &g : growth_) {
    s << "\n" << g.series << " (" << g.name << " against " << g.baseline << ")\n\n";
    s << "| " << g.unit << " | cost / cost at " << g.sizes.front() << " | floor / floor at "
      << g.sizes.front() << " | cost / floor |\n|---:|---:|---:|---:|\n";
    const std::string first = g.name + "/" + std::to_string(g.sizes.front());
    const std::string first_floor = g.baseline + "/" + std::to_string(g.sizes.front());
    for (long n : g.sizes) {
      const std::string name = g.name + "/" + std::to_string(n);
      const std::string floor = g.baseline + "/" + std::to_string(n);
      s << "| " << n << " | " << cell(ratios(runs, name, first)) << " | "
        << cell(ratios(runs, floor, first_floor)) << " | " << cell(ratios(runs, name, floor))
        << " |\n";
    }
  }
  return s.str();
}

bool Tables::write_growth_data(const std::vector<Costs> &runs, const std::string &dir) const {
  bool written = true;
  for (size_t i = 0; i < growth_.size(); ++i) {
    const Growth &g = growth_[i];
    std::ostringstream f;
    f << "# " << g.series << "\n# " << g.unit << "\tcost\tfloor\n";
    const std::string unit = g.baseline + "/" + std::to_string(g.sizes.front());
    for (long n : g.sizes) {
      const std::vector<double> c = ratios(runs, g.name + "/" + std::to_string(n), unit);
      const std::vector<double> fl = ratios(runs, g.baseline + "/" + std::to_string(n), unit);
      if (!c.empty() && !fl.empty()) f << n << "\t" << median(c) << "\t" << median(fl) << "\n";
    }
    written = write_text(dir + "/growth" + std::to_string(i) + ".dat", f.str()) && written;
  }
  return written;
}

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    auto it = run.counters.find("items_per_second");
    if (it == run.counters.end() || it->second.value <= 0) continue;
    // Threaded runs count the calls of every thread over the wall time.
    samples_[run.run_name.str()].push_back(1.0 / it->second.value);
  }
}

Costs RatioReporter::medians() const {
  Costs c;
  for (const auto &[name, v] : samples_) c[name] = median(v);
  return c;
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  const std::vector<Costs> run = {medians()};
  if (!costs_file_.empty() && !write_costs(costs_file_, run.front())) failed_ = true;
  const std::string text = tables_.render(run);
  std::cout << text << std::flush;
  if (out_dir_.empty()) return;
  if (!write_text(out_dir_ + "/ratios.md", text)) failed_ = true;
  if (!tables_.write_growth_data(run, out_dir_)) failed_ = true;
}

}  // namespace velkor::bench
