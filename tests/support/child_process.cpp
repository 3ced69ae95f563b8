/*
 * Starts the running test program again as child processes, each limited to one test, and collects
 * their exit codes within a time limit. A test spawns its children first and then hands their ids
 * to WaitForChildren, which also reaps them. Inside a child, TakeOverParentEnvironment has to run
 * before anything reads the ODBC or folder settings.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace velmor_test {
namespace {

// The parent's variables a child takes over, each passed under a
// VELMOR_PARENT_ name (the child's own test main sets the plain ones to a
// fresh private folder before any test runs).
constexpr const char *kInherited[] = {"ODBCSYSINI", "ODBCINSTINI", "ODBCINI", "HOME", "XDG_CONFIG_HOME"};
const std::string kParentPrefix = "VELMOR_PARENT_";

}  // namespace

pid_t SpawnTestChild(const std::string &test, const std::vector<std::pair<std::string, std::string>> &env) {
    std::vector<std::string> vars;
    for (const char *name : kInherited)
        if (const char *value = std::getenv(name))
            vars.push_back(kParentPrefix + name + "=" + value);
    for (const auto &[name, value] : env)
        vars.push_back(name + "=" + value);
    const std::string filter = "--gtest_filter=" + test;
    // Prepared before the fork: the child only calls async-signal-safe
    // functions until it execs.
    std::vector<char *> argv = {const_cast<char *>("/proc/self/exe"), const_cast<char *>(filter.c_str()),
                                const_cast<char *>("--gtest_also_run_disabled_tests"), nullptr};
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), vars.begin(), vars.end());
    // These pointers lead into the strings of environment, which must not change from here until
    // execve.
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot start a test child");
    if (pid == 0) {
        execve("/proc/self/exe", argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and the code 127 shows up later in WaitForChildren.
        _exit(127);
    }
    return pid;
}

std::vector<int> WaitForChildren(const std::vector<pid_t> &children, std::chrono::seconds limit) {
    std::vector<int> codes(children.size(), -1);
    std::vector<bool> done(children.size(), false);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t left = children.size();
    while (left > 0) {
        for (size_t i = 0; i < children.size(); ++i) {
            if (done[i])
                continue;
            int status = 0;
            // WNOHANG returns at once for a child still running, so a slow one does not hold up
            // the others.
            if (waitpid(children[i], &status, WNOHANG) == children[i]) {
                done[i] = true;
                --left;
                codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        if (left == 0)
            break;
        // Tested after a full pass, so children that have already ended keep their codes even with
        // a limit of zero.
        if (std::chrono::steady_clock::now() >= deadline) {
            for (size_t i = 0; i < children.size(); ++i) {
                if (!done[i]) {
                    kill(children[i], SIGKILL);
                    // Waits for the killed child so that no zombie remains; its code stays -1.
                    waitpid(children[i], nullptr, 0);
                }
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return codes;
}

bool TakeOverParentEnvironment() {
    // The prefixed ODBCINI marks a spawned child, so the parent must have ODBCINI set when it
    // spawns.
    if (!std::getenv((kParentPrefix + "ODBCINI").c_str()))
        return false;
    // A variable the parent did not have keeps the child's own value.
    for (const char *name : kInherited)
        if (const char *value = std::getenv((kParentPrefix + name).c_str()))
            setenv(name, value, 1);
    return true;
}

}  // namespace velmor_test
