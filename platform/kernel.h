// The few kernel services the tool relies on: the millisecond tick count,
// local time, the running program's file name and sleeping.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Milliseconds of the monotonic clock, cut to 32 bits: it wraps after about
// 49.7 days, so callers compare ticks by unsigned difference.
uint32_t GetTickCount();

// Tests replace the tick source; a null source restores the monotonic clock.
// Returns the source it replaces.
using TickCountSource = uint32_t (*)();
TickCountSource SetTickCountSource(TickCountSource source);

// Breaks t down in the local time zone (TZ honoured); false when the time
// cannot be represented, with out zeroed.
bool LocalTime(std::time_t t, std::tm &out);

// The full path of the running program's file; empty when it cannot be
// read (the last error then tells why).
std::string ModuleFileName();

// Suspends the calling thread for at least the given milliseconds.
void Sleep(uint32_t milliseconds);
