// The cost of the guarded allocator: the script and reload benchmarks, each
// built once with and once without it (memdebug_with/ and memdebug_without/
// beside this program), run one after the other in this one run. The script
// pair, a few seconds, runs three times in turn and keeps each side's best,
// so a burst of load on the machine does not decide its ratio; the reload
// pair runs once.
//
//   BENCH memdebug script_ms_with <ms>          our three script programs, summed
//   BENCH memdebug script_ms_without <ms>
//   BENCH memdebug script_ratio <r>             time with over time without
//   BENCH memdebug reload_rows_per_s_with <n>
//   BENCH memdebug reload_rows_per_s_without <n>
//   BENCH memdebug reload_ratio <r>             time with over time without
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/kernel.h"

namespace {

namespace fs = std::filesystem;
constexpr int kScriptRounds = 3;
using Figures = std::map<std::string, double>;

// Runs program and collects the figures of its BENCH lines.
Figures Run(const fs::path &program) {
    std::string command = program.string();
    if (command.find('\'') != std::string::npos)
        throw std::runtime_error("cannot quote the path " + command + " for the shell");
    command.insert(0, 1, '\'');
    command.push_back('\'');
    std::FILE *out = popen(command.c_str(), "r");
    if (out == nullptr)
        throw std::runtime_error("cannot start " + program.string());
    Figures figures;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::istringstream words(line);
        std::string tag, bench, figure;
        double value;
        if (words >> tag >> bench >> figure >> value && tag == "BENCH")
            figures[figure] = value;
    }
    if (pclose(out) != 0)
        throw std::runtime_error(program.string() + " failed");
    return figures;
}

double Figure(const Figures &figures, const std::string &name, const fs::path &program) {
    auto it = figures.find(name);
    if (it == figures.end())
        throw std::runtime_error(program.string() + " printed no " + name);
    return it->second;
}

// Our side of the script benchmark: the sum of its programs' times (the
// Lua times beside them do not use our allocator).
double ScriptMillis(const fs::path &program) {
    const Figures figures = Run(program);
    double sum = 0;
    int programs = 0;
    for (const auto &[name, value] : figures) {
        if (name.size() > 3 && name.ends_with("_ms") && !name.ends_with("_lua_ms")) {
            sum += value;
            ++programs;
        }
    }
    if (programs == 0)
        throw std::runtime_error(program.string() + " printed no times");
    return sum;
}

}  // namespace

int main() {
    try {
        const fs::path here = fs::path(ModuleFileName()).parent_path();
        const fs::path with = here / "memdebug_with", without = here / "memdebug_without";
        if (fs::exists(without / "bench_script")) {
            double off = 1e300, on = 1e300;
            for (int round = 0; round < kScriptRounds; ++round) {
                off = std::min(off, ScriptMillis(without / "bench_script"));
                on = std::min(on, ScriptMillis(with / "bench_script"));
            }
            std::printf("BENCH memdebug script_ms_with %.2f\n", on);
            std::printf("BENCH memdebug script_ms_without %.2f\n", off);
            std::printf("BENCH memdebug script_ratio %.3f\n", on / off);
        } else {
            std::fprintf(stderr, "bench_memdebug: no script benchmark in this build (Lua 5.4 missing)\n");
        }
        const fs::path reloadOff = without / "bench_reload", reloadOn = with / "bench_reload";
        const double off = Figure(Run(reloadOff), "rows_per_s", reloadOff);
        const double on = Figure(Run(reloadOn), "rows_per_s", reloadOn);
        std::printf("BENCH memdebug reload_rows_per_s_with %.0f\n", on);
        std::printf("BENCH memdebug reload_rows_per_s_without %.0f\n", off);
        std::printf("BENCH memdebug reload_ratio %.3f\n", off / on);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_memdebug: %s\n", e.what());
        return 1;
    }
    return 0;
}
