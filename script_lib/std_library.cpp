/*
 * Maps the names that scripts use to the C++ functions behind them and installs these lookups in
 * the two script context classes. Functions and constructors have separate tables, for the
 * standard context and for the common one. A context calls the finder it was given with a name and
 * gets back a function, or null when the name is unknown. InstallScriptLibrary must run before
 * scripts can resolve any of these names.
 */
#include "script/script_context.h"
#include "script_lib/arg_readers.h"
#include "script_lib/db_builtins.h"
#include "script_lib/dir_walk.h"
#include "script_lib/mime_builtins.h"
#include "script_lib/std_builtins.h"

namespace {

// Sorted by name under StringILess (a test checks it).
constexpr FunctionEntry kStdFunctions[] = {
    {"Abs", StdAbs},
    {"Acos", StdAcos},
    {"Asin", StdAsin},
    {"Atan", StdAtan},
    {"BackslashText", StdBackslashText},
    {"Ceil", StdCeil},
    {"Choose", StdChoose},
    {"Cos", StdCos},
    {"Day", StdDay},
    {"EscapeText", StdEscapeText},
    {"Exp", StdExp},
    {"Find", StdFind},
    {"Floor", StdFloor},
    {"Hour", StdHour},
    {"Hour12", StdHour12},
    {"IniReadNumber", StdIniReadNumber},
    {"IniReadText", StdIniReadText},
    {"IniWrite", StdIniWrite},
    {"IsAm", StdIsAm},
    {"IsBool", StdIsBool},
    {"IsDateTime", StdIsDateTime},
    {"IsNumber", StdIsNumber},
    {"IsPm", StdIsPm},
    {"IsString", StdIsString},
    {"Left", StdLeft},
    {"Length", StdLength},
    {"Log", StdLog},
    {"Log10", StdLog10},
    {"MakeDateTime", StdMakeDateTime},
    {"Md5Hex", StdMd5Hex},
    {"Minute", StdMinute},
    {"Month", StdMonth},
    {"MonthName", StdMonthName},
    {"MonthNameFormatted", StdMonthNameFormatted},
    {"NowAt", StdNowAt},
    {"RegexReplace", StdRegexReplace},
    {"Replace", StdReplace},
    {"Right", StdRight},
    {"ScrambleText", StdScrambleText},
    {"Second", StdSecond},
    {"Sin", StdSin},
    {"Sqrt", StdSqrt},
    {"Substring", StdSubstring},
    {"Tan", StdTan},
    {"TickCount", StdTickCount},
    {"ToBool", StdToBool},
    {"ToNumber", StdToNumber},
    {"ToText", StdToText},
    {"Trim", StdTrim},
    {"TrimLeft", StdTrimLeft},
    {"TrimRight", StdTrimRight},
    {"TypeName", StdTypeName},
    {"UnscrambleText", StdUnscrambleText},
    {"Weekday", StdWeekday},
    {"WeekdayName", StdWeekdayName},
    {"WeekdayNameFormatted", StdWeekdayNameFormatted},
    {"WrapText", StdWrapText},
    {"Year", StdYear},
    {"Year2", StdYear2},
};
// A new entry needs this number raised along with it, so an entry lost or added by accident stops
// the build.
static_assert(std::size(kStdFunctions) == 59);

// Kept apart from the functions, so a name is found here only when a script asks for a
// constructor. Entries stay in name order, as in the table above.
constexpr FunctionEntry kStdConstructors[] = {
    {"Expr", StdNewExpr},
    {"FileImage", StdNewFileImage},
    {"Func", StdNewFunc},
};

constexpr FunctionEntry kCommonFunctions[] = {
    {"NewIdText", CommonNewIdText},
};

// Holds only part of what FindCommonConstructor can find: the mail message constructors are not
// listed here, nor in the span that CommonConstructorTable returns.
constexpr FunctionEntry kCommonConstructors[] = {
    {"Db", CommonNewDb},
    {"DbInfo", CommonNewDbInfo},
    {"DirectoryIterator", CommonNewDirectoryIterator},
    {"Field", CommonNewField},
    {"FieldMap", CommonNewFieldMap},
    {"FileIn", CommonNewFileIn},
    {"List", CommonNewList},
    {"Query", CommonNewQuery},
    {"SplitList", CommonNewSplitList},
    {"Transaction", CommonNewTransaction},
};

BuiltinFunction FindStdFunction(std::string_view name) { return FindFunctionEntry(name, kStdFunctions); }
BuiltinFunction FindStdConstructor(std::string_view name) { return FindFunctionEntry(name, kStdConstructors); }
BuiltinFunction FindCommonFunction(std::string_view name) { return FindFunctionEntry(name, kCommonFunctions); }
// The mail message constructors keep a table of their own until the common
// table takes them in.
BuiltinFunction FindCommonConstructor(std::string_view name) {
    // This table is asked first, so its entry would win if both tables held the same name.
    if (BuiltinFunction f = FindFunctionEntry(name, kCommonConstructors))
        return f;
    // The last place to look, so a null from here means that the constructor is unknown.
    return FindMimeConstructor(name);
}

}  // namespace

// The spans refer to constexpr tables with static lifetime, so callers may keep them.
std::span<const FunctionEntry> StdFunctionTable() { return kStdFunctions; }
std::span<const FunctionEntry> StdConstructorTable() { return kStdConstructors; }
std::span<const FunctionEntry> CommonConstructorTable() { return kCommonConstructors; }
std::span<const FunctionEntry> CommonFunctionTable() { return kCommonFunctions; }

void CommonNewDirectoryIterator(Datum &result, ExprContext &context, ExprFnArgList &args) {
    // Two arguments give the directory and the pattern; the third, an optional expression, adds a
    // test of the script's own.
    CheckArgRange(args, 2, 3);
    const std::string &directory = ArgAsString(args, 0);
    const std::string &pattern = ArgAsString(args, 1);
    Ptr<DirItr::MatchFn> match;
    // Without a third argument the matcher stays null. With one, it gets the shared expression and
    // the address of the calling context, not a copy of that context.
    if (ArgCount(args) == 3)
        match = Ptr<DirItr::MatchFn>(
            new DatumDirectoryIterator::ExprMatchFn(ArgAsExpr(args, 2).SharedExpression(), &context));
    result = MakeDatum<DatumDirectoryIterator>(directory, pattern, match);
}

void InstallScriptLibrary() {
    // Finders are handed over as function pointers, which is how code outside reaches these
    // functions in the unnamed namespace. The two calls set different classes and do not depend on
    // each other's order.
    ExprStdContext::SetFinders(FindStdFunction, FindStdConstructor);
    CommonScriptExprContext::SetFinders(FindCommonFunction, FindCommonConstructor);
}
