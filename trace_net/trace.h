// The trace log: level-filtered, time-stamped lines to the daily trace file
// and to the trace host. Tracing never fails its caller.
#pragma once

#include <string>

#include "core/str_printf.h"

// The three process-wide levels; a call is written when the trace-level log
// flag is at least the call's level.
enum class TraceLevel : unsigned { Error = 1, Event = 2, Detail = 3 };

void Trace(TraceLevel level, const char *file, int line, const char *format, ...) VELMOR_PRINTF(4, 5);
// One line without level test or decoration.
void TracePrintf(const char *format, ...) VELMOR_PRINTF(1, 2);
void TraceWriteLine(const std::string &text);

// VTRACE(Event, "connected to %s", name) adds the source location.
#define VTRACE(level, ...) ::Trace(TraceLevel::level, __FILE__, __LINE__, __VA_ARGS__)
