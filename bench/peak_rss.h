// The peak resident set of the process since the last reset, in kB: what
// a benchmark reads around a piece of work to learn the memory it took.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

inline long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Sets the peak to the resident set of now.
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }
