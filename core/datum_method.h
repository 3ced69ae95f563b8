// Script objects: value classes with methods called by name.
//
// Each class derived from DatumMethod owns one constant table of
// MethodEntry, sorted by name under StringILess. Its CallMethod looks the
// name up in its own table and, on a miss, passes the call to its base
// class; at the root DatumDefault::CallMethod raises the unknown-method
// error naming the value's type and the method. A derived script class so
// extends its base class's methods:
//
//     Datum DatumList::CallMethod(const std::string &name, ExprFnArgList &args) const {
//         Datum result;
//         if (CallFromTable(kListMethods, name, args, result))
//             return result;
//         return DatumMethod::CallMethod(name, args);
//     }
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/datum.h"
#include "core/expr_fn_arg_list.h"

// Every script method: (result to fill, the object itself - the value
// object, never an envelope, also for a method of a base class's table - and
// the call's arguments). A failing method throws and leaves result alone.
using MethodFunction = void (*)(Datum &result, const Datum &self, ExprFnArgList &args);

struct MethodEntry {
    const char *name;
    MethodFunction function;
};

// Binary search of a table sorted by StringILess, comparing ignoring case;
// the entry or null. Names before the first or after the last entry touch
// nothing outside the table.
const MethodEntry *FindMethodEntry(std::string_view name, const MethodEntry *table, size_t count);
inline const MethodEntry *FindMethodEntry(std::string_view name, std::span<const MethodEntry> table) {
    return FindMethodEntry(name, table.data(), table.size());
}

// True when the names ascend strictly under StringILess (what the binary
// search needs); for tests of every table.
bool IsSortedMethodTable(std::span<const MethodEntry> table);

class DatumMethod : public DatumDefault {
protected:
    DatumMethod() = default;
    DatumMethod(const DatumMethod &) = default;

    // Calls the method of that name from table with a temporary result and
    // copies it into result; false (result untouched) when the table lacks
    // the name.
    bool CallFromTable(std::span<const MethodEntry> table, const std::string &name, ExprFnArgList &args,
                       Datum &result) const;
};
