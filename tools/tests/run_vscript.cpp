/*
 * Runs a program as a child process with its stdout and stderr sent to two files, waits for it to
 * end, then reads both back. With files instead of pipes, a child that prints a lot cannot block
 * while the parent waits.
 */
#include "tools/tests/run_vscript.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

extern char **environ;

namespace {
std::string ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
}  // namespace

VscriptRun RunVscript(const std::vector<std::string> &args, const std::string &folder, const std::string &program) {
    const std::string out = folder + "/vscript.out", err = folder + "/vscript.err";
    // Holds pointers into name and copies, so both must stay alive and unchanged until the spawn
    // call returns.
    std::vector<char *> argv;
    std::string name = program;
    argv.push_back(name.data());
    std::vector<std::string> copies(args);
    for (std::string &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // O_TRUNC clears what an earlier run left in the same folder; runs sharing a folder must not
    // overlap.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    VscriptRun run;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    // ASSERT_EQ needs a void function, so the failure is recorded here and the return below keeps
    // waitpid from an unset pid.
    EXPECT_EQ(spawned, 0) << program;
    if (spawned != 0)
        return run;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}
