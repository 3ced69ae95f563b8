// vscript: compiles and runs one script file the way a trigger script runs,
// and prints what it returned or where it failed.
//
//   vscript FILE [VARIABLES]
//
// VARIABLES is url-encoded name=value text ("key=ABC&limit=10"); each pair
// becomes a string variable of the script's outermost scope. Exit status: 0
// when the script ran, 1 when it failed to compile or run, 2 for bad usage.
#include <cstdio>
#include <fstream>
#include <string>

#include "core/datum.h"
#include "script/script.h"
#include "script/script_context.h"
#include "script/url_arg_list.h"
#include "script/xloc.h"
#include "script_lib/mime_builtins.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: vscript FILE [VARIABLES]\n"
                         "  VARIABLES: url-encoded name=value text, e.g. key=ABC&limit=10\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3)
        return Usage();
    const char *path = argv[1];
    std::ifstream source(path, std::ios::binary);
    if (!source) {
        std::fprintf(stderr, "vscript: cannot open %s\n", path);
        return 1;
    }

    Ptr<URLArgList> variables;
    try {
        variables = Ptr<URLArgList>(argc == 3 ? new URLArgList(argv[2]) : new URLArgList());
    } catch (const XLoc &e) {
        std::fprintf(stderr, "vscript: variables, at offset %zu: %s\n", e.Position(), e.what());
        return 2;
    }

    RegisterMimeBuiltins();
    VdbContext context(variables);
    Script script;
    try {
        Script::Compile(script, *context.GetFnTbl(), source);
    } catch (const Stmt::X &e) {
        std::fprintf(stderr, "%s: compile error: %s\n", path, e.Describe().c_str());
        return 1;
    }

    Datum result;
    try {
        if (Script::Execute(script, context, result))
            std::printf("returned %s: %s\n", result.TypeName(), result.Text().c_str());
        else
            std::printf("ended without return\n");
    } catch (const Stmt::X &e) {
        std::fprintf(stderr, "%s: error: %s\n", path, e.Describe().c_str());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: error: %s\n", path, e.what());
        return 1;
    }
    return 0;
}
