/*
 * Looks up built-ins by name in a sorted table and supplies the argument checks, which report
 * every failure by throwing xmsg.
 */
#include "script/builtin.h"

BuiltinFunction FindFunctionEntry(std::string_view name, std::span<const FunctionEntry> table) {
    std::size_t low = 0;
    std::size_t high = table.size();
    // A match can only lie in [low, high). Each pass leaves mid out, so the loop ends, and an
    // empty table gives null.
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const int order = CompareIgnoreCase(name, table[mid].name);
        if (order == 0)
            return table[mid].function;
        if (order < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return nullptr;
}

void CheckArgRange(const ExprFnArgList &args, std::size_t min, std::size_t max) {
    const std::size_t n = ArgCount(args);
    if (min > n || n > max)
        VTHROW(xmsg(StrPrintf("expects %zu to %zu arguments, got %zu", min, max, n)));
}

const Datum &ArgAt(const ExprFnArgList &args, std::size_t i) {
    if (i >= ArgCount(args))
        VTHROW(xmsg("an argument is missing"));
    return args[i];
}

void velmor_detail::ThrowWrongArgType(std::size_t i, const char *expected, const Datum &given) {
    // Positions count from 0 in code but from 1 in the message.
    VTHROW(xmsg(StrPrintf("argument %zu must be %s, not %s", i + 1, expected, given.TypeName())));
}
