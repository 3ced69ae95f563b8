// Script language speed beside Lua 5.4: the same five programs, each run
// in both languages in this one process, compile and run timed together.
//
// Prints, per program, its time in each language (best of several rounds)
// and the ratio ours / Lua:
//   BENCH script fib_ms 41.2
//   BENCH script fib_lua_ms 6.3
//   BENCH script fib_ratio_to_lua 6.5
// BENCH_SCRIPT_PROGRAM=<name> runs only that program; the two runners stay
// out of line so that a profiler can count each side alone.
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "core/datum.h"
#include "script/script.h"
#include "script/script_context.h"
#include "script/url_arg_list.h"

namespace {

struct Program {
    const char *name;
    const char *script;  // ours; returns the checked value
    const char *lua;
    double expected;     // both must return it, or the timing means nothing
};

// A recursive function, a loop with arithmetic, a loop building and
// comparing strings, calls of functions of three and four parameters, and
// concatenations compared with each other.
const Program kPrograms[] = {
    {"fib",
     "function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
     "return fib(24);\n",
     "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
     "return fib(24)\n",
     46368},
    {"loop",
     "var s = 0; var i = 0;\n"
     "while (i < 300000) { s = s + i * 2 % 7 - 1; i++; }\n"
     "return s;\n",
     "local s = 0 local i = 0\n"
     "while i < 300000 do s = s + i * 2 % 7 - 1 i = i + 1 end\n"
     "return s\n",
     599997},
    {"strings",
     "var hits = 0; var i = 0; var s = \"alpha\";\n"
     "while (i < 100000) {\n"
     "  var t = s + \"-\" + \"value\";\n"
     "  if (t == \"alpha-value\") hits++;\n"
     "  if (t < \"beta\") hits++;\n"
     "  if (s == \"alpha\") s = \"beta\"; else s = \"alpha\";\n"
     "  i++;\n"
     "}\n"
     "return hits;\n",
     "local hits = 0 local i = 0 local s = \"alpha\"\n"
     "while i < 100000 do\n"
     "  local t = s .. \"-\" .. \"value\"\n"
     "  if t == \"alpha-value\" then hits = hits + 1 end\n"
     "  if t < \"beta\" then hits = hits + 1 end\n"
     "  if s == \"alpha\" then s = \"beta\" else s = \"alpha\" end\n"
     "  i = i + 1\n"
     "end\n"
     "return hits\n",
     100000},
    {"calls",
     "function f3(a, b, c) { return a + b - c; }\n"
     "function f4(a, b, c, d) { return a * b + c - d; }\n"
     "var s = 0; var i = 0;\n"
     "while (i < 100000) { s = s + f3(i, 2, 1) - f4(i, 1, 3, 2); i++; }\n"
     "return s;\n",
     "function f3(a, b, c) return a + b - c end\n"
     "function f4(a, b, c, d) return a * b + c - d end\n"
     "local s = 0 local i = 0\n"
     "while i < 100000 do s = s + f3(i, 2, 1) - f4(i, 1, 3, 2) i = i + 1 end\n"
     "return s\n",
     0},
    {"concat",
     "var hits = 0; var i = 0; var a = \"abc\"; var b = \"abd\";\n"
     "while (i < 100000) {\n"
     "  var s = a + b; var u = b + a;\n"
     "  if (s < u) hits++;\n"
     "  if (s != u) hits++;\n"
     "  if (s + u == a + b + b + a) hits++;\n"
     "  i++;\n"
     "}\n"
     "return hits;\n",
     "local hits = 0 local i = 0 local a = \"abc\" local b = \"abd\"\n"
     "while i < 100000 do\n"
     "  local s = a .. b local u = b .. a\n"
     "  if s < u then hits = hits + 1 end\n"
     "  if s ~= u then hits = hits + 1 end\n"
     "  if s .. u == a .. b .. b .. a then hits = hits + 1 end\n"
     "  i = i + 1\n"
     "end\n"
     "return hits\n",
     300000},
};

// Rounds of each program in each language. The two languages take turns,
// after a round of each that is not counted: both then run on a warmed-up
// processor under the same load, and the best of many short runs is the
// figure least disturbed by the rest of the machine.
constexpr int kRounds = 15;

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// One compile and run of our script; its returned number.
[[gnu::noinline]] double RunOurs(const char *source) {
    CommonScriptExprContext context(Ptr<URLArgList>(new URLArgList));
    Script script;
    std::istringstream input(source);
    Script::Compile(script, *context.GetFnTbl(), input);
    Datum result;
    if (!Script::Execute(script, context, result))
        throw xmsg("the benchmark script returned nothing");
    return AsDatumFloat(result).Value();
}

[[gnu::noinline]] double RunLua(const char *source) {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, source) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        std::string why = lua_tostring(L, -1);
        lua_close(L);
        throw xmsg("Lua: " + why);
    }
    double value = lua_tonumber(L, -1);
    lua_close(L);
    return value;
}

// One timed run, checked: a wrong result makes the timing meaningless.
template <class Run>
double TimedRun(Run run, const Program &p, const char *source) {
    Clock::time_point start = Clock::now();
    double value = run(source);
    const double ms = Millis(start);
    if (value != p.expected)
        throw xmsg(std::string(p.name) + ": wrong result " + std::to_string(value));
    return ms;
}

struct Best {
    double ours = 1e300, lua = 1e300;
};

Best BestOfRounds(const Program &p) {
    TimedRun(RunOurs, p, p.script);
    TimedRun(RunLua, p, p.lua);
    Best best;
    for (int round = 0; round < kRounds; ++round) {
        best.ours = std::min(best.ours, TimedRun(RunOurs, p, p.script));
        best.lua = std::min(best.lua, TimedRun(RunLua, p, p.lua));
    }
    return best;
}

}  // namespace

int main() {
    try {
        const char *only = std::getenv("BENCH_SCRIPT_PROGRAM");
        for (const Program &p : kPrograms) {
            if (only && std::strcmp(only, p.name) != 0)
                continue;
            const Best best = BestOfRounds(p);
            std::printf("BENCH script %s_ms %.2f\n", p.name, best.ours);
            std::printf("BENCH script %s_lua_ms %.2f\n", p.name, best.lua);
            std::printf("BENCH script %s_ratio_to_lua %.2f\n", p.name, best.ours / best.lua);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_script: %s\n", e.what());
        return 1;
    }
    return 0;
}
