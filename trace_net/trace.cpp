// Placeholder sinks until the trace writer lands: lines are formatted and dropped.
#include "trace_net/trace.h"

#include <cstdarg>

void Trace(TraceLevel, const char *, int, const char *, ...) {}
void TracePrintf(const char *, ...) {}
void TraceWriteLine(const std::string &) {}
