#pragma once
// How every benchmark times: the program's work and its bare comparison in
// the same loop, in pairs (which of the two runs first alternates, so a load
// that comes and goes weighs on both alike), each run's wall time with the
// process's CPU time beside it. Where the program overlaps two steps on two
// threads, the bare floor is the longer of the two, not their sum.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace zorvik::bench {

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// CPU time of the whole process (every thread, user and system), seconds.
inline double process_cpu_seconds()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    auto s = [](const FILETIME& f) {
        return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7;
    };
    return s(kernel) + s(user);
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return s(u.ru_utime) + s(u.ru_stime);
#endif
}

// One run: wall and CPU seconds.
struct Sample {
    double wall = 0, cpu = 0;
};

inline Sample measure(const std::function<void()>& f)
{
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    Sample s;
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.cpu = process_cpu_seconds() - cpu0;
    return s;
}

// Wall seconds of one run (set-up steps that are reported but not compared).
inline double seconds(const std::function<void()>& f) { return measure(f).wall; }

inline double median_of(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The runs of one side of a pair.
struct Runs {
    std::vector<Sample> samples;
    double wall() const { return median_of(pick(&Sample::wall)); }
    double cpu() const { return median_of(pick(&Sample::cpu)); }
    double fastest() const
    {
        const auto w = pick(&Sample::wall);
        return w.empty() ? 0 : *std::min_element(w.begin(), w.end());
    }

private:
    std::vector<double> pick(double Sample::*field) const
    {
        std::vector<double> out;
        for (const auto& s : samples)
            out.push_back(s.*field);
        return out;
    }
};

// The program's runs and the bare ones, taken in turns.
struct Pair {
    Runs ours, bare;
    double ratio() const { return bare.wall() > 0 ? ours.wall() / bare.wall() : 0; }
};

// Round `round` of a pair: the program first in even rounds, the bare work first in odd ones.
inline void add_round(Pair& p, int round, const std::function<void()>& ours, const std::function<void()>& bare)
{
    if (round % 2 == 0) {
        p.ours.samples.push_back(measure(ours));
        p.bare.samples.push_back(measure(bare));
    } else {
        p.bare.samples.push_back(measure(bare));
        p.ours.samples.push_back(measure(ours));
    }
}

inline Pair paired(int runs, const std::function<void()>& ours, const std::function<void()>& bare)
{
    Pair p;
    for (int r = 0; r < runs; ++r)
        add_round(p, r, ours, bare);
    return p;
}

// The bare side of work the program runs on two threads at once: each round
// the two steps run one after the other; the floor's wall time is the longer
// step, its CPU time both steps' (overlapping saves waiting, not work).
inline Sample overlap_floor(const std::function<void()>& first, const std::function<void()>& second)
{
    const Sample a = measure(first), b = measure(second);
    return {std::max(a.wall, b.wall), a.cpu + b.cpu};
}

inline Pair paired_overlap(int runs, const std::function<void()>& ours, const std::function<void()>& step_a,
                           const std::function<void()>& step_b)
{
    Pair p;
    for (int r = 0; r < runs; ++r) {
        if (r % 2 == 0) {
            p.ours.samples.push_back(measure(ours));
            p.bare.samples.push_back(overlap_floor(step_a, step_b));
        } else {
            p.bare.samples.push_back(overlap_floor(step_a, step_b));
            p.ours.samples.push_back(measure(ours));
        }
    }
    return p;
}

// One line per pair: medians in milliseconds, wall then CPU, and the ratio of the walls.
inline void print_pair(const std::string& label, const Pair& p, const char* bare_name = "bare")
{
    std::printf("  %-44s %10.3f ms (cpu %9.3f)  %s %10.3f ms (cpu %9.3f)  ratio %.2f\n", label.c_str(),
                1e3 * p.ours.wall(), 1e3 * p.ours.cpu(), bare_name, 1e3 * p.bare.wall(), 1e3 * p.bare.cpu(), p.ratio());
}

// A figure without a bare side (a set-up step, a count): milliseconds, wall and CPU.
inline void print_sample(const std::string& label, const Sample& s)
{
    std::printf("  %-44s %10.3f ms (cpu %9.3f)\n", label.c_str(), 1e3 * s.wall, 1e3 * s.cpu);
}

// The table sizes a benchmark compares side by side: the arguments when given
// (each at least `least`), else the defaults.
inline std::vector<int> sizes_from(int argc, char** argv, int first_arg, std::vector<int> defaults, int least = 100)
{
    std::vector<int> out;
    for (int i = first_arg; i < argc; ++i)
        out.push_back(std::max(least, std::atoi(argv[i])));
    return out.empty() ? defaults : out;
}

} // namespace zorvik::bench
