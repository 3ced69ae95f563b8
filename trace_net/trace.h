// The trace log: level-filtered, time-stamped lines to the daily trace file
// and to the trace host. Tracing never fails its caller: a file that cannot
// be opened or written turns file tracing off, and nothing the writer does
// raises.
//
// Files: <trace directory><YYYY-MM>/<YYYY-MM-DD>.log, opened for appending,
// one line per call, "MM/DD hh:mm " in front, line breaks folded to blanks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/str_printf.h"

// The three process-wide levels; a call is written when the trace-level log
// flag is at least the call's level.
enum class TraceLevel : unsigned { Error = 1, Event = 2, Detail = 3 };

// The log flags the writer asks (preference keys after the key prefix).
namespace trace_flags {
inline constexpr const char *kLevel = "TraceLevel";
inline constexpr const char *kLocation = "TraceLocation";
inline constexpr const char *kMemory = "TraceMemory";
inline constexpr const char *kElapsed = "TraceElapsed";
}  // namespace trace_flags

void Trace(TraceLevel level, const char *file, int line, const char *format, ...) VELMOR_PRINTF(4, 5);
// One line without level test or decoration.
void TracePrintf(const char *format, ...) VELMOR_PRINTF(1, 2);
void TraceWriteLine(const std::string &text);
// An empty line (the line end alone).
void TraceEndLine();

// VTRACE(Event, "connected to %s", name) adds the source location.
#define VTRACE(level, ...) ::Trace(TraceLevel::level, __FILE__, __LINE__, __VA_ARGS__)

// Sets the trace directory ('/' appended unless it ends in '/' or '\') and
// opens the day's file below it. A second call on a day whose file is
// open keeps that file.
void TraceSetDirectory(const std::string &directory);

// Turns the trace host sink on for host (dotted address or name; null or
// empty means this machine). The socket layer is not part of this build:
// the host is recorded and the first file line says that nothing is sent.
void TraceToHost(const char *host);
void TraceToLocalHost();
// Host sink off, anything waiting for the host dropped.
void TraceDisconnect() noexcept;

// The base of the elapsed-time decoration (taken once at load time).
void TraceSaveStartTick();

// Every line-break character replaced by one blank.
std::string TraceFoldLineBreaks(std::string_view text);

// The start-up object: builds nothing; disconnects the trace host when it goes.
class TraceInit {
public:
    TraceInit() = default;
    ~TraceInit() { TraceDisconnect(); }
    TraceInit(const TraceInit &) = delete;
    TraceInit &operator=(const TraceInit &) = delete;
};

// Traces "<name> started" when built and "<name> took N ms" when it goes.
class TraceTimer {
public:
    explicit TraceTimer(std::string name);
    explicit TraceTimer(const char *format, ...) VELMOR_PRINTF(2, 3);
    ~TraceTimer();
    TraceTimer(const TraceTimer &) = delete;
    TraceTimer &operator=(const TraceTimer &) = delete;

private:
    void Start();
    std::string name_;
    uint32_t startTick_ = 0;
};

// The live counters of the memory decoration. Until an allocator registers
// its counters the decoration is left out.
struct TraceMemoryCounters {
    std::size_t liveBytes = 0;
    std::size_t liveBlocks = 0;
};
using TraceMemorySource = TraceMemoryCounters (*)();
void SetTraceMemorySource(TraceMemorySource source);

// The clock of time stamps and day files; null restores the system clock.
// Tests inject one (the tick count is injected through the platform).
using TraceTimeSource = std::time_t (*)();
void SetTraceTimeSource(TraceTimeSource source);

// State queries, for start-up checks and tests.
const std::string &TraceDirectory();
bool TraceFileOpen();
bool TraceHostOn();
const std::string &TraceHostName();
// Closes the file and turns the host sink off, forgetting the directory.
void TraceResetForTesting();
