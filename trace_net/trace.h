// The trace log: level-filtered, time-stamped lines to the daily trace file
// and to the trace host. Tracing never fails its caller: a file that cannot
// be opened or written turns file tracing off, and nothing the writer does
// raises.
//
// Files: <trace directory><YYYY-MM>/<YYYY-MM-DD>.log, opened for appending,
// one line per call, "MM/DD hh:mm " in front, line breaks folded to blanks.
// The trace host gets the same lines, ended by CR LF, over one TCP
// connection to the trace port; a host that is down, refuses, goes away or
// stops reading ends the host sink and never holds the writer up.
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

struct InternetAddr;

// The TCP port of the trace host.
inline constexpr uint16_t kTracePort = 5170;
// Lines wait for the host while it connects or does not read; past this
// many bytes the host sink ends, so a host that never reads cannot grow
// the tool's memory without end.
inline constexpr std::size_t kTraceHostQueueLimit = std::size_t(1) << 20;

// Turns the trace host sink on for host: a dotted address connects at once,
// a name after its look-up; null or empty means this machine. Lines
// written meanwhile wait and go out once the connection is made. Raises
// Socket::X only when the look-up cannot be started.
void TraceToHost(const char *host);
void TraceToLocalHost();
// (Re)connects the trace socket to address and the trace port; raises
// Socket::X when the socket cannot be made.
void TraceConnect(InternetAddr address);
// TraceConnect to the last address when the trace socket has no handle.
void TraceReconnect();
// Host sink off, anything waiting for the host dropped, socket closed.
void TraceDisconnect() noexcept;
// Sends what waits for the host as far as the socket takes it (the trace
// socket's write event); a failure ends the host sink.
void TraceSendQueued() noexcept;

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
// Bytes waiting for the trace host.
std::size_t TraceHostQueuedBytes();
// The port TraceConnect uses (tests point it at a listener of their own).
void SetTracePort(uint16_t port);
// Closes the file and turns the host sink off, forgetting the directory.
void TraceResetForTesting();
