// Runs script text the way a trigger runs: compiled and executed in a
// VdbContext with the runtime library installed.
#pragma once

#include <sstream>
#include <string>

#include "core/datum.h"
#include "db/field_str_value.h"
#include "script/script.h"
#include "script/script_context.h"
#include "script/url_arg_list.h"
#include "script_lib/std_builtins.h"

namespace script_test {

struct Outcome {
    bool ok = false;
    Datum value;        // what the script returned
    std::string error;  // the error's text when it failed
    std::string Text() const { return ok ? value.Text() : "error: " + error; }
};

// Runs with whatever tables are installed.
inline Outcome RunWithInstalledTables(const std::string &source, const std::string &variables = "") {
    Outcome out;
    VdbContext context(Ptr<URLArgList>(variables.empty() ? new URLArgList() : new URLArgList(variables.c_str())));
    Script script;
    std::istringstream in(source);
    try {
        Script::Compile(script, *context.GetFnTbl(), in);
        Datum result;
        if (Script::Execute(script, context, result))
            out.value = result;
        else
            out.value = MakeNull();
        out.ok = true;
    } catch (const Stmt::X &e) {
        out.error = e.Describe();
    } catch (const std::exception &e) {
        out.error = e.what();
    }
    return out;
}

inline Outcome RunScript(const std::string &source, const std::string &variables = "") {
    InstallScriptLibrary();
    return RunWithInstalledTables(source, variables);
}

// The text of what a script gives that sees data-source name `dsn` as
// the variable db.
inline std::string RunOnDatabase(const std::string &source, const std::string &dsn) {
    std::string vars;
    AppendFieldStrValue(vars, "db", dsn);
    return RunScript(source, vars).Text();
}

// The text of the value an expression gives: "return <expr>;".
inline std::string Eval(const std::string &expression) { return RunScript("return " + expression + ";").Text(); }

}  // namespace script_test
