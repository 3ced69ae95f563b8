// Argument readers of the runtime library beyond the four typed readers of
// script/builtin.h: expression arguments, and the one checked conversion of
// a number argument that stands for a whole value.
//
// A whole value is the number truncated toward zero. Whether it fits is
// decided on the double, before any cast: NaN, the infinities and values
// outside the target range never reach an integer conversion.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "script/builtin.h"
#include "script_lib/std_objects.h"

// The expression object at position i: the missing-argument error, or the
// wrong-type error naming the expression type.
inline const DatumExpr &ArgAsExpr(const ExprFnArgList &args, std::size_t i) { return ArgAs<DatumExpr>(args, i); }

// The truncated value when it lies in low..high; nothing for NaN, the
// infinities and values outside.
inline std::optional<int64_t> TruncateChecked(double value, int64_t low, int64_t high) {
    if (std::isnan(value))
        return std::nullopt;
    const double t = std::trunc(value);
    if (!(t >= static_cast<double>(low) && t <= static_cast<double>(high)))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

// The truncated value pulled into low..high (high at most 2^53): NaN
// counts as 0, the infinities and values beyond clamp to the nearer end.
inline int64_t TruncateClamped(double value, int64_t low, int64_t high) {
    if (std::isnan(value))
        value = 0;
    const double t = std::trunc(value);
    if (t <= static_cast<double>(low))
        return low;
    if (t >= static_cast<double>(high))
        return high;
    return static_cast<int64_t>(t);
}

// Number argument i as a signed 32-bit whole value; an argument error
// naming the position and the value otherwise.
int32_t ArgAsInt32(const ExprFnArgList &args, std::size_t i);

// Text argument i naming a file or folder. A zero byte would end the name
// the system sees before the one the script gave ("/etc/hostname" NUL
// ".private" opens /etc/hostname), so it is an argument error.
const std::string &ArgAsPath(const ExprFnArgList &args, std::size_t i);
