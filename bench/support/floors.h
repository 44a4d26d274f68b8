#pragma once

// Prints each figure beside its floor measured in the same run: a console
// reporter that keeps every result, then one line per pair with the ratio,
// its target and the load average of the machine. With repetitions each
// figure is the median of its repetitions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qm::bench {

// CPU time of this process (all its threads) so far, in nanoseconds.
inline double processCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The middle of `v` (the mean of the two middle values for an even count; 0 for none).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The run's results by benchmark name, printed as the console reporter does.
class FloorReporter : public benchmark::ConsoleReporter {
public:
    enum class Time { cpu, real };
    struct Pair {
        std::string figure;
        std::string floor;
        double target; // 0: none
        Time time;
    };

    explicit FloorReporter(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) results_[r.benchmark_name()].push_back(r);
    }

    // Milliseconds of one iteration of `name`, the median of its repetitions (-1 when it did not run).
    double ms(const std::string& name, Time time) const {
        const auto it = results_.find(name);
        if (it == results_.end() || it->second.empty()) return -1;
        std::vector<double> each;
        for (const Run& r : it->second) {
            const double t = time == Time::cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
            each.push_back(t * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit));
        }
        return median(std::move(each));
    }

    static std::string loadAverage() {
        std::ifstream f("/proc/loadavg");
        std::string one, five, fifteen;
        f >> one >> five >> fifteen;
        return one + " " + five + " " + fifteen;
    }

    // The pairs whose both sides ran.
    void printFloors() const {
        std::printf("Figures beside their floors (load average %s):\n", loadAverage().c_str());
        for (const Pair& p : pairs_) {
            const double a = ms(p.figure, p.time);
            const double b = ms(p.floor, p.time);
            if (a < 0 || b <= 0) continue;
            const double ratio = a / b;
            std::printf("  %s: %.3f ms %s, floor %s: %.3f ms, %.2fx", p.figure.c_str(), a,
                        p.time == Time::cpu ? "CPU" : "wall", p.floor.c_str(), b, ratio);
            if (p.target > 0) std::printf(" (target under %.2fx) %s", p.target, ratio < p.target ? "within" : "OVER");
            std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    std::vector<Pair> pairs_;
    std::map<std::string, std::vector<Run>> results_;
};

} // namespace qm::bench
