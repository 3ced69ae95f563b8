// libFuzzer target: every input is fed to the three text compilers of the
// script language - a whole script, a run-time expression, a name=value
// list - and to the free-text date reader and the pattern matcher (the
// input's first line the pattern, the rest the text searched), which must
// answer with their own errors, never crash, hang or leak. Compiled expressions are also evaluated in a context without
// functions or variables, which exercises the operators on literals without
// letting input reach files or databases.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "core/date_parse.h"
#include "core/pattern_match.h"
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

void ReadDate(const std::string &text) {
    DateTime value;
    ParseDateTimeText(value, text);
}

// Replaces every match the way the pattern-replacing built-in does.
void MatchPattern(const std::string &input) {
    const size_t cut = input.find('\n');
    const std::string pattern = input.substr(0, cut);
    const std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    try {
        PatternMatcher matcher(pattern);
        PatternMatcher::Match match;
        size_t at = 0;
        while (matcher.Search(text, at, match) && match.length > 0)
            at = match.start + match.length;
    } catch (const xmsg &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    CompileScript(text);
    CompileAndEvaluateExpression(text);
    ParseArguments(text);
    ReadDate(text);
    MatchPattern(text);
    return 0;
}
