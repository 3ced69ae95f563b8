// libFuzzer target: every input is fed to the three text compilers of the
// script language - a whole script, a run-time expression, a name=value
// list - which must answer with their own errors, never crash, hang or
// leak. Compiled expressions are also evaluated in a context without
// functions or variables, which exercises the operators on literals without
// letting input reach files or databases.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "script/expr_parse.h"
#include "script/named_arg_list.h"
#include "script/script.h"
#include "script/script_context.h"
#include "script/url_arg_list.h"

namespace {

// Quotes and brackets of every kind, so nesting and inner quotes are reached.
const ArgDelimiters kRichDelimiters{",;", "\"'", "\"'", "([{'", ")]}'"};

void CompileScript(const std::string &text) {
    CommonScriptExprContext context(Ptr<URLArgList>(new URLArgList));
    Script script;
    std::istringstream input(text);
    try {
        Script::Compile(script, *context.GetFnTbl(), input);
    } catch (const xmsg &) {
    }
}

void CompileAndEvaluateExpression(const std::string &text) {
    Ptr<SubExpr> node;
    try {
        std::istringstream input(text);
        ParseExpression(node, input);
    } catch (const xmsg &) {
        return;
    }
    ExprContext bare;
    try {
        EvalSubExpr(Expr(node), bare);
    } catch (const xmsg &) {
    }
}

void ParseArguments(const std::string &text) {
    try {
        URLArgList list(text.c_str());
        list.ToQueryText();
    } catch (const xmsg &) {
    }
    try {
        URLArgList list(text.c_str(), kRichDelimiters);
    } catch (const xmsg &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    CompileScript(text);
    CompileAndEvaluateExpression(text);
    ParseArguments(text);
    return 0;
}
