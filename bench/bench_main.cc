/*
 * Runs the benchmarks and closes with a summary that sets chosen figures against baselines and
 * limits. The builder functions fill in Target records, and run_benchmarks passes them on once the
 * run is over. print_summary then looks up each subject and baseline by name among the figures
 * that KeepingReporter stored while it printed the table. A missed target or a missing figure
 * shows only in the printed text; the return value stays 0.
 */
#include "bench/bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <utility>

#include "bench/sim_target.h"

namespace bench {

namespace {

struct Figures {
    // Seconds whatever time unit the benchmark reports in, so figures of different benchmarks can
    // be compared.
    double seconds_per_iteration = 0;
    benchmark::UserCounters counters;
};

// Prints as the console reporter does and keeps the figures of every
// benchmark, by function name and arguments ("BM_RawSave/1"): the median
// when repetitions are asked for.
class KeepingReporter : public benchmark::ConsoleReporter {
  public:
    KeepingReporter() : ConsoleReporter(OO_Tabular) {}  // no colours: the output goes to files

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A failed run leaves no entry, which print_summary later reports as "no figure".
            if (run.error_occurred || run.iterations == 0) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Mean, deviation and other aggregates are dropped. Single repetitions do get stored,
            // each over the last under the same key, until the median, reported after them,
            // replaces them.
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            Figures f;
            // The adjusted time is per iteration in the run's own unit, and the multiplier is
            // units per second: 250 us / 1e6 = 0.00025 s.
            f.seconds_per_iteration =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            f.counters = run.counters;
            std::string key = run.run_name.function_name;
            // Only the arguments are added. Other parts of the printed name, such as "/real_time",
            // stay out, so a target must name "BM_RawCommand" without them.
            if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
            figures_[key] = f;
        }
    }

    // Null when nothing was stored under the name. The pointer leads into the map, whose entries
    // are overwritten but never erased.
    const Figures* find(const std::string& name) const {
        auto it = figures_.find(name);
        return it == figures_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::string, Figures> figures_;
};

// Leaves *value untouched when it returns false, for an unknown benchmark as for an unknown
// counter.
bool figure_of(const KeepingReporter& reporter, const std::string& name, const std::string& counter,
               double* value) {
    const Figures* f = reporter.find(name);
    if (f == nullptr) return false;
    if (counter.empty()) {
        *value = f->seconds_per_iteration;
        return true;
    }
    auto it = f->counters.find(counter);
    if (it == f->counters.end()) return false;
    *value = it->second.value;
    return true;
}

std::string seconds_text(double s) {
    char buf[32];
    // The unit is picked by magnitude, so a negative difference reads as well as a positive one:
    // -0.00005 gives "-50.0 us".
    double size = s < 0 ? -s : s;
    if (size < 1e-3) {
        std::snprintf(buf, sizeof buf, "%.1f us", s * 1e6);
    } else if (size < 1) {
        std::snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
    } else {
        std::snprintf(buf, sizeof buf, "%.3f s", s);
    }
    return buf;
}

std::string value_text(double v, const Target& t) {
    if (t.counter.empty()) return seconds_text(v);
    char buf[48];
    // Scaling happens only here, for display: 7e6 with scale 1e-6 and unit "MB/s" gives "7 MB/s".
    std::snprintf(buf, sizeof buf, "%.4g %s", v * t.scale, t.unit.c_str());
    return buf;
}

void print_summary(const KeepingReporter& reporter, const std::vector<Target>& targets) {
    if (targets.empty()) return;
    std::printf("\nTargets:\n");
    for (const Target& t : targets) {
        double subject = 0;
        double baseline = 0;
        // A target without a baseline needs only its subject; the second lookup is then skipped
        // and baseline stays 0.
        bool have = figure_of(reporter, t.subject, t.counter, &subject) &&
                    (t.baseline.empty() || figure_of(reporter, t.baseline, t.counter, &baseline));
        // A zero baseline rules out a ratio, which would divide by it, but not a difference.
        if (!have || (!t.baseline.empty() && !t.difference && baseline == 0)) {
            std::printf("  %s: no figure (benchmark filtered out or failed)\n", t.title.c_str());
            continue;
        }
        // With a subject of 120 us and a baseline of 100 us, the figure is 0.00002 s as a
        // difference and 1.2 as a ratio.
        double figure = t.baseline.empty() ? subject
                        : t.difference     ? subject - baseline
                                           : subject / baseline;
        // A figure equal to the limit counts as met in both directions.
        bool met = t.at_least ? figure >= t.limit : figure <= t.limit;
        const char* relation = t.at_least ? ">=" : "<=";
        // Differences come first because all their values, the limit included, are times. In the
        // ratio branches the limit is a plain number, while a lone figure shares its unit with the
        // limit.
        if (t.difference) {
            std::printf("  %s: %s (%s less %s) (target %s %s): %s\n", t.title.c_str(),
                        seconds_text(figure).c_str(), seconds_text(subject).c_str(),
                        seconds_text(baseline).c_str(), relation, seconds_text(t.limit).c_str(),
                        met ? "met" : "NOT met");
        } else if (!t.has_limit && !t.baseline.empty()) {
            std::printf("  %s: %s vs baseline %s, ratio %.2f\n", t.title.c_str(),
                        value_text(subject, t).c_str(), value_text(baseline, t).c_str(), figure);
        } else if (!t.has_limit) {
            std::printf("  %s: %s\n", t.title.c_str(), value_text(subject, t).c_str());
        } else if (t.baseline.empty()) {
            std::printf("  %s: %s (target %s %s): %s\n", t.title.c_str(),
                        value_text(subject, t).c_str(), relation, value_text(t.limit, t).c_str(),
                        met ? "met" : "NOT met");
        } else {
            // For times, the difference is the library's own cost per iteration.
            std::string extra =
                t.counter.empty() ? ", difference " + seconds_text(subject - baseline) : "";
            std::printf("  %s: %s vs baseline %s, ratio %.2f%s (target %s %.2f): %s\n",
                        t.title.c_str(), value_text(subject, t).c_str(),
                        value_text(baseline, t).c_str(), figure, extra.c_str(), relation, t.limit,
                        met ? "met" : "NOT met");
        }
    }
}

}  // namespace

