// The main of every benchmark program: opens the simulator target, runs the
// benchmarks, and then sets each figure against its baseline and target.
#pragma once

#include <string>
#include <vector>

namespace bench {

// One line of the closing summary. The figure is the real time per
// iteration of the benchmark `subject` (function name, and "/args" when it
// has arguments), or its counter `counter`
// when one is named; with a `baseline` function the figure is the ratio of
// the subject's to the baseline's.
struct Target {
    std::string title;
    std::string subject;
    std::string baseline;   // empty: the figure is the subject's own
    std::string counter;    // empty: real time per iteration
    bool at_least = false;  // met when the figure is at least the limit (else at most)
    bool has_limit = true;
    bool difference = false;  // the figure is subject - baseline (times only)
    double limit = 0;
    std::string unit;  // how the figure is printed when there is no baseline
    double scale = 1;  // the figure in `unit` is value * scale
};

// Real time per iteration of subject over baseline's, at most max_ratio.
Target time_ratio(std::string title, std::string subject, std::string baseline, double max_ratio);
// Real time per iteration of subject less baseline's, at most max_seconds.
Target time_difference(std::string title, std::string subject, std::string baseline,
                       double max_seconds);
// Counter of subject over baseline's, at least min_ratio; the two counters
// are printed times scale in unit.
Target counter_ratio(std::string title, std::string subject, std::string baseline,
                     std::string counter, double min_ratio, std::string unit, double scale);
// Counter of subject alone, at most max_value; printed times scale in unit.
Target counter_at_most(std::string title, std::string subject, std::string counter,
                       double max_value, std::string unit, double scale = 1);

// Counter of subject alone, printed without a target.
Target counter_figure(std::string title, std::string subject, std::string counter, std::string unit,
                      double scale = 1);

int run_benchmarks(int argc, char** argv, const std::vector<Target>& targets);

}  // namespace bench
