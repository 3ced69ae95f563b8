// The calling convention of built-in functions and constructors, the sorted
// tables they are found in, and the readers of their arguments.
//
// A built-in checks its argument count first, then reads each argument as
// the class it needs. The readers never convert: a number is not a string
// nor the other way round. Every failure is thrown before the built-in has
// stored anything, so the caller's result stays as it was.
//
//     void StdLength(Datum &result, ExprContext &, ExprFnArgList &args) {
//         CheckArgCount(args, 1);
//         result = MakeNumber(double(ArgAsString(args, 0).size()));
//     }
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/datum.h"
#include "core/datum_date_time.h"
#include "core/datum_method.h"
#include "core/expr_fn_arg_list.h"
#include "core/str_printf.h"
#include "core/string_less.h"

class ExprContext;

// Every built-in function and object constructor: (result to fill, the
// context of the call, the evaluated arguments).
using BuiltinFunction = void (*)(Datum &result, ExprContext &context, ExprFnArgList &args);

struct FunctionEntry {
    const char *name;
    BuiltinFunction function;
};

// Binary search, ignoring case, of a table sorted by StringILess; null when
// the name is not there. Nothing outside the table is read.
BuiltinFunction FindFunctionEntry(std::string_view name, std::span<const FunctionEntry> table);

// Raises xmsg unless min <= count <= max; the text gives min, max and count.
void CheckArgRange(const ExprFnArgList &args, std::size_t min, std::size_t max);

// Value i (from 0). A position at or beyond the count raises the
// missing-argument error, so a built-in's own count slip cannot read past
// the list.
const Datum &ArgAt(const ExprFnArgList &args, std::size_t i);

namespace velmor_detail {
[[noreturn]] void ThrowWrongArgType(std::size_t i, const char *expected, const Datum &given);
}

// The letter of value i as class T (a class derived from T passes too).
// Missing: the missing-argument error; another class: the wrong-type error
// naming position i + 1, T's type name and the given value's type name.
template <class T>
const T &ArgAs(const ExprFnArgList &args, std::size_t i) {
    const Datum &value = ArgAt(args, i);
    const T *letter = dynamic_cast<const T *>(&value.Letter());
    if (!letter)
        velmor_detail::ThrowWrongArgType(i, T::StaticTypeName(), value);
    return *letter;
}

inline bool ArgAsBool(const ExprFnArgList &args, std::size_t i) {
    return ArgAs<DatumBool>(args, i).Value();
}
inline double ArgAsNumber(const ExprFnArgList &args, std::size_t i) {
    return ArgAs<DatumNumber>(args, i).Value();
}
inline const std::string &ArgAsString(const ExprFnArgList &args, std::size_t i) {
    return ArgAs<DatumString>(args, i).Value();
}
inline const DateTime &ArgAsDateTime(const ExprFnArgList &args, std::size_t i) {
    return ArgAs<DatumDateTime>(args, i).Value();
}

// For built-ins that take more than one class: the letter as that class, or
// null when it is of another one.
inline const DatumDateTime *AsDatumDateTime(const Datum &value) {
    return dynamic_cast<const DatumDateTime *>(&value.Letter());
}
inline const DatumBool *AsDatumBool(const Datum &value) {
    return dynamic_cast<const DatumBool *>(&value.Letter());
}
inline const DatumNumber *AsDatumFloatOrNull(const Datum &value) {
    return dynamic_cast<const DatumNumber *>(&value.Letter());
}
inline const DatumString *AsDatumStringOrNull(const Datum &value) {
    return dynamic_cast<const DatumString *>(&value.Letter());
}

// The first fault of a function or method table, or an empty text when its
// names ascend strictly under StringILess, as the binary search needs. Every
// table's test calls it, whatever entry type the table has.
template <class Entry>
std::string TableOrderFault(std::span<const Entry> table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == nullptr || table[i].function == nullptr)
            return StrPrintf("entry %zu has no name or no function", i);
        if (i > 0 && CompareIgnoreCase(table[i - 1].name, table[i].name) >= 0)
            return StrPrintf("\"%s\" does not sort after \"%s\"", table[i].name, table[i - 1].name);
    }
    return std::string();
}
