// Start-up and shutdown of the tool.
#pragma once

#include <functional>
#include <vector>

#include "admin/startup.h"

// The application's key prefix of the preference file's log keys; it also
// names the trace folder.
inline constexpr const char *kAppKeyPrefix = "VelmorDb";

// The start-up objects in their order.
std::vector<StartupStep> StartupSteps();

// Tracing from the preferences: unless logging is off, the trace host when
// its switch is on, then the trace file when its switch is on.
void SetUpTracing();

// The start line with the local time, written in every log mode.
void WriteStartLine();

// Builds the services, sets up tracing, writes the start line, runs the
// application and takes the services down; returns the run's result.
// Catches nothing.
int OwlMain(int argc, char *argv[]);
// The same with the application run given, so tests can see the services
// from inside a run and pass results and failures through.
int OwlMainWithRun(int argc, char *argv[], const std::function<int(int, char *[])> &run);

// The entry point's guard around a main function: a failure that leaves it
// is shown (stderr, and the message box once the window layer is up) and
// gives exit code 1.
int ReportingMain(int argc, char *argv[], const std::function<int(int, char *[])> &main);
