// Test children: this test binary started again as real processes, each
// running one test (a DISABLED_ one, so plain runs pass it over), in the
// parent's private ODBC configuration and folders.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace velmor_test {

// Starts this binary running only `test` ("Suite.DISABLED_Name") with the
// variables `env` added; the child takes over the parent's ODBC
// configuration (see TakeOverParentEnvironment). Throws std::runtime_error
// when it cannot start.
pid_t SpawnTestChild(const std::string &test, const std::vector<std::pair<std::string, std::string>> &env);

// Waits for the children, at most `limit` in all; those still running then
// are killed. Each child's exit code, -1 for one killed or ended by a signal.
std::vector<int> WaitForChildren(const std::vector<pid_t> &children, std::chrono::seconds limit);

// In a child started by SpawnTestChild: points ODBC, HOME and the
// configuration folder at the parent's and answers true; false (and
// nothing changed) in a process that is no such child.
bool TakeOverParentEnvironment();

}  // namespace velmor_test
