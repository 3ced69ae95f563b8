// Runs the built vscript program and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct VscriptRun {
    int status = -1;  // the exit code; -1 when it did not exit normally
    std::string out, err;
};

// vscript (or a copy of it at program) with the given arguments, its output
// going to files in folder.
VscriptRun RunVscript(const std::vector<std::string> &args, const std::string &folder,
                      const std::string &program = VSCRIPT_PATH);