// An empty counter selects times, and at_least stays false, so the limit is an upper one. The
// other two builders with a baseline start from this and change what differs.
Target time_ratio(std::string title, std::string subject, std::string baseline, double max_ratio) {
    Target t;
    t.title = std::move(title);
    t.subject = std::move(subject);
    t.baseline = std::move(baseline);
    t.limit = max_ratio;
    return t;
}

Target time_difference(std::string title, std::string subject, std::string baseline,
                       double max_seconds) {
    // The limit field now holds seconds instead of a ratio: 100e-6 is printed as "100.0 us".
    Target t = time_ratio(std::move(title), std::move(subject), std::move(baseline), max_seconds);
    t.difference = true;
    return t;
}

// min_ratio is compared with the unscaled quotient; scale touches only the two printed counter
// values.
Target counter_ratio(std::string title, std::string subject, std::string baseline,
                     std::string counter, double min_ratio, std::string unit, double scale) {
    Target t = time_ratio(std::move(title), std::move(subject), std::move(baseline), min_ratio);
    t.counter = std::move(counter);
    t.at_least = true;
    t.unit = std::move(unit);
    t.scale = scale;
    return t;
}

// max_value is in the counter's raw unit, before scale. A caller may set at_least on the result to
// turn the limit into a minimum.
Target counter_at_most(std::string title, std::string subject, std::string counter,
                       double max_value, std::string unit, double scale) {
    Target t;
    t.title = std::move(title);
    t.subject = std::move(subject);
    t.counter = std::move(counter);
    t.limit = max_value;
    t.unit = std::move(unit);
    t.scale = scale;
    return t;
}

Target counter_figure(std::string title, std::string subject, std::string counter, std::string unit,
                      double scale) {
    // The limit of 0 is a filler that has_limit = false keeps out of the printed line.
    Target t = counter_at_most(std::move(title), std::move(subject), std::move(counter), 0,
                               std::move(unit), scale);
    t.has_limit = false;
    return t;
}

int run_benchmarks(int argc, char** argv, const std::vector<Target>& targets) {
    // The simulator target gets argc by address ahead of the benchmark library, so arguments it
    // removes never reach the check for unrecognized ones.
    if (!sim_target().open(&argc, argv)) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("Simulator: %s, port %u; sessions: %s\n",
                sim_target().in_process() ? "in this process" : "a process of its own",
                static_cast<unsigned>(sim_target().port()), sim_target().descriptor().c_str());
    // The reporter writes through std::cout: keep the two streams in order.
    std::fflush(stdout);
    // Must outlive the run, since print_summary reads the figures out of it afterwards.
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout.flush();
    print_summary(reporter, targets);
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
