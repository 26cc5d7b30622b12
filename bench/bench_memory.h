#pragma once
// Resident memory of the benchmark process, for peak-memory figures.
#include <cstddef>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <psapi.h>
#include <windows.h>
#endif

namespace zorvik::bench {

// Current and peak resident memory in bytes.
struct Memory {
    size_t current = 0, peak = 0;
};

#ifdef _WIN32
inline Memory memory_now()
{
    PROCESS_MEMORY_COUNTERS pmc{};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return {pmc.WorkingSetSize, pmc.PeakWorkingSetSize};
}
inline bool reset_peak() { return false; }
#else
inline Memory memory_now()
{
    Memory m;
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        size_t kb = 0;
        if (key == "VmRSS:") {
            in >> kb;
            m.current = kb * 1024;
        } else if (key == "VmHWM:") {
            in >> kb;
            m.peak = kb * 1024;
        }
    }
    return m;
}
// Linux lets the peak start again from the current size.
inline bool reset_peak()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out);
}
#endif

} // namespace zorvik::bench
