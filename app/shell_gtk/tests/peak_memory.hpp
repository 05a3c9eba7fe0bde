#pragma once
// The program's own peak resident memory, for tests and benchmarks of the window: a measurement starts
// by resetting the kernel's peak mark and noting what is resident; it ends by reading how far the peak
// rose above that.

#include <cstdlib>
#include <fstream>
#include <string>

namespace kivora_shell_test {

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Starts a measurement (reset: answers 0) or answers the peak's growth since it started, in MiB.
inline double peak_growth_mib(bool reset) {
    static long baseline = 0;
    if (reset) {
        std::ofstream("/proc/self/clear_refs") << "5";
        baseline = status_kib("VmRSS");
        return 0;
    }
    return double(status_kib("VmHWM") - baseline) / 1024.0;
}

} // namespace kivora_shell_test
